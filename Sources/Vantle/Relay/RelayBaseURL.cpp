#include "Vantle/Relay/RelayBaseURL.h"

#include "VantlePlatform/TestHooks.h"

#include <string_view>

#ifndef VANTLE_RELAY_BASE_URL
#define VANTLE_RELAY_BASE_URL ""
#endif

namespace vantle::RelayBaseURL {

std::string current() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto url = TestHooks::relayBaseURLOverride()) return *url;
#endif
    constexpr std::string_view built = VANTLE_RELAY_BASE_URL;
    // Only TLS to the relay: a build setting of any other form counts as none.
    return built.starts_with("https://") ? std::string(built) : std::string();
}

}  // namespace vantle::RelayBaseURL
