// The vault model's reveal and copy: asked of the person first, the clipboard cleared after 30 s
// only while it still holds the copied value, and everything hidden and cleared on a lock.

#include "support/VaultWiring.h"
#include "support/VaultModelFixture.h"
#include "support/HumanAccess.h"
#include "support/ManualClock.h"

#include <algorithm>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using namespace vantle::testing;

// Only the lock session is wired here, with no authorization or clipboard, so the reveal is set up
// directly through setVisibleFields instead of through a prompt.
TEST_F(VaultModelTest, LockOfTheHumanAccessSessionHidesRevealedValues) {
    auto locks = std::make_shared<ManualLocks>();
    VaultWiring d;
    d.model.appRole = AppRole::admin;
    d.model.defaults = defaults;
    d.model.executor = queue;
    d.requests.humanAccess = locks;
    model = wireVaultModel(std::move(d));
    model->secretIntakeDesk()->setVisibleFields({"host:app:TOKEN"});
    // Asserted because the next line calls through it: if the wiring left the callback empty, the
    // test has to stop here.
    ASSERT_TRUE(locks->lock);
    locks->lock();
    EXPECT_TRUE(model->secretIntakeDesk()->visibleFields().empty());
    // The test still owns `locks`, so the callback the model registered outlives the model and
    // must cope with its target being gone.
    model.reset();
    locks->lock();  // a lock after the model is gone reaches nothing
}

// Fixture for the tests that need a person to answer. The doubles are shared between the fixture
// and the model, so a test can drive them (lock, advance the timer, answer a prompt) and read back
// what the model did to them. The model is not built in a set-up step; each test calls
// buildWithAccess when its script is ready.
class VaultModelAccessTest : public VaultModelTest {
protected:
    // Wires a new model around the same doubles. Calling it again in one test replaces the model,
    // while the clipboard, the timer and the recorded prompts carry over.
    void buildWithAccess() {
        VaultWiring d;
        d.model.appRole = AppRole::admin;
        d.model.defaults = defaults;
        d.model.executor = queue;
        d.model.now = [this] { return clock; };
        d.model.delayed = timer.runner();
        d.model.keychain = keychain;
        d.requests.humanAccess = locks;
        d.requests.humanAccessAuthorization = authorization;
        d.requests.clipboard = clipboard;
        model = wireVaultModel(std::move(d));
    }
    // Looks for the marker by name and payload together, so the same name with another payload
    // does not count. KDE's clipboard manager reads this hint to keep passwords out of its
    // history.
    bool hasHint() const {
        return std::find(clipboard->markers.begin(), clipboard->markers.end(),
                         std::pair<std::string, std::string>{"x-kde-passwordManagerHint", "secret"}) != clipboard->markers.end();
    }

    std::shared_ptr<ManualLocks> locks = std::make_shared<ManualLocks>();
    // Without a script it grants at once, which the plain copy tests rely on. A test sets `next`
    // to another verdict to refuse or fail, or resets it so that prompts wait in `pending` until
    // the test answers them.
    std::shared_ptr<ScriptedHumanAccess> authorization = std::make_shared<ScriptedHumanAccess>();
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    ManualTimer timer;
};

const SecretCatalogField token = field("TOKEN");
const SecretCatalogField other = field("OTHER");

TEST_F(VaultModelAccessTest, CopiedValueIsClearedAfter30SecondsOnlyWhileTheClipboardStillHoldsIt) {
    buildWithAccess();
    model->secretIntakeDesk()->setValue(secret("s3cret-A"), token);
    model->secretIntakeDesk()->copy(token);
    EXPECT_EQ(authorization->asked, (std::vector<std::string>{"Copy TOKEN"}));
    EXPECT_EQ(clipboard->text, "s3cret-A");
    EXPECT_TRUE(hasHint());
    EXPECT_EQ(model->statusMessage(), "Copied; clipboard clears in 30 seconds");

    // 29999 ms and then 1 ms more make exactly 30000 ms, so the deadline is checked from both
    // sides: still held just before it, gone on it.
    timer.advance(29999ms);
    EXPECT_EQ(clipboard->text, "s3cret-A");
    timer.advance(1ms);
    EXPECT_EQ(clipboard->text, std::nullopt);

    // A value the person replaced with text of their own is left alone.
    model->secretIntakeDesk()->copy(token);
    clipboard->replaceFromAnotherApp("the person's own text");
    // Counting the clear calls, as well as comparing the text, shows that the model does not even
    // attempt a clear once the text is no longer its own.
    const int clearsBefore = clipboard->clears;
    timer.advance(30s);
    EXPECT_EQ(clipboard->text, "the person's own text");
    EXPECT_EQ(clipboard->clears, clearsBefore);
    // The fingerprint was still reset: a lock now clears nothing either.
    locks->lock();
    EXPECT_EQ(clipboard->text, "the person's own text");
}

