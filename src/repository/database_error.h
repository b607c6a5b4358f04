#pragma once

#include <stdexcept>
#include <string>

namespace tarvel {

// A failure of the database itself (locked or read-only file, missing table, constraint), or a
// stored row that cannot be turned into a record. It passes to the caller of the operation.
class DatabaseError : public std::runtime_error {
  public:
    DatabaseError(const std::string& message, int code = 0)
        : std::runtime_error(message), code_(code) {}
    // The SQLite result code, 0 when the failure did not come from SQLite.
    int code() const noexcept { return code_; }

  private:
    int code_;
};

}  // namespace tarvel
