#pragma once

// Where the relay server is: a deployment setting fixed when the app is built
// (VANTLE_RELAY_BASE_URL, an absolute https URL), like the other deployment settings never read
// from a file or variable the user's processes can write, since whoever chose the relay would see
// every envelope's metadata and could withhold or replay them. The test build may point it at the
// stand-in relay (TestHooks::relayBaseURLOverride). Empty when the build names none: every relay
// call then fails as a transport error, which the polls absorb.

#include <string>

namespace vantle::RelayBaseURL {

std::string current();

}  // namespace vantle::RelayBaseURL
