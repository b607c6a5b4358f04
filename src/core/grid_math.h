#pragma once

#include <cstdint>

namespace tarvel::grid_math::detail {

// How many raised sizes the first-row size search has priced on the calling thread since the
// last reset. Each one costs an amount rounding through the adapter; tests read the count to
// show that a grid that cannot be laid is given up after a bounded number of them.
std::uint64_t first_row_raise_tries();
void reset_first_row_raise_tries();

}  // namespace tarvel::grid_math::detail
