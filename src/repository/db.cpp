#include "repository/db.h"

#include <sqlite3.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/platform.h"
#include "exceptions/exceptions.h"
#include "repository/database_error.h"
#include "repository/record.h"
#include "repository/schema.h"

namespace tarvel::db {

namespace {

std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Connection>& slot() {
    static auto* s = new std::shared_ptr<Connection>();  // outlives static destruction
    return *s;
}

std::atomic<unsigned> g_generation{0};
std::atomic<int> g_busy_timeout_ms{5000};

constexpr const char* kMemory = ":memory:";

}  // namespace

std::atomic<double> g_busy_retry_seconds{300.0};

void set_busy_retry_seconds(double seconds) {
    g_busy_retry_seconds = seconds;
}

double busy_retry_seconds() {
    return g_busy_retry_seconds.load();
}

void set_busy_timeout_ms(int ms) {
    g_busy_timeout_ms = ms;
    std::shared_ptr<Connection> live;
    {
        std::lock_guard lock(slot_mutex());
        live = slot();
    }
    if (live) {
        live->apply_busy_timeout();
    }
}

void init_db(const std::string& db_url) {
    if (db_url == "sqlite:///") {
        throw OperationalException("Bad db-url " + db_url +
                                   ". For in-memory database, please use `sqlite://`.");
    }
    std::string path;
    if (db_url == "sqlite://") {
        path = kMemory;
    } else if (db_url.rfind("sqlite:///", 0) == 0) {
        path = db_url.substr(10);
    } else {
        throw OperationalException("Given value for db_url: '" + db_url +
                                   "' is no valid database URL!");
    }
    auto fresh = std::make_shared<Connection>(path);
    std::lock_guard lock(slot_mutex());
    // The previous connection is never closed while a thread may still hold it: keep it alive.
    static auto* retired = new std::vector<std::shared_ptr<Connection>>();
    if (slot()) {
        retired->push_back(slot());
    }
    slot() = std::move(fresh);
}

namespace {

// The open connection, or none; unlike connection(), nothing open is no error here.
std::shared_ptr<Connection> open_connection() {
    std::lock_guard lock(slot_mutex());
    return slot();
}

}  // namespace

bool checkpoint() {
    const auto live = open_connection();
    return live && live->checkpoint(true);
}

bool checkpoint_pending() {
    const auto live = open_connection();
    return live && live->checkpoint_pending();
}

bool checkpoint_and_hold(std::chrono::milliseconds limit) {
    const auto live = open_connection();
    return !live || live->checkpoint_and_hold(limit);
}

std::shared_ptr<Connection> connection() {
    std::lock_guard lock(slot_mutex());
    if (!slot()) {
        throw OperationalException("The database is not open.");
    }
    return slot();
}

Connection::Connection(std::string path) : path_(std::move(path)), generation_(++g_generation) {}

Connection::~Connection() {
    for (auto& [sql, stmt] : kept_) {
        sqlite3_finalize(stmt);
    }
    if (handle_) {
        sqlite3_close_v2(handle_);
    }
}

void Connection::open_if_needed() {
    if (handle_) {
        return;
    }
    if (path_ != kMemory) {
        // The file holds the enciphered exchange keys: it is born readable by its owner only
        // (SQLite gives its -wal and -shm files the same permissions). An empty file is an
        // empty database to SQLite. Failing here (the file exists) is the normal case.
        std::error_code ec;
        if (!std::filesystem::exists(path_, ec) && !ec) {
            platform::create_private_file(path_, "");
        }
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    sqlite3* h = nullptr;
    const int rc = sqlite3_open_v2(path_.c_str(), &h, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
        if (h) {
            sqlite3_close_v2(h);
        }
        throw DatabaseError("unable to open database file " + path_ + ": " + message, rc);
    }
    handle_ = h;
    sqlite3_busy_timeout(handle_, g_busy_timeout_ms.load());
    sqlite3_extended_result_codes(handle_, 1);
    if (path_ != kMemory) {
        // WAL keeps readers and the writer apart; FULL makes a returned commit durable.
        execute("PRAGMA journal_mode=WAL");
        execute("PRAGMA synchronous=FULL");
    }
    begin();
    try {
        for (const auto* table : all_tables()) {
            execute(table->create_sql());
            add_missing_columns(*table);
            for (const auto& index : table->indexes) {
                execute(index);
            }
        }
        commit();
    } catch (...) {
        rollback();
        throw;
    }
    // A log left by an earlier run (one that ended without closing) goes into the file now.
    checkpoint(true);
}

void Connection::add_missing_columns(const TableDef& table) {
    // A file written by an earlier version lacks the columns added since: each is added with its
    // declared default, at the end, where the table's definition puts new columns.
    std::vector<std::string> present;
    {
        auto info = prepare("PRAGMA table_info(" + table.name + ")");
        while (info.step()) {
            const Value name = info.column(1);
            if (const auto* text = std::get_if<std::string>(&name)) {
                present.push_back(*text);
            }
        }
    }
    for (const auto& column : table.columns) {
        if (std::find(present.begin(), present.end(), column.name) == present.end()) {
            execute("ALTER TABLE " + table.name + " ADD COLUMN " + column.ddl());
        }
    }
}

bool Connection::checkpoint(bool wait_for_readers) {
    std::lock_guard lock(mutex_);
    if (!handle_ || path_ == kMemory || !sqlite3_get_autocommit(handle_)) {
        // Inside a transaction the pages are not final yet; the next commit tries again.
        return false;
    }
    last_checkpoint_ms_ = clock::utc_ms();
    int log_frames = 0;
    int done_frames = 0;
    const int rc = sqlite3_wal_checkpoint_v2(
        handle_, nullptr, wait_for_readers ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
        &log_frames, &done_frames);
    // Busy (another process reads or writes) only postpones the work to the next checkpoint.
    const bool done = rc == SQLITE_OK && done_frames == log_frames;
    if (done) {
        log_ahead_ = false;
    }
    return done;
}

bool Connection::checkpoint_pending() {
    // The caller is the window's thread: a worker's commit in progress must not hold it up.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    return !log_ahead_ || checkpoint(false);
}

bool Connection::checkpoint_and_hold(std::chrono::milliseconds limit) {
    // Every statement sequence runs under the mutex: once it is ours, no transaction is half
    // done, and none begins after. It is never given back; the process ends holding it.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!mutex_.try_lock()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return checkpoint(true);
}

void Connection::apply_busy_timeout() {
    std::lock_guard lock(mutex_);
    if (handle_) {
        sqlite3_busy_timeout(handle_, g_busy_timeout_ms.load());
    }
}

void Connection::fail(int rc, const std::string& what) {
    std::string message = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(rc);
    throw DatabaseError("(sqlite3) " + message + " [" + what + "]", rc);
}

void Connection::execute(const std::string& sql) {
    auto stmt = prepare(sql);
    while (stmt.step()) {
    }
}

Statement Connection::prepare(const std::string& sql) {
    std::lock_guard lock(mutex_);
    open_if_needed();
    if (const auto it = kept_.find(sql); it != kept_.end()) {
        sqlite3_stmt* stmt = it->second;
        kept_.erase(it);
        return Statement(*this, stmt, sql);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc, sql);
    }
    return Statement(*this, stmt, sql);
}

void Connection::give_back(const std::string& sql, sqlite3_stmt* stmt) {
    // Reset, the statement holds no lock on the file and no values of its last run; an error
    // of that run comes back from reset again and is of no further interest here.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (kept_.size() >= kKeptStatements || !kept_.emplace(sql, stmt).second) {
        sqlite3_finalize(stmt);
    }
}

