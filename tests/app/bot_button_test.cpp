// The bot list card: what it shows of a live bot loaded from trade.db, how its one-second tick
// follows the bot's profit and state, how long a new profit stays highlighted, and its hover and
// selection colours. The bots have no worker; the tests write the bot's fields as a worker
// would and call the tick directly.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QEvent>
#include <QFont>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/bot_button/bot_button.h"
#include "app/main_window/selectable.h"
#include "core/bot.h"
#include "core/bots.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

using testing::ScopedCwd;
using testing::TempDir;

const QColor kGreen(QStringLiteral("#1fd27c"));
const QColor kRed(QStringLiteral("#d1276b"));
const QColor kGreyBackground(QStringLiteral("#303134"));
const QColor kGreyText(QStringLiteral("#686D72"));
const QColor kNeutral(QStringLiteral("#4b5563"));
const QColor kDimGreen(QStringLiteral("#3f9e6f"));
const QColor kDimRed(QStringLiteral("#a8436b"));
const QColor kWhite(QStringLiteral("#fff"));
const QColor kStoppedPair(QStringLiteral("#879B95"));
const QColor kGradientStart(59, 130, 246);

struct StoredBot {
    std::string base = "BTC";
    std::string stake = "USDT";
    Strategies strategy = Strategies::LONG;
    std::string exchange = "binance";
    double profit = 0.0;
};

// Counts what reaches a widget that a tick could cause: repaints and restyles.
class WidgetTouches : public QObject {
  public:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Paint:
            case QEvent::StyleChange:
            case QEvent::PaletteChange:
            case QEvent::FontChange:
            case QEvent::LayoutRequest:
                ++count;
                break;
            default:
                break;
        }
        return false;
    }
    int count = 0;
};

class BotButtonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fonts the program puts in place of Segoe UI where it is missing, so that texts
        // measure here as they do in the window.
        saved_substitutes = QFont::substitutes(QStringLiteral("Segoe UI"));
        QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                                   {QStringLiteral("Open Sans"), QStringLiteral("Noto Sans"),
                                    QStringLiteral("DejaVu Sans")});
        // The card reads its logo below the working directory, as the program does.
        std::filesystem::copy(std::filesystem::path(TARVEL_ASSETS_DIR) / "images", dir / "images",
                              std::filesystem::copy_options::recursive);
        cwd = std::make_unique<ScopedCwd>(dir.path());
        db_url = "sqlite:///" + (dir / "trade.db").string();
        db::init_db(db_url);
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        settings = std::make_unique<Settings>();
        // No bot log files in the test folder.
        settings->set_full_log(false);
    }

    void TearDown() override {
        cards.clear();
        registry.reset();
        // A fresh database drops this thread's unit of work and the bots it holds.
        db::init_db("sqlite://");
        db::UnitOfWork::current();
        QFont::removeSubstitutions(QStringLiteral("Segoe UI"));
        if (!saved_substitutes.isEmpty()) {
            QFont::insertSubstitutions(QStringLiteral("Segoe UI"), saved_substitutes);
        }
    }

    // A bot stored in the bots table and loaded back as the program loads it at start-up: the
    // registry's live bot, set up (named), stopped and without a worker.
    std::shared_ptr<Bot> live_bot(const StoredBot& stored = {}) {
        // Stored through a unit of work of its own, so that the bots of earlier calls, which
        // the test may have changed in memory, are not written with it.
        db::init_db(db_url);
        auto record = std::make_shared<BotModel>();
        record->exchange_name = stored.exchange;
        record->base_currency = stored.base;
        record->stake_currency = stored.stake;
        record->strategy = stored.strategy;
        record->profit = stored.profit;
        record->last_activity = 1;
        auto uow = db::UnitOfWork::current();
        uow->add(record);
        uow->commit();
        // The next start: a fresh connection, so the bot comes from the file.
        db::init_db(db_url);
        registry = std::make_unique<Bots>(*settings, std::make_shared<Exchanges>());
        auto bot = registry->get_bot(record->id);
        EXPECT_NE(bot, nullptr);
        return bot;
    }

    // A shown card whose timer is stopped, so that only the test's own ticks count.
    BotButton& card_for(const std::shared_ptr<Bot>& bot) {
        cards.push_back(std::make_unique<BotButton>(bot, *settings));
        BotButton& card = *cards.back();
        card.timer()->stop();
        // Away from the pointer, so that only the test's own events hover the card.
        QCursor::setPos(0, 0);
        card.move(400, 300);
        card.show();
        QCoreApplication::processEvents();
        return card;
    }

    static QLabel* label(const BotButton& card, const char* name) {
        auto* found = card.findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString text(const BotButton& card, const char* name) {
        return label(card, name)->text();
    }

    // The colour drawn at a point of the card, in the card's coordinates.
    static QColor drawn_at(BotButton& card, QPoint at) {
        return card.grab().toImage().pixelColor(at);
    }
    // The background a label paints: its left edge, half way down, inside the padding and the
    // rounded corners.
    static QColor label_background(BotButton& card, const char* name) {
        QLabel* l = label(card, name);
        return drawn_at(card, l->mapTo(&card, QPoint(3, l->height() / 2)));
    }
    // The colour the label writes its text in.
    static QColor text_colour(const BotButton& card, const char* name) {
        QLabel* l = label(card, name);
        l->ensurePolished();
        return l->palette().color(l->foregroundRole());
    }
    static bool logo_dimmed(const BotButton& card) {
        auto* effect =
            qobject_cast<QGraphicsOpacityEffect*>(label(card, "exchange_logo")->graphicsEffect());
        return effect != nullptr && effect->opacity() == 0.5;
    }

    // Everything the state styles set, to compare a card before and after a tick.
    struct Look {
        std::vector<QString> sheets;
        bool dimmed;
        bool operator==(const Look&) const = default;
    };
    static Look look_of(const BotButton& card) {
        Look look{{}, logo_dimmed(card)};
        for (const char* name : {"label_status", "label_pair", "label_strategy", "label_profit",
                                 "label_last_profit"}) {
            look.sheets.push_back(label(card, name)->styleSheet());
        }
        return look;
    }

    // A stopped card's profit is dimmed: grey for nothing, quieter green or red otherwise.
    void expect_stopped_look(BotButton& card, const QColor& profit_text = kGreyText) {
        EXPECT_EQ(text_colour(card, "label_pair"), kStoppedPair);
        EXPECT_EQ(label_background(card, "label_status"), kGreyBackground);
        EXPECT_EQ(text_colour(card, "label_status"), kGreyText);
        EXPECT_EQ(label_background(card, "label_strategy"), kGreyBackground);
        EXPECT_EQ(text_colour(card, "label_strategy"), kGreyText);
        EXPECT_EQ(label_background(card, "label_profit"), kGreyBackground);
        EXPECT_EQ(text_colour(card, "label_profit"), profit_text);
        EXPECT_TRUE(logo_dimmed(card));
    }
    // RUNNING and STOPPING differ only in the status badge.
    // A working bot's profit badge is green for a gain, red for a loss, neutral for nothing.
    void expect_active_look(BotButton& card, const QColor& status_background,
                            const QColor& profit_background = kNeutral) {
        EXPECT_EQ(text_colour(card, "label_pair"), kWhite);
        EXPECT_EQ(label_background(card, "label_status"), status_background);
        EXPECT_EQ(text_colour(card, "label_status"), kWhite);
        // The strategy badge runs from blue on its left to violet on its right.
        const QColor strategy_left = label_background(card, "label_strategy");
        EXPECT_LT(strategy_left.red(), 100);
        EXPECT_GT(strategy_left.blue(), 200);
        EXPECT_EQ(text_colour(card, "label_strategy"), kWhite);
        EXPECT_EQ(label_background(card, "label_profit"), profit_background);
        EXPECT_EQ(text_colour(card, "label_profit"), kWhite);
        EXPECT_FALSE(logo_dimmed(card));
    }

    void send_enter(BotButton& card) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), card.mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(&card, &enter);
    }
    void send_leave(BotButton& card) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&card, &leave);
    }
    void send_press(BotButton& card, Qt::MouseButton button) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), card.mapToGlobal(QPointF(5, 5)),
                          button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&card, &press);
    }

    QStringList saved_substitutes;
    TempDir dir;
    std::unique_ptr<ScopedCwd> cwd;
    std::string db_url;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Bots> registry;
    std::vector<std::unique_ptr<BotButton>> cards;
};

