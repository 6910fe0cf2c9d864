#include "Vantle/Presence/PresenceLane.h"

#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Presence/PresenceObservationLedger.h"
#include "Vantle/Presence/PresenceRuntime.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Session/UserDefaults.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace vantle::PresenceLane {

namespace {

// What the worker hands over, whole and once.
struct TickResult {
    bool ok = false;
    std::vector<PresencePartyRow> people;
    std::optional<std::string> errorMessage;
};

// The hand-over between the worker and the waiting thread. The worker builds its whole result
// first and then moves it in under the mutex in one step, so the waiting thread sees either
// nothing or the complete result, never part of one, however close to the deadline it lands.
struct TickBox {
    std::mutex mutex;
    std::condition_variable handedOver;
    std::optional<TickResult> result;

    void handOver(TickResult value) {
        {
            std::lock_guard lock(mutex);
            result = std::move(value);
        }
        handedOver.notify_all();
    }

    // Waits until the result is there or `limit` has passed on the boot clock, which keeps
    // counting while the machine sleeps.
    std::optional<TickResult> take(std::chrono::nanoseconds limit) {
        const auto deadline = BootClock::now() + limit;
        std::unique_lock lock(mutex);
        while (!result) {
            const auto left = deadline - BootClock::now();
            if (left <= std::chrono::nanoseconds::zero()) break;
            // The condition variable waits on the monotonic clock; short slices bring the boot
            // clock's deadline in at most this late.
            handedOver.wait_for(lock, std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(200)));
        }
        return std::move(result);
    }
};

bool setting(const UserDefaults& defaults, std::string_view key, bool whenAbsent) {
    try {
        return defaults.boolean(key).value_or(whenAbsent);
    } catch (...) {
        return whenAbsent;
    }
}

TickResult work(bool appearOnline, bool voiceReceiveEnabled, const std::optional<std::string>& group) {
    TickResult result;
    try {
        const std::shared_ptr<const DeviceIdentity> device = DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate();
        const PresenceRuntime runtime(std::make_shared<const HTTPRelayMailbox>(RelayBaseURL::current()), GroupRegistry());
        std::set<std::string> seenNonces;
        std::vector<PresenceDeviceObservation> observations =
            runtime.tick(*device, appearOnline, voiceReceiveEnabled, true, seenNonces, {}, Clock::system().now());
        try {
            observations = PresenceObservationLedger().merge(observations, Clock::system().now());
        } catch (...) {
            // The ledger is shared memory, not this run's truth: without it, what this tick
            // heard stands in.
        }
        const std::vector<SecretGroup> groups = runtime.registry().groups();
        result.people = filtered(PresenceAggregation::rows(groups, device->publicKey().keyID(), appearOnline, voiceReceiveEnabled,
                                                           observations, Clock::system().now()),
                                 group);
        result.ok = true;
    } catch (const std::exception& error) {
        result.errorMessage = error.what();
    } catch (...) {
        result.errorMessage = describe(std::current_exception());
    }
    return result;
}

// What the lane prints: this computer's two settings and one row per party, at the time of printing.
struct Receipt {
    std::string status = "ok";
    bool appearOnline = false;
    bool voiceReceiveEnabled = false;
    std::vector<PresencePartyRow> people;
    BridgeDate generatedAt{};

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &Receipt::status), field("appearOnline", &Receipt::appearOnline),
                               field("voiceReceiveEnabled", &Receipt::voiceReceiveEnabled),
                               field("people", &Receipt::people, DocumentFields::OneWayList<PresencePartyRow>{}),
                               field("generatedAt", &Receipt::generatedAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

int emitReceipt(bool appearOnline, bool voiceReceiveEnabled, const std::vector<PresencePartyRow>& people) {
    std::string text;
    try {
        const Receipt receipt{"ok", appearOnline, voiceReceiveEnabled, people, BridgeDate(Clock::system().now())};
        text = BridgeJSON::encodeString(receipt.toJSON());
    } catch (...) {
        return OperatorLaneOutput::fail(encodingFailureMessage, 1);
    }
    (void)OperatorLaneOutput::emitLine(text);
    return 0;
}

}  // namespace

std::optional<Options> parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t index = 1; index < arguments.size(); index += 2) {
        if (arguments[index] != "--group" || index + 1 >= arguments.size()) return std::nullopt;
        options.group = arguments[index + 1];
    }
    return options;
}

std::vector<PresencePartyRow> filtered(std::vector<PresencePartyRow> rows, const std::optional<std::string>& group) {
    if (!group) return rows;
    const std::string wanted = Unicode::lowercased(*group);
    std::erase_if(
        rows, [&](const PresencePartyRow& row) { return row.project != *group && Unicode::lowercased(row.groupDisplayName) != wanted; });
    return rows;
}

int run(const std::vector<std::string>& arguments) {
    const std::optional<Options> options = parse(arguments);
    if (!options) return OperatorLaneOutput::fail(usage, LaneExit::usage);

    bool appearOnline = true;
    bool voiceReceiveEnabled = false;
    try {
        const UserDefaults defaults = UserDefaults::standard();
        appearOnline = setting(defaults, "presence.appearOnline", true);
        voiceReceiveEnabled = setting(defaults, "presence.voiceReceiveEnabled", false);
    } catch (...) {
        // No home to read settings from: the defaults, and the work reports what fails.
    }

    // The worker owns its share of the box: after a time-out this thread ends the process
    // without waiting for it, and the box outlives whichever of the two finishes last.
    auto box = std::make_shared<TickBox>();
    std::thread([box, appearOnline, voiceReceiveEnabled, group = options->group] {
        box->handOver(work(appearOnline, voiceReceiveEnabled, group));
    }).detach();

    std::optional<TickResult> result = box->take(resultTimeLimit);
    if (result && result->ok) return emitReceipt(appearOnline, voiceReceiveEnabled, result->people);
    const std::string message = result && result->errorMessage ? *result->errorMessage : std::string(timedOutMessage);
    const int status = OperatorLaneOutput::fail(message, 1);
    if (!result) {
        // The worker may still be inside a relay request or a store's lock: the process ends
        // here without waiting for it or running any destructor under its feet. Every document
        // was written whole by the line above; no buffered output is left to flush.
        std::_Exit(status);
    }
    return status;
}

}  // namespace vantle::PresenceLane
