#include "Vantle/Catalog/SecretField.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/HashCombine.h"

#include <functional>

namespace vantle {

namespace {

std::vector<std::string> stringList(const nlohmann::json& object, std::string_view key) {
    std::vector<std::string> list;
    for (const auto& element : BridgeJSON::requiredArray(object, key)) list.push_back(BridgeJSON::stringValue(element));
    return list;
}

}  // namespace

SecretField SecretField::fromJSON(const nlohmann::json& json) {
    using namespace BridgeJSON;
    SecretField field;
    field.envKeys = stringList(json, "envKeys");
    if (const auto* generation = optionalMember(json, "generation")) field.generation = decodeSecretGeneration(*generation);
    field.id = requiredString(json, "id");
    field.key = requiredString(json, "key");
    field.keyId = optionalString(json, "keyId");
    field.management = decodeSecretManagement(requiredMember(json, "management"));
    field.namespaceName = requiredString(json, "namespace");
    field.optional = requiredBool(json, "optional");
    field.plane = requiredString(json, "plane");
    field.present = requiredBool(json, "present");
    field.services = stringList(json, "services");
    return field;
}

}  // namespace vantle

std::size_t std::hash<vantle::SecretField>::operator()(const vantle::SecretField& field) const noexcept {
    const std::hash<std::string> text;
    std::size_t seed = field.envKeys.size();
    for (const auto& key : field.envKeys) vantle::hashCombine(seed, text(key));
    vantle::hashCombine(seed, field.generation ? static_cast<std::size_t>(*field.generation) + 1 : 0);
    vantle::hashCombine(seed, text(field.id));
    vantle::hashCombine(seed, text(field.key));
    vantle::hashCombine(seed, field.keyId ? text(*field.keyId) : 0);
    vantle::hashCombine(seed, static_cast<std::size_t>(field.management));
    vantle::hashCombine(seed, text(field.namespaceName));
    vantle::hashCombine(seed, field.optional);
    vantle::hashCombine(seed, text(field.plane));
    vantle::hashCombine(seed, field.present);
    vantle::hashCombine(seed, field.services.size());
    for (const auto& service : field.services) vantle::hashCombine(seed, text(service));
    return seed;
}
