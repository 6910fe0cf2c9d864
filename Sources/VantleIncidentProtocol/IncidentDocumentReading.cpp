#include "VantleIncidentProtocol/IncidentDocumentReading.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/JSONDuplicateKeys.h"
#include "VantleDocuments/ParsedDocument.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vantle::IncidentDocumentReading {

std::string digestOf(const BridgeJSONValue& document) { return "sha256:" + Hex::encode(Sha256::hash(BridgeJSON::encode(document))); }

std::string positionalRowId(std::size_t position) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "row-%03zu", position);
    return std::string(text.data());
}

nlohmann::json readJSON(ByteView bytes, std::string_view document) {
    const std::string name(document);
    if (bytes.size() > maximumDocumentBytes) CredentialError::refuse("The " + name + " is too large");
    nlohmann::json parsed;
    try {
        // The bridge reader bounds the nesting before it builds anything.
        parsed = BridgeJSON::decode(bytes);
    } catch (const DocumentError&) {
        CredentialError::refuse("The " + name + " is not valid JSON");
    }
    // The values envelope reads through here too: whatever is discarded is wiped first.
    if (!parsed.is_object() && !parsed.is_array()) {
        ParsedDocument::wipeStrings(parsed);
        CredentialError::refuse("The " + name + " is not valid JSON");
    }
    // nlohmann keeps the last of a repeated key: the preview and the apply must read one document.
    auto reading = JSONDuplicateKeys::parse<nlohmann::json>(bytes);
    ParsedDocument::wipeStrings(reading.document);
    if (reading.fault != JSONDuplicateKeys::Fault::none) {
        ParsedDocument::wipeStrings(parsed);
        CredentialError::refuse("The " + name + " names a property twice within one object");
    }
    return parsed;
}

nlohmann::json readRowsDocument(ByteView bytes, std::string_view subject, const std::vector<std::string_view>& rowKeys,
                                const std::function<std::string(const std::string& key)>& unknownRowKey) {
    const std::string name(subject);
    nlohmann::json document = readJSON(bytes, name + " document");
    ValueFreeDocument::assertValueFree(document, subject);
    if (!document.is_object()) CredentialError::refuse("The " + name + " document must be a JSON object");
    if (auto key = BridgeJSON::firstUnknownMember(document, {"schemaVersion", "requester", "reason", "rows"})) {
        CredentialError::refuse("The " + name + " declares an unknown property '" + *key + "'");
    }
    const auto rows = document.find("rows");
    if (rows == document.end() || !rows->is_array()) CredentialError::refuse("The " + name + " must declare a rows array");
    for (const nlohmann::json& row : *rows) {
        if (!row.is_object()) CredentialError::refuse("Every " + name + " row must be a JSON object");
        if (auto key = BridgeJSON::firstUnknownMember(row, rowKeys)) CredentialError::refuse(unknownRowKey(*key));
    }
    return document;
}

std::string TextMembers::required(std::string_view key) const {
    using Kind = PlanDocumentDiagnosis::DecodingFailure::Kind;
    const auto found = object_.find(key);
    if (found == object_.end()) refuse(Kind::keyNotFound, key);
    if (found->is_null()) refuse(Kind::valueNotFound, key);
    if (!found->is_string()) refuse(Kind::typeMismatch, key);
    return found->get<std::string>();
}

std::optional<std::string> TextMembers::optional(std::string_view key) const {
    const auto found = object_.find(key);
    if (found == object_.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) refuse(PlanDocumentDiagnosis::DecodingFailure::Kind::typeMismatch, key);
    return found->get<std::string>();
}

void TextMembers::refuse(PlanDocumentDiagnosis::DecodingFailure::Kind kind, std::string_view key) const {
    PlanDocumentDiagnosis::DecodingFailure failure;
    failure.kind = kind;
    failure.expected = PlanDocumentDiagnosis::ExpectedType::string;
    failure.codingPath = path_;
    if (kind == PlanDocumentDiagnosis::DecodingFailure::Kind::keyNotFound) {
        failure.key = std::string(key);
    } else {
        failure.codingPath.emplace_back(std::string(key));
    }
    CredentialError::refuse(PlanDocumentDiagnosis::message(failure, subject_));
}

}  // namespace vantle::IncidentDocumentReading
