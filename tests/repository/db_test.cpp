#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "db_fixture.h"
#include "exceptions/exceptions.h"
#include "repository/bot_model.h"
#include "repository/database_error.h"
#include "repository/grid_model.h"
#include "repository/schema.h"
#include "repository/settings_model.h"
#include "repository/unit_of_work.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarvel {
namespace {

using testing::DbTest;

// A second, independent connection to the same file, as another program would open it.
struct RawDb {
    explicit RawDb(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    }
    ~RawDb() { sqlite3_close(handle); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "");
    }
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* t = sqlite3_column_text(stmt, i);
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }
    sqlite3* handle = nullptr;
};

TEST(InitDb, RejectsBadUrlsWithTheirMessages) {
    try {
        db::init_db("sqlite:///");
        FAIL();
    } catch (const OperationalException& e) {
        EXPECT_STREQ(e.what(),
                     "Bad db-url sqlite:///. For in-memory database, please use `sqlite://`.");
    }
    for (const std::string url : {"postgresql://x/y", "trade.db", ""}) {
        try {
            db::init_db(url);
            FAIL() << url;
        } catch (const OperationalException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Given value for db_url: '" + url + "' is no valid database URL!");
        }
    }
}

TEST(InitDb, InMemoryDatabaseIsSharedByAllThreads) {
    db::init_db("sqlite://");
    SettingsModel::save("shared", "yes");
    std::string seen;
    std::thread reader([&] {
        for (const auto& row : SettingsModel::get_settings()) {
            seen += row->name + "=" + row->value;
        }
    });
    reader.join();
    EXPECT_EQ(seen, "shared=yes");
}

