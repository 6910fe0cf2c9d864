#pragma once

// The app's two lane flags of peer secret entry: the command-line tool starts the app with one of
// them and the app's lane table recognises them, so both read them from here.

#include <string_view>

namespace vantle::PeerSecretEntryLaneFlags {

inline constexpr std::string_view request = "--request-peer-secret";
inline constexpr std::string_view status = "--request-peer-secret-status";

}  // namespace vantle::PeerSecretEntryLaneFlags
