// The main form: the widget tree the window's behaviour code finds by name, the pages, the settings
// controls, the texts and the look of the style sheet as it is drawn.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "app/main_window/resources.h"
#include "ui_main_window.h"

namespace {

// The members the main window and the window chrome use, with the kinds they use them as.
static_assert(std::is_same_v<decltype(Ui_MainWindow::stylesheet), QWidget*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::margins_app), QVBoxLayout*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::bg_app), QFrame*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::logo_top), QLabel*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::title_bar), QLabel*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::minimize_app_btn), QPushButton*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::maximize_restore_app_btn), QPushButton*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::close_app_btn), QPushButton*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::top_menus_layout), QVBoxLayout*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::bottom_menus_layout), QVBoxLayout*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::trades_frame), QFrame*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::trades_list_layout), QVBoxLayout*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::app_pages), QStackedWidget*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::home), QWidget*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::trade_page_widget), QWidget*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::trade_page_layout), QVBoxLayout*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::page_api_keys), QWidget*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::exchanges_layout), QVBoxLayout*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::btn_reload_keys), QPushButton*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::page_settings), QWidget*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::last_profit_time_spinBox), QSpinBox*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::full_log_checkBox), QCheckBox*>);
static_assert(std::is_same_v<decltype(Ui_MainWindow::send_profit_checkBox), QCheckBox*>);

class MainForm : public ::testing::Test {
  protected:
    void SetUp() override {
        tarvel::init_resources();
        window = std::make_unique<QMainWindow>();
        ui.setupUi(window.get());
    }

    // The object of that name under the window, found the way the behaviour code finds it.
    QObject* named(const char* name) const {
        return window->findChild<QObject*>(QString::fromLatin1(name));
    }

