#pragma once

// This process's own memory, as near as Linux comes to a physical footprint: its anonymous and
// shared-memory resident pages (RssAnon + RssShmem of /proc/self/status). File-backed pages of the
// libraries are left out, since they are shared with every other program that maps them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantle::ProcessMemory {

// Bytes; nothing when the status cannot be read or lacks either line.
std::optional<std::uint64_t> footprintBytes() noexcept;

// The two lines of a status text, summed in bytes (the kernel writes them in kB).
std::optional<std::uint64_t> footprintBytes(std::string_view statusText) noexcept;

}  // namespace vantle::ProcessMemory
