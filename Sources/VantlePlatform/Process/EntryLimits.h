#pragma once

// The limits and signal dispositions a start takes from whoever started it, made the app's own
// before anything else runs. An ignored or blocked signal and a resource limit pass through
// execve, so a program of the person's could start the setgid app or tool under a file-size limit
// with SIGXFSZ ignored: every write past the limit then comes back short, and a record (the
// earlier-version trace, an adoption mark, an audit line) would be cut where the caller chose.
// SIGXFSZ goes back to its default action, unblocked; the soft limit of open files is raised to at
// least 1024 where the hard limit allows; the soft file-size limit is raised to the hard one, and
// a hard limit below unlimited, which only the administrator can raise, refuses the run.

#include <optional>
#include <string>
#include <string_view>

namespace vantle::EntryLimits {

inline constexpr std::string_view fileSizeLimitSentence =
    "Vantle does not run under a file size limit (ulimit -f), which would cut its records short; start it again without one.";

// Nothing when the process now runs under limits of its own; else the sentence of the refusal,
// and the run must end before it reads or writes anything. Call it first, before any thread.
std::optional<std::string> takeOurOwn() noexcept;

}  // namespace vantle::EntryLimits
