/*
 * Runs one pairing ceremony for a project and reports how it ended. The arguments are parsed, the
 * window's availability is checked, and then runCeremony drives a window, a ceremony model and an
 * event loop on the calling thread. Window close, the ceremony's end and the time-out arrive as
 * callbacks on that loop; the one that ends the run records into a shared PairOutcomeBox and stops
 * the loop. A second thread waits for signals and alarms and ends the process if the loop hangs.
 * After the loop the registry is read again to settle the outcome. The last namespace holds the
 * hook that supplies the window.
 */
#include "Vantle/Groups/GroupPairLane.h"

#include "Vantle/Groups/AppCustodyPairingCeremony.h"
#include "Vantle/Groups/GroupCustodyProgress.h"
#include "Vantle/Groups/GroupCustodyStore.h"
#include "Vantle/Groups/GroupPairWindowHost.h"
#include "Vantle/Keychain/DeviceIdentityProtection.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/WindowHook.h"
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Process/SignalWatch.h"
#include "VantlePlatform/Files/SingleRunLock.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace vantle::GroupPairLane {

namespace {

// Armed when the loop is told to stop: the loop must return and the receipt be built within this
// time, or the watcher ends the process with status 1.
constexpr std::chrono::milliseconds stopBackstop{1500};
// Added to the run's own time-out, so the loop's timer gets the first chance to end the run with a
// receipt. A 30 s time-out puts the alarm at 35 s.
constexpr std::chrono::seconds timeoutBackstop{5};
constexpr std::string_view completedMessage = "Devices confirmed for this project.";
constexpr std::string_view timeoutMessage = "The pairing ceremony timed out before both people finished.";
constexpr std::string_view cancelledMessage = "The ceremony ended without completing device confirmation.";

enum class PairOutcome { completed, cancelled, timeout };

// The run's one outcome: the first recorded wins and never changes.
class PairOutcomeBox {
public:
    std::optional<PairOutcome> stored() const {
        const std::lock_guard hold(lock_);
        return stored_;
    }
    // Whether this call recorded it.
    bool record(PairOutcome outcome) {
        // One lock covers both the check and the write, so two callers cannot both see an empty
        // box.
        const std::lock_guard hold(lock_);
        if (stored_) return false;
        stored_ = outcome;
        return true;
    }

private:
    mutable std::mutex lock_;
    std::optional<PairOutcome> stored_;
};

// The result points into the caller's vector, so the vector must be held in a variable for as long
// as the pointer is used. Null when no group has the project; the first match wins.
const SecretGroup* groupOf(const std::vector<SecretGroup>& groups, const std::string& project) {
    for (const SecretGroup& group : groups)
        if (group.project == project) return &group;
    return nullptr;
}

// Reads the registry afresh on every call. A registry that cannot be read and a group that is not
// there both count as not ready, so an error never turns into a completed pairing.
bool isPairingReady(const std::string& project) {
    try {
        const std::vector<SecretGroup> groups = GroupRegistry().groups();
        const SecretGroup* group = groupOf(groups, project);
        return group != nullptr && GroupCustodyCrypto::eligibility(*group).ready;
    } catch (...) {
        return false;
    }
}

// Walks the custody steps in order and names the first unmet one. Gives nothing when the registry
// cannot be read or lacks the project, and the receipt then has no nextAction.
std::optional<std::string> currentNextAction(const std::string& project) {
    using enum GroupCustodyNextAction;
    std::vector<SecretGroup> groups;
    try {
        groups = GroupRegistry().groups();
    } catch (...) {
        return std::nullopt;
    }
    const SecretGroup* group = groupOf(groups, project);
    if (group == nullptr) return std::nullopt;

    std::optional<LoadedDeviceIdentity> identity;
    try {
        DeviceIdentityStore store(Locations::mainBundlePath());
        if (store.exists()) identity = store.loadExistingWithProtection();
    } catch (...) {
        // An identity that fails to load is handled like an absent one, so the step becomes
        // establishProtectedDeviceIdentity and the receipt is still built.
        identity.reset();
    }
    std::string keyId;
    bool registered = false;
    if (identity) {
        keyId = identity->identity->publicKey().keyID();
        for (const Party& party : group->parties)
            for (const DeviceKeyReference& device : party.devices)
                if (device.id == keyId) registered = true;
    }
    const bool ready = GroupCustodyCrypto::eligibility(*group).ready;
    // The order of the tests matters, since each assumes the ones before it passed. A device that
    // is registered and custody eligible, in a group that is not ready, gets
    // completeInPlaceTwoSidedCustodyUpgrade.
    GroupCustodyNextAction step = createOrReceiveGroupRootCapsule;
    if (!identity)
        step = establishProtectedDeviceIdentity;
    else if (!registered)
        step = resolveRegisteredDeviceIdentityMismatch;
    else if (!DeviceIdentityProtections::custodyEligible(identity->protection))
        step = migrateDeviceIdentityToKeychain;
    else if (!ready)
        step = completeInPlaceTwoSidedCustodyUpgrade;
    // Until the group is ready the step above is the answer, and the capsule store is not read.
    if (!ready) return std::string(rawValue(step));

    try {
        for (const DeviceCustodyCapsule& capsule : GroupCustodyStore().capsules())
            if (capsule.descriptor.project == project && capsule.recipientKeyId == keyId) return std::string(rawValue(step));
    } catch (...) {
    }
    return std::string(rawValue(createOrReceiveGroupRootCapsule));
}

struct Receipt {
    std::string status;
    std::string project;
    std::optional<std::string> displayName;
    std::optional<std::string> nextAction;
    std::string message;

