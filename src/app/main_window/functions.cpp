#include "app/main_window/functions.h"

#include <QColor>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <array>

#include "app/main_window/custom_grips.h"
#include "app/main_window/selectable.h"
#include "ui_main_window.h"

namespace tarvel {

namespace {

constexpr int kMargin = 10;
constexpr int kGrip = Widgets::kThickness;

QString tr_main(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

std::array<CustomGrip*, 4> grips_of(const FramedWindow& w) {
    auto get = [](CustomGrip** slot) { return slot != nullptr ? *slot : nullptr; };
    return {get(w.left_grip), get(w.right_grip), get(w.top_grip), get(w.bottom_grip)};
}

// A form's labels cannot be subclassed, so their mouse handling is added from outside.
class ChromeEventFilter : public QObject {
  public:
    explicit ChromeEventFilter(const FramedWindow& w)
        : QObject(w.window), w_(w), logo_top_(w.ui->logo_top), title_bar_(w.ui->title_bar) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool logo = logo_top_ != nullptr && watched == logo_top_.data();
        const bool title = title_bar_ != nullptr && watched == title_bar_.data();
        if (!logo && !title) {
            return false;
        }
        if (event->type() == QEvent::MouseMove) {
            return UiFunctions::drag_window(w_, static_cast<QMouseEvent*>(event));
        }
        if (title && event->type() == QEvent::MouseButtonDblClick) {
            UiFunctions::title_double_clicked(w_);
            event->accept();
            return true;
        }
        return false;
    }

  private:
    FramedWindow w_;
    QPointer<QWidget> logo_top_;
    QPointer<QWidget> title_bar_;
};

}  // namespace

void UiFunctions::set_ui_definitions(const FramedWindow& w) {
    QMainWindow* window = w.window;
    Ui_MainWindow* ui = w.ui;

    window->setWindowFlag(Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_TranslucentBackground);

    auto* filter = new ChromeEventFilter(w);
    ui->logo_top->installEventFilter(filter);
    ui->title_bar->installEventFilter(filter);

    QObject::connect(ui->minimize_app_btn, &QPushButton::clicked, window,
                     [window] { window->showMinimized(); });
    QObject::connect(ui->maximize_restore_app_btn, &QPushButton::clicked, window,
                     [w] { maximize_restore(w); });
    QObject::connect(ui->close_app_btn, &QPushButton::clicked, window,
                     [window] { window->close(); });

    window->setWindowTitle(tr_main("Tarvel - crypto robot DCA"));
    window->resize(1020, 800);
    window->setMinimumSize(960, 540);

    auto* shadow = new QGraphicsDropShadowEffect(ui->stylesheet);
    shadow->setBlurRadius(25);
    shadow->setXOffset(0);
    shadow->setYOffset(0);
    shadow->setColor(QColor(0, 0, 0, 80));
    ui->stylesheet->setGraphicsEffect(shadow);

    const std::array<std::pair<CustomGrip**, Qt::Edge>, 4> edges{{{w.left_grip, Qt::LeftEdge},
                                                                  {w.right_grip, Qt::RightEdge},
                                                                  {w.top_grip, Qt::TopEdge},
                                                                  {w.bottom_grip, Qt::BottomEdge}}};
    for (const auto& [slot, edge] : edges) {
        auto* grip = new CustomGrip(window, edge, true);
        if (slot != nullptr) {
            *slot = grip;
        }
    }
}

void UiFunctions::maximize_restore(const FramedWindow& w) {
    QMainWindow* window = w.window;
    if (window->isMaximized()) {
        _is_maximized = false;
        // Taken before the switch: once the window reads as normal, its geometry may still be
        // the maximized one until the platform has restored it.
        const QRect normal = window->normalGeometry();
        const QSize restored = normal.isValid() ? normal.size() : window->size();
        window->showNormal();
        // One pixel more makes the platform lay the restored window out afresh.
        window->resize(restored.width() + 1, restored.height() + 1);
    } else {
        _is_maximized = true;
        window->showMaximized();
    }
    apply_look(w);
}

void UiFunctions::apply_look(const FramedWindow& w) {
    Ui_MainWindow* ui = w.ui;
    if (_is_maximized) {
        ui->margins_app->setContentsMargins(0, 0, 0, 0);
        ui->maximize_restore_app_btn->setToolTip(tr_main("Restore"));
        ui->maximize_restore_app_btn->setStyleSheet(QStringLiteral(
            "background-image: url(:/icons_svg/images/icons_svg/icon_restore.svg);"));
        ui->bg_app->setStyleSheet(QStringLiteral("#bg_app { border-radius: 0px; border: none; }"));
        // The title strip rounds the frame's top right corner; a maximized frame has none.
        ui->top_bar->setStyleSheet(QStringLiteral("#top_bar { border-top-right-radius: 0px; }"));
    } else {
        ui->margins_app->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        ui->maximize_restore_app_btn->setToolTip(tr_main("Maximize"));
        ui->maximize_restore_app_btn->setStyleSheet(QStringLiteral(
            "background-image: url(:/icons_svg/images/icons_svg/icon_maximize.svg);"));
        ui->bg_app->setStyleSheet(
            QStringLiteral("#bg_app { border-radius: 10px; border: 2px solid rgb(30, 32, 33); }"));
        ui->top_bar->setStyleSheet(QString());
    }
    for (CustomGrip* grip : grips_of(w)) {
        if (grip != nullptr) {
            grip->setVisible(!_is_maximized);
        }
    }
}

bool UiFunctions::drag_window(const FramedWindow& w, QMouseEvent* event) {
    QMainWindow* window = w.window;
    if (window->isMaximized()) {
        maximize_restore(w);
        window->move(window->x(), qRound(event->globalPosition().y()) - QCursor::pos().y());
    }
    if (event->buttons() & Qt::LeftButton) {
        const QPoint global = event->globalPosition().toPoint();
        if (w.drag_pos != nullptr) {
            window->move(window->pos() + global - *w.drag_pos);
            *w.drag_pos = global;
        }
        event->accept();
        return true;
    }
    return false;
}

void UiFunctions::title_double_clicked(const FramedWindow& w) {
    maximize_restore(w);
}

void UiFunctions::resize_grips(const FramedWindow& w) {
    const int width = w.window->width();
    const int height = w.window->height();
    const auto [left, right, top, bottom] = grips_of(w);
    if (left != nullptr) {
        left->setGeometry(0, kGrip, kGrip, height);
    }
    if (right != nullptr) {
        right->setGeometry(width - kGrip, kGrip, kGrip, height);
    }
    if (top != nullptr) {
        top->setGeometry(0, 0, width, kGrip);
    }
    if (bottom != nullptr) {
        bottom->setGeometry(0, height - kGrip, width, kGrip);
    }
}

void UiFunctions::select_trade(const FramedWindow& w, const QString& name) {
    for (QWidget* widget : w.ui->trades_frame->findChildren<QWidget*>()) {
        if (widget->objectName() != name) {
            continue;
        }
        if (auto* entry = dynamic_cast<Selectable*>(widget)) {
            entry->set_active(true);
        }
    }
}

void UiFunctions::deselect_trade(const FramedWindow& w, const QString& name) {
    for (QWidget* widget : w.ui->trades_frame->findChildren<QWidget*>()) {
        if (widget->objectName() == name) {
            continue;
        }
        if (auto* entry = dynamic_cast<Selectable*>(widget)) {
            entry->set_active(false);
        }
    }
}

}  // namespace tarvel
