// The CSV export read back by a strict RFC 4180 reader: one header row, the columns in order,
// every number the stored one, times in ISO-8601 UTC, and the filters by bot and period.
#include <gtest/gtest.h>

#include <QBuffer>

#include <sstream>

#include "csv_reader.h"
#include "history/csv_export.h"
#include "history/history.h"
#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/ledger_model.h"
#include "repository/round_model.h"
#include "repository/unit_of_work.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

using history::ExportKind;

constexpr std::int64_t kT = 1'799'064'000'000;  // 2027-01-04T12:00:00.000Z

class CsvExport : public ::testing::Test {
  protected:
    void SetUp() override {
        path = (dir.path() / "trade.db").string();
        db::init_db("sqlite:///" + path);
        a = add_bot("BTC", Strategies::LONG);
        b = add_bot("ETH", Strategies::SHORT);
        add_round(a, 1, kT - 86'400'000, 2.615000000000009, "{\"BTC\": 0.0001, \"BNB\": 1e-07}");
        add_round(a, 2, kT, -0.1, "{\"USDT\": 0.25}");
        add_round(b, 1, kT + 1, 0.002, "{}");
        auto running = add_round(a, 3, 0, 0.0, "{}");
        running->end_kind = "";
        add_fill(a, 1, "tv1r1e1n0", "buy", 0.101, 99.99, "{\"BTC\": 0.0001}", kT - 90'000'000);
        add_fill(a, 1, "tv1r1t0n0", "sell", 0.1009, 100.9, "{\"USDT\": 0.1009}", kT - 86'400'500);
        add_fill(a, 2, "tv1r2e1n0", "buy", 0.00000001, 0.0009, "{\"BNB\": 1e-07, \"BTC\": 2e-11}",
                 kT);
        add_fill(a, 2, "tv1r2e2n0", "buy", 0.0, 0.0, "{}", kT);  // filled nothing: left out
        db::UnitOfWork::current()->commit();
    }
    void TearDown() override { db::init_db("sqlite://"); }

    std::int64_t add_bot(const std::string& base, Strategies strategy) {
        auto bot = std::make_shared<BotModel>();
        bot->exchange_name = "okx";
        bot->base_currency = base;
        bot->stake_currency = "USDT";
        bot->strategy = strategy;
        bot->last_activity = 1;
        auto uow = db::UnitOfWork::current();
        uow->add(bot);
        uow->commit();
        return bot->id;
    }
    std::shared_ptr<RoundModel> add_round(std::int64_t bot, std::int64_t n, std::int64_t ended,
                                          double profit, const std::string& fees) {
        auto r = std::make_shared<RoundModel>();
        r->bot_id = bot;
        r->round = n;
        r->pair = bot == a ? "BTC/USDT" : "ETH/USDT";
        r->strategy = bot == a ? "LONG" : "SHORT";
        r->started_at = ended - 60'000;
        r->ended_at = ended;
        r->end_kind = "take_profit";
        r->entries_filled = 1;
        r->bought = 0.101;
        r->bought_cost = 99.99;
        r->bought_price = 990;
        r->sold = 0.1009;
        r->sold_cost = 100.9;
        r->sold_price = 1000;
        r->fees = fees;
        r->fees_value = 0.12345678901234;
        r->profit = profit;
        r->profit_coin = bot == a ? "USDT" : "ETH";
        r->orders = "[\"tv1r1e1n0\", \"tv1r1t0n0\"]";
        db::UnitOfWork::current()->add(r);
        return r;
    }
    void add_fill(std::int64_t bot, std::int64_t round, const std::string& client,
                  const std::string& side, double filled, double cost, const std::string& fees,
                  std::int64_t at) {
        auto e = std::make_shared<LedgerModel>();
        e->bot_id = bot;
        e->client_id = client;
        e->round = round;
        e->role = client.find('t') != std::string::npos && client.find('t', 2) != std::string::npos
                      ? "take_profit"
                      : "entry";
        e->pair = "BTC/USDT";
        e->side = side;
        e->type = "limit";
        e->price = 990;
        e->amount = 0.101;
        e->state = filled > 0 ? "filled" : "cancelled";
        e->exchange_id = "680800019749904384";
        e->filled = filled;
        e->cost = cost;
        e->fees = fees;
        e->created_at = at;
        e->updated_at = at + 5;
        db::UnitOfWork::current()->add(e);
    }

