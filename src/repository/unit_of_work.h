#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "repository/database_error.h"
#include "repository/db.h"
#include "repository/record.h"

namespace tarvel::db {

// A failure of a constraint (a unique name, a foreign key), rather than of the file.
bool is_constraint(const DatabaseError& e);

// A thread's unit of work: the records it read or added (an identity map per table), what of
// them changed since they were last written, and the new records not written yet.
//
// Autoflush: every query first writes what is pending. Records never expire: a record keeps its
// in-memory values after a commit, and a later query of the same row returns that same object.
// Everything runs under the connection's mutex, so a unit of work may also be reached from a
// thread other than its own (the lazily loaded settings of a bot go through the unit of work
// that holds the bot).
class UnitOfWork : public std::enable_shared_from_this<UnitOfWork> {
  public:
    // The calling thread's unit of work, made on first use.
    static std::shared_ptr<UnitOfWork> current();
    // Gives the calling thread's records a connection of their own instead of the process's
    // (nullptr: the process's again): a backtest keeps its bot in a database in memory while the
    // window's bots go on in trade.db.
    static void use_connection_for_thread(std::shared_ptr<Connection> connection);

    void add(const std::shared_ptr<Record>& record);
    // Writes everything pending and commits, atomically. On failure the transaction is rolled
    // back, nothing counts as written, and the error goes to the caller. A record that can
    // never be written as it is (a constraint fails) is dropped from the unit of work, so that
    // later commits of the thread go on working.
    void commit();
    // One UPDATE statement written in the same transaction as everything pending, so that both
    // hold or neither does (a round's profit and the grid record that closes the round).
    // The values are taken inside the transaction, so that a value another thread changes in
    // memory meanwhile (a profit reset from the screens) is never overwritten by an older one.
    void commit_with(const TableDef& table,
                     const std::function<std::vector<std::pair<std::string, Value>>()>& make_set,
                     const std::string& where, const std::vector<Value>& params,
                     const std::function<bool(const Record&)>& matches);
    // Reloads every column of a stored record from the file.
    void refresh(Record& record);

    // Rows of a table, as tracked records. `where` and `order_by` are fixed SQL of the table
    // classes; every value travels as a bound parameter.
    std::vector<std::shared_ptr<Record>> query(const TableDef& table, const std::string& where,
                                               const std::vector<Value>& params,
                                               const std::string& order_by = "");
    std::int64_t count(const TableDef& table, const std::string& where,
                       const std::vector<Value>& params);

    // One UPDATE statement, committed; the tracked records that `matches` picks get the new
    // values in memory too.
    void bulk_update(const TableDef& table, const std::vector<std::pair<std::string, Value>>& set,
                     const std::string& where, const std::vector<Value>& params,
                     const std::function<bool(const Record&)>& matches);
    // One DELETE statement, committed; the tracked records that `matches` picks are forgotten,
    // so that later commits leave them alone.
    void bulk_delete(const TableDef& table, const std::string& where,
                     const std::vector<Value>& params,
                     const std::function<bool(const Record&)>& matches);

    // Writes what is pending, then stops tracking the record: a record that will not change any
    // more (an order of a round long closed) costs the thread's later commits nothing.
    void forget(const Record& record);

    template <typename T>
    static std::vector<std::shared_ptr<T>> cast(const std::vector<std::shared_ptr<Record>>& in) {
        std::vector<std::shared_ptr<T>> out;
        out.reserve(in.size());
        for (const auto& r : in) {
            out.push_back(std::static_pointer_cast<T>(r));
        }
        return out;
    }

  private:
    struct Tracked {
        std::shared_ptr<Record> record;
        std::vector<Value> written;  // column values as last written or read
    };
    using Key = std::pair<const TableDef*, std::int64_t>;

    explicit UnitOfWork(std::shared_ptr<Connection> connection);
    void flush_locked(const std::function<void(Connection&)>& also = {});
    void apply_in_memory(const TableDef& table,
                         const std::vector<std::pair<std::string, Value>>& set,
                         const std::function<bool(const Record&)>& matches);
    void track(const std::shared_ptr<Record>& record, std::vector<Value> written);

    std::shared_ptr<Connection> connection_;
    std::map<Key, Tracked> tracked_;
    std::vector<std::shared_ptr<Record>> pending_;
};

}  // namespace tarvel::db
