#include "VantleCredentialProofs/Plans/CredentialProbePlan.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ParsedDocument.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace vantle {

namespace {

constexpr std::int64_t plainIdentifierCharacters = 64;

[[noreturn]] void refusePlan(std::string message) { throw CredentialError::invalid(std::move(message)); }

std::string generatedRowId(std::size_t position) {
    char text[32];
    std::snprintf(text, sizeof text, "row-%03zu", position);
    return text;
}

}  // namespace

CredentialProbePlanRequest CredentialProbePlanRequest::parse(ByteView bytes) {
    if (bytes.size() > maximumDocumentBytes) refusePlan("The probe plan document is too large");
    nlohmann::json document;
    try {
        document = BridgeJSON::decode(bytes);
    } catch (const DocumentError&) {
        refusePlan("The probe plan document is not valid JSON");
    }
    if (!document.is_object() && !document.is_array()) refusePlan("The probe plan document is not valid JSON");
    ValueFreeDocument::assertValueFree(document, "probe plan");
    if (!document.is_object()) refusePlan("The probe plan document must be a JSON object");
    if (auto key = BridgeJSON::firstUnknownMember(document, {"schemaVersion", "requester", "reason", "rows"})) {
        refusePlan("The probe plan declares an unknown property '" + *key + "'");
    }
    const auto rows = document.find("rows");
    if (rows == document.end() || !rows->is_array()) refusePlan("The probe plan must declare a rows array");
    for (const auto& row : *rows) {
        if (!row.is_object()) refusePlan("Every probe plan row must be a JSON object");
        if (auto key = BridgeJSON::firstUnknownMember(row, {"rowId", "provider"}))
            refusePlan("A probe plan row declares an unknown property '" + *key + "'");
    }
    CredentialProbePlanRequest plan;
    plan.schemaVersion = BridgeJSON::requiredString(document, "schemaVersion");
    plan.requester = BridgeJSON::requiredString(document, "requester");
    plan.reason = BridgeJSON::requiredString(document, "reason");
    for (const auto& row : *rows) {
        plan.rowsRaw.push_back(
            CredentialProbePlanRow{BridgeJSON::optionalString(row, "rowId"), BridgeJSON::optionalString(row, "provider")});
    }
    return plan;
}

std::vector<std::pair<std::string, std::optional<std::string>>> CredentialProbePlanRequest::rows() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> result;
    for (std::size_t index = 0; index < rowsRaw.size(); ++index) {
        result.emplace_back(rowsRaw[index].rowId.value_or(generatedRowId(index + 1)), rowsRaw[index].provider);
    }
    return result;
}

std::vector<BulkHandoffRejection> CredentialProbePlanRequest::rejections() const {
    std::vector<BulkHandoffRejection> found;
    auto planRejection = [&](std::string code, std::string_view message) {
        found.push_back(BulkHandoffRejection::make(std::nullopt, std::nullopt, std::nullopt, std::move(code), message));
    };
    if (schemaVersion != schemaVersionLabel) planRejection("unsupported-schema", "Unsupported probe plan schema version");
    if (!AgentGrammar::isDisplayText(requester, 100)) planRejection("invalid-attribution", "The plan requester is invalid display text");
    if (!AgentGrammar::isDisplayText(reason, 500)) planRejection("invalid-attribution", "The plan reason is invalid display text");
    if (rowsRaw.empty()) planRejection("empty-plan", "A probe plan must declare at least one row");
    if (rowsRaw.size() > maxRows) planRejection("too-many-rows", "A probe plan may declare at most 25 rows");
    std::set<std::string> seen;
    for (const auto& [rowId, provider] : rows()) {
        auto rowRejection = [&, id = rowId](std::string code, std::string_view message) {
            found.push_back(BulkHandoffRejection::make(id, std::nullopt, std::nullopt, std::move(code), message));
        };
        if (!AgentGrammar::isIdentifier(rowId, plainIdentifierCharacters))
            rowRejection("invalid-row-id", "A rowId must be a plain identifier");
        if (!seen.insert(rowId).second) rowRejection("duplicate-row-id", "rowId '" + rowId + "' appears more than once");
        if (provider && !AgentGrammar::isIdentifier(*provider, plainIdentifierCharacters)) {
            rowRejection("invalid-provider", "A provider name must be a plain identifier");
        }
    }
    return found;
}

