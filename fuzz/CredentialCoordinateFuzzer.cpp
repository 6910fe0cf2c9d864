// The coordinate and fingerprint reference grammars, which take text from agents' arguments and
// documents. Each refuses only with an `invalid` refusal whose sentence is well-formed text (it
// quotes the input back); what each accepts renders to exactly the text it read, which reads back
// equal; and a coordinate covers itself.

#include "FuzzCheck.h"

#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprintReference.h"
#include "VantlePlatform/Text/Unicode.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

using namespace vantle;
using vantle::fuzz::require;

namespace {

void checkRefusal(const CredentialError& error) {
    require(error.kind() == CredentialError::Case::invalid, "a grammar refuses with invalid, never io");
    require(!error.message().empty() && fuzz::says(error.what(), error.message()), "a refusal's what() is its sentence");
    require(Unicode::isValidUTF8(error.message()), "a refusal's sentence is well-formed text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::optional<CredentialCoordinate> coordinate;
    try {
        coordinate = CredentialCoordinate::parse(text);
    } catch (const CredentialError& error) {
        checkRefusal(error);
    }
    if (coordinate) {
        require(coordinate->rendered() == text, "an accepted coordinate renders to the text it was read from");
        require(CredentialCoordinate::parse(coordinate->rendered()) == *coordinate, "a rendered coordinate reads back equal");
        require(coordinate->covers(*coordinate), "a coordinate covers itself");
        require(CredentialCoordinate::parse(coordinate->rendered()).hash() == coordinate->hash(), "equal coordinates hash alike");
    }

    std::optional<CredentialFingerprintReference> reference;
    try {
        reference = CredentialFingerprintReference::parse(text);
    } catch (const CredentialError& error) {
        checkRefusal(error);
    }
    if (reference) {
        require(reference->rendered() == text, "an accepted reference renders to the text it was read from");
        require(CredentialFingerprintReference::parse(reference->rendered()) == *reference, "a rendered reference reads back equal");
        require((reference->coordinate() != nullptr) == coordinate.has_value(), "a reference is a coordinate exactly when the text is one");
    }
    return 0;
}
