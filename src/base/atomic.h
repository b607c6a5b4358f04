#pragma once

#include <atomic>

namespace tarvel {

// A value that the GUI thread and a worker read and write whole without a lock. Unlike
// std::atomic it can be copied, so records that carry such fields stay copyable.
template <typename T>
class Atomic {
  public:
    Atomic() : value_(T{}) {}
    Atomic(T v) : value_(v) {}  // NOLINT(google-explicit-constructor)
    Atomic(const Atomic& other) : value_(other.load()) {}
    Atomic& operator=(const Atomic& other) {
        store(other.load());
        return *this;
    }
    Atomic& operator=(T v) {
        store(v);
        return *this;
    }
    operator T() const { return load(); }  // NOLINT(google-explicit-constructor)

    T load() const { return value_.load(); }
    void store(T v) { value_.store(v); }
    T exchange(T v) { return value_.exchange(v); }
    // Adds in one step, so that a store by another thread (a reset to 0) is never overwritten
    // by a sum taken before it. Gives the new value.
    T add(T delta) {
        T old = value_.load();
        while (!value_.compare_exchange_weak(old, old + delta)) {
        }
        return old + delta;
    }

  private:
    std::atomic<T> value_;
};

}  // namespace tarvel
