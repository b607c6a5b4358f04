// The demonstration swing: prices that fall and rise around their start once a period.

#include <cmath>
#include <numbers>

#include "base/clock.h"
#include "impl.h"

namespace exchange_sim {

namespace {

// SplitMix64's finaliser: a well-mixed 64-bit value from any input.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A uniform draw in [-1, 1] for one market and one step. It depends on nothing but the seed and
// the two numbers, so a step gives the same price whether it is taken on time, late in a
// catch-up, or skipped and never seen.
double noise(std::uint64_t seed, std::size_t market, std::int64_t step) {
    const std::uint64_t h =
        mix(mix(mix(seed) ^ static_cast<std::uint64_t>(market)) ^ static_cast<std::uint64_t>(step));
    return static_cast<double>(h >> 11) / static_cast<double>(1ULL << 53) * 2.0 - 1.0;
}

}  // namespace

void Simulator::start_swing(const Swing& swing) {
    if (!(swing.percent > 0 && swing.percent < 50)) {
        throw SimError("the swing's percent must be above 0 and below 50");
    }
    if (!(swing.period_s > 0)) {
        throw SimError("the swing's period must be above 0 seconds");
    }
    if (!(swing.noise_percent >= 0 && swing.noise_percent < swing.percent)) {
        throw SimError("the swing's noise must be at least 0 and below its percent");
    }
    if (swing.steps_per_period <= 0 || swing.steps_per_period % 4 != 0) {
        throw SimError("the swing's steps per period must be a positive multiple of 4");
    }
    std::lock_guard lock(impl_->mutex_);
    Impl::SwingState state;
    state.swing = swing;
    state.start_ms = tarvel::clock::utc_ms();
    for (const MarketState* m : impl_->book_->all_markets()) {
        state.centres.push_back(m->price.to_double());
    }
    impl_->swing_ = std::move(state);
    impl_->swinging_ = true;
}

void Simulator::stop_swing() {
    std::lock_guard lock(impl_->mutex_);
    impl_->swing_.reset();
    impl_->swinging_ = false;
}

void Simulator::swing_step() {
    if (!impl_->swinging_) {
        return;
    }
    std::lock_guard lock(impl_->mutex_);
    impl_->follow_swing(tarvel::clock::utc_ms());
}

void Simulator::Impl::follow_swing(std::int64_t now) {
    if (!swing_) {
        return;
    }
    SwingState& s = *swing_;
    const int per_period = s.swing.steps_per_period;
    const double step_ms = s.swing.period_s * 1000.0 / per_period;
    const auto target =
        static_cast<std::int64_t>(std::floor(static_cast<double>(now - s.start_ms) / step_ms));
    if (target <= s.last_step) {
        return;
    }
    // After a long quiet spell the last period alone is walked: it holds both extremes, so every
    // resting order the skipped periods would have crossed is crossed all the same.
    std::int64_t step = std::max(s.last_step + 1, target - per_period + 1);
    const auto markets = book_->all_markets();
    for (; step <= target; ++step) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(step % per_period) /
                             static_cast<double>(per_period);
        for (std::size_t i = 0; i < markets.size() && i < s.centres.size(); ++i) {
            MarketState& m = *markets[i];
            const double fraction = -s.swing.percent / 100.0 * std::sin(angle) +
                                    s.swing.noise_percent / 100.0 * noise(config_.seed, i, step);
            Decimal price = Decimal::from_double(s.centres[i] * (1.0 + fraction)).floor_to(m.tick);
            if (price < m.tick) {
                price = m.tick;
            }
            book_->set_price(m, price);
        }
    }
    s.last_step = target;
}

}  // namespace exchange_sim
