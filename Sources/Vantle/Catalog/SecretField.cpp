/*
 * Hashes a schema field over every member its equality compares, so a member added to the type can
 * be left out here without breaking lookups, but not the other way round.
 */
#include "Vantle/Catalog/SecretField.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/HashCombine.h"

#include <functional>

namespace vantle {}  // namespace vantle

std::size_t std::hash<vantle::SecretField>::operator()(const vantle::SecretField& field) const noexcept {
    const std::hash<std::string> text;
    // Each list's length is mixed in as well as its texts, which helps keep lists of different
    // lengths apart.
    std::size_t seed = field.envKeys.size();
    for (const auto& key : field.envKeys) vantle::hashCombine(seed, text(key));
    vantle::hashCombine(seed, field.generation ? static_cast<std::size_t>(*field.generation) + 1 : 0);
    vantle::hashCombine(seed, text(field.id));
    vantle::hashCombine(seed, text(field.key));
    // An absent key id adds 0; a chance clash is harmless because equality decides.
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
