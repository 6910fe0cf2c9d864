#pragma once

#include <string>
#include <string_view>

namespace vantle {

// Random (version 4) UUIDs from the system's secure random source, in the text forms this
// system writes: the canonical 8-4-4-4-12 form in lower case (request ids, transaction ids,
// staging names), the same in upper case (the custody generation's temporary file), and the 32
// lower-case digits without hyphens (ids with a prefix of their own).
namespace Uuid {

std::string random();
std::string randomUppercase();
std::string randomDigits();

// True exactly for the text random() writes: 36 characters, 8-4-4-4-12 lower-case hex digits with
// hyphens, any version. Ids that name files and ceremonies must have one spelling, so an
// upper-case, brace-wrapped or unhyphenated form is refused.
bool isCanonicalLowercase(std::string_view text) noexcept;

}  // namespace Uuid

}  // namespace vantle
