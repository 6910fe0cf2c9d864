#pragma once

// The HTTP form of the relay protocol, used by the app's relay mailbox (HTTPRelayMailbox): the
// requests it sends and how a base URL and a path join.
//
//   POST   v1/envelopes                                          body: the envelope JSON
//   GET    v1/groups/<group id>/envelopes?recipient_key_id=<id>
//   DELETE v1/envelopes/<relay id>
//   POST   v1/enroll                                             body: the enrollment ticket JSON
//   GET    v1/enroll/<lookup key>
//
// Every request carries its own time limit, the GETs included, so no relay call can hold a
// poll, a presence tick or a lane longer than that.

#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantlePlatform/VantleHTTP.h"
#include "VantleRelayProtocol/RelayEnvelope.h"

#include <chrono>
#include <string>
#include <string_view>

namespace vantle::RelayHTTP {

// The time limit of each relay request, whole exchange (connect, send, answer).
inline constexpr std::chrono::milliseconds requestTimeLimit{15000};

inline constexpr std::string_view envelopesPath = "v1/envelopes";

// The base URL with the path appended as path components: exactly one "/" between them. An empty
// base (no relay set on this computer) throws RelayNotSetError.
std::string join(std::string_view baseURL, std::string_view path);
// A text as one path segment or one query value: everything but A-Z a-z 0-9 - . _ ~ is
// percent-encoded, so an id can never add a segment, a query or a fragment of its own.
std::string percentEncoded(std::string_view text);

// POST <base>/<path>, content-type application/json, body the envelope's bridge JSON.
HTTPRequest submit(std::string_view baseURL, std::string_view path, const RelayEnvelope& envelope);
// GET <base>/v1/groups/<group id>/envelopes?recipient_key_id=<recipient key id>.
HTTPRequest list(std::string_view baseURL, std::string_view groupId, std::string_view recipientKeyId);
// DELETE <base>/v1/envelopes/<relay id>.
HTTPRequest acknowledge(std::string_view baseURL, std::string_view relayId);
// POST <base>/v1/enroll, content-type application/json, body the ticket's bridge JSON.
HTTPRequest enrollmentUpload(std::string_view baseURL, const EnrollmentTicket& ticket);
// GET <base>/v1/enroll/<lookup key>.
HTTPRequest enrollmentLookup(std::string_view baseURL, std::string_view lookupKey);

}  // namespace vantle::RelayHTTP
