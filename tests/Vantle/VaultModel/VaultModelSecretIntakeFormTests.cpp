// The vault model's secret request form and local drafts, over the real Keychain item store in a
// stand-in protected state folder. Draft writes run on the model's own Keychain queue; the
// debounce runs on a clock the test moves; results come back through a main queue it drains.

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"

#include "Vantle/HumanAccess/HumanAccessSession.h"

#include "support/VaultWiring.h"
#include "support/ProtectedStateFixture.h"
#include "support/CatalogSource.h"
#include "support/DeviceOwner.h"
#include "support/HumanAccess.h"
#include "support/ManualClock.h"
#include "support/TemporaryFolder.h"
#include "support/TestMainQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unistd.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using vantle::testing::ManualTimer;
using vantle::testing::MemoryClipboard;
using vantle::testing::ScriptedCatalogSource;
using vantle::testing::ScriptedDeviceOwner;
using vantle::testing::TestMainQueue;

SecretBytes secret(std::string_view text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
std::string textOf(const SecretBytes& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

// Holds the Keychain queue inside one store call until the test opens it.
class Gate {
public:
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
        entered_ = false;
    }
    void passThrough() {
        std::unique_lock lock(mutex_);
        if (!armed_) return;
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !armed_; });
    }
    bool waitUntilEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        armed_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool entered_ = false;
};

// The real drafts store, counting the writes and deletes that reach it.
class CountingDrafts final : public DraftsKeychain {
public:
    explicit CountingDrafts(std::shared_ptr<DraftsKeychain> inner) : inner_(std::move(inner)) {}
    ~CountingDrafts() override {
        writeGate.open();
        listingGate.open();
    }
    void preflight() override { inner_->preflight(); }
    std::optional<SecretBytes> value(const std::string& account) override { return inner_->value(account); }
    void set(const SecretBytes& value, const std::string& account) override {
        ++writes;
        writeGate.passThrough();
        if (failing.contains(account)) throw KeychainError::status(-25291);
        inner_->set(value, account);
    }
    Gate writeGate;    // holds a write inside its store call
    Gate listingGate;  // holds a draft load at its listing
    void remove(const std::string& account) override {
        ++deletes;
        if (failing.contains(account)) throw KeychainError::status(-25291);
        inner_->remove(account);
    }
    std::set<std::string> failing;  // accounts whose writes and deletes fail
    std::set<std::string> accounts() override {
        listingGate.passThrough();
        return inner_->accounts();
    }
    std::atomic<int> writes{0};
    std::atomic<int> deletes{0};

private:
    std::shared_ptr<DraftsKeychain> inner_;
};

SecretCatalogField field(const std::string& key, bool optional = false) {
    return SecretCatalogField{std::nullopt, "host:app:" + key, key, optional};
}

