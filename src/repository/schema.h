#pragma once

#include <vector>

#include "repository/record.h"

namespace tarvel::db {

// The seven tables, in the order they are created.
std::vector<const TableDef*> all_tables();

}  // namespace tarvel::db
