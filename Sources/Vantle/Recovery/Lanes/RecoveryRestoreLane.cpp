/*
 * Runs the dry run or the real restore, after splitting the command line once into a vault folder
 * and two switches. The dry run stays in this process: it checks the typed phrase against the
 * vault, then sorts the manifest rows into restorable ids and refusals. The real restore passes
 * the device-owner check, gets a helper from the installed maker, and blocks on a signal watch
 * until the helper's completion puts an outcome in a shared box. That completion may come on
 * another thread, so the box carries its own lock; the installed maker has a separate one.
 */
#include "Vantle/Recovery/Lanes/RecoveryRestoreLane.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Recovery/Lanes/RecoveryVaultInspector.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Process/SignalWatch.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"
#include "VantlePlatform/Session/TerminalSecretEntry.h"
#include "VantleRecoveryCore/RecoveryRestoreAssessment.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

namespace vantle::RecoveryRestoreLane {

namespace fs = std::filesystem;

namespace {

using namespace RecoveryLaneStatus;

constexpr std::string_view phrasePrompt = "24-word Recovery Phrase: ";
constexpr std::string_view confirmationPrompt = "Confirm the 24-word Recovery Phrase: ";
constexpr std::string_view terminalUnavailable = "Protected Recovery Phrase entry requires an interactive terminal";
constexpr std::string_view entriesDiffer = "The two Recovery Phrase entries did not match";
constexpr std::string_view dryRunNote =
    "Nothing was written. The vault opened, the snapshot authenticated, and a fresh device identity was constructed in memory and "
    "discarded.";
constexpr std::string_view restoreNote =
    "Restored state landed through the authenticated recovery transaction. The backup's 24 words never left the isolated helper.";
constexpr std::string_view channelFailedAfterCommit = "The recovery helper's channel failed after the restore was committed: ";
constexpr std::string_view noLauncher = "This copy of Vantle cannot start the recovery helper";

// `--recovery-restore --dry-run`.
struct DryRunReceipt {
    std::string schemaVersion = "vantle.recovery-restore-dry-run.v1";
    std::string status;
    PersonalRecoveryRestoreAssurance assurance;
    std::vector<std::string> sourceIds;
    std::vector<RecoveryPlanRow> refused;
    std::string note{dryRunNote};

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = DryRunReceipt;
        // Each entry pairs a JSON name with its member, so a member added to the struct needs an
        // entry here to reach the document.
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status), field("assurance", &R::assurance),
                               field("sourceIds", &R::sourceIds),
                               field("refused", &R::refused, DocumentFields::OneWayList<RecoveryPlanRow>{}), field("note", &R::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// `--recovery-restore`, once the restore committed.
// The members after "note" are left out when the helper run does not say them.
struct RestoreReceipt {
    std::string schemaVersion = "vantle.recovery-restore.v1";
    std::string status = "restored";
    std::string note;
    // Empty until describe() fills them from a summary. The first three then hold a value even
    // when it is false or 0, while folder and passedOver stay empty if the summary has none.
    std::optional<bool> alreadyWhole;
    std::optional<std::int64_t> itemsBack;
    std::optional<std::int64_t> itemsNotPlaced;
    std::optional<std::string> folder;
    std::optional<std::string> passedOver;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = RestoreReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status), field("note", &R::note),
                               field("alreadyWhole", &R::alreadyWhole), field("itemsBack", &R::itemsBack),
                               field("itemsNotPlaced", &R::itemsNotPlaced), field("folder", &R::folder),
                               field("passedOver", &R::passedOver));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// Uses the singular for exactly 1: 1 gives "1 item", 0 gives "0 items", 5 gives "5 items".
std::string counted(std::int64_t count) { return count == 1 ? "1 item" : std::to_string(count) + " items"; }

// What the restore put back, where it came from and what it passed over, in the receipt's note
// and members. A run that found everything already here wrote nothing and says so.
std::string describe(const HelperRun::Summary& summary, RestoreReceipt& receipt) {
    // The receipt takes the numbers as the summary gives them; the clamping below affects the
    // sentence only.
    receipt.alreadyWhole = summary.alreadyWhole;
    receipt.itemsBack = summary.itemsBack;
    receipt.itemsNotPlaced = summary.itemsNotPlaced;
    receipt.folder = summary.folder;
    receipt.passedOver = summary.passedOver;
    // The leading space belongs to this piece, so an unknown folder drops out of the sentence
    // without leaving a double space.
    const std::string from = summary.folder ? " from \u201C" + *summary.folder + "\u201D" : std::string();
    // A negative count is raised to 0 before the cast, because converting -1 to std::size_t would
    // give an enormous number of items.
    const std::string back =
        RecoveryRestoreReach::restoredPhrase({.items = static_cast<std::size_t>(std::max<std::int64_t>(summary.itemsBack, 0)),
                                              .groups = summary.groupsBack,
                                              .organizations = summary.organizationsBack});
    std::string note;
    if (summary.alreadyWhole) {
        note = std::string(PlatformWords::thisComputerCapitalized) + " already holds everything in this backup" + from + ": its " + back +
               " and its device key are in place, so nothing was written.";
    } else {
        note = "Restored " + back + from + " through the authenticated recovery transaction.";
    }
    if (summary.itemsNotPlaced > 0)
        note += " " + counted(summary.itemsNotPlaced) +
                " of the backup could not be placed by this build; run `vantle recovery "
                "restore-plan` to see which.";
    if (summary.passedOver) note += " The other backup folder, \u201C" + *summary.passedOver + "\u201D, was passed over.";
    note += " The backup's 24 words never left the isolated helper.";
    // Left out when everything was already in place, since that run changed nothing on the
    // computer.
    if (!summary.alreadyWhole)
        note +=
            " " + std::string(PlatformWords::thisComputerCapitalized) + " is not backed up until personal recovery is set up again on it.";
    return note;
}

// Guards installedMaker, so that installing a maker and copying it for a launch can happen on
// different threads.
std::mutex makerLock;
HelperRunMaker installedMaker;

// The command line after splitting. vault holds a path whether or not one was given, so vaultNamed
// is what tells a chosen folder from the default; only the real restore asks for that difference.
struct Parsed {
    fs::path vault;
    bool vaultNamed = false;  // "--vault" given, not the default
    bool dryRun = false;
};

Parsed parse(std::vector<std::string> words) {
    Parsed parsed;
    // The first --dry-run is taken out before the vault grammar sees the words, so the switch may
    // stand before or after the vault. For example, "--vault /v --dry-run" leaves "--vault /v",
    // with dryRun and vaultNamed both true.
    const auto dryRun = std::find(words.begin(), words.end(), "--dry-run");
    if (dryRun != words.end()) {
        parsed.dryRun = true;
        words.erase(dryRun);
    }
    // The vault grammar's usage, "Usage: Vantle --recovery-restore [--vault <absolute-path>]", is
    // this lane's: a second --dry-run stays behind and fails it too.
    parsed.vaultNamed = std::find(words.begin(), words.end(), "--vault") != words.end();
    parsed.vault = RecoveryLaneArguments::vaultPath(words, flag);
    return parsed;
}

// The rows of the vault's verified head manifest, malformed entries skipped; none without one.
std::vector<RecoveryPlanRow> rows(const fs::path& vault) {
    // The facts are read afresh, and their generation and digest select the manifest, so the rows
    // belong to the head that these facts name.
    const RecoveryVaultFacts facts = RecoveryVaultInspector::facts(vault);
    const std::optional<nlohmann::json> manifest = RecoveryVaultInspector::headManifest(vault, facts.generation, facts.manifestDigest);
    const nlohmann::json* inventory = manifest ? RecoveryPlanRows::inventory(*manifest) : nullptr;
    std::vector<RecoveryPlanRow> rows;
    if (inventory == nullptr) return rows;
    for (const nlohmann::json& entry : *inventory)
        if (std::optional<RecoveryPlanRow> row = RecoveryPlanRows::lenient(entry)) rows.push_back(*std::move(row));
    return rows;
}

// A row is restorable only when its disposition is "encrypted-value" and it has no refusal reason.
// A row with another disposition and no reason is neither here nor in refusals(), so the two lists
// need not add up to the inventory. Duplicate ids are kept.
std::vector<std::string> restorablePlanSourceIds(const std::vector<RecoveryPlanRow>& rows) {
    std::vector<std::string> ids;
    for (const RecoveryPlanRow& row : rows)
        if (row.contentDisposition == "encrypted-value" && !row.refusedReason) ids.push_back(row.sourceId);
    std::stable_sort(ids.begin(), ids.end());
    return ids;
}

// Copies whole rows, reasons included, and keeps them in manifest order, unlike the sorted ids
// above.
std::vector<RecoveryPlanRow> refusals(const std::vector<RecoveryPlanRow>& rows) {
    std::vector<RecoveryPlanRow> refused;
    for (const RecoveryPlanRow& row : rows)
        if (row.refusedReason) refused.push_back(row);
    return refused;
}

// The vault's presence is checked before the prompts, so nobody types 24 words for a folder
// without one. An unusable terminal, differing entries and a failed assessment all throw to the
// one handler below, which turns them into a failure exit.
int runDryRun(const fs::path& vault) {
    const RecoveryVaultFacts facts = RecoveryVaultInspector::facts(vault);
    if (!facts.present) return RecoveryLaneOutput::fail("No recovery vault exists at " + facts.path, exitNoVault);

    // Both entries live in wiping memory only, and are wiped (on release) before anything is
    // written, on every path.
    std::optional<SecretBytes> phrase;
    // Both entries are declared outside the try so that the handler can release them as well.
    std::optional<SecretBytes> confirmation;
    bool partial = false;
    try {
        phrase = TerminalSecretEntry::read(phrasePrompt);
        if (!phrase) throw std::runtime_error(std::string(terminalUnavailable));
        confirmation = TerminalSecretEntry::read(confirmationPrompt);
        if (!confirmation) throw std::runtime_error(std::string(terminalUnavailable));
        // Compared before the assessment, so two differing entries are reported as such and the
        // vault is not opened with either.
        if (!constantTimeEqual(exposedText(*phrase), exposedText(*confirmation))) throw std::runtime_error(std::string(entriesDiffer));

        // The assessment takes the time as whole seconds since the clock's epoch; the cast drops
        // any fraction.
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock::system().now().time_since_epoch()).count();
        const PersonalRecoveryRestoreAssurance assurance = RecoveryRestoreAssessment::assess(vault, exposedText(*phrase), now);
        // The assessment is the last use of the phrase, so both entries are released before the
        // rows are read and the receipt is built.
        phrase.reset();
        confirmation.reset();

        const std::vector<RecoveryPlanRow> planRows = rows(vault);
        const std::vector<RecoveryPlanRow> refused = refusals(planRows);
        // One refused row is enough. With three rows, one of them refused, the status is "partial"
        // and the exit code exitPartial; with none refused they are "ok" and success. The flag is
        // declared outside the try because the final return reads it.
        partial = !refused.empty();
        DryRunReceipt receipt;
        receipt.status = partial ? "partial" : "ok";
        receipt.assurance = assurance;
        receipt.sourceIds = restorablePlanSourceIds(planRows);
        receipt.refused = refused;
        RecoveryLaneOutput::emit(receipt.toJSON());
    } catch (const std::exception& error) {
        phrase.reset();
        confirmation.reset();
        return RecoveryLaneOutput::failWithError(error.what(), LaneExit::failure);
    }
    return partial ? exitPartial : LaneExit::success;
}

// The outcome of a helper run: the first one stored wins.
class OutcomeBox {
public:
    struct Restored {};
    struct Cancelled {};
    struct Failed {
        std::string sentence;
    };
    using Outcome = std::variant<Restored, Cancelled, Failed>;

