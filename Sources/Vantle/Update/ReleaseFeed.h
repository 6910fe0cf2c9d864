#pragma once

// The release server as every update road reads it: the version comparison they share, the
// addresses of the version document and of the download (both below the one base URL that the
// relay and the release server share, the install's root-owned setting), and the fetch of the
// published manifest, which counts only once it is a strictly decoded manifest for this platform
// signed by the release key.

#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/VantleHTTP.h"
#include "VantleUpdateProtocol/ReleaseManifest.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::AppUpdater {

// The version's numeric pieces and their order, by the privileged install step's rule
// (UpdateInstallStep::versionParts and isUpgrade): "2.0-beta" is 2, 0 and "v3" is 0. Every update
// road, the menu and the peer status compare versions with it.
std::vector<std::uint64_t> numericParts(std::string_view version);
bool isUpgrade(std::string_view from, std::string_view to);

// The base followed by the path component `component`, with no query: nothing for an empty base.
std::optional<std::string> releaseAddress(std::string_view base, std::string_view component);
// <base>/version?platform=linux.
std::optional<std::string> versionURL(std::string_view base);
// <base>/download: the only download address a manifest given as a file may name.
std::optional<std::string> downloadURL(std::string_view base);

// The release server's base: the relay base URL setting; empty when this computer has none.
std::string releaseBaseURL();

}  // namespace vantle::AppUpdater

namespace vantle::ReleaseFeed {

// Sends a request and answers what the server said; throws HTTPError when no answer came.
using Perform = std::function<HTTPResponse(const HTTPRequest&)>;
// Through the process's shared session.
Perform sharedSession();

// The manifest the version endpoint answers, when the answer is a 200 whose body decodes strictly
// as a manifest for this platform that `key` signed; nothing for a transport error or time-out, any
// other status, a malformed body, another platform, another key or no key. `timeout` shortens the
// session's own limit.
std::optional<ReleaseManifest> fetchVerified(const Perform& perform, std::string_view versionURL,
                                             std::optional<std::chrono::milliseconds> timeout, const std::optional<P256PublicKey>& key);

}  // namespace vantle::ReleaseFeed
