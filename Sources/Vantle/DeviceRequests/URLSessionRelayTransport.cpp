#include "Vantle/DeviceRequests/URLSessionRelayTransport.h"

#include "Vantle/Relay/RelayHTTP.h"
#include "VantleRelayProtocol/RelayEnvelopeListing.h"
#include "VantleRelayProtocol/RelayError.h"

namespace vantle {

namespace {

// The session only ever hands back HTTP answers; a status of 0 would mean something else.
void requireStatus(const HTTPResponse& response, long expected) {
    if (response.status <= 0) throw RelayError::badResponse(0);
    if (response.status != expected) throw RelayError::badResponse(response.status);
}

}  // namespace

URLSessionRelayTransport::URLSessionRelayTransport(std::string baseURL, const HTTPSession& session)
    : baseURL_(std::move(baseURL)), session_(&session) {}

URLSessionRelayTransport::URLSessionRelayTransport(std::string baseURL, std::shared_ptr<RelayListingCycle> rotation,
                                                   const HTTPSession& session)
    : baseURL_(std::move(baseURL)), session_(&session), rotation_(std::move(rotation)) {}

std::string URLSessionRelayTransport::submit(const RelayEnvelope& envelope) const {
    if (rotation_) rotation_->posted(baseURL_, GroupId(envelope.groupId), DeviceKeyId(envelope.recipientKeyId));
    const HTTPResponse response = session_->perform(RelayHTTP::submit(baseURL_, RelayHTTP::envelopesPath, envelope));
    requireStatus(response, 202);
    try {
        std::string id = BridgeJSON::requiredString(BridgeJSON::decode(ByteView(response.body)), "id");
        if (!id.empty()) return id;
    } catch (const Error&) {
    }
    throw RelayError::malformed("accepted response");
}

std::vector<StoredRelayEnvelope> URLSessionRelayTransport::fetch(std::string_view groupId, std::string_view recipientKeyId) const {
    if (rotation_) {
        if (auto held = rotation_->held(baseURL_, GroupId(std::string(groupId)), DeviceKeyId(std::string(recipientKeyId))))
            return std::move(*held);
    }
    const HTTPResponse response = session_->perform(RelayHTTP::list(baseURL_, groupId, recipientKeyId));
    requireStatus(response, 200);
    RelayEnvelopeListing listing;
    try {
        listing = RelayEnvelopeListing::read(ByteView(response.body));
    } catch (const Error&) {
        throw RelayError::malformed("envelope list");
    }
    // An element nobody can read would come back on every poll: it is deleted, best effort (a
    // failed delete only means it is seen, and skipped, again), a few per listing so that a
    // mailbox filled with them cannot hold the caller past its time limit.
    (void)listing.acknowledgeUnreadable([this](std::string_view id) {
        acknowledge(id);
        return true;
    });
    if (rotation_) rotation_->keep(baseURL_, GroupId(std::string(groupId)), DeviceKeyId(std::string(recipientKeyId)), listing.envelopes);
    return std::move(listing.envelopes);
}

void URLSessionRelayTransport::acknowledge(std::string_view id) const {
    if (rotation_) rotation_->acknowledged(EnvelopeId(std::string(id)));
    requireStatus(session_->perform(RelayHTTP::acknowledge(baseURL_, id)), 204);
}

}  // namespace vantle
