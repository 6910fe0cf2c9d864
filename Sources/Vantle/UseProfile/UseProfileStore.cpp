/*
 * Keeps a use profile in the user defaults as raw capability tokens, with reading and writing
 * sharing one key and one spelling.
 */
#include "Vantle/UseProfile/UseProfileStore.h"

#include <set>
#include <string>
#include <vector>

namespace vantle::UseProfileStore {

std::optional<UseProfile> stored(const UserDefaults& defaults) noexcept {
    try {
        auto tokens = defaults.stringList(defaultsKey);
        if (!tokens) return std::nullopt;
        // Repeated tokens collapse in the set; an empty list still yields a profile, unlike a
        // missing one.
        std::set<UseCapability> named;
        for (const auto& token : *tokens)
            if (auto capability = fromRawValue<UseCapability>(token)) named.insert(*capability);
        return UseProfile(std::move(named));
    } catch (...) {
        // A throw must stop here, since leaving a noexcept function would terminate the process.
        return std::nullopt;
    }
}

void save(const UseProfile& profile, UserDefaults& defaults) {
    std::vector<std::string> tokens;
    for (auto capability : profile.ordered()) tokens.emplace_back(rawValue(capability));
    defaults.setStringList(defaultsKey, tokens);
}

}  // namespace vantle::UseProfileStore