    // Stores the outcome when none is, and wakes the lane's loop while it waits.
    void store(Outcome outcome) {
        std::lock_guard guard(lock_);
        // A later outcome is dropped, though its call still wakes the loop.
        if (!stored_) stored_ = std::move(outcome);
        // The wake happens under the lock, so waitWith(nullptr) cannot return, and the watch
        // cannot be destroyed, in the middle of it.
        if (waiting_ != nullptr) waiting_->wake();
    }
    // The loop to wake; nothing once the lane has stopped waiting, so a late call touches no
    // loop that is gone.
    void waitWith(SignalWatch* watch) {
        std::lock_guard guard(lock_);
        waiting_ = watch;
    }
    // Returns a copy taken under the lock, which stays valid whatever a later store() does.
    std::optional<Outcome> stored() const {
        std::lock_guard guard(lock_);
        return stored_;
    }

private:
    mutable std::mutex lock_;
    std::optional<Outcome> stored_;
    SignalWatch* waiting_ = nullptr;
};

// Blocks until the helper reports. The device owner is confirmed before a helper is even made, and
// a refusal there ends the lane. An empty vault means that no folder was named, and chooseVault is
// then not called.
int launch(const std::optional<fs::path>& vault) {
    try {
        if (const std::optional<std::string> unavailable = LaneDeviceOwner::unavailableReason())
            return RecoveryLaneOutput::failWithError(*unavailable, LaneExit::failure);
        // On this thread: the password dialog runs its event loop here.
        LaneDeviceOwner::authenticator()->evaluateDeviceOwner(std::string(authenticationReason));
    } catch (const std::exception& error) {
        return RecoveryLaneOutput::failWithError(error.what(), LaneExit::failure);
    }

    // The maker is copied under the lock and called outside it. A maker that itself installed
    // another would otherwise deadlock, since std::mutex is not recursive.
    HelperRunMaker maker;
    {
        std::lock_guard guard(makerLock);
        maker = installedMaker;
    }
    // Calling an empty std::function throws, so it is tested first. A maker that returns null ends
    // in the same message as no maker at all.
    std::unique_ptr<HelperRun> helper = maker ? maker() : nullptr;
    if (!helper) return RecoveryLaneOutput::fail(noLauncher, LaneExit::failure);
    if (vault) helper->chooseVault(*vault);

    // The lane's whole loop: it waits for the helper's outcome, and a SIGINT or SIGTERM meanwhile
    // asks the helper to end instead of ending the lane. The signals are watched before the
    // helper starts, so none can end the lane between the two.
    auto box = std::make_shared<OutcomeBox>();
    SignalWatch watch{SIGINT, SIGTERM};
    // Registered before the launch, so a completion that arrives at once already finds a loop to
    // wake.
    box->waitWith(&watch);
    struct StopWaiting {
        // The guard is declared after the watch and so destroyed before it: on every return the
        // box forgets the pointer while the watch still exists.
        OutcomeBox& box;
        ~StopWaiting() { box.waitWith(nullptr); }
    } stopWaiting{*box};
    try {
        // The callback holds its own reference to the box, so one that runs after this function
        // has returned still has somewhere to store its outcome.
        helper->launch([box](std::exception_ptr failure) {
            // A null pointer means success and must be tested first, because rethrowing a null
            // exception_ptr is undefined.
            if (!failure) {
                box->store(OutcomeBox::Restored{});
            } else {
                try {
                    // Cancelled derives from std::exception, so its handler has to come first;
                    // otherwise a closed helper would be stored as Failed.
                    std::rethrow_exception(failure);
                } catch (const HelperRun::Cancelled&) {
                    box->store(OutcomeBox::Cancelled{});
                } catch (const std::exception& error) {
                    box->store(OutcomeBox::Failed{error.what()});
                } catch (...) {
                    box->store(OutcomeBox::Failed{"Recovery ended without a result"});
                }
            }
        });
    } catch (const std::exception& error) {
        return RecoveryLaneOutput::failWithError(error.what(), LaneExit::failure);
    }

    for (;;) {
        // A signal alone does not leave the loop. After SIGINT the helper is asked to end and the
        // wait resumes; the helper's completion then stores an outcome and wakes the watch, which
        // breaks out. When one wait returns both a signal and a wake, the request is still sent
        // before the break.
        const SignalWatch::Events events = watch.wait();
        if (!events.signals.empty()) helper->terminateHelper();
        if (events.woken) break;
    }
    const std::optional<OutcomeBox::Outcome> outcome = box->stored();
    if (!outcome) return RecoveryLaneOutput::fail("Recovery ended without a result", LaneExit::failure);
    if (std::holds_alternative<OutcomeBox::Cancelled>(*outcome))
        return RecoveryLaneOutput::fail("Recovery was closed without restoring anything", LaneExit::failure);
    if (const auto* failed = std::get_if<OutcomeBox::Failed>(&*outcome))
        return RecoveryLaneOutput::failWithError(failed->sentence, LaneExit::failure);
    try {
        // decision REC-15: once committed, the run is a restore.
        const std::optional<std::string> after = helper->failureAfterCommit();
        RestoreReceipt receipt;
        receipt.note = std::string(restoreNote);
        // describe() both fills the receipt's optional members and returns the note that replaces
        // restoreNote. Without a summary the fixed note stands.
        if (const std::optional<HelperRun::Summary> summary = helper->summary()) receipt.note = describe(*summary, receipt);
        if (after) receipt.note += " " + std::string(channelFailedAfterCommit) + *after;
        RecoveryLaneOutput::emit(receipt.toJSON());
    } catch (...) {
        return RecoveryLaneOutput::fail("Could not encode the recovery restore receipt", LaneExit::failure);
    }
    return LaneExit::success;
}

}  // namespace

