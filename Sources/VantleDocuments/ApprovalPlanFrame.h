#pragma once

// What a credential plan and a project key plan have in common around their rows: the schema
// label, the attribution the approval prompt shows, a bounded list of rows decided by one
// approval, and the origin of the request.

#include "VantleDocuments/DocumentRuleError.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/AgentRequestOrigin.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::ApprovalPlanFrame {

// Checks the schema, the attribution and the number of rows, in that order, naming the plan
// ("credential plan", "project key plan") in the sentence: throws DocumentRuleError::invalid.
void validate(std::string_view planName, std::string_view schemaVersion, std::string_view expectedSchema, const std::string& reason,
              const std::string& requester, std::size_t rowCount, std::size_t maximumRows);

// The codec of a plan's `origin` member (DocumentFields): the origin's own object, left out when
// there is none, read as AgentRequestOrigin::decode reads it.
struct OriginCodec {
    static BridgeJSONValue write(const AgentRequestOrigin& origin) { return origin.toJSON(); }
    static std::optional<AgentRequestOrigin> readOptional(const nlohmann::json& object, std::string_view key) {
        if (const nlohmann::json* member = BridgeJSON::optionalMember(object, key)) return AgentRequestOrigin::decode(*member);
        return std::nullopt;
    }
};

// The typed decoding step of a plan parser: a DocumentRuleError of a nested document passes
// through unchanged; any other decoding failure becomes DocumentRuleError::invalid("The <plan>
// is not a valid plan document"), so the agent never reads a decoder's own description.
template <class Plan>
Plan decode(std::string_view planName, const nlohmann::json& document) {
    try {
        return Plan::decode(document);
    } catch (const DocumentRuleError&) {
        throw;
    } catch (const DocumentError&) {
    } catch (const nlohmann::json::exception&) {
    }
    throw DocumentRuleError::invalid("The " + std::string(planName) + " is not a valid plan document");
}

}  // namespace vantle::ApprovalPlanFrame
