/*
 * Checks how a thrown error becomes a RecoveryFailure, which pairs a sentence for the person with
 * an optional cause. Each error is wrapped in a callable that throws it, and one helper catches it
 * by two routes, as a std::exception and through std::exception_ptr, so both describing()
 * overloads have to agree. A table pairs product errors with their exact wording, which must come
 * through whole and without a cause. The remaining tests cover the fallbacks: a product error
 * without a sentence, errors of other types, a thrown int and an empty exception_ptr.
 */
#include "Vantle/Recovery/Window/RecoveryFailure.h"

#include "Vantle/Recovery/Phrase/PhraseReceiveError.h"
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/ProtectedFiles/ProtectedFilesOperation.h"
#include "Vantle/Recovery/Launch/RecoveryHelperLauncherError.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleRecoveryPersistence/EncryptionSafeguards.h"
#include "VantleRecoveryPersistence/PhraseFolderError.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {
namespace {

// Handed to describing() for each case in the helper below, but it shows up only in sentences for
// errors that are not the product's own. The product cases therefore also prove that the step is
// left out of theirs.
const std::string kStep = "Encrypting that folder";
// The words for the computer are taken from PlatformWords, so the expected sentences follow
// whatever wording the platform has. Holding them as std::string lets them be joined to literals
// with +.
const std::string kThisComputer(PlatformWords::thisComputer);
const std::string kThisComputerCapitalized(PlatformWords::thisComputerCapitalized);
const std::string kThisComputers(PlatformWords::thisComputers);

// The raise member has to throw on every call, not just the first, because describedBothWays()
// calls it twice. The name serves only to tell the cases apart in failure messages.
struct ProductCase {
    std::string name;
    std::function<void()> raise;
    std::string sentence;
};

// A throw uses the static type of its operand, so the error is taken as its own type E. Taking it
// as a const std::exception& would slice it, and the product error would no longer be recognisable
// when caught.
template <typename E>
std::function<void()> raising(E error) {
    // The error is captured by copy, so the callable stays valid after the argument is gone and
    // each call throws a fresh copy.
    return [error] { throw error; };
}

// Each kind of the product's own recovery errors, with the sentence the person reads for it.
std::vector<ProductCase> productCases() {
    using Launcher = RecoveryHelperLauncherError::Case;
    using Folder = PhraseFolderError::Case;
    using Denial = EncryptionSafeguardDenial;
    using Receive = PhraseReceiveError::Case;
    // Starts with a full stop because it follows either the closing bracket of the listed changes
    // or, with nothing listed, the bare word "confirmed".
    const std::string rosterWarning =
        ". Review and confirm the recipients before encrypting \u2014 an archive wrapped to a set nobody agreed to fails silently, "
        "and nobody finds out until someone cannot open it.";
    // Starts with a space because it continues the sentence after the project name: "Add that
    // recipient to web before encrypting".
    const std::string incompleteWarning =
        " before encrypting \u2014 an archive wrapped without them fails silently, and nobody finds out until they cannot open it.";
    // Sentences are compared exactly, so the final full stop that some have and others lack counts
    // too. The roster rows show how the text bends with its arguments: {"Ann", "Bob"} with 1 gives
    // "(added Ann, Bob; removed 1)", while no names and 0 drop the bracket altogether; one missing
    // name takes "is" and "that recipient", two take "are" and "those recipients". A new
    // enumerator is not picked up by itself and needs a row here.
    return {
        {"launcher helperMissing", raising(RecoveryHelperLauncherError(Launcher::helperMissing)), "The signed recovery helper is missing"},
        {"launcher launchFailed", raising(RecoveryHelperLauncherError(Launcher::launchFailed)),
         "The signed recovery helper did not launch"},
        {"launcher codeIdentityRejected", raising(RecoveryHelperLauncherError(Launcher::codeIdentityRejected)),
         "The running recovery helper failed private code verification"},
        {"launcher channelFailed", raising(RecoveryHelperLauncherError(Launcher::channelFailed)),
         "The authenticated recovery process channel failed"},
        {"launcher cancelled", raising(RecoveryHelperLauncherError(Launcher::cancelled)), "Recovery was cancelled"},
        {"launcher helperExitedWithoutCompletion", raising(RecoveryHelperLauncherError(Launcher::helperExitedWithoutCompletion)),
         "The recovery helper exited without an authenticated completion"},

        {"receive mismatch", raising(PhraseReceiveError(Receive::mismatch)), "The two Recovery Phrase entries did not match"},
        {"receive terminalUnavailable", raising(PhraseReceiveError(Receive::terminalUnavailable)),
         "Protected Recovery Phrase entry requires an interactive terminal"},

        {"folder sourceUnavailable", raising(PhraseFolderError(Folder::sourceUnavailable)), "The source folder is unavailable"},
        {"folder sourceChanged", raising(PhraseFolderError(Folder::sourceChanged)),
         "The source folder changed while it was being encrypted"},
        {"folder unsafeFilesystemObject", raising(PhraseFolderError(Folder::unsafeFilesystemObject)),
         "The folder contains a link or unsupported filesystem object"},
        {"folder outputExists", raising(PhraseFolderError(Folder::outputExists)),
         "The destination already exists; Vantle will not overwrite it"},
        {"folder invalidArchive", raising(PhraseFolderError(Folder::invalidArchive)),
         "The encrypted-folder archive is invalid or incomplete"},
        {"folder authenticationFailed", raising(PhraseFolderError(Folder::authenticationFailed)),
         "The encrypted-folder archive failed authentication"},
        {"folder materializationFailed", raising(PhraseFolderError(Folder::materializationFailed)),
         "The encrypted folder is not fully downloaded; decryption did not start"},
        {"folder ioFailure", raising(PhraseFolderError(Folder::ioFailure)), "The encrypted-folder operation could not complete safely"},

        {"safeguard homeDirectory", raising(EncryptionSafeguardError(Denial::homeDirectory)),
         "That location is protected. Choose a normal data folder."},
        {"safeguard linkTraversal", raising(EncryptionSafeguardError(Denial::linkTraversal)),
         "That selection is a link or resolves outside itself. Choose the real folder."},
        {"safeguard notOwnedByYou", raising(EncryptionSafeguardError(Denial::notOwnedByYou)),
         "That folder belongs to another user account."},
        {"safeguard cloudSyncedDestination", raising(EncryptionSafeguardError(Denial::cloudSyncedDestination)),
         "Restoring there would upload the decrypted files to a cloud sync folder. Choose a local folder or an external drive."},
        {"safeguard insufficientSpace", raising(EncryptionSafeguardError(Denial::insufficientSpace)),
         "There is not enough free space to finish safely."},

        {"protected noLocalRoot personal", raising(ProtectedFilesError::noLocalRoot(PhraseRootDomain::personal())),
         kThisComputerCapitalized + " does not hold a personal Recovery Phrase, so it cannot open this archive"},
        {"protected noLocalRoot project", raising(ProtectedFilesError::noLocalRoot(PhraseRootDomain("web"))),
         kThisComputerCapitalized + " does not hold the Recovery Phrase for web, so it cannot open this archive"},
        {"protected custodyMismatch", raising(ProtectedFilesError::custodyMismatch("web")),
         "The Recovery Phrase on " + kThisComputer +
             " is not the one recorded for web. Encrypting under it would produce an archive the other custodians cannot open."},
        {"protected rosterUnconfirmed", raising(ProtectedFilesError::rosterUnconfirmed("web", {"Ann", "Bob"}, 1)),
         "Who can open web archives has changed since it was last confirmed (added Ann, Bob; removed 1)" + rosterWarning},
        {"protected rosterUnconfirmed, nothing listed", raising(ProtectedFilesError::rosterUnconfirmed("web", {}, 0)),
         "Who can open web archives has changed since it was last confirmed" + rosterWarning},
        {"protected rosterIncomplete, one", raising(ProtectedFilesError::rosterIncomplete("web", {"Ann"})),
         "Ann is expected to open web archives but is not on " + kThisComputers + " recipient list. Add that recipient to web" +
             incompleteWarning},
        {"protected rosterIncomplete, two", raising(ProtectedFilesError::rosterIncomplete("web", {"Ann", "Bob"})),
         "Ann, Bob are expected to open web archives but are not on " + kThisComputers + " recipient list. Add those recipients to web" +
             incompleteWarning},
        {"protected noAvailableName", raising(ProtectedFilesError::noAvailableName()),
         "Vantle could not propose a free name next to that item"},
    };
}

// Caught the way a window catches it: as a standard exception, and as a caught error of any type.
std::vector<RecoveryFailure> describedBothWays(const std::function<void()>& raise) {
    // Holds the std::exception result first and the exception_ptr result second. A callable that
    // throws nothing leaves it empty.
    std::vector<RecoveryFailure> described;
    try {
        // Anything not derived from std::exception would escape this try, so the thrown int
        // further down has a try block of its own.
        raise();
    } catch (const std::exception& error) {
        described.push_back(RecoveryFailure::describing(error, kStep));
    }
    try {
        raise();
    } catch (...) {
        // std::current_exception() has to be called inside the handler; once the handler is left
        // there is no current exception and it would return null.
        described.push_back(RecoveryFailure::describing(std::current_exception(), kStep));
    }
    return described;
}

TEST(RecoveryFailure, AProductErrorKeepsItsOwnSentenceAndHasNoCause) {
    for (const ProductCase& c : productCases()) {
        const std::vector<RecoveryFailure> described = describedBothWays(c.raise);
        // Without this check a callable that threw nothing would skip the inner loop and count as
        // a pass.
        ASSERT_EQ(described.size(), 2u) << c.name;
        for (const RecoveryFailure& failure : described) {
            EXPECT_EQ(failure.sentence, c.sentence) << c.name;
            // The sentence is already the error's own text, so nothing is left over to keep as a
            // cause.
            EXPECT_FALSE(failure.cause.has_value()) << c.name;
        }
    }
}

// One that has no sentence of its own still gives the person one.
class SilentProductError : public RecoveryProductError {
public:
    SilentProductError() : RecoveryProductError("") {}
};

// The fallback is first asked of the error itself and then seen through both routes. The generic
// sentence does not mention kStep, and comparing the whole struct also proves that there is no
// cause.
TEST(RecoveryFailure, AProductErrorWithoutASentenceGivesTheGenericStep) {
    EXPECT_EQ(SilentProductError().productDescription(), "Vantle could not complete that step.");
    for (const RecoveryFailure& failure : describedBothWays(raising(SilentProductError())))
        EXPECT_EQ(failure, (RecoveryFailure{"Vantle could not complete that step.", std::nullopt}));
}

TEST(RecoveryFailure, AnyOtherErrorNamesTheStepAndKeepsItsTextAsTheCause) {
    // For this step the sentence reads "Encrypting that folder could not be completed on", then
    // the words for the computer and a full stop.
    const std::string sentence = kStep + " could not be completed on " + kThisComputer + ".";
    struct OtherCase {
        std::string name;
        std::function<void()> raise;
        std::optional<std::string> cause;
    };
    // A PhraseRootStoreError counts as an outside error here although it carries a text: that text
    // becomes the cause, not the sentence. When there is no text the cause is absent, rather than
    // present and blank.
    const std::vector<OtherCase> cases = {
        {"a root store error", raising(PhraseRootStoreError::unavailable()), std::string(PhraseRootStoreError::unavailable().what())},
        {"a standard error", raising(std::runtime_error("No space left on device")), std::string("No space left on device")},
        {"an error with no text", raising(std::runtime_error("")), std::nullopt},
    };
    for (const OtherCase& c : cases) {
        for (const RecoveryFailure& failure : describedBothWays(c.raise)) {
            EXPECT_EQ(failure.sentence, sentence) << c.name;
            EXPECT_EQ(failure.cause, c.cause) << c.name;
        }
    }
    // Something thrown that is not an exception at all, or nothing caught.
    try {
        // An int has no what(), so the step sentence is all that can be given. Only the
        // exception_ptr overload can describe it.
        throw 7;
    } catch (...) {
        EXPECT_EQ(RecoveryFailure::describing(std::current_exception(), kStep), (RecoveryFailure{sentence, std::nullopt}));
    }
    // An empty exception_ptr is accepted and gives the same kind of sentence. The different step
    // shows that the sentence is built from the argument.
    EXPECT_EQ(RecoveryFailure::describing(std::exception_ptr(), "Reading that archive"),
              (RecoveryFailure{"Reading that archive could not be completed on " + kThisComputer + ".", std::nullopt}));
}

}  // namespace
}  // namespace vantle
