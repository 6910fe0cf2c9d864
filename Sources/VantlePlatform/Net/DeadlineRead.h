#pragma once

// Reading a child's pipe against a deadline on the boot clock: each wait is a poll for the time
// that remains, never a blocking read, so a silent or stalled writer cannot hold the reader past
// its deadline. Also the descriptor copy a reader thread keeps for itself.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vantle::DeadlineRead {

enum class Outcome { data, endOfFile, timedOut, failed };

struct Chunk {
    Outcome outcome = Outcome::failed;
    Bytes bytes;  // for Outcome::data: at least one byte
};

// Waits (poll for input, error and hang-up; EINTR retried) until `deadlineMilliseconds` on the
// boot clock (bootClockMilliseconds()), then reads once, at most `maximumBytes`. At least 1 ms is
// waited.
Chunk readBefore(int fd, std::int64_t deadlineMilliseconds, std::size_t maximumBytes);

// A new close-on-exec descriptor of the same open file; closed when -1 is given or dup fails.
FileDescriptor duplicate(int fd) noexcept;

}  // namespace vantle::DeadlineRead