// On the test's timeline the copies happen at 0 s and 10 s, so their clearings would fall at 30 s
// and 40 s. A first clearing left running would wipe value-B after only 20 s of its own 30 s.
TEST_F(VaultModelAccessTest, ASecondCopyCancelsTheFirstClearing) {
    buildWithAccess();
    model->secretIntakeDesk()->setValue(secret("value-A"), token);
    model->secretIntakeDesk()->setValue(secret("value-B"), other);
    model->secretIntakeDesk()->copy(token);
    timer.advance(10s);
    model->secretIntakeDesk()->copy(other);
    timer.advance(20s);  // 30 s after the first copy: that clearing was cancelled
    EXPECT_EQ(clipboard->text, "value-B");
    timer.advance(10s);  // 30 s after the second
    EXPECT_EQ(clipboard->text, std::nullopt);
}

TEST_F(VaultModelAccessTest, LockHidesRevealedValuesAndClearsAnUnchangedCopyAtOnce) {
    buildWithAccess();
    model->secretIntakeDesk()->setValue(secret("s3cret"), token);
    model->secretIntakeDesk()->toggleReveal(token);
    EXPECT_EQ(model->secretIntakeDesk()->visibleFields(), (std::set<std::string>{token.id}));
    model->secretIntakeDesk()->copy(token);
    // Well short of the 30 s delay, so the clearing seen below can only come from the lock, not
    // from the timer.
    timer.advance(5s);
    locks->lock();
    EXPECT_TRUE(model->secretIntakeDesk()->visibleFields().empty());
    EXPECT_EQ(clipboard->text, std::nullopt);
    // Nothing is left for the 30 s mark: the person's later text survives it.
    clipboard->replaceFromAnotherApp("later");
    // 5 s + 60 s = 65 s after the copy, well past the point where its clearing was due.
    timer.advance(60s);
    EXPECT_EQ(clipboard->text, "later");
}

TEST_F(VaultModelAccessTest, RevealAndCopyAskOnlyWhenThereIsAValueAndHideWithoutAsking) {
    buildWithAccess();
    // A field that was never set and a field set to an empty string are treated alike: neither
    // opens a prompt, so the person is not asked to approve an action that has nothing to act on.
    model->secretIntakeDesk()->toggleReveal(token);  // no value
    model->secretIntakeDesk()->copy(token);
    model->secretIntakeDesk()->setValue(secret(""), token);
    model->secretIntakeDesk()->toggleReveal(token);
    model->secretIntakeDesk()->copy(token);
    EXPECT_TRUE(authorization->asked.empty());
    EXPECT_TRUE(model->secretIntakeDesk()->visibleFields().empty());
    EXPECT_EQ(clipboard->text, std::nullopt);

    model->secretIntakeDesk()->setValue(secret("v"), token);
    // The first toggle asks and shows, the second only hides. That is why exactly one prompt is
    // recorded for two calls.
    model->secretIntakeDesk()->toggleReveal(token);
    model->secretIntakeDesk()->toggleReveal(token);  // hiding asks nothing
    EXPECT_EQ(authorization->asked, (std::vector<std::string>{"Reveal TOKEN"}));
    EXPECT_TRUE(model->secretIntakeDesk()->visibleFields().empty());
}

