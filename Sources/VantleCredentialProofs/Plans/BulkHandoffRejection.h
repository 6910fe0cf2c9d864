#pragma once

// One refusal of a value-free plan's static checks: the row it concerns (none for the plan as a
// whole), the project and field where the plan names them, a stable code and a sentence.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/ProjectKeyText.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct BulkHandoffRejection {
    static constexpr std::size_t maximumMessageCharacters = 500;

    std::optional<std::string> rowId;
    std::optional<std::string> project;
    std::optional<std::string> field;
    std::string code;
    std::string message;

    // The message is cut to its first 500 characters.
    static BulkHandoffRejection make(std::optional<std::string> rowId, std::optional<std::string> project, std::optional<std::string> field,
                                     std::string code, std::string_view message) {
        return BulkHandoffRejection{std::move(rowId), std::move(project), std::move(field), std::move(code),
                                    ProjectKeyText::prefix(message, maximumMessageCharacters)};
    }

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = BulkHandoffRejection;
        return std::make_tuple(field("rowId", &R::rowId), field("project", &R::project), field("field", &R::field), field("code", &R::code),
                               field("message", &R::message));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static BulkHandoffRejection decode(const nlohmann::json& json) { return DocumentFields::decode<BulkHandoffRejection>(json); }
    friend bool operator==(const BulkHandoffRejection&, const BulkHandoffRejection&) = default;
};

// What a value-free plan refused whole answers: its digest, every rejection, the status
// "rejected" and the note of the plan's kind (Note::text), which says that nothing was done.
template <class Note>
struct PlanRejectionOutput {
    static constexpr std::string_view noteText = Note::text;

    std::string digest;
    std::vector<BulkHandoffRejection> rejections;
    std::string status = "rejected";
    std::string note{noteText};

    static PlanRejectionOutput make(std::string digest, std::vector<BulkHandoffRejection> rejections) {
        return PlanRejectionOutput{std::move(digest), std::move(rejections), "rejected", std::string(noteText)};
    }

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = PlanRejectionOutput;
        return std::make_tuple(field("digest", &R::digest), field("rejections", &R::rejections), field("status", &R::status),
                               field("note", &R::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static PlanRejectionOutput decode(const nlohmann::json& json) { return DocumentFields::decode<PlanRejectionOutput>(json); }
    friend bool operator==(const PlanRejectionOutput&, const PlanRejectionOutput&) = default;
};

}  // namespace vantle
