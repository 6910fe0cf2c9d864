#pragma once

// Sleeping on the boot clock (CLOCK_BOOTTIME): a wait that counts the time the machine spent
// suspended, so a delay of 30 s ends 30 s of real time later even across a sleep, which an
// ordinary (monotonic) sleep does not.

#include <chrono>

namespace vantle {

// Returns once `duration` has passed on the boot clock; signals do not shorten it.
void sleepOnBootClock(std::chrono::nanoseconds duration) noexcept;

}  // namespace vantle
