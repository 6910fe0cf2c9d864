/*
 * Reads a registry document whole and replaces it whole, leaving the meaning of the entries to its
 * callers.
 */
#include "Vantle/Recovery/Phrase/RecoveryRegistryFile.h"

#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <stdexcept>

namespace vantle::RecoveryRegistryFile {

std::optional<nlohmann::json> read(const std::filesystem::path& folder, std::string_view name, std::string_view schema) {
    // A missing folder and a missing file both give nothing, and reading creates neither.
    const std::optional<ProtectedFolder> opened = ProtectedFolder::openIfExists(folder);
    if (!opened) return std::nullopt;
    const std::optional<Bytes> bytes = opened->readOwnPrivateIfExists(name, maximumBytes);
    if (!bytes) return std::nullopt;
    nlohmann::json document = BridgeJSON::decode(ByteView(*bytes));
    // The label is checked before any entry is interpreted, so a document of another schema throws
    // instead of looking empty.
    if (BridgeJSON::requiredString(document, "schemaVersion") != schema) throw std::runtime_error("foreign schema");
    return document;
}

void write(const std::filesystem::path& folder, std::string_view name, const BridgeJSONValue& document) {
    ProtectedFolder::open(folder).writeAtomically(name, BridgeJSON::encode(document));
}

}  // namespace vantle::RecoveryRegistryFile
