/*
 * Builds the version and download addresses from one base URL and turns the server's answer into a
 * manifest or nothing. An absent result from releaseAddress passes straight through versionURL and
 * downloadURL, so an empty base needs no check of its own there. The fetch takes its transport as
 * a function, and the same checks run on whatever answer that function gives.
 */
#include "Vantle/Update/ReleaseFeed.h"

#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleUpdateInstall/UpdateInstallStep.h"

#include <algorithm>

namespace vantle::AppUpdater {

// One rule with the privileged install step, so that a candidate the app offers is one the step
// takes.
std::vector<std::uint64_t> numericParts(std::string_view version) { return UpdateInstallStep::versionParts(version); }

bool isUpgrade(std::string_view from, std::string_view to) { return UpdateInstallStep::isUpgrade(from, to); }

std::optional<std::string> releaseAddress(std::string_view base, std::string_view component) {
    if (base.empty()) return std::nullopt;
    // The setting never holds a query or fragment; should one appear, it is not carried on.
    const std::size_t cut = std::min(base.find('?'), base.find('#'));
    // A mark that is absent gives npos, the largest size, so the minimum is the earlier mark
    // present, and with neither the whole base is kept. "host/a?x#y" is cut at 6 to "host/a" and
    // becomes "host/a/version"; "?x" leaves nothing and is refused below.
    std::string address(base.substr(0, cut));
    if (address.empty()) return std::nullopt;
    if (address.back() != '/') address.push_back('/');
    address.append(component);
    return address;
}

std::optional<std::string> versionURL(std::string_view base) {
    auto address = releaseAddress(base, "version");
    if (address) *address += "?platform=" + std::string(ReleaseManifest::thisPlatform);
    return address;
}

std::optional<std::string> downloadURL(std::string_view base) { return releaseAddress(base, "download"); }

std::string releaseBaseURL() { return RelayBaseURL::current(); }

}  // namespace vantle::AppUpdater

namespace vantle::ReleaseFeed {

Perform sharedSession() {
    return [](const HTTPRequest& request) { return VantleHTTP::session().perform(request); };
}

std::optional<ReleaseManifest> fetchVerified(const Perform& perform, std::string_view versionURL,
                                             std::optional<std::chrono::milliseconds> timeout, const std::optional<P256PublicKey>& key) {
    HTTPRequest request;
    request.url = std::string(versionURL);
    request.timeout = timeout;
    HTTPResponse response;
    try {
        response = perform(request);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (response.status != 200) return std::nullopt;
    try {
        ReleaseManifest manifest = ReleaseManifest::decodeStrict(response.body);
        // The order matters: `!key` stops the expression before `*key` would read an empty
        // optional.
        if (!manifest.isForThisPlatform() || !key || !manifest.verify(*key)) return std::nullopt;
        return manifest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vantle::ReleaseFeed
