#include "Vantle/Update/UpdateFailureReceipt.h"

#include "Vantle/Update/UpdateModel.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace vantle::UpdateFailureReceipt {

namespace {

// Far above any receipt the install code writes.
constexpr std::size_t maximumReceiptBytes = 64 * 1024;

// The receipt's object, read from the home without following a link; nothing when there is none
// or it is no JSON object. A receipt that does not parse throws.
std::optional<nlohmann::json> receiptObject(const std::filesystem::path& receipt) {
    auto folder = HomeFolder::openIfExists(receipt.parent_path());
    if (!folder) return std::nullopt;
    auto bytes = folder->readIfExists(receipt.filename().string(), maximumReceiptBytes);
    if (!bytes) return std::nullopt;
    nlohmann::json object = nlohmann::json::parse(bytes->begin(), bytes->end());
    if (!object.is_object()) return std::nullopt;
    return object;
}

}  // namespace

std::filesystem::path failureReceiptURL() {
    return UserFolders::vantleSupport() / "LocalPrivateUpdates" / "v1" / "last-update-failure.json";
}

std::optional<Failure> lastUpdateFailure(const std::optional<std::string>& installedVersion,
                                         const std::filesystem::path& receipt) noexcept {
    try {
        const std::optional<nlohmann::json> read = receiptObject(receipt);
        if (!read) return std::nullopt;
        const nlohmann::json& object = *read;
        auto version = object.find("version");
        auto domain = object.find("errorDomain");
        auto code = object.find("errorCode");
        if (version == object.end() || !version->is_string() || domain == object.end() || !domain->is_string() || code == object.end() ||
            !code->is_number_integer())
            return std::nullopt;
        if (code->is_number_unsigned() && code->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        Failure failure{version->get<std::string>(), domain->get<std::string>(), code->get<std::int64_t>()};
        if (installedVersion && !UpdateModel::isUpgrade(*installedVersion, failure.version)) return std::nullopt;
        return failure;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> recentlyRolledBack(const std::filesystem::path& receipt, std::chrono::system_clock::time_point now) noexcept {
    try {
        const std::optional<nlohmann::json> read = receiptObject(receipt);
        if (!read) return std::nullopt;
        const nlohmann::json& object = *read;
        const auto version = object.find("version");
        const auto recorded = object.find("recordedAtUnix");
        const auto rolledBack = object.find("rolledBack");
        if (version == object.end() || !version->is_string() || recorded == object.end() || !recorded->is_number_integer() ||
            rolledBack == object.end() || !rolledBack->is_boolean() || !rolledBack->get<bool>())
            return std::nullopt;
        const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        if (seconds - recorded->get<std::int64_t>() >= rollbackMemorySeconds) return std::nullopt;
        return version->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vantle::UpdateFailureReceipt
