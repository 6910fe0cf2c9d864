// The vault model's catalog and project list: the cached and the live catalog, the role that
// decides whether production is asked at all, runtime issues, the search, archive and selection.

#include "Vantle/Production/TollhouseClientError.h"
#include "support/VaultModelObservation.h"
#include "support/TollhouseStandIn.h"
#include "support/VaultModelFixture.h"

#include <algorithm>
#include <stdexcept>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using namespace vantle::testing;

// ---- Catalog load -------------------------------------------------------------------------------

TEST_F(VaultModelTest, CachedCatalogIsAppliedBeforeTheLiveOne) {
    // 604800 seconds are exactly seven days, the greatest age still accepted. The cache test
    // further down uses one second more and is refused.
    cache->stored = CachedCatalog{fixedNow - 604800s, catalogOf({{"cached-api", {"TOKEN"}}})};
    source->answer = catalogOf({{"live-api", {"TOKEN"}}, {"live-web", {"KEY"}}});
    // Holding the source back keeps the live load unfinished until release, which opens a stretch
    // in which the cached state can be looked at.
    source->held = true;
    build();

    bool finished = false;
    // The load goes on through the queue after start returns, so the test has to drive the queue
    // until the callback has run.
    model->start([&] { finished = true; });
    // While the production tool is still working, the cache (exactly at its maximum age) shows.
    ASSERT_TRUE(queue->runUntil([&] { return model->isBusy(); }));
    EXPECT_EQ(model->projects(), (std::vector<std::string>{"cached-api"}));
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), "cached-api");
    // The two flags differ on purpose: a cached catalog counts as loaded, but only a live one
    // counts as current.
    EXPECT_TRUE(model->hasLoadedCatalog());
    EXPECT_FALSE(model->hasCurrentCatalog());
    EXPECT_EQ(model->statusMessage(), "Refreshing project contracts\u2026");

    source->release();
    ASSERT_TRUE(queue->runUntil([&] { return finished; }));
    EXPECT_EQ(model->projects(), (std::vector<std::string>{"live-api", "live-web"}));
    // The cached selection is not in the live list, so the first live project takes its place.
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), "live-api");
    EXPECT_TRUE(model->hasCurrentCatalog());
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->statusMessage(), "Project contracts are current");
    // Only the live catalog is written to the cache. Applying the cached one must not save it
    // again, which would make an old list look new.
    ASSERT_EQ(cache->saves.size(), 1u);
    EXPECT_EQ(cache->saves[0].projects.size(), 2u);
}

// A live catalog applied over the one loaded before (the submit flow's preferred project, which
// wins over the selection, is the submission tests' own).
TEST_F(VaultModelTest, LiveCatalogIsAcceptedOrRefusedAndTheSelectionFollows) {
    struct Row {
        const char* name;
        SecretCatalog next;
        // Without a value the selection stays at what the first load chose, the first project of
        // the list.
        std::optional<std::string> selectBefore;
        std::vector<std::string> projects;  // after the second load
        std::optional<std::string> selected;
        bool refused;
    };
    // The names are deliberately out of alphabetical order, so a list that had been sorted
    // somewhere would differ from the expected one.
    const SecretCatalog first = catalogOf({{"zeta-api", {"TOKEN"}}, {"alpha-web", {"KEY"}}, {"mid-jobs", {"KEY"}}});
    const std::vector<std::string> firstList{"zeta-api", "alpha-web", "mid-jobs"};
    const std::vector<Row> rows{
        {"version 2", catalogOf({{"other", {"K"}}}, 2), "alpha-web", firstList, "alpha-web", true},
        {"no projects", catalogOf({}), "alpha-web", firstList, "alpha-web", true},
        {"a repeated name", catalogOf({{"dup", {"A"}}, {"dup", {"B"}}}), "alpha-web", firstList, "alpha-web", true},
        {"the selection is still listed",
         catalogOf({{"new-api", {"T"}}, {"alpha-web", {"KEY"}}}),
         "alpha-web",
         {"new-api", "alpha-web"},
         "alpha-web",
         false},
        {"the selection vanishes",
         catalogOf({{"new-api", {"T"}}, {"other-web", {"KEY"}}}),
         "alpha-web",
         {"new-api", "other-web"},
         "new-api",
         false},
        {"catalog order, not alphabetical",
         catalogOf({{"b", {"T"}}, {"c", {"T"}}, {"a", {"T"}}}),
         std::nullopt,
         {"b", "c", "a"},
         "b",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        source->answer = first;
        source->failure.reset();
        // The model is built anew for each row, so a refused catalog or a moved selection does not
        // carry over.
        build();
        startAndWait();
        ASSERT_EQ(model->projects(), firstList);
        if (row.selectBefore) {
            model->select(*row.selectBefore);
            // Selecting a project starts loads of its own. They are finished here so that they do
            // not mix with the second catalog load.
            queue->settle();
        }
        // The same model is started a second time, so this catalog meets a list and a selection
        // already in place. For the refused rows both must come through unchanged.
        source->answer = row.next;
        startAndWait();
        EXPECT_EQ(model->projects(), row.projects);
        // No development project is registered here, so the production order and the whole list
        // are the same.
        EXPECT_EQ(model->productionProjectOrder(), row.projects);
        EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), row.selected);
        EXPECT_EQ(model->errorMessage(),
                  row.refused ? std::optional<std::string>("Tollhouse returned an invalid project catalog") : std::nullopt);
        queue->settle();
    }
}

