#include "VantleRelayProtocol/RelayError.h"

namespace vantle {

RelayError::RelayError(Case c, std::string description, long status, std::string part)
    : Error(std::move(description)), kind_(c), status_(status), part_(std::move(part)) {}

RelayError RelayError::badResponse(long status) {
    return RelayError(Case::badResponse, "The relay returned HTTP " + std::to_string(status), status, {});
}

RelayError RelayError::malformed(std::string part) {
    std::string description = "The relay envelope is malformed: " + part;
    return RelayError(Case::malformed, std::move(description), 0, std::move(part));
}

RelayError RelayError::senderMismatch() {
    return RelayError(Case::senderMismatch, "The relay envelope was not from the expected sender", 0, {});
}

RelayError RelayError::signatureInvalid() {
    return RelayError(Case::signatureInvalid, "The relay envelope signature did not verify", 0, {});
}

}  // namespace vantle
