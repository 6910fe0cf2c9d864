#include "Vantle/Keychain/OlderVersionTrace.h"

#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "VantlePlatform/Files/BundleLayout.h"

namespace vantle::OlderVersionTrace {

// decision STO-08
bool ranHere() noexcept {
    try {
        return DeviceIdentityStore(Locations::mainBundlePath()).exists();
    } catch (...) {
        return false;
    }
}

}  // namespace vantle::OlderVersionTrace
