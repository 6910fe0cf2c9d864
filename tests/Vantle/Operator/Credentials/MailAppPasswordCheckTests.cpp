// The mail app-password check: only a normalised mail app password is sent, and real logins made
// in this process by the platform's libcurl against the stand-in IMAP service, with no program
// started for them.

#include "Vantle/Operator/Credentials/MailAppPasswordCheck.h"
#include "VantlePlatform/IMAPLogin.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/MailStandIn.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace vantle {
namespace {

const std::string mailPassword = "abcdEFGH1234wxyz";
const std::string mailbox = "ops@brassfield.example";

SecretBytes secretOf(const std::string& text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// A verifier that records what it was given, sending nothing.
struct RecordingVerifier final : GoogleMailAppPasswordVerifying {
    mutable int runs = 0;
    mutable std::string mailbox;
    mutable std::string password;
    void verify(const std::string& declared, const SecretBytes& value) const override {
        ++runs;
        mailbox = declared;
        password = std::string(exposedText(value));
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

// Every process whose parent is this one, from each of its threads' lists.
std::set<std::string> childrenOfThisProcess() {
    std::set<std::string> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        std::string pid;
        while (list >> pid) children.insert(pid);
    }
    return children;
}

const std::string rejectedSentence = "Google rejected this App Password for the declared mailbox; no credential was stored";
const std::string unavailableSentence = "Vantle could not reach Google Mail to verify the App Password; no credential was stored";

TEST(MailAppPasswordCheck, OnlyAMailAppPasswordIsSentAndOnlyOnceNormalised) {
    auto verifier = std::make_shared<RecordingVerifier>();
    const OperatorCredentialValueValidator validator(verifier);
    const SecretBytes opaque = validator.validate(secretOf("hcloud-0123456789abcdef\n").exposedView(),
                                                  OperatorCredentialCatalog::credential("hetzner-cloud-token"));
    EXPECT_EQ(exposedText(opaque), "hcloud-0123456789abcdef");
    EXPECT_EQ(verifier->runs, 0);

    const OperatorCredential mail = OperatorCredentialCatalog::credential("mailbox-ops-app-password");
    const SecretBytes grouped = validator.validate(secretOf("abcd EFGH 1234 wxyz").exposedView(), mail);
    EXPECT_EQ(exposedText(grouped), mailPassword);
    EXPECT_EQ(verifier->runs, 1);
    EXPECT_EQ(verifier->mailbox, mail.valueKind.mailbox);
    EXPECT_EQ(verifier->password, mailPassword);
    EXPECT_THROW((void)validator.validate(secretOf("short").exposedView(), mail), std::exception);
    EXPECT_EQ(verifier->runs, 1) << "a value that does not normalise is never sent";
}

// The login is made in this process: while the stand-in holds the LOGIN unanswered, this process
// has no child, and no program is found on a search path.
TEST(MailAppPasswordCheck, TheLoginIsMadeInThisProcessWithNoProgramStarted) {
    testing::TemporaryFolder folder{"vt-mail-inproc"};
    standins::MailStandIn server(folder.path(), {"imap.gmail.com"});
    server.accept(mailbox, mailPassword);
    TestHooks::setHTTPSHostMapOverride(server.hostMap());
    TestHooks::setHTTPSTrustAnchorsOverride(server.authority());
    const std::set<std::string> before = childrenOfThisProcess();
    std::set<std::string> duringLogin;
    int observed = 0;
    server.observeLogins([&] {
        ++observed;
        duringLogin = childrenOfThisProcess();
    });

    EXPECT_EQ(verdictOf(CurlGoogleMailAppPasswordVerifier(), mailPassword), "passed");
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(duringLogin, before) << "a child was running while the password was checked";
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(server.logins()[0].user, mailbox);
    EXPECT_EQ(server.logins()[0].password, mailPassword);
    server.observeLogins(nullptr);
    TestHooks::setHTTPSHostMapOverride(std::nullopt);
    TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
}

TEST(MailAppPasswordCheck, ALoginToTheStandInTellsARefusalFromSilence) {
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
    EXPECT_EQ(server.logins().size(), 2u) << "each check logs in afresh";
    EXPECT_EQ(verdictOf(verifier, "abcd\"EFGH\\1234wx"), rejectedSentence);
    EXPECT_EQ(server.logins().size(), 2u) << "what is no app password is not sent";

    // A server whose certificate this side does not trust gets no login.
    TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
    EXPECT_EQ(verdictOf(verifier, mailPassword), unavailableSentence);
    EXPECT_EQ(server.logins().size(), 2u);
    TestHooks::setHTTPSTrustAnchorsOverride(server.authority());

    // Nobody listening, then a server that takes the connection and never speaks.
    TestHooks::setHTTPSHostMapOverride(std::vector<std::string>{"imap.gmail.com:993:127.0.0.1:9"});
    EXPECT_EQ(verdictOf(verifier, mailPassword), unavailableSentence);
    TestHooks::setHTTPSHostMapOverride(server.hostMap());
    server.beSilent();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(verdictOf(verifier, mailPassword), unavailableSentence);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25)) << "the login's own limits end the check";
    TestHooks::setHTTPSHostMapOverride(std::nullopt);
    TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
}

// A line break or other control character in the user or password would become a command of its
// own on the connection: such a login is refused before anything is sent, and a host that is no
// host name is not reached.
TEST(MailAppPasswordCheck, TheLoginSendsNothingThatCouldBreakItsLine) {
    testing::TemporaryFolder folder{"vt-mail-lines"};
    standins::MailStandIn server(folder.path(), {"imap.gmail.com"});
    server.accept(mailbox, mailPassword);
    TestHooks::setHTTPSHostMapOverride(server.hostMap());
    TestHooks::setHTTPSTrustAnchorsOverride(server.authority());
    struct Case {
        std::string host;
        std::string user;
        std::string password;
        IMAPLogin::Outcome outcome;
    };
    const std::string nul("abcd\0EFGH", 9);
    for (const Case& c : {Case{"imap.gmail.com", mailbox + "\r\nA9 LOGOUT", mailPassword, IMAPLogin::Outcome::refused},
                          Case{"imap.gmail.com", mailbox, mailPassword + "\r\nA9 NOOP", IMAPLogin::Outcome::refused},
                          Case{"imap.gmail.com", mailbox, nul, IMAPLogin::Outcome::refused},
                          Case{"imap.gmail.com", "", mailPassword, IMAPLogin::Outcome::refused},
                          Case{"imap.gmail.com/INBOX", mailbox, mailPassword, IMAPLogin::Outcome::unreachable},
                          Case{"imap.gmail.com:143", mailbox, mailPassword, IMAPLogin::Outcome::unreachable}}) {
        std::ostringstream shown;
        shown << c.host << " / " << c.user.size() << " / " << c.password.size();
        EXPECT_EQ(IMAPLogin::attempt(c.host, c.user, secretOf(c.password)), c.outcome) << shown.str();
    }
    EXPECT_TRUE(server.logins().empty());
    EXPECT_EQ(IMAPLogin::attempt("imap.gmail.com", mailbox, secretOf(mailPassword)), IMAPLogin::Outcome::loggedIn);
    TestHooks::setHTTPSHostMapOverride(std::nullopt);
    TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
}

}  // namespace
}  // namespace vantle
