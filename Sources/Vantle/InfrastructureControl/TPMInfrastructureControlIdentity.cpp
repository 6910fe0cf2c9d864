/*
 * Keeps an infrastructure-control signing key behind the TPM and exposes it through two
 * cooperating types. The store checks that the TPM answers, then finds, creates or loads the key
 * blob held in the item store; the identity wraps the loaded key and signs, describes it or tests
 * its duplication. The prompt and authenticator travel from the store into the identity, and
 * signing needs both. A key must have been created through initialize before loadIdentity can
 * succeed, while status reports its absence as an ordinary state.
 */
#include "Vantle/InfrastructureControl/TPMInfrastructureControlIdentity.h"

#include "VantleInfrastructureProtocol/InfrastructureControlError.h"

namespace vantle {

namespace {

// Shared by the descriptor and the public root, so the two cannot state different protections.
constexpr auto protection = InfrastructureControlIdentityProtection::tpm2UserPresence;

}  // namespace

// An uncompressed X9.63 P-256 point is one prefix byte and two 32-byte coordinates: 1 + 32 + 32 =
// 65. The check reads the member because the parameter has already been moved from, and it lets
// the other methods use the key without a null test.
TPMInfrastructureControlIdentity::TPMInfrastructureControlIdentity(std::unique_ptr<TPMSigningKey> key, std::optional<std::string> prompt,
                                                                   std::shared_ptr<DeviceAuthenticationEvaluating> authenticator)
    : key_(std::move(key)), prompt_(std::move(prompt)), authenticator_(std::move(authenticator)) {
    if (!key_ || key_->publicKeyX963().size() != 65)
        throw InfrastructureControlError::io("The infrastructure-control public key is unavailable");
}

InfrastructureControlIdentityDescriptor TPMInfrastructureControlIdentity::descriptor() const {
    return InfrastructureControlTPMIdentityStore::descriptor();
}

Bytes TPMInfrastructureControlIdentity::publicKeyX963Representation() const { return key_->publicKeyX963(); }

Bytes TPMInfrastructureControlIdentity::signAuthorization(ByteView message) {
    // The presence check of every signature: the device owner's password, asked afresh.
    if (!prompt_ || !authenticator_)
        throw InfrastructureControlError::io("The infrastructure-control identity was loaded without a prompt and cannot sign");
    // Must stay ahead of the signing call: a refusal throws here, so the key is not used.
    authenticator_->evaluateDeviceOwner(*prompt_);
    return key_->signDER(message);
}

InfrastructureControlPublicRoot TPMInfrastructureControlIdentity::publicRoot() const {
    return InfrastructureControlPublicRoot::fromPublicKey(key_->publicKeyX963(), protection);
}

// Actually tries to duplicate the key and reports the TPM's answer, rather than inferring it from
// the attributes alone.
InfrastructureControlPrivateExportProof TPMInfrastructureControlIdentity::proveNonExportable() {
    const std::uint32_t refusal = key_->attemptDuplication();
    // A TPM that duplicated the key has shown that it can leave; the duplicate was wiped.
    const bool exported = refusal == 0;
    // The response code is present only when duplication was refused. Widening it to a signed
    // 64-bit value keeps large unsigned codes positive; 4294967295, for example, does not become
    // -1.
    return InfrastructureControlPrivateExportProof(publicRoot(), exported, exported ? std::nullopt : std::optional<std::int64_t>(refusal),
                                                   InfrastructureControlTPMKeyAttributes::fromObjectAttributes(key_->objectAttributes()));
}

// The application tag doubles as the item's account name, so changing it would make a key stored
// earlier impossible to find.
std::string_view InfrastructureControlTPMIdentityStore::itemAccount() { return InfrastructureControlIdentityConfiguration::applicationTag; }

const InfrastructureControlIdentityDescriptor& InfrastructureControlTPMIdentityStore::descriptor() {
    // Built once on first use, with initialization that the language makes thread-safe; the
    // returned reference stays valid until the program's statics are destroyed.
    static const InfrastructureControlIdentityDescriptor value = [] {
        InfrastructureControlIdentityDescriptor d;
        d.domain = InfrastructureControlIdentityDomain::infrastructureControl;
        d.protection = protection;
        d.applicationTag = std::string(InfrastructureControlIdentityConfiguration::applicationTag);
        d.purpose = std::string(InfrastructureControlIdentityConfiguration::purpose);
        return d;
    }();
    return value;
}

// A null item store is replaced by a default one, but a null authenticator is kept. Such a store
// can still report and load; initialize refuses, and the identities it loads refuse to sign.
InfrastructureControlTPMIdentityStore::InfrastructureControlTPMIdentityStore(std::string tcti, std::shared_ptr<KeychainItems> items,
                                                                             std::shared_ptr<DeviceAuthenticationEvaluating> authenticator)
    : tcti_(std::move(tcti)), items_(std::move(items)), authenticator_(std::move(authenticator)) {
    if (!items_) items_ = std::make_shared<KeychainItems>();
}

void InfrastructureControlTPMIdentityStore::requireTPM() const { TPM::requireReachable(tcti_); }

// The TPM is asked first, so a computer without one gives an error and not "false", which would
// read as an identity that is merely not initialized.
bool InfrastructureControlTPMIdentityStore::containsIdentity() const {
    requireTPM();
    return items_->exists(itemService, itemAccount());
}

// The prompt decides what the result can do: without one, the identity still gives its public root
// and export proof but refuses to sign.
std::unique_ptr<TPMInfrastructureControlIdentity>
InfrastructureControlTPMIdentityStore::loadIdentity(std::optional<std::string> authenticationPrompt) const {
    requireTPM();
    const std::optional<SecretBytes> stored = items_->data(itemService, itemAccount());
    // Relies on refuse not returning, since the next line dereferences the stored value.
    if (!stored) InfrastructureControlError::refuse(notInitializedSentence);
    const TPMKeyBlob blob = TPMKeyBlob::deserialized(ByteView(stored->data(), stored->size()));
    return std::make_unique<TPMInfrastructureControlIdentity>(std::make_unique<TPMSigningKey>(tcti_, blob), std::move(authenticationPrompt),
                                                              authenticator_);
}

// The refusals that need no person come first: wrong build, existing identity, missing
// authenticator. The owner is asked only when creation can go ahead, and no key is created unless
// that check passes.
InfrastructureControlIdentityStatus InfrastructureControlTPMIdentityStore::initialize(PeerHealth::BuildKind buildKind) const {
    if (buildKind != PeerHealth::BuildKind::operatorBuild) InfrastructureControlError::refuse(tenantBuildSentence);
    if (containsIdentity()) InfrastructureControlError::refuse(alreadyExistsSentence);
    if (!authenticator_) throw InfrastructureControlError::io("Device authentication is unavailable");
    authenticator_->evaluateDeviceOwner(initializationReason);
    const TPMKeyBlob blob = TPMSigningKey::create(tcti_);
    try {
        // Adding never overwrites: a ceremony that raced this one keeps its key.
        const Bytes stored = blob.serialized();
        items_->add(itemService, itemAccount(), stored);
    } catch (const KeychainItemsError& error) {
        // Two ceremonies can both pass the earlier existence check. The one that adds second lands
        // here and gets the same sentence as if the identity had been there from the start; other
        // store errors pass through unchanged.
        if (error.kind() == KeychainItemsError::Case::duplicateItem) InfrastructureControlError::refuse(alreadyExistsSentence);
        throw;
    }
    // Loads the new blob back through the TPM just to read its public root, so it needs neither a
    // prompt nor an authenticator.
    TPMInfrastructureControlIdentity identity(std::make_unique<TPMSigningKey>(tcti_, blob), std::nullopt, nullptr);
    return InfrastructureControlIdentityStatus(InfrastructureControlIdentityState::available, descriptor(), identity.publicRoot());
}

// Absence is a normal result here, without a public root, whereas loadIdentity treats it as an
// error. If the item vanishes between the two calls, that error is what the caller sees.
InfrastructureControlIdentityStatus InfrastructureControlTPMIdentityStore::status() const {
    if (!containsIdentity())
        return InfrastructureControlIdentityStatus(InfrastructureControlIdentityState::notInitialized, descriptor(), std::nullopt);
    // Loaded without a prompt, so reporting the state asks nobody for a password.
    const std::unique_ptr<TPMInfrastructureControlIdentity> identity = loadIdentity(std::nullopt);
    return InfrastructureControlIdentityStatus(InfrastructureControlIdentityState::available, descriptor(), identity->publicRoot());
}

}  // namespace vantle
