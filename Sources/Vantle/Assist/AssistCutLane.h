#pragma once

// `--assist-cut <grantId> --group <project>`: ends a grant this computer holds before it expires.
// It signs a cut for the grant, delivers it through the relay to the devices of the peer that
// granted the access, whose tunnel daemon applies it on its next pass whether or not their app is
// open, and then drops the grant's local outbound record. Nothing local changes unless at least
// one device took the cut.

#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDocuments/DocumentFields.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::AssistCutLane {

inline constexpr std::string_view flag = "--assist-cut";
inline constexpr std::string_view usage = "Usage: Vantle --assist-cut <grantId> --group <project>";
inline constexpr std::string_view note =
    "The peer's tunnel daemon applies this on its next poll, with or without their app open. Their own cut and the "
    "grant's expiry remain independent paths to the same end.";

struct Arguments {
    std::string requestId;
    std::string project;
    friend bool operator==(const Arguments&, const Arguments&) = default;
};

// The grant id second (never beginning with "--"), then key/value pairs from the third argument;
// the last "--group" pair wins and other pairs are skipped whole. Nothing means the usage error.
std::optional<Arguments> parse(const std::vector<std::string>& arguments);

struct Receipt {
    BridgeDate generatedAt{};
    std::string requestId;
    std::string project;
    std::vector<std::string> deliveredToDeviceIds;
    bool localRecordRemoved = false;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("generatedAt", &Receipt::generatedAt), field("requestId", &Receipt::requestId),
                               field("project", &Receipt::project), field("deliveredToDeviceIds", &Receipt::deliveredToDeviceIds),
                               field("localRecordRemoved", &Receipt::localRecordRemoved));
    }
    // status "ok", the fields above and the note.
    BridgeJSONValue toJSON() const;
};

// Throws the identity's, the registry's and the signing errors, and AssistError::invalid
// with "No group for project <project>", "No peer device to deliver the cut to in <project>" or
// "The cut could not be delivered to any peer device".
Receipt send(const std::string& requestId, const std::string& project, std::shared_ptr<const DeviceIdentity> device,
             const GroupRegistry& registry, const RelayMailbox& pairing, const OutboundAssistStore& outboundStore, BridgeDate now);

// The lane: usage error 64, receipt 0, error document 1.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::AssistCutLane
