#pragma once

// The durable record of one supervised install's outcome, "vantle.private-update-receipt.v1":
// the candidate was accepted, or the previous app was put back. It outlives the supervisor and its
// work folder; PrivateUpdateReceiptStore keeps it.
//
// File form: one compact object with sorted keys and a line feed; recordedAt is a JSON number
// (ReferenceDate), failureCode is left out when absent, every other value is a string.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantleUpdateProtocol/ReferenceDate.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace vantle {

// recordedAt as its JSON number.
struct ReferenceDateNumber {
    static BridgeJSONValue write(ReferenceDate date) { return BridgeJSONValue(date.secondsSinceReference); }
    // Any finite JSON number; DocumentError as the bridge's member readers refuse.
    static ReferenceDate read(const nlohmann::json& object, std::string_view key);
};

struct PrivateUpdateTransactionReceipt {
    enum class Result { success, rollbackComplete };
    friend constexpr auto enumNames(Result) {
        return std::to_array<EnumName<Result>>({
            {Result::success, "success"},
            {Result::rollbackComplete, "rollback-complete"},
        });
    }
    static constexpr std::string_view schema = "vantle.private-update-receipt.v1";

    std::string schemaVersion{schema};
    // "upd_" and 32 lower-case hex digits: the launch-health request's transaction id.
    std::string transactionId;
    Result result = Result::success;
    std::string previousVersion;
    std::string candidateVersion;
    std::string artifactSHA256;
    std::string targetPathSHA256;
    // Absent for success; for a rollback absent or a failure code.
    std::optional<std::string> failureCode;
    ReferenceDate recordedAt;

    static constexpr auto fields() {
        using R = PrivateUpdateTransactionReceipt;
        return std::make_tuple(
            DocumentFields::field("schemaVersion", &R::schemaVersion), DocumentFields::field("transactionId", &R::transactionId),
            DocumentFields::field("result", &R::result), DocumentFields::field("previousVersion", &R::previousVersion),
            DocumentFields::field("candidateVersion", &R::candidateVersion), DocumentFields::field("artifactSHA256", &R::artifactSHA256),
            DocumentFields::field("targetPathSHA256", &R::targetPathSHA256), DocumentFields::field("failureCode", &R::failureCode),
            DocumentFields::field("recordedAt", &R::recordedAt, ReferenceDateNumber{}));
    }

    // 1 to 80 characters, each of a-z, 0-9 and "-": every failure code of the update path.
    static bool isFailureCode(std::string_view code) noexcept;
    // "upd_" and 32 lower-case hex digits.
    static bool isTransactionId(std::string_view id) noexcept;

    // Throws PrivateUpdateSupervisorError(fixedProcessFailed) at the first broken rule: the
    // schema, the transaction id, an empty version, a digest that is not 64 lower-case hex digits,
    // a failure code on a success, or a rollback's failure code that is not one.
    void validate() const;

    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // The file's bytes: the sorted compact object and a line feed.
    Bytes fileBytes() const;
    // Lenient reading: every member but failureCode required, unknown members ignored; no rule
    // beyond the shape. Throws DocumentError.
    static PrivateUpdateTransactionReceipt decode(const nlohmann::json& object) {
        return DocumentFields::decode<PrivateUpdateTransactionReceipt>(object);
    }
    static PrivateUpdateTransactionReceipt decode(ByteView bytes) { return decode(BridgeJSON::decode(bytes)); }

    friend bool operator==(const PrivateUpdateTransactionReceipt&, const PrivateUpdateTransactionReceipt&) = default;
};

}  // namespace vantle
