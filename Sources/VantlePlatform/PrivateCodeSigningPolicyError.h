#pragma once

// The error of every check of the bundle's own code, whichever process runs it: the app, the
// custody broker or the command-line tool report the same sentences.

#include "VantlePlatform/Base/Error.h"

#include <string>

namespace vantle {

class PrivateCodeSigningPolicyError : public Error {
public:
    enum class Case { expiredLeaf, invalidCode, unavailable, invalidPolicy, unprovisioned, invalidRequirement };

    explicit PrivateCodeSigningPolicyError(Case c, std::string detail = {});
    static PrivateCodeSigningPolicyError expiredLeaf(std::string leafId) {
        return PrivateCodeSigningPolicyError(Case::expiredLeaf, std::move(leafId));
    }
    static PrivateCodeSigningPolicyError invalidCode(std::string check) {
        return PrivateCodeSigningPolicyError(Case::invalidCode, std::move(check));
    }

    Case kind() const noexcept { return kind_; }
    // The leaf id of expiredLeaf, the check name of invalidCode; empty for the other cases.
    const std::string& detail() const noexcept { return detail_; }

    friend bool operator==(const PrivateCodeSigningPolicyError& a, const PrivateCodeSigningPolicyError& b) noexcept {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    Case kind_;
    std::string detail_;
};

}  // namespace vantle
