#pragma once

#include <vector>

#include "repository/record.h"

namespace tarvel::db {

// The tables, in the order they are created (the rounds after the bots they sum up).
std::vector<const TableDef*> all_tables();

}  // namespace tarvel::db
