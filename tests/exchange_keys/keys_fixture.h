#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <exchange_sim/simulator.h>
#include <sqlite3.h>

#include "app/exchange/exchange_keys.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "gateway/gateway.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "repository/unit_of_work.h"
#include "settings/exchange_entry.h"
#include "settings/settings.h"
#include "support/stored_value.h"
#include "support/temp_dir.h"
#include "ui_exchange_settings.h"

// Failures show texts, not bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace tarvel::testing {

// The exchanges row of a name as the file holds it, read through a connection of its own.
struct StoredRow {
    std::string public_key;
    std::string secret_key;
    std::string password;
    std::string good_key;
    bool operator==(const StoredRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const StoredRow& r) {
    return os << "{public_key \"" << r.public_key << "\", secret_key \"" << r.secret_key
              << "\", password \"" << r.password << "\", good_key " << r.good_key << "}";
}

// The keys panels over a real trade.db in a temporary working directory, brought in line with the
// supported exchanges as at start-up (rows "binance" and "okx" with empty keys), the logos on
// disk where the program reads them, and the exchange registry pointed at the simulator. The
// process clock is the real one: a credential test makes a few requests and no pause.
class KeysPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "images");
        std::filesystem::copy(std::filesystem::path(TARVEL_ASSETS_DIR) / "images" / "exchanges",
                              dir / "images" / "exchanges");
        cwd = std::make_unique<ScopedCwd>(dir.path());
        db_file = (dir / "trade.db").string();
        db::init_db("sqlite:///" + db_file);
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        store = std::make_unique<Settings>();
        store->set("secret_key", "keys panel test installation secret");
        sim = std::make_unique<exchange_sim::Simulator>(make_config());
        sim->start();
        connect_to(sim->url());
        Gateway(*store).update_exchanges();
    }

    void TearDown() override {
        panels.clear();
        // Answers of tests still out are handled (stored or dropped) before their parts go.
        EXPECT_TRUE(drive([] { return ExchangeKeys::key_tests_running() == 0; }));
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        Exchanges::set_connection(Record::object());
        db::init_db("sqlite://");
        db::UnitOfWork::current();
        sim->stop();
    }

    virtual exchange_sim::Config make_config() { return exchange_sim::default_config(); }

    static void connect_to(const std::string& url) {
        Exchanges::set_connection(
            {{"base_url", url}, {"connect_timeout_ms", 2000}, {"request_timeout_ms", 4000}});
    }

    // The panel the keys page shows for the store's entry of that name.
    ExchangeKeys& open_panel(const std::string& name) {
        auto entry = store->get_exchange(name);
        EXPECT_NE(entry, nullptr) << name;
        panels.push_back(std::make_unique<ExchangeKeys>(*store, entry));
        return *panels.back();
    }

    // What the user does: type into the fields (each edit as typed text), then press save.
    static void type(QLineEdit* field, const std::string& text) {
        field->clear();
        field->insert(QString::fromStdString(text));
    }
    static void enter(ExchangeKeys& panel, const std::string& public_key, const std::string& secret,
                      const std::string& password = "") {
        type(panel.ui->public_key, public_key);
        type(panel.ui->secret_key, secret);
        if (!panel.ui->password_div->isHidden()) {
            type(panel.ui->password, password);
        }
    }
    static void save(ExchangeKeys& panel) {
        ASSERT_TRUE(panel.ui->btn_save->isEnabled());
        panel.ui->btn_save->click();
    }

    // Lets the GUI thread handle what comes back from other threads until the condition holds.
    // Bounded in real time; never a fixed sleep.
    static bool drive(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QCoreApplication::processEvents();
        return condition();
    }
    static bool answered(const ExchangeKeys& panel,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return drive([&] { return !panel.testing(); }, limit);
    }

    // The first row of that name as the file holds it (all empty when there is none).
    StoredRow stored(const std::string& name) const {
        StoredRow row;
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(db_file.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(handle, 5000);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(handle,
                                   "SELECT public_key, secret_key, password, good_key FROM "
                                   "exchanges WHERE name = ? ORDER BY id LIMIT 1",
                                   -1, &statement, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(statement) == SQLITE_ROW) {
                    const auto text = [&](int i) {
                        const auto* t = sqlite3_column_text(statement, i);
                        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
                    };
                    row = {text(0), text(1), text(2), text(3)};
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(handle);
        return row;
    }
    std::string stored_names() const {
        return stored_value(db_file,
                            "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                            "exchanges ORDER BY id)");
    }

    // A statement on the file through a connection of its own, as another program would run it.
    void exec_on_file(const std::string& sql) const {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db_file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(handle, 5000);
        char* error = nullptr;
        const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(handle);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }

    // Stores keys for an exchange as an earlier save would have left them.
    void store_keys(const std::string& name, const std::string& public_key,
                    const std::string& secret, const std::string& password, bool good) {
        auto row = ExchangeModel::get_key(name);
        ASSERT_NE(row, nullptr);
        row->public_key = public_key;
        row->secret_key = secret.empty() ? "" : store->encrypt_exchange_secret(secret);
        row->password = secret.empty() ? "" : store->encrypt_exchange_secret(password);
        row->good_key = good;
        ExchangeModel::commit();
        store->set_exchange(*row);
    }

    // Every byte the database keeps on disk, the write-ahead log included.
    std::string file_bytes() const {
        std::string all;
        for (const auto* suffix : {"", "-wal"}) {
            std::ifstream in(db_file + suffix, std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    static QString info(const ExchangeKeys& panel) { return panel.ui->exchange_info->text(); }
    static QString look(const ExchangeKeys& panel) { return panel.ui->exchange_info->styleSheet(); }

    static inline const QString good_look = QStringLiteral(
        "font-weight: 800;\nfont-size: 10pt;\nfont-family: \"Segoe UI\";\ncolor: rgb(31, 210, "
        "124);");
    static inline const QString bad_look = QStringLiteral(
        "font-weight: 800;\nfont-size: 10pt;\nfont-family: \"Segoe UI\";\ncolor: rgb(209, 39, "
        "107);");

    TempDir dir;
    std::unique_ptr<ScopedCwd> cwd;
    std::string db_file;
    std::unique_ptr<Settings> store;
    std::unique_ptr<exchange_sim::Simulator> sim;
    std::vector<std::unique_ptr<ExchangeKeys>> panels;
};

// A fault that holds the answers of the account endpoint of one exchange back for `delay_ms` of
// real time, then answers (execute) or drops the connection. On Binance the adapter's opening
// asks that endpoint too (for the account's fees), before the test asks for the balance: two
// requests cover both.
inline exchange_sim::Fault slow_balance(const std::string& exchange, int delay_ms, bool answer,
                                        int count = 1) {
    exchange_sim::Fault f;
    f.count = count;
    f.kind = exchange_sim::FaultKind::kTimeout;
    f.endpoint = exchange == "okx" ? "/api/v5/account/balance" : "/api/v3/account";
    f.delay_ms = delay_ms;
    f.execute = answer;
    return f;
}

}  // namespace tarvel::testing