// The refusal is the production tool client's own error, so callers that tell the tool's answers
// apart from other failures (the submit flow after a write) see it as one.
TEST_F(VaultModelTest, RefusedCatalogIsTheToolClientsInvalidResponse) {
    source->answer = catalogOf({{"prod-api", {"TOKEN"}}});
    build();
    startAndWait();
    for (const SecretCatalog& refused : {catalogOf({{"other", {"K"}}}, 2), catalogOf({}), catalogOf({{"dup", {"A"}}, {"dup", {"B"}}})}) {
        try {
            // The preferred project "other" does exist in the first refused catalog. The selection
            // still stays at "prod-api", so a catalog has to be checked before any of it is taken
            // over.
            model->applyCatalog(refused, std::string("other"));
            ADD_FAILURE() << "a refused catalog was applied";
        } catch (const TollhouseClientError& error) {
            // The kind is what lets a caller tell this error from others, while the message and
            // the payload carry the same text for the person.
            EXPECT_EQ(error.kind(), TollhouseClientError::Case::invalidResponse);
            EXPECT_STREQ(error.what(), "Tollhouse returned an invalid project catalog");
            EXPECT_EQ(error.payload(), "Tollhouse returned an invalid project catalog");
        }
        EXPECT_EQ(model->projects(), (std::vector<std::string>{"prod-api"}));
        EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), "prod-api");
    }
}

TEST_F(VaultModelTest, CacheTooOldOrOfAnotherVersionIsIgnoredSilently) {
    // The first cache is one second over the age limit with a valid version, the second brand new
    // but of version 2, so each is refused for one reason only.
    for (const auto& stale :
         {CachedCatalog{fixedNow - 604801s, catalogOf({{"old", {}}})}, CachedCatalog{fixedNow, catalogOf({{"v2", {}}}, 2)}}) {
        cache->stored = stale;
        // The live source fails too, so nothing else can fill the list. The only message left is
        // the live failure, with no word about the cache.
        source->failure = "Tollhouse is not installed";
        build();
        startAndWait();
        EXPECT_TRUE(model->projects().empty());
        EXPECT_EQ(model->errorMessage(), "Tollhouse is not installed");
        // When a cached catalog is applied, the refreshing message remains after a failed live
        // load. Here no cache was applied, so there is no status at all.
        EXPECT_EQ(model->statusMessage(), std::nullopt);
    }
}

TEST_F(VaultModelTest, MemberRoleMakesNoProductionCall) {
    // Both the cache and the live source have a project to offer, so an empty list shows that the
    // role keeps out both and not merely that there was nothing to load.
    cache->stored = CachedCatalog{fixedNow, catalogOf({{"cached-api", {"TOKEN"}}})};
    source->answer = catalogOf({{"live-api", {"TOKEN"}}});
    build(AppRole::member);
    startAndWait();
    EXPECT_EQ(source->calls, 0);
    // Not even the keychain is touched, so a member is not asked for access to something the role
    // does not use.
    EXPECT_EQ(keychain->calls, 0);
    EXPECT_TRUE(model->projects().empty());
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), std::nullopt);
    // The load still counts as done, although nothing was fetched. Otherwise the model would look
    // as if it were still waiting for its first catalog.
    EXPECT_TRUE(model->hasLoadedCatalog());
    EXPECT_FALSE(model->isBusy());
}

