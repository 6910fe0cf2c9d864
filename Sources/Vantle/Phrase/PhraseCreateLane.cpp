/*
 * Creates a Recovery Phrase root by running a separate helper program and storing the root it
 * sends back. The lane first makes sure that no root is held for the domain and that the person
 * authenticates, then spawns the helper with pipes. A second thread holds the conversation and
 * leaves its outcome in a shared box, while the first thread waits for signals. The waiting thread
 * is woken once the box is filled, joins the other, and turns the outcome into a receipt or an
 * error.
 */
#include "Vantle/Phrase/PhraseLaneSupport.h"
#include "Vantle/Phrase/PhraseLanes.h"
#include "Vantle/Phrase/PhraseRootStore.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Process/SignalWatch.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryProtocol/RecoveryProcessChannel.h"

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <variant>

namespace vantle {

namespace {

using namespace PhraseLaneSupport;

// Relative to the main bundle; run() joins it to the bundle's own location, so the search path
// plays no part in finding the helper.
constexpr std::string_view helperPath = "Contents/Helpers/Vantle Recovery.app/Contents/MacOS/VantleRecoveryHelper";
// What the helper's window needs to be found, when the session has it; the helper keeps these
// and drops every other variable.
constexpr std::string_view sessionVariables[] = {"DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};

// Carries a status made from the domain and the key id, so the root itself never travels through
// the box.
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
    // The monostate stands for an empty box, so a stored monostate would leave it open to the next
    // outcome.
    void store(Outcome outcome) {
        std::lock_guard lock(lock_);
        if (std::holds_alternative<std::monostate>(stored_)) stored_ = std::move(outcome);
    }
    // Hands out a copy and leaves the box filled; the answer is a monostate when nothing was
    // stored.
    Outcome take() {
        std::lock_guard lock(lock_);
        return stored_;
    }

private:
    std::mutex lock_;
    Outcome stored_;
};

// The list is built from nothing instead of copied from this process, so a variable the helper
// needs must be added here by name.
std::vector<std::string> helperEnvironment() {
    std::vector<std::string> environment;
    const std::optional<UserAccount> account = UserFolders::currentAccount();
    environment.push_back("HOME=" + UserFolders::home().string());
    // Without an account entry LOGNAME and USER are left out, while HOME is still given.
    if (account) {
        environment.push_back("LOGNAME=" + account->loginName);
        environment.push_back("USER=" + account->loginName);
    }
    environment.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    // An unset variable is skipped, but one set to an empty text is passed on as "NAME=".
    for (std::string_view name : sessionVariables)
        if (const char* value = std::getenv(std::string(name).c_str())) environment.push_back(std::string(name) + "=" + value);
#if defined(VANTLE_TEST_HOOKS)
    TestHooks::handOnToChild(environment);
    if (const std::optional<std::string> entropy = TestHooks::phraseEntropyOverride())
        environment.push_back("VANTLE_TEST_PHRASE_ENTROPY=" + *entropy);
#endif
    return environment;
}

// Sixteen random bytes become 32 hex digits, so an id is 36 characters long with its prefix.
std::string transactionId() { return "txn_" + Hex::encode(SecureRandom::bytes(16)); }

// The channel's side of the run: the request for the domain, then the helper's root stored here
// and acknowledged, or its cancel.
Outcome converse(ChildProcess& helper, const PhraseRootDomain& domain, PhraseRootStore& store) {
    // The pipe reads what the helper prints and writes to what it reads. It works on duplicates,
    // so closing it leaves the descriptors held by the ChildProcess open.
    RecoveryProcessPipe pipe(::dup(helper.standardOutput()), ::dup(helper.standardInput()));
    RecoveryProcessChannel channel = RecoveryProcessChannel::openAsMain(pipe, transactionId(), RecoveryIsolationPurpose::createPhrase);
    channel.send(RecoveryProcessPhraseRequestPayload{domain});
    // The kind is peeked at because receive() must be told the payload type beforehand. A
    // completion in place of a root means the helper ended without making one, and nothing has
    // been stored yet.
    if (channel.peekKind() == RecoveryProcessMessageKind::completion) {
        (void)channel.receive<RecoveryProcessCompletionPayload>();
        return Cancelled{};
    }
    RecoveryProcessPhraseRootPayload root = channel.receive<RecoveryProcessPhraseRootPayload>();
    // A root for another domain is refused before the store is touched, so it can never be filed
    // under the domain that was asked for.
    if (!(root.domain == domain)) {
        channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::writeRefused});
        return Failed{"The recovery process message is invalid"};
    }
    try {
        store.create(root.root.exposedView(), domain);
    } catch (...) {
        // The root is wiped first, before building the sentence or sending can throw. Should the
        // send throw, the thread's own handler reports that error instead of this one.
        root.root.wipe();
        const std::string failure = sentence(std::current_exception());
        channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::writeRefused});
        return Failed{failure};
    }
    // The order matters: create() has returned and this copy is wiped before the helper hears that
    // the phrase is stored. The helper's closing completion is then awaited, though its result is
    // not looked at.
    root.root.wipe();
    channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::phraseStored});
    (void)channel.receive<RecoveryProcessCompletionPayload>();
    pipe.close();
    // The root is loaded again so that the key id in the receipt describes what the store really
    // holds, not what came over the pipe.
    SecretBytes stored = store.load(domain);
    return Created{PhraseRootStatus::of(domain, PhraseFolderCrypto::rootKeyId(stored.exposedView()))};
}

}  // namespace

