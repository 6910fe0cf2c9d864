#pragma once

// The app lanes behind `vantle keys read`, `keys ingest` and `keys list`. Each writes one output
// (a read: the bare value and a line feed) and gives its exit status: 0 done, 1 the work failed,
// 64 a usage error.

#include <string>
#include <string_view>
#include <vector>

namespace vantle::ProjectKeysLanes {

inline constexpr std::string_view readFlag = "--project-keys-read";
inline constexpr std::string_view ingestFlag = "--project-keys-ingest";
inline constexpr std::string_view listFlag = "--project-keys-list";

inline constexpr std::string_view readUsage = "Usage: Vantle --project-keys-read <project> <field>";
inline constexpr std::string_view ingestUsage =
    "Usage: Vantle --project-keys-ingest <project> <field> (--from-file <path> | --from-stdin) [--json-pointer <pointer>]";
inline constexpr std::string_view listUsage = "Usage: Vantle --project-keys-list [--project <project>]";

// The refusal of a read whose standard output is a terminal.
std::string terminalRefusal();

// Each takes the lane arguments, the flag first.
int read(const std::vector<std::string>& arguments);
int ingest(const std::vector<std::string>& arguments);
int list(const std::vector<std::string>& arguments);

}  // namespace vantle::ProjectKeysLanes
