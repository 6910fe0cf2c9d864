#pragma once

// A line typed at the controlling terminal with echo off, for a secret a person types: the
// prompt goes to the terminal and never to standard output, standard input is never read, and the
// terminal's settings are put back however the read ends: a signal that would end or stop the
// process meanwhile (SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP) first puts them
// back, then takes its course.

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
