#include "Vantle/Catalog/SecretCatalogField.h"

#include "VantlePlatform/HashCombine.h"

#include <functional>

namespace vantle {

SecretCatalogField SecretCatalogField::fromJSON(const nlohmann::json& json) {
    using namespace BridgeJSON;
    SecretCatalogField field;
    if (const auto* generation = optionalMember(json, "generation")) field.generation = decodeSecretGeneration(*generation);
    field.id = requiredString(json, "id");
    field.key = requiredString(json, "key");
    field.optional = requiredBool(json, "optional");
    return field;
}

BridgeJSONValue SecretCatalogField::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    if (generation) json.set("generation", std::string(rawValue(*generation)));
    json.set("id", id);
    json.set("key", key);
    json.set("optional", optional);
    return json;
}

}  // namespace vantle

std::size_t std::hash<vantle::SecretCatalogField>::operator()(const vantle::SecretCatalogField& field) const noexcept {
    const std::hash<std::string> text;
    std::size_t seed = field.generation ? static_cast<std::size_t>(*field.generation) + 1 : 0;
    vantle::hashCombine(seed, text(field.id));
    vantle::hashCombine(seed, text(field.key));
    vantle::hashCombine(seed, field.optional);
    return seed;
}
