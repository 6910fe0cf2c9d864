#pragma once

// One refusal of a value-free plan's static checks: the row it concerns (none for the plan as a
// whole), the project and field where the plan names them, a stable code and a sentence.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/ProjectKeyText.h"

#include <optional>
#include <string>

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

}  // namespace vantle
