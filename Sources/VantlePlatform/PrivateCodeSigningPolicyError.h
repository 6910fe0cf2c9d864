#pragma once

// The error of every check of the bundle's own code, whichever process runs it: the app, the
// custody broker or the command-line tool report the same sentences.

#include "VantlePlatform/Base/Error.h"

#include <string>

namespace vantle {

enum class PrivateCodeSigningPolicyErrorCase { expiredLeaf, invalidCode, unavailable, invalidPolicy, unprovisioned, invalidRequirement };

class PrivateCodeSigningPolicyError : public CaseDetailError<PrivateCodeSigningPolicyErrorCase, std::string> {
public:
    explicit PrivateCodeSigningPolicyError(Case c, std::string detail = {});
    static PrivateCodeSigningPolicyError expiredLeaf(std::string leafId) {
        return PrivateCodeSigningPolicyError(Case::expiredLeaf, std::move(leafId));
    }
    static PrivateCodeSigningPolicyError invalidCode(std::string check) {
        return PrivateCodeSigningPolicyError(Case::invalidCode, std::move(check));
    }

    // The leaf id of expiredLeaf, the check name of invalidCode; empty for the other cases.
    using CaseDetailError::detail;

    friend bool operator==(const PrivateCodeSigningPolicyError& a, const PrivateCodeSigningPolicyError& b) noexcept { return a.equals(b); }
};

}  // namespace vantle