TEST_F(BotButtonTest, NewLongBotShowsItsPairStateStrategyLogoAndZeroProfit) {
    auto bot = live_bot();
    BotButton& card = card_for(bot);

    EXPECT_EQ(card.objectName(), "BTC_USDT_LONG_BINANCE");
    EXPECT_EQ(card.size(), QSize(300, 100));
    EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(card.app_path(), QString::fromStdString(dir.path().string()));
    EXPECT_EQ(text(card, "label_status"), "STOPPED");
    EXPECT_EQ(text(card, "label_pair"), "BTC / USDT");
    EXPECT_EQ(text(card, "label_strategy"), "LONG");
    EXPECT_EQ(text(card, "label_profit"), "0.00 USDT");
    EXPECT_EQ(text(card, "label_last_profit"), "");
    const QPixmap logo = label(card, "exchange_logo")->pixmap();
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(logo.width(), 80);
    EXPECT_LE(logo.height(), 20);
    expect_stopped_look(card);
    EXPECT_EQ(drawn_at(card, QPoint(2, 2)), card.bg_color_leave);

    // The first tick writes the profit again and finds nothing else to do for a stopped bot.
    QSignalSpy reloads(&card, &BotButton::reload);
    card.updater();
    EXPECT_EQ(text(card, "label_profit"), "0.00 USDT");
    EXPECT_EQ(text(card, "label_last_profit"), "");
    EXPECT_EQ(card.last_profit_counter(), 0);
    EXPECT_EQ(reloads.count(), 0);

    // UiFunctions marks cards through the selection interface, by the card's name.
    auto* selectable = dynamic_cast<Selectable*>(static_cast<QWidget*>(&card));
    ASSERT_NE(selectable, nullptr);
    selectable->set_active(true);
    EXPECT_TRUE(card.is_active());
}

TEST_F(BotButtonTest, TimerTicksTheCardEverySecond) {
    auto bot = live_bot();
    auto card = std::make_unique<BotButton>(bot, *settings);
    ASSERT_TRUE(card->timer()->isActive());
    EXPECT_EQ(card->timer()->interval(), 1000);
    EXPECT_FALSE(card->timer()->isSingleShot());

    // The same timer, made quick, drives the tick: a running bot's first tick reloads.
    bot->state = State::RUNNING;
    QSignalSpy reloads(card.get(), &BotButton::reload);
    card->timer()->start(1);
    EXPECT_TRUE(reloads.wait(10000));
    EXPECT_EQ(text(*card, "label_status"), "RUNNING");
}

TEST_F(BotButtonTest, FirstTickShowsTheLastProfitOfABotMadeAfterAProfitableRound) {
    auto bot = live_bot({.profit = 12.5});
    bot->last_profit = 2.5;
    BotButton& card = card_for(bot);
    EXPECT_EQ(text(card, "label_profit"), "12.50 USDT");
    EXPECT_EQ(text(card, "label_last_profit"), "");

    card.updater();
    EXPECT_EQ(text(card, "label_profit"), "12.50 USDT");
    EXPECT_EQ(text(card, "label_last_profit"), "Last round +2.50 USDT");
    EXPECT_EQ(text_colour(card, "label_last_profit"), kGreen);
    EXPECT_EQ(card.last_profit_counter(), 1);
}

