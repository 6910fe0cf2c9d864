#pragma once

// Where the relay server is: a setting of the installed copy, written root-owned by the install
// (`install-bundle --relay-url`, `make install RELAY_URL=…`) and read each time it is asked for
// (InstallSettings::relayURL), never from a file or variable the person's processes can write,
// since whoever chose the relay would see every envelope's metadata and could withhold or replay
// them. The test build may point it at the stand-in relay (TestHooks::relayBaseURLOverride).
// Empty when the install names none, or names one that is refused: every relay request then fails
// with RelayNotSetError, whose sentence says so and how to set one.

#include "VantlePlatform/Base/Error.h"

#include <string>
#include <string_view>

namespace vantle {

// A relay request on a computer without a usable relay setting; what() is
// RelayBaseURL::unavailableSentence().
class RelayNotSetError : public Error {
public:
    RelayNotSetError();
};

namespace RelayBaseURL {

// What to do about a missing or refused setting.
inline constexpr std::string_view howToSet =
    "Install Vantle again with the relay's address to set it: sudo make install RELAY_URL=https://<relay server>/";
// When there is no setting at all.
inline constexpr std::string_view notSetSentence = "This computer has no relay server set.";

// An absolute https URL: "https://", a host name of letters, digits, "." and "-" (not beginning
// with "-" or ".") or a bracketed IPv6 address, an optional port 1 to 65535, and an optional path
// of unreserved characters, "/" and %-escapes; no user, query or fragment; at most 2048
// characters.
bool isAcceptable(std::string_view url) noexcept;

// The relay's base URL, or empty.
std::string current();
// Why current() is empty: notSetSentence or why the setting is refused, then howToSet. Empty when
// there is a relay.
std::string unavailableSentence();

}  // namespace RelayBaseURL

}  // namespace vantle
