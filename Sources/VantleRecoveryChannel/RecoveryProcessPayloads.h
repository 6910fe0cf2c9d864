#pragma once

// The five payload documents of the recovery channel, one per envelope kind. Each is a strict
// canonical JSON object with its own schema label and limit; every fault after the canonical
// form is RecoveryProcessChannelError(invalidDocument). Phrase roots, restored values and the
// device private key are held in buffers that wipe themselves; their documents are written
// straight into such buffers and read by a reader that wipes all it laid out, so no copy of a
// secret, its base64 text included, is left in freed memory (RecoveryChannelDocuments.h).

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryChannel/RecoveryProcessEnvelope.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"
#include "VantleRecoveryProtocol/RecoveryDeviceIdentity.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class RecoveryProcessCompletionResult { phraseCreated, phraseRecorded, phraseStored, enrolled, restored, cancelled, writeRefused };

constexpr auto enumNames(RecoveryProcessCompletionResult) {
    return std::to_array<EnumName<RecoveryProcessCompletionResult>>({
        {RecoveryProcessCompletionResult::phraseCreated, "phrase-created"},
        {RecoveryProcessCompletionResult::phraseRecorded, "phrase-recorded"},
        {RecoveryProcessCompletionResult::phraseStored, "phrase-stored"},
        {RecoveryProcessCompletionResult::enrolled, "enrolled"},
        {RecoveryProcessCompletionResult::restored, "restored"},
        {RecoveryProcessCompletionResult::cancelled, "cancelled"},
        {RecoveryProcessCompletionResult::writeRefused, "write-refused"},
    });
}

// Envelope kind phraseRequest: the phrase domain the person chose in the app and, when the words
// are recorded to open one archive, the key ids of that archive's recipients: a root is wanted
// only when its own key id or its recipient key id is one of them.
struct RecoveryProcessPhraseRequestPayload {
    static constexpr RecoveryProcessMessageKind messageKind = RecoveryProcessMessageKind::phraseRequest;
    static constexpr std::string_view schema = "vantle.recovery-process-phrase-request.v1";
    static constexpr std::int64_t maximumBytes = 8192;
    static constexpr std::size_t maximumOpeningKeyIds = 64;

    PhraseRootDomain domain;
    // Sorted, each once; empty when any root of the domain will do.
    std::vector<std::string> openingKeyIds{};

    // Whether the 32-byte root opens what the request names (always, when it names nothing).
    bool accepts(ByteView root) const;

    Bytes canonicalData() const;
    static RecoveryProcessPhraseRequestPayload decodeCanonical(ByteView bytes);
    bool operator==(const RecoveryProcessPhraseRequestPayload&) const = default;
};

// Envelope kind phraseRoot: a domain and the 32-byte root of its phrase.
struct RecoveryProcessPhraseRootPayload {
    static constexpr RecoveryProcessMessageKind messageKind = RecoveryProcessMessageKind::phraseRoot;
    static constexpr std::string_view schema = "vantle.recovery-process-phrase-root.v1";
    static constexpr std::int64_t maximumBytes = 4096;
    static constexpr std::size_t rootBytes = 32;

    PhraseRootDomain domain;
    SecretBytes root;

    // invalidDocument unless the root is 32 bytes.
    static RecoveryProcessPhraseRootPayload make(PhraseRootDomain domain, SecretBytes root);

    SecretBytes canonicalData() const;
    static RecoveryProcessPhraseRootPayload decodeCanonical(ByteView bytes);
    // Wipes the root and leaves it empty.
    void scrub() noexcept { root.wipe(); }
    bool operator==(const RecoveryProcessPhraseRootPayload& other) const;
};

// Envelope kind inventory: the Keychain sources to put into the recovery vault.
struct RecoveryProcessInventoryPayload {
    static constexpr RecoveryProcessMessageKind messageKind = RecoveryProcessMessageKind::inventory;
    static constexpr std::string_view schema = "vantle.recovery-process-inventory.v1";
    static constexpr std::int64_t maximumBytes = 8388608;
    static constexpr std::size_t maximumItems = 256;
    static constexpr std::size_t maximumItemBytes = 1048576;

