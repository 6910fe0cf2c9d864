// The control model over the real device-owner check (scripted through the test build's seam) and
// a launcher of the stand-in bundle.

#include "Vantle/Recovery/Launch/PersonalRecoveryControlModel.h"
#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "support/RecoveryLaunchFixture.h"
#include "support/TestMainQueue.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantle {
namespace {

namespace fs = std::filesystem;

class PersonalRecoveryControlModelTest : public testing::RecoveryLaunchFixture {
protected:
    void SetUp() override {
        RecoveryLaunchFixture::SetUp();
        TestHooks::setDeviceAuthenticationScriptOverride(home_.path() / "device-auth-script");
    }
    void TearDown() override {
        TestHooks::setDeviceAuthenticationScriptOverride(std::nullopt);
        RecoveryLaunchFixture::TearDown();
    }
    void answers(const std::string& lines) { std::ofstream(home_.path() / "device-auth-script") << lines; }
    std::shared_ptr<PersonalRecoveryControlModel> model() {
        return PersonalRecoveryControlModel::make(std::make_shared<DeviceAuthenticator>(), queue_,
                                                  [] { return RecoveryHelperLauncher::make(testing::standInBundle()); });
    }

    // Runs the main queue until the condition holds, also when it turns on something outside
    // the queue (the helper's notes).
    bool runUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            queue_->runUntil(condition, std::chrono::milliseconds(20));
        }
        return true;
    }

    std::shared_ptr<testing::TestMainQueue> queue_ = std::make_shared<testing::TestMainQueue>();
};

TEST_F(PersonalRecoveryControlModelTest, TheReasonNamesTheDomain) {
    using P = RecoveryIsolationPurpose;
    EXPECT_EQ(PersonalRecoveryControlModel::reasonText(P::createPhrase, PhraseRootDomain("alpha")),
              "Create the Recovery Phrase for project alpha.");
    EXPECT_EQ(PersonalRecoveryControlModel::reasonText(P::createPhrase, PhraseRootDomain::personal()),
              "Create your personal Recovery Phrase.");
    EXPECT_EQ(PersonalRecoveryControlModel::reasonText(P::recordPhrase, PhraseRootDomain("alpha")),
              "Record the existing Recovery Phrase for project alpha on this computer.");
    EXPECT_EQ(PersonalRecoveryControlModel::reasonText(P::enrollPersonal, std::nullopt),
              "Set up personal recovery with two independent encrypted copies.");
    EXPECT_EQ(PersonalRecoveryControlModel::reasonText(P::restorePersonal, std::nullopt),
              "Restore protected state on this computer from personal recovery.");
}

TEST_F(PersonalRecoveryControlModelTest, ARefusedPromptStartsNothing) {
    answers("cancel\n");
    const auto control = model();
    // `returned` comes once the refusal is published.
    std::vector<std::string> returned;
    control->begin(RecoveryIsolationPurpose::enrollPersonal, std::nullopt, nullptr,
                   [&] { returned.push_back(control->isActive() ? "active" : control->errorMessage().value_or("no error")); });
    EXPECT_TRUE(control->isActive());
    EXPECT_TRUE(returned.empty());
    ASSERT_TRUE(runUntil([&] { return !control->isActive(); }));
    EXPECT_TRUE(control->errorMessage());
    EXPECT_EQ(returned, std::vector<std::string>{*control->errorMessage()});
    EXPECT_FALSE(control->statusMessage());
    EXPECT_FALSE(fs::exists(home_.path() / "recovery-helper-log"));
    EXPECT_FALSE(lease());
}

TEST_F(PersonalRecoveryControlModelTest, ARunTheHelperCancelsClosesQuietly) {
    answers("allow\n");
    script("cancel wait");
    const auto control = model();
    // `returned` comes once the helper has been started, while its run goes on.
    int returned = 0;
    control->begin(RecoveryIsolationPurpose::restorePersonal, std::nullopt, nullptr, [&] {
        EXPECT_TRUE(control->isActive());
        ++returned;
    });
    ASSERT_TRUE(runUntil([&] { return helperSays("waiting") || !control->isActive(); }));
    ASSERT_TRUE(control->isActive()) << control->errorMessage().value_or("");
    EXPECT_EQ(returned, 1);
    // A second begin during the run changes nothing, and returns at once.
    control->begin(RecoveryIsolationPurpose::createPhrase, PhraseRootDomain::personal(), nullptr, [&] { returned += 10; });
    EXPECT_EQ(returned, 11);
    EXPECT_TRUE(control->isActive());
    letHelperContinue();
    ASSERT_TRUE(runUntil([&] { return !control->isActive(); }));
    EXPECT_EQ(control->statusMessage(), "Personal recovery closed.");
    EXPECT_FALSE(control->errorMessage());
    EXPECT_FALSE(lease());
}

