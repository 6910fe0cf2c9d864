#pragma once

// The short numeric code an inviting person reads to the invitee over a call. The code never
// travels: the enrollment ticket is posted to the relay under the code's lookup key and carries
// that key as its id.
//
// The lookup key is a deliberately slow, memory-hard derivation (scrypt) of the code rather than
// a plain hash. A six-digit code has only a million values, so a fast hash would let anyone who
// sees a ticket id (the relay, or whoever reads the relay's store) recover the code at once, and
// let anyone compute every lookup key in moments. scrypt makes each guess cost 32 MiB of memory
// and about a tenth of a second: once for the invitee, a million times for someone who
// enumerates, which puts a whole code space well past a ticket's one-day lifetime on one core.
// The salt holds the UTC day the ticket was made, so each day's codes need a table of their own:
// one table of a million derivations inverts one day's ticket ids, not every ticket ever made.
// It cannot make a 20-bit code unguessable: the six words compared in person, the ticket's
// lifetime and the relay's own limits remain what protect a pairing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantle::OneTimeCode {

// Fills `count` bytes with random bytes; what generate draws from.
using RandomDraw = std::function<void(std::uint8_t* bytes, std::size_t count)>;

// `digits` decimal digits (1 to 9), uniformly drawn from the system's secure random generator,
// leading zeros kept. A count outside 1...9 is a programming error and throws
// std::invalid_argument.
std::string generate(int digits);
// The same from the given draws: each draw of 4 bytes is read in the machine's byte order, and a
// draw at or above the largest whole multiple of 10^digits that fits in 32 bits is thrown away
// and drawn again, so that no code is more likely than another.
std::string generate(int digits, const RandomDraw& draw);

// Equality of two texts in time that does not depend on where equal-length texts differ; texts
// of different lengths are unequal at once. Two empty texts match.
bool matches(std::string_view a, std::string_view b) noexcept;

// 64 lowercase hex characters: scrypt(code as UTF-8, salt "quillmark.one-time-code.lookup.v1:"
// followed by the UTC day of `createdAt` as YYYY-MM-DD, N = 2^15, r = 8, p = 1), 32 bytes. The
// same code on the same day always gives the same key.
std::string lookupKey(std::string_view code, std::chrono::system_clock::time_point createdAt);

}  // namespace vantle::OneTimeCode
