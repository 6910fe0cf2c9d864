#pragma once

// What the code checks keep between runs (the executables' digests, the signature checks'
// verdicts): small texts, one per account of a service, in this process's memory and in the item
// store under the protected state root, which only the installed app, tool and broker can write.
// Root keeps them in memory only, so that no privileged step writes into a user's state. The
// store is never required: a store that cannot be reached reads as empty and keeps nothing, and
// every failure of it is ignored, costing only a later check's time.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::CheckCache {

// The text kept under account of service that `accepts` takes; nothing when none is kept, the
// store cannot be read or the kept text is not one `accepts` takes.
std::optional<std::string> read(std::string_view service, const std::string& account,
                                const std::function<bool(std::string_view text)>& accepts);

// Keeps text under account of service in place of any earlier one, then removes from the store
// each other account `sweeps` names, told whether the service now holds more than `limit` entries.
void keep(std::string_view service, const std::string& account, std::string_view text, std::size_t limit,
          const std::function<bool(const std::string& other, bool overFull)>& sweeps);

}  // namespace vantle::CheckCache
