// The short log view writes the engine's figures as the rest of the bot's page does.
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/log_text.h"

namespace tarvel {
namespace {

LogFigures btc_usdt() {
    LogFigures f;
    f.places.price = 2;
    f.places.amount = 5;
    f.places.quote = 2;
    f.places.base = 5;
    f.places.grid = 2;
    f.base = QStringLiteral("BTC");
    f.quote = QStringLiteral("USDT");
    return f;
}

TEST(ShortLogText, FiguresAreWrittenByWhatTheyAre) {
    const struct {
        const char* engine;
        const char* shown;
    } cases[] = {
        {"used: 1749.1278399999999 balance_limit: 1000.0",
         "used: 1,749.13 balance_limit: 1,000.00"},
        {"Remainder: 5.290000000005013e-06 BTC", "Remainder: 0.00001 BTC"},
        {"Check balances and limits. balance: 10000.0  last: 0.0",
         "Check balances and limits. balance: 10,000.00  last: 0.00"},
        {"Create entry order: BTC/USDT buy amount: 0.00081 price: 41958.0",
         "Create entry order: BTC/USDT buy amount: 0.00081 price: 41,958.00"},
        {"Created new take profit order: sell price: 30431.999999999996 cost: 87.33984 amount: "
         "0.00287 fee: {\"cost\": 0.08733984, \"currency\": \"USDT\"}",
         "Created new take profit order: sell price: 30,432.00 cost: 87.34 amount: 0.00287 fee: "
         "{\"cost\": 0.0873, \"currency\": \"USDT\"}"},
        {"Profit: -20.438266839999997 USDT", "Profit: -20.44 USDT"},
        {"Recalculate profit order. Price: 42210.0 Amount: 0.0008",
         "Recalculate profit order. Price: 42,210.00 Amount: 0.00080"},
        {"Balance BTC: 1.00080919", "Balance BTC: 1.00081"},
        // Counts, ids, steps and the bot's name stay as they are.
        {"[3/1] Close open orders: 0", "[3/1] Close open orders: 0"},
        {"Start bot... (13/06-13)", "Start bot... (13/06-13)"},
        {"Row[step:3 amount:0.00112 price:41289.2]", "Row[step:3 amount:0.00112 price:41,289.20]"},
        // A figure nothing names loses only the float's noise.
        {"ratio 0.30000000000000004 done", "ratio 0.3 done"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(short_log_text(QString::fromUtf8(c.engine), btc_usdt()).toStdString(), c.shown)
            << c.engine;
    }
}

TEST(ShortLogText, TheRoundsStartIsALocalTime) {
    const qint64 at = 1799083383400;
    const QString expected =
        QStringLiteral("Time start: ") + QDateTime::fromMSecsSinceEpoch(at).toLocalTime().toString(
                                             QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(short_log_text(QStringLiteral("Time start: 1799083383400"), btc_usdt()), expected);
}

TEST(ShortLogText, MarketRulesNotLoadedYetKeepTheFiguresOwnDigits) {
    LogFigures f = btc_usdt();
    f.places.price.reset();
    f.places.amount.reset();
    EXPECT_EQ(short_log_text(QStringLiteral("price: 41289.2 amount: 0.00112"), f),
              QStringLiteral("price: 41,289.2 amount: 0.00112"));
}

}  // namespace
}  // namespace tarvel
