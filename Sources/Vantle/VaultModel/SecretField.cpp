/*
 * Reads a secret field's description from a JSON object and computes a hash over the same members.
 * The two walk the members in the same order, so a member added to one normally belongs in the
 * other.
 */
#include "Vantle/VaultModel/SecretField.h"

#include "VantleAgentProtocol/AgentBridgeJSON.h"

#include <functional>

namespace vantle {

namespace {

std::vector<std::string> stringList(const nlohmann::json& object, std::string_view key) {
    std::vector<std::string> list;
    for (const auto& element : AgentBridgeJSON::requiredArray(object, key)) list.push_back(AgentBridgeJSON::stringValue(element));
    return list;
}

// The result depends on the order of the calls as well as on the values, because the running seed
// is shifted into each step.
void combine(std::size_t& seed, std::size_t value) noexcept { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

SecretField SecretField::fromJSON(const nlohmann::json& json) {
    using namespace AgentBridgeJSON;
    SecretField field;
    field.envKeys = stringList(json, "envKeys");
    // An absent generation leaves the member empty, which the hash below keeps apart from every
    // present value.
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
    for (const auto& key : field.envKeys) vantle::combine(seed, text(key));
    // Adding one separates a present generation from none: a generation whose number is 0 mixes in
    // 1, and an absent one mixes in 0.
    vantle::combine(seed, field.generation ? static_cast<std::size_t>(*field.generation) + 1 : 0);
    vantle::combine(seed, text(field.id));
    vantle::combine(seed, text(field.key));
    vantle::combine(seed, field.keyId ? text(*field.keyId) : 0);
    vantle::combine(seed, static_cast<std::size_t>(field.management));
    vantle::combine(seed, text(field.namespaceName));
    vantle::combine(seed, field.optional);
    vantle::combine(seed, text(field.plane));
    vantle::combine(seed, field.present);
    // The count goes in ahead of the services, as the first list's size seeds the hash, so that
    // list lengths count too.
    vantle::combine(seed, field.services.size());
    for (const auto& service : field.services) vantle::combine(seed, text(service));
    return seed;
}