    template <typename T>
    T* widget(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // Lays the window out at the size the chrome gives it, without painting it: Qt fills the
    // spans of a large paint on its worker threads, which ThreadSanitizer cannot follow inside
    // the uninstrumented Qt. The probes below draw small parts of it instead.
    void show() {
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->setUpdatesEnabled(false);
        window->resize(1020, 800);
        window->show();
        QApplication::processEvents();
    }

    // The colour drawn at `at` of widget `w`, as the window draws it with all the widgets above.
    QString colour_at(QWidget* w, QPoint at) const {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QPoint in_window = w->mapTo(window.get(), at);
        window->render(&image, QPoint(), QRegion(in_window.x(), in_window.y(), 1, 1));
        return QColor(image.pixel(0, 0)).name();
    }

    // The widget's area of the drawn window.
    QImage drawn_area(QWidget* w) const {
        QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        window->render(&image, QPoint(),
                       QRegion(QRect(w->mapTo(window.get(), QPoint()), w->size())));
        return image;
    }

    std::unique_ptr<QMainWindow> window;
    Ui_MainWindow ui;
};

TEST_F(MainForm, EveryNamedObjectIsReachableWithItsKind) {
    struct Named {
        const char* name;
        const char* kind;
    };
    const std::vector<Named> table = {
        {"stylesheet", "QWidget"},
        {"margins_app", "QVBoxLayout"},
        {"bg_app", "QFrame"},
        {"base_Layout", "QVBoxLayout"},
        {"horizontal_Layout", "QHBoxLayout"},
        {"left_menu", "QFrame"},
        {"vertical_left_menu_layout", "QVBoxLayout"},
        {"logo_top", "QLabel"},
        {"top_menus", "QFrame"},
        {"top_menus_layout", "QVBoxLayout"},
        {"bottom_menus", "QFrame"},
        {"bottom_menus_layout", "QVBoxLayout"},
        {"left_trades", "QFrame"},
        {"left_box_layout", "QVBoxLayout"},
        {"trades_list_header", "QFrame"},
        {"trades_list_header_label", "QLabel"},
        {"left_trades_scroll", "QScrollArea"},
        {"trades_scroll", "QWidget"},
        {"trades_list_layout_base", "QVBoxLayout"},
        {"trades_frame", "QFrame"},
        {"trades_list_layout", "QVBoxLayout"},
        {"bottom_messages", "QFrame"},
        {"signal_frame", "QFrame"},
        {"signal_icon", "QFrame"},
        {"signal_text", "QFrame"},
        {"label_bottom", "QLabel"},
        {"right_content", "QFrame"},
        {"verticalLayout", "QVBoxLayout"},
        {"top_bar", "QFrame"},
        {"title_bar", "QLabel"},
        {"top_btns", "QFrame"},
        {"top_btn_layout", "QHBoxLayout"},
        {"minimize_app_btn", "QPushButton"},
        {"maximize_restore_app_btn", "QPushButton"},
        {"close_app_btn", "QPushButton"},
        {"content", "QFrame"},
        {"app_pages", "QStackedWidget"},
        {"home", "QWidget"},
        {"trade_page_widget", "QWidget"},
        {"trade_page_layout", "QVBoxLayout"},
        {"page_api_keys", "QWidget"},
        {"scroll_exchanges_keys", "QWidget"},
        {"echanges_frame", "QFrame"},
        {"exchanges_layout", "QVBoxLayout"},
        {"exchanges_block_info", "QFrame"},
        {"btn_reload_keys", "QPushButton"},
        {"page_settings", "QWidget"},
        {"page_div_settings", "QFrame"},
        {"frame", "QFrame"},
        {"label", "QLabel"},
        {"last_profit_time_spinBox", "QSpinBox"},
        {"frame_2", "QFrame"},
        {"full_log_checkBox", "QCheckBox"},
        {"frame_3", "QFrame"},
        {"send_profit_checkBox", "QCheckBox"},
    };
    for (const auto& [name, kind] : table) {
        SCOPED_TRACE(name);
        const auto found = window->findChildren<QObject*>(QString::fromLatin1(name));
        ASSERT_EQ(found.size(), 1) << "one object of that name";
        EXPECT_STREQ(found.front()->metaObject()->className(), kind);
    }
    EXPECT_EQ(window->objectName(), "MainWindow");
    EXPECT_EQ(window->centralWidget(), ui.stylesheet);
}

TEST_F(MainForm, PagesInOrderWithTheSettingsPageSelected) {
    ASSERT_EQ(ui.app_pages->count(), 4);
    const char* const order[] = {"home", "trade_page_widget", "page_api_keys", "page_settings"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ui.app_pages->widget(i)->objectName(), order[i]) << "page " << i;
    }
    EXPECT_EQ(ui.app_pages->currentIndex(), 3);
    EXPECT_EQ(ui.app_pages->currentWidget(), ui.page_settings);
    EXPECT_EQ(ui.app_pages->widget(1), ui.trade_page_widget);
    EXPECT_EQ(ui.trade_page_layout->parentWidget(), ui.trade_page_widget);
    EXPECT_TRUE(ui.page_api_keys->isAncestorOf(ui.btn_reload_keys));
    EXPECT_TRUE(ui.page_api_keys->isAncestorOf(ui.exchanges_layout->parentWidget()));
    EXPECT_TRUE(ui.page_settings->isAncestorOf(ui.last_profit_time_spinBox));
}

TEST_F(MainForm, ProfitTimeSpinBoxTakesOneToTenThousandOnly) {
    QSpinBox* box = ui.last_profit_time_spinBox;
    EXPECT_EQ(box->minimum(), 1);
    EXPECT_EQ(box->maximum(), 10000);
    const struct {
        int given;
        int kept;
    } cases[] = {{0, 1},         {-5, 1},        {1, 1},        {250, 250},
                 {10000, 10000}, {10001, 10000}, {99999, 10000}};
    for (const auto& c : cases) {
        box->setValue(c.given);
        EXPECT_EQ(box->value(), c.kept) << "set " << c.given;
    }
    // Typed text outside the range is not taken either: a digit that would pass 10000 is
    // refused, and a 0 left in the field falls back to the value before.
    box->setValue(250);
    box->selectAll();
    QTest::keyClicks(box, "20000");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->value(), 2000);
    box->selectAll();
    QTest::keyClicks(box, "0");
    QTest::keyClick(box, Qt::Key_Return);
    box->clearFocus();
    EXPECT_EQ(box->value(), 2000);
}

