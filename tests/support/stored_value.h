#pragma once

#include <string>

namespace tarvel::testing {

// The first column of the first row a query gives on a database file, read through a
// connection of its own, as another process sees the file; "" when there is none.
std::string stored_value(const std::string& db_file, const std::string& sql);

}  // namespace tarvel::testing
