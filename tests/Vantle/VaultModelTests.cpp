// The vault model driven headless: a fake production tool, a fake catalog cache and Keychain
// probe, real user defaults in a temporary folder, and a main queue that the test runs.

#include "Vantle/VaultModel/VaultModel.h"

#include "Vantle/Production/SchemaCacheStore.h"
#include "VantlePlatform/FileLock.h"
#include "VantlePlatform/PrivateFiles.h"

#include "VantleCredentialProtocol/OperatorCredentialCatalog.h"
#include "support/TestMainQueue.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using vantle::testing::TestMainQueue;

// The length comes from the view, so empty text gives a secret of zero bytes. The reveal and copy
// tests use that to check that an empty value counts as no value.
SecretBytes secret(std::string_view text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// The id is the key behind a fixed prefix, so tests can write "host:app:TOKEN" by hand where the
// model expects a field id. Two projects that declare the same key therefore share that id.
SecretCatalogField field(const std::string& key) {
    SecretCatalogField f;
    f.id = "host:app:" + key;
    f.key = key;
    return f;
}

// Projects and keys keep the order given here, and tests compare the model's project list in that
// order. An empty key list gives a project without fields. Pass another version to get a catalog
// that the model must refuse from its cache.
SecretCatalog catalogOf(const std::vector<std::pair<std::string, std::vector<std::string>>>& projects, std::int64_t version = 1) {
    SecretCatalog catalog;
    catalog.version = version;
    for (const auto& [name, keys] : projects) {
        SecretCatalogProject project;
        project.project = name;
        for (const auto& key : keys) project.fields.push_back(field(key));
        catalog.projects.push_back(project);
    }
    return catalog;
}

// The production tool's catalog: a fixed answer or failure, optionally held back until released.
class FakeCatalogSource final : public ProductionCatalogSource {
public:
    // The call is counted before it waits, so the counter also includes a call still in progress.
    // A held source blocks the calling thread until release(), and only then looks at the failure
    // and the answer. The counter is atomic because the model makes this call away from the thread
    // that runs the test's queue.
    SecretCatalog catalog() override {
        ++calls;
        if (held) gate.wait();
        if (failure) throw std::runtime_error(*failure);
        return answer;
    }
    // Call this at most once per source: a promise accepts one value, and a second set_value
    // throws.
    void release() { opened.set_value(); }

    SecretCatalog answer;
    std::optional<std::string> failure;
    bool held = false;
    std::atomic<int> calls{0};

private:
    // Must stay declared above the gate. Members are initialised in declaration order, and the
    // gate takes its future from this promise.
    std::promise<void> opened;

public:
    // A shared future lets several catalog calls wait on the same gate, and once it is opened
    // later calls pass straight through.
    std::shared_future<void> gate = opened.get_future().share();
};

class FakeCatalogCache final : public CatalogCache {
public:
    // Seven days in seconds. The age tests place a cached catalog exactly on this limit and one
    // second beyond it.
    std::chrono::seconds maxAge() const override { return 604800s; }
    std::optional<CachedCatalog> load() override { return stored; }
    // Keeps the history of saves and also replaces the stored entry, so a second model built in
    // the same test would load what the first one saved.
    void save(const SecretCatalog& catalog, BridgeDate now) override {
        saves.push_back(catalog);
        stored = CachedCatalog{now, catalog};
    }
    std::optional<CachedCatalog> stored;
    std::vector<SecretCatalog> saves;
};

// Only preflight() is counted, so a count of zero means that the model did not even ask whether
// the Keychain can be used. The stored items are guarded by the mutex; the failure switch is a
// plain flag that a test sets before it starts the model.
class FakeKeychain final : public DraftsKeychain {
public:
    void preflight() override {
        ++calls;
        if (fails) throw std::runtime_error("The Keychain is locked");
    }
    std::optional<SecretBytes> value(const std::string& account) override {
        std::lock_guard lock(mutex);
        auto found = items.find(account);
        if (found == items.end()) return std::nullopt;
        return SecretBytes(ByteView(found->second));
    }
    void set(const SecretBytes& value, const std::string& account) override {
        std::lock_guard lock(mutex);
        items[account] = Bytes(value.exposedView().begin(), value.exposedView().end());
    }
    void remove(const std::string& account) override {
        std::lock_guard lock(mutex);
        // Removing an account that is not there changes nothing and is no error.
        items.erase(account);
    }
    std::set<std::string> accounts() override {
        std::lock_guard lock(mutex);
        std::set<std::string> names;
        for (const auto& [name, bytes] : items) names.insert(name);
        return names;
    }
    bool fails = false;
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::map<std::string, Bytes> items;
};

// An authorized project with one declared key.
ProjectKeyRecord registryRecord(const std::string& project, const std::string& field) {
    // The record and its one entry share this value-initialised date, because the tests that use
    // them look at project and field names and not at times.
    const BridgeDate when{};
    return ProjectKeyRecord(project, when, "tester", "Development keys",
                            {ProjectKeyEntry(ProjectKeyCatalog::account(project, field), "legacy-raw", field, when, "tester")});
}

// While a failure is set, the records are not looked at. Resetting it on the same object lets a
// test show a registry that recovers between two reads.
class FakeRegistry final : public ProjectKeyRegistry {
public:
    std::vector<ProjectKeyRecord> projects() override {
        if (failure) throw std::runtime_error(*failure);
        return records;
    }
    std::vector<ProjectKeyRecord> records;
    std::optional<std::string> failure;
};

// Records three separate steps: a window made, brought to the front, and closed by the model. A
// person closing a window is played by calling the stored cancel callback, which adds nothing to
// the closed list. The callback map has one place per kind, so a newly made prompt replaces the
// callback of the earlier one.
class FakePromptHost final : public PromptHost {
public:
    struct Window final : PromptWindow {
        Window(FakePromptHost& host, PromptKind kind) : host(host), kind(kind) {}
        void show() override { host.shown.push_back(kind); }
        void closeProgrammatically() override { host.closed.push_back(kind); }
        // A plain reference, so the host must outlive the windows it makes.
        FakePromptHost& host;
        PromptKind kind;
    };
    std::unique_ptr<PromptWindow> makePrompt(PromptKind kind, std::function<void()> onCancel) override {
        made.push_back(kind);
        cancels[kind] = std::move(onCancel);
        return std::make_unique<Window>(*this, kind);
    }
    std::vector<PromptKind> made, shown, closed;
    std::map<PromptKind, std::function<void()>> cancels;
};

// Both ways to begin call back before they return, so a test needs no queue to get past them.
// Beginning does not complete the ceremony: completed() stays false until the test sets the flag.
// Only a start from an agent is counted.
class FakeCeremony final : public CustodyPairingCeremony {
public:
    explicit FakeCeremony(std::string project) : project_(std::move(project)) {}
    const std::string& project() const override { return project_; }
    std::optional<std::string> groupDisplayName() const override { return group; }
    bool completed() const override { return done; }
    void bootstrap(std::function<void()> finished) override { finished(); }
    void beginFromAgent(std::function<void()> finished) override {
        ++agentStarts;
        finished();
    }
    std::optional<std::string> group;
    bool done = false;
    int agentStarts = 0;

private:
    std::string project_;
};

// The model's clock starts at this fixed moment, so ages and expiry times are exact and do not
// depend on how long a test takes.
const BridgeDate fixedNow = BridgeDate(std::chrono::seconds(1'800'000'000));

// Holds one set of fakes per test. The test framework makes a new fixture for each test, so
// counters and recorded calls start empty; several build() calls inside one test share the same
// fakes and the same defaults, which is how a test shows what a second model picks up from the
// first.
class VaultModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart, and the test name keeps
        // the tests of one run apart. Anything left by an earlier run under the same name is
        // removed first.
        folder = std::filesystem::temp_directory_path() /
                 ("vault-model-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Made here and not beside the fakes below, because the file path needs the folder.
        defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
    }
    void TearDown() override {
        // The fixture's hold on the model goes first, so the defaults file is not removed beneath
        // a model that is still in use.
        model.reset();
        std::filesystem::remove_all(folder);
    }

    // Makes a model from the fixture's present fakes and stores it in the fixture. The new model
    // is complete before the assignment lets go of the earlier one. Passing no role leaves the
    // decision to the resolver; passing one fixes it.
    std::shared_ptr<VaultModel> build(std::optional<AppRole> role = AppRole::admin) {
        VaultModel::Dependencies d;
        d.client = source;
        d.keychain = keychain;
        d.cache = cache;
        d.projectKeyStore = registry;
        d.appRole = role;
        // Exactly one address, compared letter by letter, gives the admin role, and other text
        // gives member.
        d.resolveRole = [this](std::string_view email) { return email == "admin@example.com" ? AppRole::admin : AppRole::member; };
        d.prompts = prompts;
        d.defaults = defaults;
        d.executor = queue;
        // Reads the fixture's field at each call, so changing the field moves the time that the
        // model sees.
        d.now = [this] { return clock; };
        // The requested delay is dropped and the task waits until the test runs it, so debounce
        // tests need no real waiting. Delayed work of other kinds would land in the same list,
        // which is why tests clear it just before the step whose tasks they count.
        d.delayed = [this](std::chrono::milliseconds, std::function<void()> task) { delayedTasks.push_back(std::move(task)); };
        d.production = production;
        model = VaultModel::make(std::move(d));
        return model;
    }

    // Runs start() to its end on the test's main queue.
    void startAndWait() {
        bool finished = false;
        model->start([&] { finished = true; });
        // A fatal assertion leaves only the function it stands in, so after a timeout here the
        // calling test still goes on to its own expectations.
        ASSERT_TRUE(queue->runUntil([&] { return finished; }));
    }

    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<TestMainQueue> queue = std::make_shared<TestMainQueue>();
    std::shared_ptr<FakeCatalogSource> source = std::make_shared<FakeCatalogSource>();
    std::shared_ptr<FakeCatalogCache> cache = std::make_shared<FakeCatalogCache>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    std::shared_ptr<FakePromptHost> prompts = std::make_shared<FakePromptHost>();
    std::shared_ptr<TollhouseClient> production;  // none: presence is known at once (empty)
    std::vector<std::function<void()>> delayedTasks;
    BridgeDate clock = fixedNow;
    std::shared_ptr<VaultModel> model;
};

// ---- Catalog load -------------------------------------------------------------------------------

TEST_F(VaultModelTest, CachedCatalogIsAppliedBeforeTheLiveOne) {
    // The age equals the limit to the second and must still be accepted. The next test uses 604801
    // seconds, which is refused.
    cache->stored = CachedCatalog{fixedNow - 604800s, catalogOf({{"cached-api", {"TOKEN"}}})};
    source->answer = catalogOf({{"live-api", {"TOKEN"}}, {"live-web", {"KEY"}}});
    // Holding the live answer back keeps the model between cache and live catalog long enough to
    // look at that state.
    source->held = true;
    build();

    bool finished = false;
    model->start([&] { finished = true; });
    // While the production tool is still working, the cache (exactly at its maximum age) shows.
    ASSERT_TRUE(queue->runUntil([&] { return model->isBusy(); }));
    EXPECT_EQ(model->projects(), (std::vector<std::string>{"cached-api"}));
    EXPECT_EQ(model->selectedProject(), "cached-api");
    // These two flags differ on purpose: a cached catalog counts as loaded, while only a live one
    // counts as current.
    EXPECT_TRUE(model->hasLoadedCatalog());
    EXPECT_FALSE(model->hasCurrentCatalog());
    EXPECT_EQ(model->statusMessage(), "Refreshing project contracts\u2026");

    source->release();
    ASSERT_TRUE(queue->runUntil([&] { return finished; }));
    EXPECT_EQ(model->projects(), (std::vector<std::string>{"live-api", "live-web"}));
    // The selection made from the cache, "cached-api", is not in the live catalog, so it moves to
    // the first live project.
    EXPECT_EQ(model->selectedProject(), "live-api");
    EXPECT_TRUE(model->hasCurrentCatalog());
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->statusMessage(), "Project contracts are current");
    // One save, with the two live projects: the cached catalog is not written back to the cache it
    // came from.
    ASSERT_EQ(cache->saves.size(), 1u);
    EXPECT_EQ(cache->saves[0].projects.size(), 2u);
}

// The first entry is one second over the limit and the second is fresh but of version 2. The live
// load fails as well, so a name from the cache could not be replaced and would show in the list.
// No status text appears, unlike after a usable cache, where the refreshing message stays.
TEST_F(VaultModelTest, CacheTooOldOrOfAnotherVersionIsIgnoredSilently) {
    for (const auto& stale : {CachedCatalog{fixedNow - 604801s, catalogOf({{"old", {}}})},
                              CachedCatalog{fixedNow, catalogOf({{"v2", {}}}, 2)}}) {
        cache->stored = stale;
        source->failure = "Tollhouse is not installed";
        build();
        startAndWait();
        EXPECT_TRUE(model->projects().empty());
        EXPECT_EQ(model->errorMessage(), "Tollhouse is not installed");
        EXPECT_EQ(model->statusMessage(), std::nullopt);
    }
}

// The cache and the production tool both have a project to offer, so an empty list can only come
// from the role. Loading still counts as finished; otherwise a member's model would seem to wait
// for a catalog that it does not ask for.
TEST_F(VaultModelTest, MemberRoleMakesNoProductionCall) {
    cache->stored = CachedCatalog{fixedNow, catalogOf({{"cached-api", {"TOKEN"}}})};
    source->answer = catalogOf({{"live-api", {"TOKEN"}}});
    build(AppRole::member);
    startAndWait();
    EXPECT_EQ(source->calls, 0);
    EXPECT_EQ(keychain->calls, 0);
    EXPECT_TRUE(model->projects().empty());
    EXPECT_EQ(model->selectedProject(), std::nullopt);
    EXPECT_TRUE(model->hasLoadedCatalog());
    EXPECT_FALSE(model->isBusy());
}

// Two independent failures go to two places: the live catalog's to the error message, the
// registry's to the runtime issues. The cached projects and their refreshing message stay, and
// nothing is saved, so a failed load cannot overwrite the cache.
TEST_F(VaultModelTest, FailedLiveLoadKeepsTheCachedStateAndShowsTheError) {
    cache->stored = CachedCatalog{fixedNow - 60s, catalogOf({{"cached-api", {"TOKEN"}}, {"cached-web", {}}})};
    source->failure = "Tollhouse returned an invalid project catalog";
    registry->failure = "The project-key registry is damaged";
    build();
    startAndWait();
    EXPECT_EQ(model->projects(), (std::vector<std::string>{"cached-api", "cached-web"}));
    EXPECT_EQ(model->selectedProject(), "cached-api");
    EXPECT_EQ(model->errorMessage(), "Tollhouse returned an invalid project catalog");
    EXPECT_EQ(model->statusMessage(), "Refreshing project contracts\u2026");
    EXPECT_FALSE(model->hasCurrentCatalog());
    EXPECT_TRUE(model->hasLoadedCatalog());
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(cache->saves.empty());
    // The registry's failure is a runtime issue of its own; the catalog load went on regardless.
    EXPECT_EQ(model->runtimeIssues(), (std::map<std::string, std::string>{
                                          {"project-registry", "Development projects need attention: The project-key registry is damaged"}}));

    // A retry runs both bridge polls, then the next successful reload removes the area.
    registry->failure.reset();
    // No queue is run between this call and the check, so the registry must have been read again,
    // and its issue removed, by the time the call returns.
    model->retryRuntimeIssues();
    EXPECT_TRUE(model->runtimeIssues().empty());
}

// The Keychain check comes before both sources of a catalog: the cached entry is fresh and still
// does not show, and the production tool is not called. Loading ends without an error message.
TEST_F(VaultModelTest, KeychainThatCannotBeUsedLoadsNoCatalog) {
    keychain->fails = true;
    cache->stored = CachedCatalog{fixedNow, catalogOf({{"cached-api", {}}})};
    build();
    startAndWait();
    EXPECT_EQ(source->calls, 0);
    EXPECT_TRUE(model->projects().empty());
    EXPECT_TRUE(model->hasLoadedCatalog());
    EXPECT_EQ(model->errorMessage(), std::nullopt);
}

// The admin run is stopped inside its catalog call while the role changes, so its result belongs
// to a state that has been reset. The test then lets it finish and checks that none of it, neither
// projects nor status nor a cache entry, reaches the member's model.
TEST_F(VaultModelTest, RoleChangeDuringASlowStartLeavesTheNewerRolesState) {
    source->answer = catalogOf({{"prod-api", {"TOKEN"}}});
    source->held = true;
    build();

    bool adminRunFinished = false;
    model->start([&] { adminRunFinished = true; });
    ASSERT_TRUE(queue->runUntil([&] { return model->isBusy(); }));

    // The operator identity now resolves to member: the model resets and starts again.
    model->applyResolvedRole(AppRole::member);
    // The member's start must come to its end while the admin's call is still blocked, so the new
    // run may not wait for the old one.
    ASSERT_TRUE(queue->runUntil([&] { return model->hasLoadedCatalog(); }));
    EXPECT_FALSE(model->isBusy());

    // The admin run's catalog arrives late; it must not reach the member's model.
    source->release();
    // The older run still calls its completion although its result is dropped. Waiting for that
    // makes sure the late answer has been dealt with before the expectations look.
    ASSERT_TRUE(queue->runUntil([&] { return adminRunFinished; }));
    EXPECT_EQ(model->appRole(), AppRole::member);
    EXPECT_TRUE(model->projects().empty());
    EXPECT_EQ(model->selectedProject(), std::nullopt);
    EXPECT_FALSE(model->hasCurrentCatalog());
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(model->hasLoadedCatalog());
    // The late catalog must be dropped before it is cached, not just before it is shown.
    EXPECT_TRUE(cache->saves.empty());
    EXPECT_NE(model->statusMessage(), "Project contracts are current");
}

TEST_F(VaultModelTest, UnchangedRuntimeIssuePublishesNothing) {
    build();
    int changes = 0;
    // The comparison adds 1 for a change of this property and 0 for others, so unrelated
    // notifications do not disturb the count. The same text twice gives 1, and the new text B
    // makes it 2.
    model->setObserver([&](std::string_view property) { changes += property == "runtimeIssues"; });
    model->reportRuntimeIssue("agent-bridge", "Agent requests need attention: A");
    model->reportRuntimeIssue("agent-bridge", "Agent requests need attention: A");
    EXPECT_EQ(changes, 1);
    model->reportRuntimeIssue("agent-bridge", "Agent requests need attention: B");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(model->runtimeIssues().at("agent-bridge"), "Agent requests need attention: B");
}

// ---- Project list ---------------------------------------------------------------------------

struct FilterCase {
    // Printed when a case fails. The expected names stand in the order of the model's project
    // list, because filtering keeps that order.
    const char* situation;
    const char* query;
    bool includeArchived;
    std::vector<std::string> expected;
};

TEST_F(VaultModelTest, FilterIgnoresCaseAndDiacriticsAndHidesArchivedProjects) {
    // The repeated name checks that the stored list is read as a set.
    defaults->setStringList("archivedProjects", {"old-archive", "old-archive"});
    source->answer = catalogOf({{"café-api", {"DATABASE_URL"}},
                                {"billing", {"STRIPE_KEY"}},
                                {"zeta", {"TOKEN"}},
                                {"old-archive", {"LEGACY"}}});
    // "billing" is in the catalog and in the registry. It is listed once, at its catalog position,
    // and its registry key still takes part in the search; "devtools" exists only here and comes
    // after the catalog's projects.
    registry->records = {registryRecord("devtools", "GITHUB_TOKEN"), registryRecord("billing", "LOCAL_ONLY")};
    build();
    startAndWait();
    EXPECT_EQ(model->archivedProjects(), (std::set<std::string>{"old-archive"}));
    ASSERT_EQ(model->projects(), (std::vector<std::string>{"café-api", "billing", "zeta", "old-archive", "devtools"}));

    // Names and keys are matched as parts of words once case and accents are set aside. For
    // example "ü" becomes "u", which is found in DATABASE_URL of "café-api" and in GITHUB_TOKEN of
    // "devtools", while "billing" and "zeta" have no such letter in their names or keys.
    const std::vector<FilterCase> cases = {
        {"capitals without the accent find the accented name", "CAFE", false, {"café-api"}},
        {"an accented query finds the plain letter", "ü", false, {"café-api", "devtools"}},
        {"empty filter shows every project not archived", "", false, {"café-api", "billing", "zeta", "devtools"}},
        {"white space only is an empty filter", "  \n", false, {"café-api", "billing", "zeta", "devtools"}},
        {"a catalog key matches", "stripe", false, {"billing"}},
        {"a development key field matches", "github", false, {"devtools"}},
        {"a registry field of a production project matches", "local_only", false, {"billing"}},
        {"an archived project is hidden even by its exact name", "old-archive", false, {}},
        {"an archived project shows when asked", "LEGACY", true, {"old-archive"}},
        {"nothing matches", "absent", false, {}},
    };
    for (const FilterCase& c : cases) {
        // One model serves all cases, so both inputs are set every time and no case inherits the
        // one before. The query is set directly, past the debounce that setSearch() applies.
        model->setIncludeArchivedInSearch(c.includeArchived);
        model->setSearchQuery(c.query);
        EXPECT_EQ(model->filteredProjects(), c.expected) << c.situation;
    }
}

TEST_F(VaultModelTest, SearchTextReachesTheQueryTrimmedAfterItsDebounce) {
    build();
    delayedTasks.clear();
    // The trimmed values are "ab", "abc" and "abc" again, so three calls give two delayed tasks.
    // The first task must notice that a newer value exists and leave the query empty; the second
    // one delivers "abc".
    model->setSearch("  ab");
    model->setSearch("  abc  ");
    model->setSearch("abc ");  // the same trimmed text: no new value
    ASSERT_EQ(delayedTasks.size(), 2u);
    delayedTasks[0]();  // superseded by the later value
    EXPECT_EQ(model->searchQuery(), "");
    delayedTasks[1]();
    EXPECT_EQ(model->searchQuery(), "abc");
}

TEST_F(VaultModelTest, ArchivingTheSelectionMovesItAndPersistsASortedList) {
    source->answer = catalogOf({{"alpha", {}}, {"beta", {}}});
    build();
    startAndWait();
    ASSERT_EQ(model->selectedProject(), "alpha");
    // A name that no project has is accepted and stored, and it does not move the selection.
    model->archive("zulu-unknown");
    model->archive("alpha");
    // The selection goes to the next project that is not archived. After "beta" is archived too,
    // none is left and the selection becomes empty.
    EXPECT_EQ(model->selectedProject(), "beta");
    EXPECT_EQ(model->statusMessage(), "Archived alpha in Vantle");
    // Sorted by name: "zulu-unknown" was archived first and is still stored last.
    EXPECT_EQ(defaults->stringList("archivedProjects"), (std::vector<std::string>{"alpha", "zulu-unknown"}));
    model->archive("beta");
    EXPECT_EQ(model->selectedProject(), std::nullopt);
    EXPECT_TRUE(model->selectedFields().empty());

    // Restoring puts the project back in the list but does not select it, as the empty selection
    // at the end of this test shows.
    model->restore("alpha");
    EXPECT_EQ(model->statusMessage(), "Restored alpha");
    EXPECT_EQ(defaults->stringList("archivedProjects"), (std::vector<std::string>{"beta", "zulu-unknown"}));

    // While an agent request is on screen the list does not change.
    AgentSecretRequest request;
    // The other fields keep their defaults; a request with just an id is enough to block changes
    // to the list and the selection.
    request.id = "3f2a1c4e-0000-4000-8000-000000000001";
    model->setAgentRequest(request);
    model->restore("beta");
    model->select("alpha");
    EXPECT_EQ(model->archivedProjects(), (std::set<std::string>{"beta", "zulu-unknown"}));
    EXPECT_EQ(model->selectedProject(), std::nullopt);
}

// Choosing the project already shown changes nothing: no reload, no revealed value hidden, nothing
// published. A development-only project has nothing to keep, so choosing it again applies it again.
TEST_F(VaultModelTest, ReselectingTheShownProductionProjectChangesNothing) {
    source->answer = catalogOf({{"alpha", {"TOKEN"}}, {"beta", {"KEY"}}});
    registry->records = {registryRecord("devtools", "GITHUB_TOKEN")};
    build();
    startAndWait();
    // Lets the work that start() set off come to rest, so a late notification cannot land in the
    // list recorded below.
    queue->settle();
    ASSERT_EQ(model->selectedProject(), "alpha");
    model->setVisibleFields({"host:app:TOKEN"});
    // The observer is set after the visible fields, so that change is not part of what the test
    // records.
    std::vector<std::string> published;
    model->setObserver([&](std::string_view property) { published.emplace_back(property); });

    model->select("alpha");
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(model->visibleFields(), (std::set<std::string>{"host:app:TOKEN"}));
    EXPECT_FALSE(model->isLoadingDrafts());

    model->select("devtools");
    published.clear();
    model->select("devtools");
    // Other properties may be published as well, so the test looks for this one name and not for
    // an exact list.
    EXPECT_NE(std::find(published.begin(), published.end(), "selectedProject"), published.end());
    // The observer refers to a local list, so it is taken off before the list goes out of scope;
    // the model itself lives until the fixture is torn down.
    model->setObserver({});
}

// A development-only project has no drafts or presence to load: whatever the production project
// shown before was loading no longer counts, now or when it lands.
TEST_F(VaultModelTest, ADevelopmentOnlyProjectEndsTheLoadsOfTheProjectBefore) {
    vantle::testing::TollhouseStandIn tollhouse(R"({"version":1,"projects":[{"project":"beta","fields":[)"
                                                R"({"id":"host:app:KEY","key":"KEY","optional":false}]}]})");
    tollhouse.write("state.json", R"({"beta": {"KEY": "0123456789ab"}})");
    tollhouse.write("slow-seconds", "0.3");
    tollhouse.setMode("slow");  // the live presence answers after the switch
    production = std::make_shared<TollhouseClient>(tollhouse.client());
    source->answer = catalogOf({{"alpha", {"TOKEN"}}, {"beta", {"KEY"}}});
    registry->records = {registryRecord("devtools", "GITHUB_TOKEN")};
    build();
    startAndWait();
    // Gives the loads of "alpha", selected by the start, time to finish, so the loads seen after
    // the switch are those of "beta".
    queue->runFor(1000ms);

    model->select("beta");
    // The premise of the test: both loads must really be under way, or the switch would have
    // nothing to end.
    ASSERT_TRUE(model->isLoadingDrafts());
    ASSERT_TRUE(model->isLoadingPresence());
    model->select("devtools");
    // Checked without running the queue: the switch itself ends the loading state and does not
    // wait for the old answers.
    EXPECT_FALSE(model->isLoadingDrafts());
    EXPECT_FALSE(model->isLoadingPresence());

    queue->runFor(1500ms);  // both of beta's loads land meanwhile
    EXPECT_EQ(model->selectedProject(), "devtools");
    EXPECT_FALSE(model->isLoadingDrafts());
    EXPECT_FALSE(model->isLoadingPresence());
    EXPECT_TRUE(model->productionPresentKeys().empty());
    EXPECT_TRUE(model->selectedFields().empty());
    EXPECT_TRUE(model->values().empty());
}

// The name stays selected without fields, so the person sees which project the error is about and
// is not moved to another one.
TEST_F(VaultModelTest, SelectingAnUnknownProjectShowsWhyAndKeepsTheName) {
    source->answer = catalogOf({{"alpha", {"TOKEN"}}});
    build();
    startAndWait();
    model->select("nowhere");
    EXPECT_EQ(model->selectedProject(), "nowhere");
    EXPECT_TRUE(model->selectedFields().empty());
    EXPECT_EQ(model->errorMessage(), "The selected project is not in the current catalog or authorized development registry");
}

// ---- Activity feed --------------------------------------------------------------------------

TEST_F(VaultModelTest, ActivityFeedKeepsTheNewestTwentyOfBothSources) {
    build();
    // Entries are stamped 0, 2, and so on up to 48 seconds after the fixed time. Of the 25, the
    // newest 20 remain, "local 5" to "local 24", with the newest first.
    for (int i = 0; i < 25; ++i) model->announce("local " + std::to_string(i), fixedNow + std::chrono::seconds(2 * i));
    EXPECT_EQ(model->activity().size(), 20u);
    EXPECT_EQ(model->activity().front().message, "local 24");

    std::vector<OperatorAuditEntry> audit;
    // Ten audit entries at the odd seconds 31 to 49 fall between the local ones. The merged feed
    // holds the 20 newest: ten audit entries and the ten local ones from 30 to 48, so a feed that
    // took only one source or joined them unsorted would fail.
    for (int i = 0; i < 10; ++i) {
        audit.push_back({"agent", "github-token", OperatorAuditLane::read,
                         i == 9 ? OperatorAuditOutcome::policyRefused : OperatorAuditOutcome::success,
                         fixedNow + std::chrono::seconds(2 * i + 31)});
    }
    model->setAuditEntries(audit);
    const std::vector<ActivityEntry> feed = model->activityFeed();
    ASSERT_EQ(feed.size(), 20u);
    for (std::size_t i = 1; i < feed.size(); ++i) EXPECT_GE(feed[i - 1].timestamp, feed[i].timestamp);
    EXPECT_EQ(feed[0].message, "github-token read failed (policy-refused) \u00B7 by agent");  // at +49 s
    EXPECT_EQ(feed[1].message, "local 24");                                                 // at +48 s
    EXPECT_EQ(feed[2].message, "github-token read \u00B7 by agent");                         // at +47 s
}

// The first argument is the moment described and the second is the present. A moment in the future
// and up to 44 seconds ago reads "just now"; 45 to 59 seconds already count as one minute. From
// there whole units are counted without rounding up: 3599 seconds give 59 minutes and 7199 give 1
// hour.
TEST(VaultModelTexts, RelativeAgeBoundaries) {
    const std::vector<std::pair<int, const char*>> cases = {
        {-5, "just now"},    {44, "just now"},    {45, "1 min ago"}, {59, "1 min ago"}, {60, "1 min ago"},
        {3599, "59 min ago"}, {3600, "1 h ago"}, {7199, "1 h ago"}, {86399, "23 h ago"}, {86400, "1 d ago"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(VaultModel::relativeAge(fixedNow, fixedNow + std::chrono::seconds(seconds)), text) << seconds;
    }
}

// ---- Action items and prompt routing --------------------------------------------------------

struct RoutingCase {
    const char* situation;
    // Puts the one pending request of this case on a newly built model.
    std::function<void(VaultModel&, VaultModelTest&)> pend;
    ActionKind kind;
    // Null leaves the title unchecked. The operator credential case needs that, because its name
    // is taken from the credential catalog when the test runs.
    const char* title;
    PromptKind prompt;
};

// The request is created at the fixture's fixed time and expires 900 seconds later, so it has not
// expired while the fixture's clock stands still. The project is "billing" for every kind, which
// the expected titles rely on.
AgentSecretRequest agentRequestFor(AgentRequestKind kind, std::vector<std::string> fields) {
    AgentSecretRequest request;
    request.id = "3f2a1c4e-0000-4000-8000-000000000002";
    request.kind = kind;
    request.project = "billing";
    request.fields = std::move(fields);
    request.requester = "codex";
    request.reason = "deploy";
    request.createdAt = fixedNow;
    request.expiresAt = fixedNow + 900s;
    return request;
}

TEST_F(VaultModelTest, EachKindOfRequestGivesOneActionItemRoutedToItsPrompt) {
    // Has to be a name that the catalog knows, because a request for an unknown credential gives
    // no action item.
    const std::string credential = OperatorCredentialCatalog::names().front();
    const std::vector<RoutingCase> cases = {
        {"agent secret request", [](VaultModel& m, VaultModelTest&) {
             m.setSelectedFields({field("STRIPE_KEY")});
             m.setAgentRequest(agentRequestFor(AgentRequestKind::secretReplacement, {"STRIPE_KEY"}));
         }, ActionKind::secretRequest, "billing \u2014 Secret Replacement", PromptKind::agentSecret},
        {"operator credential", [&](VaultModel& m, VaultModelTest&) {
             m.setOperatorRequest(agentRequestFor(AgentRequestKind::operatorCredentialSet, {credential}));
         }, ActionKind::operatorCredential, nullptr, PromptKind::operatorCredential},
        {"bulk handoff", [](VaultModel& m, VaultModelTest&) {
             // "a" stands in the list twice and the title still says 5, so rows are counted as
             // given and repeats are not folded.
             m.setBulkHandoff(BulkHandoffSummary{"bulk-1", true, {"d", "a", "c", "b", "a"}, "codex", "move", fixedNow, std::nullopt});
         }, ActionKind::bulkSecretHandoff, "Bulk Secret Handoff (dry run) \u2014 5 rows", PromptKind::bulkHandoff},
        {"device confirmation", [](VaultModel& m, VaultModelTest&) {
             m.setPendingAuthRequest(AuthRequest{"auth-1", "Ana", "deploy", fixedNow});
         }, ActionKind::verificationRequested, "Ana \u2014 confirm your device", PromptKind::authRequest},
        {"assist access", [](VaultModel& m, VaultModelTest&) {
             m.setPendingAccessRequest(AccessRequest{"access-1", "Ana", "debug", fixedNow});
         }, ActionKind::accessRequested, "Ana \u2014 SSH access request", PromptKind::accessRequest},
        {"peer secret entry", [](VaultModel& m, VaultModelTest&) {
             m.setPendingPeerSecretEntryRequest(PeerSecretEntryRequest{"peer-1", "billing", "STRIPE_KEY", std::nullopt, "Ana", "rotate", fixedNow});
         }, ActionKind::peerSecretEntry, "billing \u2014 Secret Request", PromptKind::peerSecretEntry},
        {"custody pairing", [](VaultModel& m, VaultModelTest&) {
             m.setCustodyPairingFactory([](const std::string& project) {
                 auto ceremony = std::make_shared<FakeCeremony>(project);
                 // With a group name set, the title begins with it and not with the project's
                 // name.
                 ceremony->group = "Platform team";
                 return ceremony;
             });
             m.presentCustodyPairingCeremony("billing", false);
         }, ActionKind::custodyPairing, "Platform team \u2014 Confirm devices", PromptKind::custodyPairing},
    };
    for (const RoutingCase& c : cases) {
        SCOPED_TRACE(c.situation);
        // A new host for every case, so its lists of windows and callbacks start empty, and the
        // new model carries no request over from the case before.
        prompts = std::make_shared<FakePromptHost>();
        build();
        bool cancelled = false;
        // Set before the request arrives. It must still be the action that runs when the person
        // closes the prompt.
        model->setCancelAction(c.prompt, [&] { cancelled = true; });
        c.pend(*model, *this);
        const std::vector<ActionItem> items = model->actionItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, c.kind);
        if (c.title) {
            EXPECT_EQ(items[0].title, c.title);
        }

        // Setting up the request may already have brought a window forward, so the list is emptied
        // and the next check sees only what the explicit call shows.
        prompts->shown.clear();
        model->showAgentPromptIfActive();
        EXPECT_EQ(prompts->shown, std::vector<PromptKind>{c.prompt});
        model->showAgentPromptIfActive();  // the same window again, not a second one
        EXPECT_EQ(std::count(prompts->made.begin(), prompts->made.end(), c.prompt), 1);
        // Cancelling a pairing ends the ceremony and closes its window from the model's side; the
        // test on the closed ceremony covers that.
        if (c.prompt != PromptKind::custodyPairing) {
            prompts->cancels.at(c.prompt)();  // the person closes the window: the request's cancel runs
            EXPECT_TRUE(cancelled);
            EXPECT_TRUE(prompts->closed.empty());
        }
    }
}

// The access request is set first and still comes second, so the items are ordered by kind and not
// by arrival. The list of shown windows is not cleared here; its exact match therefore also proves
// that setting the two requests brought no window forward.
TEST_F(VaultModelTest, AgentRequestComesFirstAndAloneIsBroughtForward) {
    build();
    model->setPendingAccessRequest(AccessRequest{"access-1", "Ana", "debug", fixedNow});
    model->setAgentRequest(agentRequestFor(AgentRequestKind::secretIntake, {"TOKEN"}));
    const auto items = model->actionItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, ActionKind::secretRequest);
    EXPECT_EQ(items[1].kind, ActionKind::accessRequested);
    model->showAgentPromptIfActive();
    EXPECT_EQ(prompts->shown, std::vector<PromptKind>{PromptKind::agentSecret});
    EXPECT_TRUE(model->isAgentRequestActive());
}