void Connection::begin() {
    execute("BEGIN IMMEDIATE");
}
void Connection::commit() {
    execute("COMMIT");
    // Without this the log only grows, and trade.db alone (a backup copy) lacks the latest
    // data. A pass that never waits, at most once a minute: the commit itself has succeeded
    // whatever it finds.
    std::lock_guard lock(mutex_);
    log_ahead_ = true;
    const auto now = clock::utc_ms();
    // A clock set back must not stop the checkpoints until it catches up.
    if (path_ != kMemory &&
        (now - last_checkpoint_ms_ >= kCheckpointIntervalMs || now < last_checkpoint_ms_)) {
        checkpoint(false);
    }
}

void Connection::rollback() noexcept {
    if (handle_ && !sqlite3_get_autocommit(handle_)) {
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

std::int64_t Connection::last_insert_id() {
    return sqlite3_last_insert_rowid(handle_);
}
int Connection::changes() {
    return sqlite3_changes(handle_);
}

Statement::~Statement() {
    if (!stmt_) {
        return;
    }
    if (kept_as_.empty()) {
        sqlite3_finalize(stmt_);
        return;
    }
    std::lock_guard lock(connection_->mutex_);
    connection_->give_back(kept_as_, stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), stmt_(other.stmt_), kept_as_(std::move(other.kept_as_)) {
    other.stmt_ = nullptr;
}

void Statement::bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    if (is_null(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt_, index, *d);
    } else {
        const auto& s = std::get<std::string>(value);
        rc =
            sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) {
        connection_->fail(rc, sqlite3_sql(stmt_));
    }
}

void Statement::bind_all(const std::vector<Value>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        bind(static_cast<int>(i + 1), values[i]);
    }
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    connection_->fail(rc, sqlite3_sql(stmt_));
}

int Statement::column_count() {
    return sqlite3_column_count(stmt_);
}

Value Statement::column(int index) {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt_, index);
        case SQLITE_NULL:
            return Value{};
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
            const int size = sqlite3_column_bytes(stmt_, index);
            return std::string(text ? text : "", static_cast<std::size_t>(size));
        }
    }
}

}  // namespace tarvel::db