// A helper that ends before its ceremony (here it exits once started; on Wayland a compositor may
// cut it off) leaves the person a sentence of what stopped and what that left, never the
// channel's own error.
TEST_F(PersonalRecoveryControlModelTest, AHelperThatEndsEarlyLeavesThePersonsSentence) {
    struct Case {
        RecoveryIsolationPurpose purpose;
        std::optional<PhraseRootDomain> domain;
        const char* left;
    };
    const Case cases[] = {
        {RecoveryIsolationPurpose::restorePersonal, std::nullopt, "Nothing was restored, and nothing on this computer changed."},
        {RecoveryIsolationPurpose::createPhrase, PhraseRootDomain::personal(),
         "No Recovery Phrase was created, and nothing on this computer changed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PersonalRecoveryControlModel::successText(c.purpose));
        answers("allow\n");
        script("exit");
        const auto control = model();
        control->begin(c.purpose, c.domain, nullptr);
        ASSERT_TRUE(runUntil([&] { return control->errorMessage().has_value() && !control->isActive(); }));
        EXPECT_EQ(*control->errorMessage(), PersonalRecoveryControlModel::helperEndedText(c.purpose));
        EXPECT_EQ(*control->errorMessage(), std::string("The Vantle Recovery window ended before the ceremony finished, so it stopped. ") +
                                                c.left + " Start it again from this window when you are ready.");
        EXPECT_FALSE(lease());
    }
}

TEST_F(PersonalRecoveryControlModelTest, AModelReleasedDuringARunStillClosesItsLease) {
    answers("allow\n");
    script("cancel wait");
    {
        const auto control = model();
        control->begin(RecoveryIsolationPurpose::restorePersonal, std::nullopt, nullptr);
        ASSERT_TRUE(runUntil([&] { return helperSays("waiting"); }));
    }
    letHelperContinue();
    EXPECT_TRUE(runUntil([&] { return !fs::exists(RecoveryIsolationLeaseStore::rootPath() / "lease.json"); }));
    EXPECT_FALSE(lease());
}

// A run that ends, started from any window, tells every window that shows what runs store (the
// Recovery window reads its phrases again), as long as that window lives.
TEST_F(PersonalRecoveryControlModelTest, TheEndOfAnyRunTellsTheWindowsThatLive) {
    answers("allow\n");
    script("cancel");
    auto shown = std::make_shared<int>(0);
    auto closed = std::make_shared<int>(0);
    int shownEnds = 0, closedEnds = 0;
    PersonalRecoveryControlModel::addRunEndObserver(shown, [&] { ++shownEnds; });
    PersonalRecoveryControlModel::addRunEndObserver(closed, [&] { ++closedEnds; });
    closed.reset();
    const auto elsewhere = model();
    elsewhere->begin(RecoveryIsolationPurpose::restorePersonal, std::nullopt, nullptr);
    ASSERT_TRUE(runUntil([&] { return !elsewhere->isActive(); }));
    EXPECT_EQ(shownEnds, 1);
    EXPECT_EQ(closedEnds, 0);
}

// A record-phrase run for an archive: the root the helper returns (the stand-in's 32 bytes of
// 0x11) opens none of the archive's recipients, so it is refused and never stored.
TEST_F(PersonalRecoveryControlModelTest, ARootThatOpensNoneOfTheArchiveIsRecipientsIsNeverStored) {
    answers("allow\nallow\n");
    script("phrase");
    int stores = 0;
    const auto control = PersonalRecoveryControlModel::make(std::make_shared<DeviceAuthenticator>(), queue_, [&stores] {
        auto launcher = RecoveryHelperLauncher::make(testing::standInBundle());
        launcher->setPhraseRootStore([&stores](const PhraseRootDomain&, const SecretBytes&) { ++stores; });
        return launcher;
    });
    control->begin(RecoveryIsolationPurpose::recordPhrase, PhraseRootDomain::personal(), nullptr, {},
                   {RecipientKeyCrypto::publicKey(Bytes(32, 0x22)).keyId()});
    ASSERT_TRUE(runUntil([&] { return !control->isActive(); }));
    EXPECT_EQ(stores, 0);
    EXPECT_EQ(control->errorMessage(), "Those words do not open this archive, so nothing was stored");
    EXPECT_TRUE(helperSays("phrase-request personal"));

    // The archive's own root is stored.
    script("phrase");
    control->clearErrorMessage();
    control->begin(RecoveryIsolationPurpose::recordPhrase, PhraseRootDomain::personal(), nullptr, {},
                   {RecipientKeyCrypto::publicKey(Bytes(32, 0x11)).keyId()});
    ASSERT_TRUE(runUntil([&] { return !control->isActive(); }));
    EXPECT_EQ(stores, 1) << control->errorMessage().value_or("");
}

}  // namespace
}  // namespace vantle
