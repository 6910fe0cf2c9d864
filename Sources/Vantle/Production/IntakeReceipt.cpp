/*
 * Checks a production receipt against what was submitted and throws invalidResponse on a mismatch.
 * One check compares the success flag, transaction and counts; the other compares the exact
 * destinations, which it reads from the field ids.
 */
#include "Vantle/Production/IntakeReceipt.h"

#include "Vantle/Production/TollhouseClientError.h"

#include <algorithm>
#include <set>
#include <utility>

namespace vantle {

void IntakeReceipt::validate(const IntakeReceipt& receipt, const std::string& transactionID, std::size_t valueCount) {
    std::set<std::pair<std::string, std::string>> destinations;
    // The set folds repeats: three items naming two distinct destinations give size 2, so a value
    // count of 3 is refused although the item count matches.
    for (const auto& item : receipt.items) destinations.emplace(item.namespaceName, item.key);
    if (!receipt.success || receipt.transactionId != transactionID || receipt.items.size() != valueCount ||
        destinations.size() != valueCount) {
        throw TollhouseClientError::invalidResponse("Tollhouse returned a receipt that does not match the submitted transaction");
    }
}

void IntakeReceipt::validateIntakeDestinations(const IntakeReceipt& receipt, const std::vector<std::string>& fieldIDs) {
    std::vector<std::pair<std::string, std::string>> submitted;
    for (const auto& id : fieldIDs) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        // Empty parts are kept: "host:a:b" gives three parts and passes, "host:a:" ends in an
        // empty third and "host:a:b:c" gives four, so both are refused.
        while (true) {
            const std::size_t colon = id.find(':', start);
            parts.push_back(id.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        if (parts.size() != 3 || parts[0] != "host" || parts[1].empty() || parts[2].empty()) {
            throw TollhouseClientError::invalidResponse("Secret intake lost its declared destination binding");
        }
        submitted.emplace_back(parts[1], parts[2]);
    }
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& item : receipt.items) written.emplace_back(item.namespaceName, item.key);
    // Sorting makes the receipt's order irrelevant, while a repeated destination still counts
    // because neither list drops duplicates.
    std::sort(submitted.begin(), submitted.end());
    std::sort(written.begin(), written.end());
    if (submitted != written) {
        throw TollhouseClientError::invalidResponse(
            "Production receipt does not match the approved secret destinations; inspect current key identities before retrying");
    }
}

}  // namespace vantle