TEST_F(DbTest, CreatesEveryTableWithItsExactColumns) {
    SettingsModel::get_settings();  // the file is opened on the first query
    RawDb raw(db_path);
    // cid, name, type, notnull, dflt_value, pk
    using Col = std::vector<std::string>;
    const std::vector<std::pair<std::string, std::vector<Col>>> expected = {
        {"bots",
         {{"0", "id", "INTEGER", "1", "<null>", "1"},
          {"1", "exchange_name", "VARCHAR(25)", "1", "<null>", "0"},
          {"2", "trading_mode", "VARCHAR(7)", "0", "<null>", "0"},
          {"3", "base_currency", "VARCHAR(25)", "0", "<null>", "0"},
          {"4", "stake_currency", "VARCHAR(25)", "0", "<null>", "0"},
          {"5", "strategy", "VARCHAR(5)", "0", "<null>", "0"},
          {"6", "state", "VARCHAR(13)", "0", "<null>", "0"},
          {"7", "profit", "FLOAT", "0", "0.0", "0"},
          {"8", "last_activity", "INTEGER", "1", "<null>", "0"}}},
        {"bot_settings",
         {{"0", "id", "INTEGER", "1", "<null>", "1"},
          {"1", "bot_id", "INTEGER", "0", "<null>", "0"},
          {"2", "open_orders", "INTEGER", "1", "2", "0"},
          {"3", "first_step", "FLOAT", "1", "0.1", "0"},
          {"4", "order_step", "FLOAT", "1", "0.2", "0"},
          {"5", "step_plus", "FLOAT", "1", "0.4", "0"},
          {"6", "martingale", "FLOAT", "1", "18.0", "0"},
          {"7", "profit", "FLOAT", "1", "0.5", "0"},
          {"8", "reload", "FLOAT", "1", "0.5", "0"},
          {"9", "order_size", "FLOAT", "1", "3.4", "0"},
          {"10", "interval", "FLOAT", "1", "2", "0"},
          {"11", "limit_in_percent", "INTEGER", "1", "<null>", "0"},
          {"12", "balance_limit_p", "FLOAT", "1", "100.0", "0"},
          {"13", "balance_limit_n", "FLOAT", "1", "100.0", "0"}}},
        {"grids",
         {{"0", "id", "INTEGER", "1", "<null>", "1"},
          {"1", "bot_id", "INTEGER", "1", "<null>", "0"},
          {"2", "start_at", "INTEGER", "1", "<null>", "0"},
          {"3", "take_profit_order_id", "TEXT", "1", "''", "0"},
          {"4", "first_step", "FLOAT", "1", "0.02", "0"},
          {"5", "order_step", "FLOAT", "1", "0.8", "0"},
          {"6", "step_plus", "FLOAT", "1", "1.3", "0"},
          {"7", "martingale", "FLOAT", "1", "20.0", "0"},
          {"8", "profit", "FLOAT", "1", "0.5", "0"},
          {"9", "order_size", "FLOAT", "1", "5.2", "0"},
          {"10", "balance_limit", "FLOAT", "1", "100.0", "0"},
          {"11", "remainder", "FLOAT", "1", "0.0", "0"},
          {"12", "start_balance", "FLOAT", "1", "0.0", "0"},
          {"13", "total_cost", "FLOAT", "1", "0.0", "0"},
          {"14", "total_amount", "FLOAT", "1", "0.0", "0"},
          {"15", "start_price", "FLOAT", "1", "0.0", "0"},
          {"16", "reload_price", "FLOAT", "1", "0.0", "0"},
          {"17", "error", "TEXT", "0", "<null>", "0"},
          {"18", "round", "INTEGER", "1", "0", "0"}}},
        {"rows",
         {{"0", "id", "INTEGER", "1", "<null>", "1"},
          {"1", "grid_id", "INTEGER", "0", "<null>", "0"},
          {"2", "bot_id", "INTEGER", "1", "<null>", "0"},
          {"3", "step", "INTEGER", "1", "<null>", "0"},
          {"4", "price", "FLOAT", "1", "<null>", "0"},
          {"5", "amount", "FLOAT", "1", "<null>", "0"},
          {"6", "cost", "FLOAT", "1", "<null>", "0"},
          {"7", "profit_price", "FLOAT", "1", "<null>", "0"},
          {"8", "profit", "FLOAT", "1", "<null>", "0"},
          {"9", "sum_cost", "FLOAT", "1", "<null>", "0"}}},
        {"orders",
         {{"0", "internal_id", "INTEGER", "1", "<null>", "1"},
          {"1", "id", "INTEGER", "1", "<null>", "0"},
          {"2", "bot_id", "INTEGER", "1", "<null>", "0"},
          {"3", "symbol", "TEXT", "1", "<null>", "0"},
          {"4", "type", "TEXT", "1", "<null>", "0"},
          {"5", "price", "FLOAT", "1", "<null>", "0"},
          {"6", "amount", "FLOAT", "1", "<null>", "0"},
          {"7", "cost", "FLOAT", "1", "<null>", "0"},
          {"8", "side", "TEXT", "1", "<null>", "0"},
          {"9", "timestamp", "INTEGER", "1", "<null>", "0"},
          {"10", "status", "TEXT", "1", "<null>", "0"}}},
        {"exchanges",
         {{"0", "id", "INTEGER", "1", "<null>", "1"},
          {"1", "name", "TEXT", "1", "<null>", "0"},
          {"2", "public_key", "TEXT", "1", "<null>", "0"},
          {"3", "secret_key", "TEXT", "1", "<null>", "0"},
          {"4", "password", "TEXT", "1", "<null>", "0"},
          {"5", "good_key", "BOOLEAN", "1", "0", "0"}}},
        {"settings",
         {{"0", "id", "INTEGER", "1", "<null>", "1"},
          {"1", "name", "TEXT", "1", "<null>", "0"},
          {"2", "value", "TEXT", "1", "<null>", "0"}}},
        {"ledger",
         {{"0", "id", "INTEGER", "1", "<null>", "1"},
          {"1", "bot_id", "INTEGER", "1", "<null>", "0"},
          {"2", "client_id", "VARCHAR(36)", "1", "<null>", "0"},
          {"3", "round", "INTEGER", "1", "<null>", "0"},
          {"4", "role", "VARCHAR(12)", "1", "<null>", "0"},
          {"5", "row", "INTEGER", "1", "0", "0"},
          {"6", "attempt", "INTEGER", "1", "0", "0"},
          {"7", "pair", "TEXT", "1", "<null>", "0"},
          {"8", "side", "VARCHAR(4)", "1", "<null>", "0"},
          {"9", "type", "VARCHAR(6)", "1", "<null>", "0"},
          {"10", "price", "FLOAT", "1", "0.0", "0"},
          {"11", "amount", "FLOAT", "1", "0.0", "0"},
          {"12", "state", "VARCHAR(9)", "1", "<null>", "0"},
          {"13", "exchange_id", "TEXT", "1", "''", "0"},
          {"14", "filled", "FLOAT", "1", "0.0", "0"},
          {"15", "cost", "FLOAT", "1", "0.0", "0"},
          {"16", "fees", "TEXT", "1", "'{}'", "0"},
          {"17", "created_at", "INTEGER", "1", "<null>", "0"},
          {"18", "updated_at", "INTEGER", "1", "<null>", "0"},
          {"19", "booked", "INTEGER", "1", "0", "0"},
          {"20", "booked_filled", "FLOAT", "1", "0.0", "0"},
          {"21", "booked_cost", "FLOAT", "1", "0.0", "0"},
          {"22", "fee_value", "FLOAT", "1", "0.0", "0"},
          {"23", "fees_valued", "TEXT", "1", "''", "0"}}},
    };
    for (const auto& [table, columns] : expected) {
        EXPECT_EQ(raw.rows("PRAGMA table_info(" + table + ")"), columns) << table;
    }
    EXPECT_EQ(raw.rows("PRAGMA foreign_key_list(bot_settings)")[0][2], "bots");
    EXPECT_EQ(raw.rows("PRAGMA foreign_key_list(rows)")[0][2], "grids");
    EXPECT_EQ(raw.rows("PRAGMA journal_mode")[0][0], "wal");
    // A client order id names one placement: the file itself refuses a second entry of one.
    EXPECT_EQ(raw.rows("SELECT \"unique\" FROM pragma_index_list('ledger') WHERE name = "
                       "'ledger_client_id'"),
              (std::vector<std::vector<std::string>>{{"1"}}));
}

