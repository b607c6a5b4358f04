#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "repository/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvel::db {

// Opens the database named by a URL and wires every table class to the calling thread's unit of
// work. "sqlite://" is an in-memory database that every thread sees; "sqlite:///path" is a
// file, created on first use. Calling it again (tests do) drops the old connection and every
// unit of work with it.
void init_db(const std::string& db_url);

// How long a statement waits for a lock held by another process before it fails.
void set_busy_timeout_ms(int ms);
// How long a commit keeps trying again, after that wait, while the file stays locked.
void set_busy_retry_seconds(double seconds);
double busy_retry_seconds();

// Writes everything the write-ahead log holds into trade.db itself and empties the log, so that a
// copy of trade.db alone (a backup) holds all data. The program does it at start-up and, with a
// pass that never waits, after a commit when a minute has gone by since the last one; call it
// also when the window closes. False when another process kept part of the log in use, or
// nothing is open.
bool checkpoint();

// A pass that never waits, run only when a commit since the last checkpoint left data in the log
// alone. The window runs it once a minute, so that trade.db alone is at most about a minute
// behind even when no later commit comes to do it. Never blocks: while another thread holds the
// connection it does nothing and says false, and the next call or commit does the work.
bool checkpoint_pending();

// For the end of the process: waits (at most `limit`) until no thread writes, then keeps every
// other thread from writing for good and writes the log into trade.db. True when the log went
// in whole; false when a write was still under way at the limit or a reader kept part of it.
// Nothing is open: true.
bool checkpoint_and_hold(std::chrono::milliseconds limit);

// The least time between the checkpoints that commits make.
inline constexpr std::int64_t kCheckpointIntervalMs = 60'000;

class Statement;
struct TableDef;

// The one connection of the process. Every statement sequence runs under its mutex, so that one
// thread's transaction never interleaves with another's.
class Connection {
  public:
    explicit Connection(std::string path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::recursive_mutex& mutex() { return mutex_; }
    // Generation of this connection; a unit of work made for an older one starts afresh.
    unsigned generation() const { return generation_; }

    void execute(const std::string& sql);
    // A statement of this text: the prepared one kept from an earlier use when there is one,
    // since the table classes run the same few texts over and over and preparing costs more
    // than running them. It goes back, reset and unbound, when the Statement goes.
    Statement prepare(const std::string& sql);

    void begin();
    void commit();
    void rollback() noexcept;
    std::int64_t last_insert_id();
    int changes();

    void apply_busy_timeout();
    // See db::checkpoint(). `wait_for_readers`: a full checkpoint that waits (up to the busy
    // timeout) for other processes and empties the log; otherwise one pass that never waits.
    bool checkpoint(bool wait_for_readers);
    // See db::checkpoint_pending().
    bool checkpoint_pending();
    // See db::checkpoint_and_hold().
    bool checkpoint_and_hold(std::chrono::milliseconds limit);
    [[noreturn]] void fail(int rc, const std::string& what);

    // Statements kept for reuse, at most this many texts.
    static constexpr std::size_t kKeptStatements = 256;

  private:
    friend class Statement;
    void open_if_needed();
    void add_missing_columns(const TableDef& table);
    // A statement done with: kept for its text, or finalized. Under mutex_.
    void give_back(const std::string& sql, sqlite3_stmt* stmt);

    std::string path_;
    sqlite3* handle_ = nullptr;
    std::recursive_mutex mutex_;
    // Idle prepared statements by text. A statement in use is out of the map, so two users of
    // one text (a query inside a flush) each get a statement of their own.
    std::unordered_map<std::string, sqlite3_stmt*> kept_;
    unsigned generation_;
    std::int64_t last_checkpoint_ms_ = 0;  // under mutex_
    bool log_ahead_ = false;  // under mutex_: a commit has not reached trade.db itself yet
};

class Statement {
  public:
    Statement(Connection& connection, sqlite3_stmt* stmt) : connection_(&connection), stmt_(stmt) {}
    // A statement that goes back to the connection's kept statements under its text.
    Statement(Connection& connection, sqlite3_stmt* stmt, std::string kept_as)
        : connection_(&connection), stmt_(stmt), kept_as_(std::move(kept_as)) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    void bind(int index, const Value& value);
    void bind_all(const std::vector<Value>& values);
    // True while there is a row to read.
    bool step();
    int column_count();
    Value column(int index);

  private:
    Connection* connection_;
    sqlite3_stmt* stmt_;
    std::string kept_as_;
};

// The current connection; throws when init_db has not run.
std::shared_ptr<Connection> connection();

}  // namespace tarvel::db
