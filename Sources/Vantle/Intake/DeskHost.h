#pragma once

// What a request desk needs from the model that holds it, and the few pieces every desk shares.
//
// A desk is one kind of request's own corner of the vault model: the pending request it shows
// (its slot), the value being typed for it, whether a store for it is under way, and the
// dependencies only that kind uses (its ports). A desk publishes its own properties to the
// windows that follow it; it talks back to the model only through its host: tell that the busy
// state changed, announce a line, set the error, show or close the kind's prompt, tell the time and whether the model is busy. Desks
// belong to the main thread like the model; work that blocks runs through a port that resumes
// on the main thread, and a desk that is gone receives nothing.

#include "Vantle/Intake/DeviceOwnerSteps.h"
#include "Vantle/Intake/PromptHost.h"
#include "VantleAgentProtocol/AgentRequestStore.h"
#include "VantleAgentProtocol/AgentSecretReceipt.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantle {

class DeskHost {
public:
    virtual ~DeskHost() = default;
    // Tells the model's observers that its busy state may have changed (a desk's store began or ended).
    virtual void busyChanged() = 0;
    // Puts a line at the head of the activity and in the status, stamped now.
    virtual void announce(const std::string& message) = 0;
    // Sets (or, with nothing, clears) the published error message.
    virtual void setErrorMessage(std::optional<std::string> message) = 0;
    // The published error message, which a prompt shows beside its field.
    virtual const std::optional<std::string>& currentError() const = 0;
    // The person dismissed the error's alert (a prompt's): the message goes.
    virtual void dismissError() = 0;
    virtual void showPrompt(PromptKind kind) = 0;
    // Closes the kind's prompt window as the app; no cancel action runs.
    virtual void closePrompt(PromptKind kind) = 0;
    virtual BridgeDate now() const = 0;
    // Whether the model or any desk runs a long operation (a catalog load, a submission, a store).
    virtual bool isBusy() const = 0;
};

// The host of the desks that store keys and credentials on this computer.
class KeyDeskHost : public DeskHost {
public:
    // Whether any key or credential store runs: while one does, no request of these kinds may be
    // cancelled, since the Keychain may already hold the value.
    virtual bool isStoringKey() const = 0;
    // Reads the project-key registry again; a failure shows as the model's runtime issue.
    virtual void reloadProjectRegistryReportingIssues() = 0;
    // Reads the project-key registry again; throws when it cannot be read.
    virtual void refreshProjectKeyProjects() = 0;
};

// Runs blocking work off the main thread.
using BackgroundRunner = std::function<void(std::function<void()>)>;

// Runs a task on the main thread after a delay.
using DelayedRunner = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// The runners the model and its desks use unless given others: a detached thread per job, or
// inline when there is no main executor (so that a result is never applied on another thread
// than the caller's); and a thread sleeping on the boot clock that posts to the executor (a
// delayed task is dropped without one).
BackgroundRunner defaultBackgroundRunner(const std::shared_ptr<MainExecutor>& executor);
DelayedRunner defaultDelayedRunner(std::shared_ptr<MainExecutor> executor);

// Runs `task` on the main executor, after what was posted there before it, or in place without
// one: where every desk's background result lands.
inline void resumeOnMain(const std::shared_ptr<MainExecutor>& executor, std::function<void()> task) {
    if (executor)
        executor->post(std::move(task));
    else
        task();
}

// Runs `work` on `background` (the default runner when empty) and hands its result to `then` on
// the main executor (in place without one), provided `owner` is still alive by then: an owner
// gone meanwhile drops the result.
template <class Owner, class Result>
void runOffMain(std::weak_ptr<Owner> owner, BackgroundRunner background, std::shared_ptr<MainExecutor> executor,
                std::function<Result()> work, std::function<void(Owner&, Result)> then) {
    if (!background) background = defaultBackgroundRunner(executor);
    background([owner = std::move(owner), executor, work = std::move(work), then = std::move(then)]() mutable {
        Result result = work();
        auto resume = [owner = std::move(owner), result = std::move(result), then = std::move(then)]() mutable {
            if (auto alive = owner.lock()) then(*alive, std::move(result));
        };
        resumeOnMain(executor, std::move(resume));
    });
}

// Runs `check` on `background` and hands what it threw (nothing when it returned) to `then` on
// the main executor, in place without one.
void runCheckOffMain(const BackgroundRunner& background, std::shared_ptr<MainExecutor> executor, std::function<void()> check,
                     std::function<void(std::exception_ptr)> then);

// Asks the device owner to approve a store with the reason shown to them; `then` runs on the main
// thread with nothing or the check's error.
using DeviceOwnerCheck = std::function<void(std::string reason, std::function<void(std::exception_ptr)> then)>;

// The prompt a check is asked from, whose step it is (DeviceOwnerSteps): it stops asking when the
// prompt goes.
struct DeviceOwnerCheckPrompt {
    std::weak_ptr<DeviceOwnerSteps> steps;
    PromptKind prompt;
};

// The device-owner check of the running app: the evaluation runs through `background` and the
// answer is posted to `executor` (run in place without one). Absent, every check fails with
// "Device authentication is unavailable". Asked from `from`, each check is a step of that prompt;
// else of the step its caller names (DeviceOwnerStep::current on the calling thread), if any.
DeviceOwnerCheck deviceOwnerCheck(std::shared_ptr<DeviceAuthenticationEvaluating> authenticator, BackgroundRunner background,
                                  std::shared_ptr<MainExecutor> executor, std::optional<DeviceOwnerCheckPrompt> from = std::nullopt);

// Writes a terminal receipt into the agent bridge; a failure is ignored when the bridge already
// holds a receipt for that request (the first receipt written stays). Throws without a bridge.
void recordTerminalReceipt(AgentRequestStore* store, const AgentSecretReceipt& receipt);

// The receipt of a request the person cancelled in the app.
AgentSecretReceipt cancelledByOperatorReceipt(const AgentSecretRequest& request, BridgeDate now);

// Whether the value holds nothing but Unicode white space and newlines (a non-breaking or an
// ideographic space too). Text that is not well-formed UTF-8 is not blank.
bool isBlankSecret(const SecretBytes& value);

}  // namespace vantle
