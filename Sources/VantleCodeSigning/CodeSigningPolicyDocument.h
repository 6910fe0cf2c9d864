#pragma once

// The bundle's private code-signing policy resource, read and checked without the app core, so
// that the custody broker and the command-line tool apply the same pins as the app. It holds
// the trusted signing leaves and the five code components of the bundle; the components must
// equal the built-in table exactly. It is the pins the platform's checks of the bundle's own code
// hold code to (CodeSigningPins), and the reader they take a bundle's policy from.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/CodeComponents.h"
#include "VantlePlatform/CodeSigningPins.h"
#include "VantlePlatform/PrivateCodeSigningPolicyError.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct CodeSigningPolicyDocument : CodeSigningPins {
    enum class State { unprovisioned, active };

    static constexpr std::string_view schema = "vantle.private-code-signing-policy.v1";
    static constexpr std::string_view resourceName = "private-code-signing-policy.json";

    std::string schemaVersion;
    State state = State::unprovisioned;
    std::string activeLeafId;
    std::vector<CodeSigningLeafPin> trustedLeaves;
    std::map<std::string, CodeComponentContract, std::less<>> components;

    friend bool operator==(const CodeSigningPolicyDocument& a, const CodeSigningPolicyDocument& b) {
        return a.schemaVersion == b.schemaVersion && a.state == b.state && a.activeLeafId == b.activeLeafId &&
               a.trustedLeaves == b.trustedLeaves && a.components == b.components;
    }

    // Exact key sets, typed decoding, then validateStructure(). Every failure is invalidPolicy.
    static CodeSigningPolicyDocument decode(ByteView bytes);
    // The policy resource of a bundle's resource folder: unavailable when it is missing or not a
    // plain file, otherwise as decode.
    static CodeSigningPolicyDocument load(const std::filesystem::path& resourcesFolder);
    // load, as the reader a program hands the platform's checks (CodeSigningTrust::setPolicyReader).
    static std::shared_ptr<const CodeSigningPins> readPins(const std::filesystem::path& resourcesFolder);

    void validateStructure() const;
    void requireProvisioned(CodeSigningClock::time_point now) const override;
    const CodeSigningLeafPin& activeLeaf(CodeSigningClock::time_point now) const;
    std::string requirement(std::string_view componentName, CodeSigningClock::time_point now) const override;
    const std::vector<CodeSigningLeafPin>& pinnedLeaves() const override { return trustedLeaves; }
    const std::map<std::string, CodeComponentContract, std::less<>>& pinnedComponents() const override { return components; }

    // 1 to 128 characters, each an ASCII letter or digit, "-", "_" or ".".
    static bool validIdentifier(std::string_view text);
    // An internet date-time with seconds, "Z" or a "+hh:mm"/"-hh:mm" offset, no fraction, within
    // the clock's reach (1677-09-21T00:12:44Z to 2262-04-11T23:47:16Z).
    static std::optional<CodeSigningClock::time_point> parseInternetDate(std::string_view text);
};

}  // namespace vantle
