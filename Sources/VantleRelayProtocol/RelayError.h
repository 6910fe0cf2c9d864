#pragma once

// The error of relay envelopes and relay transports. Its sentences are shown to people and read
// by agents as they stand.

#include "VantlePlatform/Base/Error.h"

#include <string>

namespace vantle {

class RelayError : public Error {
public:
    enum class Case { badResponse, malformed, senderMismatch, signatureInvalid };

    // "The relay returned HTTP <status>"; 0 when the answer was not an HTTP answer.
    static RelayError badResponse(long status);
    // "The relay envelope is malformed: <part>".
    static RelayError malformed(std::string part);
    // "The relay envelope was not from the expected sender".
    static RelayError senderMismatch();
    // "The relay envelope signature did not verify".
    static RelayError signatureInvalid();

    Case kind() const noexcept { return kind_; }
    long status() const noexcept { return status_; }
    const std::string& part() const noexcept { return part_; }

private:
    RelayError(Case c, std::string description, long status, std::string part);
    Case kind_;
    long status_ = 0;
    std::string part_;
};

}  // namespace vantle
