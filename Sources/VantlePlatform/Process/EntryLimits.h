#pragma once

// The limits and signal dispositions a start takes from whoever started it, made the app's own
// before anything else runs. An ignored or blocked signal and a resource limit pass through
// execve, so a program of the person's could start the setgid app or tool under a file-size limit
// with SIGXFSZ ignored: every write past the limit then comes back short, and a record (the
// earlier-version trace, an adoption mark, an audit line) would be cut where the caller chose.
// The soft limit of open files is raised to at least 1024 where the hard limit allows; the soft
// file-size limit is raised to the hard one, and a hard limit below unlimited, which only the
// administrator can raise, refuses the run. SIGXFSZ goes back to its default action, unblocked,
// once the limit is lifted; a refused run keeps it ignored, so that its refusal, which may not fit
// under the limit, fails to write rather than ending the run without a word.

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::EntryLimits {

inline constexpr std::string_view fileSizeLimitSentence =
    "Vantle does not run under a file size limit (ulimit -f), which would cut its records short; start it again without one.";

// Nothing when the process now runs under limits of its own; else the sentence of the refusal,
// and the run must end before it reads or writes anything. Call it first, before any thread.
std::optional<std::string> takeOurOwn() noexcept;

// Whether `count` bytes written to the descriptor now go in whole under this process's file-size
// limit: anything but a regular file takes them; a regular file when they end within the limit
// from where the write starts (its end when it appends).
bool writesWhole(int descriptor, std::size_t count) noexcept;

// A refusal written whole or not at all: `bytes` to the descriptor when they fit there, else the
// sentence and a line feed to standard error when they fit there (an output file the limit would
// cut the document in, say).
void sayRefusal(int descriptor, ByteView bytes, std::string_view sentence) noexcept;

}  // namespace vantle::EntryLimits
