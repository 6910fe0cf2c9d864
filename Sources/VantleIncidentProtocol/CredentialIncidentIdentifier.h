#pragma once

// Incident ids: "inc-" and at most 60 more letters, digits, "-", "_" or "." (an identifier of the
// shared grammar of at most 64 characters). New ids read "inc-YYYYMMDD-xxxxxxxx": the UTC day
// they were drawn and 32 random bits in lower-case hex. Ids are not looked up in the register
// when drawn: 32 bits a day keep collisions out of reach for a person's register.

#include "VantleDocuments/BridgeJSON.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle::CredentialIncidentIdentifier {

inline constexpr std::string_view prefix = "inc-";
inline constexpr std::int64_t maximumCharacters = 64;

// A new id for the moment, its random part from the system's secure random source.
std::string make(BridgeDate now);
// The same with the 32 random bits given: the result depends only on the arguments.
std::string make(BridgeDate now, std::uint32_t randomness);

bool isIncidentId(std::string_view text) noexcept;
// Throws CredentialError::invalid("An incident id looks like inc-YYYYMMDD-xxxxxxxx") unless the
// text is an incident id.
void validate(std::string_view text);

}  // namespace vantle::CredentialIncidentIdentifier
