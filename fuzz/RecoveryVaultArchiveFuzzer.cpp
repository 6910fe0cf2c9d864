// A portable recovery vault archive from any bytes, installed into a fresh folder: the input is
// the descriptor, then each generation's manifest and snapshot, each preceded by its length as 4
// bytes big-endian. An install either completes, and the folder then exports exactly the archive,
// or it is refused with the store's error; an archive refused as invalid leaves no folder behind.
//
// The seeds are vaults built with the test fixture's user vault root (32 bytes 3, 10, 17, ...),
// so an untouched seed installs and a changed one reaches the refusals after the framing.

#include "FuzzCheck.h"

#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRecoveryPersistence/RecoveryVaultStore.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

using namespace vantle;
using vantle::fuzz::require;

namespace {

namespace fs = std::filesystem;

Bytes fixtureUserVaultRoot() {
    Bytes uvr(32);
    for (std::size_t i = 0; i < uvr.size(); ++i) uvr[i] = static_cast<std::uint8_t>(3 + 7 * i);
    return uvr;
}

std::optional<RecoveryVaultPortableArchive> framedArchive(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> chunks;
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::size_t length =
            (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) | (std::size_t{data[at + 2]} << 8) | data[at + 3];
        at += 4;
        if (length > size - at) return std::nullopt;
        chunks.emplace_back(data + at, data + at + length);
        at += length;
    }
    if (chunks.empty() || chunks.size() % 2 == 0) return std::nullopt;
    RecoveryVaultPortableArchive archive;
    archive.descriptor = std::move(chunks[0]);
    for (std::size_t i = 1; i + 1 < chunks.size(); i += 2) archive.generations.push_back({std::move(chunks[i]), std::move(chunks[i + 1])});
    return archive;
}

// One folder for the whole run, removed when it ends.
struct FuzzPlace {
    fs::path folder = fs::temp_directory_path() / ("vt-vault-fuzz-" + Uuid::random());
    FuzzPlace() { fs::create_directories(folder); }
    ~FuzzPlace() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzPlace place;
    static const Bytes uvr = fixtureUserVaultRoot();
    if (size > (1u << 20)) return 0;
    const std::optional<RecoveryVaultPortableArchive> archive = framedArchive(data, size);
    if (!archive) return 0;

    const fs::path root = place.folder / "store";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    RecoveryVaultStore store(root);
    try {
        const RecoveryVaultStoreState state = store.installPortableArchive(*archive, uvr);
        require(state.generationCount == static_cast<std::int64_t>(archive->generations.size()),
                "an installed archive opens with all its generations");
        require(store.portableArchive(uvr) == *archive, "an installed archive exports byte for byte");
    } catch (const RecoveryVaultStoreError& error) {
        if (error.kind() == RecoveryVaultStoreError::Case::invalidPackage) {
            require(!fs::exists(root), "an invalid archive writes nothing");
        }
    }
    return 0;
}
