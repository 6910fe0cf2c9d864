#pragma once

// `Vantle --operator-ingest <name> (--from-file <path> | --from-stdin) [--json-pointer <pointer>]
// [--supersedes-incident <id>]`: stores a value from a file or standard input after the device
// owner authenticated, and answers with a value-free receipt.

#include "VantleOperatorProtocol/OperatorIngestSource.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::OperatorIngestLane {

inline constexpr std::string_view flag = "--operator-ingest";
inline constexpr std::string_view usageMessage =
    "Usage: Vantle --operator-ingest <name> (--from-file <path> | --from-stdin) [--json-pointer <pointer>]";
inline constexpr std::size_t maximumErrorCharacters = 500;

struct Arguments {
    std::string name;
    OperatorIngestSource source;
    std::optional<std::string> supersedesIncident;
    friend bool operator==(const Arguments&, const Arguments&) = default;
};

// The arguments after the flag. Throws OperatorError::invalid with the lane's sentences.
Arguments parseArguments(const std::vector<std::string>& arguments);

// The lane, given its arguments (the flag first): writes the receipt or the error and gives the
// status (64 for its grammar, 1 for a failed ingest).
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::OperatorIngestLane
