#pragma once

// The fixture of the desks and polls that answer a peer through the stand-in relay (real HTTPS on
// a loopback port): the relay in a temporary folder of the test's own, trusted while the test
// runs; this device's identity and a peer's; the recording desk host; and, for a desk that asks
// for the device owner's password, the real device authenticator answering from a script file
// the test writes. A derived fixture calls startRelay in its SetUp, after skipping where the
// test build's seams are missing.

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"
#include "support/FileContents.h"
#include "support/DeskHostDouble.h"
#include "support/GroupFixtures.h"
#include "support/TemporaryFolder.h"
#include "support/TrustedRelayStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::testing {

class RelayDeskTest : public ::testing::Test {
protected:
    // The folder and the trusted relay in it; with `scriptedOwner` the device authenticator
    // answers from the script file, empty to begin with.
    void startRelay(std::string_view prefix, bool scriptedOwner) {
        folder.emplace(prefix, "/tmp");
        trustedRelay.emplace(folder->path());
        relay = &trustedRelay->standIn();
#if defined(VANTLE_TEST_HOOKS)
        if (scriptedOwner) {
            TestHooks::setDeviceAuthenticationScriptOverride(folder->path() / "answers");
            ownerScripted = true;
            script("");
        }
#else
        (void)scriptedOwner;
#endif
    }
    // A derived fixture releases its desk first, then calls this.
    void TearDown() override {
#if defined(VANTLE_TEST_HOOKS)
        if (ownerScripted) TestHooks::setDeviceAuthenticationScriptOverride(std::nullopt);
#endif
        relay = nullptr;
        trustedRelay.reset();
        folder.reset();
    }

    // The device owner's check through the real authenticator; each reason asked is recorded.
    DeviceOwnerCheck ownerCheck() {
        return [this](std::string reason, std::function<void(std::exception_ptr)> then) {
            reasons.push_back(reason);
            std::exception_ptr failure;
            try {
                authenticator->evaluateDeviceOwner(reason);
            } catch (...) {
                failure = std::current_exception();
            }
            then(failure);
        };
    }
    void script(const std::string& lines) { std::ofstream(folder->path() / "answers") << lines; }
    std::string scriptLeft() const { return readText(folder->path() / "answers"); }

    HTTPRelayMailbox runtime() const { return HTTPRelayMailbox(relay->baseURL()); }
    std::string myKey() const { return me->publicKey().keyID(); }
    std::string peerKey() const { return peer.publicKey().keyID(); }
    // How many times a mailbox was listed.
    std::size_t listings() const {
        const auto lines = relay->requestLines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("GET /v1/groups/"); }));
    }

    std::optional<TemporaryFolder> folder;
    std::optional<TrustedRelayStandIn> trustedRelay;
    standins::RelayStandIn* relay = nullptr;  // the stand-in of trustedRelay, which the tests steer
    std::shared_ptr<const DeviceIdentity> me = std::make_shared<const DeviceIdentity>();
    DeviceIdentity peer;
    RecordingDeskHost host;
    std::shared_ptr<DeviceAuthenticator> authenticator = std::make_shared<DeviceAuthenticator>();
    std::vector<std::string> reasons;

private:
    bool ownerScripted = false;
};

}  // namespace vantle::testing