    std::vector<std::vector<std::string>> exported(ExportKind kind,
                                                   const history::ExportFilter& filter = {}) {
        history::History h(path);
        std::ostringstream out;
        const auto rows = history::export_csv(h, kind, filter, out);
        auto records = testing::read_csv(out.str());
        EXPECT_EQ(records.size(), rows + 1);
        return records;
    }

    static std::string at(const std::vector<std::vector<std::string>>& csv, std::size_t row,
                          const std::string& column) {
        const auto& header = csv.at(0);
        const auto it = std::find(header.begin(), header.end(), column);
        EXPECT_NE(it, header.end()) << column;
        return csv.at(row).at(static_cast<std::size_t>(it - header.begin()));
    }

    testing::TempDir dir;
    std::string path;
    std::int64_t a = 0, b = 0;
};

TEST_F(CsvExport, RoundsReadBackWithTheirColumnsNumbersAndTimes) {
    const auto csv = exported(ExportKind::kRounds);
    ASSERT_EQ(csv.size(), 4u);  // the header and the three ended rounds, oldest first
    EXPECT_EQ(csv[0], history::csv_columns(ExportKind::kRounds));
    for (const auto& record : csv) {
        EXPECT_EQ(record.size(), csv[0].size());
    }
    EXPECT_EQ(at(csv, 1, "bot"), "BTC_USDT_LONG_OKX");
    EXPECT_EQ(at(csv, 1, "round"), "1");
    EXPECT_EQ(at(csv, 1, "ended_at"), "2027-01-03T12:00:00.000Z");
    EXPECT_EQ(at(csv, 1, "started_at"), "2027-01-03T11:59:00.000Z");
    EXPECT_EQ(at(csv, 1, "end"), "take_profit");
    // Every digit of the double, and none more; no exponent for a spreadsheet to misread.
    EXPECT_EQ(at(csv, 1, "profit"), "2.615000000000009");
    EXPECT_EQ(std::stod(at(csv, 1, "profit")), 2.615000000000009);
    EXPECT_EQ(at(csv, 1, "bought"), "0.101");
    EXPECT_EQ(at(csv, 1, "bought_cost"), "99.99");
    EXPECT_EQ(at(csv, 1, "fees"), "0.0000001 BNB; 0.0001 BTC");
    EXPECT_EQ(at(csv, 1, "fees_value"), "0.12345678901234");
    EXPECT_EQ(at(csv, 1, "orders"), "tv1r1e1n0 tv1r1t0n0");
    EXPECT_EQ(at(csv, 2, "profit"), "-0.1");
    EXPECT_EQ(at(csv, 3, "bot"), "ETH_USDT_SHORT_OKX");
    EXPECT_EQ(at(csv, 3, "profit_coin"), "ETH");
    EXPECT_EQ(at(csv, 3, "quote_coin"), "USDT");
}

