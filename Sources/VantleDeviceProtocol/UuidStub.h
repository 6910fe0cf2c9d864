#pragma once

// Fresh random UUIDs for ceremony, party and record ids, and the check that an id is in the one
// text form this system writes (canonical, lowercase). Kept in one place so that the platform's
// shared generator can take its place by changing these two definitions.

#include <string>
#include <string_view>

namespace vantle::UuidStub {

// A version-4 UUID from the system's secure random source, 8-4-4-4-12 lowercase hex digits.
std::string random();
// True exactly for 36 characters in the 8-4-4-4-12 form with lowercase hex digits: an uppercase,
// brace-wrapped or unhyphenated form is refused.
bool isCanonicalLowercase(std::string_view text) noexcept;

}  // namespace vantle::UuidStub