TEST_F(BotButtonTest, HighlightFadesAfterTheSettingsNumberOfTicks) {
    struct Case {
        std::int64_t setting;
        // Ticks after the one that showed the profit, up to and including the one that fades.
        int fades_on;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{100, 100}}) {
        SCOPED_TRACE(c.setting);
        settings->set_time_last_profit(c.setting);
        auto bot = live_bot();
        BotButton& card = card_for(bot);
        card.updater();

        // A round closes: the worker books its profit.
        bot->last_profit = 1.25;
        bot->profit = 1.25;
        card.updater();
        ASSERT_EQ(text(card, "label_last_profit"), "Last round +1.25 USDT");
        ASSERT_EQ(card.last_profit_counter(), 1);
        for (int tick = 1; tick < c.fades_on; ++tick) {
            card.updater();
            ASSERT_EQ(text_colour(card, "label_last_profit"), kGreen) << tick;
        }
        EXPECT_EQ(card.last_profit_counter(), c.fades_on);
        card.updater();
        EXPECT_EQ(text_colour(card, "label_last_profit"), kGreyText);
        EXPECT_EQ(card.last_profit_counter(), 0);
        // The text stays after fading, and idle ticks leave it alone.
        card.updater();
        EXPECT_EQ(text(card, "label_last_profit"), "Last round +1.25 USDT");
        EXPECT_EQ(text_colour(card, "label_last_profit"), kGreyText);
        EXPECT_EQ(card.last_profit_counter(), 0);
    }
}

TEST_F(BotButtonTest, ChangedHighlightSettingCountsFromTheNextTick) {
    auto bot = live_bot();
    BotButton& card = card_for(bot);
    bot->last_profit = 3.0;
    card.updater();
    for (int tick = 0; tick < 5; ++tick) {
        card.updater();
    }
    ASSERT_EQ(card.last_profit_counter(), 6);
    ASSERT_EQ(text_colour(card, "label_last_profit"), kGreen);

    // The settings page lowers it below the ticks already run: the next tick ends the highlight.
    settings->set_time_last_profit(3);
    card.updater();
    EXPECT_EQ(card.last_profit_counter(), 0);
    EXPECT_EQ(text_colour(card, "label_last_profit"), kGreyText);
}

TEST_F(BotButtonTest, NewProfitRestartsTheHighlightAndRewritesTheFooter) {
    settings->set_time_last_profit(4);
    auto bot = live_bot();
    BotButton& card = card_for(bot);
    card.updater();

    bot->last_profit = 1.0;
    bot->profit = 1.0;
    card.updater();
    card.updater();
    card.updater();
    ASSERT_EQ(card.last_profit_counter(), 3);

    // The next round closes while the first highlight still runs.
    bot->last_profit = 0.30000000000000004;
    bot->profit = 1.3;
    card.updater();
    EXPECT_EQ(text(card, "label_profit"), "1.30 USDT");
    EXPECT_EQ(text(card, "label_last_profit"), "Last round +0.30 USDT");
    EXPECT_EQ(card.last_profit_counter(), 1);
    EXPECT_EQ(text_colour(card, "label_last_profit"), kGreen);
}

TEST_F(BotButtonTest, ProfitResetWhileTheLastProfitStandsStartsANewHighlight) {
    settings->set_time_last_profit(1);
    auto bot = live_bot({.profit = 5.0});
    bot->last_profit = 1.0;
    BotButton& card = card_for(bot);
    card.updater();
    card.updater();
    ASSERT_EQ(text_colour(card, "label_last_profit"), kGreyText);

    // The bot page's reset stores 0.0; the last round's profit is untouched.
    bot->profit = 0.0;
    card.updater();
    EXPECT_EQ(text(card, "label_profit"), "0.00 USDT");
    EXPECT_EQ(text(card, "label_last_profit"), "Last round +1.00 USDT");
    EXPECT_EQ(text_colour(card, "label_last_profit"), kGreen);
    EXPECT_EQ(card.last_profit_counter(), 1);
}

TEST_F(BotButtonTest, RoundWithoutProfitChangesOnlyTheProfitText) {
    // Nothing to show either way: a round that made exactly nothing, or less than a cent.
    for (const double last : {0.0, -0.001}) {
        SCOPED_TRACE(last);
        auto bot = live_bot({.profit = 2.0});
        bot->last_profit = 2.0;
        BotButton& card = card_for(bot);
        card.updater();
        settings->set_time_last_profit(1);
        card.updater();
        ASSERT_EQ(text_colour(card, "label_last_profit"), kGreyText);
        settings->set_time_last_profit(100);

        // A sell-all exit at a loss: the total falls, the footer keeps the last gain, faded.
        bot->last_profit = last;
        bot->profit = 1.25;
        card.updater();
        EXPECT_EQ(text(card, "label_profit"), "1.25 USDT");
        EXPECT_EQ(text(card, "label_last_profit"), "Last round +2.00 USDT");
        EXPECT_EQ(text_colour(card, "label_last_profit"), kGreyText);
        EXPECT_EQ(card.last_profit_counter(), 0);
    }
}

