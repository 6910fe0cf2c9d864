#pragma once

// The handshake that opens the recovery channel between the app (the main side) and the recovery
// helper (the helper side), over the helper's standard input and output:
//   1. main: a fresh endpoint; the bootstrap (transaction id, purpose, main key and nonce) sent
//      as one frame;
//   2. helper: decodes the bootstrap, makes its own endpoint and answers with the hello, which
//      repeats the bootstrap's fields, adds its key and nonce and the bootstrap's digest;
//   3. helper: makes its session at once (RecoveryProcessSession.h);
//   4. main: decodes the hello against its own bootstrap, then makes its session.
// Nothing of the handshake is stored; an endpoint serves one transaction.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Net/SealedPipeEndpoint.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleRecoveryChannel/RecoveryIsolationPurpose.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include "VantleRecoveryProtocol/RecoveryVault.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class RecoveryProcessRole { main, helper };

constexpr auto enumNames(RecoveryProcessRole) {
    return std::to_array<EnumName<RecoveryProcessRole>>({
        {RecoveryProcessRole::main, "main"},
        {RecoveryProcessRole::helper, "helper"},
    });
}

// A side sends in the direction that starts with its own role and receives only the other.
enum class RecoveryProcessDirection { mainToHelper, helperToMain };

constexpr auto enumNames(RecoveryProcessDirection) {
    return std::to_array<EnumName<RecoveryProcessDirection>>({
        {RecoveryProcessDirection::mainToHelper, "main-to-helper"},
        {RecoveryProcessDirection::helperToMain, "helper-to-main"},
    });
}

namespace RecoveryProcessBase64URL {

// The channel's reader of unpadded base64url: nothing for an empty text, "=" anywhere, a
// character outside the URL alphabet, a length of the form 4k+1, more than `maximumCount` bytes,
// or a text that does not re-encode to itself (non-zero trailing bits). Callers then demand
// their exact length.
std::optional<Bytes> decode(std::string_view text, std::size_t maximumCount);

}  // namespace RecoveryProcessBase64URL

// One side's ephemeral material for one transaction: a fresh P-256 key-agreement key, its
// public key (X9.63, 65 bytes) and a 32-byte random nonce.
using RecoveryProcessEndpoint = SealedPipeEndpoint;

// The main side's opening document.
struct RecoveryProcessBootstrap {
    static constexpr std::string_view schema = "vantle.recovery-process-bootstrap.v1";
    static constexpr std::int64_t maximumBytes = 4096;

    std::string transactionId;
    RecoveryIsolationPurpose purpose = RecoveryIsolationPurpose::createPhrase;
    Bytes mainPublicKey;
    Bytes mainNonce;
    // A restore's: the newest head this computer wrote or restored, which the helper's open of a
    // folder of that vault must not find the folder behind ("lastSeenHead": generation, manifest
    // digest, vault id). Absent, the document is written as it always was.
    std::optional<RecoveryKnownVaultHead> lastSeenHead{};
    // A restore's: the folder the person named on the command line ("--vault"), which the
    // helper's restore screen shows chosen ("chosenVault"); the person may still choose another.
    // An absolute path of at most 1024 printable bytes.
    std::optional<std::string> chosenVault{};

    // Throws RecoveryProcessChannelError(invalidDocument) unless the id is a "txn_" transaction
    // id, the endpoint's key and nonce have their lengths, and a last-seen head or a chosen vault
    // is a valid one given for a restore.
    static RecoveryProcessBootstrap make(std::string transactionId, RecoveryIsolationPurpose purpose,
                                         const RecoveryProcessEndpoint& mainEndpoint,
                                         std::optional<RecoveryKnownVaultHead> lastSeenHead = std::nullopt,
                                         std::optional<std::string> chosenVault = std::nullopt);

    Bytes canonicalData() const;
    // The strict parser's error (as RecoveryContractError) for a document over 4096 bytes or
    // not JSON, RecoveryContractError "The strict JSON document is not in canonical form", then
    // RecoveryProcessChannelError(invalidDocument) for any fault of its members.
    static RecoveryProcessBootstrap decodeCanonical(ByteView bytes);

    bool operator==(const RecoveryProcessBootstrap&) const = default;
};

// The helper's answer, bound to the bootstrap it answers.
struct RecoveryProcessHello {
    static constexpr std::string_view schema = "vantle.recovery-process-hello.v1";
    static constexpr std::int64_t maximumBytes = 8192;

    std::string transactionId;
    RecoveryIsolationPurpose purpose = RecoveryIsolationPurpose::createPhrase;
    Bytes mainPublicKey;
    Bytes helperPublicKey;
    Bytes mainNonce;
    Bytes helperNonce;
    // "sha256:" and the lower-case hex SHA-256 of the bootstrap's canonical bytes.
    std::string bootstrapDigest;

    static RecoveryProcessHello make(const RecoveryProcessBootstrap& bootstrap, const RecoveryProcessEndpoint& helperEndpoint);

    Bytes canonicalData() const;
    // Parser and canonical-form errors as for the bootstrap; then
    // RecoveryProcessChannelError(wrongBinding) for anything else, a merely malformed hello
    // included: the hello is accepted only as the answer to exactly `expectedBootstrap`.
    static RecoveryProcessHello decodeCanonical(ByteView bytes, const RecoveryProcessBootstrap& expectedBootstrap);

    bool operator==(const RecoveryProcessHello&) const = default;
};

}  // namespace vantle
