#pragma once

// Which surfaces of the system a machine offers its person: granting access to it (assist),
// credentials, and file encryption. Grant-access is the floor: every profile made by the
// initialiser, the token-list reader or the decoder holds it.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// Declared in the fixed order of every token list and JSON array.
enum class UseCapability { grantAccess, credentials, fileEncryption };

constexpr auto enumNames(UseCapability) {
    return std::to_array<EnumName<UseCapability>>({
        {UseCapability::grantAccess, "grant-access"},
        {UseCapability::credentials, "credentials"},
        {UseCapability::fileEncryption, "file-encryption"},
    });
}

inline constexpr auto allUseCapabilities = allValues<UseCapability>();

// A single capability's JSON form is its token string.
BridgeJSONValue json(UseCapability capability);
// Throws DocumentError: typeMismatch for a value that is not a string,
// dataCorrupted for a string that is not a token.
UseCapability decodeUseCapability(const nlohmann::json& value);

class UseProfile {
public:
    // The set plus grant-access.
    explicit UseProfile(std::set<UseCapability> capabilities);
    // All three capabilities.
    static const UseProfile& everything();
    // Grant-access alone.
    static const UseProfile& assistOnly();
    // Reads a token list: split at ",", empty pieces dropped, pieces not trimmed, unknown pieces
    // and repeats ignored, grant-access added.
    static UseProfile fromTokenList(std::string_view tokenList);
    // The JSON form: one array of strings. Unknown strings and repeats are ignored, grant-access
    // added. Throws DocumentError(typeMismatch) for any other JSON value.
    static UseProfile decode(const nlohmann::json& value);

    // True when the profile holds credentials.
    bool showsSecrets() const noexcept;
    // True when it holds credentials or file encryption.
    bool showsRecovery() const noexcept;
    // The capabilities it holds, in declaration order.
    std::vector<UseCapability> ordered() const;
    // The tokens of ordered() joined by "," without spaces.
    std::string tokenList() const;
    // The tokens of ordered() as one JSON array.
    BridgeJSONValue json() const;

    friend bool operator==(const UseProfile&, const UseProfile&) = default;

    // Callers may change the set; only the ways of making a profile add grant-access.
    std::set<UseCapability> capabilities;
};

}  // namespace vantle
