/*
 * Hashes a catalog field over the same four members its equality compares, so equal fields hash
 * alike.
 */
#include "Vantle/Catalog/SecretCatalogField.h"

#include "VantlePlatform/Base/HashCombine.h"

#include <functional>

namespace vantle {}  // namespace vantle

std::size_t std::hash<vantle::SecretCatalogField>::operator()(const vantle::SecretCatalogField& field) const noexcept {
    const std::hash<std::string> text;
    // The +1 keeps base64url32, whose value is 0, apart from an absent generation: it seeds 1,
    // none seeds 0.
    std::size_t seed = field.generation ? static_cast<std::size_t>(*field.generation) + 1 : 0;
    vantle::hashCombine(seed, text(field.id));
    vantle::hashCombine(seed, text(field.key));
    vantle::hashCombine(seed, field.optional);
    return seed;
}