TEST_F(VaultModelTest, FailedLiveLoadKeepsTheCachedStateAndShowsTheError) {
    cache->stored = CachedCatalog{fixedNow - 60s, catalogOf({{"cached-api", {"TOKEN"}}, {"cached-web", {}}})};
    // Two things fail at once, the live catalog and the registry. They must be reported in
    // different places: the first as the error message, the second as a runtime issue.
    source->failure = "Tollhouse returned an invalid project catalog";
    registry->failure = "The project-key registry is damaged";
    build();
    startAndWait();
    EXPECT_EQ(model->projects(), (std::vector<std::string>{"cached-api", "cached-web"}));
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), "cached-api");
    EXPECT_EQ(model->errorMessage(), "Tollhouse returned an invalid project catalog");
    // This message was set along with the cached catalog and only a successful live load replaces
    // it. The error message stands beside it.
    EXPECT_EQ(model->statusMessage(), "Refreshing project contracts\u2026");
    EXPECT_FALSE(model->hasCurrentCatalog());
    EXPECT_TRUE(model->hasLoadedCatalog());
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(cache->saves.empty());
    // The registry's failure is a runtime issue of its own; the catalog load went on regardless.
    EXPECT_EQ(model->runtimeIssues(),
              (std::map<std::string, std::string>{
                  {"project-registry", "Development projects need attention: The project-key registry is damaged"}}));

    // A retry runs both bridge polls, then the next successful reload removes the area.
    registry->failure.reset();
    // The issue is gone as soon as the call returns, without running the queue in between.
    model->retryRuntimeIssues();
    EXPECT_TRUE(model->runtimeIssues().empty());
}

TEST_F(VaultModelTest, KeychainThatCannotBeUsedLoadsNoCatalog) {
    // The cached catalog is fresh and valid, and it is still not used: an unusable keychain stops
    // the load before either the cache or the production tool has any effect. The catalog load
    // reports no error message for it.
    keychain->fails = true;
    cache->stored = CachedCatalog{fixedNow, catalogOf({{"cached-api", {}}})};
    build();
    startAndWait();
    EXPECT_EQ(source->calls, 0);
    EXPECT_TRUE(model->projects().empty());
    EXPECT_TRUE(model->hasLoadedCatalog());
    EXPECT_EQ(model->errorMessage(), std::nullopt);
}

TEST_F(VaultModelTest, RoleChangeDuringASlowStartLeavesTheNewerRolesState) {
    source->answer = catalogOf({{"prod-api", {"TOKEN"}}});
    // The admin's answer is held back so that the role can change while that load is in the middle
    // of its work.
    source->held = true;
    build();

    bool adminRunFinished = false;
    model->start([&] { adminRunFinished = true; });
    ASSERT_TRUE(queue->runUntil([&] { return model->isBusy(); }));

    // The operator identity now resolves to member: the model resets and starts again.
    model->applyResolvedRole(AppRole::member);
    // The member's own start finishes while the admin's is still held, so the newer run does not
    // wait for the older one.
    ASSERT_TRUE(queue->runUntil([&] { return model->hasLoadedCatalog(); }));
    EXPECT_FALSE(model->isBusy());

    // The admin run's catalog arrives late; it must not reach the member's model.
    source->release();
    // The callback of the outdated run is still called, so whoever waits for it is not left
    // hanging. Only its result is thrown away: no projects, no selection, no status and nothing
    // saved to the cache.
    ASSERT_TRUE(queue->runUntil([&] { return adminRunFinished; }));
    EXPECT_EQ(model->appRole(), AppRole::member);
    EXPECT_TRUE(model->projects().empty());
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), std::nullopt);
    EXPECT_FALSE(model->hasCurrentCatalog());
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(model->hasLoadedCatalog());
    EXPECT_TRUE(cache->saves.empty());
    EXPECT_NE(model->statusMessage(), "Project contracts are current");
}

TEST_F(VaultModelTest, UnchangedRuntimeIssuePublishesNothing) {
    build();
    int changes = 0;
    const auto following =
        vantle::testing::followVaultModel(*model, [&](std::string_view property) { changes += property == "runtimeIssues"; });
    model->reportRuntimeIssue("agent-bridge", "Agent requests need attention: A");
    model->reportRuntimeIssue("agent-bridge", "Agent requests need attention: A");
    EXPECT_EQ(changes, 1);
    // The same area with a different text replaces the entry and is published. Only an exact
    // repeat is silent, which matters for polls that report the same trouble each time.
    model->reportRuntimeIssue("agent-bridge", "Agent requests need attention: B");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(model->runtimeIssues().at("agent-bridge"), "Agent requests need attention: B");
}

// ---- Project list ---------------------------------------------------------------------------

struct FilterCase {
    const char* situation;
    const char* query;
    bool includeArchived;
    std::vector<std::string> expected;
};

