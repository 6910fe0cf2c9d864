#pragma once

// The device-owner check of this system: polkit's action of this install (deviceOwnerAction,
// auth_self, never kept), asked for this process with user interaction allowed, so that the
// desktop's own authentication agent asks the person (on GNOME the shell, drawn by the compositor
// and reading the keyboard itself; fingerprints or a security key where polkit's PAM stack takes
// them). Each call is a fresh check: nothing is cached. The process holds its own agent slot
// (PolkitAuthority::holdAgentSlot): where another program holds it, nothing is asked.
//
// Where polkit answers that no authentication agent serves this process (or reached our own slot,
// which it does only when the session has no agent), the check falls back to PAM's service of this
// install (serviceName, the file /etc/pam.d/<serviceName> that the install writes; without it
// PAM's "other" applies) through the password prompt that the caller supplies, a window that the
// person's own programs can read and drive. Once an agent has answered this user (a record in the
// user's protected state, written only for a desktop agent's yes or dismissal), that fallback is
// refused: an agent that is missing then was stopped. An installed copy that cannot read its
// protected state refuses it too, and so does every answer other than polkit's "no agent".
//
// Errors: PamError userCancel when the person dismisses the agent's dialog or cancels the prompt;
// PamError failed with notConfirmedSentence when polkit does not authorize and no agent's
// dismissal came (a rule that says no, an agent that failed or ended), and PAM's own failures with
// their code on the fallback; AgentBridgeError case io slotTakenSentence when another program
// holds this process's agent slot, systemBusUnreachableSentence when the system bus refuses or drops
// the connection, systemBusNotRunningSentence when no system bus runs, polkitUnavailableSentence when
// polkit does not take the check, "Device authentication is unavailable" when no check can be held
// otherwise (no agent and no prompt, no user entry, PAM does not start), "Device authentication did not complete" when
// no answer comes, and noAgentAnymoreSentence when an agent has served this user and none does
// now (noAgentOutsideSessionSentence for a process that logind puts in no session, a lane through
// the user manager's; noAgentInTerminalSessionSentence for a lane in a login session, its
// terminal's); whatever the prompt itself throws.

#include "VantlePlatform/Session/DesktopBus.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantlePlatform/Session/DeviceOwnerStep.h"
#include "VantlePlatform/Session/PamAuthentication.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

// The person's side of the fallback's conversation (the app's password dialog; never a terminal).
struct DeviceOwnerPrompt {
    // Asks for the account password, showing the caller's reason (shownReason) and PAM's prompt text.
    // Returns nothing when the person cancels.
    std::function<std::optional<SecretBytes>(const std::string& reason, const std::string& prompt)> password;
    // Shows one of PAM's texts (optional), as plain text.
    std::function<void(const std::string& reason, PamMessageKind kind, const std::string& text)> show;
    // Keeps the caller's reason in view while the desktop's authentication agent asks (optional):
    // runs `ask`, which waits for the agent's answer, and returns once it has. The agent shows only
    // the action's one fixed message, so a caller with no window of its own that names the step (a
    // lane run) shows the reason here, or the person would confirm a step they cannot see.
    std::function<void(const std::string& reason, const std::function<void()>& ask)> whileAgentAsks;
};

class DeviceAuthenticator final : public DeviceAuthenticationEvaluating {
public:
    // The reason as every window of the check shows it: the holders' one-sentence reasons are
    // written both with and without a closing full stop, so a single one is dropped and they all
    // read alike. An ellipsis, any other ending and a reason of several sentences or lines stay.
    static std::string shownReason(const std::string& reason);

    // Who asks: the app, or a lane. A lane runs under the tool, in the login session of the
    // terminal it was started from (or through the user manager, in none), so where no agent
    // answers there its refusal says where to run the step.
    enum class Holder { app, lane };

    // Without a prompt there is no fallback: where no agent serves, every call is "Device
    // authentication is unavailable".
    DeviceAuthenticator() = default;
    explicit DeviceAuthenticator(Holder holder);
    explicit DeviceAuthenticator(DeviceOwnerPrompt prompt, Holder holder = Holder::app);
    // Test build only: PAM alone, its configuration for the service read from
    // `configurationFolder`; polkit is not asked. Declared in every build, so that this header
    // reads the same in all of them (the release check takes the test build's objects of the
    // sources that include it); defined only in the test build, so a release that called it would
    // not link, nor would its windows library load.
    DeviceAuthenticator(DeviceOwnerPrompt prompt, std::filesystem::path configurationFolder);

    // Asked for a step (DeviceOwnerStep::current) that is withdrawn, it ends with PamError
    // userCancel and records no agent's answer.
    void evaluateDeviceOwner(const std::string& reason) override;

    // Both named for the installed place, so that each install on a computer has its own.
    static const char* const serviceName;
    static const char* const deviceOwnerAction;
    static constexpr const char* noAgentAnymoreSentence = DeviceOwnerRefusal::noAgentAnymore;
    static constexpr const char* noAgentOutsideSessionSentence = DeviceOwnerRefusal::noAgentOutsideSession;
    static constexpr const char* noAgentInTerminalSessionSentence = DeviceOwnerRefusal::noAgentInTerminalSession;
    static constexpr const char* slotTakenSentence = DeviceOwnerRefusal::slotTaken;
    static constexpr const char* systemBusUnreachableSentence = DeviceOwnerRefusal::systemBusUnreachable;
    static constexpr const char* systemBusNotRunningSentence = DeviceOwnerRefusal::systemBusNotRunning;
    static constexpr const char* polkitUnavailableSentence = DeviceOwnerRefusal::polkitUnavailable;

private:
    DeviceOwnerPrompt prompt_;
    Holder holder_ = Holder::app;
    PamAuthentication service_{serviceName};
    bool pamOnly_ = false;
};

}  // namespace vantle
