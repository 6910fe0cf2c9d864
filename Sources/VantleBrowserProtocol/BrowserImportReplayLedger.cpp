/*
 * Claims a request by keeping its hash in a JSON array until the request expires. One call to
 * claim derives the identity, takes the lock, reads the stored records, copies the live ones and
 * writes the array back with the new record last. The lock has to be held from the read to the
 * write, or two claims could each miss the other's record.
 */
#include "VantleBrowserProtocol/BrowserImportReplayLedger.h"

#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleBrowserProtocol/BrowserCredentialRegistrationStore.h"
#include "VantleBrowserProtocol/BrowserCredentialText.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

namespace vantle {

namespace {

constexpr std::size_t maximumLedgerBytes = 4 * 1024 * 1024;

// Covers the recipient key as well as the bound data, so the same binding sent with another key
// counts as a different request.
std::string requestIdentity(const BrowserSecretImportRequest& request) {
    Bytes material = request.canonicalAdditionalData();
    const std::string key = "|" + request.publicKeyJwk.x + "." + request.publicKeyJwk.y;
    material.insert(material.end(), key.begin(), key.end());
    return Hex::encode(Sha256::hash(ByteView(material)));
}

}  // namespace

BrowserImportReplayLedger::BrowserImportReplayLedger(std::filesystem::path protectedFolder) : folder_(std::move(protectedFolder)) {}

void BrowserImportReplayLedger::claim(const BrowserSecretImportRequest& request, std::chrono::system_clock::time_point now) const {
    const std::string identity = requestIdentity(request);
    const auto expiresAt = BrowserCredentialText::parseInternetDate(request.binding.expiresAt);
    if (!expiresAt) throw BrowserCredentialError::invalid("The browser secret request is expired or too long-lived");
    const ProtectedFolder folder = ProtectedFolder::open(folder_);
    // Declared outside the try so that the descriptor lives until claim returns, past the write.
    FileDescriptor lock;
    try {
        lock = folder.lockFile(BrowserCredentialRegistrationStore::lockFileName);
    } catch (const ProtectedFolderError&) {
        throw BrowserCredentialError::io("Could not lock the browser credential registry");
    }
    nlohmann::json kept = nlohmann::json::array();
    // With no file yet, kept stays empty and the new record becomes the first one.
    if (const std::optional<Bytes> bytes = folder.readOwnPrivateIfExists(fileName, maximumLedgerBytes)) {
        const nlohmann::json stored = BridgeJSON::decode(ByteView(*bytes));
        if (!stored.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
        for (const nlohmann::json& entry : stored) {
            const std::string id = BridgeJSON::requiredString(entry, "id");
            const auto until = BrowserCredentialText::parseInternetDate(BridgeJSON::requiredString(entry, "expiresAt"));
            // Expiry is tested before identity, so a lapsed record neither blocks a claim nor is
            // kept; a record ending exactly at now has lapsed.
            if (!until || *until <= now) continue;
            // Thrown before the write, which leaves the stored file as it was.
            if (id == identity) throw BrowserCredentialError::invalid(std::string(replayedSentence));
            kept.push_back(entry);
        }
    }
    kept.push_back({{"expiresAt", BrowserCredentialText::formatInternetDateWithMilliseconds(*expiresAt)}, {"id", identity}});
    const std::string document = kept.dump();
    folder.writeAtomically(fileName, viewOf(document));
}

}  // namespace vantle