// A file written before a column existed gets it, with its default, and keeps its rows.
TEST_F(DbTest, AnOlderFileGetsTheColumnsAddedSinceWithTheirDefaults) {
    db::init_db("sqlite://");
    {
        RawDb raw(db_path);
        raw.exec(
            "CREATE TABLE grids (id INTEGER NOT NULL, bot_id INTEGER NOT NULL, start_at "
            "INTEGER NOT NULL, take_profit_order_id TEXT NOT NULL DEFAULT '', first_step "
            "FLOAT NOT NULL DEFAULT 0.02, order_step FLOAT NOT NULL DEFAULT 0.8, step_plus "
            "FLOAT NOT NULL DEFAULT 1.3, martingale FLOAT NOT NULL DEFAULT 20.0, profit "
            "FLOAT NOT NULL DEFAULT 0.5, order_size FLOAT NOT NULL DEFAULT 5.2, "
            "balance_limit FLOAT NOT NULL DEFAULT 100.0, remainder FLOAT NOT NULL DEFAULT "
            "0.0, start_balance FLOAT NOT NULL DEFAULT 0.0, total_cost FLOAT NOT NULL "
            "DEFAULT 0.0, total_amount FLOAT NOT NULL DEFAULT 0.0, start_price FLOAT NOT "
            "NULL DEFAULT 0.0, reload_price FLOAT NOT NULL DEFAULT 0.0, error TEXT, PRIMARY "
            "KEY (id))");
        raw.exec(
            "INSERT INTO grids (bot_id, start_at, take_profit_order_id, start_price) "
            "VALUES (4, 1700000000000, '10003', 1000)");
    }
    db::init_db("sqlite:///" + db_path);
    auto grid = GridModel::get(4);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->round, 0);
    EXPECT_EQ(grid->take_profit_order_id, "10003");
    grid->round = 7;
    GridModel::commit();
    db::init_db("sqlite:///" + db_path);
    EXPECT_EQ(GridModel::get(4)->round, 7);
    RawDb raw(db_path);
    EXPECT_EQ(raw.rows("SELECT name FROM pragma_table_info('grids') WHERE cid = 18"),
              (std::vector<std::vector<std::string>>{{"round"}}));
}

