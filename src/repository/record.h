#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repository/value.h"

namespace tarvel::db {

class Record;
class UnitOfWork;

// One column of a table: how it is declared and how it is read from and written to a record.
struct ColumnDef {
    std::string name;
    std::string type;  // declared SQL type, e.g. "VARCHAR(25)", "FLOAT"
    bool not_null = false;
    std::optional<std::string> default_sql;  // declared default as SQL literal
    bool primary_key = false;
    std::string references;  // "table(column)" for a foreign key, or empty
    std::function<Value(const Record&)> get;
    std::function<void(Record&, const Value&)> set;

    std::string ddl() const;
};

struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;
    // Statements that make the table's indexes, run after the table is made (IF NOT EXISTS).
    std::vector<std::string> indexes;
    // Makes an empty record for a row read from the file. Replaceable, so that a subclass (the
    // live bot) can stand for the stored record.
    std::function<std::shared_ptr<Record>()> make;

    std::string create_sql() const;
    const ColumnDef& primary_key() const;
    std::size_t index_of(const std::string& column) const;
};

// Base of every table record. Column fields live in the subclasses; the table definition says
// how to reach them.
class Record : public std::enable_shared_from_this<Record> {
  public:
    virtual ~Record() = default;
    virtual const TableDef& table() const = 0;

    std::int64_t primary_key_value() const;
    std::vector<Value> column_values() const;

    // The unit of work that tracks this record, if any (the thread that read or added it).
    std::shared_ptr<UnitOfWork> owner() const { return owner_.lock(); }
    // The shared handle of a record that lives in a shared_ptr (every tracked record does).
    std::shared_ptr<Record> shared_from_this_record() { return shared_from_this(); }

  protected:
    Record() = default;
    // A copy is a new, untracked record.
    Record(const Record&) : std::enable_shared_from_this<Record>() {}
    Record& operator=(const Record&) { return *this; }

  private:
    friend class UnitOfWork;
    std::weak_ptr<UnitOfWork> owner_;
};

// Column builder over a member pointer of the record class R.
template <typename R, typename F>
ColumnDef column(std::string name, std::string type, F R::*member, bool not_null = false,
                 std::optional<std::string> default_sql = std::nullopt) {
    ColumnDef c;
    c.name = name;
    c.type = std::move(type);
    c.not_null = not_null;
    c.default_sql = std::move(default_sql);
    c.get = [member](const Record& r) { return to_sql(static_cast<const R&>(r).*member); };
    c.set = [member, name](Record& r, const Value& v) {
        from_sql(v, static_cast<R&>(r).*member, name);
    };
    return c;
}

template <typename R, typename F>
ColumnDef primary_key(std::string name, F R::*member) {
    ColumnDef c = column<R, F>(std::move(name), "INTEGER", member, true);
    c.primary_key = true;
    return c;
}

}  // namespace tarvel::db
