// The infrastructure authorization request that reaches the authorize lane on stdin. The reader
// refuses only with an `invalid` refusal or the strict parser's error; a request it reads, written
// back from its normalised form, reads again as an equal request with the same signed bytes.

#include "FuzzCheck.h"

#include "VantleDocuments/StrictJSONError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlRequest.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<InfrastructureControlRequest> request;
    try {
        request = InfrastructureControlRequest::parse(ByteView(data, size));
    } catch (const InfrastructureControlError& error) {
        require(error.kind() == InfrastructureControlError::Case::invalid, "a request refuses with invalid, never io");
        require(!error.message().empty() && fuzz::says(error.what(), error.message()), "a refusal's what() is its sentence");
        return 0;
    } catch (const StrictJSONError&) {
        return 0;
    }
    const StrictJSONValue signedForm = request->bundle.signedJSON();
    StrictJSONObject bundle = *signedForm.object();
    require(bundle.erase("schemaVersion") == 1 && bundle.erase("policyDigest") == 1, "the signed form adds its label and digest");
    const StrictJSONValue again(
        StrictJSONObject{{"authorizationKeyId", StrictJSONValue(request->authorizationKeyId)},
                         {"authorizationType", StrictJSONValue("infra-signer-authorization+jws")},
                         {"bundle", StrictJSONValue(std::move(bundle))},
                         {"schemaVersion", StrictJSONValue("vantle.infrastructure-control-authorization-request/v1")}});
    std::optional<InfrastructureControlRequest> reread;
    try {
        reread = InfrastructureControlRequest::parse(again.canonicalData());
    } catch (const Error&) {
        fuzz::fail("a normalised request is accepted again");
    }
    require(*reread == *request, "the normalised request reads back equal");
    require(reread->bundle.signedJSON().canonicalData() == signedForm.canonicalData(), "and signs the same bytes");
    require(request->bundle.policyDigest.size() == 64 && !request->bundle.keys.empty() && request->bundle.keys[0].status == "current",
            "the current key leads and the digest is 64 digits");
    return 0;
}
