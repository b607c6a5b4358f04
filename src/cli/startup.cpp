#include "cli/startup.h"

#include <sqlite3.h>

#include <array>
#include <fstream>
#include <memory>

#include "base/platform.h"

namespace tarvel::cli {

namespace {

namespace fs = std::filesystem;

// SQLite's own first 16 bytes of every database file.
constexpr std::array<char, 16> kHeader = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                          'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

void refuse(const fs::path& file, const std::string& reason) {
    throw StartupError(database_failure(file, reason));
}

// The damage quick_check finds in the file, or "".
std::string damage(const fs::path& file) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK) {
        return raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    }
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, "PRAGMA quick_check(1)", -1, &stmt, nullptr) != SQLITE_OK) {
        return sqlite3_errmsg(raw);
    }
    std::string found;
    const int step = sqlite3_step(stmt);
    if (step == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        found = text ? text : "";
        if (found == "ok") {
            found.clear();
        }
    } else if (step != SQLITE_DONE) {
        found = sqlite3_errmsg(raw);
    }
    sqlite3_finalize(stmt);
    return found;
}

}  // namespace

std::string database_failure(const fs::path& file, const std::string& reason) {
    return "Tarvel cannot start on " + file.string() + ": " + reason +
           ". Nothing was opened for trading. If the file is damaged or lost, restore trade.db "
           "and tarvel.key together from your backup.";
}

std::string lock_failure(const fs::path& dir, const std::string& refusal) {
    try {
        check_database(dir, false);
    } catch (const StartupError& e) {
        return e.what();
    }
    return refusal;
}

void check_database(const fs::path& dir, bool deep) {
    const fs::path file = dir / "trade.db";
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) {
        if (const auto why = platform::write_refusal(dir); !why.empty()) {
            refuse(file,
                   "it does not exist and cannot be made in " + dir.string() + " (" + why + ")");
        }
        return;
    }
    if (ec) {
        refuse(file, ec.message());
    }
    if (status.type() == fs::file_type::directory) {
        refuse(file, "it is a directory, not a database file");
    }
    if (status.type() != fs::file_type::regular) {
        refuse(file, "it is not a plain file");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        refuse(file, "it cannot be read (no read permission)");
    }
    std::array<char, 16> head{};
    in.read(head.data(), head.size());
    const auto got = in.gcount();
    const auto size = fs::file_size(file, ec);
    if (!ec && size > 0 && (got < static_cast<std::streamsize>(head.size()) || head != kHeader)) {
        refuse(file, "it is not a database (another kind of file, or its start is destroyed)");
    }
    if (const auto why = platform::write_refusal(file); !why.empty()) {
        refuse(file, why +
                         ": a read-only database is not opened, since every bot would fail "
                         "at its first write");
    }
    if (const auto why = platform::write_refusal(dir); !why.empty()) {
        refuse(file, "its directory " + dir.string() + " cannot be written (" + why +
                         "), and the database needs its -wal and -shm files there");
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path side = dir / (std::string("trade.db") + suffix);
        if (fs::exists(side, ec)) {
            if (const auto why = platform::write_refusal(side); !why.empty()) {
                refuse(side, why + "; the database cannot be used while it is so");
            }
        }
    }
    if (size == 0 || !deep) {
        return;  // an empty file is an empty database
    }
    if (const auto found = damage(file); !found.empty()) {
        refuse(file, "it is damaged or truncated (" + found + ")");
    }
}

}  // namespace tarvel::cli
