#pragma once

// What the code checks keep between runs in the item store under the protected state root (the
// executables' digests, the signature checks' verdicts): small texts, one per account of a
// service. The store is never required: a store that cannot be reached reads as empty and keeps
// nothing, and every failure of it is ignored, costing only a later check's time.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::CheckCache {

// The text kept under account of service; nothing when none is kept or the store cannot be read.
std::optional<std::string> read(std::string_view service, const std::string& account);

// Keeps text under account of service in place of any earlier one, then removes each other
// account `sweeps` names, told whether the service now holds more than `limit` entries.
void keep(std::string_view service, const std::string& account, std::string_view text, std::size_t limit,
          const std::function<bool(const std::string& other, bool overFull)>& sweeps);

}  // namespace vantle::CheckCache
