#include "Vantle/Keychain/OlderVersionTrace.h"

#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <string_view>

namespace vantle::OlderVersionTrace {

namespace {

constexpr std::string_view folder = "Trace/v1";
constexpr std::string_view fileName = "earlier-version";
constexpr std::string_view lockName = ".earlier-version.lock";
constexpr std::string_view present = "vantle.earlier-version.v1 present\n";
constexpr std::string_view absent = "vantle.earlier-version.v1 absent\n";

bool recordIsThere(const ProtectedFolder& records) { return records.readOwnPrivateIfExists(fileName, 256).has_value(); }

}  // namespace

// decision STO-12
void recordAtFirstStart() noexcept {
    try {
        if (ProtectedFolder::mayHold(std::string(folder) + "/" + std::string(fileName))) {
            const auto records = ProtectedFolder::openIfExists(folder);
            if (records && recordIsThere(*records)) return;
        }
        // The first start: looked at and written under the lock, so two first starts at once write
        // one record, and neither goes on to a lane before it is there.
        const ProtectedFolder records = ProtectedFolder::open(folder);
        const FileDescriptor lock = records.lockFile(lockName);
        if (recordIsThere(records)) return;
        bool identity = false;
        try {
            identity = DeviceIdentityStore(Locations::mainBundlePath()).exists();
        } catch (...) {
        }
        records.writeAtomically(fileName, viewOf(identity ? present : absent));
    } catch (...) {
        // No protected state to record in: nothing of this start can write one either.
    }
}

bool recorded() noexcept {
    try {
        const auto records = ProtectedFolder::openIfExists(folder);
        return records && recordIsThere(*records);
    } catch (...) {
        return false;
    }
}

bool ranHere() noexcept {
    try {
        const auto records = ProtectedFolder::openIfExists(folder);
        if (!records) return false;
        const auto bytes = records->readOwnPrivateIfExists(fileName, 256);
        return bytes && stringOf(*bytes) == present;
    } catch (...) {
        return false;
    }
}

}  // namespace vantle::OlderVersionTrace
