#include "VantlePlatform/Base/SystemError.h"

#include <cstring>

namespace vantle {

namespace {

std::string describe(int errorNumber, std::string_view operation, std::string_view subject) {
    std::string text(operation);
    text += " failed";
    if (!subject.empty()) {
        text += " for ";
        text += subject;
    }
    text += ": ";
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not be the buffer.
    text += ::strerror_r(errorNumber, buffer, sizeof buffer);
    return text;
}

}  // namespace

SystemError::SystemError(int errorNumber, std::string_view operation, std::string_view subject)
    : Error(describe(errorNumber, operation, subject)), errorNumber_(errorNumber) {}

}  // namespace vantle
