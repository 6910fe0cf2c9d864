#include "VantleAgentProtocol/DeviceAuthenticator.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Session/DesktopBus.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <cstdint>

namespace vantle {

const char* const DeviceAuthenticator::serviceName = VANTLE_PAM_SERVICE;
const char* const DeviceAuthenticator::deviceOwnerAction = VANTLE_DEVICE_OWNER_ACTION;

namespace {

// How long the agent's dialog may wait for the person; polkit closes it when this process stops
// waiting.
constexpr std::uint64_t agentWaitMicroseconds = 10ull * 60 * 1'000'000;

// The record that an authentication agent has answered this user: kept in the user's protected
// state, which none of the person's programs can write or remove.
constexpr const char* recordFolder = "DeviceOwner";
constexpr const char* agentAnsweredRecord = "agent-answered";

// A copy without its protected group keeps no record (and no secrets); an installed copy that
// cannot read its protected state, and any other failure to read the record, count as an agent
// having answered, so the weaker road stays closed.
bool agentHasAnswered() noexcept {
    try {
        const auto folder = ProtectedFolder::openIfExists(recordFolder);
        return folder && folder->readOwnPrivateIfExists(agentAnsweredRecord, 64).has_value();
    } catch (const ProtectedStateError&) {
        return ProtectedGroup::isKeptAtTheDoor();
    } catch (...) {
        return true;
    }
}

void recordAgentAnswered() noexcept {
    try {
        if (const auto folder = ProtectedFolder::openIfExists(recordFolder);
            folder && folder->readOwnPrivateIfExists(agentAnsweredRecord, 64))
            return;
        ProtectedFolder::open(recordFolder).writeAtomically(agentAnsweredRecord, viewOf("1\n"));
    } catch (...) {
        // Without its state a copy has nothing to protect; the next answer tries again.
    }
}

void finish(PamAuthentication::Result result) {
    switch (result) {
    case PamAuthentication::Result::authenticated: return;
    case PamAuthentication::Result::unavailable: throw AgentBridgeError::io("Device authentication is unavailable");
    case PamAuthentication::Result::incomplete: break;
    }
    throw AgentBridgeError::io("Device authentication did not complete");
}

}  // namespace

std::string DeviceAuthenticator::shownReason(const std::string& reason) {
    const bool oneSentence = reason.find('\n') == std::string::npos && reason.find(". ") == std::string::npos;
    if (oneSentence && reason.ends_with('.') && !reason.ends_with("..")) return reason.substr(0, reason.size() - 1);
    return reason;
}

DeviceAuthenticator::DeviceAuthenticator(Holder holder) : holder_(holder) {}

DeviceAuthenticator::DeviceAuthenticator(DeviceOwnerPrompt prompt, Holder holder) : prompt_(std::move(prompt)), holder_(holder) {}

#if defined(VANTLE_TEST_HOOKS)
DeviceAuthenticator::DeviceAuthenticator(DeviceOwnerPrompt prompt, std::filesystem::path configurationFolder)
    : prompt_(std::move(prompt)), service_(serviceName, std::move(configurationFolder)), pamOnly_(true) {}
#endif

void DeviceAuthenticator::evaluateDeviceOwner(const std::string& holdersReason) {
    const std::string reason = shownReason(holdersReason);
    // The step this check is for: once it is withdrawn nobody is asked, and a check that asks stops.
    const std::shared_ptr<DeviceOwnerStep> step = DeviceOwnerStep::current();
    if (step && step->withdrawn()) throw PamError::userCancel();
#if defined(VANTLE_TEST_HOOKS)
    if (auto scripted = TestHooks::scriptedDeviceAuthentication()) return finish(*scripted);
#endif
    if (!pamOnly_) {
        using PolkitAuthority::Answer;
        Answer answer = Answer::unavailable;
        PolkitAuthority::Withdrawal withdrawal;
        const DeviceOwnerStep::Hold held = DeviceOwnerStep::hold(step, [&withdrawal] { withdrawal.withdraw(); });
        const std::function<void()> ask = [&answer, &withdrawal] {
            answer = PolkitAuthority::checkThisProcess(deviceOwnerAction, agentWaitMicroseconds, &withdrawal);
        };
        if (prompt_.whileAgentAsks)
            prompt_.whileAgentAsks(reason, ask);
        else
            ask();
        switch (answer) {
        // Only what a desktop agent answered is its record.
        case Answer::authorized: recordAgentAnswered(); return;
        case Answer::dismissed: recordAgentAnswered(); throw PamError::userCancel();
        // A rule that says no, or an agent that failed or ended: no agent's word to keep.
        case Answer::notAuthorized: throw PamError::notConfirmed();
        case Answer::incomplete: throw AgentBridgeError::io("Device authentication did not complete");
        // The step went; the person gave no answer to keep.
        case Answer::withdrawn: throw PamError::userCancel();
        case Answer::slotTaken: throw AgentBridgeError::io(slotTakenSentence);
        case Answer::busUnreachable: throw AgentBridgeError::io(systemBusUnreachableSentence);
        case Answer::busNotRunning: throw AgentBridgeError::io(systemBusNotRunningSentence);
        case Answer::unavailable: throw AgentBridgeError::io(polkitUnavailableSentence);
        // The weaker road opens only on polkit's own answer that no agent serves.
        case Answer::noAgent:
            if (agentHasAnswered()) {
                // polkit asked the session this process is in: a lane's is its terminal's, which
                // may be another login than the desktop's; in none, the one logind takes as the
                // display.
                const std::optional<bool> inSession = PolkitAuthority::thisProcessIsInALoginSession();
                if (inSession == false) throw AgentBridgeError::io(noAgentOutsideSessionSentence);
                if (inSession == true && holder_ == Holder::lane) throw AgentBridgeError::io(noAgentInTerminalSessionSentence);
                throw AgentBridgeError::io(noAgentAnymoreSentence);
            }
            break;
        }
    }
    PamConversation conversation;
    if (prompt_.password) {
        conversation.password = [this, &reason](const std::string& text) { return prompt_.password(reason, text); };
    }
    if (prompt_.show) {
        conversation.show = [this, &reason](PamMessageKind kind, const std::string& text) { prompt_.show(reason, kind, text); };
    }
    // The password window closes with its step (the prompt holds the step itself): what PAM then
    // says is no failure of the person's.
    PamAuthentication::Result result = PamAuthentication::Result::incomplete;
    try {
        result = service_.authenticate(conversation);
    } catch (...) {
        if (step && step->withdrawn()) throw PamError::userCancel();
        throw;
    }
    if (step && step->withdrawn()) throw PamError::userCancel();
    finish(result);
}

}  // namespace vantle
