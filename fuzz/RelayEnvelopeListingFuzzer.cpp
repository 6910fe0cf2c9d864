// The relay's answer to a listing, {"envelopes": [...]}, cut into its elements without building
// the whole document. The body is refused only with the bridge's decoding errors, never for one
// element; every element handed back re-encodes and reads back equal, and every id handed back
// for an unreadable element is a non-empty text. When the whole body is also a document the
// lenient reader accepts, the cut must agree with it: the elements read are exactly, and in
// order, those of its "envelopes" array that read as stored envelopes, so that cutting the text
// can never make the reader see an element the relay did not send.

#include "AgentBridgeChecks.h"

#include "VantleRelayProtocol/RelayEnvelopeListing.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using namespace vantle;
using vantle::fuzz::require;

namespace {

// The stored envelopes of the body as the lenient reader sees it whole; nothing when it does not
// read as an object with an "envelopes" array.
std::optional<std::vector<StoredRelayEnvelope>> readWhole(ByteView body) {
    nlohmann::json document;
    try {
        document = BridgeJSON::decode(body);
    } catch (const DocumentError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const auto list = document.find("envelopes");
    if (list == document.end() || !list->is_array()) return std::nullopt;
    std::vector<StoredRelayEnvelope> envelopes;
    for (const nlohmann::json& element : *list) {
        try {
            envelopes.push_back(StoredRelayEnvelope::decode(element));
        } catch (const DocumentError&) {
        }
    }
    return envelopes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView body(data, size);
    const std::optional<std::vector<StoredRelayEnvelope>> whole = readWhole(body);
    std::optional<RelayEnvelopeListing> listing;
    try {
        listing = RelayEnvelopeListing::read(body);
    } catch (const DocumentError& error) {
        fuzz::checkRefusal(error);
        require(!whole, "a listing the lenient reader accepts whole is not refused");
        return 0;
    }
    if (whole) require(listing->envelopes == *whole, "the elements read are those of the whole document");
    for (const std::string& id : listing->unreadableIds) require(!id.empty(), "an unreadable element's id is not empty");
    for (const StoredRelayEnvelope& envelope : listing->envelopes) {
        std::optional<StoredRelayEnvelope> again;
        try {
            again = StoredRelayEnvelope::decode(BridgeJSON::decode(BridgeJSON::encode(envelope.toJSON())));
        } catch (const std::exception&) {
            fuzz::fail("an element read re-encodes to bytes that are accepted again");
        }
        require(*again == envelope, "an element read re-encodes and reads back equal");
    }
    return 0;
}
