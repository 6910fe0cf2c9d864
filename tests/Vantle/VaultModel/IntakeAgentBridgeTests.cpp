// The agent bridge's intake poll over the real request store in a temporary folder, the real
// vault model, and the stand-in production tool for the live schema.

#include "Vantle/VaultModel/AgentBridgeIntake.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "support/VaultWiring.h"
#include "support/CatalogSource.h"
#include "support/ItemValues.h"
#include "support/RecordingPromptHost.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryFolder;
using testing::TollhouseStandIn;

// A fixed instant, so that expiry is decided by moving the test's clock and not by the time of the
// run.
const BridgeDate start = BridgeDate{std::chrono::seconds(1'800'000'000)};

using Prompts = testing::RecordingPromptHost;
using Keychain = testing::MemoryDrafts;
using testing::FixedSchemas;
using testing::secretOf;
using testing::textOf;

// Runs model, store and intake on one thread. Background work and draft jobs land in one queue
// that the tests empty by hand, and time is a field they move, so a test can stop between two
// steps and decide what happens there.
class AgentBridgeIntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<AgentRequestStore>(bridge.path() / "AgentBridge" / "v1");
        store->prepare();
        client = std::make_shared<TollhouseClient>(standIn.runner());
        intake = std::make_shared<AgentBridgeIntake>(store);
    }

    std::shared_ptr<VaultModel> build(std::shared_ptr<ProductionSchemaSource> schemas = nullptr) {
        vantle::testing::VaultWiring d;
        d.model.client = client;
        d.requests.schemas = schemas ? schemas : client;
        if (writesToProduction) d.requests.production = client;
        d.model.keychain = drafts;
        // Draft jobs share the queue with the background jobs below, which lets a test see and
        // change their relative order.
        d.requests.draftsKeychainQueue = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.model.appRole = AppRole::admin;
        d.model.prompts = prompts;
        // Reads the field at call time, so moving the clock takes effect in a model that is
        // already built.
        d.model.now = [this] { return clock; };
        d.model.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        // Delayed callbacks are dropped: nothing that waits for a timer happens in these tests.
        d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        d.requests.agentStore = store;
        d.model.bridgePolls = intake;
        model = vantle::testing::wireVaultModel(std::move(d));
        // The catalog is loaded, as in the app, so that an ended request's project shows again.
        model->start();
        runJobs();
        return model;
    }
    // Also runs the jobs that jobs queue. Each one is taken off the queue before it is called,
    // because it may push onto the same deque.
    void runJobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    // One tick with prompts allowed, followed by the work it queued. Tests that must look at the
    // state between the tick and its jobs call pollAgentRequests directly.
    void poll() {
        intake->pollAgentRequests(*model, clock, true);
        runJobs();
    }

    // Puts a request in the store, created one second before the clock and ending `life` after it.
    // With a life of 60s it spans clock - 1s to clock + 60s. Giving a key id turns the intake into
    // a replacement.
    AgentSecretRequest request(const std::string& id, const std::string& field = "API_TOKEN", const std::string& project = "payments",
                               std::optional<std::string> expectedKeyId = std::nullopt, std::chrono::seconds life = 600s) {
        const auto kind = expectedKeyId ? AgentRequestKind::secretReplacement : AgentRequestKind::secretIntake;
        AgentSecretRequest r(id, clock - 1s, expectedKeyId, clock + life, kind, project, {field}, "Deploy the worker", "Claude");
        store->enqueue(r, clock);
        return r;
    }
    // A missing receipt is recorded as a failure and an empty one is returned, so the caller's
    // comparisons go on without reading an empty optional. ASSERT_TRUE would not compile here,
    // since it needs a function that returns nothing.
    AgentSecretReceipt receiptOf(const std::string& id) {
        auto receipt = store->receipt(id);
        EXPECT_TRUE(receipt) << "no receipt for " << id;
        return receipt.value_or(AgentSecretReceipt{});
    }

    // Declared before the store and the model, so it is destroyed after the fixture's own
    // references to them are released.
    TemporaryFolder bridge{"vt-bridge"};
    TollhouseStandIn standIn;
    std::shared_ptr<AgentRequestStore> store;
    std::shared_ptr<TollhouseClient> client;
    std::shared_ptr<AgentBridgeIntake> intake;
    std::shared_ptr<Prompts> prompts = std::make_shared<Prompts>();
    std::shared_ptr<Keychain> drafts = std::make_shared<Keychain>();
    std::deque<std::function<void()>> jobs;
    BridgeDate clock = start;
    bool writesToProduction = false;  // the editor's Submit reaches the stand-in
    std::shared_ptr<VaultModel> model;
};

