/*
 * Takes one command-line flag with its value and stores it in the matching field. Each known flag
 * goes through the same steps: refuse a repeat, check the value, then assign, so a refused value
 * leaves the field as it was.
 */
#include "VantleDocuments/OriginOptions.h"

#include "VantleDocuments/DocumentRuleError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

namespace vantle {

namespace {

// Ill-formed UTF-8 is passed on unchanged, which leaves the verdict to the identifier check.
std::string lowercasedIfText(std::string_view value) {
    return Unicode::isValidUTF8(value) ? Unicode::lowercased(value) : std::string(value);
}

void requireFirstUse(const std::optional<std::string>& slot, std::string_view flag) {
    // A repeat is refused even when it gives the same value, and before that value is looked at.
    if (slot) throw DocumentRuleError::invalid(std::string(flag) + " may be provided once");
}

// An option naming a harness or a project: lower-cased, then a short identifier.
bool takeIdentifier(std::optional<std::string>& slot, std::string_view flag, std::string_view value, std::size_t maximum) {
    requireFirstUse(slot, flag);
    std::string lowered = lowercasedIfText(value);
    if (!AgentGrammar::isIdentifier(lowered, maximum))
        throw DocumentRuleError::invalid(std::string(flag) + " must be a short identifier (a-z, 0-9, - _ .)");
    slot = std::move(lowered);
    return true;
}

// An option naming a model or a session: an origin token, kept as typed.
bool takeToken(std::optional<std::string>& slot, std::string_view flag, std::string_view value, std::size_t maximum) {
    requireFirstUse(slot, flag);
    if (!AgentGrammar::isOriginToken(value, maximum)) throw DocumentRuleError::invalid(std::string(flag) + " is invalid");
    slot = std::string(value);
    return true;
}

}  // namespace

bool OriginOptions::apply(std::string_view flag, std::string_view value) {
    if (flag == "--harness") return takeIdentifier(harness, flag, value, 32);
    if (flag == "--model") return takeToken(model, flag, value, 80);
    if (flag == "--origin-project") return takeIdentifier(project, flag, value, 64);
    if (flag == "--session") return takeToken(session, flag, value, 64);
    // An unknown flag is no error here; the caller learns that the flag was not one of these and
    // can try it elsewhere.
    return false;
}

}  // namespace vantle
