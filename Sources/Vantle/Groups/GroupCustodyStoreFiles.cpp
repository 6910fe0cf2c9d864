#include "Vantle/Groups/GroupCustodyStoreFiles.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <algorithm>
#include <optional>
#include <string>

namespace vantle::GroupCustodyStoreFiles {

namespace {

// Far above any capsule, receipt, bundle or proof; a larger file is not one of these stores'.
constexpr std::size_t maximumDocumentBytes = 8 * 1024 * 1024;

}  // namespace

bool isDocumentName(std::string_view name) { return !name.starts_with(".") && name.ends_with(".json"); }

std::vector<nlohmann::json> documents(const std::filesystem::path& protectedFolder, std::string_view prefix,
                                      const std::function<void()>& refuseInvalidPath) {
    const ProtectedFolder folder = ProtectedFolder::open(protectedFolder);
    const HomeFolder* opened = &folder.files();
    std::vector<std::string> names;
    for (std::string& name : opened->names())
        if (!name.starts_with(".") && name.starts_with(prefix) && name.ends_with(".json")) names.push_back(std::move(name));
    std::sort(names.begin(), names.end());

    std::vector<nlohmann::json> found;
    for (const std::string& name : names) {
        const std::optional<FileStatus> entry = opened->entry(name);
        if (!entry || !entry->isRegular()) refuseInvalidPath();
        Bytes bytes;
        try {
            // Opened without following a link: an entry swapped after the check is refused too.
            bytes = opened->read(name, maximumDocumentBytes);
        } catch (const PrivateFileError& error) {
            if (error.kind() == PrivateFileError::Case::notRegularFile) refuseInvalidPath();
            throw;
        }
        found.push_back(BridgeJSON::decode(bytes));
    }
    return found;
}

}  // namespace vantle::GroupCustodyStoreFiles
