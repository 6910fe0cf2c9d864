// The resident read lane, whose server reads a request from any local client and whose client
// reads the answer frame. A request the server accepts is an operator read of a valid name or a
// keys list of an optional valid project; it encodes to bytes it accepts again as an equal
// request. An answer frame the client accepts frames back to exactly its bytes. Every refusal is
// the lane's error of that direction, with its sentence.

#include "FuzzCheck.h"

#include "VantleAgentProtocol/ResidentReadProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

namespace {

void checkRequest(ByteView input) {
    std::optional<ResidentReadRequest> request;
    try {
        request = ResidentReadRequest::decode(input);
    } catch (const ResidentReadError& error) {
        require(error.kind() == ResidentReadError::Case::malformedRequest, "a refused request is malformedRequest");
        require(fuzz::says(error.what(), "The resident read request is malformed"), "malformedRequest carries its sentence");
        return;
    }
    require(!input.empty() && input.size() <= ResidentReadRequest::maximumEncodedBytes, "only a request of a fitting size is read");
    if (request->kind() == ResidentReadRequest::Case::operatorRead) {
        require(ResidentReadRequest::validToken(request->name()) && !request->project(), "an operator read names one valid credential");
    } else {
        require(request->name().empty() && (!request->project() || ResidentReadRequest::validToken(*request->project())),
                "a keys list names at most one valid project");
    }
    std::optional<ResidentReadRequest> again;
    try {
        again = ResidentReadRequest::decode(request->encoded());
    } catch (const ResidentReadError&) {
        fuzz::fail("an accepted request re-encodes to bytes that are accepted again");
    }
    require(*again == *request, "the re-encoded request reads back equal");
}

void checkAnswer(ByteView input) {
    std::optional<ResidentReadResult> result;
    try {
        result = ResidentReadResult::unframe(input);
    } catch (const ResidentReadError& error) {
        require(error.kind() == ResidentReadError::Case::malformedResult, "a refused answer is malformedResult");
        require(fuzz::says(error.what(), "The resident read answer is malformed"), "malformedResult carries its sentence");
        return;
    }
    require(input.size() >= ResidentReadResult::headerBytes &&
                std::equal(ResidentReadResult::magic.begin(), ResidentReadResult::magic.end(), input.begin()),
            "an answer starts with its magic");
    require(result->framed().equals(input), "an accepted answer frames back to its bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    checkRequest(input);
    checkAnswer(input);
    return 0;
}