const std::string first = "00000000-0000-4000-8000-000000000001";
const std::string second = "00000000-0000-4000-8000-000000000002";

TEST_F(AgentBridgeIntakeTest, ActivatesAnIntakeAgainstTheLiveSchemaWithItsDrafts) {
    build();
    // Set after build() and still found, because the model shares this object and reads the draft
    // when the request is activated. The id joins plane, project and key.
    drafts->stored = {{"host:payments:API_TOKEN", "draft-token"}};
    request(first);
    poll();
    ASSERT_TRUE(model->secretIntakeDesk()->request());
    EXPECT_EQ(model->secretIntakeDesk()->request()->id, first);
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), "payments");
    ASSERT_EQ(model->secretIntakeDesk()->selectedFields().size(), 1u);
    EXPECT_EQ(model->secretIntakeDesk()->selectedFields()[0].id, "host:payments:API_TOKEN");
    EXPECT_EQ(textOf(model->secretIntakeDesk()->values().at("host:payments:API_TOKEN")), "draft-token");
    EXPECT_TRUE(model->hasCurrentCatalog());
    EXPECT_EQ(model->statusMessage(), "Waiting for the requested secret");
    EXPECT_EQ(prompts->shown, std::vector<PromptKind>{PromptKind::agentSecret});
    EXPECT_EQ(standIn.log().back()["argv"][2], "schema");  // the live schema was read
    EXPECT_TRUE(store->isClaimed(first));

    // A visible prompt is left alone; a hidden one comes back on the next tick.
    poll();
    EXPECT_EQ(prompts->shown.size(), 1u);
    // Emptying the list stands for the prompt being hidden. The request is still the active one,
    // so the second entry in `shown` is the same request presented again.
    prompts->open.clear();
    poll();
    EXPECT_EQ(prompts->shown.size(), 2u);
}

TEST_F(AgentBridgeIntakeTest, AReplacementStartsEmptyWhateverTheDrafts) {
    const auto first = client->intake(
        "payments",
        [] {
            std::map<std::string, SecretBytes> v;
            v.emplace("host:payments:API_TOKEN", SecretBytes(reinterpret_cast<const std::uint8_t*>("old"), 3));
            return v;
        }(),
        "o", "r");
    build();
    // The same draft that fills the value of a plain intake in the test above; for a replacement
    // it must not be offered.
    drafts->stored = {{"host:payments:API_TOKEN", "draft-token"}};
    request(vantle::first, "API_TOKEN", "payments", *first.items[0].keyId);
    poll();
    ASSERT_TRUE(model->secretIntakeDesk()->request());
    EXPECT_TRUE(model->secretIntakeDesk()->values().empty());
}