TEST_F(MainForm, TextsAndTooltips) {
    EXPECT_EQ(ui.trades_list_header_label->text(), "List of trading bots");
    EXPECT_EQ(ui.label_bottom->text(), "Version 2.0");
    EXPECT_EQ(ui.btn_reload_keys->text(), "Reload keys");
    EXPECT_EQ(ui.label->text(), "Time of highlighting the last profit (sec)");
    EXPECT_EQ(ui.full_log_checkBox->text(), "Full log in file");
    EXPECT_EQ(ui.send_profit_checkBox->text(), "Send profit information to the server");
    EXPECT_EQ(ui.minimize_app_btn->toolTip(), "Minimize");
    EXPECT_EQ(ui.maximize_restore_app_btn->toolTip(), "Maximize");
    EXPECT_EQ(ui.close_app_btn->toolTip(), "Close");
    EXPECT_TRUE(ui.title_bar->text().isEmpty());
    EXPECT_TRUE(ui.logo_top->text().isEmpty());
    for (QPushButton* button :
         {ui.minimize_app_btn, ui.maximize_restore_app_btn, ui.close_app_btn}) {
        EXPECT_TRUE(button->text().isEmpty()) << button->objectName().toStdString();
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    }

    // retranslateUi puts every text back, and leaves the window's title to the chrome.
    ui.label_bottom->setText("x");
    ui.btn_reload_keys->setText("x");
    ui.close_app_btn->setToolTip("x");
    window->setWindowTitle("Tarvel - crypto robot DCA");
    ui.retranslateUi(window.get());
    EXPECT_EQ(ui.label_bottom->text(), "Version 2.0");
    EXPECT_EQ(ui.btn_reload_keys->text(), "Reload keys");
    EXPECT_EQ(ui.close_app_btn->toolTip(), "Close");
    EXPECT_EQ(window->windowTitle(), "Tarvel - crypto robot DCA");
}

