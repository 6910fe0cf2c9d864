/*
 * Builds profiles from sets, token lists and JSON, and writes them back in a fixed order. Both
 * readers collect the tokens they know and hand the set to the constructor, which adds
 * grant-access; both writers go through ordered().
 */
#include "VantleDocuments/UseProfile.h"

#include <utility>

namespace vantle {

BridgeJSONValue json(UseCapability capability) { return BridgeJSONValue(rawValue(capability)); }

// Stricter than the profile readers, which skip an unknown token: here it throws, as there is no
// other value to fall back on.
UseCapability decodeUseCapability(const nlohmann::json& value) {
    if (!value.is_string()) throw DocumentError(DocumentError::Case::typeMismatch);
    auto capability = fromRawValue<UseCapability>(value.get_ref<const std::string&>());
    if (!capability) throw DocumentError(DocumentError::Case::dataCorrupted);
    return *capability;
}

UseProfile::UseProfile(std::set<UseCapability> chosen) : capabilities(std::move(chosen)) {
    capabilities.insert(UseCapability::grantAccess);
}

const UseProfile& UseProfile::everything() {
    static const UseProfile profile({UseCapability::grantAccess, UseCapability::credentials, UseCapability::fileEncryption});
    return profile;
}

const UseProfile& UseProfile::assistOnly() {
    static const UseProfile profile({UseCapability::grantAccess});
    return profile;
}

UseProfile UseProfile::fromTokenList(std::string_view tokenList) {
    std::set<UseCapability> named;
    std::size_t position = 0;
    // With <= an empty last piece is still visited: "credentials," has size 12, so position 12
    // yields an empty piece, which names nothing, and 13 ends the loop.
    while (position <= tokenList.size()) {
        auto end = tokenList.find(',', position);
        if (end == std::string_view::npos) end = tokenList.size();
        if (auto capability = fromRawValue<UseCapability>(tokenList.substr(position, end - position))) named.insert(*capability);
        position = end + 1;
    }
    return UseProfile(std::move(named));
}

UseProfile UseProfile::decode(const nlohmann::json& value) {
    if (!value.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
    std::set<UseCapability> named;
    for (const auto& element : value) {
        // One element that is not a string refuses the whole array, while an unknown string is
        // only skipped.
        if (!element.is_string()) throw DocumentError(DocumentError::Case::typeMismatch);
        if (auto capability = fromRawValue<UseCapability>(element.get_ref<const std::string&>())) named.insert(*capability);
    }
    return UseProfile(std::move(named));
}

bool UseProfile::showsSecrets() const noexcept { return capabilities.contains(UseCapability::credentials); }

bool UseProfile::showsRecovery() const noexcept {
    return capabilities.contains(UseCapability::credentials) || capabilities.contains(UseCapability::fileEncryption);
}

std::vector<UseCapability> UseProfile::ordered() const {
    std::vector<UseCapability> list;
    // Walking the enum's list, not the set, fixes the order.
    for (auto capability : allUseCapabilities)
        if (capabilities.contains(capability)) list.push_back(capability);
    return list;
}

std::string UseProfile::tokenList() const {
    std::string text;
    for (auto capability : ordered()) {
        if (!text.empty()) text += ',';
        text += rawValue(capability);
    }
    return text;
}

BridgeJSONValue UseProfile::json() const {
    auto array = BridgeJSONValue::array();
    for (auto capability : ordered()) array.append(BridgeJSONValue(rawValue(capability)));
    return array;
}

}  // namespace vantle
