/*
 * Holds the rules a receipt must meet and its file form. Decoding and fileBytes() do not apply
 * those rules, so validate() is a separate step that the receipt store runs before writing and
 * after reading.
 */
#include "VantleUpdateProtocol/PrivateUpdateTransactionReceipt.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantleUpdateProtocol/PrivateUpdateSupervisorError.h"

#include <algorithm>
#include <cmath>

namespace vantle {

namespace {

[[noreturn]] void receiptRefused() { throw PrivateUpdateSupervisorError(PrivateUpdateSupervisorError::Case::fixedProcessFailed); }

}  // namespace

ReferenceDate ReferenceDateNumber::read(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& member = BridgeJSON::requiredMember(object, key);
    // Integers and fractions both pass; a number in quotes is a type mismatch.
    if (!member.is_number()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    // A number beyond a double's range (1e400) is read as infinite: not a moment, and one the
    // receipt could not be written with again.
    const double seconds = member.get<double>();
    if (!std::isfinite(seconds)) throw DocumentError(DocumentError::Case::dataCorrupted, std::string(key));
    return {seconds};
}

bool PrivateUpdateTransactionReceipt::isFailureCode(std::string_view code) noexcept {
    if (code.empty() || code.size() > 80) return false;
    return std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool PrivateUpdateTransactionReceipt::isTransactionId(std::string_view id) noexcept {
    // The length test comes first and keeps begin() + 4 within the text: 4 prefix characters and
    // 32 digits make 36. Upper-case hex is refused, so an id has a single spelling.
    return id.size() == 36 && id.starts_with("upd_") && std::all_of(id.begin() + 4, id.end(), Hex::isLowerDigit);
}

void PrivateUpdateTransactionReceipt::validate() const {
    if (schemaVersion != schema) receiptRefused();
    if (!isTransactionId(transactionId)) receiptRefused();
    if (previousVersion.empty() || candidateVersion.empty()) receiptRefused();
    if (!Hex::isLowerDigest(artifactSHA256) || !Hex::isLowerDigest(targetPathSHA256)) receiptRefused();
    switch (result) {
    case Result::success:
        if (failureCode) receiptRefused();
        break;
    case Result::rollbackComplete:
        // A rollback may come without a code, but a code that is present must be well formed:
        // "launch-timeout" passes, "Launch timeout" does not.
        if (failureCode && !isFailureCode(*failureCode)) receiptRefused();
        break;
    }
}

Bytes PrivateUpdateTransactionReceipt::fileBytes() const {
    Bytes bytes = BridgeJSON::encode(toJSON());
    bytes.push_back('\n');
    return bytes;
}

}  // namespace vantle