TEST_F(DbTest, OpensAFileMadeByAnotherProgramUnchanged) {
    db::init_db("sqlite://");  // let go of the file before another program writes it
    {
        RawDb raw(db_path);
        for (const auto* table : db::all_tables()) {
            raw.exec(table->create_sql());
        }
        raw.exec("INSERT INTO settings (name, value) VALUES ('full_log', 'False')");
        raw.exec(
            "INSERT INTO bots (exchange_name, base_currency, stake_currency, strategy, state, "
            "profit, last_activity) VALUES ('okx', 'ETH', 'USDT', 'SHORT', 'RUNNING', 1.5, 7)");
    }
    db::init_db("sqlite:///" + db_path);
    auto bot = BotModel::get(1);
    ASSERT_TRUE(bot);
    EXPECT_EQ(bot->strategy, Strategies::SHORT);
    EXPECT_EQ(bot->state.load(), State::RUNNING);
    EXPECT_EQ(SettingsModel::get_settings().at(0)->value, "False");
}

TEST_F(DbTest, AnUnknownEnumerationNameFailsToLoadClearly) {
    SettingsModel::get_settings();
    {
        RawDb raw(db_path);
        raw.exec(
            "INSERT INTO bots (exchange_name, state, last_activity) VALUES ('binance', "
            "'SLEEPING', 1)");
    }
    try {
        BotModel::get_all();
        FAIL();
    } catch (const DatabaseError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("'SLEEPING' is not among the defined enum values"), std::string::npos)
            << text;
        EXPECT_NE(text.find("STOPPED, RUNNING, STOPPING"), std::string::npos) << text;
    }
}

TEST_F(DbTest, FailedCommitRaisesAndLeavesLaterOperationsWorking) {
    // A not-null column left empty.
    auto bad = std::make_shared<BotModel>();
    bad->last_activity = 1;
    db::UnitOfWork::current()->add(bad);
    EXPECT_THROW(BotModel::commit(), DatabaseError);
    EXPECT_EQ(bad->id, 0);

    // A locked file: another program holds the write lock for longer than commits wait.
    db::set_busy_timeout_ms(20);
    db::set_busy_retry_seconds(0);
    SettingsModel::save("a", "1");
    auto row = SettingsModel::get_settings().at(0);
    {
        RawDb raw(db_path);
        raw.exec("BEGIN EXCLUSIVE");
        row->value = "2";
        EXPECT_THROW(SettingsModel::commit(), DatabaseError);
        // update_state never raises: it prints the failure and returns.
        EXPECT_NO_THROW(BotModel::update_state(1, "RUNNING"));
        raw.exec("ROLLBACK");
    }
    // The pending change was kept and goes out with the next commit.
    SettingsModel::commit();
    RawDb check(db_path);
    EXPECT_EQ(check.rows("SELECT value FROM settings"),
              (std::vector<std::vector<std::string>>{{"2"}}));
    auto good = std::make_shared<BotModel>();
    good->exchange_name = "binance";
    db::UnitOfWork::current()->add(good);
    BotModel::commit();
    EXPECT_EQ(good->id, 1);
}

