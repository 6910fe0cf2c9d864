// The signed manifest of a bundle, read before its signature is checked. Only its one text form
// is read: what is accepted encodes to exactly the input and reads back to an equal manifest,
// with the five components in their walk order; everything else gives nothing.

#include "FuzzCheck.h"

#include "VantlePlatform/CodeSigningManifest.h"
#include "VantlePlatform/CodeComponents.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const auto manifest = CodeSigningManifest::decode(input);
    if (!manifest) return 0;
    const Bytes encoded = manifest->encoded();
    require(encoded == Bytes(input.begin(), input.end()), "an accepted manifest is its own one text form");
    require(CodeSigningManifest::decode(encoded) == manifest, "the text form reads back to an equal manifest");
    require(manifest->components.size() == CodeComponents::walkOrder.size(), "a manifest names every component");
    for (std::size_t i = 0; i < CodeComponents::walkOrder.size(); ++i) {
        const auto name = std::string(CodeComponents::walkOrder[i]);
        require(manifest->components[i].name == name && manifest->component(name) == &manifest->components[i],
                "the components come in their walk order, once each");
    }
    return 0;
}
