#pragma once

// The stand-in relay as the relay tests set it up: serving from a folder the test gives (made if
// missing), trusted through the test build's HTTPS seam for as long as it lives, and a relay
// client that reaches it. The trust is dropped again when it ends, also when a test stops early.
// The seam exists only in the test build: elsewhere the tests that use it skip before they make
// one. A test program that uses it builds the stand-in relay in (tests/CMakeLists.txt).

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vantle::testing {

class TrustedRelayStandIn {
public:
    explicit TrustedRelayStandIn(const std::filesystem::path& folder) : standIn_(madeFolder(folder)) {
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHTTPSTrustAnchorsOverride(standIn_.certificate());
#endif
        client_ = std::make_shared<const HTTPRelayMailbox>(standIn_.baseURL());
    }
    ~TrustedRelayStandIn() {
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
#endif
    }
    TrustedRelayStandIn(const TrustedRelayStandIn&) = delete;
    TrustedRelayStandIn& operator=(const TrustedRelayStandIn&) = delete;

    standins::RelayStandIn& standIn() { return standIn_; }
    const standins::RelayStandIn& standIn() const { return standIn_; }
    std::string baseURL() const { return standIn_.baseURL(); }
    // A relay client of the stand-in, shared as the ports of desks and polls take it.
    const HTTPRelayMailbox& client() const { return *client_; }
    const std::shared_ptr<const HTTPRelayMailbox>& sharedClient() const { return client_; }

private:
    static const std::filesystem::path& madeFolder(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }

    standins::RelayStandIn standIn_;
    std::shared_ptr<const HTTPRelayMailbox> client_;
};

}  // namespace vantle::testing