// Statements are prepared once per text and kept: each use starts unbound and from the first
// row, two uses of one text at once each get a statement, a failed run leaves its statement
// usable, and a table made again under a kept statement is found anew.
TEST_F(DbTest, KeptStatementsRunAgainFromAFreshStart) {
    auto conn = db::connection();
    std::lock_guard lock(conn->mutex());
    conn->execute("CREATE TABLE kept (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
    const std::string insert = "INSERT INTO kept (id, name) VALUES (?, ?)";
    for (std::int64_t id = 1; id <= 3; ++id) {
        auto stmt = conn->prepare(insert);
        stmt.bind_all({db::Value{id}, db::Value{"row " + std::to_string(id)}});
        stmt.step();
    }
    {
        // Bindings of the last use are gone: a NULL name is refused, not the old value taken.
        auto stmt = conn->prepare(insert);
        stmt.bind(1, db::Value{std::int64_t{4}});
        EXPECT_THROW(stmt.step(), DatabaseError);
    }
    const std::string select = "SELECT name FROM kept WHERE id >= ? ORDER BY id";
    const auto names_from = [&](std::int64_t id) {
        std::vector<std::string> out;
        auto stmt = conn->prepare(select);
        stmt.bind(1, db::Value{id});
        while (stmt.step()) {
            out.push_back(std::get<std::string>(stmt.column(0)));
        }
        return out;
    };
    EXPECT_EQ(names_from(2), (std::vector<std::string>{"row 2", "row 3"}));
    {
        // Read halfway, then the same text again while the first is still out.
        auto first = conn->prepare(select);
        first.bind(1, db::Value{std::int64_t{1}});
        ASSERT_TRUE(first.step());
        EXPECT_EQ(names_from(3), (std::vector<std::string>{"row 3"}));
        ASSERT_TRUE(first.step());
        EXPECT_EQ(std::get<std::string>(first.column(0)), "row 2");
    }
    EXPECT_EQ(names_from(1), (std::vector<std::string>{"row 1", "row 2", "row 3"}));

    conn->execute("DROP TABLE kept");
    EXPECT_THROW(names_from(1), DatabaseError);
    conn->execute("CREATE TABLE kept (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
    EXPECT_TRUE(names_from(1).empty());
}

// A lock held for a while by another program delays commits; they go through once it is
// released, and a profit stored with its grid record lands with it in one transaction.
TEST_F(DbTest, CommitsWaitOutALockAndStoreAProfitWithItsGridRecord) {
    auto fake = std::make_shared<FakeClock>(1'700'000'000'000, FakeClock::Mode::kManual);
    ScopedClock scoped(fake);
    db::set_busy_timeout_ms(5);
    auto bot = std::make_shared<BotModel>();
    bot->exchange_name = "binance";
    db::UnitOfWork::current()->add(bot);
    BotModel::commit();
    auto row = std::make_shared<SettingsModel>();
    row->name = "grid";
    row->value = "open";
    db::UnitOfWork::current()->add(row);
    BotModel::commit();

    RawDb raw(db_path);
    raw.exec("BEGIN EXCLUSIVE");
    row->value = "closed";
    std::atomic<bool> done{false};
    // The other program lets go once the commit has begun to wait; the fake time then runs on.
    std::thread other([&] {
        ASSERT_TRUE(fake->wait_for_sleepers(1));
        raw.exec("ROLLBACK");
        while (!done) {
            fake->advance_to_next_deadline();
            std::this_thread::yield();
        }
    });
    BotModel::commit_profit(
        bot->id, [] { return 2.5; }, "STOPPED");
    done = true;
    other.join();
    EXPECT_EQ(raw.rows("SELECT profit, state FROM bots"),
              (std::vector<std::vector<std::string>>{{"2.5", "STOPPED"}}));
    EXPECT_EQ(raw.rows("SELECT value FROM settings"),
              (std::vector<std::vector<std::string>>{{"closed"}}));

    // Neither half lands without the other.
    db::set_busy_retry_seconds(0);
    raw.exec("BEGIN EXCLUSIVE");
    row->value = "again";
    EXPECT_THROW(BotModel::commit_profit(bot->id, [] { return 9.0; }), DatabaseError);
    raw.exec("ROLLBACK");
    EXPECT_EQ(raw.rows("SELECT profit FROM bots"),
              (std::vector<std::vector<std::string>>{{"2.5"}}));
    EXPECT_EQ(raw.rows("SELECT value FROM settings"),
              (std::vector<std::vector<std::string>>{{"closed"}}));
    db::set_busy_retry_seconds(300);
    db::set_busy_timeout_ms(5000);
}

#ifndef _WIN32
TEST_F(DbTest, ACommitThatReturnedSurvivesAKilledProcess) {
    SettingsModel::get_settings();
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        db::init_db("sqlite:///" + db_path);
        SettingsModel::save("durable", "yes");
        char done = 1;
        (void)!write(pipefd[1], &done, 1);
        for (;;) {
            pause();  // wait for the kill: nothing after the commit may help it reach the disk
        }
    }
    char done = 0;
    ASSERT_EQ(read(pipefd[0], &done, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipefd[0]);
    close(pipefd[1]);

    db::init_db("sqlite:///" + db_path);
    auto rows = SettingsModel::get_settings();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->name, "durable");
    EXPECT_EQ(rows[0]->value, "yes");
}
#endif

}  // namespace
}  // namespace tarvel
