#pragma once

#include <string>

namespace vantle {

// Random (version 4) UUIDs from the system's secure random source, in the text forms this
// system writes: the canonical 8-4-4-4-12 form in lower case (request ids, transaction ids,
// staging names), the same in upper case (the custody generation's temporary file), and the 32
// lower-case digits without hyphens (ids with a prefix of their own).
namespace Uuid {

std::string random();
std::string randomUppercase();
std::string randomDigits();

}  // namespace Uuid

}  // namespace vantle
