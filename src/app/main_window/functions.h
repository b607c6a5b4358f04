#pragma once

#include <QPoint>
#include <QString>

class QMainWindow;
class QMouseEvent;
class Ui_MainWindow;

namespace tarvel {

class CustomGrip;

// What the window chrome needs of the main window: the window, its form, and the places where
// the window keeps its drag start and its four grips. The window owns all of these; the view
// only points at them and is built afresh from the window whenever it is needed, e.g.
//
//     FramedWindow MainWindow::chrome() {
//         return {this, ui.get(), &dragPos, &left_grip, &right_grip, &top_grip, &bottom_grip};
//     }
//
// `drag_pos` is the global cursor position of the last mouse press on the window, which the
// window stores itself (mousePressEvent). The grips may still be null before
// set_ui_definitions has created them; the operations pass over null grips.
struct FramedWindow {
    QMainWindow* window = nullptr;
    Ui_MainWindow* ui = nullptr;
    QPoint* drag_pos = nullptr;
    CustomGrip** left_grip = nullptr;
    CustomGrip** right_grip = nullptr;
    CustomGrip** top_grip = nullptr;
    CustomGrip** bottom_grip = nullptr;
};

// The main window's own frame: frameless set-up, the normal and the maximized look, moving by
// the title strip, the edge grips, and the marking of the selected bot list entry.
class UiFunctions {
  public:
    // Whether the window shows the maximized look. One window per program, so one flag; it is
    // set before each switch to the state being entered.
    static inline bool _is_maximized = false;

    // One-time set-up after the form is built: frameless translucent window, title, size,
    // shadow, window buttons, the drag and double-click handling of the title strip and logo,
    // and the four grips (stored through the view's grip pointers).
    static void set_ui_definitions(const FramedWindow& w);
    // Maximizes a normal window or restores a maximized one, and applies the matching look.
    static void maximize_restore(const FramedWindow& w);
    // Places the four grips along the edges of the window at its current size.
    static void resize_grips(const FramedWindow& w);
    // set_active(true) on every Selectable inside `trades_frame`, at any depth, named `name`.
    static void select_trade(const FramedWindow& w, const QString& name);
    // set_active(false) on every Selectable inside `trades_frame`, at any depth, not named
    // `name`.
    static void deselect_trade(const FramedWindow& w, const QString& name);

    // The mouse-move handling of `logo_top` and `title_bar`; true when it took the event.
    static bool drag_window(const FramedWindow& w, QMouseEvent* event);
    // The double-click handling of `title_bar`.
    static void title_double_clicked(const FramedWindow& w);

  private:
    static void apply_look(const FramedWindow& w);
};

}  // namespace tarvel
