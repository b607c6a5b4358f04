#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QEnterEvent;
class QEvent;
class QMouseEvent;
class QPaintEvent;

namespace tarvel {

// The label that stands beside a left-menu button while the mouse is over it. It is a child of
// the main window, not of the button, so that it can reach out of the narrow menu column over
// the bot list.
class _ToolTip : public QLabel {
    Q_OBJECT

  public:
    _ToolTip(QWidget* parent_window, const QString& text);
};

// A round icon button of the left menu: a 40 x 40 rounded square whose background follows the
// mouse (transparent, hovered, pressed) with an icon tinted to one colour in its middle.
class LeftMenuButton : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kSize = 40;
    static constexpr int kRadius = 10;
    // Gap between the button's right edge and its tooltip.
    static constexpr int kTooltipGap = 12;

    // `parent_window` is the main window: it owns the button until a layout takes it, and it
    // holds the tooltip. `icon_path` is relative to the process's working directory; a file that
    // cannot be read leaves the icon empty and the button works without it.
    LeftMenuButton(QWidget* parent_window, const QString& object_name, const QString& icon_path,
                   const QString& tooltip_text);
    ~LeftMenuButton() override;
    LeftMenuButton(const LeftMenuButton&) = delete;
    LeftMenuButton& operator=(const LeftMenuButton&) = delete;

    const QColor color_default{Qt::transparent};
    const QColor color_hover{QStringLiteral("#437DF6")};
    const QColor color_pressed{QStringLiteral("#8161F6")};
    const QColor icon_color{QStringLiteral("#E6E6E6")};
    const QColor icon_color_pressed{QStringLiteral("#E6E6E6")};

    QColor current_color() const { return _set_color; }
    QColor current_icon_color() const { return _set_icon_color; }
    const QString& icon_path() const { return icon_path_; }
    // The icon as read from its file, untinted; null when the file could not be read.
    const QPixmap& icon() const { return icon_; }
    const QString& tooltip_text() const { return tooltip_text_; }
    _ToolTip* tooltip() const { return tooltip_.data(); }

  signals:
    void clicked();
    void released();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Reached with Tab and pressed with Space or Enter, as a push button is.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void move_tooltip();

    QPointer<QWidget> parent_window_;
    QColor _set_color;
    QColor _set_icon_color;
    QString icon_path_;
    QPixmap icon_;
    QString tooltip_text_;
    QPointer<_ToolTip> tooltip_;
    // Focus from the keyboard shows a ring; a click's focus does not.
    bool keyboard_focus_ = false;
};

}  // namespace tarvel