TEST_F(BotButtonTest, ProfitTextsUseTheScreensNumberFormat) {
    struct Case {
        double profit;
        const char* text;
    };
    auto bot = live_bot();
    BotButton& card = card_for(bot);
    // Cents of the quote coin, grouped in thousands; a loss too small to show reads as zero.
    for (const Case c : {Case{1234.56789, "1,234.57 USDT"}, Case{1e-10, "0.00 USDT"},
                         Case{123456789.0, "123,456,789.00 USDT"}, Case{-0.5, "-0.50 USDT"},
                         Case{-0.001, "0.00 USDT"}, Case{0.00001234, "0.00 USDT"}}) {
        bot->profit = c.profit;
        card.updater();
        EXPECT_EQ(text(card, "label_profit"), c.text);
    }
}

TEST_F(BotButtonTest, ShortBotCountsItsProfitInTheBaseCurrency) {
    auto bot = live_bot({.strategy = Strategies::SHORT, .profit = 0.002});
    bot->last_profit = 0.0005;
    BotButton& card = card_for(bot);
    EXPECT_EQ(card.objectName(), "BTC_USDT_SHORT_BINANCE");
    EXPECT_EQ(card.currency(), "BTC");
    EXPECT_EQ(text(card, "label_strategy"), "SHORT");
    EXPECT_EQ(text(card, "label_pair"), "BTC / USDT");
    EXPECT_EQ(text(card, "label_profit"), "0.00200000 BTC");
    card.updater();
    EXPECT_EQ(text(card, "label_profit"), "0.00200000 BTC");
    EXPECT_EQ(text(card, "label_last_profit"), "Last round +0.00050000 BTC");
}

TEST_F(BotButtonTest, OkxBotShowsTheOkxLogo) {
    auto binance = live_bot();
    auto okx = live_bot({.base = "ETH", .exchange = "okx"});
    BotButton& binance_card = card_for(binance);
    BotButton& okx_card = card_for(okx);
    EXPECT_EQ(okx_card.objectName(), "ETH_USDT_LONG_OKX");
    const QImage a = label(binance_card, "exchange_logo")->pixmap().toImage();
    const QImage b = label(okx_card, "exchange_logo")->pixmap().toImage();
    ASSERT_FALSE(b.isNull());
    EXPECT_NE(a, b);
}

TEST_F(BotButtonTest, MissingOrUnsafeLogoPathLeavesTheLogoEmpty) {
    // The exchange's name is a file name below images/exchanges; a name that climbs out of it
    // is never followed, even to a file that exists.
    for (const std::string exchange : {"kraken", "../exchanges/binance", ""}) {
        SCOPED_TRACE(exchange);
        auto bot = live_bot({.exchange = exchange});
        BotButton& card = card_for(bot);
        EXPECT_TRUE(label(card, "exchange_logo")->pixmap().isNull());
        card.updater();
        EXPECT_EQ(text(card, "label_profit"), "0.00 USDT");
    }
    // Without the image folder at all.
    std::filesystem::remove_all(dir / "images");
    auto bot = live_bot();
    BotButton& card = card_for(bot);
    EXPECT_TRUE(label(card, "exchange_logo")->pixmap().isNull());
}

