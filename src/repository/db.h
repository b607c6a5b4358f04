#pragma once

#include <memory>
#include <mutex>
#include <string>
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

class Statement;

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
    Statement prepare(const std::string& sql);

    void begin();
    void commit();
    void rollback() noexcept;
    std::int64_t last_insert_id();
    int changes();

    void apply_busy_timeout();
    [[noreturn]] void fail(int rc, const std::string& what);

  private:
    void open_if_needed();

    std::string path_;
    sqlite3* handle_ = nullptr;
    std::recursive_mutex mutex_;
    unsigned generation_;
};

class Statement {
  public:
    Statement(Connection& connection, sqlite3_stmt* stmt) : connection_(&connection), stmt_(stmt) {}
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
};

// The current connection; throws when init_db has not run.
std::shared_ptr<Connection> connection();

}  // namespace tarvel::db