    std::vector<RecoveryVaultInventoryInput> items;
    // The operator credentials stored on this computer that the backup leaves behind, by source id
    // and without a value, for the enrollment's last screen to name (member "leftBehind", absent
    // when empty, as an earlier app sent the document).
    std::vector<std::string> leftBehind;

    // invalidDocument unless there are 1 to 256 items, already in ascending order of source id
    // (never reordered here), no source id twice, each with a value of 1 to 1048576 bytes and a
    // source the catalog classifies rewrap-on-restore; and the left-behind ids ascending, none
    // twice, each an operator source of the catalog that is not classified rewrap-on-restore.
    static RecoveryProcessInventoryPayload make(std::vector<RecoveryVaultInventoryInput> items, std::vector<std::string> leftBehind = {});

    // invalidDocument for an item without a value.
    SecretBytes canonicalData() const;
    static RecoveryProcessInventoryPayload decodeCanonical(ByteView bytes);
    bool operator==(const RecoveryProcessInventoryPayload&) const = default;
};

// Envelope kind capsule: the restored records and the fresh device identity's private key.
struct RecoveryProcessRestorePayload {
    static constexpr RecoveryProcessMessageKind messageKind = RecoveryProcessMessageKind::capsule;
    static constexpr std::string_view schema = "vantle.recovery-process-restore.v1";
    static constexpr std::int64_t maximumBytes = 8388608;
    static constexpr std::size_t maximumItems = 256;
    static constexpr std::size_t maximumItemBytes = 1048576;
    static constexpr std::size_t devicePrivateKeyBytes = 32;

    std::vector<RecoveryVaultRestoredRecord> records;
    SecretBytes devicePrivateKey;
    // The head of the vault the records were read from (member "head": generation, manifest
    // digest, vault id), which the app keeps as the newest head this computer restored. Absent,
    // the document is as an earlier helper sent it.
    std::optional<RecoveryKnownVaultHead> head;
    // The backup folder the records were read from and the one the restore passed over (member
    // "source", sent with a head): for the app's receipt. Absent, as an earlier helper sent it.
    struct Source {
        std::string folder;
        std::optional<std::string> passedOver;
        bool operator==(const Source&) const = default;
    };
    static constexpr std::size_t maximumFolderBytes = 4096;
    // Whether a source's folders are of 1 to 4096 bytes without control characters.
    static bool carries(const Source& source) noexcept;
    std::optional<Source> source;

    // invalidDocument unless there are 1 to 256 records in ascending order of source id without
    // repeats, the key is a valid 32-byte P-256 signing key, each record has a value of 1 to
    // 1048576 bytes, a "rec_" record id, and is classified rewrap-on-restore by itself and by the
    // catalog, a head has a valid vault id, generation and manifest digest, and a source (only
    // beside a head) names folders of 1 to 4096 bytes without control characters.
    static RecoveryProcessRestorePayload make(std::vector<RecoveryVaultRestoredRecord> records, SecretBytes devicePrivateKey,
                                              std::optional<RecoveryKnownVaultHead> head = std::nullopt,
                                              std::optional<Source> source = std::nullopt);

    SecretBytes canonicalData() const;
    static RecoveryProcessRestorePayload decodeCanonical(ByteView bytes);
    // Wipes the device key and leaves it empty; the records stay.
    void scrub() noexcept { devicePrivateKey.wipe(); }
    // Throws the identity's own error for a key it refuses.
    RecoveryDeviceIdentity deviceIdentity() const { return RecoveryDeviceIdentity(devicePrivateKey.exposedView()); }
    bool operator==(const RecoveryProcessRestorePayload& other) const;
};

// Envelope kind completion: how one side's part of the run ended.
struct RecoveryProcessCompletionPayload {
    static constexpr RecoveryProcessMessageKind messageKind = RecoveryProcessMessageKind::completion;
    static constexpr std::string_view schema = "vantle.recovery-process-completion.v1";
    static constexpr std::int64_t maximumBytes = 1024;

    RecoveryProcessCompletionResult result = RecoveryProcessCompletionResult::cancelled;

    Bytes canonicalData() const;
    static RecoveryProcessCompletionPayload decodeCanonical(ByteView bytes);
    bool operator==(const RecoveryProcessCompletionPayload&) const = default;
};

}  // namespace vantle
