#pragma once

// The app's HTTPS transport behind RelayClient: posts one envelope, lists the envelopes waiting
// for one device in one group, deletes one envelope. It is strict about the relay's answers:
// a post counts only with 202 and a non-empty id, a listing only with 200, a delete only with
// 204. It never retries; errors of the HTTP session pass through unchanged.
//
// Each request carries RelayHTTP::requestTimeLimit (15 s), the listing included. Calls block:
// main-thread callers run them through their background helper.

#include "Vantle/Relay/RelayListingCycle.h"
#include "VantlePlatform/VantleHTTP.h"
#include "VantleRelayProtocol/RelayTransporting.h"

#include <memory>
#include <string>

namespace vantle {

class URLSessionRelayTransport final : public RelayTransporting {
public:
    // The relay base URL setting and, by default, the process's shared session.
    explicit URLSessionRelayTransport(std::string baseURL, const HTTPSession& session = VantleHTTP::session());
    // As above, sharing the runtime loop's rotation (see RelayListingCycle).
    URLSessionRelayTransport(std::string baseURL, std::shared_ptr<RelayListingCycle> rotation,
                             const HTTPSession& session = VantleHTTP::session());

    const std::string& baseURL() const noexcept { return baseURL_; }

    // Throws RelayError::badResponse (status, or 0 for an answer that is not HTTP),
    // RelayError::malformed("accepted response") for an answer without a non-empty "id".
    std::string submit(const RelayEnvelope& envelope) const override;
    // Throws RelayError::badResponse for a status other than 200, and
    // RelayError::malformed("envelope list") when the body is not {"envelopes": [...]}. An
    // element that is not a readable stored envelope is left out and, when its id can be read,
    // deleted from the relay (best effort; see RelayEnvelopeListing).
    std::vector<StoredRelayEnvelope> fetch(std::string_view groupId, std::string_view recipientKeyId) const override;
    // Throws RelayError::badResponse for a status other than 204.
    void acknowledge(std::string_view id) const override;

private:
    std::string baseURL_;
    const HTTPSession* session_;
    std::shared_ptr<RelayListingCycle> rotation_;
};

}  // namespace vantle