TEST_F(BotButtonTest, HeaderFitsItsTextsAndShortensOnlyAPairWithoutRoom) {
    struct Case {
        StoredBot stored;
        State state;
        bool fits;
    };
    const std::vector<Case> cases = {
        {{.base = "DOGE"}, State::EXTRA_STOP, true},
        {{.base = "ETH", .strategy = Strategies::SHORT}, State::STOPPING, true},
        {{.base = "1000SATS", .stake = "FDUSD", .strategy = Strategies::SHORT},
         State::RELOAD_CONFIG,
         false},
    };
    for (const Case& c : cases) {
        auto bot = live_bot(c.stored);
        bot->state = c.state;
        BotButton& card = card_for(bot);
        SCOPED_TRACE(card.objectName().toStdString());
        QLabel* status = label(card, "label_status");
        QLabel* pair = label(card, "label_pair");
        QLabel* strategy = label(card, "label_strategy");
        EXPECT_GE(status->width(), status->sizeHint().width());
        EXPECT_LE(status->geometry().right(), pair->geometry().left());
        EXPECT_LT(pair->geometry().right(), strategy->geometry().left());
        EXPECT_GE(strategy->width(), strategy->sizeHint().width());
        EXPECT_LE(strategy->mapTo(&card, QPoint(strategy->width(), 0)).x(), card.width() - 10);
        EXPECT_EQ(pair->width() >= pair->sizeHint().width(), c.fits);
        // The whole pair stays readable under the pointer.
        EXPECT_EQ(pair->toolTip(), card.pair());
    }
}

TEST_F(BotButtonTest, ProfitBadgeAndFooterShowGainGreenLossRedAndZeroNeutral) {
    struct Case {
        State state;
        double profit;
        double last_profit;
        QColor badge;       // background of the profit badge
        QColor badge_text;  // its text
        QColor footer;      // the highlighted last profit; grey when none is shown
        const char* footer_text;
    };
    const Case cases[] = {
        {State::RUNNING, -3.5, -1.25, kRed, kWhite, kRed, "Last round -1.25 USDT"},
        {State::RUNNING, 0.0, 0.0, kNeutral, kWhite, kGreyText, ""},
        {State::RUNNING, -0.004, 0.0, kNeutral, kWhite, kGreyText, ""},
        {State::RUNNING, 12.0, 0.5, kGreen, kWhite, kGreen, "Last round +0.50 USDT"},
        {State::STOPPING, -1.0, 0.0, kRed, kWhite, kGreyText, ""},
        // A stopped card stays dimmed; its profit still says which way it went.
        {State::STOPPED, -3.5, -1.25, kGreyBackground, kDimRed, kRed, "Last round -1.25 USDT"},
        {State::STOPPED, 0.0, 0.0, kGreyBackground, kGreyText, kGreyText, ""},
        {State::STOPPED, 12.0, 0.0, kGreyBackground, kDimGreen, kGreyText, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << to_name(c.state) << " " << c.profit);
        auto bot = live_bot({.profit = c.profit});
        bot->last_profit = c.last_profit;
        bot->state = c.state;
        BotButton& card = card_for(bot);
        card.updater();
        EXPECT_EQ(label_background(card, "label_profit"), c.badge);
        EXPECT_EQ(text_colour(card, "label_profit"), c.badge_text);
        EXPECT_EQ(text(card, "label_last_profit"), c.footer_text);
        EXPECT_EQ(text_colour(card, "label_last_profit"), c.footer);
    }

    // The badge turns as the profit crosses zero, without a state change.
    auto bot = live_bot({.profit = 1.0});
    bot->state = State::RUNNING;
    BotButton& card = card_for(bot);
    card.updater();
    ASSERT_EQ(label_background(card, "label_profit"), kGreen);
    bot->profit = -1.0;
    card.updater();
    EXPECT_EQ(label_background(card, "label_profit"), kRed);
    EXPECT_EQ(text(card, "label_profit"), "-1.00 USDT");
    bot->profit = 0.0;
    card.updater();
    EXPECT_EQ(label_background(card, "label_profit"), kNeutral);
}

