#pragma once

#include "VantlePlatform/Base/Error.h"

#include <string>
#include <string_view>

namespace vantle {

// A failure reported by the operating system (an errno), with the operation and the path or
// object it concerned. Callers that must tell cases apart test errorNumber() (EEXIST, ENOENT, ...).
class SystemError : public Error {
public:
    // what() is "<operation> failed for <subject>: <strerror>" or, with no subject,
    // "<operation> failed: <strerror>".
    SystemError(int errorNumber, std::string_view operation, std::string_view subject = {});

    int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

}  // namespace vantle
