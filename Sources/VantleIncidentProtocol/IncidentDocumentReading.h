#pragma once

// The steps the incident plan and the incident ceremony share when they read a document from
// outside: a byte limit, JSON with one reading of every key, the value-free walk, an object at the
// top, only declared members, and typed members whose failure is one sentence naming the place.
// Each refusal is CredentialError::invalid, except the value-free walk's DocumentRuleError.

#include "VantleCredentialProofs/Plans/PlanDocumentDiagnosis.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// The opening of a plan-shaped document ("schemaVersion", "requester", "reason", "rows"), with
// `subject` its name ("incident plan"): readJSON of "<subject> document", the value-free walk,
// an object at the top declaring no other member, and a "rows" array of objects, each declaring
// only `rowKeys`. A row's first undeclared member is refused with unknownRowKey's sentence for it.
// Returns the document.
nlohmann::json readRowsDocument(ByteView bytes, std::string_view subject, const std::vector<std::string_view>& rowKeys,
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

// The keys a row declares in its DocumentFields list, in that order: the keys a row of its
// document may name.
template <class Row>
std::vector<std::string_view> declaredKeys() {
    return std::apply([](const auto&... fields) { return std::vector<std::string_view>{fields.name...}; },
                      DocumentFields::FieldList<Row>::get());
}

// The row at `index` of a document that readRowsDocument accepted, read by the row's declared
// fields in their order: a std::optional<std::string> member is optional, a std::string one
// required, and a refusal names the row's place ("rows[2].op").
template <class Row>
Row readRow(const nlohmann::json& object, std::size_t index, std::string_view subject) {
    const TextMembers members(object, {std::string("rows"), static_cast<std::int64_t>(index)}, subject);
    Row row;
    auto readField = [&](const auto& field) {
        auto& member = row.*(field.member);
        using Member = std::remove_cvref_t<decltype(member)>;
        static_assert(std::is_same_v<Member, std::string> || std::is_same_v<Member, std::optional<std::string>>);
        if constexpr (std::is_same_v<Member, std::string>) {
            member = members.required(field.name);
        } else {
            member = members.optional(field.name);
        }
    };
    std::apply([&](const auto&... fields) { (readField(fields), ...); }, DocumentFields::FieldList<Row>::get());
    return row;
}

// A plan-shaped document that readRowsDocument accepted: its schemaVersion, requester and reason,
// then every row by readRow.
template <class Request>
Request readRequest(const nlohmann::json& document, std::string_view subject) {
    using Row = typename decltype(Request::rows)::value_type;
    const nlohmann::json& rows = document.at("rows");
    const TextMembers members(document, {}, subject);
    Request request;
    request.schemaVersion = members.required("schemaVersion");
    request.requester = members.required("requester");
    request.reason = members.required("reason");
    request.rows.reserve(rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) request.rows.push_back(readRow<Row>(rows[index], index, subject));
    return request;
}

}  // namespace vantle::IncidentDocumentReading
