#pragma once

#ifdef __linux__

#include <chrono>
#include <filesystem>
#include <functional>

namespace tarvel::testing {

// Waits, with a bound, until `done` holds: it is asked at once and again each time something in
// `dir` changes (a file made, written, closed, renamed or removed there), so that a test waits
// on what another process does without sleeping. False when the bound passes first.
bool wait_for_change_in(const std::filesystem::path& dir, const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tarvel::testing

#endif  // __linux__
