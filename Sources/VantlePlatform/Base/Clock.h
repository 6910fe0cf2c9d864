#pragma once

// The wall clock: the dates that documents, receipts and audit entries carry (created, expires,
// seen). Code reads it through Clock::system(), or through a Clock it is handed where a test must
// set the time itself (tests/support/ManualClock.h). Deadlines and waits are measured on
// BootClock or UptimeClock instead, which a change of the wall clock never moves.

#include <chrono>

namespace vantle {

class Clock {
public:
    using time_point = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;

    // The process-wide clock: the system's wall clock.
    static const Clock& system() noexcept;
};

class SystemClock final : public Clock {
public:
    time_point now() const override { return std::chrono::system_clock::now(); }
};

inline const Clock& Clock::system() noexcept {
    static const SystemClock clock;
    return clock;
}

}  // namespace vantle
