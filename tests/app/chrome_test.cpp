// The window chrome on real widgets: the maximized and the normal look, moving by the title strip,
// the edge grips, the marking of bot list entries and the left-menu buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "app/main_window/custom_grips.h"
#include "app/main_window/functions.h"
#include "app/main_window/left_menu_button.h"
#include "app/main_window/resources.h"
#include "app/main_window/selectable.h"
#include "ui_main_window.h"

// QtTest's QTRY_ macros report to QtTest, not to GoogleTest, so a failure there would pass
// unseen. This waits (bounded) for the value and then checks it the GoogleTest way.
#define EXPECT_EVENTUALLY_EQ(actual, expected)                                \
    do {                                                                      \
        [[maybe_unused]] const bool reached =                                 \
            QTest::qWaitFor([&] { return (actual) == (expected); }, kWaitMs); \
        EXPECT_EQ(actual, expected);                                          \
    } while (false)

namespace tarvel {
namespace {

constexpr int kWaitMs = 3000;

// The main window as far as the chrome sees it: the form, the drag start and the grips, with
// the two event handlers the real window has.
class FramedTestWindow : public QMainWindow {
  public:
    FramedTestWindow() {
        ui.setupUi(this);
        UiFunctions::set_ui_definitions(chrome());
    }

    FramedWindow chrome() {
        return {this, &ui, &dragPos, &left_grip, &right_grip, &top_grip, &bottom_grip};
    }
    std::vector<CustomGrip*> grips() const {
        return {left_grip, right_grip, top_grip, bottom_grip};
    }

    Ui_MainWindow ui;
    QPoint dragPos;
    CustomGrip* left_grip = nullptr;
    CustomGrip* right_grip = nullptr;
    CustomGrip* top_grip = nullptr;
    CustomGrip* bottom_grip = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QMainWindow::resizeEvent(event);
        UiFunctions::resize_grips(chrome());
    }
    void mousePressEvent(QMouseEvent* event) override {
        dragPos = event->globalPosition().toPoint();
        QMainWindow::mousePressEvent(event);
    }
};

void send_mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    const QPointF global = target->mapToGlobal(QPointF(local));
    QMouseEvent event(type, QPointF(local), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A mouse event whose global position is given outright, as the platform delivers it while the
// window moves under the cursor.
void send_mouse_global(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent event(type, local, QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

QMargins margins_of(const Ui_MainWindow& ui) {
    return ui.margins_app->contentsMargins();
}

class ChromeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        init_resources();
        UiFunctions::_is_maximized = false;
        window = std::make_unique<FramedTestWindow>();
        window->move(40, 30);
        // Nothing here needs the window drawn, and Qt fills a paint of this size on its worker
        // threads, which ThreadSanitizer cannot follow inside the uninstrumented Qt.
        window->setUpdatesEnabled(false);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        UiFunctions::_is_maximized = false;
    }

    void expect_normal_look(const char* when) {
        SCOPED_TRACE(when);
        EXPECT_FALSE(window->isMaximized());
        EXPECT_FALSE(UiFunctions::_is_maximized);
        EXPECT_EQ(margins_of(window->ui), QMargins(10, 10, 10, 10));
        QPushButton* button = window->ui.maximize_restore_app_btn;
        EXPECT_EQ(button->toolTip(), "Maximize");
        for (CustomGrip* grip : window->grips()) {
            EXPECT_TRUE(grip->isVisible()) << grip->edge();
        }
    }
    void expect_restored_style(const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(window->ui.maximize_restore_app_btn->styleSheet(),
                  "background-image: url(:/icons_svg/images/icons_svg/icon_maximize.svg);");
        EXPECT_EQ(window->ui.bg_app->styleSheet(),
                  "#bg_app { border-radius: 10px; border: 2px solid rgb(30, 32, 33); }");
        EXPECT_EQ(window->ui.top_bar->styleSheet(), "");
    }
    void expect_maximized_look(const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(window->isMaximized());
        EXPECT_TRUE(UiFunctions::_is_maximized);
        EXPECT_EQ(margins_of(window->ui), QMargins(0, 0, 0, 0));
        EXPECT_EQ(window->ui.maximize_restore_app_btn->toolTip(), "Restore");
        EXPECT_EQ(window->ui.maximize_restore_app_btn->styleSheet(),
                  "background-image: url(:/icons_svg/images/icons_svg/icon_restore.svg);");
        EXPECT_EQ(window->ui.bg_app->styleSheet(), "#bg_app { border-radius: 0px; border: none; }");
        EXPECT_EQ(window->ui.top_bar->styleSheet(), "#top_bar { border-top-right-radius: 0px; }");
        for (CustomGrip* grip : window->grips()) {
            EXPECT_FALSE(grip->isVisible()) << grip->edge();
        }
    }

    std::unique_ptr<FramedTestWindow> window;
};

TEST_F(ChromeTest, SetUpMakesAFramelessTitledWindowWithShadowAndGrips) {
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window->windowTitle(), "Tarvel - crypto robot DCA");
    EXPECT_EQ(window->size(), QSize(1020, 800));
    EXPECT_EQ(window->minimumSize(), QSize(960, 540));

    auto* shadow =
        qobject_cast<QGraphicsDropShadowEffect*>(window->ui.stylesheet->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->blurRadius(), 25);
    EXPECT_EQ(shadow->offset(), QPointF(0, 0));
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 80));

    const std::vector<std::pair<CustomGrip*, Qt::Edge>> grips{
        {window->left_grip, Qt::LeftEdge},
        {window->right_grip, Qt::RightEdge},
        {window->top_grip, Qt::TopEdge},
        {window->bottom_grip, Qt::BottomEdge}};
    for (const auto& [grip, edge] : grips) {
        ASSERT_NE(grip, nullptr) << edge;
        EXPECT_EQ(grip->edge(), edge);
        EXPECT_EQ(grip->parentWidget(), window.get());
    }
    expect_normal_look("at start");
}