TEST_F(AgentBridgeIntakeTest, RejectsWhatCannotBeActivatedWithItsSentence) {
    struct Case {
        const char* situation;
        std::string project;
        std::string field;
        std::string message;
    } cases[] = {
        {"a project production does not know", "ledger", "API_TOKEN",
         "No production contract exists for ledger. For this local development key, use `vantle keys set ledger API_TOKEN`. "
         "Production keys must first be declared in Tollhouse."},
        {"the same, with a field that is no identifier", "ledger", "svc/API_TOKEN",
         "No production contract exists for ledger. For a local development key, use `vantle keys set ledger <FIELD>`; "
         "production keys must first be declared in Tollhouse."},
        {"an undeclared field", "payments", "NOPE",
         "Field NOPE is not declared for payments. Production fields come from the Tollhouse service manifests, not from this "
         "app: add it under [env.secrets] in tollhouse/services/<service>/service.toml, confirm with `tollhouse app secrets "
         "catalog --json`, then re-run this request."},
    };
    build();
    int n = 0;
    // One model takes the cases in turn, so a rejection must also leave it free for the next
    // request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        // The prefix ends in eleven digits of the last group and n adds the twelfth, giving ids
        // that end in 100, 101 and 102. More than ten cases would make the group too long.
        const std::string id = "00000000-0000-4000-8000-00000000010" + std::to_string(n++);
        request(id, c.field, c.project);
        poll();
        EXPECT_FALSE(model->secretIntakeDesk()->request());
        const auto receipt = receiptOf(id);
        EXPECT_EQ(receipt.status, AgentRequestTerminalStatus::rejected);
        EXPECT_EQ(receipt.message, c.message);
        // Once the receipt is written, the request's own files must be gone from the store.
        EXPECT_FALSE(store->requestArtifactsRemain(id));
    }
    // The rejection comes before the request reaches the user, so no prompt may have opened in the
    // three cases.
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(AgentBridgeIntakeTest, AcceptsOnlyTheRequestsProjectVersionAndPlane) {
    // Answers with whatever schema the test puts in it, which allows replies that do not match the
    // request.
    auto schemas = std::make_shared<FixedSchemas>();
    build(schemas);
    SecretField field;
    field.id = "host:payments:API_TOKEN";
    field.key = "API_TOKEN";
    field.plane = "host";
    struct Case {
        const char* situation;
        std::string project, plane;
        std::int64_t version;
        bool present;
        // The first three rows each change one value of an otherwise matching schema: project,
        // version or plane. The last one matches in these and fails on the field itself, hence its
        // different message.
        std::string message;
    } cases[] = {
        {"another project", "billing", "host", 1, false, "Tollhouse returned an intake schema for the wrong project or plane"},
        {"version 2", "payments", "host", 2, false, "Tollhouse returned an intake schema for the wrong project or plane"},
        {"another plane", "payments", "edge", 1, false, "Tollhouse returned an intake schema for the wrong project or plane"},
        {"a key production already holds", "payments", "host", 1, true, "Requested field API_TOKEN is already present"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        // Set before the schema is put together, because the field is copied into it.
        field.present = c.present;
        schemas->answer = SecretSchema{{field}, "m", c.plane, c.project, c.version};
        const std::string id = "00000000-0000-4000-8000-00000000020" + std::to_string(n++);
        request(id);
        poll();
        EXPECT_FALSE(model->secretIntakeDesk()->request());
        EXPECT_EQ(receiptOf(id).message, c.message);
    }
}

TEST_F(AgentBridgeIntakeTest, EndsAnActiveRequestThatExpiresOrIsWithdrawn) {
    build();
    request(first, "API_TOKEN", "payments", std::nullopt, 60s);
    poll();
    ASSERT_TRUE(model->secretIntakeDesk()->request());
    // A cancellation written after the expiry still reads as an expiry.
    clock += 61s;
    // At this tick both reasons hold: the request ended one second ago and a cancellation is
    // waiting. The receipt below shows that expiry is decided first.
    store->requestCancellation(first);
    poll();
    EXPECT_FALSE(model->secretIntakeDesk()->request());
    auto receipt = receiptOf(first);
    EXPECT_EQ(receipt.status, AgentRequestTerminalStatus::expired);
    EXPECT_EQ(receipt.message, "The agent request expired before completion");
    // Nothing was written to production, so the receipt names no items and no transaction.
    EXPECT_TRUE(receipt.items.empty());
    EXPECT_FALSE(receipt.transactionId);
    EXPECT_EQ(model->statusMessage(), "Agent request ended; production was not changed");
    EXPECT_EQ(prompts->closed, std::vector<PromptKind>{PromptKind::agentSecret});

    // Created on the moved clock with the default 600s, so it runs until start + 661s and the
    // withdrawal alone ends it.
    request(second);
    poll();
    ASSERT_TRUE(model->secretIntakeDesk()->request());
    store->requestCancellation(second);
    poll();
    EXPECT_FALSE(model->secretIntakeDesk()->request());
    receipt = receiptOf(second);
    EXPECT_EQ(receipt.status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(receipt.message, "The requesting agent cancelled or stopped waiting");
}

// The bound is inclusive: a request whose time ends exactly at the tick is over.
TEST_F(AgentBridgeIntakeTest, ARequestExpiringExactlyNowIsAnsweredExpired) {
    build();
    request(first, "API_TOKEN", "payments", std::nullopt, 60s);
    poll();
    ASSERT_TRUE(model->secretIntakeDesk()->request());
    // The request ends at start + 60s. This tick falls on start + 59s and leaves it open; the next
    // one falls on the end itself.
    clock += 59s;
    poll();
    ASSERT_TRUE(model->secretIntakeDesk()->request()) << "one second before its end it is still open";
    clock += 1s;
    poll();
    EXPECT_FALSE(model->secretIntakeDesk()->request());
    EXPECT_EQ(receiptOf(first).status, AgentRequestTerminalStatus::expired);
    EXPECT_EQ(model->statusMessage(), "Agent request ended; production was not changed");
}

// An editor submission for one project must never answer an agent's request for another: while
// production works nothing new is claimed, and a request whose activation lands meanwhile waits
// until the submission has ended. The receipt goes to no request but the one on screen at Submit.
TEST_F(AgentBridgeIntakeTest, AnEditorSubmissionNeverAnswersARequestThatArrivesWhileItWrites) {
    // Both projects declare the same key name, so the payments value could be mistaken for an
    // answer to the billing request if project were ignored.
    standIn.write("catalog.json",
                  R"({"version":1,"projects":[)"
                  R"({"project":"payments","fields":[{"id":"host:payments:API_TOKEN","key":"API_TOKEN","optional":false}]},)"
                  R"({"project":"billing","fields":[{"id":"host:billing:API_TOKEN","key":"API_TOKEN","optional":false}]}]})");
    // Runs the queued job at `index` (0 the oldest), so the test decides which lands first.
    auto runJob = [this](std::size_t index) {
        ASSERT_LT(index, jobs.size());
        // Moved out and erased before the call, since the job may queue others and change the
        // deque beneath it.
        auto job = std::move(jobs[index]);
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
        job();
    };
    // Starts a submission but does not finish it: the write waits in the queue, so isSubmitting
    // stays true until the test runs those jobs.
    auto typeAndSubmit = [this] {
        model->setOperatorID("ops@example.com");
        model->secretIntakeDesk()->setValue(secretOf("payments-token"), model->secretIntakeDesk()->selectedFields().front());
        model->secretIntakeDesk()->submit();
        ASSERT_TRUE(model->secretIntakeDesk()->isSubmitting());
    };
    writesToProduction = true;
    for (bool claimedBeforeSubmit : {false, true}) {
        SCOPED_TRACE(claimedBeforeSubmit ? "activation in flight at Submit" : "request waiting in the inbox at Submit");
        standIn.write("state.json", "{}");
        store->removeReceipt(second);
        build();
        ASSERT_EQ(model->secretIntakeDesk()->selectedProject(), "payments");
        ASSERT_FALSE(model->secretIntakeDesk()->request());
        request(second, "API_TOKEN", "billing");

        if (claimedBeforeSubmit) {
            intake->pollAgentRequests(*model, clock, true);  // claimed; its schema read is queued
            // The schema read is job 0. Submit adds the draft flush as job 1; running that one
            // queues the write in its place, so the schema read can then land while production is
            // still working.
            ASSERT_EQ(jobs.size(), 1u);
            typeAndSubmit();
            runJob(1);  // the draft flush; production's write is queued behind the schema read
            runJob(0);  // the schema lands while production writes
        } else {
            typeAndSubmit();
            runJob(0);  // the draft flush; production's write is queued
            // Polled without draining the queue. At this point the write is job 0, and running it
            // would end the submission that the tick has to meet.
            intake->pollAgentRequests(*model, clock, true);
            EXPECT_FALSE(store->isClaimed(second)) << "nothing is claimed while production writes";
            // Whatever the poll queued lands before production answers.
            while (jobs.size() > 1) runJob(jobs.size() - 1);
        }
        // Lets the pending production write finish, and with it the submission.
        runJobs();
        EXPECT_FALSE(model->secretIntakeDesk()->isSubmitting());
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        const auto feed = model->activityFeed();
        EXPECT_TRUE(
            std::any_of(feed.begin(), feed.end(), [](const ActivityEntry& e) { return e.message == "Saved 1 value in production"; }));
        // The value was saved for payments, so the request for billing must still be unanswered.
        EXPECT_FALSE(store->receipt(second)) << "the billing agent was answered with the payments key";

        poll();  // the next tick after the submission
        ASSERT_TRUE(model->secretIntakeDesk()->request());
        EXPECT_EQ(model->secretIntakeDesk()->request()->id, second);
        EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), "billing");
        ASSERT_EQ(model->secretIntakeDesk()->selectedFields().size(), 1u);
        EXPECT_EQ(model->secretIntakeDesk()->selectedFields()[0].id, "host:billing:API_TOKEN");
        EXPECT_FALSE(store->receipt(second));
        // Ends the request, so that the next round does not begin with one on screen and the
        // receipt shows it could still be answered normally.
        model->secretIntakeDesk()->cancel();
        EXPECT_EQ(receiptOf(second).status, AgentRequestTerminalStatus::cancelled);
    }
}