    // The list that toJSON encodes from: a new member has to be added here to reach the receipt.
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &Receipt::status), field("project", &Receipt::project),
                               field("displayName", &Receipt::displayName), field("nextAction", &Receipt::nextAction),
                               field("message", &Receipt::message));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// The receipt's bytes: keys sorted, compact, absent fields left out, one line feed.
std::string receiptText(std::string_view status, const std::string& project, const std::optional<std::string>& displayName,
                        const std::optional<std::string>& nextAction, std::string_view message) {
    return BridgeJSON::encodeString(Receipt{std::string(status), project, displayName, nextAction, std::string(message)}.toJSON());
}

// One run of the ceremony, the options already checked and a window maker at hand.
int runCeremony(const Options& options, const GroupPairWindow::Maker& maker) {
    const double timeout = effectiveTimeout(options.timeoutSeconds);
    SingleRunLock lock(UserFolders::vantleSupport(), "group-pair");

    // Before any thread: every thread started later keeps both signals blocked, and the watch's
    // own thread takes them, with the two backstops, off the event loop: a loop that hangs still
    // ends, with the lock released and no receipt.
    SignalWatch watch{SIGTERM, SIGINT};
    // Taken before the watcher starts: if this throws, no running std::thread is destroyed, which
    // would terminate the process.
    lock.acquire();
    // The thread holds references to `watch` and `lock`, so endWatch must join it before either
    // leaves scope.
    std::thread watcher([&watch, &lock] {
        for (;;) {
            // One wait may report several events. Signals are tested first, then the alarm, then
            // the wake, so a signal that comes with the wake still ends the process with its own
            // status.
            const SignalWatch::Events events = watch.wait();
            if (!events.signals.empty()) {
                lock.release();
                // _Exit runs no destructors, hence the explicit release above. The statuses are
                // 128 plus the signal number: 130 for SIGINT (2), 143 for SIGTERM (15).
                std::_Exit(events.signals.front() == SIGINT ? 130 : 143);
            }
            if (events.alarm) {
                lock.release();
                std::_Exit(1);
            }
            if (events.woken) return;
        }
    });
    const auto endWatch = [&] {
        watch.wake();
        if (watcher.joinable()) watcher.join();
    };

    // Only the completed branch sets this to 0; a time-out and a cancelled run both keep 1.
    int code = 1;
    std::string text;
    try {
        // An empty maker throws std::bad_function_call here, which the catch below turns into
        // status 1 without a receipt.
        std::unique_ptr<GroupPairWindowHost> host = maker();
        const std::shared_ptr<MainExecutor> executor = host->executor();
        auto model = makeAppCustodyPairingCeremony(options.project, LaneDeviceOwner::authenticator(), executor);
        PairOutcomeBox box;
        const std::string& project = options.project;

        // A plain pointer for the callbacks; `host` keeps ownership and outlives the loop they run
        // on.
        GroupPairWindowHost* window = host.get();
        const auto stopLoop = [&watch, window] {
            window->stop();
            watch.setAlarm(stopBackstop);
        };
        // Called when the person closes the window. The registry is asked first, so a pairing that
        // was already saved counts as completed even if the model was dismissed; the model's phase
        // decides only when the registry does not say ready.
        window->open(model, [&box, &project, model, stopLoop] {
            if (!box.stored()) {
                PairOutcome outcome = PairOutcome::cancelled;
                if (isPairingReady(project))
                    outcome = PairOutcome::completed;
                else if (model->wasDismissed())
                    outcome = PairOutcome::cancelled;
                else if (model->phase() == CustodyPairingCeremonyStage::completed ||
                         model->phase() == CustodyPairingCeremonyStage::alreadyReady)
                    outcome = PairOutcome::completed;
                box.record(outcome);
            }
            stopLoop();
        });
        window->show();
        // Posted rather than called, so the ceremony begins on the event loop.
        executor->post([&box, &project, model, window, stopLoop] {
            model->beginFromAgent([&box, &project, model, window, stopLoop] {
                // An outcome is already recorded, for instance by the time-out, so a late callback
                // must not touch the window or stop the loop again.
                if (box.stored()) return;
                // The ceremony reported back without completing: bring the window forward and let
                // the run go on until it is closed or the time-out passes.
                if (!model->completed()) {
                    window->show();
                    return;
                }
                // The model's word is not enough for success: the registry must show the group
                // ready too, else the run is recorded as cancelled.
                box.record(model->wasDismissed() ? PairOutcome::cancelled
                                                 : (isPairingReady(project) ? PairOutcome::completed : PairOutcome::cancelled));
                // Closing silently keeps the close callback above from running a second stop.
                window->closeSilently();
                stopLoop();
            });
        });
        // effectiveTimeout has bounded the value to 30 to 86400 seconds, so the product is at most
        // 86,400,000 and fits the cast.
        const auto waitFor = std::chrono::milliseconds(static_cast<std::int64_t>(timeout * 1000));
        const auto deadline = std::chrono::steady_clock::now() + waitFor;
        // The event loop's timers may fire a little early; the time-out never does.
        std::function<void()> timeoutTask;
        // Captures itself by reference so that it can post itself again; like `box`, it must stay
        // alive while the loop runs.
        timeoutTask = [&box, &timeoutTask, executor, deadline, model, window, stopLoop] {
            if (box.stored()) return;
            // Woken early, it waits for the rest, rounded up: 0.4 ms left becomes 1 ms, where
            // rounding down would give 0 and repeat at once.
            if (const auto left = deadline - std::chrono::steady_clock::now(); left > std::chrono::milliseconds::zero()) {
                executor->postAfter(std::chrono::ceil<std::chrono::milliseconds>(left), [&timeoutTask] { timeoutTask(); });
                return;
            }
            // closeSilently neither dismisses the model nor calls the close callback, so this task
            // dismisses the model and records the outcome itself.
            model->dismiss();
            window->closeSilently();
            box.record(PairOutcome::timeout);
            stopLoop();
        };
        executor->postAfter(waitFor, [&timeoutTask] { timeoutTask(); });
        watch.setAlarm(waitFor + timeoutBackstop);

        window->runUntilStopped();

        const std::optional<std::string> displayName = model->group() ? std::optional(model->group()->displayName) : std::nullopt;
        const std::optional<std::string> nextAction = currentNextAction(project);
        std::optional<PairOutcome> outcome = box.stored();
        // An empty or cancelled outcome is checked once more, so a pairing that became ready while
        // the loop was ending is reported as completed. This also guarantees a value for the
        // switch; completed and timeout stand as recorded.
        if (outcome != PairOutcome::completed && outcome != PairOutcome::timeout)
            outcome = isPairingReady(project) ? PairOutcome::completed : PairOutcome::cancelled;
        switch (*outcome) {
        case PairOutcome::completed:
            code = 0;
            text = receiptText("completed", project, displayName, nextAction, completedMessage);
            break;
        case PairOutcome::timeout: text = receiptText("timeout", project, displayName, nextAction, timeoutMessage); break;
        case PairOutcome::cancelled: text = receiptText("cancelled", project, displayName, nextAction, cancelledMessage); break;
        }
    } catch (...) {
        // Nothing is written for a run that could not build its receipt; the status still says
        // it did not complete.
        text.clear();
        // Needed because the completed branch sets 0 before it builds the text, which may throw.
        code = 1;
    }
    // Released before the receipt is written: a caller that starts the next run as soon as it
    // reads the receipt finds the lock free.
    lock.release();
    // Joins the watcher while the objects it refers to still exist; until then a signal or the
    // alarm can still end the process without a receipt.
    endWatch();
    // The result of the write is ignored, so the exit status tells only how the ceremony ended.
    if (!text.empty()) (void)OperatorLaneOutput::emitLine(text);
    return code;
}

}  // namespace

