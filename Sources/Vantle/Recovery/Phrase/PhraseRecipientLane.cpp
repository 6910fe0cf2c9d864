/*
 * Answers the `--phrase-recipients` commands, which show, change and confirm the recipient roster
 * of a domain or print this computer's own recipient key. `run` hands the words to `answer`, which
 * picks the command by the second word, checks the rest by position and returns the JSON that
 * `run` emits. Commands that change a roster read it again from the store for their receipt, so
 * the output shows what was stored and not what was asked for. `mine` works on the phrase root
 * store instead. Bad input is thrown as an error and becomes an exit code in `run`.
 */
#include "Vantle/Recovery/Phrase/PhraseLanes.h"
#include "Vantle/Recovery/Phrase/PhraseLaneSupport.h"
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/Recovery/Phrase/ProjectRecipientRoster.h"
#include "Vantle/Recovery/Phrase/ProjectRootReceipt.h"
#include "Vantle/Recovery/Phrase/PhraseError.h"
#include "Vantle/Recovery/Window/RecoveryCheckCode.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace vantle {

namespace {

using namespace PhraseLaneSupport;

constexpr std::string_view recipientsUsage =
    "Usage:\n  Vantle --phrase-recipients list [--personal | --project <name>]\n  Vantle --phrase-recipients mine [--personal | --project "
    "<name>]\n  Vantle --phrase-recipients add --project <name> --name <person> --public-key <key>\n  Vantle --phrase-recipients remove "
    "--project <name> --key-id <sha256:\u2026>\n  Vantle --phrase-recipients confirm --project <name> --accept <code>";
constexpr std::string_view thisMachine = "this Machine";

// One recipient of a roster as `list` shows it: its key, with the check code to compare aloud.
struct RecipientRow {
    std::string displayName;
    std::string recipientKeyId;
    // Worked out from `recipientKeyId` when the row is built, so it cannot disagree with the key
    // id beside it.
    std::optional<std::string> checkCode;
    std::string publicKey;
    BridgeDate addedAt;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = RecipientRow;
        return std::make_tuple(field("displayName", &R::displayName), field("recipientKeyId", &R::recipientKeyId),
                               field("checkCode", &R::checkCode), field("publicKey", &R::publicKey), field("addedAt", &R::addedAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// A project's roster after `list`, `add`, `remove` or `confirm`.
struct RosterReceipt {
    // `rosterReceipt` sets neither this nor `status`, so both defaults reach the output as they
    // stand.
    std::string schemaVersion = "vantle.phrase-recipients.v1";
    std::string status = "ok";
    std::string project;
    std::vector<RecipientRow> recipients;
    // One code for the whole set of recipients, unlike the code in each row; `confirm --accept` is
    // compared with this one. Empty when the project has no additional recipients.
    std::optional<std::string> setCheckCode;
    bool confirmed = false;
    std::optional<BridgeDate> confirmedAt;
    std::string openableBy;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = RosterReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status), field("project", &R::project),
                               field("recipients", &R::recipients, DocumentFields::OneWayList<RecipientRow>{}),
                               field("setCheckCode", &R::setCheckCode), field("confirmed", &R::confirmed),
                               field("confirmedAt", &R::confirmedAt), field("openableBy", &R::openableBy));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// `mine`: this computer's recipient key for a domain, to hand to the other party.
struct IdentityReceipt {
    std::string schemaVersion = "vantle.phrase-recipient-identity.v1";
    std::string status = "ok";
    std::string domainKind;
    std::string domainIdentifier;
    std::string publicKey;
    std::string recipientKeyId;
    std::optional<std::string> checkCode;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = IdentityReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status), field("domainKind", &R::domainKind),
                               field("domainIdentifier", &R::domainIdentifier), field("publicKey", &R::publicKey),
                               field("recipientKeyId", &R::recipientKeyId), field("checkCode", &R::checkCode));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// Being `[[noreturn]]`, this may end functions such as `domainChoice` and `answer` that must
// otherwise return a value. Throwing also sends usage mistakes down the same path as other errors.
[[noreturn]] void recipientsUsageError() { throw PhraseError::invalid(std::string(recipientsUsage)); }

// No words or "--personal": the personal domain; "--project <name>": that project.
PhraseRootDomain domainChoice(const std::vector<std::string>& words, std::size_t from) {
    // `from` must not exceed the number of words, or this unsigned subtraction wraps to a huge
    // count. The callers pass 2 after having read `words[1]`, so at least two words exist. With
    // four words ending in `--project alpha`, the count is 2 and the project `alpha` is chosen.
    const std::size_t count = words.size() - from;
    if (count == 0 || (count == 1 && words[from] == "--personal")) return PhraseRootDomain::personal();
    if (count == 2 && words[from] == "--project") return PhraseRootDomain(words[from + 1]);
    recipientsUsageError();
}

BridgeJSONValue rosterReceipt(const std::string& project, const ProjectRecipientRosterStore& store) {
    // One reading of the roster supplies the rows, the set code and the confirmation state, so the
    // receipt describes a single moment.
    const ProjectRecipientRoster roster = store.roster(project);
    RosterReceipt receipt;
    receipt.project = project;
    for (const ProjectRecipient& recipient : roster.recipients)
        receipt.recipients.push_back({recipient.displayName, recipient.recipientKeyId, RecoveryCheckCode::code(recipient.recipientKeyId),
                                      recipient.publicKey, recipient.addedAt});
    receipt.setCheckCode = roster.setCheckCode();
    receipt.confirmed = roster.isConfirmed();
    receipt.confirmedAt = roster.confirmedAt;
    receipt.openableBy = roster.openableByDescription(thisMachine);
    return receipt.toJSON();
}

// The recipient key is computed from the domain's root, so the root must be held here. It is
// fetched with `loadForUse` and not a plain load: once the public key is handed out others may
// seal to it, and the root must by then be off the list of replaceable ones.
BridgeJSONValue identity(const PhraseRootDomain& domain) {
    SecretBytes root;
    try {
        root = PhraseRootStore().loadForUse(domain);
    } catch (const PhraseRootStoreError& error) {
        // Only a missing root gets a sentence that names the domain; other store errors pass
        // through unchanged.
        if (error.kind() != PhraseRootStoreError::Case::notFound) throw;
        const std::string holder = std::string(PlatformWords::thisComputerCapitalized) + " does not hold ";
        throw PhraseError::invalid(domain.kind() == PhraseRootDomain::Kind::project
                                       ? holder + "the Recovery Phrase for " + domain.identifier()
                                       : holder + "a personal Recovery Phrase");
    }
    const RecipientPublicKey key = RecipientKeyCrypto::publicKey(root.exposedView());
    // The public key is all that is needed from here on, so the secret is cleared before the
    // receipt is built.
    root.wipe();
    IdentityReceipt receipt;
    receipt.domainKind = std::string(kindText(domain));
    receipt.domainIdentifier = domain.identifier();
    receipt.publicKey = Base64URL::encode(key.x963Representation());
    receipt.recipientKeyId = key.keyId();
    // Built from the key id in the same way as the rows of `rosterReceipt`, so the code printed
    // here and the one in the other party's list agree for the same key.
    receipt.checkCode = RecoveryCheckCode::code(key.keyId());
    return receipt.toJSON();
}

BridgeJSONValue answer(const std::vector<std::string>& words) {
    const ProjectRecipientRosterStore store;
    // With no command word the personal roster is shown.
    if (words.size() == 1) return rosterReceipt("personal", store);
    const std::string& command = words[1];
    if (command == "list") return rosterReceipt(domainChoice(words, 2).identifier(), store);
    if (command == "mine") return identity(domainChoice(words, 2));
    if (command == "add") {
        // Eight words are the flag, the command and three option-value pairs in exactly this
        // order; the same options in another order are a usage error.
        if (words.size() != 8 || words[2] != "--project" || words[4] != "--name" || words[6] != "--public-key") recipientsUsageError();
        const PhraseRootDomain domain(words[3]);
        const std::optional<RecipientPublicKey> key = RecipientPublicKey::fromBase64URL(words[7]);
        if (!key) throw PhraseError::invalid("That is not a recipient public key as printed by `--phrase-recipients mine`");
        const BridgeDate now = Clock::system().now();
        // The key is written back from its parsed form and its id is computed here, so neither
        // depends on how the person typed it. The one `now` serves as both the recipient's date
        // and the time of the change.
        const ProjectRecipient recipient{words[5], Base64URL::encode(key->x963Representation()), key->keyId(), now};
        // Runs before the store is touched, so a recipient that fails validation leaves the roster
        // as it was.
        recipient.validate();
        store.add(recipient, domain.identifier(), now);
        return rosterReceipt(domain.identifier(), store);
    }
    if (command == "remove") {
        // The key id must have the form of a digest, so a mistyped one such as a display name ends
        // in the usage text before the store is asked to remove anything.
        if (words.size() != 6 || words[2] != "--project" || words[4] != "--key-id" || !RecoveryVaultProfile::validateDigest(words[5]))
            recipientsUsageError();
        const PhraseRootDomain domain(words[3]);
        store.remove(words[5], domain.identifier(), Clock::system().now());
        return rosterReceipt(domain.identifier(), store);
    }
    if (command == "confirm") {
        if (words.size() != 6 || words[2] != "--project" || words[4] != "--accept") recipientsUsageError();
        const PhraseRootDomain domain(words[3]);
        const std::string& project = domain.identifier();
        // The code that is checked and the key ids that are confirmed both come from this one
        // reading. A recipient added in the meantime is therefore not among the ids passed to
        // `confirm`.
        const ProjectRecipientRoster shown = store.roster(project);
        const std::optional<std::string> code = shown.setCheckCode();
        if (!code) throw PhraseError::invalid(project + " has no additional recipients, so there is nothing to confirm");
        std::string accepted = words[5];
        // Typed letters may be in either case: `ab3` is compared as `AB3`. The cast to `unsigned
        // char` is required because `std::toupper` is undefined for negative values, which a plain
        // `char` can hold.
        for (char& c : accepted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (accepted != *code)
            throw PhraseError::invalid("That code does not match this project's recipients. Run `--phrase-recipients list --project " +
                                       project +
                                       "` and confirm the code shown there \u2014 approving a list you have not seen is the failure "
                                       "this check exists to prevent.");
        store.confirm(shown.recipientKeyIds(), project, Clock::system().now());
        return rosterReceipt(project, store);
    }
    recipientsUsageError();
}

}  // namespace

int PhraseRecipientLane::run(const std::vector<std::string>& arguments) {
    try {
        emit(answer(arguments));
        return 0;
    } catch (...) {
        // Receives usage errors, store errors and validation errors alike; nothing has been
        // emitted when `answer` is what threw.
        return failCaught(std::current_exception());
    }
}

}  // namespace vantle
