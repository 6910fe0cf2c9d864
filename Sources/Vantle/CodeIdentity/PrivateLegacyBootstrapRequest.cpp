/*
 * Parses the arguments into a Request: first the flag and the count, then each path through
 * regularInput, last the comparison of the inputs. regularInput judges a path's text before it
 * asks for the file's status, so a malformed path is invalidArguments whether or not a file exists
 * there. The result holds paths, not open files, and so reflects the files as they stood at the
 * check.
 */
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapRequest.h"

#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/PathText.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace vantle::PrivateLegacyBootstrap {

namespace {

using Case = PrivateLegacyBootstrapError::Case;

constexpr std::int64_t largestInput = std::int64_t{1} << 30;

std::string lowercase(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::filesystem::path regularInput(const std::string& text, std::string_view extension) {
    const std::filesystem::path path(text);
    if (!PathText::isNormalizedAbsolute(text) || path.lexically_normal().string() != text || !path.has_extension() ||
        lowercase(path.extension().string()) != "." + std::string(extension))
        throw PrivateLegacyBootstrapError(Case::invalidArguments);
    const auto status = FileStatus::ofEntry(path);
    // The mask 022 covers the write bits of group and others: 0644 passes, while 0664 leaves 020
    // and is refused.
    if (!status || !status->isRegular() || status->owner != ProcessIdentity::effectiveUser() || status->linkCount != 1 ||
        status->size < 1 || status->size > largestInput || (status->permissions & 022) != 0)
        throw PrivateLegacyBootstrapError(Case::unsafeInput);
    return path;
}

}  // namespace

Request Request::parse(const std::vector<std::string>& arguments) {
    if (arguments.empty() || (arguments[0] != "--bootstrap-private-install" && arguments[0] != "--preflight-private-install"))
        throw PrivateLegacyBootstrapError(Case::invalidArguments);
    if (arguments.size() != 4 && arguments.size() != 5) throw PrivateLegacyBootstrapError(Case::invalidArguments);
    Request request;
    request.legacyArchive = regularInput(arguments[1], "zip");
    request.candidateArchive = regularInput(arguments[2], "zip");
    request.candidateManifest = regularInput(arguments[3], "json");
    if (arguments.size() == 5) request.migrationBridgeArchive = regularInput(arguments[4], "zip");
    request.preflightOnly = arguments[0] == "--preflight-private-install";
    // Comparing text is enough to find a repeated path because each one is already in normal form.
    // With four arguments and the same zip given twice, the set holds 2 entries against 3
    // expected.
    std::set<std::string> distinct(arguments.begin() + 1, arguments.end());
    if (distinct.size() != arguments.size() - 1) throw PrivateLegacyBootstrapError(Case::invalidArguments);
    return request;
}

}  // namespace vantle::PrivateLegacyBootstrap
