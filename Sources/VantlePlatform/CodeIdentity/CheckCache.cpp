/*
 * Looks a text up first in a map shared by the whole process and guarded by one mutex, then in the
 * item store, whose hits are copied into the map. Writes go to the map first and then to the
 * store, where stale accounts are swept in the same pass. The mutex is held only around map
 * access, never during store calls or callbacks, so two threads may both miss and read the store.
 * For real user 0 both directions stop at the map.
 */
#include "VantlePlatform/CodeIdentity/CheckCache.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

namespace vantle::CheckCache {

namespace {

std::mutex& memoryLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::pair<std::string, std::string>, std::string>& memory() {
    static std::map<std::pair<std::string, std::string>, std::string> kept;
    return kept;
}

void remember(std::string_view service, const std::string& account, std::string_view text) {
    std::lock_guard hold(memoryLock());
    memory()[{std::string(service), account}] = std::string(text);
}

std::optional<std::string> stored(std::string_view service, const std::string& account) {
    try {
        KeychainItems items;
        auto value = items.data(service, account);
        if (!value) return std::nullopt;
        return stringOf(value->exposedView());
    } catch (...) {
        return std::nullopt;
    }
}

// Add comes first and update only follows a duplicate; any other add failure returns before the
// sweep.
void store(std::string_view service, const std::string& account, std::string_view text, std::size_t limit,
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
        // Listed after the write, so the new entry counts: with a limit of 8, the ninth entry sets
        // overFull, which then stays set for the whole loop however many are removed.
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

}  // namespace

std::optional<std::string> read(std::string_view service, const std::string& account,
                                const std::function<bool(std::string_view text)>& accepts) {
    {
        std::lock_guard hold(memoryLock());
        // Texts here were either accepted on an earlier read or passed to keep by this process, so
        // accepts is not run on them.
        if (auto found = memory().find({std::string(service), account}); found != memory().end()) return found->second;
    }
    if (realUserId() == 0) return std::nullopt;
    auto text = stored(service, account);
    if (!text || !accepts(*text)) return std::nullopt;
    remember(service, account, *text);
    return text;
}

void keep(std::string_view service, const std::string& account, std::string_view text, std::size_t limit,
          const std::function<bool(const std::string& other, bool overFull)>& sweeps) {
    remember(service, account, text);
    if (realUserId() != 0) store(service, account, text, limit, sweeps);
}

}  // namespace vantle::CheckCache