const BridgeDate fixedNow = BridgeDate(std::chrono::seconds(1'800'000'000));

AgentSecretRequest intakeRequest(std::vector<std::string> fields, AgentRequestKind kind = AgentRequestKind::secretIntake,
                                 std::optional<std::string> expectedKeyId = std::nullopt) {
    return AgentSecretRequest("00000000-0000-4000-8000-000000000001", fixedNow - 10s, std::move(expectedKeyId), fixedNow + 3590s, kind,
                              "acme-api", std::move(fields), "Deploy the billing worker", "Claude");
}

class VaultModelSecretFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        temporary.emplace("vault-form");
        folder = temporary->path();
        defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
        store = std::make_shared<KeychainStore>(std::string(KeychainStore::draftsService), KeychainBackend::dataProtection, nullptr, items);
        drafts = std::make_shared<CountingDrafts>(std::make_shared<KeychainDraftsStore>(store));
        catalogSource->answer.version = 1;
        catalogSource->answer.projects = {SecretCatalogProject{{token, url}, "acme-api"}, SecretCatalogProject{{web}, "acme-web"}};
    }
    void TearDown() override {
        model.reset();
        queue->settle();
        temporary.reset();
    }

    void build() {
        vantle::testing::VaultWiring d;
        d.model.client = catalogSource;
        d.model.keychain = drafts;
        d.model.appRole = AppRole::admin;
        d.model.defaults = defaults;
        d.model.defaultOperatorID = "ops@example.com";
        d.model.executor = queue;
        d.model.now = [] { return fixedNow; };
        d.model.background = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
        d.model.delayed = timer.runner();
        d.requests.clipboard = clipboard;
        if (session) {
            d.requests.humanAccess = session;
            d.requests.humanAccessAuthorization = session;
        }
        model = vantle::testing::wireVaultModel(std::move(d));
        bool finished = false;
        model->start([&] { finished = true; });
        ASSERT_TRUE(queue->runUntil([&] { return finished; }));
        ASSERT_TRUE(queue->runUntil([&] { return !model->secretIntakeDesk()->isLoadingDrafts(); }));
    }

    std::optional<std::string> stored(const SecretCatalogField& f) {
        auto value = store->value(f.id);
        if (!value) return std::nullopt;
        return textOf(*value);
    }
    std::optional<std::string> shown(const SecretCatalogField& f) {
        auto found = model->secretIntakeDesk()->values().find(f.id);
        if (found == model->secretIntakeDesk()->values().end()) return std::nullopt;
        return textOf(found->second);
    }
    // Lets the pending draft writes run; the caller waits for what they should bring (landed()),
    // or, where nothing should reach the store, for the main queue to fall quiet.
    void writeDrafts() {
        timer.advance(LocalDraftStore::writeDelay);
        queue->settle();
    }
    // Runs the main queue until the condition holds: every Keychain result lands there.
    bool landed(const std::function<bool()>& condition) { return queue->runUntil(condition); }

    vantle::testing::ProtectedStateStandIn state;
    std::optional<vantle::testing::TemporaryFolder> temporary;
    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<KeychainItems> items;
    std::shared_ptr<KeychainStore> store;
    std::shared_ptr<CountingDrafts> drafts;
    std::shared_ptr<ScriptedCatalogSource> catalogSource = std::make_shared<ScriptedCatalogSource>();
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    std::shared_ptr<HumanAccessSession> session;  // none: reveal and copy are refused
    std::shared_ptr<TestMainQueue> queue = std::make_shared<TestMainQueue>();
    ManualTimer timer;
    std::shared_ptr<VaultModel> model;

    const SecretCatalogField token = field("ACME_API_TOKEN");
    const SecretCatalogField url = field("ACME_API_DB_URL", true);
    const SecretCatalogField web = field("ACME_WEB_KEY");
};

// ---- Drafts ------------------------------------------------------------------------------------

TEST_F(VaultModelSecretFormTest, TenEditsWithinTheDelayMakeOneKeychainWriteOfTheLastValue) {
    build();
    for (int i = 0; i < 10; ++i) {
        model->secretIntakeDesk()->setValue(secret("draft-" + std::to_string(i)), token);
        timer.advance(LocalDraftStore::writeDelay - 1ms);
    }
    EXPECT_EQ(drafts->writes, 0);
    writeDrafts();
    ASSERT_TRUE(landed([&] { return model->secretIntakeDesk()->persistedDraftIds().contains(token.id); }));
    EXPECT_EQ(drafts->writes, 1);
    EXPECT_EQ(stored(token), "draft-9");
    EXPECT_TRUE(model->secretIntakeDesk()->persistedDraftIds().contains(token.id));

    // Typed and cleared again before the write: no Keychain call at all.
    model->secretIntakeDesk()->setValue(secret("x"), url);
    model->secretIntakeDesk()->setValue(secret(""), url);
    writeDrafts();
    EXPECT_EQ(drafts->writes + drafts->deletes, 1);

    // Clearing a stored draft deletes its item.
    model->secretIntakeDesk()->setValue(secret(""), token);
    writeDrafts();
    ASSERT_TRUE(landed([&] { return !model->secretIntakeDesk()->persistedDraftIds().contains(token.id); }));
    EXPECT_EQ(drafts->deletes, 1);
    EXPECT_EQ(stored(token), std::nullopt);
    EXPECT_FALSE(model->secretIntakeDesk()->persistedDraftIds().contains(token.id));
}

