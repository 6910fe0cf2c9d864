#pragma once

// The app's relay mailbox: the RelayMailbox port over HTTPS to the relay server (RelayHTTP), on
// the platform's HTTP session, and the lookup of enrollment tickets by invite code.
//
// A small immutable value; every call is one independent blocking request on the shared session
// with the relay time limit (RelayHTTP::requestTimeLimit), so main-thread callers run it through
// their background helper. A mailbox given the runtime loop's rotation (RelayListingCycle) takes
// a listing of that rotation instead of asking again while the rotation is open.

#include "Vantle/Relay/RelayListingCycle.h"
#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/VantleHTTP.h"
#include "VantleRelayProtocol/RelayMailbox.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class PairingErrorCase { badResponse, noTicket };

// The relay client's own error: an unexpected status, or no pending invite for a code.
class PairingError : public CaseDetailError<PairingErrorCase, long> {
public:
    // "The relay returned HTTP <status>." (0 when the answer was not HTTP).
    static PairingError badResponse(long status);
    // "That code didn't match a pending invite (it may have expired)."
    static PairingError noTicket();
    long status() const noexcept { return detail(); }

private:
    PairingError(Case c, std::string description, long status);
};

class HTTPRelayMailbox final : public RelayMailbox {
public:
    // The relay base URL setting and, by default, the process's shared session.
    explicit HTTPRelayMailbox(std::string baseURL, const HTTPSession& session = VantleHTTP::session());
    // As above, sharing the runtime loop's rotation: while it is open, each group's listing for
    // a device is fetched once and handed to every fetch of the rotation.
    HTTPRelayMailbox(std::string baseURL, std::shared_ptr<RelayListingCycle> rotation, const HTTPSession& session = VantleHTTP::session());

    const std::string& baseURL() const noexcept { return baseURL_; }

    // GETs the enrollment ticket stored under the code's lookup key for the UTC day of `now`,
    // and when the relay has none there, for the day before (the code itself never travels). 404, or a ticket that has expired at `now`:
    // PairingError::noTicket; any other status but 200: PairingError::badResponse. A body that does not decode throws its decoding error,
    // and a ticket that fails its own validation its validation error.
    EnrollmentTicket fetchTicket(std::string_view code, BridgeDate now = Clock::system().now()) const;

    // POSTs the envelope to <base>/v1/envelopes. Only 202 counts; the answer's body is not read.
    // Throws PairingError::badResponse otherwise, and the HTTP session's errors as they come.
    void post(const RelayEnvelope& envelope) const override;
    // One GET of the device's whole list in the group; unreadable elements are acknowledged while
    // the relay confirms each deletion with 204. Throws PairingError::badResponse for a status
    // other than 200 and the JSON decoding error (DocumentError) for a body that is not an
    // envelope list.
    std::vector<StoredRelayEnvelope> list(const GroupId& group, const DeviceKeyId& recipient) const override;
    // DELETEs the envelope; whatever comes back is dropped.
    void ack(const EnvelopeId& envelope) const noexcept override;

private:
    std::string baseURL_;
    const HTTPSession* session_;
    std::shared_ptr<RelayListingCycle> rotation_;
};

}  // namespace vantle