TEST_F(BotButtonTest, StateChangesRestyleTheCardAndReloadOncePerChange) {
    auto bot = live_bot();
    BotButton& card = card_for(bot);
    QSignalSpy reloads(&card, &BotButton::reload);
    card.updater();
    ASSERT_EQ(reloads.count(), 0);

    bot->state = State::RUNNING;
    card.updater();
    EXPECT_EQ(text(card, "label_status"), "RUNNING");
    expect_active_look(card, kGreen);
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(card.shown_state(), State::RUNNING);
    card.updater();
    card.updater();
    EXPECT_EQ(reloads.count(), 1);

    bot->state = State::STOPPING;
    card.updater();
    EXPECT_EQ(text(card, "label_status"), "STOPPING");
    expect_active_look(card, kRed);
    EXPECT_EQ(reloads.count(), 2);

    // Back to running before the round ended (Start pressed again).
    bot->state = State::RUNNING;
    card.updater();
    expect_active_look(card, kGreen);
    EXPECT_EQ(reloads.count(), 3);

    bot->state = State::STOPPED;
    card.updater();
    EXPECT_EQ(text(card, "label_status"), "STOPPED");
    expect_stopped_look(card);
    EXPECT_EQ(reloads.count(), 4);
    card.updater();
    EXPECT_EQ(reloads.count(), 4);
}

TEST_F(BotButtonTest, StatesWithoutAStyleChangeOnlyTheStatusText) {
    struct Case {
        State before;
        State after;
        const char* text;
    };
    for (const Case c : {Case{State::RUNNING, State::EXTRA_STOP, "EXTRA_STOP"},
                         Case{State::STOPPING, State::FORCED_STOP, "FORCED_STOP"},
                         Case{State::RUNNING, State::RELOAD_CONFIG, "RELOAD_CONFIG"},
                         Case{State::STOPPED, State::FORCED_STOP, "FORCED_STOP"}}) {
        SCOPED_TRACE(c.text);
        auto bot = live_bot();
        BotButton& card = card_for(bot);
        bot->state = c.before;
        card.updater();
        const Look before = look_of(card);
        QSignalSpy reloads(&card, &BotButton::reload);

        bot->state = c.after;
        card.updater();
        EXPECT_EQ(text(card, "label_status"), c.text);
        EXPECT_EQ(look_of(card), before);
        EXPECT_EQ(reloads.count(), 1);
        card.updater();
        EXPECT_EQ(reloads.count(), 1);
    }
    // The styles kept are still drawn: a sell-all exit of a running bot stays green.
    auto bot = live_bot();
    BotButton& card = card_for(bot);
    bot->state = State::RUNNING;
    card.updater();
    bot->state = State::EXTRA_STOP;
    card.updater();
    expect_active_look(card, kGreen);
}

TEST_F(BotButtonTest, BotAlreadyRunningShowsItAtOnceAndReloadsOnTheFirstTick) {
    for (const State state : {State::RUNNING, State::STOPPING}) {
        auto bot = live_bot();
        // The worker of a bot stored as running has set it by the time the window lists it.
        bot->state = state;
        BotButton& card = card_for(bot);
        EXPECT_EQ(text(card, "label_status"), QString::fromUtf8(to_name(state)));
        expect_active_look(card, state == State::RUNNING ? kGreen : kRed);
        // The card remembers the stopped state until its first tick.
        EXPECT_EQ(card.shown_state(), State::STOPPED);

        QSignalSpy reloads(&card, &BotButton::reload);
        card.updater();
        EXPECT_EQ(reloads.count(), 1);
        EXPECT_EQ(card.shown_state(), state);
        expect_active_look(card, state == State::RUNNING ? kGreen : kRed);
        card.updater();
        EXPECT_EQ(reloads.count(), 1);
    }
}

TEST_F(BotButtonTest, BotInAStateWithoutStylesAtStartShowsTheStoppedLook) {
    // A sell-all exit that the last run left under way: its worker settles it after start-up.
    auto bot = live_bot();
    bot->state = State::EXTRA_STOP;
    BotButton& card = card_for(bot);
    EXPECT_EQ(text(card, "label_status"), "EXTRA_STOP");
    expect_stopped_look(card);
    QSignalSpy reloads(&card, &BotButton::reload);
    card.updater();
    EXPECT_EQ(reloads.count(), 1);
    expect_stopped_look(card);
}

