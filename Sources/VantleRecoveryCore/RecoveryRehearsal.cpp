/*
 * Runs one recovery cycle on made-up records and reports whether the same ids come back. run()
 * draws fresh secrets, builds a first generation from them, commits it to a store in the scratch
 * folder and has the assessment open that store with the phrase alone. It then decodes the records
 * and compares their ids with the inventory items that had a value. The secrets live in one local
 * struct that a guard scrubs when run() ends, by return or by throw.
 */
#include "VantleRecoveryCore/RecoveryRehearsal.h"

#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"
#include "VantleRecoveryCore/PersonalRecoveryEntropy.h"
#include "VantleRecoveryCore/PersonalRecoveryError.h"
#include "VantleRecoveryCore/RecoveryRestoreAssessment.h"
#include "VantleRecoveryPersistence/RecoveryVaultStore.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "VantleRecoveryProtocol/RecoveryDeviceIdentity.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <chrono>
#include <string_view>

namespace vantle::RecoveryRehearsal {

namespace {

constexpr std::string_view rehearsalRegistryValue = R"({"rehearsal":true})";

// The first built-in operator credential with this classification and disposition.
std::string operatorSourceWith(RecoveryClassification classification, RecoveryExportDisposition disposition) {
    // The first match in catalog order wins. The id is looked up rather than written out here, so
    // the rehearsal follows the catalog when its rows change.
    for (const RecoverySourceDeclaration& row : RecoveryClassificationCatalog::operatorSources()) {
        if (row.classification() == classification && row.exportDisposition() == disposition) return row.sourceId();
    }
    // Stops the rehearsal when no row matches, instead of sealing a record with an empty source
    // id.
    throw RecoveryVaultError::invalid("The built-in recovery catalog has no source for the rehearsal");
}

Bytes rehearsalPlainCopy(const SecretBytes& secret) {
    const ByteView view = secret.exposedView();
    return Bytes(view.begin(), view.end());
}

// The random source promises no length, so an answer that is too short or too long is refused
// here, before it can become a root, key, salt or nonce.
SecretBytes drawExactly(PersonalRecoveryEntropyProviding& entropy, std::size_t count) {
    SecretBytes drawn = entropy.bytes(count);
    if (drawn.size() != count) throw PersonalRecoveryError(PersonalRecoveryError::Case::invalidEntropy);
    return drawn;
}

std::int64_t wholeSecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::system().now().time_since_epoch()).count();
}

// Scrubs the roots and the snapshot key on every way out of run(). It holds a reference, so it
// must be declared after the secrets: locals are destroyed in reverse order, and the struct has to
// be alive when this destructor runs.
struct RehearsalScrub {
    RecoveryVaultFirstGenerationSecrets& secrets;
    ~RehearsalScrub() { secrets.scrubRootsAndDEK(); }
};

}  // namespace

