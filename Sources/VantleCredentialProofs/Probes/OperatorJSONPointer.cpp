#include "VantleCredentialProofs/Probes/OperatorJSONPointer.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vantle {

namespace {

std::optional<std::size_t> arrayIndex(const std::string& segment) {
    if (segment.empty() || (segment.size() > 1 && segment.front() == '0')) return std::nullopt;
    std::uint64_t index = 0;
    const auto [stop, error] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
    if (error != std::errc() || stop != segment.data() + segment.size()) return std::nullopt;
    if (index > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(index);
}

std::string unescaped(std::string segment) {
    for (std::size_t at = 0; (at = segment.find("~1", at)) != std::string::npos;) segment.replace(at, 2, "/");
    for (std::size_t at = 0; (at = segment.find("~0", at)) != std::string::npos; ++at) segment.replace(at, 2, "~");
    return segment;
}

}  // namespace

const nlohmann::json& OperatorJSONPointer::resolve(std::string_view pointer, const nlohmann::json& document) {
    if (pointer.empty()) return document;
    if (pointer.front() != '/') throw CredentialError::invalid("A JSON pointer must be empty or start with '/'");
    const nlohmann::json* current = &document;
    std::string_view rest = pointer.substr(1);
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string segment = unescaped(std::string(rest.substr(0, slash)));
        bool found = false;
        if (current->is_object() && !current->empty()) {
            if (auto member = current->find(segment); member != current->end()) {
                current = &*member;
                found = true;
            }
        }
        if (!found && current->is_array()) {
            if (auto index = arrayIndex(segment); index && *index < current->size()) {
                current = &(*current)[*index];
                found = true;
            }
        }
        if (!found) throw CredentialError::invalid("The JSON pointer does not resolve at segment '" + segment + "'");
        if (slash == std::string_view::npos) return *current;
        rest = rest.substr(slash + 1);
    }
}

}  // namespace vantle