TEST_F(MainForm, SizesOfTheFixedParts) {
    EXPECT_EQ(window->size(), QSize(1039, 496));
    const struct {
        QWidget* widget;
        QSize min;
        QSize max;
    } cases[] = {
        {ui.left_menu, {50, 0}, {50, QWIDGETSIZE_MAX}},
        {ui.logo_top, {50, 50}, {50, 50}},
        {ui.left_trades, {300, 0}, {300, QWIDGETSIZE_MAX}},
        {ui.trades_list_header, {0, 30}, {QWIDGETSIZE_MAX, 30}},
        {ui.bottom_messages, {0, 65}, {QWIDGETSIZE_MAX, 65}},
        {ui.signal_frame, {0, 35}, {QWIDGETSIZE_MAX, 35}},
        {ui.signal_icon, {0, 0}, {30, QWIDGETSIZE_MAX}},
        {ui.top_bar, {0, 30}, {QWIDGETSIZE_MAX, 30}},
        {ui.top_btns, {0, 0}, {130, QWIDGETSIZE_MAX}},
        {ui.minimize_app_btn, {40, 30}, {40, 30}},
        {ui.maximize_restore_app_btn, {40, 30}, {40, 30}},
        {ui.close_app_btn, {40, 30}, {40, 30}},
        {ui.top_menus, {0, 50}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
        {ui.bottom_menus, {0, 50}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
        {ui.exchanges_block_info, {0, 60}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
        {ui.page_api_keys, {300, 0}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
        {ui.scroll_exchanges_keys, {300, 0}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
        {ui.label, {300, 0}, {300, QWIDGETSIZE_MAX}},
        {ui.last_profit_time_spinBox, {100, 0}, {100, QWIDGETSIZE_MAX}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        EXPECT_EQ(c.widget->minimumSize(), c.min);
        EXPECT_EQ(c.widget->maximumSize(), c.max);
    }
    EXPECT_EQ(ui.right_content->font().pointSize(), 9);
}

TEST_F(MainForm, LayoutSpacingAndMargins) {
    const struct {
        QLayout* layout;
        int spacing;
        QMargins margins;
    } cases[] = {
        {ui.margins_app, 0, {10, 10, 10, 10}},
        {ui.base_Layout, 0, {0, 0, 0, 0}},
        {ui.vertical_left_menu_layout, 0, {0, 0, 0, 0}},
        {ui.top_menus_layout, 5, {5, 5, 5, 5}},
        {ui.bottom_menus_layout, 5, {5, 5, 5, 5}},
        {ui.left_box_layout, 0, {0, 0, 0, 0}},
        {ui.trades_list_layout_base, 0, {0, 0, 0, 0}},
        {ui.trades_list_layout, 0, {0, 0, 0, 0}},
        {ui.bottom_messages->layout(), 0, {15, 0, 10, 0}},
        {ui.signal_frame->layout(), 10, {0, 0, 0, 0}},
        {ui.signal_text->layout(), 0, {0, 2, 0, 2}},
        {ui.verticalLayout, 0, {0, 0, 0, 0}},
        {ui.top_bar->layout(), 0, {0, 0, 0, 0}},
        {ui.top_btn_layout, 4, {0, 0, 0, 0}},
        {ui.content->layout(), 0, {0, 0, 0, 0}},
        {ui.trade_page_layout, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout->objectName().toStdString());
        EXPECT_EQ(c.layout->spacing(), c.spacing);
        EXPECT_EQ(c.layout->contentsMargins(), c.margins);
    }
    EXPECT_EQ(ui.horizontal_Layout->spacing(), 0);
    EXPECT_EQ(ui.exchanges_layout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(ui.bottom_menus_layout->sizeConstraint(), QLayout::SetMinimumSize);
    // The three window buttons come first in their row, in this order.
    EXPECT_EQ(ui.top_btn_layout->indexOf(ui.minimize_app_btn), 0);
    EXPECT_EQ(ui.top_btn_layout->indexOf(ui.maximize_restore_app_btn), 1);
    EXPECT_EQ(ui.top_btn_layout->indexOf(ui.close_app_btn), 2);
}

TEST_F(MainForm, ScrollAreas) {
    QScrollArea* list = ui.left_trades_scroll;
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(list->widgetResizable());
    EXPECT_EQ(list->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(list->widget(), ui.trades_scroll);

    auto* keys =
        qobject_cast<QScrollArea*>(ui.scroll_exchanges_keys->parentWidget()->parentWidget());
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->widget(), ui.scroll_exchanges_keys);
    EXPECT_EQ(keys->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(keys->widgetResizable());
    EXPECT_EQ(keys->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(keys->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
}

// Entries stack from the top and the list scrolls without ever showing a scroll bar.
TEST_F(MainForm, BotListStacksFromTheTopAndScrollsWithoutBars) {
    std::vector<QFrame*> entries;
    for (int i = 0; i < 3; ++i) {
        auto* entry = new QFrame;
        entry->setFixedSize(300, 60);
        ui.trades_list_layout->addWidget(entry);
        entries.push_back(entry);
    }
    show();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i]->mapTo(ui.trades_scroll, QPoint(0, 0)), QPoint(0, 60 * i))
            << "entry " << i;
    }
    EXPECT_EQ(ui.trades_frame->y(), 0);
    EXPECT_EQ(ui.trades_frame->height(), 180) << "the frame hugs its entries";

    for (int i = 0; i < 30; ++i) {
        auto* entry = new QFrame;
        entry->setFixedSize(300, 60);
        ui.trades_list_layout->addWidget(entry);
    }
    QScrollArea* list = ui.left_trades_scroll;
    // The layouts settle over several passes of the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->maximum() > 0; }))
        << "more entries than fit: it scrolls";
    EXPECT_EQ(ui.trades_frame->height(), 33 * 60);
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

// Every image a style sheet of the form names is in the resources; a typo would leave an empty
// button or logo and no message.
TEST_F(MainForm, EveryImageTheStyleSheetsNameResolves) {
    const QRegularExpression url(R"(url\(([^)]*)\))");
    int urls = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const QString sheet = w->styleSheet();
        for (auto it = url.globalMatch(sheet); it.hasNext();) {
            const QString path = it.next().captured(1).trimmed();
            ++urls;
            EXPECT_TRUE(path.startsWith(":/")) << path.toStdString();
            EXPECT_TRUE(QFile::exists(path))
                << path.toStdString() << " in the style of " << w->objectName().toStdString();
        }
    }
    EXPECT_GE(urls, 10);
    const QString sheet = ui.stylesheet->styleSheet();
    for (const char* path :
         {":/icons_svg/images/icons_svg/icon_close.svg",
          ":/icons_svg/images/icons_svg/icon_minimize.svg",
          ":/icons_svg/images/icons_svg/icon_maximize.svg",
          ":/icons_svg/images/icons_svg/outline-information.svg",
          ":/icons_svg/images/icons_svg/icon_up.svg", ":/icons_svg/images/icons_svg/icon_down.svg",
          ":/images/images/images/logo.png", ":/images/images/images/background-header-fill.jpg"}) {
        EXPECT_TRUE(sheet.contains(QString("url(%1)").arg(path))) << path;
    }
    EXPECT_TRUE(ui.home->styleSheet().contains("url(:/images/images/images/logo-login.png)"));
}

// The style asks for Segoe UI and names Open Sans after it, so a machine without Segoe UI still
// gets the intended face.
TEST_F(MainForm, FontFamilyListStartsWithSegoeUi) {
    ui.label_bottom->ensurePolished();
    const QStringList families = ui.label_bottom->font().families();
    ASSERT_GE(families.size(), 2);
    EXPECT_EQ(families[0], "Segoe UI");
    EXPECT_EQ(families[1], "Open Sans");
    EXPECT_EQ(ui.label_bottom->font().pointSize(), 9);
}

// Probes of the drawn window: the colours of the style roles where nothing else covers them.
TEST_F(MainForm, DrawnInTheDarkTheme) {
    show();
    // Drawing on demand needs updates on; the update this posts never runs, as the test does
    // not return to the event loop before the window goes.
    window->setUpdatesEnabled(true);
    const auto middle = [](QWidget* w) { return QPoint(w->width() / 2, w->height() / 2); };

    EXPECT_EQ(colour_at(ui.left_trades_scroll, middle(ui.left_trades_scroll)), "#171f2e");
    EXPECT_EQ(colour_at(ui.trades_list_header, QPoint(10, 15)), "#1f2835");
    EXPECT_EQ(colour_at(ui.bottom_messages, QPoint(ui.bottom_messages->width() - 5, 5)), "#1f2835");
    EXPECT_EQ(colour_at(ui.left_menu, QPoint(25, 300)), "#1f2835");
    EXPECT_EQ(colour_at(ui.title_bar, middle(ui.title_bar)), "#1f2835");
    EXPECT_EQ(colour_at(ui.page_div_settings, QPoint(5, ui.page_div_settings->height() / 2)),
              "#1f2835");
    // The frame is rounded from the start: its outermost corner pixels stay clear, while the
    // same corners a little further in are drawn.
    const auto alpha_at = [&](QPoint in_frame) {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // The frame drawn with what it holds, without the window behind it.
        ui.bg_app->render(&image, QPoint(), QRegion(in_frame.x(), in_frame.y(), 1, 1),
                          QWidget::DrawChildren);
        return qAlpha(image.pixel(0, 0));
    };
    const int right = ui.bg_app->width() - 1;
    const int bottom = ui.bg_app->height() - 1;
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
        SCOPED_TRACE(testing::Message() << "corner " << corner.x() << "," << corner.y());
        EXPECT_EQ(alpha_at(corner), 0);
        const QPoint inward(corner.x() == 0 ? 6 : right - 6, corner.y() == 0 ? 6 : bottom - 6);
        EXPECT_EQ(alpha_at(inward), 255);
    }

    // Below the header fill the content area is the plain background.
    EXPECT_EQ(colour_at(ui.content, QPoint(ui.content->width() / 2, ui.content->height() - 20)),
              "#111827");

    // The logo and the window buttons' icons are drawn: some pixel differs from the bar behind.
    const auto drawn = [&](QWidget* w, const char* behind) {
        const QImage image = drawn_area(w);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (QColor(image.pixel(x, y)).name() != behind) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(drawn(ui.logo_top, "#1f2835"));
    EXPECT_TRUE(drawn(ui.minimize_app_btn, "#1f2835"));
    EXPECT_TRUE(drawn(ui.maximize_restore_app_btn, "#1f2835"));
    EXPECT_TRUE(drawn(ui.close_app_btn, "#1f2835"));
    EXPECT_TRUE(drawn(ui.signal_icon, "#1f2835"));
}

}  // namespace