RecoveryRehearsalOutcome run(const std::filesystem::path& scratchFolder) {
    // Comes before the first secret is drawn, so that none of them exists while the process could
    // still be dumped.
    PersonalRecoveryEngine::refuseDumpsOfThisProcess();
    PrivateFiles::createMissingFolders(scratchFolder, PrivateFiles::directoryMode);
    const std::filesystem::path vaultFolder = scratchFolder / "vault";

    std::vector<RecoveryVaultInventoryInput> inventory;
    inventory.push_back(
        {RecoveryRegistry::sourceId(RecoveryRegistryKind::groups),
         SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(rehearsalRegistryValue.data()), rehearsalRegistryValue.size()))});
    inventory.push_back({operatorSourceWith(RecoveryClassification::rewrapOnRestore, RecoveryExportDisposition::encryptedValue),
                         SecretBytes(ByteView(Bytes(32, 0x11)))});
    // The one record without a value: it is listed in the vault but has nothing to restore, so it
    // appears in sourceIds and not among the expected ids below.
    inventory.push_back(
        {operatorSourceWith(RecoveryClassification::issuerRotateOnly, RecoveryExportDisposition::issuerRotationInstruction), std::nullopt});
    // outcome.sourceIds is filled in this order and is promised ascending.
    std::sort(inventory.begin(), inventory.end(),
              [](const RecoveryVaultInventoryInput& a, const RecoveryVaultInventoryInput& b) { return a.sourceId < b.sourceId; });

    SystemPersonalRecoveryEntropy entropy;
    RecoveryVaultFirstGenerationSecrets secrets;
    const RehearsalScrub scrub{secrets};
    secrets.prr = drawExactly(entropy, 32);
    secrets.uvr = drawExactly(entropy, 32);
    secrets.personalKdfSalt = rehearsalPlainCopy(drawExactly(entropy, 32));
    secrets.manifestAuthenticationSalt = rehearsalPlainCopy(drawExactly(entropy, 32));
    secrets.headAuthenticationSalt = rehearsalPlainCopy(drawExactly(entropy, 32));
    secrets.replicaDomainSalt = rehearsalPlainCopy(drawExactly(entropy, 32));
    secrets.snapshotDEKWrapSalt = rehearsalPlainCopy(drawExactly(entropy, 32));
    secrets.snapshotDEK = drawExactly(entropy, 32);
    // The nonces are 12 bytes long where the roots, keys and salts are 32; each of the three comes
    // from a draw of its own.
    secrets.uvrWrapNonce = rehearsalPlainCopy(drawExactly(entropy, 12));
    secrets.snapshotDEKWrapNonce = rehearsalPlainCopy(drawExactly(entropy, 12));
    secrets.snapshotNonce = rehearsalPlainCopy(drawExactly(entropy, 12));

    // The phrase's buffer zeros itself however the rehearsal ends.
    const SecretBytes phrase = RecoveryMnemonic::encode(secrets.prr.exposedView());
    const SecretBytes uvr = secrets.uvr.clone();

    // The throwaway device identity lives only inside the block below; what leaves it is the
    // SHA-256 of its public key as base64url text.
    std::string writerKeyId;
    {
        const RecoveryDeviceIdentity writer;
        const Sha256Digest digest = Sha256::hash(writer.publicKeyX963());
        writerKeyId = Base64URL::encode(ByteView(digest.data(), digest.size()));
    }
    const std::string vaultId = "vault_" + Hex::encode(drawExactly(entropy, 16).exposedView());
    const std::int64_t createdAt = wholeSecondsNow();

    const std::vector<RecoveryReplicaDomainInput> domains = {{RecoveryReplicaDomainKind::volume, "volume|rehearsal-a"},
                                                             {RecoveryReplicaDomainKind::volume, "volume|rehearsal-b"}};
    const RecoveryVaultFirstGeneration first =
        RecoveryVaultBuilder::firstGeneration(vaultId, createdAt, writerKeyId, inventory, domains, secrets);

    RecoveryVaultStore store(vaultFolder);
    RecoveryVaultStoreState sealed = store.commit(first.package, uvr.exposedView());
    // The store's answer includes the newest snapshot in plain form; from here on only its vault
    // id and head are needed.
    sealed.latestSnapshotPlaintext.wipe();

    // Works from the folder and the phrase alone, so a store that was written wrongly cannot be
    // covered up by the keys still held in memory here.
    const PersonalRecoveryRestoreAssurance assurance =
        RecoveryRestoreAssessment::assess(vaultFolder, exposedText(phrase), wholeSecondsNow());

    // This part takes the package and the plaintext still in memory; the copy on disk is covered
    // by the assessment above.
    const RecoveryVaultManifestArtifact manifest = RecoveryVaultContractValidator::authenticatedManifest(
        first.package.manifest, uvr.exposedView(), secrets.manifestAuthenticationSalt);
    const std::vector<RecoveryVaultRestoredRecord> decoded =
        RecoveryVaultContractValidator::restoredRecords(first.snapshotPlaintext.exposedView(), manifest, uvr.exposedView());

    // Of the three records two have a value, so expected holds two ids. A match needs restored to
    // hold the same two, the assessment to count 2 and its vault id to be that of the sealed
    // store.
    std::vector<std::string> expected;
    for (const RecoveryVaultInventoryInput& item : inventory) {
        if (item.value) expected.push_back(item.sourceId);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> restored;
    for (const RecoveryVaultRestoredRecord& record : decoded) restored.push_back(record.sourceId);
    std::sort(restored.begin(), restored.end());

    RecoveryRehearsalOutcome outcome;
    outcome.syntheticVaultId = sealed.vaultId;
    outcome.generation = sealed.head.generation;
    for (const RecoveryVaultInventoryInput& item : inventory) outcome.sourceIds.push_back(item.sourceId);
    outcome.roundTripMatched =
        restored == expected && assurance.sourceCount == static_cast<std::int64_t>(expected.size()) && assurance.vaultId == sealed.vaultId;
    outcome.restoredSourceIds = std::move(restored);
    return outcome;
}

}  // namespace vantle::RecoveryRehearsal
