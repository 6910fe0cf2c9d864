#include "Vantle/Assist/AssistReprovisionLane.h"

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"

#include <algorithm>
#include <exception>
#include <set>

namespace vantle::AssistReprovisionLane {

namespace {

std::string count(std::size_t n) { return std::to_string(n); }

bool holdsDevice(const SecretGroup& group, const std::string& keyId) {
    return std::any_of(group.parties.begin(), group.parties.end(), [&](const Party& party) {
        return std::any_of(party.devices.begin(), party.devices.end(), [&](const DeviceKeyReference& d) { return d.id == keyId; });
    });
}

}  // namespace

BridgeJSONValue Receipt::toJSON() const {
    BridgeJSONValue object = DocumentFields::encode(*this);
    object.set("status", status());
    return object;
}

CollectedOffers collectOffers(const std::vector<SecretGroup>& groups, const RelayMailbox& pairing,
                              const std::function<std::shared_ptr<const DeviceIdentity>()>& loadIdentity) {
    std::string localKeyId;
    try {
        const std::shared_ptr<const DeviceIdentity> identity = loadIdentity();
        if (!identity) return {{}, false};
        localKeyId = identity->publicKey().keyID();
    } catch (...) {
        return {{}, false};
    }
    CollectedOffers collected{{}, true};
    for (const SecretGroup& group : groups) {
        if (!holdsDevice(group, localKeyId)) continue;
        try {
            // A payload that is not an offer is dropped here, and left for the relay to expire.
            for (auto& item :
                 pairing.fetch<AssistTunnelKeyOffer>(RelayMessageKinds::assistTunnelKeyOffer, GroupId(group.id), DeviceKeyId(localKeyId)))
                collected.offers.push_back(std::move(item.message));
        } catch (...) {
            collected.offersChecked = false;
        }
    }
    return collected;
}

std::string note(const AssistTunnelKeyRetention::Plan& plan, const AssistTunnelKeyOfferIntake::Outcome& intake, bool offersChecked,
                 bool execute) {
    std::vector<std::string> sentences;
    sentences.push_back(execute ? "Reinstalled only the tunnel keys of grants that are still live."
                                : "Preview only. Re-run with --confirm to reinstall the restorable keys. Production mutations are "
                                  "never automatic (constitution \u00a7 8).");
    if (const std::size_t n = plan.refusedExpired.size(); n != 0) {
        sentences.push_back("Refused " + count(n) + (n == 1 ? " retained key" : " retained keys") +
                            " whose grant is no longer live: the gate is grant validity, not possession of the key. Run `assist "
                            "sweep --confirm` to drop " +
                            (n == 1 ? "it" : "them") + " from this computer.");
    }
    if (const std::size_t n = intake.offeredGrantIds.size(); n != 0) {
        sentences.push_back(count(n) + (n == 1 ? " key was" : " keys were") +
                            " supplied by the peer itself, which published it after finding the connector refusing it. An offer "
                            "is NOT an approval: it is usable only against a grant that is already live and human-approved, must "
                            "be signed by the device that granted it, and changes only how that computer reaches the rendezvous.");
    }
    if (const std::size_t n = intake.rotatedGrantIds.size(); n != 0) {
        sentences.push_back(count(n) + (n == 1 ? " live grant's peer now dials" : " live grants' peers now dial") +
                            " with a DIFFERENT key than this computer cached \u2014 reinstalled or restored. " +
                            (execute ? "The offered key was taken." : "Re-run with --confirm to take the offered key."));
    }
    if (const std::size_t n = intake.refusedOffers.size(); n != 0) {
        sentences.push_back("Refused " + count(n) + (n == 1 ? " tunnel-key offer" : " tunnel-key offers") +
                            " that did not verify against a live grant.");
    }
    if (const std::size_t n = plan.unrecoverable.size(); n != 0) {
        sentences.push_back(count(n) + (n == 1 ? " live grant is" : " live grants are") +
                            " absent from the connector with no retained key here and no offer from the peer \u2014 approved "
                            "before key retention existed, and that computer is either asleep or on a build that cannot "
                            "publish. A fresh request/approve or the peer's own `assist key` output can restore " +
                            (n == 1 ? "it." : "them."));
    }
    if (!offersChecked) {
        sentences.push_back(
            "The relay could not be asked for tunnel-key offers, so an unrecoverable grant here means unknown, not unoffered.");
    }
    sentences.push_back(
        "A key on the connector is not access on its own: the peer's daemon must still dial out, and their cut and "
        "the grant's expiry remain independent paths to the same end.");
    std::string text;
    for (const std::string& sentence : sentences) text += (text.empty() ? "" : " ") + sentence;
    return text;
}

Receipt reprovision(bool execute, BridgeDate now, AssistConnectorClient& client, const OutboundAssistStore& store,
                    const GroupRegistry& registry, const RelayMailbox& pairing,
                    const std::function<std::shared_ptr<const DeviceIdentity>()>& loadIdentity) {
    const std::vector<AssistConnectorKey> connectorKeys = client.assistTunnelKeys();
    std::vector<SecretGroup> groups;
    try {
        groups = registry.groups();
    } catch (...) {
    }
    const CollectedOffers collected = collectOffers(groups, pairing, loadIdentity);
    std::vector<OutboundAssistGrant> grants;
    try {
        grants = store.grants();
    } catch (...) {
    }

    const AssistTunnelKeyOfferIntake::Outcome intake =
        AssistTunnelKeyOfferIntake::apply(grants, collected.offers, groups, /*adoptRotations=*/execute, now);
    // A key an offer supplied where none was kept is retained even in a preview; a rotated key
    // replaces the retained one only when the operator confirmed.
    std::vector<std::string> persist = intake.offeredGrantIds;
    if (execute) persist.insert(persist.end(), intake.rotatedGrantIds.begin(), intake.rotatedGrantIds.end());
    for (const std::string& id : persist) {
        const auto updated =
            std::find_if(intake.grants.begin(), intake.grants.end(), [&](const OutboundAssistGrant& g) { return g.requestId == id; });
        if (updated == intake.grants.end()) continue;
        try {
            store.upsert(*updated);
        } catch (...) {
        }
    }

    std::set<std::string> listed;
    for (const AssistConnectorKey& key : connectorKeys) listed.insert(key.grantId);
    const AssistTunnelKeyRetention::Plan plan = AssistTunnelKeyRetention::plan(intake.grants, listed, now);

    Receipt receipt;
    receipt.generatedAt = now;
    receipt.executed = execute;
    for (const auto& row : plan.installable) receipt.restorableGrantIds.push_back(row.grantId);
    if (execute) {
        for (const auto& row : plan.installable) {
            try {
                (void)client.addAssistTunnelKey(row.grantId, row.tunnelPublicKey);
                receipt.installedGrantIds.push_back(row.grantId);
            } catch (...) {
                receipt.failures.push_back({row.grantId, describe(std::current_exception())});
            }
        }
    }
    receipt.alreadyInstalledGrantIds = plan.alreadyInstalled;
    receipt.unrecoverableGrantIds = plan.unrecoverable;
    receipt.offeredGrantIds = intake.offeredGrantIds;
    receipt.rotatedGrantIds = intake.rotatedGrantIds;
    receipt.refusedOffers = intake.refusedOffers;
    receipt.offersReceived = static_cast<std::int64_t>(collected.offers.size());
    receipt.offersChecked = collected.offersChecked;
    receipt.refusedExpiredGrantIds = plan.refusedExpired;
    receipt.note = note(plan, intake, collected.offersChecked, execute);
    return receipt;
}

int run(const std::vector<std::string>& arguments) {
    const bool execute = std::find(arguments.begin() + 1, arguments.end(), "--confirm") != arguments.end();
    const BridgeDate now = Clock::system().now();
    return AssistLaneReceipt::emit([&] {
        TollhouseAssistConnectorClient client{TollhouseClient(TollhouseRunner::forCurrentAccount())};
        const HTTPRelayMailbox pairing(RelayBaseURL::current());
        return reprovision(execute, now, client, OutboundAssistStore(), GroupRegistry(), pairing,
                           [] { return DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate(); });
    });
}

}  // namespace vantle::AssistReprovisionLane
