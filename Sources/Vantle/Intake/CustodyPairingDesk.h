#pragma once

// The desk of custody pairing: the ceremony in which two of the person's devices confirm each
// other for a project's recovery. It holds the one ceremony under way and its window, and the
// projects whose ceremony the person closed: those are not reopened by the relay poll until an
// agent asks again.

#include "Vantle/Intake/PendingRequests.h"
#include "Vantle/Intake/PromptHost.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vantle {

class CustodyPairingDesk : public std::enable_shared_from_this<CustodyPairingDesk> {
public:
    using Factory = std::function<std::shared_ptr<CustodyPairingCeremonyModelling>(const std::string&)>;

    struct Ports {
        std::shared_ptr<PromptHost> prompts;
        // Builds a ceremony for a project (the groups subsystem installs the real one); none
        // presents nothing.
        Factory factory;
    };

    explicit CustodyPairingDesk(Ports ports) : ports_(std::move(ports)) {}

    void setFactory(Factory factory) { ports_.factory = std::move(factory); }
    const std::shared_ptr<CustodyPairingCeremonyModelling>& ceremony() const { return ceremony_; }
    // Shows the project's ceremony, starting a new one when none is under way for it; one the
    // person closed is shown again only when `autoStart` (an agent asked).
    void present(const std::string& project, bool autoStart);
    // The window's close action: the ceremony ends and its project is snoozed.
    void clear();
    // Brings the window forward if there is one.
    void showWindowIfAny();
    // Closes the window as the app and releases it.
    void closeWindow();
    // Whether a ceremony window exists; the relay poll opens none meanwhile.
    bool hasWindow() const { return window_.has_value(); }
    // What the person closed, for the life of the app: projects and the ceremonies under way then.
    const std::set<std::string>& snoozedProjects() const { return snoozedProjects_; }
    const std::set<std::string>& snoozedCeremonyIds() const { return snoozedCeremonyIds_; }

private:
    Ports ports_;
    std::shared_ptr<CustodyPairingCeremonyModelling> ceremony_;
    // Present from the window's making until it is closed (a host may make no window at all).
    std::optional<std::unique_ptr<PromptWindow>> window_;
    std::set<std::string> snoozedProjects_;
    std::set<std::string> snoozedCeremonyIds_;
};

}  // namespace vantle
