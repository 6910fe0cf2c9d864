// The encrypted folder archive, read from any bytes: the inspecting reads and a restore with the
// phrase root the seeds were sealed for. A restore either completes or is refused with the
// archive's, the folder contract's or the strict reader's error, and a refused restore leaves no
// destination and nothing else beside the archive.
//
// The seeds are archives of project "atlas" sealed for 32 bytes of 0x5a, so an untouched seed
// restores and a changed one reaches the refusals after the header.

#include "FuzzCheck.h"

#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRecoveryPersistence/PhraseFolderArchive.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

using namespace vantle;
using vantle::fuzz::require;

namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> phraseRoot(32, 0x5a);

// One folder for the whole run, removed when it ends.
struct FuzzPlace {
    fs::path folder = fs::temp_directory_path() / ("vt-archive-fuzz-" + Uuid::random());
    fs::path archive = folder / "input.vtarchive";
    fs::path destination = folder / "restored";
    FuzzPlace() { fs::create_directories(folder); }
    ~FuzzPlace() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

bool onlyTheArchiveRemains(const FuzzPlace& place) {
    std::size_t count = 0;
    for (const auto& item : fs::directory_iterator(place.folder)) {
        if (item.path() != place.archive) return false;
        ++count;
    }
    return count == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzPlace place;
    std::ofstream(place.archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    PhraseFolderArchive archive;
    try {
        const std::vector<std::string> recipients = archive.inspectRecipients(place.archive);
        require(!recipients.empty() && recipients.size() <= PhraseFolderProfile::maximumRecipients, "an archive names 1 to 64 recipients");
    } catch (const PhraseFolderError& error) {
        require(error.kind() == PhraseFolderError::Case::invalidArchive, "an inspected archive is refused only as invalid");
    }
    try {
        const PhraseFolderReceipt receipt = archive.decrypt(place.archive, place.destination, PhraseRootDomain("atlas"), phraseRoot);
        require(fs::is_directory(place.destination), "a completed restore leaves its folder");
        require(receipt.operation == "decrypt", "a restore's receipt names its operation");
        std::error_code ignored;
        fs::permissions(place.destination, fs::perms::owner_all, ignored);
        for (const auto& item : fs::recursive_directory_iterator(place.destination, ignored)) {
            if (item.is_directory()) fs::permissions(item.path(), fs::perms::owner_all, ignored);
        }
        fs::remove_all(place.destination);
        return 0;
    } catch (const PhraseFolderError&) {
    } catch (const PhraseFolderContractError& error) {
        require(error.kind() == PhraseFolderContractError::Case::wrongDomain ||
                    error.kind() == PhraseFolderContractError::Case::notARecipient,
                "a restore's contract refusals are the domain and the recipient");
    } catch (const RecoveryContractError&) {
    } catch (const PhraseRootDomainError&) {
    } catch (const SystemError&) {
    }
    require(onlyTheArchiveRemains(place), "a refused restore leaves nothing beside the archive");
    return 0;
}