// While a submission writes to production, neither expiry nor withdrawal is applied: the receipt
// must follow what production did.
TEST_F(AgentBridgeIntakeTest, AppliesNoExpiryOrCancelWhileTheModelIsBusy) {
    build();
    request(first, "API_TOKEN", "payments", std::nullopt, 60s);
    poll();
    ASSERT_TRUE(model->secretIntakeDesk()->request());
    // A live catalog load holds the busy flag until its job runs, as a submission does.
    model->start();
    jobs.front()();  // the Keychain probe; the live load is now queued
    jobs.pop_front();
    ASSERT_TRUE(model->isBusy());
    // Expiry and withdrawal are now both due, and the busy flag is the one thing that holds them
    // back.
    clock += 61s;
    store->requestCancellation(first);
    // Polled directly: the helper would also run the queued load, which clears the busy flag.
    intake->pollAgentRequests(*model, clock, true);
    EXPECT_TRUE(model->secretIntakeDesk()->request());
    EXPECT_FALSE(store->receipt(first));

    // The load finishes and the flag falls. The next tick then applies what was held back, with
    // expiry again ahead of the withdrawal.
    runJobs();
    ASSERT_FALSE(model->isBusy());
    poll();
    EXPECT_FALSE(model->secretIntakeDesk()->request());
    EXPECT_EQ(receiptOf(first).status, AgentRequestTerminalStatus::expired);
}