// Differing lengths return at once. For equal lengths the differences are gathered with OR and
// tested after the loop, so the number of steps does not depend on where the texts differ. "ab"
// and "ac" give 0x61^0x61 = 0, then 0x62^0x63 = 1, so the result is false. Two empty texts are
// equal.
bool constantTimeEqual(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned char accumulator = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        accumulator |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return accumulator == 0;
}

// Replaces any earlier maker; a launch that has already taken its copy keeps the old one.
// Installing an empty maker makes later real restores fail with noLauncher.
void installHelperRunMaker(HelperRunMaker maker) {
    std::lock_guard guard(makerLock);
    installedMaker = std::move(maker);
}

// The first element is the flag itself and must be present, since the words are taken from begin()
// + 1. A parse error becomes the usage exit code before a vault is read or a helper started.
int run(const std::vector<std::string>& arguments) {
    Parsed parsed;
    try {
        parsed = parse(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    } catch (const std::exception& error) {
        return RecoveryLaneOutput::failWithError(error.what(), LaneExit::usage);
    }
    if (parsed.dryRun) return runDryRun(parsed.vault);
    // The folder named with --vault is shown chosen in the helper, where the person may choose
    // another; the helper opens it as one chosen in its window.
    return launch(parsed.vaultNamed ? std::optional<fs::path>(parsed.vault) : std::nullopt);
}

}  // namespace vantle::RecoveryRestoreLane
