#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

// The error of every step of the custody channel: documents, session, pipe. The numeric code is
// the case's place in the enumeration; two errors are equal when their cases are.
class CustodyProtocolError : public Error {
public:
    enum class Case {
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
    explicit CustodyProtocolError(Case c);
    Case kind() const noexcept { return kind_; }
    int code() const noexcept { return static_cast<int>(kind_); }

    friend bool operator==(const CustodyProtocolError& a, const CustodyProtocolError& b) noexcept { return a.kind_ == b.kind_; }

private:
    Case kind_;
};

}  // namespace vantle