TEST_F(AgentBridgeIntakeTest, LeavesWaitingRequestsUntilTheActiveOneEnds) {
    build();
    request(first);
    // Makes the second request one second younger, so the older one is expected to be activated
    // first.
    clock += 1s;
    request(second);
    poll();
    ASSERT_EQ(model->secretIntakeDesk()->request()->id, first);
    for (int i = 0; i < 3; ++i) poll();
    EXPECT_FALSE(store->isClaimed(second));
    // A request that is not claimed stays in the inbox as a file named after its id, so waiting
    // loses nothing.
    EXPECT_TRUE(std::filesystem::exists(store->rootPath() / "inbox" / (second + ".json")));

    // Ending the request through the model records the receipt and frees the desk, which lets the
    // next tick claim the waiting one.
    model->finishActiveAgentRequest(ReceiptBuilder(*model->secretIntakeDesk()->request(), AgentRequestTerminalStatus::cancelled)
                                        .message(std::string("ended"))
                                        .build(clock));
    poll();
    ASSERT_TRUE(model->secretIntakeDesk()->request());
    EXPECT_EQ(model->secretIntakeDesk()->request()->id, second);
}

TEST_F(AgentBridgeIntakeTest, ABridgeFailureShowsWhileItLastsAndRecordingIsIdempotent) {
    build();
    request(first);
    // The receipts folder replaced by a file: the store cannot prepare itself.
    std::filesystem::remove_all(store->rootPath() / "receipts");
    std::ofstream(store->rootPath() / "receipts") << "x";
    poll();
    ASSERT_EQ(model->runtimeIssues().count("agent-bridge"), 1u);
    // rfind with position 0 tests for a prefix. The rest of the sentence comes from the failure
    // and is left open.
    EXPECT_EQ(model->runtimeIssues().at("agent-bridge").rfind("Agent requests need attention: ", 0), 0u);
    // With the path free again the next tick can prepare the store. It clears the issue and
    // activates the request that waited through the failure.
    std::filesystem::remove(store->rootPath() / "receipts");
    poll();
    EXPECT_EQ(model->runtimeIssues().count("agent-bridge"), 0u);
    ASSERT_TRUE(model->secretIntakeDesk()->request());

    // The agent withdrew it and the store answered first: recording again succeeds, and the
    // first receipt stays.
    const AgentSecretRequest active = *model->secretIntakeDesk()->request();
    // Writes a receipt behind the model's back, so the model's own attempt finds one in place. It
    // must still release the request and leave the text "first" standing.
    store->finish(AgentRequestStore::storeReceipt(active, AgentRequestTerminalStatus::cancelled, "first", clock));
    model->finishActiveAgentRequest(
        ReceiptBuilder(active, AgentRequestTerminalStatus::cancelled).message(std::string("second")).build(clock));
    EXPECT_FALSE(model->secretIntakeDesk()->request());
    EXPECT_EQ(receiptOf(first).message, "first");
}

