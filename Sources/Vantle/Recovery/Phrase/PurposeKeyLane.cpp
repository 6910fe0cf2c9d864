/*
 * Derives a key for one purpose and epoch from a personal or project root, and writes it to
 * standard output as one base64 line, or as a JSON receipt without the key. The run parses the
 * words, refuses a terminal unless a receipt was asked for, loads the root, checks it against the
 * recorded project receipt and only then derives. The helpers report failure by throwing, and the
 * run's single catch turns that into the exit status. Secret buffers are wiped as soon as the next
 * value has been made from them.
 */
#include "Vantle/Recovery/Phrase/PhraseLanes.h"
#include "Vantle/Recovery/Phrase/PhraseLaneSupport.h"
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/Recovery/Phrase/ProjectRootReceipt.h"
#include "Vantle/Recovery/Phrase/PhraseError.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleOperatorProtocol/CredentialPipelineAdvice.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/PurposeKey.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <charconv>
#include <tuple>

namespace vantle {

namespace {

using namespace PhraseLaneSupport;

constexpr std::string_view deriveUsage =
    "Usage:\n  Vantle --derive (--personal | --project <name>) --purpose <purpose> --epoch <n> [--receipt]\n\nThe key is written to stdout "
    "as base64 and nothing else, so it can be piped straight into the consumer that needs it. --receipt prints only its fingerprint.";

// `--derive ... --receipt`: the key's id and check code, never the key.
struct PurposeKeyReceipt {
    std::string schemaVersion = "vantle.purpose-key-receipt.v1";
    std::string status = "ok";
    std::string domainKind;
    std::string domainIdentifier;
    std::string purpose;
    std::int64_t epoch = 0;
    std::string purposeKeyId;
    std::optional<std::string> checkCode;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = PurposeKeyReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status), field("domainKind", &R::domainKind),
                               field("domainIdentifier", &R::domainIdentifier), field("purpose", &R::purpose), field("epoch", &R::epoch),
                               field("purposeKeyId", &R::purposeKeyId), field("checkCode", &R::checkCode));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// The defaults are placeholders, not fallbacks: parse returns only after a domain, a purpose and
// an epoch were given explicitly.
struct Parsed {
    PhraseRootDomain domain = PhraseRootDomain::personal();
    std::string purpose;
    std::int64_t epoch = 0;
    bool receiptOnly = false;
};

[[noreturn]] void deriveUsageError() { throw PhraseError::invalid(std::string(deriveUsage)); }

// Takes the whole text or nothing. One leading plus is removed here because from_chars does not
// accept it: "+7" gives 7, while "+", "++7" and "7x" give nothing. A number too large for 64 bits
// also gives nothing, through the error code.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Parsed parse(const std::vector<std::string>& words) {
    Parsed parsed;
    // These flags, not the parsed values, tell whether an option was seen, so a repeated option is
    // rejected even when it repeats the same value.
    bool domainSet = false, purposeSet = false, epochSet = false, receiptSet = false;
    if (words.size() <= 1) deriveUsageError();
    // The first word is skipped and the index moves by one for a switch, by two for an option with
    // a value.
    for (std::size_t i = 1; i < words.size();) {
        const std::string& word = words[i];
        // Only the presence of a next word is tested, not its form. In "--purpose --epoch 3" the
        // purpose becomes "--epoch", and the stray "3" then ends in the usage error.
        const bool hasValue = i + 1 < words.size();
        if (word == "--personal") {
            if (domainSet) deriveUsageError();
            domainSet = true;
            i += 1;
        } else if (word == "--project") {
            // Sharing domainSet with the personal switch makes the two exclusive in either order,
            // and also stops a second project.
            if (domainSet || !hasValue) deriveUsageError();
            parsed.domain = PhraseRootDomain(words[i + 1]);
            domainSet = true;
            i += 2;
        } else if (word == "--purpose") {
            if (purposeSet || !hasValue) deriveUsageError();
            parsed.purpose = words[i + 1];
            purposeSet = true;
            i += 2;
        } else if (word == "--epoch") {
            if (epochSet || !hasValue) deriveUsageError();
            const std::optional<std::int64_t> epoch = decimal(words[i + 1]);
            if (!epoch || *epoch < PurposeKeyProfile::minimumEpoch)
                throw PhraseError::invalid(PurposeKeyError(PurposeKeyError::Case::invalidEpoch).what());
            parsed.epoch = *epoch;
            epochSet = true;
            i += 2;
        } else if (word == "--receipt") {
            if (receiptSet) deriveUsageError();
            parsed.receiptOnly = receiptSet = true;
            i += 1;
        } else {
            deriveUsageError();
        }
    }
    if (!domainSet || !purposeSet) deriveUsageError();
    if (!PurposeKeyProfile::validatePurpose(parsed.purpose))
        throw PhraseError::invalid(PurposeKeyError(PurposeKeyError::Case::invalidPurpose).what());
    // A missing epoch gets the same message as an invalid one, and only after the domain and
    // purpose have passed. A missing domain or purpose gives the usage text instead.
    if (!epochSet) throw PhraseError::invalid(PurposeKeyError(PurposeKeyError::Case::invalidEpoch).what());
    return parsed;
}

