#pragma once

#include "VantlePlatform/Base/Error.h"

#include <string>

namespace vantle {

// Base of the recovery errors whose sentence is written for the person: a window shows it as it
// is, with nothing under it. The errors of the archive, of the location safeguards, of the
// recovery helper launcher, of receiving a phrase and of the Protected Files operation are such
// errors; any other error a recovery window shows gets the sentence of the step that failed,
// with the error's own text as the detail (RecoveryFailure::describing).
class RecoveryProductError : public Error {
public:
    using Error::Error;
    // Defined in one place, so that the type has one identity in every module that catches it.
    ~RecoveryProductError() override;
    RecoveryProductError(const RecoveryProductError&) = default;
    RecoveryProductError& operator=(const RecoveryProductError&) = default;

    // The error's own sentence, or "Vantle could not complete that step." when it has none.
    std::string productDescription() const;
};

}  // namespace vantle
