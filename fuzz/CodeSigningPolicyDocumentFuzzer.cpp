// The bundle's code-signing policy, whose pins every process of the bundle applies. Every refusal
// is invalidPolicy with its sentence. A policy that is accepted, written back as JSON, reads to an
// equal policy; an active one names its active leaf and a requirement for each component, and an
// unprovisioned one refuses to name any.

#include "FuzzCheck.h"

#include "VantleCodeSigning/CodeSigningPolicyDocument.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

using namespace vantle;
using vantle::fuzz::require;

namespace {

// Writes text as a JSON string. Quotes and backslashes get a backslash, bytes below 0x20 become a
// four-digit escape, and all others, UTF-8 sequences included, pass unchanged. The loop variable
// must be unsigned: as a signed char, a byte such as 0xc3 would be negative and be taken for a
// control character.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string member(const char* name, const std::string& value) { return quoted(name) + ":" + quoted(value); }

// Builds the policy's JSON by hand from the decoded fields, so that decoding it again tests the
// reader against text that does not depend on the input's own spacing, member order or escapes.
std::string written(const CodeSigningPolicyDocument& policy) {
    std::string out = "{" + member("schemaVersion", policy.schemaVersion) + "," +
                      member("state", policy.state == CodeSigningPolicyDocument::State::active ? "active" : "unprovisioned") + "," +
                      member("activeLeafId", policy.activeLeafId) + ",\"trustedLeaves\":[";
    for (std::size_t i = 0; i < policy.trustedLeaves.size(); ++i) {
        const auto& leaf = policy.trustedLeaves[i];
        if (i > 0) out += ",";
        out += "{" + member("id", leaf.id) + "," + member("commonName", leaf.commonName) + "," + member("sha1", leaf.sha1) + "," +
               member("sha256", leaf.sha256) + "," + member("notAfter", leaf.notAfter) + "," +
               member("certificateResource", leaf.certificateResource) + "}";
    }
    out += "],\"components\":{";
    // The components are walked as name and value pairs with no index, so a flag decides where the
    // comma goes.
    bool first = true;
    for (const auto& [name, component] : policy.components) {
        if (!first) out += ",";
        first = false;
        out += quoted(name) + ":{" + member("codeIdentifier", component.codeIdentifier) + "," +
               member("relativePath", component.relativePath) + "," + member("executableRelativePath", component.executableRelativePath) +
               "," + member("bundleIdentifier", component.bundleIdentifier) + "}";
    }
    return out + "}}";
}

// Covers refusals from decoding only; the unprovisioned case is checked where requireProvisioned
// is called.
void checkRefusal(const PrivateCodeSigningPolicyError& error) {
    require(error.kind() == PrivateCodeSigningPolicyError::Case::invalidPolicy, "a refused policy is invalidPolicy");
    require(fuzz::says(error.what(), "The private code-signing policy is invalid."), "invalidPolicy carries its sentence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<CodeSigningPolicyDocument> policy;
    try {
        policy = CodeSigningPolicyDocument::decode(ByteView(data, size));
    } catch (const PrivateCodeSigningPolicyError& error) {
        checkRefusal(error);
        return 0;
    }
    // From here on the policy was accepted, so a refusal of its rewritten text is a failure and
    // not an ordinary outcome.
    const std::string text = written(*policy);
    std::optional<CodeSigningPolicyDocument> again;
    try {
        again = CodeSigningPolicyDocument::decode(viewOf(text));
    } catch (const PrivateCodeSigningPolicyError&) {
        fuzz::fail("an accepted policy written back is accepted again");
    }
    require(*again == *policy, "the written policy reads back equal");

    // Before every date a leaf can name, so that no leaf has lapsed.
    const auto dawn = CodeSigningClock::time_point::min();
    if (policy->state == CodeSigningPolicyDocument::State::unprovisioned) {
        try {
            policy->requireProvisioned(dawn);
            fuzz::fail("an unprovisioned policy is refused as such");
        } catch (const PrivateCodeSigningPolicyError& error) {
            require(error.kind() == PrivateCodeSigningPolicyError::Case::unprovisioned, "an unprovisioned policy is refused as such");
        }
        return 0;
    }
    // No handler surrounds the calls for an active policy: if activeLeaf or requirement refuses at
    // this date, the exception escapes and ends the run.
    require(policy->activeLeaf(dawn).id == policy->activeLeafId, "an active policy names its active leaf");
    for (const auto name : CodeComponents::walkOrder) {
        const std::string requirement = policy->requirement(name, dawn);
        // The lookup with at() throws if the policy lacks the component, so this also checks that
        // each one is present. The prefix includes the closing quote and the word after it, so for
        // the identifier a.b a requirement that names a.bc does not match. What follows the prefix
        // is not compared.
        require(requirement.starts_with("identifier \"" + policy->components.at(std::string(name)).codeIdentifier + "\" and "),
                "each component's requirement names its identifier");
    }
    return 0;
}
