// The provider step of identify: a provider without a probe is refused in the resolver's words
// with every list it names, and a probe question that fails becomes an "unreachable" identity
// that says nothing of the error, so a failed probe never ends a sweep or echoes what was sent.

#include "Vantle/Operator/Credentials/ProviderIdentifyStep.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantle {
namespace {

// A compiled probe resolves without the person's registrations; a name without one is refused in
// the resolver's words (through the installed app, in the credential lane tests, where the
// registrations can be read).
TEST(ProviderIdentifyStep, ACompiledProbeResolvesAndTheRefusalNamesWhatCouldIdentify) {
    EXPECT_TRUE(ProviderIdentifyStep::resolve("cloudflare"));
    EXPECT_EQ(ProviderIdentifyStep::noProbeMessage("acme", {}, {}),
              "'acme' has no identify probe. Compiled: none; registered: none. Trust a manifest with `vantle credential probes trust "
              "--file`.");
    EXPECT_EQ(ProviderIdentifyStep::noProbeMessage("acme", {"github", "stripe"}, {"internal"}),
              "'acme' has no identify probe. Compiled: github, stripe; registered: internal. Trust a manifest with `vantle credential "
              "probes trust --file`.");
}

TEST(ProviderIdentifyStep, AQuestionThatFailsIsAnUnreachableIdentityWithoutTheError) {
    const SecretBytes candidate(reinterpret_cast<const std::uint8_t*>("sk-candidate"), 12);
    const CredentialProviderIdentity reported{"identified", "acme", "key_123", "active", 200, "The provider names the key."};
    const struct {
        const char* situation;
        ProviderIdentifyStep::ProbeQuestion question;
        CredentialProviderIdentity identity;
    } cases[] = {
        {"a probe that answers", [&](const SecretBytes&) { return reported; }, reported},
        {"a probe that throws",
         [](const SecretBytes&) -> CredentialProviderIdentity { throw std::runtime_error("timed out sending sk-candidate"); },
         {"unreachable", "acme", std::nullopt, std::nullopt, std::nullopt, "The identify probe did not complete."}},
        {"no probe to ask",
         nullptr,
         {"unreachable", "acme", std::nullopt, std::nullopt, std::nullopt, "The identify probe did not complete."}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ProviderIdentifyStep::ask(row.question, candidate, "acme"), row.identity) << row.situation;
    }
}

}  // namespace
}  // namespace vantle
