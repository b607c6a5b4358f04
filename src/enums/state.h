#pragma once

#include <optional>
#include <string_view>

#include "enums/enum_names.h"

namespace tarvel {

// Life-cycle state of one bot; stored by member name in the bots table.
enum class State : int {
    STOPPED = 0,
    RUNNING = 1,
    STOPPING = 2,
    EXTRA_STOP = 3,
    RELOAD_CONFIG = 4,
    FORCED_STOP = 5,
};

inline constexpr EnumNames<State, 6> kStateNames{{{
    {State::STOPPED, "STOPPED"},
    {State::RUNNING, "RUNNING"},
    {State::STOPPING, "STOPPING"},
    {State::EXTRA_STOP, "EXTRA_STOP"},
    {State::RELOAD_CONFIG, "RELOAD_CONFIG"},
    {State::FORCED_STOP, "FORCED_STOP"},
}}};

constexpr std::string_view to_name(State s) {
    return kStateNames.name(s);
}
constexpr int to_value(State s) {
    return static_cast<int>(s);
}
constexpr std::optional<State> state_from_name(std::string_view name) {
    return kStateNames.from_name(name);
}

}  // namespace tarvel