TEST_F(VaultModelTest, FilterIgnoresCaseAndDiacriticsAndHidesArchivedProjects) {
    // The stored list names the project twice, and the model holds it once, because the archived
    // projects are a set.
    defaults->setStringList("archivedProjects", {"old-archive", "old-archive"});
    source->answer =
        catalogOf({{"café-api", {"DATABASE_URL"}}, {"billing", {"STRIPE_KEY"}}, {"zeta", {"TOKEN"}}, {"old-archive", {"LEGACY"}}});
    // "billing" is in both the catalog and the registry. It is listed once, at its place in the
    // catalog, while "devtools" is known to the registry alone and follows after the production
    // projects.
    registry->records = {registryRecord("devtools", "GITHUB_TOKEN"), registryRecord("billing", "LOCAL_ONLY")};
    build();
    startAndWait();
    EXPECT_EQ(model->archivedProjects(), (std::set<std::string>{"old-archive"}));
    ASSERT_EQ(model->projects(), (std::vector<std::string>{"café-api", "billing", "zeta", "old-archive", "devtools"}));

    // A query is compared with project names, catalog keys and registry fields alike, after case
    // and accents are removed. So "ü" becomes "u" and finds DATABASE_URL in "café-api" and
    // GITHUB_TOKEN in "devtools", while neither the names nor the fields of "billing" and "zeta"
    // have that letter.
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
        // Set again for each row, so the one row that includes archived projects does not affect
        // those after it.
        model->setIncludeArchivedInSearch(c.includeArchived);
        // This sets the query directly and takes effect at once. The text typed by the person goes
        // through setSearch and its delay, which the next test covers.
        model->setSearchQuery(c.query);
        EXPECT_EQ(model->filteredProjects(), c.expected) << c.situation;
    }
}

TEST_F(VaultModelTest, SearchTextReachesTheQueryTrimmedAfterItsDebounce) {
    build();
    // Building the model may have queued delayed work of its own, and the count below should cover
    // the searches only.
    delayedTasks.clear();
    model->setSearch("  ab");
    model->setSearch("  abc  ");
    model->setSearch("abc ");  // the same trimmed text: no new value
    // The fixture collects delayed tasks instead of waiting for them, so the test decides when
    // each one runs. Three calls give two tasks because the third trims to "abc" like the second.
    ASSERT_EQ(delayedTasks.size(), 2u);
    // The task for "ab" runs although a newer text has come in meanwhile, and it must do nothing.
    // Otherwise an outdated query would filter the list for a moment.
    delayedTasks[0]();  // superseded by the later value
    EXPECT_EQ(model->searchQuery(), "");
    delayedTasks[1]();
    EXPECT_EQ(model->searchQuery(), "abc");
}

TEST_F(VaultModelTest, ArchivingTheSelectionMovesItAndPersistsASortedList) {
    source->answer = catalogOf({{"alpha", {}}, {"beta", {}}});
    build();
    startAndWait();
    ASSERT_EQ(model->secretIntakeDesk()->selectedProject(), "alpha");
    // A name that is in no list is accepted and stored all the same, and the selection does not
    // move. It was archived first and yet comes last in the stored list, which shows the sorting.
    model->archive("zulu-unknown");
    model->archive("alpha");
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), "beta");
    EXPECT_EQ(model->statusMessage(), "Archived alpha in Vantle");
    EXPECT_EQ(defaults->stringList("archivedProjects"), (std::vector<std::string>{"alpha", "zulu-unknown"}));
    // Now no visible project is left, so the selection becomes empty, and the fields chosen for
    // the last project go with it.
    model->archive("beta");
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), std::nullopt);
    EXPECT_TRUE(model->secretIntakeDesk()->selectedFields().empty());

    // Restoring makes the project visible again but does not select it: the selection is still
    // empty at the end of the test.
    model->restore("alpha");
    EXPECT_EQ(model->statusMessage(), "Restored alpha");
    EXPECT_EQ(defaults->stringList("archivedProjects"), (std::vector<std::string>{"beta", "zulu-unknown"}));

    // While an agent request is on screen the list does not change.
    AgentSecretRequest request;
    request.id = "3f2a1c4e-0000-4000-8000-000000000001";
    // With a request waiting, both calls below are ignored, so the project the person sees cannot
    // change while they answer it.
    model->secretIntakeDesk()->setRequest(request);
    model->restore("beta");
    model->select("alpha");
    EXPECT_EQ(model->archivedProjects(), (std::set<std::string>{"beta", "zulu-unknown"}));
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), std::nullopt);
}

