// The phrase-folder envelope: the header at the front of an encrypted folder (either version) and
// the manifest sealed inside it. The same bytes go to both readers. A header is refused only as
// an invalid document, or for a project name the domain refuses; one that is read is its own
// canonical form, reads back equal and can be opened with a phrase root, which then fails only
// with the folder's own errors or gives a 32-byte data key and a manifest of the same archive.
// A manifest is refused only with the strict reader's error or as an invalid document; one that
// is read is its own canonical form and counts its entries consistently.
//
// The seeds' recipient (version 2) and root key (version 1) are made from the phrase root used
// here, so an untouched seed opens and a changed one exercises every refusal after the reading.

#include "FuzzCheck.h"

#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/PhraseFolderRecipientEnvelope.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using namespace vantle;
using vantle::fuzz::require;

namespace {

using Case = PhraseFolderContractError::Case;

constexpr const char* invalidDocument = "The encrypted-folder document is invalid";

// 32 bytes of 0x5a: the phrase root the seeds were made for.
const std::vector<std::uint8_t> phraseRoot(32, 0x5a);

void checkOpened(const PhraseFolderOpened& opened, const std::string& archiveId) {
    require(opened.dek.size() == 32, "an opened folder's data key is 32 bytes");
    require(opened.manifest.archiveId() == archiveId, "an opened folder's manifest names its archive");
}

template <class Open>
void checkOpen(Open open, const std::string& archiveId) {
    try {
        checkOpened(open(), archiveId);
    } catch (const PhraseFolderContractError& error) {
        require(error.kind() == Case::authenticationFailed || error.kind() == Case::notARecipient || error.kind() == Case::invalidDocument,
                "opening a folder read from bytes fails only as not authentic, not a recipient or invalid");
    }
}

void checkHeader(ByteView bytes) {
    std::optional<PhraseFolderAnyHeader> header;
    try {
        header = PhraseFolderAnyHeader::decodeCanonical(bytes);
    } catch (const PhraseFolderContractError& error) {
        require(error.kind() == Case::invalidDocument, "a header is refused as an invalid document");
        require(fuzz::says(error.what(), invalidDocument), "invalidDocument carries its sentence");
        return;
    } catch (const PhraseRootDomainError& error) {
        require(error.kind() == PhraseRootDomainError::Case::invalidProject, "a refused domain is invalidProject");
        return;
    }
    require(PhraseFolderProfile::validArchiveID(header->archiveId()), "a header read has a valid archive id");
    const Bytes input(bytes.begin(), bytes.end());
    if (const PhraseFolderHeader* single = header->singleRecipient()) {
        require(single->canonicalData() == input, "a version 1 header read is its own canonical form");
        require(PhraseFolderAnyHeader::decodeCanonical(single->canonicalData()) == *header, "a version 1 header reads back equal");
        checkOpen([&] { return PhraseFolderCrypto::open(*single, single->domain(), phraseRoot); }, single->archiveId());
    } else {
        const PhraseFolderRecipientHeader* multi = header->multiRecipient();
        require(multi != nullptr, "a header read is of one of the two versions");
        require(multi->canonicalData() == input, "a version 2 header read is its own canonical form");
        require(PhraseFolderAnyHeader::decodeCanonical(multi->canonicalData()) == *header, "a version 2 header reads back equal");
        const std::vector<std::string> keyIds = multi->recipientKeyIds();
        require(!keyIds.empty() && keyIds.size() <= PhraseFolderProfile::maximumRecipients, "a header has 1 to 64 recipients");
        for (std::size_t i = 1; i < keyIds.size(); ++i) require(keyIds[i - 1] < keyIds[i], "recipients ascend by key id");
        (void)multi->bodyBinding();
        checkOpen([&] { return PhraseFolderRecipientCrypto::open(*multi, multi->domain(), phraseRoot); }, multi->archiveId());
    }
}

void checkManifest(ByteView bytes) {
    std::optional<PhraseFolderManifest> manifest;
    try {
        manifest = PhraseFolderManifest::decodeCanonical(bytes);
    } catch (const PhraseFolderContractError& error) {
        require(error.kind() == Case::invalidDocument, "a manifest is refused as an invalid document");
        require(fuzz::says(error.what(), invalidDocument), "invalidDocument carries its sentence");
        return;
    } catch (const RecoveryContractError& error) {
        require(error.kind() == RecoveryContractError::Case::invalid, "a manifest the strict reader refuses is invalid");
        return;
    }
    require(manifest->canonicalData() == Bytes(bytes.begin(), bytes.end()), "a manifest read is its own canonical form");
    require(manifest->fileCount() + manifest->directoryCount() == static_cast<std::int64_t>(manifest->entries().size()),
            "every entry is a file or a directory");
    require(manifest->plaintextBytes() >= 0 && manifest->plaintextBytes() <= PhraseFolderProfile::maximumPlaintextBytes,
            "a manifest's sizes add up within the limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    checkHeader(bytes);
    checkManifest(bytes);
    return 0;
}