TEST_F(VaultModelTest, ClosedCeremonyIsNotReopenedByThePollButIsByAnAgent) {
    build();
    std::shared_ptr<FakeCeremony> last;
    // Stores each ceremony it makes, so the test can tell whether the factory was called and can
    // reach the latest one.
    model->setCustodyPairingFactory([&](const std::string& project) { return last = std::make_shared<FakeCeremony>(project); });
    model->presentCustodyPairingCeremony("billing", false);
    prompts->cancels.at(PromptKind::custodyPairing)();  // the person closes it
    EXPECT_TRUE(model->actionItems().empty());
    EXPECT_EQ(prompts->closed, std::vector<PromptKind>{PromptKind::custodyPairing});

    // Emptied so that a null pointer after the next call proves that no new ceremony was made.
    last.reset();
    model->presentCustodyPairingCeremony("billing", false);
    EXPECT_EQ(last, nullptr);
    // The last argument marks a start by an agent. It overrides the person's earlier closing, and
    // the new ceremony is begun through beginFromAgent() once.
    model->presentCustodyPairingCeremony("billing", true);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->agentStarts, 1);
    // No notification follows this change, so the action items must ask the ceremony each time
    // they are read.
    last->done = true;
    EXPECT_TRUE(model->actionItems().empty());  // a completed ceremony waits for nobody
}

