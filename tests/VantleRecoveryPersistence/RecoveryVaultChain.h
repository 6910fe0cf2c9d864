#pragma once

// A recovery vault of five generations built once for the store and replica tests, with a
// second generation 3 that forks from the same generation 2, and helpers that read a store
// folder's files.

#include "VantleRecoveryPersistence/RecoveryVaultStoreError.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vantle::RecoveryVaultChain {

struct Chain {
    RecoveryVaultFirstGenerationSecrets secrets = RecoveryVaultFixture::firstSecrets();
    std::vector<RecoveryVaultGenerationPackage> packages;  // generation i at index i - 1
    RecoveryVaultGenerationPackage forkedThird;

    ByteView uvr() const { return secrets.uvr.exposedView(); }
    const RecoveryVaultGenerationPackage& generation(std::size_t g) const { return packages.at(g - 1); }
};

inline Chain buildChain(std::uint8_t seed, const std::vector<RecoveryReplicaDomainInput>& replicas) {
    Chain chain;
    chain.secrets = RecoveryVaultFixture::firstSecrets(seed);
    chain.packages.push_back(RecoveryVaultBuilder::firstGeneration(RecoveryVaultFixture::vaultId, RecoveryVaultFixture::createdAt,
                                                                   RecoveryVaultFixture::writerKeyId,
                                                                   RecoveryVaultFixture::sampleInventory(), replicas, chain.secrets)
                                 .package);
    for (int g = 2; g <= 5; ++g) {
        chain.packages.push_back(
            RecoveryVaultBuilder::nextGeneration(chain.packages.back(), chain.uvr(), RecoveryVaultFixture::createdAt + g,
                                                 RecoveryVaultFixture::writerKeyId,
                                                 RecoveryVaultFixture::nextSecrets(static_cast<std::uint8_t>(seed + 16 * g)))
                .package);
    }
    chain.forkedThird = RecoveryVaultBuilder::nextGeneration(chain.packages[1], chain.uvr(), RecoveryVaultFixture::createdAt + 99,
                                                             RecoveryVaultFixture::writerKeyId, RecoveryVaultFixture::nextSecrets(200))
                            .package;
    return chain;
}

inline const Chain& chain() {
    static const Chain built = buildChain(1, RecoveryVaultFixture::replicas());
    return built;
}

// Every regular file under a folder, by path relative to it, with its bytes.
inline std::map<std::string, Bytes> filesUnder(const std::filesystem::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[std::filesystem::relative(entry.path(), folder).string()] = testing::readBytes(entry.path());
    }
    return files;
}

inline void writeFile(const std::filesystem::path& file, ByteView bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The case of the store error a call throws; fails the test for any other outcome.
template <class Call>
std::optional<RecoveryVaultStoreError> storeError(Call&& call) {
    try {
        call();
    } catch (const RecoveryVaultStoreError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
}

}  // namespace vantle::RecoveryVaultChain
