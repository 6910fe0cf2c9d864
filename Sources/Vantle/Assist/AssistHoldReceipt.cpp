#include "Vantle/Assist/AssistHoldReceipt.h"

#include "Vantle/Assist/AssistStoreFolder.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Files/HomeFolder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace vantle::AssistHoldReceipt {

namespace {

std::filesystem::path folderOf(const std::optional<std::filesystem::path>& directory) {
    return directory ? *directory : assistStoreDefaultDirectory();
}

}  // namespace

std::optional<AssistHoldReason> current(const std::optional<std::filesystem::path>& directory) noexcept {
    try {
        const std::optional<Bytes> bytes = AssistStoreFolder::readIfExists(folderOf(directory), fileName);
        if (!bytes) return std::nullopt;
        const nlohmann::json document = nlohmann::json::parse(bytes->begin(), bytes->end());
        if (!document.is_object()) return std::nullopt;
        const auto reason = document.find("reason");
        if (reason == document.end() || !reason->is_string()) return std::nullopt;
        return fromRawValue<AssistHoldReason>(reason->get<std::string>());
    } catch (...) {
        return std::nullopt;
    }
}

void record(AssistHoldReason reason, const std::optional<std::filesystem::path>& directory) noexcept {
    if (current(directory) == reason) return;
    try {
        const std::optional<HomeFolder> folder = HomeFolder::openIfExists(folderOf(directory));
        if (!folder) return;
        const std::string text = nlohmann::json{{"reason", std::string(rawValue(reason))}}.dump();
        AssistStoreFolder::write(*folder, fileName, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (...) {
        // Best effort: the previous receipt, or none, stays.
    }
}

void clear(const std::optional<std::filesystem::path>& directory) noexcept {
    try {
        AssistStoreFolder::removeIfExists(folderOf(directory), fileName);
    } catch (...) {
        // Best effort: the receipt stays.
    }
}

}  // namespace vantle::AssistHoldReceipt
