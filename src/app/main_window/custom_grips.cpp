#include "app/main_window/custom_grips.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSizeGrip>
#include <algorithm>

namespace tarvel {

namespace {

constexpr int kT = Widgets::kThickness;

QFrame* make_frame(QWidget* parent, const char* name, Qt::CursorShape cursor, const char* style) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Raised);
    frame->setCursor(cursor);
    frame->setStyleSheet(QString::fromLatin1(style));
    return frame;
}

QFrame* make_container(QWidget* form, const char* name, QHBoxLayout*& layout) {
    auto* container = new QFrame(form);
    container->setObjectName(QString::fromLatin1(name));
    container->setGeometry(0, 0, form->width(), kT);
    container->setMinimumSize(0, kT);
    container->setMaximumSize(QWIDGETSIZE_MAX, kT);
    container->setFrameShape(QFrame::NoFrame);
    container->setFrameShadow(QFrame::Raised);
    layout = new QHBoxLayout(container);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return container;
}

QFrame* make_corner(QFrame* container, const char* name, Qt::CursorShape cursor) {
    QFrame* corner = make_frame(container, name, cursor, "background-color: rgb(33, 37, 43);");
    corner->setFixedSize(kT, kT);
    // The size grip works out its corner from where it sits in the window.
    auto* grip = new QSizeGrip(corner);
    grip->setGeometry(0, 0, kT, kT);
    return corner;
}

}  // namespace

void Widgets::setup_top(QWidget* form) {
    container_top = make_container(form, "container_top", top_layout);
    top_left = make_corner(container_top, "top_left", Qt::SizeFDiagCursor);
    top =
        make_frame(container_top, "top", Qt::SizeVerCursor, "background-color: rgb(85, 255, 255);");
    top_right = make_corner(container_top, "top_right", Qt::SizeBDiagCursor);
    top_layout->addWidget(top_left);
    top_layout->addWidget(top);
    top_layout->addWidget(top_right);
}

void Widgets::setup_bottom(QWidget* form) {
    container_bottom = make_container(form, "container_bottom", bottom_layout);
    bottom_left = make_corner(container_bottom, "bottom_left", Qt::SizeBDiagCursor);
    bottom = make_frame(container_bottom, "bottom", Qt::SizeVerCursor,
                        "background-color: rgb(85, 170, 0);");
    bottom_right = make_corner(container_bottom, "bottom_right", Qt::SizeFDiagCursor);
    bottom_layout->addWidget(bottom_left);
    bottom_layout->addWidget(bottom);
    bottom_layout->addWidget(bottom_right);
}

void Widgets::setup_left(QWidget* form) {
    left = make_frame(form, "left", Qt::SizeHorCursor, "background-color: rgb(255, 121, 198);");
    left->setGeometry(0, 0, kT, std::max(0, form->height() - 2 * kT));
    left->setMinimumSize(kT, 0);
}

void Widgets::setup_right(QWidget* form) {
    right = make_frame(form, "right", Qt::SizeHorCursor, "background-color: rgb(255, 0, 127);");
    right->setGeometry(0, 0, kT, std::max(0, form->height() - 2 * kT));
    right->setMinimumSize(kT, 0);
}

CustomGrip::CustomGrip(QWidget* window, Qt::Edge edge, bool disable_color)
    : QWidget(window), window_(window), edge_(edge) {
    const int w = window->width();
    const int h = window->height();
    switch (edge) {
        case Qt::TopEdge:
            setGeometry(0, 0, w, kT);
            setMaximumHeight(kT);
            wi_.setup_top(this);
            edge_frame_ = wi_.top;
            break;
        case Qt::BottomEdge:
            setGeometry(0, h - kT, w, kT);
            setMaximumHeight(kT);
            wi_.setup_bottom(this);
            edge_frame_ = wi_.bottom;
            break;
        case Qt::LeftEdge:
            setGeometry(0, kT, kT, h);
            setMaximumWidth(kT);
            wi_.setup_left(this);
            edge_frame_ = wi_.left;
            break;
        case Qt::RightEdge:
            setGeometry(w - kT, kT, kT, h);
            setMaximumWidth(kT);
            wi_.setup_right(this);
            edge_frame_ = wi_.right;
            break;
    }
    if (disable_color) {
        for (QFrame* frame : findChildren<QFrame*>()) {
            frame->setStyleSheet(QStringLiteral("background: transparent"));
        }
    }
    if (edge_frame_ != nullptr) {
        edge_frame_->installEventFilter(this);
    }
}

void CustomGrip::resizeEvent(QResizeEvent* event) {
    if (wi_.container_top != nullptr) {
        wi_.container_top->setGeometry(0, 0, width(), kT);
    } else if (wi_.container_bottom != nullptr) {
        wi_.container_bottom->setGeometry(0, 0, width(), kT);
    } else if (wi_.left != nullptr) {
        wi_.left->setGeometry(0, 0, kT, std::max(0, height() - 2 * kT));
    } else if (wi_.right != nullptr) {
        wi_.right->setGeometry(0, 0, kT, std::max(0, height() - 2 * kT));
    }
    QWidget::resizeEvent(event);
}

bool CustomGrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edge_frame_ && event->type() == QEvent::MouseMove) {
        auto* move = static_cast<QMouseEvent*>(event);
        // Only a drag resizes; a frame that tracks the mouse must not move the edge on hover.
        if (move->buttons() & Qt::LeftButton) {
            resize_window(move->position().toPoint());
            move->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CustomGrip::resize_window(const QPoint& pos) {
    QRect geo = window_->geometry();
    switch (edge_) {
        case Qt::TopEdge: {
            const int height = std::max(window_->minimumHeight(), window_->height() - pos.y());
            // QRect's bottom() is the last row inside, so the new top is bottom - height + 1.
            geo.setTop(geo.bottom() - height + 1);
            window_->setGeometry(geo);
            break;
        }
        case Qt::BottomEdge:
            window_->resize(window_->width(),
                            std::max(window_->minimumHeight(), window_->height() + pos.y()));
            break;
        case Qt::LeftEdge: {
            const int width = std::max(window_->minimumWidth(), window_->width() - pos.x());
            geo.setLeft(geo.right() - width + 1);
            window_->setGeometry(geo);
            break;
        }
        case Qt::RightEdge:
            window_->resize(std::max(window_->minimumWidth(), window_->width() + pos.x()),
                            window_->height());
            break;
    }
}

}  // namespace tarvel
