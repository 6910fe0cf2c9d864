#include "Vantle/Relay/HTTPRelayMailbox.h"

#include "Vantle/Relay/RelayHTTP.h"
#include "VantleDeviceProtocol/OneTimeCode.h"
#include "VantleRelayProtocol/RelayEnvelopeListing.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

namespace vantle {

PairingError::PairingError(Case c, std::string description, long status) : CaseDetailError(c, std::move(description), status) {}

PairingError PairingError::badResponse(long status) {
    return PairingError(Case::badResponse, "The relay returned HTTP " + std::to_string(status) + ".", status);
}

PairingError PairingError::noTicket() {
    return PairingError(Case::noTicket, "That code didn't match a pending invite (it may have expired).", 0);
}

HTTPRelayMailbox::HTTPRelayMailbox(std::string baseURL, const HTTPSession& session) : baseURL_(std::move(baseURL)), session_(&session) {}

HTTPRelayMailbox::HTTPRelayMailbox(std::string baseURL, std::shared_ptr<RelayListingCycle> rotation, const HTTPSession& session)
    : baseURL_(std::move(baseURL)), session_(&session), rotation_(std::move(rotation)) {}

EnrollmentTicket HTTPRelayMailbox::fetchTicket(std::string_view code, BridgeDate now) const {
    // The lookup key depends on the day the ticket was made, and a live ticket was made today or
    // yesterday (UTC): today's key is tried first, yesterday's only when the relay has nothing
    // under it.
    HTTPResponse response;
    for (int daysBack = 0; daysBack < 2; ++daysBack) {
        const std::string key = OneTimeCode::lookupKey(code, now - std::chrono::days(daysBack));
        response = session_->perform(RelayHTTP::enrollmentLookup(baseURL_, key));
        if (response.status <= 0) throw PairingError::badResponse(0);
        if (response.status != 404) break;
    }
    if (response.status == 404) throw PairingError::noTicket();
    if (response.status != 200) throw PairingError::badResponse(response.status);
    EnrollmentTicket ticket = EnrollmentTicket::decode(BridgeJSON::decode(ByteView(response.body)));
    ticket.validate();
    if (ticket.isExpired(now)) throw PairingError::noTicket();
    return ticket;
}

void HTTPRelayMailbox::post(const RelayEnvelope& envelope) const {
    if (rotation_) rotation_->posted(baseURL_, GroupId(envelope.groupId), DeviceKeyId(envelope.recipientKeyId));
    const HTTPResponse response = session_->perform(RelayHTTP::submit(baseURL_, RelayHTTP::envelopesPath, envelope));
    if (response.status <= 0) throw PairingError::badResponse(0);
    if (response.status != 202) throw PairingError::badResponse(response.status);
}

void HTTPRelayMailbox::ack(const EnvelopeId& envelope) const noexcept {
    try {
        if (rotation_) rotation_->acknowledged(envelope);
        (void)session_->perform(RelayHTTP::acknowledge(baseURL_, envelope.value()));
    } catch (...) {
        // Best effort by design: receivers tolerate seeing an envelope again.
    }
}

std::vector<StoredRelayEnvelope> HTTPRelayMailbox::list(const GroupId& group, const DeviceKeyId& recipient) const {
    if (rotation_) {
        if (auto held = rotation_->held(baseURL_, group, recipient)) return std::move(*held);
    }
    const HTTPResponse response = session_->perform(RelayHTTP::list(baseURL_, group.value(), recipient.value()));
    if (response.status <= 0) throw PairingError::badResponse(0);
    if (response.status != 200) throw PairingError::badResponse(response.status);
    RelayEnvelopeListing listing = RelayEnvelopeListing::read(ByteView(response.body));
    // One element that is not a readable stored envelope is skipped, so it cannot block the rest
    // of the device's mailbox, and deleted, so it does not come back on every poll: a few per
    // listing, so that a mailbox filled with them cannot hold a pass past its time limit.
    (void)listing.acknowledgeUnreadable(
        [this](std::string_view id) { return session_->perform(RelayHTTP::acknowledge(baseURL_, id)).status == 204; });
    if (rotation_) rotation_->keep(baseURL_, group, recipient, listing.envelopes);
    return std::move(listing.envelopes);
}

}  // namespace vantle
