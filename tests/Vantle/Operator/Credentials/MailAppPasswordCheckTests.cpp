// The mail app-password check: its curl configuration and request, the verdict of each curl
// status, and one real login by /usr/bin/curl against the stand-in IMAP service.

#include "Vantle/Operator/Credentials/MailAppPasswordCheck.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/MailStandIn.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

const std::string mailPassword = "abcdEFGH1234wxyz";
const std::string mailbox = "ops@brassfield.example";

SecretBytes secretOf(const std::string& text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// A runner that records the request and ends as the test says, starting nothing.
struct RecordingRunner final : GoogleMailAppPasswordProbeRunning {
    std::int32_t status = 0;
    mutable int runs = 0;
    mutable std::string input;
    mutable std::vector<std::string> arguments;
    mutable std::map<std::string, std::string> environment;
    std::int32_t run(const GoogleMailAppPasswordProbeRequest& request) const override {
        ++runs;
        input = std::string(exposedText(request.standardInput));
        arguments = request.arguments;
        environment = request.environment;
        return status;
    }
};

std::string verdictOf(const GoogleMailAppPasswordVerifying& verifier, const std::string& password) {
    try {
        verifier.verify(mailbox, secretOf(password));
    } catch (const std::exception& error) {
        return error.what();
    }
    return "passed";
}

const std::string rejectedSentence = "Google rejected this App Password for the declared mailbox; no credential was stored";
const std::string unavailableSentence = "Vantle could not reach Google Mail to verify the App Password; no credential was stored";

TEST(MailAppPasswordCheck, ThePasswordTravelsInNineConfigurationLinesOnStandardInputOnly) {
    TestHooks::setHTTPSHostMapOverride(std::nullopt);
    TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
    const std::string text(exposedText(CurlGoogleMailAppPasswordVerifier::configuration(mailbox, secretOf(mailPassword))));
    EXPECT_EQ(text, "url = \"imaps://imap.gmail.com/\"\nuser = \"" + mailbox + ":" + mailPassword +
                        "\"\nrequest = \"NOOP\"\nsilent\nshow-error\nfail\noutput = \"/dev/null\"\nconnect-timeout = 10\nmax-time = 20");

    auto runner = std::make_shared<RecordingRunner>();
    EXPECT_EQ(verdictOf(CurlGoogleMailAppPasswordVerifier(runner), mailPassword), "passed");
    EXPECT_EQ(runner->arguments, (std::vector<std::string>{"--disable", "--config", "-"}));
    std::vector<std::string> names;
    for (const auto& [name, value] : runner->environment) {
        names.push_back(name);
        EXPECT_EQ(value.find(mailPassword), std::string::npos) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"HOME", "LANG", "PATH", "USER"}));
    EXPECT_EQ(runner->input, text);

    struct Case {
        std::int32_t status;
        const std::string& sentence;
    };
    for (const Case& c :
         {Case{67, rejectedSentence}, Case{6, unavailableSentence}, Case{28, unavailableSentence}, Case{-1, unavailableSentence}}) {
        runner->status = c.status;
        EXPECT_EQ(verdictOf(CurlGoogleMailAppPasswordVerifier(runner), mailPassword), c.sentence) << c.status;
    }
}

TEST(MailAppPasswordCheck, OnlyAMailAppPasswordIsSentAndOnlyOnceNormalised) {
    auto runner = std::make_shared<RecordingRunner>();
    const OperatorCredentialValueValidator validator(std::make_shared<CurlGoogleMailAppPasswordVerifier>(runner));
    const SecretBytes opaque = validator.validate(secretOf("hcloud-0123456789abcdef\n").exposedView(),
                                                  OperatorCredentialCatalog::credential("hetzner-cloud-token"));
    EXPECT_EQ(exposedText(opaque), "hcloud-0123456789abcdef");
    EXPECT_EQ(runner->runs, 0);

    const OperatorCredential mail = OperatorCredentialCatalog::credential("mailbox-ops-app-password");
    const SecretBytes grouped = validator.validate(secretOf("abcd EFGH 1234 wxyz").exposedView(), mail);
    EXPECT_EQ(exposedText(grouped), mailPassword);
    EXPECT_EQ(runner->runs, 1);
    EXPECT_NE(runner->input.find("user = \"" + mailbox + ":" + mailPassword + "\""), std::string::npos);
    EXPECT_THROW((void)validator.validate(secretOf("short").exposedView(), mail), std::exception);
    EXPECT_EQ(runner->runs, 1) << "a value that does not normalise is never sent";
}

TEST(MailAppPasswordCheck, CurlLogsInToTheStandInAndTellsARefusalFromSilence) {
    testing::TemporaryFolder folder{"vt-mail-check"};
    standins::MailStandIn server(folder.path(), {"imap.gmail.com"});
    server.accept(mailbox, mailPassword);
    TestHooks::setHTTPSHostMapOverride(server.hostMap());
    TestHooks::setHTTPSTrustAnchorsOverride(server.authority());
    const CurlGoogleMailAppPasswordVerifier verifier;

    EXPECT_EQ(verdictOf(verifier, mailPassword), "passed");
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(server.logins()[0].user, mailbox);
    EXPECT_EQ(verdictOf(verifier, "zzzzEFGH1234wxyz"), rejectedSentence);
    EXPECT_EQ(server.logins().size(), 2u);

    // Nobody listening, then a server that takes the connection and never speaks.
    TestHooks::setHTTPSHostMapOverride(std::vector<std::string>{"imap.gmail.com:993:127.0.0.1:9"});
    EXPECT_EQ(verdictOf(verifier, mailPassword), unavailableSentence);
    TestHooks::setHTTPSHostMapOverride(server.hostMap());
    server.beSilent();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(verdictOf(verifier, mailPassword), unavailableSentence);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25)) << "curl's own limits end the check";
    TestHooks::setHTTPSHostMapOverride(std::nullopt);
    TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
}

}  // namespace
}  // namespace vantle
