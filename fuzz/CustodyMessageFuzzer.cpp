// The plaintexts of the broker channel, read once an envelope has been opened: the request the
// broker reads and the response the parent reads. An accepted message satisfies its operation's
// or outcome's rule, is exactly its own canonical form and reads back equal from it. A refusal
// is oversized for empty or over-long input, otherwise invalidDocument, or invalidRecord for a
// request whose record cannot be a record, each with its sentence.

#include "FuzzCheck.h"

#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantleCustodyProtocol/CustodyRequest.h"
#include "VantleCustodyProtocol/CustodyResponse.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

namespace {

using Case = CustodyProtocolError::Case;

void checkRefusal(const CustodyProtocolError& error, bool sized, bool recordRead) {
    if (!sized) {
        require(error.kind() == Case::oversized, "empty or over-long input is oversized");
        require(fuzz::says(error.what(), "The custody message is oversized"), "oversized carries its sentence");
        return;
    }
    if (recordRead && error.kind() == Case::invalidRecord) {
        require(fuzz::says(error.what(), "The custody record identifier is invalid"), "invalidRecord carries its sentence");
        return;
    }
    require(error.kind() == Case::invalidDocument, "a refused message of a fitting size is invalidDocument");
    require(fuzz::says(error.what(), "The custody protocol document is invalid"), "invalidDocument carries its sentence");
}

void checkRequest(ByteView input) {
    std::optional<CustodyRequest> request;
    try {
        request.emplace(CustodyRequest::decodeCanonical(input));
    } catch (const CustodyProtocolError& error) {
        checkRefusal(error, !input.empty() && input.size() <= CustodyRequest::maximumCanonicalBytes, true);
        return;
    }
    require(CustodyRequest::valid(request->operation(), request->value(), request->metadata()),
            "an accepted request keeps its operation's rule");
    const SecretBytes canonical = request->canonicalData();
    require(canonical.equals(input), "an accepted request is its own canonical form");
    require(CustodyRequest::decodeCanonical(canonical.exposedView()) == *request, "the canonical form reads back to an equal request");
}

void checkResponse(ByteView input) {
    std::optional<CustodyResponse> response;
    try {
        response.emplace(CustodyResponse::decodeCanonical(input));
    } catch (const CustodyProtocolError& error) {
        checkRefusal(error, !input.empty() && input.size() <= CustodyResponse::maximumCanonicalBytes, false);
        return;
    }
    require(CustodyResponse::valid(response->outcome(), response->value()), "an accepted response keeps its outcome's rule");
    const SecretBytes canonical = response->canonicalData();
    require(canonical.equals(input), "an accepted response is its own canonical form");
    require(CustodyResponse::decodeCanonical(canonical.exposedView()) == *response, "the canonical form reads back to an equal response");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    checkRequest(input);
    checkResponse(input);
    return 0;
}
