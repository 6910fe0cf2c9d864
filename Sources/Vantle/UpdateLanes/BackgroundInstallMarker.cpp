/*
 * Leaves a short-lived, single-use note that a given transaction was installed in the background,
 * and later answers whether that note fits. write() replaces the marker file and lets errors out;
 * consume() checks identity and age, then removes the file whatever the answer. A separate query
 * reads the supervisor's receipt for a transaction. Both readers turn errors into false.
 */
#include "Vantle/UpdateLanes/BackgroundInstallMarker.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <nlohmann/json.hpp>

namespace vantle::BackgroundInstallMarker {

namespace {

constexpr std::size_t largestMarkerBytes = 4096;
constexpr std::size_t largestReceiptBytes = 65536;

// Drops the fraction, so ages are compared in whole seconds.
std::int64_t unixSecondsOf(BridgeDate at) { return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count(); }

// The name becomes part of a file path; without dots or slashes it cannot point outside the
// receipts folder.
bool isPlainName(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    return true;
}

}  // namespace

std::filesystem::path defaultPath() { return UserFolders::vantleSupport() / "Updates" / "v1" / "background-install.json"; }

void write(std::string_view transactionId, BridgeDate now, const std::filesystem::path& file) {
    HomeFiles::ensureDirectory(file.parent_path());
    const nlohmann::json marker = {{"createdAtUnix", unixSecondsOf(now)}, {"transactionId", std::string(transactionId)}};
    const std::string text = marker.dump();
    HomeFiles::writeAtomically(file, viewOf(text), 0600);
}

bool consume(std::string_view transactionId, BridgeDate now, const std::filesystem::path& file) noexcept {
    bool answer = false;
    try {
        if (auto bytes = HomeFiles::readIfExists(file, largestMarkerBytes)) {
            const auto marker = nlohmann::json::parse(bytes->begin(), bytes->end());
            if (marker.is_object() && marker.contains("transactionId") && marker.at("transactionId").is_string() &&
                marker.contains("createdAtUnix") && marker.at("createdAtUnix").is_number_integer()) {
                // Written at 1000 and read at 1060, the age is 60. A clock set back gives a
                // negative age, which is refused, as is an age of exactly `freshSeconds`.
                const auto age = unixSecondsOf(now) - marker.at("createdAtUnix").get<std::int64_t>();
                answer = marker.at("transactionId").get<std::string>() == transactionId && age >= 0 && age < freshSeconds;
            }
        }
    } catch (...) {
        answer = false;
    }
    // Runs for a stale, foreign or unreadable marker too, so none lingers to match later. A failed
    // removal does not change the answer.
    try {
        // Only the marker's own name is ever removed here.
        const std::string name = file.filename().string();
        HomeFiles::remove(file, [name](std::string_view candidate) { return candidate == name; });
    } catch (...) {
    }
    return answer;
}

bool supervisorRecordedSuccess(std::string_view transactionId, const std::filesystem::path& receipts) noexcept {
    try {
        if (!isPlainName(transactionId)) return false;
        const auto bytes = HomeFiles::readIfExists(receipts / (std::string(transactionId) + ".json"), largestReceiptBytes);
        if (!bytes) return false;
        const auto receipt = nlohmann::json::parse(bytes->begin(), bytes->end());
        // The receipt must name the same transaction as its file. A wrongly typed id makes value()
        // throw, which ends as false.
        return receipt.is_object() && receipt.value("transactionId", std::string()) == transactionId && receipt.contains("result") &&
               receipt.at("result") == "success";
    } catch (...) {
        return false;
    }
}

}  // namespace vantle::BackgroundInstallMarker
