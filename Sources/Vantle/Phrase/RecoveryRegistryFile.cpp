/*
 * Reads a registry document with a size limit and a schema check, and replaces one on disk in a
 * single atomic step.
 */
#include "Vantle/Phrase/RecoveryRegistryFile.h"

#include "VantlePlatform/Files/HomeFolder.h"

#include <stdexcept>

namespace vantle::RecoveryRegistryFile {

std::optional<nlohmann::json> read(const std::filesystem::path& file, std::string_view schema) {
    const std::optional<Bytes> bytes = HomeFiles::readIfExists(file, maximumBytes);
    // A missing file is no error; damage and a foreign schema throw, so a caller can tell them
    // apart.
    if (!bytes) return std::nullopt;
    nlohmann::json document = BridgeJSON::decode(ByteView(*bytes));
    if (BridgeJSON::requiredString(document, "schemaVersion") != schema) throw std::runtime_error("foreign schema");
    return document;
}

void write(const std::filesystem::path& file, const BridgeJSONValue& document) {
    // Encoded first, so a failure here leaves folder and file untouched.
    const Bytes bytes = BridgeJSON::encode(document);
    HomeFiles::ensureDirectory(file.parent_path());
    HomeFiles::writeAtomically(file, bytes, 0600);
    HomeFiles::setFileMode(file, 0600);
}

}  // namespace vantle::RecoveryRegistryFile
