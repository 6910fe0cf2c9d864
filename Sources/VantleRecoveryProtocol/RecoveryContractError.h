#pragma once

#include <string>

#include "VantlePlatform/Base/Error.h"

namespace vantle {

// Raised when a document, an identifier or a record of the recovery formats breaks its
// contract. Its one case carries the sentence that callers and lanes show as it stands.
class RecoveryContractError : public Error {
public:
    enum class Case { invalid };

    // what() is exactly `message`, with nothing added before or after it.
    RecoveryContractError(Case c, std::string message);

    static RecoveryContractError invalid(std::string message);

    Case kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

    // Two errors are equal when their messages are equal.
    friend bool operator==(const RecoveryContractError& a, const RecoveryContractError& b) noexcept {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    Case kind_;
    std::string message_;
};

}  // namespace vantle
