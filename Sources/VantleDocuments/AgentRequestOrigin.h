#pragma once

// Who sent a request: which agent harness, which model, in which project and agent session.
// A claim by the calling process about itself, shown to the person as stated.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <optional>
#include <string>

namespace vantle {

struct AgentRequestOrigin {
    std::optional<std::string> harness;    // "harness": identifier, at most 32 characters
    std::optional<std::string> model;      // "model": origin token, at most 80
    std::optional<std::string> project;    // "project": identifier, at most 64
    std::optional<std::string> sessionId;  // "sessionId": origin token, at most 64

    // Checks harness, model, project, session in that order; throws DocumentRuleError::invalid
    // with "The request origin <harness|model|project|session> is invalid". Absent fields pass.
    void validate() const;

    // The text with its first character (grapheme) upper-cased, the rest unchanged.
    static std::string displayCase(std::string_view text);

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("harness", &AgentRequestOrigin::harness), field("model", &AgentRequestOrigin::model),
                               field("project", &AgentRequestOrigin::project), field("sessionId", &AgentRequestOrigin::sessionId));
    }
    // The JSON object: absent fields left out.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Lenient reading: the four keys when present (null reads as absent), other keys ignored,
    // no validation. Throws DocumentError for a non-object or a non-text field.
    static AgentRequestOrigin decode(const nlohmann::json& object) { return DocumentFields::decode<AgentRequestOrigin>(object); }

    friend bool operator==(const AgentRequestOrigin&, const AgentRequestOrigin&) = default;
};

}  // namespace vantle