TEST_F(CsvExport, FillsReadBackWithTheirFeesPerCoin) {
    const auto csv = exported(ExportKind::kFills);
    ASSERT_EQ(csv.size(), 4u);  // the order that filled nothing is left out
    EXPECT_EQ(csv[0], history::csv_columns(ExportKind::kFills));
    EXPECT_EQ(at(csv, 1, "client_order_id"), "tv1r1e1n0");
    EXPECT_EQ(at(csv, 1, "exchange_order_id"), "680800019749904384");
    EXPECT_EQ(at(csv, 1, "fee"), "0.0001");
    EXPECT_EQ(at(csv, 1, "fee_coin"), "BTC");
    EXPECT_EQ(at(csv, 1, "created_at"), "2027-01-03T11:00:00.000Z");
    EXPECT_EQ(at(csv, 1, "updated_at"), "2027-01-03T11:00:00.005Z");
    EXPECT_EQ(at(csv, 1, "average_price"), "990");
    EXPECT_EQ(at(csv, 2, "side"), "sell");
    EXPECT_EQ(at(csv, 2, "role"), "take_profit");
    // Two coins: no single fee column, both in the list.
    EXPECT_EQ(at(csv, 3, "filled"), "0.00000001");
    EXPECT_EQ(at(csv, 3, "fee"), "");
    EXPECT_EQ(at(csv, 3, "fees"), "0.0000001 BNB; 0.00000000002 BTC");
}

TEST_F(CsvExport, FiltersByBotAndPeriod) {
    history::ExportFilter only_a;
    only_a.bot_id = a;
    EXPECT_EQ(exported(ExportKind::kRounds, only_a).size(), 3u);
    history::ExportFilter today;
    today.from_ms = *history::parse_date("2027-01-04");
    today.to_ms = *history::parse_date("2027-01-04", true);
    const auto csv = exported(ExportKind::kRounds, today);
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(at(csv, 1, "round"), "2");
    EXPECT_EQ(at(csv, 2, "bot_id"), std::to_string(b));
    today.bot_id = b;
    EXPECT_EQ(exported(ExportKind::kRounds, today).size(), 2u);
    history::ExportFilter before;
    before.to_ms = kT;  // exclusive
    EXPECT_EQ(exported(ExportKind::kRounds, before).size(), 2u);
    EXPECT_EQ(exported(ExportKind::kFills, before).size(), 3u);
    // Nothing in the period: the header alone.
    history::ExportFilter none;
    none.from_ms = kT + 1'000'000;
    const auto empty = exported(ExportKind::kFills, none);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], history::csv_columns(ExportKind::kFills));
}

TEST_F(CsvExport, AQIODeviceGetsTheSameBytes) {
    history::History h(path);
    std::ostringstream text;
    history::export_csv(h, ExportKind::kFills, {}, text);
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    EXPECT_EQ(history::export_csv(h, ExportKind::kFills, {}, buffer), 3u);
    EXPECT_EQ(buffer.data().toStdString(), text.str());
    QBuffer closed;  // not open: the write fails, and says so
    EXPECT_THROW(history::export_csv(h, ExportKind::kFills, {}, closed), std::runtime_error);
}

TEST(CsvFields, QuotingDatesAndTimes) {
    const std::pair<std::string, std::string> fields[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\nonly", "\"lf\nonly\""},
        {" spaced ", " spaced "},
    };
    for (const auto& [text, written] : fields) {
        EXPECT_EQ(history::csv_field(text), written) << text;
        EXPECT_EQ(testing::read_csv(history::csv_field(text) + "\r\n").at(0).at(0), text);
    }
    EXPECT_EQ(history::iso_utc(0), "");
    EXPECT_EQ(history::iso_utc(kT + 7), "2027-01-04T12:00:00.007Z");
    EXPECT_EQ(history::parse_date("2027-01-04"), kT - 12 * 3'600'000);
    EXPECT_EQ(history::parse_date("2027-01-04", true), kT + 12 * 3'600'000);
    EXPECT_EQ(history::parse_date("2027-01-04T12:00:00Z"), kT);
    EXPECT_EQ(history::parse_date("2027-01-04T12:00:00"), kT);
    EXPECT_EQ(history::parse_date("2027-01-04T14:00:00+02:00"), kT);
    for (const char* bad : {"", "yesterday", "2027-13-01", "2027-01-04 junk", " 2027-01-04",
                            "04.01.2027", "2027-02-30"}) {
        EXPECT_FALSE(history::parse_date(bad)) << bad;
    }
}

}  // namespace
}  // namespace tarvel