TEST_F(BotButtonTest, HoverFollowsTheMouseUnlessTheCardIsActive) {
    auto bot = live_bot();
    BotButton& card = card_for(bot);
    const QPoint corner(2, 2);
    EXPECT_EQ(card.current_color(), QColor("#171f2e"));

    send_enter(card);
    EXPECT_EQ(card.current_color(), QColor("#1F2835"));
    EXPECT_EQ(drawn_at(card, corner), QColor("#1F2835"));
    send_leave(card);
    EXPECT_EQ(drawn_at(card, corner), QColor("#171f2e"));

    card.set_active(true);
    EXPECT_EQ(drawn_at(card, corner), QColor("#2c3644"));
    send_enter(card);
    EXPECT_EQ(drawn_at(card, corner), QColor("#2c3644"));
    send_leave(card);
    EXPECT_EQ(drawn_at(card, corner), QColor("#2c3644"));
    send_enter(card);

    // Deselected while the mouse is still over it: back to the normal colour at once.
    card.set_active(false);
    EXPECT_FALSE(card.is_active());
    EXPECT_EQ(card.current_color(), QColor("#171f2e"));
    EXPECT_EQ(drawn_at(card, corner), QColor("#171f2e"));
    // The next move out and back in hovers again.
    send_leave(card);
    send_enter(card);
    EXPECT_EQ(drawn_at(card, corner), QColor("#1F2835"));
    // An active card deactivated without the mouse over it stays normal too.
    send_leave(card);
    card.set_active(true);
    card.set_active(false);
    EXPECT_EQ(drawn_at(card, corner), QColor("#171f2e"));
}

TEST_F(BotButtonTest, LeftPressIsAClickAndNothingElseIs) {
    auto bot = live_bot();
    BotButton& card = card_for(bot);
    QSignalSpy clicks(&card, &BotButton::clicked);
    QSignalSpy releases(&card, &BotButton::released);
    send_press(card, Qt::RightButton);
    send_press(card, Qt::MiddleButton);
    EXPECT_EQ(clicks.count(), 0);
    send_press(card, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    // A press on a text of the card is a press on the card.
    QLabel* pair = label(card, "label_pair");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), pair->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pair, &press);
    EXPECT_EQ(clicks.count(), 2);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), card.mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&card, &release);
    EXPECT_EQ(releases.count(), 0);
}

TEST_F(BotButtonTest, IdleTickTouchesNoWidget) {
    auto bot = live_bot({.profit = 3.0});
    bot->last_profit = 1.0;
    bot->state = State::RUNNING;
    BotButton& card = card_for(bot);
    card.updater();
    // Let the first tick's texts reach the screen, layouts included.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    WidgetTouches touches;
    card.installEventFilter(&touches);
    for (QWidget* child : card.findChildren<QWidget*>()) {
        child->installEventFilter(&touches);
    }
    // The highlight still runs: the tick reads the setting and nothing else changes.
    for (int tick = 0; tick < 20; ++tick) {
        card.updater();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(touches.count, 0);
    EXPECT_EQ(card.last_profit_counter(), 21);

    // The counter itself sees a change reach the screen.
    bot->profit = 4.0;
    card.updater();
    QCoreApplication::processEvents();
    EXPECT_GT(touches.count, 0);
}

TEST_F(BotButtonTest, TicksWhileAWorkerWritesTheFieldsShowTheLastValues) {
    auto bot = live_bot();
    BotButton& card = card_for(bot);
    std::atomic<bool> done{false};
    // The fields a worker writes in its rounds, without any lock of the card's.
    std::thread worker([&] {
        for (int i = 1; i <= 2000; ++i) {
            bot->last_profit = 0.5;
            bot->profit.add(0.5);
            bot->state = (i % 3 == 0) ? State::STOPPING : State::RUNNING;
        }
        bot->state = State::STOPPED;
        done = true;
    });
    int ticks = 0;
    while (!done || ticks < 10) {
        card.updater();
        ++ticks;
    }
    worker.join();
    card.updater();
    EXPECT_EQ(text(card, "label_profit"), "1,000.00 USDT");
    EXPECT_EQ(text(card, "label_status"), "STOPPED");
    expect_stopped_look(card, kDimGreen);
}

}  // namespace
}  // namespace tarvel
