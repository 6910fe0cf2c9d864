#pragma once

// `Vantle --group-pair --project <id> [--timeout <seconds>]`: the in-person custody pairing
// ceremony of a project's group, started as an agent would, in a short-lived process of its own
// that shows the ceremony window on the person's display. It waits until the people finish,
// close the window or the time-out passes, and prints one receipt: status "completed" (exit 0),
// "cancelled" or "timeout" (exit 1). SIGTERM and SIGINT end it at once with 143 and 130 and no
// receipt; a newer run ends an older one (the pair lock, SingleRunLock). Usage errors: 64.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::GroupPairLane {

inline constexpr std::string_view flag = "--group-pair";
inline constexpr std::string_view usage = "Usage: Vantle --group-pair --project <id> [--timeout <seconds>]";
inline constexpr double defaultTimeoutSeconds = 900;
inline constexpr double shortestTimeoutSeconds = 30;

struct Options {
    std::string project;
    double timeoutSeconds = defaultTimeoutSeconds;
};

// The options after the flag, or the message of the error document (exit 64).
struct Parsed {
    std::optional<Options> options;
    std::string error;
};
Parsed parse(const std::vector<std::string>& arguments);

// The time-out the run waits for: at least 30 s; a value that is not a number gives 30 s.
double effectiveTimeout(double seconds);

// The lane; `arguments` start with the flag.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::GroupPairLane