// Reads name and value pairs after the flag at index 0; a repeated option takes its last value.
// With only "--group-pair" and "--project", index 1 has no partner and the error is "Missing
// argument after --project".
Parsed parse(const std::vector<std::string>& arguments) {
    Options options;
    bool hasProject = false;
    for (std::size_t index = 1; index < arguments.size(); index += 2) {
        const std::string& option = arguments[index];
        if (index + 1 >= arguments.size()) return {std::nullopt, "Missing argument after " + option};
        const std::string& value = arguments[index + 1];
        if (option == "--project") {
            options.project = value;
            hasProject = true;
        } else if (option == "--timeout") {
            // The whole text must be a number; anything else falls back to the default.
            char* end = nullptr;
            // strtod sets errno on a range error but never clears it, so an old value would spoil
            // the test below. "12abc" stops before the end and "1e999" overflows, so both give
            // 900; "inf" parses and is bounded later by effectiveTimeout.
            errno = 0;
            const double seconds = value.empty() ? 0 : std::strtod(value.c_str(), &end);
            options.timeoutSeconds =
                (!value.empty() && end == value.c_str() + value.size() && errno == 0) ? seconds : defaultTimeoutSeconds;
        } else {
            return {std::nullopt, "Unknown option: " + option};
        }
    }
    if (!hasProject || !AgentGrammar::isIdentifier(options.project, 128)) return {std::nullopt, std::string(usage)};
    return {options, {}};
}

