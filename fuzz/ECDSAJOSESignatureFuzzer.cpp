// The strict DER reading of an ES256 signature. It refuses with its one sentence, or gives 64
// bytes whose DER form is the input itself: only one encoding of a signature is accepted.

#include "FuzzCheck.h"

#include "VantleInfrastructureProtocol/ECDSAJOSESignature.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantlePlatform/Crypto/P256.h"

#include <cstddef>
#include <cstdint>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView der(data, size);
    Bytes raw;
    try {
        raw = ECDSAJOSESignature::p1363FromDER(der);
    } catch (const InfrastructureControlError& error) {
        require(fuzz::says(error.what(), "ECDSA signature is not a strict P-256 DER signature"), "one sentence for every refusal");
        return 0;
    }
    require(raw.size() == 64, "an accepted signature is 64 bytes");
    const auto back = P256SignatureForm::derFromRaw(raw);
    require(back && Bytes(der.begin(), der.end()) == *back, "the accepted DER is the one minimal encoding of r and s");
    return 0;
}
