#pragma once

// Secret text typed at the controlling terminal: the prompt is written to the terminal and the
// answer read from it with echo off, never from standard input, so a pipe, a file or an argument
// can never stand in for the person typing. The terminal's settings come back on every way out;
// a signal that arrives while echo is off is delivered again once they are back.

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantle::TerminalEntry {

inline constexpr std::size_t maximumBytes = 4096;

// The line typed after the prompt, without its line feed, in wiping bytes (the read buffer is
// wiped too); at most maximumBytes - 1 bytes are kept, the rest of a longer line is read and
// dropped. Nothing when the process has no controlling terminal or it cannot be used.
std::optional<SecretBytes> readHidden(std::string_view prompt);

}  // namespace vantle::TerminalEntry
