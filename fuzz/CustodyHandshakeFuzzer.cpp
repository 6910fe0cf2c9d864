// The two documents of the broker channel's handshake, which travel in the clear: the bootstrap
// the broker reads from its parent and the hello the parent reads back. An accepted document is
// valid, is exactly its own canonical form and reads back equal from it; an accepted hello is
// bound to the bootstrap it answers. A refusal is oversized for empty or over-long input,
// otherwise invalidDocument, or for a hello that decodes but answers another bootstrap,
// wrongBinding, each with its sentence.

#include "FuzzCheck.h"

#include "VantleCustodyProtocol/CustodyBootstrap.h"
#include "VantleCustodyProtocol/CustodyDigest.h"
#include "VantleCustodyProtocol/CustodyHello.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

using namespace vantle;
using vantle::fuzz::require;

namespace {

using Case = CustodyProtocolError::Case;

// The bootstrap that the hello of the seeds answers.
constexpr std::string_view sentBootstrap =
    R"({"mainNonce":"aIotputkRsyNm+095FDeOYIxMeMNAZWyr9gQAO5648A=","mainPublicKey":"BA8prkkKzOQx40KxjRJR7ScjGM9Wa1kYTaFgr6RkdiLlMKyPiMXeyWFEzNIYCV54P807iCaRE4z/IHzPEGJfyfA=",)"
    R"("schemaVersion":"vantle.custody-bootstrap.v1","transactionId":"ctx_0123456789abcdef0123456789abcdef"})";

void checkRefusal(const CustodyProtocolError& error, bool sized, bool bindingChecked) {
    if (!sized) {
        require(error.kind() == Case::oversized, "empty or over-long input is oversized");
        require(fuzz::says(error.what(), "The custody message is oversized"), "oversized carries its sentence");
        return;
    }
    if (bindingChecked && error.kind() == Case::wrongBinding) {
        require(fuzz::says(error.what(), "The custody message belongs to another transaction"), "wrongBinding carries its sentence");
        return;
    }
    require(error.kind() == Case::invalidDocument, "a refused document of a fitting size is invalidDocument");
    require(fuzz::says(error.what(), "The custody protocol document is invalid"), "invalidDocument carries its sentence");
}

void checkBootstrap(ByteView input) {
    std::optional<CustodyBootstrap> bootstrap;
    try {
        bootstrap = CustodyBootstrap::decodeCanonical(input);
    } catch (const CustodyProtocolError& error) {
        checkRefusal(error, !input.empty() && input.size() <= CustodyBootstrap::maximumCanonicalBytes, false);
        return;
    }
    require(CustodyBootstrap::valid(*bootstrap), "an accepted bootstrap is valid");
    const Bytes canonical = bootstrap->canonicalData();
    require(canonical == Bytes(input.begin(), input.end()), "an accepted bootstrap is its own canonical form");
    require(CustodyBootstrap::decodeCanonical(canonical) == *bootstrap, "the canonical form reads back to an equal bootstrap");
}

void checkHello(ByteView input, const CustodyBootstrap& sent) {
    std::optional<CustodyHello> hello;
    try {
        hello = CustodyHello::decodeCanonical(input, sent);
    } catch (const CustodyProtocolError& error) {
        checkRefusal(error, !input.empty() && input.size() <= CustodyHello::maximumCanonicalBytes, true);
        return;
    }
    require(CustodyHello::valid(*hello), "an accepted hello is valid");
    require(hello->transactionId == sent.transactionId && hello->mainPublicKey == sent.mainPublicKey &&
                hello->mainNonce == sent.mainNonce && hello->bootstrapDigest == CustodyDigest::sha256(sent.canonicalData()),
            "an accepted hello answers the bootstrap sent");
    const Bytes canonical = hello->canonicalData();
    require(canonical == Bytes(input.begin(), input.end()), "an accepted hello is its own canonical form");
    require(CustodyHello::decodeCanonical(canonical, sent) == *hello, "the canonical form reads back to an equal hello");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CustodyBootstrap sent = CustodyBootstrap::decodeCanonical(viewOf(sentBootstrap));
    const ByteView input(data, size);
    checkBootstrap(input);
    checkHello(input, sent);
    return 0;
}
