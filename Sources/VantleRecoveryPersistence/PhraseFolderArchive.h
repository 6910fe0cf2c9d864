#pragma once

// The encrypted folder archive: one file that holds a folder tree, opened by a phrase root (the
// writer's, or that of any recipient the writer named), and the way back to a folder.
//
// The file is the magic "VTPHRF1\0", the header length (8 bytes, big-endian, 1 to 16 MiB), the
// recipient-list header as canonical JSON, the chunk records of every file in manifest order (the
// record layout is PhraseFolderChunkRecord's) and the trailer "VTPHEND1", with nothing after it.
//
// Every operation is synchronous on the caller's thread and either completes or leaves nothing
// behind: the output is built under a hidden sibling name (".<name>.vt-encrypt-<UUID>",
// "vt-decrypt", "vt-grant"), created exclusively, made durable, and renamed into place without
// replacing anything. A restored folder therefore appears at its destination whole or not at
// all. Keys and plaintext buffers are wiped on every way out. Nothing is printed: progress goes to
// the caller's callback alone.
//
// New callers: PhraseFolderArchive().encrypt / decrypt, after the locations passed
// EncryptionSafeguards.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryPersistence/PhraseFolderError.h"
#include "VantleRecoveryPersistence/PhraseFolderReceipt.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"
#include "VantleRecoveryProtocol/RecipientKey.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantle {

// Where the archive's random values come from.
class PhraseFolderEntropyProviding {
public:
    virtual ~PhraseFolderEntropyProviding() = default;
    // `count` random bytes, or throws.
    virtual SecretBytes bytes(std::size_t count) = 0;
};

// The system's random source; 1 to 1 MiB a call, else PhraseFolderError(ioFailure).
class SystemPhraseFolderEntropy final : public PhraseFolderEntropyProviding {
public:
    SecretBytes bytes(std::size_t count) override;
};

// Makes an archive's bytes local before it is read. Reading operations call it first.
class PhraseArchiveMaterializing {
public:
    virtual ~PhraseArchiveMaterializing() = default;
    virtual void materialize(const std::filesystem::path& archive) = 0;
};

// An archive on this platform is always a local file: there is nothing to fetch.
class SystemPhraseArchiveMaterializer final : public PhraseArchiveMaterializing {
public:
    void materialize(const std::filesystem::path&) override {}
};

struct PhraseFolderInventorySummary {
    std::int64_t fileCount = 0;
    std::int64_t directoryCount = 0;
    std::int64_t plaintextBytes = 0;
    bool operator==(const PhraseFolderInventorySummary&) const = default;
};

class PhraseFolderArchive {
public:
    // Called after each file with the running total of plaintext bytes.
    using Progress = std::function<void(std::int64_t)>;

    // The system's entropy and materializer.
    PhraseFolderArchive();
    // The caller's; both must outlive the archive.
    PhraseFolderArchive(PhraseFolderEntropyProviding& entropy, PhraseArchiveMaterializing& materializer);

    // Seals the folder into a new archive for the phrase root's own recipient key and the
    // additional recipients. Throws PhraseFolderContractError(invalidRoot) for a root that is not
    // 32 bytes and the contract errors of a refused entry name; PhraseFolderError otherwise.
    PhraseFolderReceipt encrypt(const std::filesystem::path& sourceFolder, const std::filesystem::path& archivePath,
                                const PhraseRootDomain& domain, ByteView phraseRoot,
                                const std::vector<RecipientPublicKey>& additionalRecipients, const Progress& progress = {});

    // Removes what killed runs of this user left in the folder (their hidden pending outputs whose
    // lock can be taken), as every run does before it makes its own; returns how many. Nothing
    // when the folder cannot be opened or its lock is held for long.
    static std::int64_t removeLeftoversOfKilledRuns(const std::filesystem::path& folder);

    // What encrypt would record, reading no file's contents.
    PhraseFolderInventorySummary measure(const std::filesystem::path& sourceFolder);

    // Restores the archive into a new folder. Throws PhraseFolderContractError invalidRoot,
    // wrongDomain and notARecipient, the strict reader's error for a header that is not JSON at
    // all, a SystemError when the restore's folders cannot be made, and PhraseFolderError
    // otherwise.
    PhraseFolderReceipt decrypt(const std::filesystem::path& archivePath, const std::filesystem::path& destinationFolder,
                                const PhraseRootDomain& expectedDomain, ByteView phraseRoot, const Progress& progress = {});

    // The domain and the recipients' key ids of an archive, read from its header alone.
    PhraseRootDomain inspectDomain(const std::filesystem::path& archivePath);
    std::vector<std::string> inspectRecipients(const std::filesystem::path& archivePath);

    // Writes a new archive with the same sealed body for the phrase root's own key and the given
    // keys; the source archive is only read and no chunk is decrypted. Every recipient's entry is
    // wrapped afresh, so a grant by the writer also mends another recipient's damaged entry (the
    // entries are not bound to one another: such an archive still opens for its writer).
    PhraseFolderGrantReceipt grantAccess(const std::filesystem::path& archivePath, const std::filesystem::path& destinationPath,
                                         ByteView phraseRoot, const std::vector<RecipientPublicKey>& recipients);

private:
    PhraseFolderEntropyProviding* entropy_;
    PhraseArchiveMaterializing* materializer_;
};

}  // namespace vantle
