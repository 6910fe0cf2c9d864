#include "Vantle/Production/TollhouseOutput.h"

#include "Vantle/Production/TollhouseOutputError.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <array>
#include <set>
#include <string>
#include <vector>

namespace vantle::TollhouseOutput {

namespace {

bool namesValue(const std::string& key) {
    static constexpr std::array<std::string_view, 6> names{"plaintext", "rawvalue", "secret", "secretvalue", "value", "values"};
    std::string lowered;
    if (Unicode::isASCII(key)) {
        lowered = key;
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    } else {
        // Full mapping, as the tool's own platform lower-cases: a key is judged by what it reads as.
        lowered = Unicode::lowercased(key);
    }
    for (auto name : names) {
        if (lowered == name) return true;
    }
    return false;
}

template <class Decode>
auto decoded(const nlohmann::json& document, Decode decode) {
    try {
        return decode(document);
    } catch (const DocumentError&) {
        throw TollhouseOutputError(TollhouseOutputError::Case::undecodable);
    }
}

}  // namespace

bool carriesValue(const nlohmann::json& document) {
    // Iterative: the tool's output is outside input, and its nesting must not reach the stack.
    std::vector<const nlohmann::json*> pending{&document};
    while (!pending.empty()) {
        const nlohmann::json* node = pending.back();
        pending.pop_back();
        if (node->is_object()) {
            for (auto member = node->cbegin(); member != node->cend(); ++member) {
                if (namesValue(member.key())) return true;
                if (member->is_structured()) pending.push_back(&*member);
            }
        } else if (node->is_array()) {
            for (const auto& element : *node) {
                if (element.is_structured()) pending.push_back(&element);
            }
        }
    }
    return false;
}

nlohmann::json parseValueFree(std::string_view output) {
    // The parser takes a NUL byte for the end of the input, so a value after one would pass the
    // test unseen; no JSON text holds one.
    if (output.find('\0') != std::string_view::npos) throw TollhouseOutputError(TollhouseOutputError::Case::notJSON);
    nlohmann::json document = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
    // As the platform's general parser: only an object or an array is a document.
    if (document.is_discarded() || !document.is_structured()) throw TollhouseOutputError(TollhouseOutputError::Case::notJSON);
    if (carriesValue(document)) throw TollhouseOutputError(TollhouseOutputError::Case::carriesValue);
    return document;
}

SecretCatalog decodeCatalog(std::string_view output) {
    const nlohmann::json document = parseValueFree(output);
    SecretCatalog catalog = decoded(document, [](const nlohmann::json& json) { return SecretCatalog::decode(json); });
    if (catalog.version != 1 || catalog.projects.empty()) throw TollhouseOutputError(TollhouseOutputError::Case::invalidCatalog);
    std::set<std::string, std::less<>> names;
    for (const auto& project : catalog.projects) {
        if (!names.insert(project.project).second) throw TollhouseOutputError(TollhouseOutputError::Case::invalidCatalog);
    }
    return catalog;
}

SecretSchema decodeSchema(std::string_view output) {
    const nlohmann::json document = parseValueFree(output);
    return decoded(document, [](const nlohmann::json& json) { return SecretSchema::decode(json); });
}

}  // namespace vantle::TollhouseOutput
