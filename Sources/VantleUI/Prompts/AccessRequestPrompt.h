#pragma once

// The "Access Requested" prompt: a peer of one of the person's groups asks for time-boxed SSH
// access to this computer. It says who asks, why, for how many days and by when to answer; Approve
// approves, Escape, Decline and the close box decline. It opens with Decline in focus, so Return
// declines until the person moves to Approve. The answers are the model's (the access desk); while
// one is under way the prompt takes no other, and a close by the person does nothing.
// AccessRequestPromptPresentation holds what the window shows, tested without pixels.

#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleUI/Prompts/PeerRequestPromptWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;

namespace vantle {

class ShellEvents;
class AccessApprovalDesk;

using AccessRequestPromptState = PeerRequestPromptState<AccessRequest>;

// The headline: "<name> is asking for access to this computer".
struct AccessRequestPromptPresentation : PeerRequestPromptPresentation {
    std::string duration;  // "Requested for <n> day<s>."
    std::string explanation;
    std::string respondBy;  // "Respond by <respondByText>."

    static AccessRequestPromptPresentation of(const AccessRequestPromptState& state);
    // The request's deadline (createdAt + 48 h) as the person's locale writes it, to the minute;
    // empty without a request.
    static std::string respondByText(const std::optional<AccessRequest>& request);
    static constexpr const char* windowTitle = "Access Requested";
};

class AccessRequestPromptWindow final : public PeerRequestPromptWindow {
public:
    // Shows the desk's request; `onCancel` declines; `approve` approves (the desk's approve).
    AccessRequestPromptWindow(std::shared_ptr<AccessApprovalDesk> desk, ShellEvents& events, std::function<void()> onCancel,
                              std::function<void()> approve);
    void refresh(const AccessRequestPromptState& state);

private:
    std::weak_ptr<AccessApprovalDesk> desk_;
    QLabel* duration_;
    QLabel* explanation_;
    QLabel* respondBy_;
};

}  // namespace vantle
