#pragma once

// The requesting side's watch over the rendezvous connector (at start-up, then about every ten
// minutes): while this computer holds a live outbound grant, the production tool is asked which
// tunnel keys the connector admits, and a live grant it would not let through is told to the
// person, once per distinct set of such grants, in the activity and as a desktop notification.
//
// Its state is three fields, published by the model:
// - the defect: the summary of the unserved grants, absent when every live grant is served;
// - unknown: set while the key list cannot be read (announced once when it first fails; the
//   defect keeps its value meanwhile);
// - the fingerprint of the last set announced, so the same set is not announced twice. Nothing
//   to check (no live grant) and all served clear it, so a set that comes back is told again.
//
// The grant file read (under its store lock) and the tool run happen off the main thread; the
// notification is posted off it too, since the notification service may be slow to answer.

#include "Vantle/Assist/AssistConnectorClient.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// The properties of the AssistConnectorDesk that its windows follow.
enum class AssistConnectorDeskProperty { assistConnectorDefect, assistConnectorUnknown };

constexpr auto enumNames(AssistConnectorDeskProperty) {
    return std::to_array<EnumName<AssistConnectorDeskProperty>>({
        {AssistConnectorDeskProperty::assistConnectorDefect, "assistConnectorDefect"},
        {AssistConnectorDeskProperty::assistConnectorUnknown, "assistConnectorUnknown"},
    });
}

class AssistConnectorDesk : public Observable<AssistConnectorDeskProperty>, public std::enable_shared_from_this<AssistConnectorDesk> {
public:
    using Property = AssistConnectorDeskProperty;

    static constexpr std::string_view unknownMessage =
        "Could not ask production which assist tunnel keys are installed, so whether granted peers can reach us is unknown.";
    static constexpr std::string_view unservedNotificationTail = " granted assist and the connector will not let them through.";

    struct Ports {
        // The outbound grants; none counts as no grant.
        std::optional<OutboundAssistStore> grants;
        // A freshly built connector client for each reconciliation (the production tool of the account).
        std::function<std::unique_ptr<AssistConnectorClient>()> connector;
        // Posts the desktop notification (fingerprint, body); the assist session notifier when absent.
        std::function<void(const std::string& fingerprint, const std::string& body)> notify;
        // The wall clock; the system clock when absent.
        std::function<BridgeDate()> now;
        BackgroundRunner background;
        std::shared_ptr<MainExecutor> executor;
    };

    AssistConnectorDesk(DeskHost& host, Ports ports) : host_(host), ports_(std::move(ports)) {}

    // One reconciliation; `done` runs on the main thread when it is over. Never fails.
    void reconcile(std::function<void()> done);

    const std::optional<std::string>& defect() const { return defect_; }
    const std::optional<std::string>& unknown() const { return unknown_; }
    const std::optional<std::string>& announcedFingerprint() const { return announcedFingerprint_; }

private:
    struct Reading;
    static Reading read(const Ports& ports);
    void apply(Reading reading);
    void setDefect(std::optional<std::string> value);
    void setUnknown(std::optional<std::string> value);

    DeskHost& host_;
    Ports ports_;
    bool reconciling_ = false;
    std::optional<std::string> defect_;
    std::optional<std::string> unknown_;
    std::optional<std::string> announcedFingerprint_;
};

}  // namespace vantle
