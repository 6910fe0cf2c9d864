#pragma once

// A line typed at the controlling terminal with echo off, for a secret a person types: the
// prompt goes to the terminal and never to standard output, standard input is never read, and the
// terminal's settings are put back however the read ends (a SIGINT, SIGTERM, SIGQUIT or SIGTSTP
// that arrives meanwhile is held until they are).

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantle::TerminalSecretEntry {

// At most this many bytes of a line are kept; the rest of a longer line is read and dropped.
inline constexpr std::size_t maximumBytes = 4095;

// The typed line without its line feed, in wiping memory; nothing when the process has no
// controlling terminal or the terminal cannot be read or set to stop echoing.
std::optional<SecretBytes> read(std::string_view prompt);

}  // namespace vantle::TerminalSecretEntry
