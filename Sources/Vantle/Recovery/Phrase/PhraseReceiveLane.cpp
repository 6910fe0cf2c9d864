/*
 * Takes an existing Recovery Phrase typed twice at the terminal and stores the root it decodes to.
 * `run` looks for a held root first, then authenticates, and only then prompts, so nobody types 24
 * words that would be refused anyway. Whatever step throws inside the `try` ends in one catch,
 * which turns the exception into a sentence and a failure exit.
 */
#include "Vantle/Recovery/Phrase/PhraseLanes.h"
#include "Vantle/Recovery/Phrase/PhraseReceiveError.h"
#include "Vantle/Recovery/Phrase/PhraseLaneSupport.h"
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "VantlePlatform/Crypto/ConstantTime.h"
#include "VantlePlatform/Session/TerminalSecretEntry.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"

namespace vantle {

namespace {

using namespace PhraseLaneSupport;

SecretBytes readProtectedPhrase(std::string_view prompt) {
    std::optional<SecretBytes> entered = TerminalSecretEntry::read(prompt);
    if (!entered) throw PhraseReceiveError(PhraseReceiveError::Case::terminalUnavailable);
    return std::move(*entered);
}

// Both entries decode to one root, or nothing is stored. The roots are wiped on every way out
// (SecretBytes), and they are compared as roots, not as texts.
PhraseRootStatus receive(const SecretBytes& phrase, const SecretBytes& confirmation, const PhraseRootDomain& domain,
                         PhraseRootStore& store) {
    SecretBytes root = RecoveryMnemonic::decode(exposedText(phrase));
    SecretBytes again = RecoveryMnemonic::decode(exposedText(confirmation));
    // Sizes are compared first, so the constant-time comparison is only given views of equal
    // length.
    if (root.size() != again.size() || !constantTimeEquals(root.exposedView(), again.exposedView()))
        throw PhraseReceiveError(PhraseReceiveError::Case::mismatch);
    // `create` refuses a domain that already has a root, so one stored after the early `holdsRoot`
    // check in `run` is still not overwritten.
    return store.create(root.exposedView(), domain);
}

}  // namespace

int PhraseReceiveLane::run(const std::vector<std::string>& arguments) {
    const std::optional<PhraseRootDomain> domain = laneDomain(arguments, flag);
    if (!domain) return LaneExit::usage;
    try {
        PhraseRootStore store;
        if (holdsRoot(store, *domain)) return fail(rootAlreadyHeldSentence, LaneExit::failure);
        authenticate(domain->kind() == PhraseRootDomain::Kind::project
                         ? "Receive the existing Recovery Phrase for project " + domain->identifier() + "."
                         : "Receive your existing personal Recovery Phrase on " + std::string(PlatformWords::thisComputer) + ".");
        SecretBytes phrase = readProtectedPhrase("Existing 24-word Recovery Phrase: ");
        SecretBytes confirmation = readProtectedPhrase("Confirm the 24-word Recovery Phrase: ");
        const PhraseRootStatus status = receive(phrase, confirmation, *domain, store);
        // The typed texts are cleared before the receipt goes out instead of waiting for the end
        // of the scope.
        phrase.wipe();
        confirmation.wipe();
        emit(PhraseCreationReceipt{.status = "received", .root = status}.toJSON());
        return 0;
    } catch (...) {
        return fail(sentence(std::current_exception()), LaneExit::failure);
    }
}

}  // namespace vantle
