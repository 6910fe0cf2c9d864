// The relay server is the installed copy's setting: an https URL read from the install's root-owned
// settings, and, where there is none or it is refused, every relay request (the join window's,
// the invite's, the lanes') says that this computer has no relay server set and how to set one.

#include "Vantle/Groups/JoinGroupModel.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "Vantle/Relay/RelayHTTP.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/TrialInstallSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace vantle {
namespace {

using testing::TrialInstallSettings;

// The refused rows sit next to accepted ones, so each pins one edge of the check. Port 8443
// passes, while 0, 65536, "44x" and a colon with nothing after it do not. "%2F" passes, "%zz" and
// "%2" do not. The upper-case scheme is refused, so the scheme is compared by exact case. The last
// row holds acceptable characters throughout, so its 22 + 2048 = 2070 characters are the one
// ground for refusing it.
TEST(RelayBaseURL, OnlyAnAbsoluteHttpsURLWithoutUserQueryOrFragmentIsARelay) {
    const struct {
        std::string url;
        bool acceptable;
    } cases[] = {
        {"https://relay.example/", true},
        {"https://relay.example", true},
        {"https://relay.example:8443/base/v1/", true},
        {"https://127.0.0.1:9/", true},
        {"https://[::1]:443/", true},
        {"https://[fd00::1]/", true},
        {"https://relay.example/a%2Fb/", true},
        {"http://relay.example/", false},
        {"HTTPS://relay.example/", false},
        {"file:///etc/passwd", false},
        {"", false},
        {"https://", false},
        {"https:///path", false},
        {"https://agent@relay.example/", false},
        {"https://relay.example/?next=https://other.example/", false},
        {"https://relay.example/#fragment", false},
        {"https://relay.example:0/", false},
        {"https://relay.example:65536/", false},
        {"https://relay.example:/", false},
        {"https://relay.example:44x/", false},
        {"https://-relay.example/", false},
        {"https://.relay.example/", false},
        {"https://relay example/", false},
        {"https://relay.example/\n", false},
        {"https://relay.example/%zz", false},
        {"https://relay.example/%2", false},
        {"https://[::1/", false},
        {"https://relay.example/" + std::string(2048, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(RelayBaseURL::isAcceptable(c.url), c.acceptable) << c.url;
}

class RelayFromTheInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so neither override below is touched on a machine that
        // cannot hold the trial install. TearDown still runs after a skip.
        if (const std::string reason = TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
        TestHooks::setRelayBaseURLOverride(std::nullopt);
        TestHooks::setInstallRootOverride(trial_.root());
    }
    // Runs before trial_ is destroyed, so the override never points at a root that has already
    // gone.
    void TearDown() override { TestHooks::setInstallRootOverride(std::nullopt); }

    TrialInstallSettings trial_;
};

// The rows share one trial install and run in order. "No setting" has to come first, while nothing
// is written yet, and the row that loosens the file's mode comes last, so no other row meets that
// mode.
TEST_F(RelayFromTheInstall, TheInstalledURLIsTheRelayAndAnythingElseSaysWhyThereIsNone) {
    const std::string howToSet(RelayBaseURL::howToSet);
    const std::string file = trial_.file(InstallSettings::relayURL).string();
    const struct {
        const char* situation;
        // Held as a function and run inside the loop. Writing while the table is being built would
        // leave every row looking at the last file.
        std::function<void()> install;
        std::string relay;
        std::string sentence;
    } rows[] = {
        {"no setting", [] {}, "", "This computer has no relay server set. " + howToSet},
        {"an https URL", [&] { trial_.write(InstallSettings::relayURL, "https://relay.example/"); }, "https://relay.example/", ""},
        {"a plain http URL", [&] { trial_.write(InstallSettings::relayURL, "http://relay.example/"); }, "",
         file + " is not used: it does not hold an https URL. " + howToSet},
        {"an https URL in a file others can write",
         [&] {
             // The URL is the same one that was accepted two rows up, so the mode alone can cause
             // the refusal. The write comes first because chmod needs an existing file.
             trial_.write(InstallSettings::relayURL, "https://relay.example/");
             ::chmod(file.c_str(), 0666);
         },
         "", file + " is not used: it can be changed by someone other than root. " + howToSet},
    };
    for (const auto& row : rows) {
        row.install();
        // A refused setting reads as an empty relay, the same as none at all. The sentence is what
        // tells the two apart, and it is empty when there is a relay.
        EXPECT_EQ(RelayBaseURL::current(), row.relay) << row.situation;
        EXPECT_EQ(RelayBaseURL::unavailableSentence(), row.sentence) << row.situation;
    }
    // The test build's stand-in relay comes before the install's setting.
    TestHooks::setRelayBaseURLOverride("https://127.0.0.1:9/");
    EXPECT_EQ(RelayBaseURL::current(), "https://127.0.0.1:9/");
    // Cleared here because TearDown resets the install root and not this override.
    TestHooks::setRelayBaseURLOverride(std::nullopt);
}

// Before, an empty relay reached the HTTP layer and the person read "The HTTP request is invalid".
TEST_F(RelayFromTheInstall, WithoutARelayTheJoinWindowTheRelayMailboxAndTheRequestsSayThereIsNone) {
    const std::string sentence = "This computer has no relay server set. " + std::string(RelayBaseURL::howToSet);
    // Fatal on purpose: with a relay set, the requests below would go out to it.
    ASSERT_EQ(RelayBaseURL::current(), "");

    // Each mailbox is constructed inside its lambda, so a throw from the constructor and one from
    // the call both land in the loop's try block.
    const std::function<void()> requests[] = {
        [] { (void)RelayHTTP::enrollmentLookup(RelayBaseURL::current(), "lookup"); },
        [] { (void)HTTPRelayMailbox(RelayBaseURL::current()).fetchTicket("123456"); },
        [] { (void)HTTPRelayMailbox(RelayBaseURL::current()).list(GroupId("grp_family"), DeviceKeyId("devkey_0123")); },
    };
    for (const auto& request : requests) {
        try {
            request();
            ADD_FAILURE() << "a request without a relay went through";
        } catch (const RelayNotSetError& none) {
            EXPECT_EQ(std::string(none.what()), sentence);
        }
    }

    // The join window's model, on the ports the app gives it.
    const auto model = JoinGroupModel::make(JoinGroupModel::installedPorts());
    // The code is typed with a space in the middle and still has to count as complete, otherwise
    // there would be no lookup to fail.
    model->setCode("123 456");
    ASSERT_TRUE(model->canLookUp());
    model->lookUp();
    // Read straight after lookUp(), so the message has to be in place by the time that call
    // returns.
    EXPECT_EQ(model->errorMessage(), sentence);
}

}  // namespace
}  // namespace vantle
