#pragma once

#include <string>

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class RecoveryContractErrorCase { invalid };

// Raised when a document, an identifier or a record of the recovery formats breaks its
// contract. Its one case carries the sentence that callers and lanes show as it stands.
class RecoveryContractError : public CaseDetailError<RecoveryContractErrorCase, std::string> {
public:
    // what() is exactly `message`, with nothing added before or after it.
    RecoveryContractError(Case c, std::string message);

    static RecoveryContractError invalid(std::string message);

    const std::string& message() const noexcept { return detail(); }

    // Two errors are equal when their messages are equal.
    friend bool operator==(const RecoveryContractError& a, const RecoveryContractError& b) noexcept { return a.equals(b); }
};

}  // namespace vantle
