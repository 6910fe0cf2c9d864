#include "Vantle/Assist/AssistHoldReceipt.h"

#include "Vantle/Assist/AssistStoreFolder.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

namespace vantle::AssistHoldReceipt {

std::optional<AssistHoldReason> current(const std::filesystem::path& directory) noexcept {
    try {
        auto bytes = AssistStoreFolder::readIfExists(directory, fileName);
        if (!bytes) return std::nullopt;
        const nlohmann::json receipt = nlohmann::json::parse(bytes->begin(), bytes->end());
        if (!receipt.is_object()) return std::nullopt;
        auto reason = receipt.find("reason");
        if (reason == receipt.end() || !reason->is_string()) return std::nullopt;
        return fromRawValue<AssistHoldReason>(reason->get<std::string>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vantle::AssistHoldReceipt
