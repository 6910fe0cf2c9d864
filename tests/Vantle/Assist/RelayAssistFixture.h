#pragma once

// Shared pieces of the assist tests that talk to the stand-in relay: two computers' identities,
// a group of their two parties, the stand-in trusted for this process, and readers of what was
// posted to it.

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"
#include "support/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantle::assisttest {

inline BridgeDate wholeSecondsNow() { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }

inline Party party(std::string id, std::string name, const std::vector<const DeviceIdentity*>& devices, BridgeDate when) {
    Party p;
    p.id = std::move(id);
    p.displayName = std::move(name);
    p.role = PartyRole::equal;
    for (const DeviceIdentity* device : devices) {
        DeviceKeyReference reference;
        reference.id = device->publicKey().keyID();
        reference.addedAt = when;
        p.devices.push_back(std::move(reference));
    }
    p.addedAt = when;
    return p;
}

inline SecretGroup group(std::string id, std::string project, std::string displayName, std::vector<Party> parties, BridgeDate when) {
    SecretGroup g;
    g.id = std::move(id);
    g.project = std::move(project);
    g.displayName = std::move(displayName);
    // The registry holds only groups of a valid formation: one owner, two equals, or a primary
    // and its successors.
    g.formation = parties.size() == 1   ? Formation::singleParty
                  : parties.size() == 2 ? Formation::dualPartyEqual
                                        : Formation::primarySuccessor;
    for (std::size_t index = 0; index < parties.size(); ++index) {
        parties[index].role = g.formation == Formation::singleParty      ? PartyRole::owner
                              : g.formation == Formation::dualPartyEqual ? PartyRole::equal
                              : index == 0                               ? PartyRole::primary
                                                                         : PartyRole::successor;
    }
    g.parties = std::move(parties);
    g.createdAt = when;
    g.updatedAt = when;
    return g;
}

class RelayFixture {
public:
    RelayFixture() {
        std::filesystem::create_directories(folder_.path() / "relay");
        relay_ = std::make_unique<standins::RelayStandIn>(folder_.path() / "relay");
        TestHooks::setHTTPSTrustAnchorsOverride(relay_->certificate());
    }
    ~RelayFixture() { TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt); }

    standins::RelayStandIn& relay() { return *relay_; }
    HTTPRelayMailbox pairing() const { return HTTPRelayMailbox(relay_->baseURL()); }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // The envelopes posted so far, as submitted.
    std::vector<nlohmann::json> posted() const {
        std::vector<nlohmann::json> envelopes;
        for (const std::string& body : relay_->storedBodies()) envelopes.push_back(nlohmann::json::parse(body));
        return envelopes;
    }
    // What the relay still lists for the recipient in the group under the tag.
    std::size_t waiting(std::string_view tag, std::string_view groupId, std::string_view recipient) const {
        return pairing()
            .fetch(RelayMessageKinds::tagged(tag).value(), GroupId(std::string(groupId)), DeviceKeyId(std::string(recipient)))
            .size();
    }

private:
    testing::TemporaryFolder folder_{"vt-assist-relay"};
    std::unique_ptr<standins::RelayStandIn> relay_;
};

}  // namespace vantle::assisttest
