#pragma once

// A clock that runs faster than the wall clock by a fixed factor, from a fixed origin: the kill
// soak's simulator (in the test) and its program (the probe, another process) each install one
// with the same origin and factor, so that they agree on the time without sharing memory, while
// every back-off, Retry-After and wait for the exchange costs a fraction of its real length.
// With a factor of 1 it is the system clock.

#include <chrono>
#include <cstdint>
#include <thread>

#include "base/clock.h"

namespace tarvel::soak {

class ScaledClock final : public Clock {
  public:
    ScaledClock(std::int64_t origin_ms, double scale) : origin_ms_(origin_ms), scale_(scale) {}

    std::int64_t now_ms() override {
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        return origin_ms_ +
               static_cast<std::int64_t>(static_cast<double>(wall - origin_ms_) * scale_);
    }

    void sleep_for(double seconds) override {
        if (seconds > 0.0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds / scale_));
        }
    }

  private:
    std::int64_t origin_ms_;
    double scale_;
};

}  // namespace tarvel::soak
