#include "Vantle/Assist/AssistStoreFileLock.h"

#include "VantlePlatform/Files/FileLock.h"

#include <memory>
#include <optional>
#include <string>

namespace vantle::AssistStoreFileLock {

std::filesystem::path lockPath(const std::filesystem::path& directory, std::string_view name) {
    return directory / ("." + std::string(name) + ".lock");
}

struct Held::State {
    std::optional<ExclusiveFileLock> lock;
};

Held::Held(const std::filesystem::path& directory, std::string_view name) : state_(new State) {
    const std::filesystem::path path = lockPath(directory, name);
    try {
        state_->lock.emplace(path);
    } catch (const FileLockError& error) {
        delete state_;
        if (error.kind() == FileLockError::Case::lockFailed) throw AssistError::io("Could not lock assist store: " + path.string());
        throw AssistError::io("Could not open assist store lock: " + path.string());
    } catch (...) {
        delete state_;
        throw;
    }
}

Held::~Held() { delete state_; }

AssistTrustFolder::Held hold(const AssistTrustFolder::Open& folder, std::string_view name) {
    const std::filesystem::path path = lockPath(folder.path(), name);
    return folder.lock(path.filename().string(),
                       {"Could not open assist store lock: " + path.string(), "Could not lock assist store: " + path.string()});
}

}  // namespace vantle::AssistStoreFileLock
