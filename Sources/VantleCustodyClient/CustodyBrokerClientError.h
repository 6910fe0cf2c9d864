#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class CustodyBrokerClientErrorCase {
    brokerNotFrozen,
    brokerMissing,
    artifactMismatch,
    codeIdentityRejected,
    launchFailed,
    channelFailed,
    timedOut,
    invalidResponse,
    outcomeUnknown,
};

// The failures of one broker run, each with its fixed sentence.
//
// outcomeUnknown: a write (create, replace, upsert, delete) was delivered to the broker but its
// confirmed answer was lost: the broker ended early, was ended by the deadline, or exited with
// a failure status. The write may or may not have landed. Nothing is retried; a caller that
// must know reads the record back (a status or read request through the same client) and acts
// on what it finds.
class CustodyBrokerClientError : public CaseError<CustodyBrokerClientErrorCase> {
public:
    explicit CustodyBrokerClientError(Case c);
};

}  // namespace vantle
