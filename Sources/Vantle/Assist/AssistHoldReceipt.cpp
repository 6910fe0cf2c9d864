#include "Vantle/Assist/AssistHoldReceipt.h"

#include "Vantle/Assist/AssistStoreFolder.h"
#include "VantleDocuments/EnumNames.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace vantle::AssistHoldReceipt {

std::optional<AssistHoldReason> current(const std::optional<std::filesystem::path>& directory) noexcept {
    try {
        const std::optional<nlohmann::json> document = AssistStoreFolder::readObject(directory, fileName);
        if (!document) return std::nullopt;
        const auto reason = document->find("reason");
        if (reason == document->end() || !reason->is_string()) return std::nullopt;
        return fromRawValue<AssistHoldReason>(reason->get<std::string>());
    } catch (...) {
        return std::nullopt;
    }
}

void record(AssistHoldReason reason, const std::optional<std::filesystem::path>& directory) noexcept {
    if (current(directory) == reason) return;
    try {
        AssistStoreFolder::writeObject(directory, fileName, nlohmann::json{{"reason", std::string(rawValue(reason))}});
    } catch (...) {
        // Best effort: the previous receipt, or none, stays.
    }
}

void clear(const std::optional<std::filesystem::path>& directory) noexcept { AssistStoreFolder::removeObject(directory, fileName); }

}  // namespace vantle::AssistHoldReceipt
