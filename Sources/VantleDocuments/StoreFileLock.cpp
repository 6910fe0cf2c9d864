/*
 * Builds the platform lock in place and turns its failure into a sentence naming the store; since
 * the constructor then throws, no StoreFileLock exists without its lock held.
 */
#include "VantleDocuments/StoreFileLock.h"

namespace vantle {

StoreFileLock::StoreFileLock(const std::filesystem::path& directory, std::string_view lockFileName, std::string_view describing) {
    try {
        lock_.emplace(directory / std::string(lockFileName));
    } catch (const FileLockError& error) {
        if (error.kind() == FileLockError::Case::fileUnavailable)
            throw DocumentRuleError::io("Could not open the " + std::string(describing) + " lock");
        throw DocumentRuleError::io("Could not lock the " + std::string(describing));
    }
}

}  // namespace vantle
