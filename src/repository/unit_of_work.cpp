#include "repository/unit_of_work.h"

#include <sqlite3.h>

#include <algorithm>

#include "base/clock.h"
#include "repository/database_error.h"

namespace tarvel::db {

namespace {

bool same(const Value& a, const Value& b) {
    return a == b;
}

bool is_busy(const DatabaseError& e) {
    const int primary = e.code() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Another process (a backup tool, a second copy of the program) may hold trade.db's lock for
// longer than SQLite's own busy wait. A write then waits and tries again, without the connection
// mutex, for a few minutes: a round must not end because a file was busy for a while.
// One UPDATE of the given columns of the rows `where` picks; every value is bound.
void run_update(Connection& conn, const TableDef& table,
                const std::vector<std::pair<std::string, Value>>& set, const std::string& where,
                const std::vector<Value>& params) {
    std::string sets;
    std::vector<Value> all;
    for (const auto& [name, value] : set) {
        table.index_of(name);  // only the table's own columns
        sets += (sets.empty() ? "" : ", ") + name + " = ?";
        all.push_back(value);
    }
    all.insert(all.end(), params.begin(), params.end());
    auto stmt = conn.prepare("UPDATE " + table.name + " SET " + sets +
                             (where.empty() ? "" : " WHERE " + where));
    stmt.bind_all(all);
    stmt.step();
}

template <typename F>
void retry_while_busy(F&& write) {
    double waited = 0.0;
    for (double pause = 0.05;; pause = std::min(pause * 2, 2.0)) {
        try {
            write();
            return;
        } catch (const DatabaseError& e) {
            if (!is_busy(e) || waited >= busy_retry_seconds()) {
                throw;
            }
        }
        clock::sleep_for(pause);
        waited += pause;
    }
}

}  // namespace

bool is_constraint(const DatabaseError& e) {
    return (e.code() & 0xff) == SQLITE_CONSTRAINT;
}

namespace {

// The calling thread's own connection, if any (UnitOfWork::use_connection_for_thread).
thread_local std::shared_ptr<Connection> t_thread_connection;

}  // namespace

void UnitOfWork::use_connection_for_thread(std::shared_ptr<Connection> connection) {
    t_thread_connection = std::move(connection);
}

std::shared_ptr<UnitOfWork> UnitOfWork::current() {
    thread_local std::shared_ptr<UnitOfWork> mine;
    auto conn = t_thread_connection ? t_thread_connection : connection();
    if (!mine || mine->connection_ != conn) {
        mine = std::shared_ptr<UnitOfWork>(new UnitOfWork(conn));
    }
    return mine;
}

UnitOfWork::UnitOfWork(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

void UnitOfWork::track(const std::shared_ptr<Record>& record, std::vector<Value> written) {
    record->owner_ = weak_from_this();
    tracked_[{&record->table(), record->primary_key_value()}] = {record, std::move(written)};
}

void UnitOfWork::add(const std::shared_ptr<Record>& record) {
    std::lock_guard lock(connection_->mutex());
    if (record->primary_key_value() != 0 &&
        tracked_.count({&record->table(), record->primary_key_value()})) {
        return;  // already tracked
    }
    if (std::find(pending_.begin(), pending_.end(), record) == pending_.end()) {
        record->owner_ = weak_from_this();
        pending_.push_back(record);
    }
}

void UnitOfWork::flush_locked(const std::function<void(Connection&)>& also) {
    // The tracked records that changed since they were last written; the rest need no look
    // inside the transaction.
    std::vector<std::pair<const Key*, Tracked*>> changed;
    for (auto& [key, t] : tracked_) {
        if (t.record->column_values() != t.written) {
            changed.emplace_back(&key, &t);
        }
    }
    if (pending_.empty() && !also && changed.empty()) {
        return;
    }

    struct Written {
        std::shared_ptr<Record> record;
        std::vector<Value> values;
        bool inserted;
    };
    std::vector<Written> done;
    std::shared_ptr<Record> failing;
    bool failing_inserted = false;

    auto& conn = *connection_;
    conn.begin();
    try {
        for (auto& [key_ptr, tracked] : changed) {
            const Key& key = *key_ptr;
            Tracked& t = *tracked;
            const auto& table = *key.first;
            // Taken again inside the transaction, which may have waited for the file.
            auto now = t.record->column_values();
            std::string sets;
            std::vector<Value> params;
            for (std::size_t i = 0; i < table.columns.size(); ++i) {
                if (table.columns[i].primary_key || same(now[i], t.written[i])) {
                    continue;
                }
                sets += (sets.empty() ? "" : ", ") + table.columns[i].name + " = ?";
                params.push_back(now[i]);
            }
            if (sets.empty()) {
                continue;
            }
            params.push_back(key.second);
            failing = t.record;
            failing_inserted = false;
            auto stmt = conn.prepare("UPDATE " + table.name + " SET " + sets + " WHERE " +
                                     table.primary_key().name + " = ?");
            stmt.bind_all(params);
            stmt.step();
            done.push_back({t.record, std::move(now), false});
        }
        for (const auto& record : pending_) {
            const auto& table = record->table();
            auto now = record->column_values();
            std::string names;
            std::string marks;
            std::vector<Value> params;
            for (std::size_t i = 0; i < table.columns.size(); ++i) {
                const auto& c = table.columns[i];
                if (c.primary_key && (is_null(now[i]) || now[i] == Value{std::int64_t{0}})) {
                    continue;  // let SQLite assign it
                }
                // A field never set takes the declared default, as the column says.
                if (is_null(now[i]) && c.default_sql) {
                    continue;
                }
                names += (names.empty() ? "" : ", ") + c.name;
                marks += (marks.empty() ? "?" : ", ?");
                params.push_back(now[i]);
            }
            failing = record;
            failing_inserted = true;
            auto stmt = conn.prepare("INSERT INTO " + table.name + " (" + names + ") VALUES (" +
                                     marks + ")");
            stmt.bind_all(params);
            stmt.step();
            done.push_back({record, std::move(now), true});
            // Read back what the file holds now: the assigned id and the declared defaults.
            const auto id = conn.last_insert_id();
            auto read = conn.prepare("SELECT * FROM " + table.name + " WHERE " +
                                     table.primary_key().name + " = ?");
            read.bind(1, id);
            if (read.step()) {
                std::vector<Value> row;
                for (int i = 0; i < read.column_count(); ++i) {
                    row.push_back(read.column(i));
                }
                done.back().values = std::move(row);
            }
        }
        failing.reset();
        if (also) {
            also(conn);
        }
        conn.commit();
    } catch (const DatabaseError& e) {
        conn.rollback();
        if (failing && is_constraint(e)) {
            if (failing_inserted) {
                pending_.erase(std::remove(pending_.begin(), pending_.end(), failing),
                               pending_.end());
            } else {
                tracked_.erase({&failing->table(), failing->primary_key_value()});
            }
        }
        throw;
    }

    // Only now that the commit holds do the records count as written.
    for (auto& w : done) {
        if (w.inserted) {
            const auto& table = w.record->table();
            for (std::size_t i = 0; i < table.columns.size() && i < w.values.size(); ++i) {
                const auto& c = table.columns[i];
                if (c.primary_key || (is_null(c.get(*w.record)) && !is_null(w.values[i]))) {
                    c.set(*w.record, w.values[i]);
                }
            }
            track(w.record, w.record->column_values());
        } else {
            tracked_[{&w.record->table(), w.record->primary_key_value()}].written =
                std::move(w.values);
        }
    }
    pending_.clear();
}

void UnitOfWork::commit() {
    retry_while_busy([this] {
        std::lock_guard lock(connection_->mutex());
        flush_locked();
    });
}

void UnitOfWork::commit_with(
    const TableDef& table,
    const std::function<std::vector<std::pair<std::string, Value>>()>& make_set,
    const std::string& where, const std::vector<Value>& params,
    const std::function<bool(const Record&)>& matches) {
    std::vector<std::pair<std::string, Value>> set;
    retry_while_busy([&] {
        std::lock_guard lock(connection_->mutex());
        flush_locked([&](Connection& conn) {
            set = make_set();
            run_update(conn, table, set, where, params);
        });
        apply_in_memory(table, set, matches);
    });
}

void UnitOfWork::apply_in_memory(const TableDef& table,
                                 const std::vector<std::pair<std::string, Value>>& set,
                                 const std::function<bool(const Record&)>& matches) {
    for (auto& [key, t] : tracked_) {
        if (key.first != &table || !matches(*t.record)) {
            continue;
        }
        for (const auto& [name, value] : set) {
            const auto i = table.index_of(name);
            table.columns[i].set(*t.record, value);
            t.written[i] = value;
        }
    }
}

void UnitOfWork::forget(const Record& record) {
    retry_while_busy([&] {
        std::lock_guard lock(connection_->mutex());
        flush_locked();
        tracked_.erase({&record.table(), record.primary_key_value()});
    });
}

void UnitOfWork::refresh(Record& record) {
    std::lock_guard lock(connection_->mutex());
    const auto& table = record.table();
    auto stmt = connection_->prepare("SELECT * FROM " + table.name + " WHERE " +
                                     table.primary_key().name + " = ?");
    stmt.bind(1, record.primary_key_value());
    if (!stmt.step()) {
        throw DatabaseError("Could not refresh instance: its row is gone from " + table.name);
    }
    std::vector<Value> row;
    for (int i = 0; i < stmt.column_count(); ++i) {
        row.push_back(stmt.column(i));
    }
    for (std::size_t i = 0; i < table.columns.size() && i < row.size(); ++i) {
        table.columns[i].set(record, row[i]);
    }
    auto it = tracked_.find({&table, record.primary_key_value()});
    if (it != tracked_.end()) {
        it->second.written = std::move(row);
    }
}

std::vector<std::shared_ptr<Record>> UnitOfWork::query(const TableDef& table,
                                                       const std::string& where,
                                                       const std::vector<Value>& params,
                                                       const std::string& order_by) {
    std::lock_guard lock(connection_->mutex());
    flush_locked();
    std::string names;
    for (const auto& c : table.columns) {
        names += (names.empty() ? "" : ", ") + c.name;
    }
    std::string sql = "SELECT " + names + " FROM " + table.name;
    if (!where.empty()) {
        sql += " WHERE " + where;
    }
    sql += " ORDER BY " + (order_by.empty() ? table.primary_key().name : order_by);
    auto stmt = connection_->prepare(sql);
    stmt.bind_all(params);

    const std::size_t pk = table.index_of(table.primary_key().name);
    std::vector<std::shared_ptr<Record>> out;
    while (stmt.step()) {
        std::vector<Value> row;
        for (int i = 0; i < stmt.column_count(); ++i) {
            row.push_back(stmt.column(i));
        }
        std::int64_t id = 0;
        from_sql(row[pk], id, table.primary_key().name);
        auto it = tracked_.find({&table, id});
        if (it != tracked_.end()) {
            out.push_back(it->second.record);  // the thread's own copy, as it holds it
            continue;
        }
        auto record = table.make();
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            table.columns[i].set(*record, row[i]);
        }
        track(record, std::move(row));
        out.push_back(record);
    }
    return out;
}

std::int64_t UnitOfWork::count(const TableDef& table, const std::string& where,
                               const std::vector<Value>& params) {
    std::lock_guard lock(connection_->mutex());
    flush_locked();
    std::string sql = "SELECT count(*) FROM " + table.name;
    if (!where.empty()) {
        sql += " WHERE " + where;
    }
    auto stmt = connection_->prepare(sql);
    stmt.bind_all(params);
    std::int64_t n = 0;
    if (stmt.step()) {
        from_sql(stmt.column(0), n, "count");
    }
    return n;
}

void UnitOfWork::bulk_update(const TableDef& table,
                             const std::vector<std::pair<std::string, Value>>& set,
                             const std::string& where, const std::vector<Value>& params,
                             const std::function<bool(const Record&)>& matches) {
    retry_while_busy([&] {
        std::lock_guard lock(connection_->mutex());
        flush_locked();
        auto& conn = *connection_;
        conn.begin();
        try {
            run_update(conn, table, set, where, params);
            conn.commit();
        } catch (...) {
            conn.rollback();
            throw;
        }
    });
    std::lock_guard lock(connection_->mutex());
    apply_in_memory(table, set, matches);
}

void UnitOfWork::bulk_delete(const TableDef& table, const std::string& where,
                             const std::vector<Value>& params,
                             const std::function<bool(const Record&)>& matches) {
    std::lock_guard lock(connection_->mutex());
    flush_locked();
    auto& conn = *connection_;
    conn.begin();
    try {
        auto stmt =
            conn.prepare("DELETE FROM " + table.name + (where.empty() ? "" : " WHERE " + where));
        stmt.bind_all(params);
        stmt.step();
        conn.commit();
    } catch (...) {
        conn.rollback();
        throw;
    }
    for (auto it = tracked_.begin(); it != tracked_.end();) {
        if (it->first.first == &table && matches(*it->second.record)) {
            it = tracked_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tarvel::db
