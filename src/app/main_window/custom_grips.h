#pragma once

#include <QWidget>

class QFrame;
class QHBoxLayout;
class QSizeGrip;

namespace tarvel {

// Builds the frames of one edge grip. Only the builder of the grip's own edge runs, so the
// frames of the other edges stay null.
class Widgets {
  public:
    static constexpr int kThickness = 10;

    // Each builder makes its frames as children of `form`, the grip.
    void setup_top(QWidget* form);
    void setup_bottom(QWidget* form);
    void setup_left(QWidget* form);
    void setup_right(QWidget* form);

    QFrame* container_top = nullptr;
    QHBoxLayout* top_layout = nullptr;
    QFrame* top_left = nullptr;
    QFrame* top = nullptr;
    QFrame* top_right = nullptr;

    QFrame* container_bottom = nullptr;
    QHBoxLayout* bottom_layout = nullptr;
    QFrame* bottom_left = nullptr;
    QFrame* bottom = nullptr;
    QFrame* bottom_right = nullptr;

    QFrame* left = nullptr;
    QFrame* right = nullptr;
};

// A transparent strip along one edge of the frameless main window that resizes it: a drag on
// the edge frame moves that edge, and the corners of the top and bottom strips hold size grips
// that resize from the corner. The window places the four strips with UiFunctions::resize_grips
// whenever it is resized.
class CustomGrip : public QWidget {
    Q_OBJECT

  public:
    // `window` is the top-level window the grip resizes and its parent. With `disable_color`
    // the frames are transparent; without it they show solid colours, to see where they lie.
    CustomGrip(QWidget* window, Qt::Edge edge, bool disable_color);

    Qt::Edge edge() const { return edge_; }
    const Widgets& widgets() const { return wi_; }
    // The frame whose drag moves the edge (`top`, `bottom`, `left` or `right`).
    QFrame* edge_frame() const { return edge_frame_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // `pos` is the cursor relative to the edge frame.
    void resize_window(const QPoint& pos);

    QWidget* window_;
    Qt::Edge edge_;
    Widgets wi_;
    QFrame* edge_frame_ = nullptr;
};

}  // namespace tarvel