TEST_F(VaultModelSecretFormTest, AProjectSwitchInsideTheDelayKeepsTheDraft) {
    struct Case {
        const char* situation;
        std::optional<std::string> storedBefore;
    };
    for (const Case& c : {Case{"new text with no stored draft", std::nullopt}, Case{"edit of a stored draft", "older"}}) {
        SCOPED_TRACE(c.situation);
        if (c.storedBefore)
            store->set(*c.storedBefore, token.id);
        else
            store->remove(token.id);
        build();
        ASSERT_EQ(shown(token), c.storedBefore);

        model->secretIntakeDesk()->setValue(secret("typed just before the switch"), token);
        timer.advance(100ms);
        model->select("acme-web");
        writeDrafts();
        EXPECT_TRUE(landed([&] { return stored(token) == "typed just before the switch"; }));

        model->select("acme-api");
        EXPECT_TRUE(landed([&] { return !model->secretIntakeDesk()->isLoadingDrafts(); }));
        EXPECT_EQ(shown(token), "typed just before the switch");
        model.reset();
        queue->settle();
    }
}

TEST_F(VaultModelSecretFormTest, FlushWritesThePendingFieldsInFormOrderAndTheDelayedWritesDoNothingMore) {
    build();
    bool flushed = false;
    model->secretIntakeDesk()->flushPendingDraftWrites([&] { flushed = true; });
    EXPECT_TRUE(flushed);  // nothing pending: at once

    model->secretIntakeDesk()->setValue(secret("u"), url);
    model->secretIntakeDesk()->setValue(secret("t"), token);
    flushed = false;
    model->secretIntakeDesk()->flushPendingDraftWrites([&] { flushed = true; });
    ASSERT_TRUE(queue->runUntil([&] { return flushed; }));
    EXPECT_EQ(stored(token), "t");
    EXPECT_EQ(stored(url), "u");
    writeDrafts();
    EXPECT_EQ(drafts->writes, 2);
}

TEST_F(VaultModelSecretFormTest, DraftsLoadOnSelectionAndTextTypedDuringTheLoadWins) {
    store->set("stored-token", token.id);
    store->set("stored-url", url.id);
    build();
    EXPECT_EQ(shown(token), "stored-token");
    EXPECT_EQ(model->secretIntakeDesk()->state(token), SecretIntakeDesk::KeyState::drafted);

    // A second visit reads nothing from the Keychain and shows the cached drafts at once.
    model->select("acme-web");
    ASSERT_TRUE(landed([&] { return !model->secretIntakeDesk()->isLoadingDrafts(); }));
    store->set("changed behind the model's back", token.id);
    model->select("acme-api");
    EXPECT_FALSE(model->secretIntakeDesk()->isLoadingDrafts());
    EXPECT_EQ(shown(token), "stored-token");

    // Deleting the drafts clears memory at once and the items in the background.
    model->deleteLocalDrafts("acme-api");
    EXPECT_TRUE(model->secretIntakeDesk()->values().empty());
    ASSERT_TRUE(landed([&] { return model->statusMessage() == "Deleted local drafts for acme-api; production was not changed"; }));
    EXPECT_EQ(stored(token), std::nullopt);
    EXPECT_EQ(stored(url), std::nullopt);
}

// Text typed while a project's drafts load is newer than what the load reads: it stays in the form,
// and it is what the project shows on its next visit (not the older stored draft). Until the load
// ends an untouched field reads "Checking…".
TEST_F(VaultModelSecretFormTest, TextTypedWhileTheDraftsLoadOutlivesTheLoad) {
    build();
    model->select("acme-web");  // its drafts are cached from now on: coming back to it loads nothing
    ASSERT_TRUE(landed([&] { return !model->secretIntakeDesk()->isLoadingDrafts(); }));

    struct Case {
        const char* situation;
        bool stayOnTheProject;  // else the person moves back to acme-web before the load lands
    };
    for (const Case& c : {Case{"the load lands while the project is shown", true}, Case{"the load lands after a switch", false}}) {
        SCOPED_TRACE(c.situation);
        // acme-api uncached, with older drafts in the Keychain.
        model->deleteLocalDrafts("acme-api");
        ASSERT_TRUE(landed([&] { return !stored(token) && !stored(url); }));
        queue->settle();
        store->set("older-token", token.id);
        store->set("stored-url", url.id);

        drafts->listingGate.arm();
        model->select("acme-api");
        ASSERT_TRUE(drafts->listingGate.waitUntilEntered());
        ASSERT_TRUE(model->secretIntakeDesk()->isLoadingDrafts());
        EXPECT_EQ(model->secretIntakeDesk()->state(token), SecretIntakeDesk::KeyState::checking);
        model->secretIntakeDesk()->setValue(secret("newer-token"), token);
        EXPECT_EQ(model->secretIntakeDesk()->state(token), SecretIntakeDesk::KeyState::drafted);
        EXPECT_EQ(model->secretIntakeDesk()->state(url), SecretIntakeDesk::KeyState::checking);
        if (!c.stayOnTheProject) model->select("acme-web");
        drafts->listingGate.open();
        ASSERT_TRUE(landed([&] { return model->secretIntakeDesk()->persistedDraftIds().contains(url.id); }));
        queue->settle();
        if (c.stayOnTheProject) {
            EXPECT_FALSE(model->secretIntakeDesk()->isLoadingDrafts());
            EXPECT_EQ(shown(token), "newer-token");
            EXPECT_EQ(shown(url), "stored-url");
            model->select("acme-web");
        }
        EXPECT_TRUE(landed([&] { return stored(token) == "newer-token"; }));

        model->select("acme-api");
        EXPECT_FALSE(model->secretIntakeDesk()->isLoadingDrafts()) << "the drafts are cached";
        EXPECT_EQ(shown(token), "newer-token");
        EXPECT_EQ(shown(url), "stored-url");
        model->select("acme-web");
    }
}