SecretBytes loadRoot(const PhraseRootDomain& domain) {
    try {
        return PhraseRootStore().loadForUse(domain);
    } catch (const PhraseRootStoreError& error) {
        // Only an absent root is reworded for the user. Other store errors go on unchanged, so a
        // root that exists but fails to load is not reported as missing.
        if (error.kind() != PhraseRootStoreError::Case::notFound) throw;
        if (domain.kind() == PhraseRootDomain::Kind::project)
            throw PhraseError::invalid(std::string(PlatformWords::thisComputerCapitalized) + " does not hold the Recovery Phrase for " +
                                       domain.identifier() + ", so there is no root to derive from.");
        throw PhraseError::invalid(std::string(PlatformWords::thisComputerCapitalized) + " does not hold a personal Recovery Phrase");
    }
}

// A project's root must be the one its custodians recorded, or the key is one nobody else can make.
void requireCustodyAgreement(const PhraseRootDomain& domain, const SecretBytes& root) {
    if (domain.kind() != PhraseRootDomain::Kind::project) return;
    // Personal domains have already returned, and a project without a receipt passes, as there is
    // nothing to compare. A receipts file that cannot be read throws here, which stops the
    // derivation instead of counting as no receipt.
    const std::optional<ProjectRootReceipt> receipt = ProjectRootReceiptStore().receipt(domain.identifier());
    if (!receipt) return;
    // The id is computed from the loaded root itself, so the comparison covers the very bytes that
    // the key will be derived from.
    if (PhraseFolderCrypto::rootKeyId(root.exposedView()) == receipt->rootKeyId) return;
    const std::string& project = domain.identifier();
    throw PhraseError::invalid(std::string(PlatformWords::thisComputerCapitalized) + " holds a phrase that is not " + project +
                               "'s. Deriving from it would produce a key no other custodian can reproduce, and nobody would find "
                               "out until a recovery failed. Resolve the phrase mismatch first \u2014 `vantle phrase receipt --project " +
                               project + "`.");
}

}  // namespace

int PurposeKeyLane::run(const std::vector<std::string>& arguments) {
    try {
        const Parsed parsed = parse(arguments);
        // This comes before the root is loaded, so a refused run never brings the secret into
        // memory. A receipt may go to a terminal because it carries only the fingerprint.
        if (!parsed.receiptOnly && Descriptors::isTerminal(standardOutputDescriptor))
            throw PhraseError::invalid(
                "Refusing to print a key to a terminal. Its scrollback, any multiplexer buffer, and any transcript capturing stdout would "
                "keep a copy. " +
                std::string(CredentialPipelineAdvice::neverPipeIntoAnInterpreter) + " Or use --receipt to see only its fingerprint.");
        SecretBytes root = loadRoot(parsed.domain);
        requireCustodyAgreement(parsed.domain, root);
        // The label carries domain kind, identifier, purpose and epoch into the derivation. The
        // receipt below reports the same four values, so it describes exactly the key that was
        // derived.
        const PurposeKeyLabel label(parsed.domain.kind(), parsed.domain.identifier(), parsed.purpose, parsed.epoch);
        SecretBytes key = PurposeKeyCrypto::derive(root.exposedView(), label);
        root.wipe();
        if (parsed.receiptOnly) {
            // The digest must be taken before the wipe, as it reads the key's bytes. The check
            // code is then computed from this id, not from the key.
            const std::string keyId = RecoveryVaultCrypto::digest(key.exposedView());
            key.wipe();
            PurposeKeyReceipt receipt;
            receipt.domainKind = std::string(kindText(parsed.domain));
            receipt.domainIdentifier = parsed.domain.identifier();
            receipt.purpose = parsed.purpose;
            receipt.epoch = parsed.epoch;
            receipt.purposeKeyId = keyId;
            receipt.checkCode = PurposeKeyCrypto::checkCode(keyId);
            emit(receipt.toJSON());
            return 0;
        }
        SecretBytes text = Base64::encodeSecret(key.exposedView());
        key.wipe();
        // The text and its newline are joined in one secret buffer so that they go out in a single
        // write call and no ordinary string holds the key. A text of 44 characters gives 45 bytes,
        // with the newline at index 44.
        SecretBytes line(text.size() + 1);
        std::copy(text.data(), text.data() + text.size(), line.data());
        line[text.size()] = '\n';
        text.wipe();
        (void)ProtectedPipeWrite::writeResult(line.exposedView(), standardOutputDescriptor);
        return 0;
    } catch (...) {
        return failCaughtOnStandardError(std::current_exception());
    }
}

}  // namespace vantle