TEST_F(ChromeTest, MaximizeAndRestoreSwitchTheLookAndGrowOnePixelOnEachRestore) {
    QPushButton* button = window->ui.maximize_restore_app_btn;
    QSize before = window->size();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        QTest::mouseClick(button, Qt::LeftButton);
        expect_maximized_look("after maximize");

        QTest::mouseClick(button, Qt::LeftButton);
        expect_normal_look("after restore");
        expect_restored_style("after restore");
        EXPECT_EVENTUALLY_EQ(window->size(), before + QSize(1, 1));
        before = window->size();
    }
}

TEST_F(ChromeTest, DoubleClickOnTheTitleStripTogglesMaximize) {
    QLabel* title = window->ui.title_bar;
    send_mouse(title, QEvent::MouseButtonDblClick, QPoint(20, 10), Qt::LeftButton, Qt::LeftButton);
    expect_maximized_look("after the first double-click");
    send_mouse(title, QEvent::MouseButtonDblClick, QPoint(20, 10), Qt::LeftButton, Qt::LeftButton);
    expect_normal_look("after the second double-click");

    // The logo moves the window but does not maximize it.
    send_mouse(window->ui.logo_top, QEvent::MouseButtonDblClick, QPoint(20, 10), Qt::LeftButton,
               Qt::LeftButton);
    expect_normal_look("after a double-click on the logo");
}

