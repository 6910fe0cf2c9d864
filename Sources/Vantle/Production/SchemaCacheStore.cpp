/*
 * Keeps the last live catalog on disk together with the time it was fetched. save writes both as
 * one document, and load returns them only if the file can be read, carries no value and decodes
 * in full. load does not compare the age with maxAge, so a caller has to judge cachedAt itself.
 */
#include "Vantle/Production/SchemaCacheStore.h"

#include "Vantle/Production/TollhouseOutput.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <exception>
#include <string_view>

namespace vantle {

SchemaCacheStore::SchemaCacheStore(std::filesystem::path file, std::chrono::seconds maxAge) : file_(std::move(file)), maxAge_(maxAge) {}

std::filesystem::path SchemaCacheStore::defaultFile() { return UserFolders::vantleSupport() / "schema-catalog-v1.json"; }

std::optional<CachedCatalog> SchemaCacheStore::load() {
    try {
        std::optional<Bytes> bytes = HomeFiles::readOwnPrivateIfExists(file_, maximumBytes);
        if (!bytes) return std::nullopt;
        const nlohmann::json document = BridgeJSON::decode(ByteView(*bytes));
        // The cache holds only what the value-free catalog held; anything else is not ours.
        if (TollhouseOutput::carriesValue(document)) return std::nullopt;
        // A missing or mistyped member throws, and the catch below turns that into no cache, so a
        // half-decoded catalog never gets out.
        return CachedCatalog{BridgeJSON::requiredDate(document, "cachedAt"),
                             SecretCatalog::decode(BridgeJSON::requiredMember(document, "catalog"))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SchemaCacheStore::save(const SecretCatalog& catalog, BridgeDate now) {
    // The folder must exist before the atomic write. Unlike load, nothing is caught here, so the
    // caller has to handle a failed save.
    HomeFiles::ensureDirectory(file_.parent_path());
    BridgeJSONValue::Object document{{"cachedAt", BridgeJSONValue(now)}, {"catalog", catalog.toJSON()}};
    HomeFiles::writeAtomically(file_, BridgeJSON::encode(BridgeJSONValue(std::move(document))));
}

}  // namespace vantle