// Needs at least the flag in the arguments, since the domain is parsed from everything after it. A
// domain that does not parse gives usageStatus; later failures give failedStatus.
int PhraseCreateLane::run(const std::vector<std::string>& arguments) {
    std::optional<PhraseRootDomain> domain;
    try {
        domain = parseDomain({arguments.begin() + 1, arguments.end()}, flag);
    } catch (...) {
        return fail(sentence(std::current_exception()), usageStatus);
    }
    OutcomeBox box;
    try {
        PhraseRootStore store;
        try {
            // A load that succeeds means a root is already there, so its copy is wiped and the
            // lane stops. Only notFound lets creation go on; another store error is rethrown,
            // since it does not prove the domain is free. This runs before authentication, so
            // nobody is asked to approve a creation that would be refused.
            SecretBytes held = store.load(*domain);
            held.wipe();
            return fail("A Recovery Phrase root already exists for this domain; it was not changed", failedStatus);
        } catch (const PhraseRootStoreError& error) {
            if (error.kind() != PhraseRootStoreError::Case::notFound) throw;
        }
        authenticate(domain->kind() == PhraseRootDomain::Kind::project
                         ? "Create the Recovery Phrase for project " + domain->identifier() + "."
                         : std::string("Create your personal Recovery Phrase."));

        // A Ctrl-C or a termination ends the helper, never this lane half-way: the lane still
        // writes its one result.
        SignalWatch signals{SIGINT, SIGTERM};
        ChildProcessOptions options;
        options.executable = Locations::mainBundleURL() / std::string(helperPath);
        options.environment = helperEnvironment();
        options.workingDirectory = "/";
        options.standardInput = ChildStream::pipe();
        options.standardOutput = ChildStream::pipe();
        options.standardError = ChildStream::null();
        ChildProcess helper = ChildProcess::spawn(options);
        // The conversation blocks on the helper, so it has its own thread while this one stays
        // free for signals. It uses the helper, the store, the domain and the box by reference, so
        // it must be joined before they go out of scope.
        std::thread exchange([&] {
            try {
                box.store(converse(helper, *domain, store));
            } catch (...) {
                // An exception that left the thread's function would end the whole process, so it
                // becomes an outcome here.
                box.store(Failed{sentence(std::current_exception())});
            }
            // Woken after the box is filled, on success and on failure alike; without this the
            // loop below would never end.
            signals.wake();
        });
        for (bool done = false; !done;) {
            const SignalWatch::Events events = signals.wait();
            // A signal does not leave the loop. It asks the helper to end, and the loop goes on
            // until the exchange has stored its outcome.
            if (!events.signals.empty()) helper.terminate();
            done = events.woken;
        }
        exchange.join();
        // Waited for after the join, because the exchange may still be using the helper's pipes
        // until then.
        helper.waitOrForceEnd(std::chrono::seconds(10));
    } catch (...) {
        return fail(sentence(std::current_exception()), failedStatus);
    }
    const Outcome outcome = box.take();
    if (const auto* created = std::get_if<Created>(&outcome)) {
        BridgeJSONValue document = BridgeJSONValue::object();
        document.set("schemaVersion", "vantle.phrase-creation-receipt.v1");
        document.set("status", "created");
        document.set("root", created->status.toJSON());
        try {
            emit(document);
        } catch (...) {
            // The root is already stored at this point, so this failure concerns the receipt
            // alone.
            return fail("Could not encode the phrase-creation receipt", failedStatus);
        }
        return 0;
    }
    if (std::holds_alternative<Cancelled>(outcome))
        return fail("Recovery Phrase creation was closed without changing custody", failedStatus);
    if (const auto* failed = std::get_if<Failed>(&outcome)) return fail(failed->sentence, failedStatus);
    // Reached when the box still holds its monostate.
    return fail("Recovery Phrase creation ended without a result", failedStatus);
}

}  // namespace vantle