TEST_F(ChromeTest, DraggingTheTitleStripOrTheLogoMovesTheWindow) {
    for (QWidget* handle : {static_cast<QWidget*>(window->ui.title_bar),
                            static_cast<QWidget*>(window->ui.logo_top)}) {
        SCOPED_TRACE(handle->objectName().toStdString());
        const QPoint start = window->pos();
        const QPoint press = handle->mapToGlobal(QPoint(20, 10));
        // The press is not taken by the label and reaches the window, which keeps its position.
        send_mouse_global(handle, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        ASSERT_EQ(window->dragPos, press);

        send_mouse_global(handle, QEvent::MouseMove, press + QPoint(40, 25), Qt::NoButton,
                          Qt::LeftButton);
        EXPECT_EVENTUALLY_EQ(window->pos(), start + QPoint(40, 25));
        EXPECT_EQ(window->dragPos, press + QPoint(40, 25));

        send_mouse_global(handle, QEvent::MouseMove, press + QPoint(30, 45), Qt::NoButton,
                          Qt::LeftButton);
        EXPECT_EVENTUALLY_EQ(window->pos(), start + QPoint(30, 45));

        // A move without the left button held (another button) leaves the window where it is.
        send_mouse_global(handle, QEvent::MouseMove, press + QPoint(200, 200), Qt::NoButton,
                          Qt::RightButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->pos(), start + QPoint(30, 45));
        send_mouse_global(handle, QEvent::MouseButtonRelease, press + QPoint(30, 45),
                          Qt::LeftButton, Qt::NoButton);
        expect_normal_look("after the drag");
    }
}

TEST_F(ChromeTest, DraggingTheTitleStripOfAMaximizedWindowRestoresItFirst) {
    const QSize normal = window->size();
    const QPoint normal_pos = window->pos();
    UiFunctions::maximize_restore(window->chrome());
    expect_maximized_look("before the drag");

    QLabel* title = window->ui.title_bar;
    const QPoint press = title->mapToGlobal(QPoint(100, 10));
    send_mouse_global(title, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(window->dragPos, press);

    const QPoint moved = press + QPoint(15, 12);
    send_mouse_global(title, QEvent::MouseMove, moved, Qt::NoButton, Qt::LeftButton);
    expect_normal_look("after the first move");
    expect_restored_style("after the first move");
    EXPECT_EVENTUALLY_EQ(window->size(), normal + QSize(1, 1));
    // Restored in place, lifted by the event's height over the cursor's (nothing, when the
    // platform's cursor is where the event says), then moved along with the cursor.
    EXPECT_EQ(window->pos(), QPoint(normal_pos.x() + 15, moved.y() - QCursor::pos().y() + 12));
    EXPECT_EQ(window->dragPos, moved);

    const QPoint after_first = window->pos();
    send_mouse_global(title, QEvent::MouseMove, moved + QPoint(-20, 7), Qt::NoButton,
                      Qt::LeftButton);
    EXPECT_EVENTUALLY_EQ(window->pos(), after_first + QPoint(-20, 7));
    expect_normal_look("after the second move");
}

TEST_F(ChromeTest, ResizeGripsFollowTheWindowSize) {
    for (const QSize size : {QSize(1100, 700), QSize(960, 540), QSize(1500, 1000)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        EXPECT_EVENTUALLY_EQ(window->size(), size);
        const int w = size.width();
        const int h = size.height();
        EXPECT_EQ(window->left_grip->geometry(), QRect(0, 10, 10, h));
        EXPECT_EQ(window->right_grip->geometry(), QRect(w - 10, 10, 10, h));
        EXPECT_EQ(window->top_grip->geometry(), QRect(0, 0, w, 10));
        EXPECT_EQ(window->bottom_grip->geometry(), QRect(0, h - 10, w, 10));

        // Each grip lays its frames out again for its new size.
        EXPECT_EQ(window->top_grip->widgets().container_top->geometry(), QRect(0, 0, w, 10));
        EXPECT_EQ(window->bottom_grip->widgets().container_bottom->geometry(), QRect(0, 0, w, 10));
        EXPECT_EQ(window->left_grip->widgets().left->geometry(), QRect(0, 0, 10, h - 20));
        EXPECT_EQ(window->right_grip->widgets().right->geometry(), QRect(0, 0, 10, h - 20));
        // The corners sit at the ends of the strip, the edge frame fills the rest.
        const Widgets& top = window->top_grip->widgets();
        EXPECT_EQ(top.top_left->geometry(), QRect(0, 0, 10, 10));
        EXPECT_EQ(top.top->geometry(), QRect(10, 0, w - 20, 10));
        EXPECT_EQ(top.top_right->geometry(), QRect(w - 10, 0, 10, 10));
    }
}

TEST_F(ChromeTest, GripFramesCarryTheirNamesCursorsAndSizeGrips) {
    struct Frame {
        CustomGrip* FramedTestWindow::*grip;
        const char* name;
        Qt::CursorShape cursor;
        bool has_size_grip;
    };
    const Frame frames[] = {
        {&FramedTestWindow::top_grip, "container_top", Qt::ArrowCursor, false},
        {&FramedTestWindow::top_grip, "top_left", Qt::SizeFDiagCursor, true},
        {&FramedTestWindow::top_grip, "top", Qt::SizeVerCursor, false},
        {&FramedTestWindow::top_grip, "top_right", Qt::SizeBDiagCursor, true},
        {&FramedTestWindow::bottom_grip, "container_bottom", Qt::ArrowCursor, false},
        {&FramedTestWindow::bottom_grip, "bottom_left", Qt::SizeBDiagCursor, true},
        {&FramedTestWindow::bottom_grip, "bottom", Qt::SizeVerCursor, false},
        {&FramedTestWindow::bottom_grip, "bottom_right", Qt::SizeFDiagCursor, true},
        {&FramedTestWindow::left_grip, "left", Qt::SizeHorCursor, false},
        {&FramedTestWindow::right_grip, "right", Qt::SizeHorCursor, false},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.name);
        CustomGrip* grip = (*window).*f.grip;
        auto* frame = grip->findChild<QFrame*>(QString::fromLatin1(f.name));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->cursor().shape(), f.cursor);
        // The window builds its grips with disable_color: nothing of them is drawn.
        EXPECT_EQ(frame->styleSheet(), "background: transparent");
        const auto size_grips = frame->findChildren<QSizeGrip*>(Qt::FindDirectChildrenOnly);
        EXPECT_EQ(size_grips.size(), f.has_size_grip ? 1 : 0);
        if (f.has_size_grip) {
            EXPECT_EQ(frame->size(), QSize(10, 10));
        }
    }
    EXPECT_EQ(window->top_grip->maximumHeight(), 10);
    EXPECT_EQ(window->bottom_grip->maximumHeight(), 10);
    EXPECT_EQ(window->left_grip->maximumWidth(), 10);
    EXPECT_EQ(window->right_grip->maximumWidth(), 10);
    // Only the grip's own edge is built.
    EXPECT_EQ(window->left_grip->widgets().container_top, nullptr);
    EXPECT_EQ(window->left_grip->widgets().right, nullptr);
}

TEST(ChromeGrip, WithoutDisableColorTheFramesShowColours) {
    QWidget host;
    host.resize(400, 300);
    for (Qt::Edge edge : {Qt::TopEdge, Qt::BottomEdge, Qt::LeftEdge, Qt::RightEdge}) {
        CustomGrip grip(&host, edge, false);
        for (QFrame* frame : grip.findChildren<QFrame*>()) {
            if (frame->objectName().startsWith("container_")) {
                continue;
            }
            EXPECT_TRUE(frame->styleSheet().startsWith("background-color: rgb("))
                << frame->objectName().toStdString();
        }
    }
}

// A drag on an edge frame, given as the cursor position relative to that frame.
struct GripDrag {
    const char* name;
    Qt::Edge edge;
    QPoint pos;
    QRect expected;  // from a window at (100, 100) sized 1020 x 800
};

void PrintTo(const GripDrag& drag, std::ostream* os) {
    *os << drag.name;
}

class ChromeGripResizeTest : public ChromeTest, public ::testing::WithParamInterface<GripDrag> {};

TEST_P(ChromeGripResizeTest, MovesTheEdgeNeverBelowTheMinimumAndKeepsTheOppositeEdge) {
    const GripDrag& drag = GetParam();
    window->setGeometry(100, 100, 1020, 800);
    EXPECT_EVENTUALLY_EQ(window->geometry(), QRect(100, 100, 1020, 800));
    CustomGrip* grip = nullptr;
    for (CustomGrip* g : window->grips()) {
        if (g->edge() == drag.edge) {
            grip = g;
        }
    }
    ASSERT_NE(grip, nullptr);

    QFrame* frame = grip->edge_frame();
    send_mouse(frame, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton, Qt::LeftButton);
    send_mouse(frame, QEvent::MouseMove, drag.pos, Qt::NoButton, Qt::LeftButton);
    EXPECT_EVENTUALLY_EQ(window->geometry(), drag.expected);
    send_mouse(frame, QEvent::MouseButtonRelease, drag.pos, Qt::LeftButton, Qt::NoButton);
    EXPECT_GE(window->width(), 960);
    EXPECT_GE(window->height(), 540);

    // The grips follow the new size.
    EXPECT_EQ(window->bottom_grip->geometry(),
              QRect(0, drag.expected.height() - 10, drag.expected.width(), 10));
    EXPECT_EQ(window->right_grip->geometry(),
              QRect(drag.expected.width() - 10, 10, 10, drag.expected.height()));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ChromeGripResizeTest,
    ::testing::Values(
        GripDrag{"TopUp", Qt::TopEdge, {300, -50}, {100, 50, 1020, 850}},
        GripDrag{"TopDown", Qt::TopEdge, {300, 100}, {100, 200, 1020, 700}},
        GripDrag{"TopDownToTheMinimum", Qt::TopEdge, {300, 260}, {100, 360, 1020, 540}},
        GripDrag{"TopDownPastTheMinimum", Qt::TopEdge, {300, 500}, {100, 360, 1020, 540}},
        GripDrag{"LeftOut", Qt::LeftEdge, {-30, 200}, {70, 100, 1050, 800}},
        GripDrag{"LeftIn", Qt::LeftEdge, {45, 200}, {145, 100, 975, 800}},
        GripDrag{"LeftInPastTheMinimum", Qt::LeftEdge, {400, 200}, {160, 100, 960, 800}},
        GripDrag{"BottomDown", Qt::BottomEdge, {300, 40}, {100, 100, 1020, 840}},
        GripDrag{"BottomUpPastTheMinimum", Qt::BottomEdge, {300, -500}, {100, 100, 1020, 540}},
        GripDrag{"RightOut", Qt::RightEdge, {30, 200}, {100, 100, 1050, 800}},
        GripDrag{"RightInPastTheMinimum", Qt::RightEdge, {-500, 200}, {100, 100, 960, 800}}),
    [](const ::testing::TestParamInfo<GripDrag>& info) { return info.param.name; });

TEST_F(ChromeTest, AGripResizesOnlyWhileTheLeftButtonIsHeld) {
    window->setGeometry(100, 100, 1020, 800);
    EXPECT_EVENTUALLY_EQ(window->geometry(), QRect(100, 100, 1020, 800));
    for (CustomGrip* grip : window->grips()) {
        send_mouse(grip->edge_frame(), QEvent::MouseMove, QPoint(-40, -40), Qt::NoButton,
                   Qt::NoButton);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(window->geometry(), QRect(100, 100, 1020, 800));
}

// A bot list entry as far as the selection marking sees it.
class FakeEntry : public QWidget, public Selectable {
  public:
    FakeEntry(const QString& name, QWidget* parent) : QWidget(parent) { setObjectName(name); }
    void set_active(bool active) override {
        this->active = active;
        ++calls;
    }
    std::optional<bool> active;
    int calls = 0;
};

class ChromeSelectionTest : public ChromeTest {
  protected:
    void SetUp() override {
        ChromeTest::SetUp();
        QWidget* frame = window->ui.trades_frame;
        for (const char* name : {"alpha", "beta", "gamma"}) {
            auto* entry = new FakeEntry(QString::fromLatin1(name), frame);
            window->ui.trades_list_layout->addWidget(entry);
            entries.push_back(entry);
        }
        // Entries may sit deeper than the list's own children.
        auto* holder = new QWidget(frame);
        window->ui.trades_list_layout->addWidget(holder);
        nested = new FakeEntry("delta", holder);
        entries.push_back(nested);
        // A widget of an entry's name that cannot be marked is passed over.
        plain = new QWidget(frame);
        plain->setObjectName("beta");
        // An entry outside the list is never touched.
        outside = new FakeEntry("alpha", window->ui.page_settings);
    }

    std::vector<std::optional<bool>> states() const {
        std::vector<std::optional<bool>> out;
        for (FakeEntry* e : entries) {
            out.push_back(e->active);
        }
        return out;
    }

    std::vector<FakeEntry*> entries;  // alpha, beta, gamma, delta (nested)
    FakeEntry* nested = nullptr;
    QWidget* plain = nullptr;
    FakeEntry* outside = nullptr;
};

TEST_F(ChromeSelectionTest, SelectTradeMarksOnlyEntriesOfThatName) {
    using S = std::vector<std::optional<bool>>;
    UiFunctions::select_trade(window->chrome(), "nobody");
    EXPECT_EQ(states(), S(4, std::nullopt));

    UiFunctions::select_trade(window->chrome(), "beta");
    EXPECT_EQ(states(), (S{std::nullopt, true, std::nullopt, std::nullopt}));

    UiFunctions::select_trade(window->chrome(), "delta");
    EXPECT_EQ(states(), (S{std::nullopt, true, std::nullopt, true}));
    EXPECT_FALSE(outside->active.has_value());
}

TEST_F(ChromeSelectionTest, DeselectTradeUnmarksAllButThatName) {
    using S = std::vector<std::optional<bool>>;
    for (FakeEntry* e : entries) {
        e->set_active(true);
        e->calls = 0;
    }
    // One name: that entry stays as it was and is not called at all.
    UiFunctions::deselect_trade(window->chrome(), "gamma");
    EXPECT_EQ(states(), (S{false, false, true, false}));
    EXPECT_EQ(entries[2]->calls, 0);

    // A name no entry bears (the new-bot page's "new"): every entry goes inactive.
    entries[2]->set_active(true);
    UiFunctions::deselect_trade(window->chrome(), "new");
    EXPECT_EQ(states(), S(4, false));

    // The empty name: likewise every entry.
    for (FakeEntry* e : entries) {
        e->set_active(true);
    }
    UiFunctions::deselect_trade(window->chrome(), "");
    EXPECT_EQ(states(), S(4, false));
    EXPECT_FALSE(outside->active.has_value());
}

TEST_F(ChromeSelectionTest, SelectingOneEntryAsTheWindowDoes) {
    using S = std::vector<std::optional<bool>>;
    UiFunctions::select_trade(window->chrome(), "alpha");
    UiFunctions::deselect_trade(window->chrome(), "gamma");
    UiFunctions::select_trade(window->chrome(), "gamma");
    EXPECT_EQ(states(), (S{false, false, true, false}));
}

// Runs a test body with another working directory and returns to the previous one.
class WorkingDir {
  public:
    explicit WorkingDir(const QString& dir) : previous_(QDir::currentPath()) {
        QDir::setCurrent(dir);
    }
    ~WorkingDir() { QDir::setCurrent(previous_); }
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

  private:
    QString previous_;
};

// The main window in small: the button sits inside a column, as in the left menu, so that the
// tooltip's place must be mapped through the column into the window.
class ChromeLeftMenuButtonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host.resize(400, 300);
        column = new QWidget(&host);
        column->setGeometry(20, 30, 50, 200);
    }

    std::unique_ptr<LeftMenuButton> make(const QString& icon) {
        auto button = std::make_unique<LeftMenuButton>(&host, "btn_add_bot", icon, "Add new bot");
        button->setParent(column);
        button->move(5, 10);
        return button;
    }
    void show() {
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    QWidget host;
    QWidget* column = nullptr;
};

void send_enter(QWidget* w) {
    QEnterEvent event(QPointF(5, 5), w->mapTo(w->window(), QPointF(5, 5)),
                      w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &event);
}
void send_leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

QColor pixel(QWidget* w, int x, int y) {
    return w->grab().toImage().pixelColor(x, y);
}

// The icon button is reached with Tab, named by its tooltip's words, and pressed with Space or
// Enter as a push button is.
TEST_F(ChromeLeftMenuButtonTest, TheKeyboardReachesNamesAndPressesTheButton) {
    auto button = make("images/icons_svg/icon_plus.svg");
    show();
    EXPECT_EQ(button->accessibleName(), "Add new bot");
    EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
    QSignalSpy clicked(button.get(), &LeftMenuButton::clicked);
    button->setFocus(Qt::TabFocusReason);
    for (const auto key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(button.get(), key);
    }
    QTest::keyClick(button.get(), Qt::Key_A);
    EXPECT_EQ(clicked.count(), 3);
}

TEST_F(ChromeLeftMenuButtonTest, IsARoundedFortyPixelButtonWithAHiddenTooltipInTheWindow) {
    const WorkingDir cwd(QStringLiteral(TARVEL_ASSETS_DIR));
    auto button = make("images/icons_svg/icon_plus.svg");
    EXPECT_EQ(button->objectName(), "btn_add_bot");
    EXPECT_EQ(button->size(), QSize(40, 40));
    EXPECT_EQ(button->minimumSize(), QSize(40, 40));
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(button->icon_path(),
              QDir(QStringLiteral(TARVEL_ASSETS_DIR)).filePath("images/icons_svg/icon_plus.svg"));
    EXPECT_EQ(button->icon().size(), QSize(20, 20));
    EXPECT_EQ(button->current_color(), QColor(Qt::transparent));
    EXPECT_EQ(button->current_icon_color(), QColor("#E6E6E6"));

    _ToolTip* tip = button->tooltip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->objectName(), "label_tooltip");
    EXPECT_EQ(tip->parentWidget(), &host);
    EXPECT_EQ(tip->text(), "Add new bot");
    EXPECT_GE(tip->height(), 36);
    EXPECT_GE(tip->width(), tip->fontMetrics().horizontalAdvance("Add new bot") + 20);
    EXPECT_TRUE(tip->isHidden());

    // The tooltip goes with the button, even though the window holds it.
    const QPointer<_ToolTip> guard(tip);
    button.reset();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(ChromeLeftMenuButtonTest, FollowsTheMouseThroughItsStates) {
    const WorkingDir cwd(QStringLiteral(TARVEL_ASSETS_DIR));
    auto button = make("images/icons_svg/icon_plus.svg");
    show();
    QSignalSpy clicked(button.get(), &LeftMenuButton::clicked);
    QSignalSpy released(button.get(), &LeftMenuButton::released);

    const QColor none(Qt::transparent);
    const QColor hover("#437DF6");
    const QColor pressed("#8161F6");
    const QColor icon("#E6E6E6");
    enum class Ev { Enter, PressLeft, ReleaseLeft, PressRight, ReleaseRight, Leave };
    struct Step {
        Ev event;
        QColor background;
        int clicked;
        int released;
        bool tooltip_shown;
    };
    const Step steps[] = {
        {Ev::Enter, hover, 0, 0, true},        {Ev::PressLeft, pressed, 1, 0, true},
        {Ev::ReleaseLeft, hover, 1, 1, true},  {Ev::PressRight, hover, 1, 1, true},
        {Ev::ReleaseRight, hover, 1, 1, true}, {Ev::PressLeft, pressed, 2, 1, true},
        {Ev::ReleaseLeft, hover, 2, 2, true},  {Ev::Leave, none, 2, 2, false},
        {Ev::Enter, hover, 2, 2, true},        {Ev::Leave, none, 2, 2, false},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        switch (step.event) {
            case Ev::Enter:
                send_enter(button.get());
                break;
            case Ev::Leave:
                send_leave(button.get());
                break;
            case Ev::PressLeft:
                send_mouse(button.get(), QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton,
                           Qt::LeftButton);
                break;
            case Ev::ReleaseLeft:
                send_mouse(button.get(), QEvent::MouseButtonRelease, {20, 20}, Qt::LeftButton,
                           Qt::NoButton);
                break;
            case Ev::PressRight:
                send_mouse(button.get(), QEvent::MouseButtonPress, {20, 20}, Qt::RightButton,
                           Qt::RightButton);
                break;
            case Ev::ReleaseRight:
                send_mouse(button.get(), QEvent::MouseButtonRelease, {20, 20}, Qt::RightButton,
                           Qt::NoButton);
                break;
        }
        EXPECT_EQ(button->current_color(), step.background);
        // Both icon colours are the same light grey.
        EXPECT_EQ(button->current_icon_color(), icon);
        EXPECT_EQ(clicked.count(), step.clicked);
        EXPECT_EQ(released.count(), step.released);
        EXPECT_EQ(button->tooltip()->isVisible(), step.tooltip_shown);
        if (step.background != none) {
            // Painted as it reads: the background at the edge, the tinted icon in the middle.
            EXPECT_EQ(pixel(button.get(), 3, 20), step.background);
            EXPECT_EQ(pixel(button.get(), 20, 20), icon);
        }
    }
}

TEST_F(ChromeLeftMenuButtonTest, APressTakesTheKeyboardFocus) {
    auto button = make("images/icons_svg/icon_plus.svg");
    auto* other = new QPushButton("other", &host);
    show();
    other->setFocus();
    ASSERT_EQ(host.focusWidget(), other);
    send_mouse(button.get(), QEvent::MouseButtonPress, {20, 20}, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(host.focusWidget(), other);
    send_mouse(button.get(), QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(host.focusWidget(), button.get());
}

TEST_F(ChromeLeftMenuButtonTest, ARoundedCornerLeavesTheBackgroundOut) {
    const WorkingDir cwd(QStringLiteral(TARVEL_ASSETS_DIR));
    auto button = make("images/icons_svg/icon_plus.svg");
    show();
    send_enter(button.get());
    const QImage image = button->grab().toImage();
    EXPECT_NE(image.pixelColor(0, 0), QColor("#437DF6"));
    EXPECT_EQ(image.pixelColor(10, 10), QColor("#437DF6"));
    EXPECT_EQ(image.pixelColor(39, 20), QColor("#437DF6"));
}

TEST_F(ChromeLeftMenuButtonTest, TheTooltipStandsTwelvePixelsRightVerticallyCentred) {
    auto button = make("images/icons_svg/icon_plus.svg");
    show();
    // The button's top-left in the window: the column's (20, 30) plus the button's (5, 10).
    const QPoint corner(25, 40);
    ASSERT_EQ(button->mapTo(&host, QPoint(0, 0)), corner);
    // Heights on both sides of the button's 40 and of both parities: the half of the difference
    // rounds down, also when it is negative.
    for (const auto& [height, dy] : std::vector<std::pair<int, int>>{
             {36, 2}, {37, 1}, {40, 0}, {41, -1}, {45, -3}, {46, -3}}) {
        SCOPED_TRACE(height);
        button->tooltip()->setFixedHeight(height);
        send_enter(button.get());
        EXPECT_EQ(button->tooltip()->pos(), corner + QPoint(40 + 12, dy));
        EXPECT_TRUE(button->tooltip()->isVisible());
        send_leave(button.get());
    }
    // The place is taken again on each entry, after the menu has moved.
    column->move(0, 100);
    button->tooltip()->setFixedHeight(36);
    send_enter(button.get());
    EXPECT_EQ(button->tooltip()->pos(), QPoint(5 + 52, 110 + 2));
}

TEST_F(ChromeLeftMenuButtonTest, AMissingIconFileLeavesTheIconEmptyAndTheButtonWorking) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const WorkingDir cwd(empty.path());
    auto button = make("images/icons_svg/icon_plus.svg");
    show();
    EXPECT_TRUE(button->icon().isNull());
    EXPECT_EQ(button->icon_path(), QDir(empty.path()).filePath("images/icons_svg/icon_plus.svg"));

    QSignalSpy clicked(button.get(), &LeftMenuButton::clicked);
    QSignalSpy released(button.get(), &LeftMenuButton::released);
    send_enter(button.get());
    send_mouse(button.get(), QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    // Nothing but the background is drawn.
    EXPECT_EQ(pixel(button.get(), 20, 20), QColor("#8161F6"));
    send_mouse(button.get(), QEvent::MouseButtonRelease, {20, 20}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(button->current_color(), QColor("#437DF6"));
    EXPECT_TRUE(button->tooltip()->isVisible());
}

}  // namespace
}  // namespace tarvel
