#include "support/stored_value.h"

#include <sqlite3.h>

namespace tarvel::testing {

std::string stored_value(const std::string& db_file, const std::string& sql) {
    sqlite3* handle = nullptr;
    std::string value;
    if (sqlite3_open_v2(db_file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            value = text ? reinterpret_cast<const char*>(text) : "";
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return value;
}

}  // namespace tarvel::testing
