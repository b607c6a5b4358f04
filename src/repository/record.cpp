#include "repository/record.h"

#include "repository/database_error.h"

namespace tarvel::db {

std::string ColumnDef::ddl() const {
    std::string out = name + " " + type;
    if (not_null) {
        out += " NOT NULL";
    }
    if (default_sql) {
        out += " DEFAULT " + *default_sql;
    }
    return out;
}

std::string TableDef::create_sql() const {
    std::string out = "CREATE TABLE IF NOT EXISTS " + name + " (\n";
    std::string keys;
    for (const auto& c : columns) {
        out += "\t" + c.ddl() + ",\n";
        if (c.primary_key) {
            keys += "\tPRIMARY KEY (" + c.name + ")";
        }
    }
    out += keys;
    for (const auto& c : columns) {
        if (!c.references.empty()) {
            out += ",\n\tFOREIGN KEY(" + c.name + ") REFERENCES " + c.references;
        }
    }
    out += "\n)";
    return out;
}

const ColumnDef& TableDef::primary_key() const {
    for (const auto& c : columns) {
        if (c.primary_key) {
            return c;
        }
    }
    throw DatabaseError("table " + name + " has no primary key");
}

std::size_t TableDef::index_of(const std::string& column) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == column) {
            return i;
        }
    }
    throw DatabaseError("table " + name + " has no column " + column);
}

std::int64_t Record::primary_key_value() const {
    std::int64_t id = 0;
    from_sql(table().primary_key().get(*this), id, "id");
    return id;
}

std::vector<Value> Record::column_values() const {
    std::vector<Value> out;
    const auto& t = table();
    out.reserve(t.columns.size());
    for (const auto& c : t.columns) {
        out.push_back(c.get(*this));
    }
    return out;
}

}  // namespace tarvel::db
