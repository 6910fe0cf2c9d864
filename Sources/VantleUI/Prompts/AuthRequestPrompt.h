#pragma once

// The prompt in which the person confirms presence for a peer device of one of their groups:
// who asks and why, that approving proves presence and grants no access, Decline and Approve.
// The answer itself (authentication, signing, posting) is the model's; this window only asks
// for it. AuthRequestPromptPresentation holds what the window shows, tested without pixels.

#include "Vantle/Intake/PendingRequests.h"
#include "VantleUI/Prompts/PeerRequestPromptWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

class ShellEvents;
class DeviceConfirmationDesk;

using AuthRequestPromptState = PeerRequestPromptState<AuthRequest>;

// The headline: "<name> is asking you to confirm".
struct AuthRequestPromptPresentation : PeerRequestPromptPresentation {
    std::string explanation;

    static AuthRequestPromptPresentation of(const AuthRequestPromptState& state);
    static constexpr const char* windowTitle = "Confirmation Requested";
};

class AuthRequestPromptWindow final : public PeerRequestPromptWindow {
public:
    // Shows the desk's request; `onCancel` declines. The approval goes to `approve`, which the
    // desk's relay answer installs; without it Approve does nothing.
    AuthRequestPromptWindow(std::shared_ptr<DeviceConfirmationDesk> desk, ShellEvents& events, std::function<void()> onCancel,
                            std::function<void()> approve = {});
    void refresh(const AuthRequestPromptState& state);

private:
    std::weak_ptr<DeviceConfirmationDesk> desk_;
};

}  // namespace vantle
