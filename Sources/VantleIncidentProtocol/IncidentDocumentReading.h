#pragma once

// The steps the incident plan and the incident ceremony share when they read a document from
// outside: a byte limit, JSON with one reading of every key, the value-free walk, an object at the
// top, only declared members, and typed members whose failure is one sentence naming the place.
// Each refusal is CredentialError::invalid, except the value-free walk's DocumentRuleError.

#include "VantleCredentialProofs/Plans/PlanDocumentDiagnosis.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::IncidentDocumentReading {

// The largest plan, ceremony or values envelope.
inline constexpr std::size_t maximumDocumentBytes = 524288;

// "sha256:" and the lower-case hex SHA-256 of the bridge encoder's bytes of the document: a
// function of the decoded document, not of the file's bytes.
std::string digestOf(const BridgeJSONValue& document);

// "row-%03d" of a 1-based position: "row-001", …, "row-1000".
std::string positionalRowId(std::size_t position);

// More than the limit: "The <document> is too large". Not JSON with an object or array at the
// top: "The <document> is not valid JSON". A key named twice within one object: "The <document>
// names a property twice within one object".
nlohmann::json readJSON(ByteView bytes, std::string_view document);

// The member names outside `allowed`, the first in ascending order, or nothing.
std::optional<std::string> firstUndeclaredKey(const nlohmann::json& object, std::initializer_list<std::string_view> allowed);

// The opening of a plan-shaped document ("schemaVersion", "requester", "reason", "rows"), with
// `subject` its name ("incident plan"): readJSON of "<subject> document", the value-free walk,
// an object at the top declaring no other member, and a "rows" array of objects, each declaring
// only `rowKeys`. A row's first undeclared member is refused with unknownRowKey's sentence for it.
// Returns the document.
nlohmann::json readRowsDocument(ByteView bytes, std::string_view subject, std::initializer_list<std::string_view> rowKeys,
                                const std::function<std::string(const std::string& key)>& unknownRowKey);

// Typed reading of text members: a refusal names the member's place from the document's root
// ("rows[2].requester") through PlanDocumentDiagnosis, with the subject given ("incident plan").
class TextMembers {
public:
    TextMembers(const nlohmann::json& object, std::vector<PlanDocumentDiagnosis::PathElement> path, std::string_view subject)
        : object_(object), path_(std::move(path)), subject_(subject) {}

    std::string required(std::string_view key) const;
    // Nothing when missing or null.
    std::optional<std::string> optional(std::string_view key) const;

private:
    [[noreturn]] void refuse(PlanDocumentDiagnosis::DecodingFailure::Kind kind, std::string_view key) const;

    const nlohmann::json& object_;
    std::vector<PlanDocumentDiagnosis::PathElement> path_;
    std::string_view subject_;
};

}  // namespace vantle::IncidentDocumentReading