double effectiveTimeout(double seconds) {
    // Tested apart because std::max and std::min, called in this order, would pass a NaN through.
    // Otherwise 5 becomes 30, 900 stays and infinity becomes 86400.
    if (std::isnan(seconds)) return shortestTimeoutSeconds;
    // An hour a day is plenty for two people; the bound keeps the timer's arithmetic finite.
    return std::min(std::max(seconds, shortestTimeoutSeconds), 86400.0);
}

// Usage errors come before the display check, so bad arguments give the usage status even where no
// window can be shown. The maker is fetched last, since fetching it may load the windows library.
int run(const std::vector<std::string>& arguments) {
    const Parsed parsed = parse(arguments);
    if (!parsed.options) return OperatorLaneOutput::fail(parsed.error, LaneExit::usage);
    if (const auto unavailable = GroupPairWindow::unavailableReason()) return OperatorLaneOutput::fail(*unavailable, 1);
    return runCeremony(*parsed.options, GroupPairWindow::maker());
}

}  // namespace vantle::GroupPairLane

namespace vantle::GroupPairWindow {

namespace {

constexpr std::string_view noWindowSentence = "This copy of Vantle cannot show the custody pairing window";

// The one hook behind the four functions below. As a function-local static it is built on first
// use, so an install during another source file's static initialisation still finds it
// constructed.
WindowHook<Maker>& windowHook() {
    static WindowHook<Maker> hook;
    return hook;
}

}  // namespace

void installMaker(Maker maker) { windowHook().install(std::move(maker)); }

void installLoader(Loader loader) { windowHook().installLoader(std::move(loader)); }

Maker maker() { return windowHook().get(); }

std::optional<std::string> unavailableReason() {
    return windowHook().unavailableReason(LaneDeviceOwner::noDisplaySentence, noWindowSentence);
}

}  // namespace vantle::GroupPairWindow
