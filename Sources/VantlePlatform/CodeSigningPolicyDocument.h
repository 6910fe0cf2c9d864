#pragma once

// The bundle's private code-signing policy resource, read and checked without the app core, so
// that the custody broker and the command-line tool apply the same pins as the app. It holds
// the trusted signing leaves and the five code components of the bundle; the components must
// equal the built-in table exactly.

#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/PrivateCodeSigningPolicyError.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

using CodeSigningClock = std::chrono::system_clock;

struct CodeComponentContract {
    std::string codeIdentifier;
    std::string relativePath;
    std::string executableRelativePath;
    std::string bundleIdentifier;
    friend bool operator==(const CodeComponentContract&, const CodeComponentContract&) = default;
};

namespace CodeComponents {
// The component names in the order in which every caller walks them.
inline constexpr std::array<std::string_view, 5> walkOrder = {"main", "recoveryHelper", "cli", "viridid", "custodyBroker"};
inline constexpr std::string_view custodyBrokerCodeIdentifier = "brassfield.vantle.private.custody-broker.v1";
// The built-in table of the five components, built once.
const std::map<std::string, CodeComponentContract, std::less<>>& contracts();
}  // namespace CodeComponents

struct CodeSigningLeafPin {
    std::string id;
    std::string commonName;
    std::string sha1;
    std::string sha256;
    std::string notAfter;
    std::string certificateResource;
    friend bool operator==(const CodeSigningLeafPin&, const CodeSigningLeafPin&) = default;
};

struct CodeSigningPolicyDocument {
    enum class State { unprovisioned, active };

    static constexpr std::string_view schema = "vantle.private-code-signing-policy.v1";
    static constexpr std::string_view resourceName = "private-code-signing-policy.json";

    std::string schemaVersion;
    State state = State::unprovisioned;
    std::string activeLeafId;
    std::vector<CodeSigningLeafPin> trustedLeaves;
    std::map<std::string, CodeComponentContract, std::less<>> components;

    friend bool operator==(const CodeSigningPolicyDocument&, const CodeSigningPolicyDocument&) = default;

    // Exact key sets, typed decoding, then validateStructure(). Every failure is invalidPolicy.
    static CodeSigningPolicyDocument decode(ByteView bytes);
    // The policy resource of a bundle's resource folder: unavailable when it is missing or not a
    // plain file, otherwise as decode.
    static CodeSigningPolicyDocument load(const std::filesystem::path& resourcesFolder);

    void validateStructure() const;
    void requireProvisioned(CodeSigningClock::time_point now) const;
    const CodeSigningLeafPin& activeLeaf(CodeSigningClock::time_point now) const;
    std::string requirement(std::string_view componentName, CodeSigningClock::time_point now) const;

    // 1 to 128 characters, each an ASCII letter or digit, "-", "_" or ".".
    static bool validIdentifier(std::string_view text);
    // An internet date-time with seconds, "Z" or a "+hh:mm"/"-hh:mm" offset, no fraction, within
    // the clock's reach (1677-09-21T00:12:44Z to 2262-04-11T23:47:16Z).
    static std::optional<CodeSigningClock::time_point> parseInternetDate(std::string_view text);
};

// Reads a regular file without following a symbolic link; nothing when it cannot be read.
std::optional<Bytes> readPlainFile(const std::filesystem::path& path);

}  // namespace vantle
