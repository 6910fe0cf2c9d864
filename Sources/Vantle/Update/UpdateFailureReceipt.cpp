/*
 * Stores one JSON record of a failed install and answers two separate questions from it: which
 * failure is still relevant to the installed version, and which release was rolled back too
 * recently to try again. Both readers go through receiptObject and readRecord, check each field's
 * type before taking its value, and turn any standard exception into an empty result. Reading and
 * writing the raw record can throw, so direct callers of those two must handle that.
 */
#include "Vantle/Update/UpdateFailureReceipt.h"

#include "Vantle/Update/UpdateModel.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace vantle::UpdateFailureReceipt {

namespace {

// The receipt's object; nothing when there is none or it is no JSON object. A receipt that does
// not parse throws.
std::optional<nlohmann::json> receiptObject(const std::filesystem::path& receipt) {
    const std::optional<std::string> bytes = readRecord(receipt);
    if (!bytes) return std::nullopt;
    // An empty or malformed file throws here; the noexcept readers below call this inside their
    // try blocks, since an exception leaving them would end the process.
    nlohmann::json object = nlohmann::json::parse(bytes->begin(), bytes->end());
    if (!object.is_object()) return std::nullopt;
    return object;
}

}  // namespace

// decision UPD-01: the record sits below the protected folder, not in the home.
std::filesystem::path failureReceiptPath() { return std::filesystem::path("LocalPrivateUpdates/v1/last-update-failure.json"); }

std::optional<std::string> readRecord(const std::filesystem::path& receipt) {
    // Opening only an existing folder keeps a read from creating one; writeRecord uses `open`
    // instead.
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(receipt.parent_path());
    if (!folder) return std::nullopt;
    const std::optional<Bytes> bytes = folder->readOwnPrivateIfExists(receipt.filename().string(), maximumRecordBytes);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

void writeRecord(const std::filesystem::path& receipt, std::string_view text) {
    ProtectedFolder::open(receipt.parent_path()).writeAtomically(receipt.filename().string(), viewOf(text));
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
        // JSON integers above the signed range are held as unsigned and still count as integers.
        // Without this check 9223372036854775808 would convert to a negative code.
        if (code->is_number_unsigned() && code->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        Failure failure{version->get<std::string>(), domain->get<std::string>(), code->get<std::int64_t>()};
        // An equal version is no upgrade, so once 2.1 is installed a recorded failure of 2.1 or
        // 2.0 is dropped, while one of 2.2 is still reported.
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
        // A record without "rolledBack", or with it false, holds nothing back here, though
        // lastUpdateFailure may still report it. The type test comes before get<bool>, which
        // throws on any other type.
        if (version == object.end() || !version->is_string() || recorded == object.end() || !recorded->is_number_integer() ||
            rolledBack == object.end() || !rolledBack->is_boolean() || !rolledBack->get<bool>())
            return std::nullopt;
        const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        // A record made at second 1000 counts up to second 87399 and lapses at 87400, when the
        // difference reaches 86400. With the clock at 400 the difference is -600, still below the
        // limit, so the release stays held back.
        if (seconds - recorded->get<std::int64_t>() >= rollbackMemorySeconds) return std::nullopt;
        return version->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vantle::UpdateFailureReceipt
