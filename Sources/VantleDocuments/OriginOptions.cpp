#include "VantleDocuments/OriginOptions.h"

#include "VantleDocuments/DocumentRuleError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

namespace vantle {

namespace {

std::string lowercasedIfText(std::string_view value) {
    return Unicode::isValidUTF8(value) ? Unicode::lowercased(value) : std::string(value);
}

}  // namespace

bool OriginOptions::apply(std::string_view flag, std::string_view value) {
    if (flag == "--harness") {
        if (harness) throw DocumentRuleError::invalid("--harness may be provided once");
        std::string lowered = lowercasedIfText(value);
        if (!AgentGrammar::isIdentifier(lowered, 32))
            throw DocumentRuleError::invalid("--harness must be a short identifier (a-z, 0-9, - _ .)");
        harness = std::move(lowered);
        return true;
    }
    if (flag == "--model") {
        if (model) throw DocumentRuleError::invalid("--model may be provided once");
        if (!AgentGrammar::isOriginToken(value, 80)) throw DocumentRuleError::invalid("--model is invalid");
        model = std::string(value);
        return true;
    }
    if (flag == "--origin-project") {
        if (project) throw DocumentRuleError::invalid("--origin-project may be provided once");
        std::string lowered = lowercasedIfText(value);
        if (!AgentGrammar::isIdentifier(lowered, 64))
            throw DocumentRuleError::invalid("--origin-project must be a short identifier (a-z, 0-9, - _ .)");
        project = std::move(lowered);
        return true;
    }
    if (flag == "--session") {
        if (session) throw DocumentRuleError::invalid("--session may be provided once");
        if (!AgentGrammar::isOriginToken(value, 64)) throw DocumentRuleError::invalid("--session is invalid");
        session = std::string(value);
        return true;
    }
    return false;
}

}  // namespace vantle
