#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class CustodyProtocolErrorCase {
    invalidDocument,
    invalidRecord,
    wrongBinding,
    wrongDirection,
    wrongSequence,
    oversized,
    authenticationFailed,
    truncatedFrame,
    unexpectedEndOfFile,
};

// The error of every step of the custody channel: documents, session, pipe. The numeric code is
// the case's place in the enumeration; two errors are equal when their cases are.
class CustodyProtocolError : public CaseError<CustodyProtocolErrorCase> {
public:
    explicit CustodyProtocolError(Case c);
    int code() const noexcept { return static_cast<int>(kind()); }

    friend bool operator==(const CustodyProtocolError& a, const CustodyProtocolError& b) noexcept { return a.equals(b); }
};

}  // namespace vantle