// A write already inside its store call when the field is edited again must leave the newer edit
// pending: a flush then writes the newer text.
TEST_F(VaultModelSecretFormTest, ANewerEditSurvivesTheCompletionOfAnOlderWrite) {
    build();
    drafts->writeGate.arm();
    model->secretIntakeDesk()->setValue(secret("first"), token);
    timer.advance(LocalDraftStore::writeDelay);
    ASSERT_TRUE(drafts->writeGate.waitUntilEntered());
    model->secretIntakeDesk()->setValue(secret("second"), token);
    drafts->writeGate.open();
    ASSERT_TRUE(landed([&] { return model->secretIntakeDesk()->persistedDraftIds().contains(token.id); }));
    queue->settle();
    EXPECT_EQ(stored(token), "first");

    bool flushed = false;
    model->secretIntakeDesk()->flushPendingDraftWrites([&] { flushed = true; });
    ASSERT_TRUE(landed([&] { return flushed; }));
    EXPECT_EQ(stored(token), "second");
    EXPECT_EQ(drafts->writes, 2);
}

TEST_F(VaultModelSecretFormTest, FailedKeychainWorkIsReportedAndLeavesWhatIsKnownStored) {
    store->set("stored-token", token.id);
    store->set("stored-url", url.id);
    build();
    ASSERT_TRUE(model->secretIntakeDesk()->persistedDraftIds().contains(url.id));

    // A failed write keeps the value in the form and says which key could not be saved.
    drafts->failing = {url.id};
    model->secretIntakeDesk()->setValue(secret(""), url);
    writeDrafts();
    ASSERT_TRUE(landed([&] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(model->errorMessage(), "Could not save the local draft for ACME_API_DB_URL to the key store.");
    EXPECT_TRUE(model->secretIntakeDesk()->persistedDraftIds().contains(url.id));  // the delete failed: the item is still there
    EXPECT_EQ(stored(url), "stored-url");

    // Deleting the project's drafts goes on past the failed item, clears memory anyway and says so.
    model->deleteLocalDrafts("acme-api");
    EXPECT_TRUE(model->secretIntakeDesk()->values().empty());
    EXPECT_TRUE(model->secretIntakeDesk()->persistedDraftIds().empty());
    ASSERT_TRUE(landed([&] { return model->errorMessage() == "Some local drafts for acme-api could not be deleted."; }));
    EXPECT_EQ(stored(token), std::nullopt);
    EXPECT_EQ(stored(url), "stored-url");
}

// ---- Quitting -----------------------------------------------------------------------------------

// Quitting ends the human-access window like a lock of the desktop, and a value copied from the
// app does not stay on the clipboard after it.
TEST_F(VaultModelSecretFormTest, QuittingLocksTheSessionAndClearsACopiedValue) {
    HumanAccessSession::Dependencies sessionDependencies;
    sessionDependencies.policyStore = std::make_shared<VolatileHumanAccessPolicyStore>(HumanAccessPolicy::fifteenMinutes);
    auto owner = std::make_shared<ScriptedDeviceOwner>();
    owner->approvesAll = true;
    sessionDependencies.authenticator = owner;
    sessionDependencies.executor = queue;
    sessionDependencies.delayed = [](std::chrono::nanoseconds, std::function<void()>) {};
    session = HumanAccessSession::make(std::move(sessionDependencies));
    build();
    model->secretIntakeDesk()->setValue(secret("copied-value"), token);
    model->secretIntakeDesk()->copy(token);
    ASSERT_TRUE(landed([&] { return clipboard->text.has_value(); }));
    ASSERT_EQ(clipboard->text, "copied-value");
    ASSERT_TRUE(session->isOpen());
    const auto generation = session->lockGeneration();

    session->applicationWillTerminate();
    EXPECT_FALSE(session->isOpen());
    EXPECT_EQ(session->lockGeneration(), generation + 1);
    EXPECT_EQ(clipboard->text, std::nullopt);

    // Text the person copied elsewhere since then is theirs and stays.
    model->secretIntakeDesk()->copy(token);
    ASSERT_TRUE(landed([&] { return clipboard->text.has_value(); }));
    clipboard->text = "the person's own text";
    session->applicationWillTerminate();
    EXPECT_EQ(clipboard->text, "the person's own text");
}

// ---- Form --------------------------------------------------------------------------------------

TEST_F(VaultModelSecretFormTest, SubmitIsEnabledByTheRulesOfEachMode) {
    build();
    const AgentSecretRequest request = intakeRequest({url.key});

    // Editor: the required field filled is enough, with a reason; blanks count as filled.
    model->secretIntakeDesk()->setValue(secret("   "), token);
    EXPECT_TRUE(model->secretIntakeDesk()->canSubmit());
    model->setReason("  ");
    EXPECT_FALSE(model->secretIntakeDesk()->canSubmit());
    model->setReason("rotation");
    model->setOperatorID(" \n");
    EXPECT_FALSE(model->secretIntakeDesk()->canSubmit());
    model->setOperatorID("ops@example.com");

    // Agent request: every requested field, optional ones too.
    try {
        model->secretIntakeDesk()->activate(request, {url}, false);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(model->statusMessage(), "Waiting for the requested secret");
    EXPECT_FALSE(model->secretIntakeDesk()->canSubmit());
    model->secretIntakeDesk()->setValue(secret("w"), url);
    EXPECT_TRUE(model->secretIntakeDesk()->canSubmit());
    // An agent prompt ignores the search.
    model->setSearchQuery("no such key");
    EXPECT_EQ(model->secretIntakeDesk()->filteredFields(), (std::vector<SecretCatalogField>{url}));
}

TEST_F(VaultModelSecretFormTest, PastedRowsFillTheMatchingFieldsAndReportWhatWasSkipped) {
    catalogSource->answer.projects[0].fields.push_back(field("TOKEN"));  // "TOKEN" is also ACME_API_TOKEN without its prefix
    struct Case {
        const char* situation;
        std::optional<std::string> clipboardText;
        std::optional<std::string> error;   // the error line, when nothing was pasted
        std::optional<std::string> status;  // the announcement, when something was
        std::optional<std::string> url;     // the value of ACME_API_DB_URL afterwards
    };
    const Case cases[] = {
        {"no text", std::nullopt, "The clipboard does not contain key/value text", std::nullopt, std::nullopt},
        {"only unknown and ambiguous names", "OTHER=1\nTOKEN=ambiguous", "No pasted rows matched this project's declared keys",
         std::nullopt, std::nullopt},
        {"prefix optional, later row wins", "export db_url=postgres://x\nACME_API_DB_URL=second", std::nullopt,
         "Pasted and masked 2 values", "second"},
        {"some skipped", "DB_URL=u\nbare line\nUNKNOWN=1", std::nullopt, "Pasted 1; skipped 2 unknown or malformed rows", "u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        build();
        clipboard->text = c.clipboardText;
        model->secretIntakeDesk()->pasteRowsFromClipboard();
        EXPECT_EQ(model->errorMessage(), c.error);
        if (c.status) {
            EXPECT_EQ(model->statusMessage(), c.status);
        }
        EXPECT_EQ(shown(url), c.url);
        EXPECT_EQ(shown(token), std::nullopt);
        EXPECT_TRUE(model->secretIntakeDesk()->visibleFields().empty());
        model.reset();
        queue->settle();
    }
}

}  // namespace