// The request is held back on both paths: it gives no action item, and asking for the active
// prompt makes no window at all.
TEST_F(VaultModelTest, OperatorRequestForAnUnknownCredentialShowsNothing) {
    build();
    model->setOperatorRequest(agentRequestFor(AgentRequestKind::operatorCredentialSet, {"no-such-credential"}));
    EXPECT_TRUE(model->actionItems().empty());
    model->showAgentPromptIfActive();
    EXPECT_TRUE(prompts->made.empty());
}

// ---- Construction -----------------------------------------------------------------------------

TEST_F(VaultModelTest, ConstructionReadsTheDefaultsAndMakesAFreshInstanceId) {
    build();
    EXPECT_EQ(model->reason(), "Secret onboarding from Vantle");
    EXPECT_FALSE(model->retainLocalDrafts());
    EXPECT_TRUE(model->archivedProjects().empty());
    const std::string first = model->appInstanceId();
    // Eight characters of prefix and 32 lower-case hex digits. The digits are searched from index
    // 8, past the prefix, which has letters outside the hex range.
    EXPECT_EQ(first.size(), 40u);
    EXPECT_EQ(first.rfind("appinst_", 0), 0u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 8), std::string::npos);

    defaults->setString("changeReason", "Rotation");
    defaults->setBoolean("retainLocalDrafts", true);
    // The stored value has the wrong type for a list. The second model must treat it as empty,
    // while it still picks up the reason and the draft setting from the same file.
    defaults->setString("archivedProjects", "not a list");
    build();
    EXPECT_EQ(model->reason(), "Rotation");
    EXPECT_TRUE(model->retainLocalDrafts());
    EXPECT_TRUE(model->archivedProjects().empty());
    EXPECT_NE(model->appInstanceId(), first);

    // With a role passed in, the operator identity never changes it.
    delayedTasks.clear();
    model->setOperatorID("admin@example.com");
    for (auto& task : delayedTasks) task();
    EXPECT_EQ(model->appRole(), AppRole::admin);
    model = nullptr;
    build(AppRole::member);
    delayedTasks.clear();
    model->setOperatorID("admin@example.com");
    for (auto& task : delayedTasks) task();
    // The resolver would give admin for this address, so the unchanged member role shows that it
    // had no effect.
    EXPECT_EQ(model->appRole(), AppRole::member);
}