TEST_F(VaultModelAccessTest, RefusedOrFailedAuthorizationLetsNothingOut) {
    struct Case {
        const char* situation;
        HumanAccessVerdict verdict;
        // What the model should report: nothing after a refusal, since the person chose it, and
        // the verdict's own text after a failure.
        std::optional<std::string> errorMessage;
    };
    const Case cases[] = {
        // Each verdict is built whole before it goes into the table: g++ 12 at -O3 otherwise
        // warns that the failure text of a half-built row may be destroyed uninitialised.
        {"prompt cancelled", HumanAccessVerdict{HumanAccessVerdict::Kind::refused, {}}, std::nullopt},
        {"authentication unavailable", HumanAccessVerdict{HumanAccessVerdict::Kind::failed, "Device authentication is unavailable"},
         "Device authentication is unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        authorization->next = c.verdict;
        // Rebuilt for each case so that an error message from one row cannot show up in the next.
        buildWithAccess();
        model->secretIntakeDesk()->setValue(secret("s3cret"), token);
        model->secretIntakeDesk()->toggleReveal(token);
        model->secretIntakeDesk()->copy(token);
        EXPECT_TRUE(model->secretIntakeDesk()->visibleFields().empty());
        EXPECT_EQ(clipboard->text, std::nullopt);
        EXPECT_EQ(model->errorMessage(), c.errorMessage);
        // Tasks are matched by their delay, so anything else the model schedules does not disturb
        // the check; only a pending clipboard clearing would fail it.
        EXPECT_TRUE(std::none_of(timer.tasks.begin(), timer.tasks.end(),
                                 [](const auto& task) { return task.first == SecretIntakeDesk::clipboardClearDelay; }));
    }
}

TEST_F(VaultModelAccessTest, CopyTakesTheValueAsItWasWhenAskedAndALockDuringThePromptWins) {
    // With no verdict scripted, prompts stay open in `pending`, which lets the test edit the value
    // or lock the session between question and answer.
    authorization->next.reset();
    buildWithAccess();
    model->secretIntakeDesk()->setValue(secret("before"), token);
    model->secretIntakeDesk()->copy(token);
    model->secretIntakeDesk()->setValue(secret("edited during the prompt"), token);
    ASSERT_EQ(authorization->pending.size(), 1u);
    // The grant applies to the value held when copy was called. Were it read at answer time, the
    // clipboard would get the edited text, which the person was not asked about.
    authorization->pending[0]({HumanAccessVerdict::Kind::granted, {}});
    EXPECT_EQ(clipboard->text, "before");

    // The session answers a prompt interrupted by a lock with a refusal: nothing is shown.
    model->secretIntakeDesk()->toggleReveal(token);
    // Answered prompts stay in the list, so this second question sits at index 1 and the next one
    // at index 2.
    ASSERT_EQ(authorization->pending.size(), 2u);
    locks->lock();
    authorization->pending[1]({HumanAccessVerdict::Kind::refused, {}});
    EXPECT_TRUE(model->secretIntakeDesk()->visibleFields().empty());

    // An answer that arrives after the model is gone reaches nothing.
    model->secretIntakeDesk()->copy(token);
    model.reset();
    authorization->pending[2]({HumanAccessVerdict::Kind::granted, {}});
}

// Both the session and the authorization are left out, and the model then behaves as if
// authentication had failed. The clipboard is wired on purpose: it stays empty because the copy
// was denied, not because there was nowhere to write.
TEST_F(VaultModelAccessTest, WithoutASessionNothingIsRevealedOrCopied) {
    VaultWiring d;
    d.model.appRole = AppRole::admin;
    d.model.defaults = defaults;
    d.model.executor = queue;
    d.model.delayed = timer.runner();
    d.requests.clipboard = clipboard;
    model = wireVaultModel(std::move(d));
    model->secretIntakeDesk()->setValue(secret("s3cret"), token);
    model->secretIntakeDesk()->toggleReveal(token);
    model->secretIntakeDesk()->copy(token);
    EXPECT_TRUE(model->secretIntakeDesk()->visibleFields().empty());
    EXPECT_EQ(clipboard->text, std::nullopt);
    EXPECT_EQ(model->errorMessage(), "Device authentication is unavailable");
}

}  // namespace
