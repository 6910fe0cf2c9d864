/*
 * Creates a Recovery Phrase root for one domain and prints one result. The lane refuses a domain
 * that already has a root, asks the device owner, then runs the helper through the launcher, which
 * stores the returned root by a callback. The lane's thread waits while the completion, usually on
 * the launcher's queue, reads the root back and leaves an outcome in a locked box. A wake ends the
 * wait, and only then does the outcome become a receipt or an error document.
 */
#include "Vantle/Recovery/Phrase/PhraseLaneSupport.h"
#include "Vantle/Recovery/Phrase/PhraseLanes.h"
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/Presence/PresenceModel.h"
#include "Vantle/Recovery/Launch/RecoveryHelperLauncher.h"
#include "Vantle/Recovery/Launch/RecoveryHelperLauncherError.h"
#include "VantlePlatform/Process/SignalWatch.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <variant>

namespace vantle {

namespace {

using namespace PhraseLaneSupport;

struct Created {
    PhraseRootStatus status;
};
struct Cancelled {};
struct Failed {
    std::string sentence;
};
using Outcome = std::variant<std::monostate, Created, Cancelled, Failed>;

// The first outcome wins; later ones are dropped.
class OutcomeBox {
public:
    void store(Outcome outcome) {
        std::lock_guard lock(lock_);
        if (std::holds_alternative<std::monostate>(stored_)) stored_ = std::move(outcome);
    }
    Outcome take() {
        std::lock_guard lock(lock_);
        return stored_;
    }

private:
    // Needed because the completion can store from the launcher's queue while the box belongs to
    // the lane's thread.
    std::mutex lock_;
    Outcome stored_;
};

// Whether presence was on before the run, as the person's setting says (on when never set).
bool presenceWasOn() {
    const std::optional<bool> appearOnline = UserDefaults::standard().boolean(PresenceModel::appearOnlineKey);
    return appearOnline.value_or(true);
}

}  // namespace

int PhraseCreateLane::run(const std::vector<std::string>& arguments) {
    const std::optional<PhraseRootDomain> domain = laneDomain(arguments, flag);
    if (!domain) return LaneExit::usage;
    OutcomeBox box;
    try {
        PhraseRootStore store;
        // Checked before the owner is asked, so a domain that has a root costs no prompt and
        // starts no helper. A root that appears after this check is left to the store callback,
        // which the launcher's contract requires to refuse it.
        if (holdsRoot(store, *domain)) return fail(rootAlreadyHeldSentence, LaneExit::failure);
        authenticate(domain->kind() == PhraseRootDomain::Kind::project
                         ? "Create the Recovery Phrase for project " + domain->identifier() + "."
                         : std::string("Create your personal Recovery Phrase."));

        // A Ctrl-C or a termination ends the helper, never this lane half-way: the lane still
        // writes its one result.
        SignalWatch signals{SIGINT, SIGTERM};
        const std::shared_ptr<RecoveryHelperLauncher> launcher = RecoveryHelperLauncher::make();
        // The store is captured by reference, so it must outlive the run; the loop below holds
        // this frame until the completion wakes it.
        launcher->setPhraseRootStore(
            [&store](const PhraseRootDomain& held, const SecretBytes& root) { store.create(root.exposedView(), held); });
        const PhraseRootDomain requested = *domain;
        // A lane process runs no presence loop: nothing to stop or resume.
        launcher->launch(
            RecoveryIsolationPurpose::createPhrase, requested, presenceWasOn(), [] {}, [] {},
            [&box, &signals, &store, requested](std::exception_ptr error) {
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const RecoveryHelperLauncherError& failure) {
                        // Only the launcher's own cancelled case is told as a closed run; its
                        // other cases and errors of other types keep their sentence.
                        if (failure.kind() == RecoveryHelperLauncherError::Case::cancelled)
                            box.store(Cancelled{});
                        else
                            box.store(Failed{sentence(error)});
                    } catch (...) {
                        box.store(Failed{sentence(error)});
                    }
                } else {
                    try {
                        // Reading the root back makes the receipt's key id come from what the
                        // store holds, not from what the helper sent. If this read fails, the lane
                        // reports a failure although the run itself succeeded.
                        SecretBytes stored = store.load(requested);
                        box.store(Created{PhraseRootStatus::of(requested, PhraseFolderCrypto::rootKeyId(stored.exposedView()))});
                    } catch (...) {
                        box.store(Failed{sentence(std::current_exception())});
                    }
                }
                // Must follow the stores above, since the woken thread goes on to take the
                // outcome. The launcher may call this inside launch, so the loop relies on a wake
                // sent before its first wait being kept.
                signals.wake();
            });
        for (bool done = false; !done;) {
            const SignalWatch::Events events = signals.wait();
            // A signal does not end the loop: the completion still has to run after the helper has
            // gone. Both fields are looked at on each return, so a signal that comes with the wake
            // does not delay the end.
            if (!events.signals.empty()) launcher->terminateHelper();
            done = events.woken;
        }
    } catch (...) {
        return fail(sentence(std::current_exception()), LaneExit::failure);
    }
    const Outcome outcome = box.take();
    if (const auto* created = std::get_if<Created>(&outcome)) {
        const PhraseCreationReceipt receipt{.status = "created", .root = created->status};
        try {
            emit(receipt.toJSON());
        } catch (...) {
            // The root is already stored at this point, so this failure does not mean that nothing
            // was created; a second run would be refused as already held.
            return fail("Could not encode the phrase-creation receipt", LaneExit::failure);
        }
        return 0;
    }
    if (std::holds_alternative<Cancelled>(outcome))
        return fail("Recovery Phrase creation was closed without changing custody", LaneExit::failure);
    if (const auto* failed = std::get_if<Failed>(&outcome)) return fail(failed->sentence, LaneExit::failure);
    return fail("Recovery Phrase creation ended without a result", LaneExit::failure);
}

}  // namespace vantle
