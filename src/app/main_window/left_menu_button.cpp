#include "app/main_window/left_menu_button.h"

#include <QDir>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

namespace tarvel {

namespace {

constexpr int kTooltipMinHeight = 36;
constexpr double kTooltipOpacity = 0.85;

// The tooltip may be taller than the button; its offset is then negative and must still round
// down, which plain integer division does not do.
int floor_div(int a, int b) {
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

_ToolTip::_ToolTip(QWidget* parent_window, const QString& text) : QLabel(text, parent_window) {
    setObjectName(QStringLiteral("label_tooltip"));
    setStyleSheet(
        QStringLiteral("QLabel {\n"
                       "    background-color: #437DF6;\n"
                       "    color: rgb(230, 230, 230);\n"
                       "    padding-left: 10px;\n"
                       "    padding-right: 10px;\n"
                       "    border-radius: 5px;\n"
                       "    border: 1px solid #2f3032;\n"
                       "    font: 800 9pt \"Segoe UI\";\n"
                       "}"));
    setMinimumHeight(kTooltipMinHeight);
    // The label only informs; the mouse goes through it to whatever lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* opacity = new QGraphicsOpacityEffect(this);
    opacity->setOpacity(kTooltipOpacity);
    setGraphicsEffect(opacity);
    ensurePolished();
    adjustSize();
}

LeftMenuButton::LeftMenuButton(QWidget* parent_window, const QString& object_name,
                               const QString& icon_path, const QString& tooltip_text)
    : QWidget(parent_window),
      parent_window_(parent_window),
      _set_color(color_default),
      _set_icon_color(icon_color),
      icon_path_(QDir(QDir::currentPath()).filePath(icon_path)),
      icon_(icon_path_),
      tooltip_text_(tooltip_text),
      tooltip_(new _ToolTip(parent_window, tooltip_text)) {
    setObjectName(object_name);
    setFixedSize(kSize, kSize);
    setMinimumSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // An icon alone says nothing to a screen reader: the tooltip's words name the button.
    setAccessibleName(tooltip_text);
    tooltip_->hide();
}

LeftMenuButton::~LeftMenuButton() {
    // The tooltip belongs to the window, which may outlive the button.
    delete tooltip_.data();
}

void LeftMenuButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_set_color);
    painter.drawRoundedRect(QRect(0, 0, kSize, kSize), kRadius, kRadius);

    if (icon_.isNull()) {
        return;
    }
    // Source-in keeps the icon's shape and alpha and gives every visible pixel the one colour.
    // Drawn from the vector file at the screen's scale, so that it stays sharp at 150 or 200 %.
    QPixmap tinted = icon_;
    const qreal ratio = devicePixelRatioF();
    if (ratio > 1.0 && icon_path_.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        const QPixmap sharp = QIcon(icon_path_).pixmap(icon_.size(), ratio);
        if (!sharp.isNull()) {
            tinted = sharp;
        }
    }
    {
        QPainter icon_painter(&tinted);
        icon_painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        icon_painter.fillRect(tinted.rect(), _set_icon_color);
    }
    const QSize shown = tinted.deviceIndependentSize().toSize();
    painter.drawPixmap((kSize - shown.width()) / 2, (kSize - shown.height()) / 2, tinted);
    if (hasFocus() && keyboard_focus_) {
        painter.setPen(QPen(color_hover.lighter(130), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(1, 1, kSize - 2, kSize - 2), kRadius, kRadius);
    }
}

void LeftMenuButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit clicked();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void LeftMenuButton::focusInEvent(QFocusEvent* event) {
    keyboard_focus_ =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void LeftMenuButton::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void LeftMenuButton::enterEvent(QEnterEvent* event) {
    _set_color = color_hover;
    repaint();
    move_tooltip();
    if (tooltip_) {
        tooltip_->show();
        tooltip_->raise();
    }
    QWidget::enterEvent(event);
}

void LeftMenuButton::leaveEvent(QEvent* event) {
    _set_color = color_default;
    repaint();
    move_tooltip();
    if (tooltip_) {
        tooltip_->hide();
    }
    QWidget::leaveEvent(event);
}

void LeftMenuButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    _set_color = color_pressed;
    _set_icon_color = icon_color_pressed;
    repaint();
    // A slot may take the button away (a page switch that rebuilds the menu).
    const QPointer<LeftMenuButton> self(this);
    emit clicked();
    if (self) {
        setFocus(Qt::MouseFocusReason);
    }
}

void LeftMenuButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _set_color = color_hover;
    _set_icon_color = icon_color;
    repaint();
    emit released();
}

void LeftMenuButton::move_tooltip() {
    if (!tooltip_ || !parent_window_) {
        return;
    }
    const QPoint global = mapToGlobal(QPoint(0, 0));
    const QPoint pos = parent_window_->mapFromGlobal(global);
    tooltip_->move(pos.x() + kSize + kTooltipGap,
                   pos.y() + floor_div(kSize - tooltip_->height(), 2));
}

}  // namespace tarvel