// Choosing the project already shown changes nothing: no reload, no revealed value hidden, nothing
// published. A development-only project has nothing to keep, so choosing it again applies it again.
TEST_F(VaultModelTest, ReselectingTheShownProductionProjectChangesNothing) {
    source->answer = catalogOf({{"alpha", {"TOKEN"}}, {"beta", {"KEY"}}});
    registry->records = {registryRecord("devtools", "GITHUB_TOKEN")};
    build();
    startAndWait();
    // The loads started by the first selection have to be over before the test begins to listen,
    // or their late publications would look like an effect of choosing the project again.
    queue->settle();
    ASSERT_EQ(model->secretIntakeDesk()->selectedProject(), "alpha");
    // A shown value is a good witness: applying the project again would hide it, so its survival
    // means that nothing was applied.
    model->secretIntakeDesk()->setVisibleFields({"host:app:TOKEN"});
    std::vector<std::string> published;
    auto following = vantle::testing::followVaultModel(*model, [&](std::string_view property) { published.emplace_back(property); });

    model->select("alpha");
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(model->secretIntakeDesk()->visibleFields(), (std::set<std::string>{"host:app:TOKEN"}));
    EXPECT_FALSE(model->secretIntakeDesk()->isLoadingDrafts());

    model->select("devtools");
    // The first switch to this project naturally publishes. Its entries are dropped so that only
    // the repeated choice is measured.
    published.clear();
    model->select("devtools");
    EXPECT_NE(std::find(published.begin(), published.end(), "selectedProject"), published.end());
    following.clear();
}

// A development-only project has no drafts or presence to load: whatever the production project
// shown before was loading no longer counts, now or when it lands.
TEST_F(VaultModelTest, ADevelopmentOnlyProjectEndsTheLoadsOfTheProjectBefore) {
    vantle::testing::TollhouseStandIn tollhouse(R"({"version":1,"projects":[{"project":"beta","fields":[)"
                                                R"({"id":"host:app:KEY","key":"KEY","optional":false}]}]})");
    tollhouse.write("state.json", R"({"beta": {"KEY": "0123456789ab"}})");
    // Each answer takes 0.3 seconds, long enough for the test to change the project while the
    // loads of "beta" are still under way.
    tollhouse.write("slow-seconds", "0.3");
    tollhouse.setMode("slow");  // the live presence answers after the switch
    production = std::make_shared<TollhouseClient>(tollhouse.client());
    source->answer = catalogOf({{"alpha", {"TOKEN"}}, {"beta", {"KEY"}}});
    registry->records = {registryRecord("devtools", "GITHUB_TOKEN")};
    build();
    startAndWait();
    // The loads of "alpha", selected at the start, get time to finish, so those seen next belong
    // to "beta".
    queue->runFor(1000ms);

    model->select("beta");
    // Both loads have to be in flight at this point. If one had already ended, the checks after
    // the switch would pass without testing anything.
    ASSERT_TRUE(model->secretIntakeDesk()->isLoadingDrafts());
    ASSERT_TRUE(model->secretIntakeDesk()->isLoadingPresence());
    model->select("devtools");
    // The flags fall with the switch itself, before the queue has run again, so the person does
    // not see a loading state for a project that has nothing to load.
    EXPECT_FALSE(model->secretIntakeDesk()->isLoadingDrafts());
    EXPECT_FALSE(model->secretIntakeDesk()->isLoadingPresence());

    queue->runFor(1500ms);  // both of beta's loads land meanwhile
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), "devtools");
    EXPECT_FALSE(model->secretIntakeDesk()->isLoadingDrafts());
    EXPECT_FALSE(model->secretIntakeDesk()->isLoadingPresence());
    // The late answers for "beta" report a key that is present. It must not appear under
    // "devtools", which is now selected.
    EXPECT_TRUE(model->secretIntakeDesk()->productionPresentKeys().empty());
    EXPECT_TRUE(model->secretIntakeDesk()->selectedFields().empty());
    EXPECT_TRUE(model->secretIntakeDesk()->values().empty());
}

TEST_F(VaultModelTest, SelectingAnUnknownProjectShowsWhyAndKeepsTheName) {
    source->answer = catalogOf({{"alpha", {"TOKEN"}}});
    build();
    startAndWait();
    // The name is neither in the catalog nor in the registry. It stays selected so that the error
    // message has something to refer to, but no fields are offered for it.
    model->select("nowhere");
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), "nowhere");
    EXPECT_TRUE(model->secretIntakeDesk()->selectedFields().empty());
    EXPECT_EQ(model->errorMessage(), "The selected project is not in the current catalog or authorized development registry");
}

}  // namespace