// The bulk bridge's failure shows under its own area while it lasts, and the prompt flag reaches
// the bulk poll.
TEST_F(AgentBridgeIntakeTest, ABulkBridgeFailureShowsWhileItLasts) {
    build();
    bool failing = true;
    // Empty until the callback runs, so the checks below tell a poll that passed false from one
    // that was not made.
    std::optional<bool> asked;
    // Holds references to this test's locals, so no bulk poll may run once the test body has
    // returned.
    intake->setBulkPoll([&](BridgeDate, bool presentPrompt) {
        asked = presentPrompt;
        if (failing) throw AgentBridgeError::io("The bulk inbox could not be listed");
    });
    intake->pollBulkHandoff(*model, clock, false);
    EXPECT_EQ(asked, false);
    ASSERT_EQ(model->runtimeIssues().count("bulk-bridge"), 1u);
    EXPECT_EQ(model->runtimeIssues().at("bulk-bridge"), "Bulk requests need attention: The bulk inbox could not be listed");
    failing = false;
    intake->pollBulkHandoff(*model, clock, true);
    EXPECT_EQ(asked, true);
    EXPECT_EQ(model->runtimeIssues().count("bulk-bridge"), 0u);
}

TEST(AgentBridgeIntake, CutsLongRejectionsOfOtherKindsTo500Characters) {
    AgentSecretRequest r;
    r.kind = AgentRequestKind::generatedSecret;
    const auto message = AgentBridgeIntake::rejectionMessage(r, std::make_exception_ptr(AgentBridgeError::invalid(std::string(600, 'x'))));
    // The same text of 600 characters is cut to 500 for a generated secret and kept whole for an
    // intake. The letters take one byte each, so size() equals the character count here.
    EXPECT_EQ(message.size(), 500u);
    r.kind = AgentRequestKind::secretIntake;
    EXPECT_EQ(AgentBridgeIntake::rejectionMessage(r, std::make_exception_ptr(AgentBridgeError::invalid(std::string(600, 'x')))).size(),
              600u);
}

}  // namespace
}  // namespace vantle
