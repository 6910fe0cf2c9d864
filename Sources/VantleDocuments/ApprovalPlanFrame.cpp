#include "VantleDocuments/ApprovalPlanFrame.h"

#include "VantleDocuments/DocumentRuleError.h"
#include "VantleDocuments/AgentGrammar.h"

namespace vantle::ApprovalPlanFrame {

void validate(std::string_view planName, std::string_view schemaVersion, std::string_view expectedSchema, const std::string& reason,
              const std::string& requester, std::size_t rowCount, std::size_t maximumRows) {
    const std::string name(planName);
    if (schemaVersion != expectedSchema) throw DocumentRuleError::invalid("Unsupported " + name + " schema");
    if (!AgentGrammar::isDisplayText(reason, 500) || !AgentGrammar::isDisplayText(requester, 100)) {
        throw DocumentRuleError::invalid("The " + name + " attribution is invalid");
    }
    if (rowCount == 0) throw DocumentRuleError::invalid("A " + name + " needs at least one row");
    if (rowCount > maximumRows) {
        throw DocumentRuleError::invalid("A " + name + " carries at most " + std::to_string(maximumRows) +
                                         " rows; a larger job is more than one decision and wants more than one approval");
    }
}

}  // namespace vantle::ApprovalPlanFrame
