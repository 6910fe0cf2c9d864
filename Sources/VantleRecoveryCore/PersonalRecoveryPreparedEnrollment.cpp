/*
 * Builds, copies and checks the prepared enrollment that carries a personal recovery root and its
 * first vault generation. Construction from outside ends in validate(), which opens the package in
 * order of dependence: the root unwraps the vault root, that authenticates the descriptor, the
 * descriptor's salt serves the manifest, and the manifest opens the snapshot. clone() goes without
 * that check, through the Unchecked constructor. The refusals made here all carry the same case,
 * so a caller cannot tell from the error which check failed.
 */
#include "VantleRecoveryCore/PersonalRecoveryPreparedEnrollment.h"

#include "VantleRecoveryCore/PersonalRecoveryError.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"

namespace vantle {

namespace {

[[noreturn]] void refusePrepared() { throw PersonalRecoveryError(PersonalRecoveryError::Case::invalidPreparedEnrollment); }

}  // namespace

// Fills the fields and checks nothing; it serves the public constructor, which validates
// afterwards, and clone().
PersonalRecoveryPreparedEnrollment::PersonalRecoveryPreparedEnrollment(Unchecked, std::string transactionId, std::int64_t createdAt,
                                                                       std::int64_t inventoryCount, SecretBytes personalRecoveryRoot,
                                                                       RecoveryVaultGenerationPackage package)
    : schemaVersion_(currentSchemaVersion), transactionId_(std::move(transactionId)), createdAt_(createdAt),
      inventoryCount_(inventoryCount), personalRecoveryRoot_(std::move(personalRecoveryRoot)), package_(std::move(package)) {}

PersonalRecoveryPreparedEnrollment::PersonalRecoveryPreparedEnrollment(std::string transactionId, std::int64_t createdAt,
                                                                       std::int64_t inventoryCount, SecretBytes personalRecoveryRoot,
                                                                       RecoveryVaultGenerationPackage package)
    : PersonalRecoveryPreparedEnrollment(Unchecked{}, std::move(transactionId), createdAt, inventoryCount, std::move(personalRecoveryRoot),
                                         std::move(package)) {
    // A throw here destroys the half-built value, whose root buffer wipes itself.
    validate();
}

// Cloning repeats no decryption and does not refuse a scrubbed enrollment, whose empty root would
// fail validate().
PersonalRecoveryPreparedEnrollment PersonalRecoveryPreparedEnrollment::clone() const {
    PersonalRecoveryPreparedEnrollment copy(Unchecked{}, transactionId_, createdAt_, inventoryCount_, personalRecoveryRoot_.clone(),
                                            package_);
    // The constructor has set the current label; the copy takes the source's, so that it passes or
    // fails validate() just as the source does.
    copy.schemaVersion_ = schemaVersion_;
    return copy;
}

bool PersonalRecoveryPreparedEnrollment::isTransactionId(std::string_view text) noexcept {
    // 36 is the 4 characters of the prefix plus 32 digits, and the size test keeps substr(4) in
    // range. "txn_" followed by 32 times "A" is refused, since upper case is not accepted.
    if (text.size() != 36 || !text.starts_with("txn_")) return false;
    for (const char c : text.substr(4)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void PersonalRecoveryPreparedEnrollment::validate() const {
    if (schemaVersion_ != currentSchemaVersion) refusePrepared();
    if (!isTransactionId(transactionId_)) refusePrepared();
    // An inventory count of 0 passes here, a creation time of 0 does not. A scrubbed enrollment
    // stops at the root length, before any decryption is tried.
    if (createdAt_ < 1 || inventoryCount_ < 0 || personalRecoveryRoot_.size() != rootByteCount) refusePrepared();
    try {
        // The unwrapped root wipes itself on every way out of this block.
        const SecretBytes uvr = RecoveryVaultContractValidator::unwrapUVR(package_.descriptor, personalRecoveryRoot_.exposedView());
        const RecoveryVaultDescriptorArtifact descriptor =
            RecoveryVaultContractValidator::authenticatedDescriptor(package_.descriptor, uvr.exposedView());
        const RecoveryVaultManifestArtifact manifest = RecoveryVaultContractValidator::authenticatedManifest(
            package_.manifest, uvr.exposedView(), descriptor.manifestAuthenticationSalt);
        { const SecretBytes plaintext = RecoveryVaultContractValidator::openSnapshot(package_.snapshot, manifest, uvr.exposedView()); }
        // Parts can each be authentic and still not belong together: a head of generation 2 beside
        // a manifest of generation 1 is refused here.
        if (manifest.createdAt != createdAt_ || descriptor.currentHead.generation != manifest.generation ||
            descriptor.currentHead.manifestDigest != manifest.digest ||
            static_cast<std::int64_t>(manifest.inventory.size()) != inventoryCount_) {
            refusePrepared();
        }
    } catch (const PersonalRecoveryError&) {
        // Lets the refusal thrown inside the block through as it is; the handler below turns the
        // vault format's errors into the same one.
        throw;
    } catch (const std::exception&) {
        refusePrepared();
    }
}

bool PersonalRecoveryPreparedEnrollment::operator==(const PersonalRecoveryPreparedEnrollment& other) const {
    return schemaVersion_ == other.schemaVersion_ && transactionId_ == other.transactionId_ && createdAt_ == other.createdAt_ &&
           inventoryCount_ == other.inventoryCount_ && personalRecoveryRoot_.size() == other.personalRecoveryRoot_.size() &&
           personalRecoveryRoot_.equals(other.personalRecoveryRoot_) && package_ == other.package_;
}

}  // namespace vantle