Bytes CredentialProbePlanRequest::canonicalData() const { return BridgeJSON::encode(DocumentFields::encode(*this)); }

std::string CredentialProbePlanRequest::digest() const { return "sha256:" + Hex::encode(Sha256::hash(canonicalData())); }

std::string_view CredentialProbePlanCandidates::trimmedLineBreaks(std::string_view text) noexcept {
    // The length of a line break that starts at `at`, 0 for none.
    auto breakAt = [&](std::size_t at) -> std::size_t {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x0A && byte <= 0x0D) return 1;
        if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
        if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
            const auto last = static_cast<unsigned char>(text[at + 2]);
            if (last == 0xA8 || last == 0xA9) return 3;
        }
        return 0;
    };
    // The length of a line break that ends just before `end`, 0 for none.
    auto breakBefore = [&](std::size_t end) -> std::size_t {
        for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            if (end >= length && breakAt(end - length) == length) return length;
        }
        return 0;
    };
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = breakAt(begin);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t length = breakBefore(end);
        if (length == 0 || end - length < begin) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::map<std::string, SecretBytes> CredentialProbePlanCandidates::parse(const SecretBytes& envelope,
                                                                        const std::vector<std::string>& rowIds) {
    if (envelope.size() > maximumEnvelopeBytes) throw CredentialError::invalid("The candidates envelope is too large");
    ParsedDocument::WipedTree parsed;
    try {
        parsed.tree = BridgeJSON::decode(envelope.exposedView());
    } catch (const DocumentError&) {
        throw CredentialError::invalid("The candidates envelope is not valid JSON");
    }
    const nlohmann::json& tree = parsed.tree;
    if (!tree.is_object()) throw CredentialError::invalid("The candidates envelope must be a JSON object keyed by rowId");
    const std::set<std::string> expected(rowIds.begin(), rowIds.end());
    // A key outside the plan is never quoted: in a document that carries values, a key that is
    // no row id may well be a value put in the wrong place.
    for (const auto& item : tree.items()) {
        if (!expected.contains(item.key()))
            throw CredentialError::invalid("The candidates envelope names a key that is not a row in this plan");
    }
    for (const auto& rowId : expected) {
        if (!tree.contains(rowId)) throw CredentialError::invalid("The candidates envelope is missing the value for row '" + rowId + "'");
    }
    std::map<std::string, SecretBytes> candidates;
    for (const auto& rowId : rowIds) {
        if (candidates.contains(rowId)) continue;
        const nlohmann::json& value = tree.at(rowId);
        if (!value.is_string()) throw CredentialError::invalid("The value for row '" + rowId + "' must be a JSON string");
        const std::string_view text = trimmedLineBreaks(value.get_ref<const std::string&>());
        if (text.empty()) throw CredentialError::invalid("The value for row '" + rowId + "' is empty");
        candidates.emplace(rowId, SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    return candidates;
}

CredentialProbePlanReceipt CredentialProbePlanReceipt::make(std::string digest, std::string requester,
                                                            std::vector<CredentialProbePlanRowReceipt> rows) {
    CredentialProbePlanReceipt receipt;
    receipt.digest = std::move(digest);
    receipt.requester = std::move(requester);
    receipt.matched = std::count_if(rows.begin(), rows.end(), [](const auto& row) { return !row.report.matches.empty(); });
    receipt.rows = std::move(rows);
    return receipt;
}

}  // namespace vantle