TEST_F(VaultModelTest, WithoutARoleTheOperatorIdentityResolvesItAfterItsDebounce) {
    source->answer = catalogOf({{"prod-api", {}}});
    build(std::nullopt);
    EXPECT_EQ(model->appRole(), AppRole::member);
    delayedTasks.clear();
    model->setOperatorID("someone@example.com");
    model->setOperatorID("admin@example.com");
    EXPECT_EQ(defaults->string("operatorID"), "admin@example.com");
    ASSERT_EQ(delayedTasks.size(), 2u);
    // By now the stored identity is already the admin address. A task that acted on the latest
    // identity instead of noticing that it was superseded would raise the role here, too early.
    delayedTasks[0]();
    EXPECT_EQ(model->appRole(), AppRole::member);
    delayedTasks[1]();
    EXPECT_EQ(model->appRole(), AppRole::admin);
    // No call to start() is made in this test: the change of role sets off the load by itself.
    ASSERT_TRUE(queue->runUntil([&] { return model->hasCurrentCatalog(); }));
    EXPECT_EQ(model->projects(), (std::vector<std::string>{"prod-api"}));
}

}  // namespace

namespace {

// ---- The catalog cache file -----------------------------------------------------------------

TEST(SchemaCacheStoreTests, SavedCatalogReadsBackAndAnythingElseIsNoCache) {
    const auto folder = std::filesystem::temp_directory_path() / ("schema-cache-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    // The "Vantle" folder does not exist yet, so the first load has to take a missing folder as no
    // cache, and the save has to create the folder.
    SchemaCacheStore store(folder / "Vantle" / "schema-catalog-v1.json", 604800s);
    EXPECT_FALSE(store.load().has_value());

    SecretCatalog catalog = catalogOf({{"café-api", {"DATABASE_URL"}}, {"billing", {}}});
    // Sets a field attribute away from its default, so the comparison of fields below covers more
    // than ids and keys.
    catalog.projects[0].fields[0].generation = SecretGeneration::hex32;
    store.save(catalog, fixedNow);
    // Exactly read and write for the owner: the comparison fails if a group or other bit is set,
    // and also if one of the owner's two bits is missing.
    EXPECT_EQ(std::filesystem::status(store.file()).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::optional<CachedCatalog> read = store.load();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->cachedAt, fixedNow);
    EXPECT_EQ(read->catalog.version, 1);
    ASSERT_EQ(read->catalog.projects.size(), 2u);
    EXPECT_EQ(read->catalog.projects[0].project, "café-api");
    EXPECT_EQ(read->catalog.projects[0].fields, catalog.projects[0].fields);

    // Each text breaks one rule. The third has a date and a complete catalog, and is refused just
    // for the extra "value" entry, since a catalog file describes fields and must not carry a
    // value.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"not JSON", "{"},
        {"no date", R"({"catalog":{"projects":[],"version":1}})"},
        {"a value inside", R"({"cachedAt":"2027-01-15T08:00:00Z","catalog":{"projects":[],"version":1,"value":"x"}})"},
    };
    for (const auto& [situation, text] : refused) {
        // Writes past save(), over the good file. The load afterwards must read the file again and
        // must not return the catalog it read before.
        PrivateFiles::writeAtomically(store.file(), viewOf(text));
        EXPECT_FALSE(store.load().has_value()) << situation;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

class CountingRuntime final : public VaultRuntimeLoop {
public:
    void tick(VaultModel& model, std::uint64_t tick) override {
        ticks.push_back(tick);
        // Keeps the answer of the first tick: once a value is held, value_or() returns that value
        // and the newer answer is dropped.
        loadedAtFirstTick = loadedAtFirstTick.value_or(model.hasLoadedCatalog());
    }
    std::vector<std::uint64_t> ticks;
    std::optional<bool> loadedAtFirstTick;
};

TEST_F(VaultModelTest, RuntimeStartsOnceLoadingTheCatalogBeforeItsFirstTick) {
    source->answer = catalogOf({{"prod-api", {}}});
    auto runtime = std::make_shared<CountingRuntime>();
    VaultModel::Dependencies d;
    d.client = source;
    d.keychain = keychain;
    d.cache = cache;
    d.appRole = AppRole::admin;
    d.defaults = defaults;
    d.executor = queue;
    d.now = [this] { return clock; };
    // Keeps only the tasks asked for at the runtime's own interval and drops timers with another
    // delay, so the count below is that of runtime ticks alone.
    d.ticker = [this](std::chrono::milliseconds delay, std::function<void()> task) {
        if (delay == VaultModel::runtimeTickInterval) delayedTasks.push_back(std::move(task));
    };
    d.runtime = runtime;
    model = VaultModel::make(std::move(d));
    model->startRuntime();
    // The second start must change nothing: there is still one catalog call, one first tick and
    // one scheduled task.
    model->startRuntime();
    ASSERT_TRUE(queue->runUntil([&] { return !runtime->ticks.empty(); }));
    EXPECT_EQ(source->calls, 1);
    EXPECT_EQ(runtime->loadedAtFirstTick, true);
    ASSERT_EQ(delayedTasks.size(), 1u);
    // Each tick leaves the next one scheduled. Running the waiting task gives tick 1 after tick 0,
    // without any real time passing.
    delayedTasks[0]();
    EXPECT_EQ(runtime->ticks, (std::vector<std::uint64_t>{0, 1}));

    // A tick due after the model is gone finds nothing to run.
    auto pending = delayedTasks.back();
    // The copied task outlives the model, so it has to find out for itself that the model is gone.
    model.reset();
    pending();
    EXPECT_EQ(runtime->ticks.size(), 2u);
}

TEST_F(VaultModelTest, GrantsAreSummarisedPerRequesterAndExpiredOnesLeftOut) {
    build();
    // The grant of "Cy" expires exactly at the present moment and already counts as expired. Ana's
    // two grants become one summary with the later of the two expiry times and both ids in the
    // order given, and Ana comes before Bo although Bo's grant was listed first.
    model->setActiveAssistGrants({{"g1", "Bo", fixedNow + 3600s},
                                  {"g2", "Ana", fixedNow + 10800s},
                                  {"g3", "Ana", fixedNow + 3600s},
                                  {"g4", "Cy", fixedNow}});
    EXPECT_EQ(model->assistGrantSummaries(), (std::vector<AssistGrantSummary>{{"Ana", fixedNow + 10800s, {"g2", "g3"}},
                                                                               {"Bo", fixedNow + 3600s, {"g1"}}}));
}

class FakeLoginItems final : public LoginItemService {
public:
    LoginItemStatus status() override { return current; }
    void registerItem() override {
        // Counted before the refusal is thrown, so the total is of attempts. The status changes
        // only after an accepted one.
        ++registrations;
        if (refuses) throw std::runtime_error("The login item needs approval");
        current = LoginItemStatus::enabled;
    }
    void unregisterItem() override { current = LoginItemStatus::notRegistered; }
    LoginItemStatus current = LoginItemStatus::requiresApproval;
    bool refuses = false;
    int registrations = 0;
};

TEST_F(VaultModelTest, LaunchAtLoginMirrorsTheRealStatus) {
    auto items = std::make_shared<FakeLoginItems>();
    VaultModel::Dependencies d;
    d.appRole = AppRole::member;
    d.defaults = defaults;
    d.executor = queue;
    d.loginItems = items;
    // No queue has to run in this test: the setting, the status and the error text are all up to
    // date when each call returns.
    model = VaultModel::make(std::move(d));
    EXPECT_FALSE(model->launchAtLogin());  // requires approval is not enabled

    items->refuses = true;
    model->setLaunchAtLogin(true);
    EXPECT_FALSE(model->launchAtLogin());
    EXPECT_EQ(model->errorMessage(), "Could not update launch at login: The login item needs approval");

    items->refuses = false;
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLogin());
    model->setLaunchAtLogin(true);  // already enabled: nothing registered again
    // The refused attempt and the accepted one. The model must look at the service's status before
    // it registers again, or this would be 3.
    EXPECT_EQ(items->registrations, 2);
    model->setLaunchAtLogin(false);
    EXPECT_FALSE(model->launchAtLogin());
}

}  // namespace

namespace {

// Keeps the callback that the model registers; calling it plays the part of the session being
// locked.
class FakeLocks final : public HumanAccessLocks {
public:
    void observeLocks(std::function<void()> onLock) override { lock = std::move(onLock); }
    std::function<void()> lock;
};

TEST_F(VaultModelTest, LockOfTheHumanAccessSessionHidesRevealedValues) {
    auto locks = std::make_shared<FakeLocks>();
    VaultModel::Dependencies d;
    d.appRole = AppRole::admin;
    d.defaults = defaults;
    d.executor = queue;
    d.humanAccess = locks;
    model = VaultModel::make(std::move(d));
    model->setVisibleFields({"host:app:TOKEN"});
    // Shows that construction registered a callback. Without this check the next line would call
    // an empty function and throw.
    ASSERT_TRUE(locks->lock);
    locks->lock();
    EXPECT_TRUE(model->visibleFields().empty());
    model.reset();
    // The fake still holds the callback, so the callback may neither keep the model alive nor rely
    // on its being there.
    locks->lock();  // a lock after the model is gone reaches nothing
}

}  // namespace

namespace {

// Each poll notes whether a prompt was wanted and also changes the model's issues in its own way:
// the agent poll removes one and the bulk poll reports one. The test can so see the effect of a
// poll in the model, and not just that it was called.
class RecordingPolls final : public RequestBridgePolls {
public:
    void pollAgentRequests(VaultModel& model, BridgeDate, bool presentPrompt) override {
        calls.push_back(presentPrompt ? "agent+prompt" : "agent");
        model.removeRuntimeIssue("agent-bridge");
    }
    void pollBulkHandoff(VaultModel& model, BridgeDate, bool presentPrompt) override {
        calls.push_back(presentPrompt ? "bulk+prompt" : "bulk");
        model.reportRuntimeIssue("bulk-bridge", "Bulk requests need attention: The bulk inbox is not private");
    }
    std::vector<std::string> calls;
};

TEST_F(VaultModelTest, RetryRunsBothBridgePollsAndTheRegistryReload) {
    auto polls = std::make_shared<RecordingPolls>();
    registry->failure = "The project-key registry is damaged";
    VaultModel::Dependencies d;
    d.appRole = AppRole::admin;
    d.defaults = defaults;
    d.executor = queue;
    d.projectKeyStore = registry;
    d.bridgePolls = polls;
    model = VaultModel::make(std::move(d));
    // This issue is gone afterwards because the agent poll removes it. The bulk issue comes from
    // the other poll and the registry issue from the reload, so the final map shows that all three
    // steps ran.
    model->reportRuntimeIssue("agent-bridge", "Agent requests need attention: The inbox is missing");
    model->retryRuntimeIssues();
    EXPECT_EQ(polls->calls, (std::vector<std::string>{"agent+prompt", "bulk+prompt"}));
    EXPECT_EQ(model->runtimeIssues(),
              (std::map<std::string, std::string>{
                  {"bulk-bridge", "Bulk requests need attention: The bulk inbox is not private"},
                  {"project-registry", "Development projects need attention: The project-key registry is damaged"}}));
}

}  // namespace

namespace {

// A session log on a real private folder whose reads the test scripts. Each read also asks the
// lock file whether another open file holds it, as the assist daemon would find it.
class ScriptedSessionLog final : public AssistSessionLogStore {
public:
    explicit ScriptedSessionLog(std::filesystem::path directory) : directory_(std::move(directory)) {}
    const std::filesystem::path& directoryURL() const override { return directory_; }
    void secureDirectory() override {
        calls.push_back("secureDirectory");
        // Thrown after the call is noted, so the list of calls also shows a step that failed.
        if (directoryFails) throw std::runtime_error("Vidaze session-log path is not a directory");
        PrivateFiles::ensureDirectory(directory_);
    }
    std::vector<AssistSessionLogEntry> entries() override {
        calls.push_back("entries");
        // Atomic, because one test runs the refresh on another thread and watches from its own
        // whether reading has begun.
        reading = true;
        // An open-file-description lock conflicts with one held through a separate open of the
        // same file even inside one process. That is what lets this probe notice the lock that the
        // model itself holds. The probe goes out of scope when the read ends.
        FileLock probe = FileLock::open(directory_ / ".sessions.lock", FileLock::Kind::openFileDescription);
        lockHeldDuringRead = !probe.tryLock();
        if (readFails) throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
        return stored;
    }
    std::vector<AssistSessionLogEntry> stored;
    bool directoryFails = false;
    bool readFails = false;
    std::optional<bool> lockHeldDuringRead;
    std::vector<std::string> calls;
    std::atomic<bool> reading{false};

private:
    std::filesystem::path directory_;
};

class AssistSessionLogTest : public VaultModelTest {
protected:
    // The observer is attached after construction, so the recorded properties are those of later
    // changes. The role is member, as reading the history does not depend on being an admin.
    std::shared_ptr<VaultModel> buildWith(std::shared_ptr<AssistSessionLogStore> store) {
        VaultModel::Dependencies d;
        d.appRole = AppRole::member;
        d.defaults = defaults;
        d.executor = queue;
        d.assistSessionLogStore = std::move(store);
        model = VaultModel::make(std::move(d));
        model->setObserver([this](std::string_view property) { published.emplace_back(property); });
        return model;
    }
    std::vector<std::string> published;
    // The second session starts an hour before the first, so a model that sorted by time in
    // ascending order would not return this same list.
    const std::vector<AssistSessionLogEntry> twoSessions{
        {"helper-2:1", "Ana", fixedNow, fixedNow + 60s, std::nullopt, std::nullopt, {AssistSessionKind::command, AssistSessionKind::interactive}},
        {"helper-1:4", "Bo", fixedNow - 3600s, std::nullopt, fixedNow - 1800s, std::nullopt, {}},
    };
};

// One text for every kind of failure: the exceptions thrown by the log carry other messages, and
// those must not reach the person.
constexpr std::string_view unreadableHistory = "Session history could not be read. Vidaze is unavailable.";

TEST_F(AssistSessionLogTest, HistoryIsReadUnderTheStoreLockInTheLogsFolderAndClearsAnEarlierIssue) {
    auto log = std::make_shared<ScriptedSessionLog>(folder / "Vidaze" / "v1");
    buildWith(log);
    // Construction reads no history; the first read comes with the first refresh.
    EXPECT_TRUE(model->assistSessionLog().empty());
    EXPECT_FALSE(model->assistSessionLogIssue());

    // Fails first, so the good refresh afterwards has an issue to clear.
    log->readFails = true;
    model->refreshAssistSessionLog();
    ASSERT_EQ(model->assistSessionLogIssue(), unreadableHistory);

    log->readFails = false;
    log->stored = twoSessions;
    // Both records are emptied so that the exact lists below cover one refresh only.
    log->calls.clear();
    published.clear();
    model->refreshAssistSessionLog();
    EXPECT_EQ(model->assistSessionLog(), twoSessions);  // in the store's order
    EXPECT_FALSE(model->assistSessionLogIssue());
    // The folder is secured before the log is read; the lock file lies in that folder, so this has
    // to come before the lock as well.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"secureDirectory", "entries"}));
    EXPECT_EQ(log->lockHeldDuringRead, true);
    EXPECT_EQ(published, (std::vector<std::string>{"assistSessionLog", "assistSessionLogIssue"}));

    // The lock is the log's own file, private and left in place; nobody holds it afterwards.
    const auto lockFile = folder / "Vidaze" / "v1" / ".sessions.lock";
    // The file has to survive the refresh. If it were deleted after use, a holder of the old file
    // and a process that made a new one under the same name could both believe they had the lock.
    ASSERT_TRUE(std::filesystem::is_regular_file(lockFile));
    EXPECT_EQ(std::filesystem::status(lockFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Succeeds only if the model has let go of its lock. The temporary made here gives it back at
    // the end of the statement.
    EXPECT_TRUE(FileLock::open(lockFile, FileLock::Kind::openFileDescription).tryLock());
}

TEST_F(AssistSessionLogTest, HistoryWaitsForAnotherHolderOfTheLock) {
    auto log = std::make_shared<ScriptedSessionLog>(folder / "Vidaze" / "v1");
    log->stored = twoSessions;
    buildWith(log);
    // The holder takes its lock before any refresh has run, so the folder must be made here.
    PrivateFiles::ensureDirectory(log->directoryURL());

    std::promise<void> locked;
    std::promise<void> release;
    // The two promises fix the order: the refresh starts after the lock is held, and the lock is
    // kept until the test has seen the refresh wait.
    std::thread holder([&] {
        FileLock lock = FileLock::acquire(log->directoryURL() / ".sessions.lock", FileLock::Kind::openFileDescription);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    auto refreshed = std::async(std::launch::async, [&] { model->refreshAssistSessionLog(); });
    // Still running after 200 ms, and the next check shows that the read has not begun, so the
    // refresh is waiting at the lock and not inside the log.
    EXPECT_EQ(refreshed.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(log->reading);
    // Must come before the wait for the refresh, which could not end while the other thread keeps
    // the lock.
    release.set_value();
    refreshed.get();
    holder.join();
    EXPECT_EQ(model->assistSessionLog(), twoSessions);
}

TEST_F(AssistSessionLogTest, AnyFailureEmptiesTheHistoryAndSaysWhy) {
    struct Case {
        std::string name;
        std::function<void(ScriptedSessionLog&)> breakIt;
        // The steps that still take place. The list ends where the refresh stopped, so it also
        // shows where the lock belongs: after the folder is secured and before the entries are
        // read.
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"folder cannot be secured", [](ScriptedSessionLog& log) { log.directoryFails = true; }, {"secureDirectory"}},
        {"log cannot be read", [](ScriptedSessionLog& log) { log.readFails = true; }, {"secureDirectory", "entries"}},
        {"lock file cannot be opened",
         [](ScriptedSessionLog& log) {
             // A directory where the lock file should be makes opening it fail. The remove works
             // because the successful refresh before it has left a lock file there.
             std::filesystem::remove(log.directoryURL() / ".sessions.lock");
             std::filesystem::create_directory(log.directoryURL() / ".sessions.lock");
         },
         {"secureDirectory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is a reference into the vector, so the pointer difference is its index, 0 to 2,
        // and each case gets a folder of its own.
        const auto directory = folder / ("log-" + std::to_string(&c - cases.data()));
        auto log = std::make_shared<ScriptedSessionLog>(directory);
        log->stored = twoSessions;
        buildWith(log);
        // Fills the history first, so the failure has something to empty. Old sessions must not
        // stay on screen beside a message that the history is unreadable.
        model->refreshAssistSessionLog();
        ASSERT_EQ(model->assistSessionLog(), twoSessions);

        c.breakIt(*log);
        log->calls.clear();
        model->refreshAssistSessionLog();
        EXPECT_TRUE(model->assistSessionLog().empty());
        EXPECT_EQ(model->assistSessionLogIssue(), unreadableHistory);
        EXPECT_EQ(log->calls, c.calls);
    }
}

TEST_F(AssistSessionLogTest, LogWithNoRecorderReadsEmptyFromAPrivateFolderAndRefusesAFileInItsPlace) {
    const auto directory = folder / "support" / "Vidaze" / "v1";
    buildWith(std::make_shared<EmptyAssistSessionLogStore>(directory));
    model->refreshAssistSessionLog();
    // An empty history without an issue: having nothing recorded is not a failure.
    EXPECT_TRUE(model->assistSessionLog().empty());
    EXPECT_FALSE(model->assistSessionLogIssue());
    // Full rights for the owner and none for others, on a folder that the refresh itself had to
    // create together with its parents.
    EXPECT_EQ(std::filesystem::status(directory).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::exists(directory / ".sessions.lock"));

    const auto notAFolder = folder / "plain-file";
    { std::ofstream(notAFolder) << "x"; }
    // A plain file stands where the folder should be. The refresh has to report it and may not
    // treat it as an empty log.
    buildWith(std::make_shared<EmptyAssistSessionLogStore>(notAFolder));
    model->refreshAssistSessionLog();
    EXPECT_EQ(model->assistSessionLogIssue(), unreadableHistory);
}

}  // namespace

namespace {

// The clipboard of the desktop, kept in memory: what the model wrote, with its markers.
class FakeClipboard final : public Clipboard {
public:
    void clearContents() override {
        // Counted apart from the text, so a test can tell a clipboard that was left alone from one
        // that was cleared again.
        ++clears;
        text.reset();
        markers.clear();
    }
    void setContents(const ClipboardContents& contents) override {
        text = std::string(reinterpret_cast<const char*>(contents.plainText.data()), contents.plainText.size());
        // New contents replace the markers as well, so a marker always belongs to the text beside
        // it.
        markers = contents.markers;
    }
    std::optional<SecretBytes> plainText() override {
        if (!text) return std::nullopt;
        return SecretBytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    }
    // Another program puts its own text on the clipboard.
    void replaceFromAnotherApp(const std::string& other) {
        // Drops the model's markers and does not touch the clear count, so the change cannot be
        // mistaken for something the model did.
        text = other;
        markers.clear();
    }
    std::optional<std::string> text;
    std::vector<std::pair<std::string, std::string>> markers;
    int clears = 0;
};

// The session's answers, queued by the test; an unanswered request waits until the test answers.
class ScriptedAuthorization final : public HumanAccessAuthorizing {
public:
    // Answers at once while a verdict is set, and otherwise keeps the callback until the test
    // calls it, as a prompt left open would. Every request is noted first, so the list shows what
    // was asked even when no answer follows.
    void authorize(HumanAccessAction action, const std::string& name, std::function<void(HumanAccessVerdict)> answer) override {
        asked.push_back((action == HumanAccessAction::reveal ? "Reveal " : "Copy ") + name);
        if (next) {
            // A copy, so the answer keeps its verdict even if the callback leads to a change of
            // the next one.
            HumanAccessVerdict verdict = *next;
            answer(verdict);
        } else {
            pending.push_back(std::move(answer));
        }
    }
    std::optional<HumanAccessVerdict> next = HumanAccessVerdict{HumanAccessVerdict::Kind::granted, {}};
    std::vector<std::string> asked;
    std::vector<std::function<void(HumanAccessVerdict)>> pending;
};

// The model's delayed runner on a clock that the test moves forward.
class ManualTimer {
public:
    // The returned function refers to this timer, so the timer must live as long as the model can
    // still schedule work. A task is stored with its due time, counted from the timer's present
    // moment.
    VaultModel::DelayedRunner runner() {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) {
            tasks.push_back({now + delay, std::move(task)});
        };
    }
    // Runs the due tasks in order of time and moves the clock to each one's due time before it
    // runs. Work scheduled by a task therefore counts from that moment and runs in the same call
    // if it falls due by the end. A task due exactly at the end is included: after 29999 ms, 1 ms
    // more runs one set for 30 seconds.
    void advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        for (;;) {
            auto due = std::min_element(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            if (due == tasks.end() || due->first > until) break;
            now = due->first;
            // Taken out and erased before it runs, because a task may schedule another one, and
            // adding to the vector can invalidate the iterator.
            auto task = std::move(due->second);
            tasks.erase(due);
            task();
        }
        // The clock reaches the full distance even when no task was due.
        now = until;
    }
    std::chrono::milliseconds now{0};
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
};

// Adds what revealing and copying need: a session that can lock, an authorizer, a clipboard and
// the manual timer. Delayed work goes to that timer here, not to the task list of the base
// fixture.
class VaultModelAccessTest : public VaultModelTest {
protected:
    void buildWithAccess() {
        VaultModel::Dependencies d;
        d.appRole = AppRole::admin;
        d.defaults = defaults;
        d.executor = queue;
        d.now = [this] { return clock; };
        d.delayed = timer.runner();
        d.keychain = keychain;
        d.humanAccess = locks;
        d.humanAccessAuthorization = authorization;
        d.clipboard = clipboard;
        model = VaultModel::make(std::move(d));
    }
    // Looks for the marker by which a program asks the KDE clipboard manager to treat the text as
    // a password. Name and value must both match.
    bool hasHint() const {
        return std::find(clipboard->markers.begin(), clipboard->markers.end(),
                         std::pair<std::string, std::string>{"x-kde-passwordManagerHint", "secret"}) != clipboard->markers.end();
    }

    std::shared_ptr<FakeLocks> locks = std::make_shared<FakeLocks>();
    std::shared_ptr<ScriptedAuthorization> authorization = std::make_shared<ScriptedAuthorization>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    ManualTimer timer;
};

// The field ids built here are what the model lists as visible after a reveal.
const SecretCatalogField token = field("TOKEN");
const SecretCatalogField other = field("OTHER");

TEST_F(VaultModelAccessTest, CopiedValueIsClearedAfter30SecondsOnlyWhileTheClipboardStillHoldsIt) {
    buildWithAccess();
    model->setValue(secret("s3cret-A"), token);
    model->copy(token);
    EXPECT_EQ(authorization->asked, (std::vector<std::string>{"Copy TOKEN"}));
    EXPECT_EQ(clipboard->text, "s3cret-A");
    EXPECT_TRUE(hasHint());
    EXPECT_EQ(model->statusMessage(), "Copied; clipboard clears in 30 seconds");

    // One millisecond short of the 30 seconds, so the pair of steps fixes the moment of clearing
    // exactly.
    timer.advance(29999ms);
    EXPECT_EQ(clipboard->text, "s3cret-A");
    timer.advance(1ms);
    EXPECT_EQ(clipboard->text, std::nullopt);

    // A value the person replaced with text of their own is left alone.
    model->copy(token);
    clipboard->replaceFromAnotherApp("the person's own text");
    // The text alone would not show a needless clear that took place before this point, so the
    // count is compared too.
    const int clearsBefore = clipboard->clears;
    timer.advance(30s);
    EXPECT_EQ(clipboard->text, "the person's own text");
    EXPECT_EQ(clipboard->clears, clearsBefore);
    // The fingerprint was still reset: a lock now clears nothing either.
    locks->lock();
    EXPECT_EQ(clipboard->text, "the person's own text");
}

// The first copy would be cleared at 30 seconds and the second, made at 10, at 40. At 30 the new
// value must still be there: a first clearing that still ran and compared with the latest copy
// would take it away 10 seconds early.
TEST_F(VaultModelAccessTest, ASecondCopyCancelsTheFirstClearing) {
    buildWithAccess();
    model->setValue(secret("value-A"), token);
    model->setValue(secret("value-B"), other);
    model->copy(token);
    timer.advance(10s);
    model->copy(other);
    timer.advance(20s);  // 30 s after the first copy: that clearing was cancelled
    EXPECT_EQ(clipboard->text, "value-B");
    timer.advance(10s);  // 30 s after the second
    EXPECT_EQ(clipboard->text, std::nullopt);
}

TEST_F(VaultModelAccessTest, LockHidesRevealedValuesAndClearsAnUnchangedCopyAtOnce) {
    buildWithAccess();
    model->setValue(secret("s3cret"), token);
    model->toggleReveal(token);
    EXPECT_EQ(model->visibleFields(), (std::set<std::string>{token.id}));
    model->copy(token);
    timer.advance(5s);
    // Only 5 of the 30 seconds have passed, so the clipboard is emptied by the lock and not by the
    // timer.
    locks->lock();
    EXPECT_TRUE(model->visibleFields().empty());
    EXPECT_EQ(clipboard->text, std::nullopt);
    // Nothing is left for the 30 s mark: the person's later text survives it.
    clipboard->replaceFromAnotherApp("later");
    // Goes well past the time at which the cancelled clearing would have run.
    timer.advance(60s);
    EXPECT_EQ(clipboard->text, "later");
}

TEST_F(VaultModelAccessTest, RevealAndCopyAskOnlyWhenThereIsAValueAndHideWithoutAsking) {
    buildWithAccess();
    model->toggleReveal(token);  // no value
    model->copy(token);
    // An empty value counts as none: asking a person to authenticate would show or copy nothing.
    model->setValue(secret(""), token);
    model->toggleReveal(token);
    model->copy(token);
    EXPECT_TRUE(authorization->asked.empty());
    EXPECT_TRUE(model->visibleFields().empty());
    EXPECT_EQ(clipboard->text, std::nullopt);

    model->setValue(secret("v"), token);
    model->toggleReveal(token);
    model->toggleReveal(token);  // hiding asks nothing
    // Two toggles, one question: taking a value out of sight needs no permission.
    EXPECT_EQ(authorization->asked, (std::vector<std::string>{"Reveal TOKEN"}));
    EXPECT_TRUE(model->visibleFields().empty());
}

TEST_F(VaultModelAccessTest, RefusedOrFailedAuthorizationLetsNothingOut) {
    struct Case {
        const char* situation;
        HumanAccessVerdict verdict;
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
        // Set before the model is built. Each case has a model of its own, so an error message
        // from one case cannot satisfy the next.
        authorization->next = c.verdict;
        buildWithAccess();
        model->setValue(secret("s3cret"), token);
        model->toggleReveal(token);
        model->copy(token);
        EXPECT_TRUE(model->visibleFields().empty());
        EXPECT_EQ(clipboard->text, std::nullopt);
        EXPECT_EQ(model->errorMessage(), c.errorMessage);
        // The timer has not been moved, so its clock is at zero and a clearing task would be due
        // at exactly the clearing delay. None may exist, because nothing was copied.
        EXPECT_TRUE(std::none_of(timer.tasks.begin(), timer.tasks.end(),
                                 [](const auto& task) { return task.first == VaultModel::clipboardClearDelay; }));
    }
}

TEST_F(VaultModelAccessTest, CopyTakesTheValueAsItWasWhenAskedAndALockDuringThePromptWins) {
    // Without a verdict the authorizer keeps the questions open, which gives the test time to act
    // while a prompt is up.
    authorization->next.reset();
    buildWithAccess();
    model->setValue(secret("before"), token);
    model->copy(token);
    model->setValue(secret("edited during the prompt"), token);
    ASSERT_EQ(authorization->pending.size(), 1u);
    authorization->pending[0]({HumanAccessVerdict::Kind::granted, {}});
    // The edit came after the question, so the person's consent covers the earlier value and that
    // one is copied.
    EXPECT_EQ(clipboard->text, "before");

    // The session answers a prompt interrupted by a lock with a refusal: nothing is shown.
    model->toggleReveal(token);
    ASSERT_EQ(authorization->pending.size(), 2u);
    // The lock comes while the reveal is still unanswered. The refusal that follows must leave the
    // field hidden.
    locks->lock();
    authorization->pending[1]({HumanAccessVerdict::Kind::refused, {}});
    EXPECT_TRUE(model->visibleFields().empty());

    // An answer that arrives after the model is gone reaches nothing.
    model->copy(token);
    model.reset();
    // The authorizer still holds this callback, so a granted answer arriving now must find no
    // model and do nothing.
    authorization->pending[2]({HumanAccessVerdict::Kind::granted, {}});
}

// Neither the session nor the authorizer is passed in, while the clipboard is. Nothing is let out
// because there is nobody to ask, and the person is told so with the same text as when
// authentication fails.
TEST_F(VaultModelAccessTest, WithoutASessionNothingIsRevealedOrCopied) {
    VaultModel::Dependencies d;
    d.appRole = AppRole::admin;
    d.defaults = defaults;
    d.executor = queue;
    d.delayed = timer.runner();
    d.clipboard = clipboard;
    model = VaultModel::make(std::move(d));
    model->setValue(secret("s3cret"), token);
    model->toggleReveal(token);
    model->copy(token);
    EXPECT_TRUE(model->visibleFields().empty());
    EXPECT_EQ(clipboard->text, std::nullopt);
    EXPECT_EQ(model->errorMessage(), "Device authentication is unavailable");
}

}  // namespace
