/*
 * Turns an error's text into a sentence fit to show, with a fixed fallback for empty text.
 */
#include "VantleRecoveryProtocol/RecoveryProductError.h"

namespace vantle {

RecoveryProductError::~RecoveryProductError() = default;

std::string RecoveryProductError::productDescription() const {
    std::string sentence = what();
    return sentence.empty() ? std::string("Vantle could not complete that step.") : sentence;
}

}  // namespace vantle
