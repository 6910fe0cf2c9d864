#include "VantleDocuments/AgentRequestOrigin.h"

#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

namespace vantle {

void AgentRequestOrigin::validate() const {
    if (harness && !AgentGrammar::isIdentifier(*harness, 32)) throw DocumentRuleError::invalid("The request origin harness is invalid");
    if (model && !AgentGrammar::isOriginToken(*model, 80)) throw DocumentRuleError::invalid("The request origin model is invalid");
    if (project && !AgentGrammar::isIdentifier(*project, 64)) throw DocumentRuleError::invalid("The request origin project is invalid");
    if (sessionId && !AgentGrammar::isOriginToken(*sessionId, 64))
        throw DocumentRuleError::invalid("The request origin session is invalid");
}

std::string AgentRequestOrigin::displayCase(std::string_view text) {
    if (text.empty() || !Unicode::isValidUTF8(text)) return std::string(text);
    auto characters = Unicode::graphemeClusters(text);
    const std::size_t firstLength = characters.front().size();
    return Unicode::uppercased(text.substr(0, firstLength)) + std::string(text.substr(firstLength));
}

}  // namespace vantle
