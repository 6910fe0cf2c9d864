// The invitation a device fetches from the relay under a one-time code's lookup key, read as the
// pairing runtime reads it: decoded, then checked. A refusal is one of the bridge's decoding
// errors or one of the check's five sentences. A ticket that passes re-encodes to bytes that read
// back to an equal ticket that passes again, and gives six words only for the nonce it committed
// to. (Whether the ticket accepts a code is left out: each try is a deliberately slow
// derivation.)

#include "AgentBridgeChecks.h"

#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantleDeviceProtocol/ShortAuthenticationString.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

using namespace vantle;
using vantle::fuzz::require;

namespace {

constexpr std::array<std::string_view, 5> checkSentences = {
    "Unsupported enrollment ticket schema",    "The enrollment ticket id is invalid", "The enrollment ticket metadata is invalid",
    "The enrollment ticket expiry is invalid", EnrollmentTicket::olderInviteSentence,
};

// The ticket the bytes hold when it decodes and passes its check; nothing for a refusal, which
// is checked against its contract.
std::optional<EnrollmentTicket> readChecked(ByteView bytes) {
    try {
        EnrollmentTicket ticket = EnrollmentTicket::decode(BridgeJSON::decode(bytes));
        ticket.validate();
        return ticket;
    } catch (const DocumentError& error) {
        fuzz::checkRefusal(error);
    } catch (const DeviceProtocolError& error) {
        fuzz::checkRefusal(error);
        require(std::find(checkSentences.begin(), checkSentences.end(), std::string_view(error.what())) != checkSentences.end(),
                "a refused ticket carries one of the check's sentences");
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<EnrollmentTicket> ticket = readChecked(ByteView(data, size));
    if (!ticket) return 0;
    Bytes encoded;
    try {
        encoded = BridgeJSON::encode(ticket->toJSON());
    } catch (const std::exception&) {
        fuzz::fail("a ticket that passes can be written");
    }
    const std::optional<EnrollmentTicket> again = readChecked(encoded);
    require(again.has_value(), "a re-encoded ticket passes again");
    require(*again == *ticket, "a re-encoded ticket reads back equal");
    require(BridgeJSON::encode(again->toJSON()) == encoded, "encoding a ticket that passes is a fixed point");
    require(!ticket->isExpired(ticket->createdAt), "a ticket that passes is live when it is made");
    require(ticket->isExpired(ticket->expiresAt), "a ticket is expired at its expiry");
    // A nonce the ticket did not commit to gives no words (the seeds commit to 32 bytes of 0x09).
    const Bytes probe(32, 0x09);
    if (ticket->isCommittedNonce(probe)) {
        const std::vector<std::string> words = ticket->shortAuthenticationString(ticket->creatorPublicKey, probe, probe);
        require(words.size() == ShortAuthenticationString::pairingWordCount, "the comparison has six words");
        for (const std::string& word : words) require(!word.empty(), "no comparison word is empty");
    } else {
        bool refused = false;
        try {
            (void)ticket->shortAuthenticationString(ticket->creatorPublicKey, probe, probe);
        } catch (const DeviceProtocolError& error) {
            refused = std::string_view(error.what()) == EnrollmentTicket::wrongNonceSentence;
        }
        require(refused, "a nonce the ticket did not commit to is refused");
    }
    (void)ticket->resolvedProject();
    return 0;
}
