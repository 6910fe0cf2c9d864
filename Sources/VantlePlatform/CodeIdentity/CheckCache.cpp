#include "VantlePlatform/CodeIdentity/CheckCache.h"

#include "VantlePlatform/ItemStore/KeychainItems.h"

namespace vantle::CheckCache {

std::optional<std::string> read(std::string_view service, const std::string& account) {
    try {
        KeychainItems items;
        auto value = items.data(service, account);
        if (!value) return std::nullopt;
        return stringOf(value->exposedView());
    } catch (...) {
        return std::nullopt;
    }
}

void keep(std::string_view service, const std::string& account, std::string_view text, std::size_t limit,
          const std::function<bool(const std::string& other, bool overFull)>& sweeps) {
    try {
        KeychainItems items;
        const ByteView bytes = viewOf(text);
        try {
            items.add(service, account, bytes);
        } catch (const KeychainItemsError& error) {
            if (error.kind() != KeychainItemsError::Case::duplicateItem) return;
            items.update(service, account, bytes);
        }
        const auto listing = items.allAttributes(service);
        const bool overFull = listing.items.size() > limit;
        for (const auto& item : listing.items) {
            if (item.account == account) continue;
            if (sweeps(item.account, overFull)) (void)items.remove(service, item.account);
        }
    } catch (...) {
        // Only a later check's time is lost.
    }
}

}  // namespace vantle::CheckCache
