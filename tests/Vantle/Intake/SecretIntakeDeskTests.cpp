// The secret intake desk driven on its own: its form, its production write through the real
// client over the stand-in tool, its receipts in the real request store and its drafts in a
// Keychain kept in memory, with a recording host in place of the vault model.

#include "Vantle/Intake/SecretIntakeDesk.h"
#include "Vantle/Requests/RequestedFieldResolver.h"
#include "support/DeskHostDouble.h"
#include "support/ItemValues.h"
#include "support/ManualClock.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::JobQueue;
using testing::ManualTimer;
using testing::MemoryDrafts;
using testing::RecordingDeskHost;
using testing::secretOf;
using testing::TemporaryFolder;
using testing::TollhouseStandIn;

// Nothing asynchronous happens by itself here: background work and draft writes wait in jobs, and
// delayed work waits in timer. Between submit() and jobs.runAll() a test therefore sees the desk
// with its write still under way.
class SecretIntakeDeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<AgentRequestStore>(bridge.path() / "AgentBridge" / "v1");
        store->prepare();
        client = std::make_shared<TollhouseClient>(standIn.runner());
        desk = build(store);
    }

    // Each call points the host's question at the desk just built, so after a second build the
    // host answers for that desk and no longer for the fixture's. The host holds a plain pointer,
    // so the desk must be alive whenever the host is asked.
    std::shared_ptr<SecretIntakeDesk> build(std::shared_ptr<AgentRequestStore> bridgeStore) {
        SecretIntakeDesk::Ports ports;
        ports.production = client;
        ports.agentStore = std::move(bridgeStore);
        ports.draftsKeychain = drafts;
        ports.draftsKeychainQueue = jobs.runner();
        ports.background = jobs.runner();
        ports.delayed = timer.runner();
        auto made = SecretIntakeDesk::make(host, std::move(ports));
        host.agentRequestActive = [made = made.get()] { return made->request().has_value(); };
        return made;
    }

    // Files the request in the store only; no desk knows of it until activate() or
    // refreshCatalogAndActivate() hands it over. Times hang on the host's clock: created one
    // second ago, expiring 600 seconds ahead.
    AgentSecretRequest request(const std::string& id) {
        AgentSecretRequest r(id, host.clock - 1s, std::nullopt, host.clock + 600s, AgentRequestKind::secretIntake, "payments",
                             {"api_token"}, "Deploy the worker", "Claude");
        store->enqueue(r, host.clock);
        return r;
    }
    // Activates the request with its fields resolved against the stand-in's live schema.
    void activate(SecretIntakeDesk& target, const AgentSecretRequest& r) {
        const SecretSchema schema = client->schema("payments");
        target.activate(r, resolveInitialIntakeFields(r.fields, schema.fields, "payments"), true);
        // Whatever the activation queued is finished here, so a test begins from a settled form.
        jobs.runAll();
    }
    // Needs a desk with at least one selected field, because front() on an empty list is
    // undefined. The selection outlives a completed write, which is why the first test can still
    // ask for the id afterwards.
    const SecretCatalogField& token() const { return desk->form().selectedFields.front(); }

    TemporaryFolder bridge{"vt-intake-desk"};
    TollhouseStandIn standIn;
    std::shared_ptr<AgentRequestStore> store;
    std::shared_ptr<TollhouseClient> client;
    std::shared_ptr<MemoryDrafts> drafts = std::make_shared<MemoryDrafts>();
    JobQueue jobs;
    ManualTimer timer;
    RecordingDeskHost host;
    std::shared_ptr<SecretIntakeDesk> desk;
};

TEST_F(SecretIntakeDeskTest, AnActivatedRequestIsWrittenOnceAndAnsweredWithTheFieldsKeyId) {
    const auto r = request("00000000-0000-4000-8000-000000000001");
    activate(*desk, r);
    EXPECT_EQ(host.shown, std::vector<PromptKind>{PromptKind::agentSecret});
    EXPECT_EQ(desk->form().selectedProject, std::optional<std::string>("payments"));
    ASSERT_EQ(desk->form().selectedFields.size(), 1u);
    EXPECT_FALSE(desk->canSubmit()) << "the requested field is empty";
    desk->setValue(secretOf("sk-live-typed-value"), token());
    ASSERT_TRUE(desk->canSubmit());

    bool done = false;
    // This only queues the write. The checks down to runAll() look at the state in between, where
    // the callback has not run and no receipt exists.
    desk->submit([&] { done = true; });
    EXPECT_TRUE(host.busyFlag());
    EXPECT_TRUE(desk->isSubmitting());
    EXPECT_FALSE(desk->canSubmit());
    EXPECT_FALSE(desk->canCancel()) << "production may already hold the value";
    // Called although canCancel() is false: the desk itself must refuse, not just the button that
    // would be greyed out. A receipt here would tell the agent "cancelled" about a write that then
    // succeeds.
    desk->cancel();
    EXPECT_FALSE(store->receipt(r.id));
    jobs.runAll();

    EXPECT_TRUE(done);
    EXPECT_FALSE(host.busyFlag());
    EXPECT_FALSE(desk->isSubmitting());
    EXPECT_NE(standIn.logText().find("secret-intake"), std::string::npos);
    for (const auto& run : standIn.log()) {
        EXPECT_EQ(run["argv"].dump().find("sk-live-typed-value"), std::string::npos) << "the value goes on standard input only";
    }
    auto receipt = store->receipt(r.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_EQ(receipt->items.size(), 1u);
    EXPECT_EQ(receipt->items[0].fieldId, token().id);
    EXPECT_TRUE(receipt->items[0].keyId);
    EXPECT_FALSE(desk->request());
    EXPECT_EQ(host.closed, std::vector<PromptKind>{PromptKind::agentSecret});
    EXPECT_EQ(host.refreshedAfterWrite, std::vector<std::string>{"payments"});
    EXPECT_FALSE(desk->form().values.contains(token().id)) << "what was written leaves the form";
    EXPECT_FALSE(host.errorMessage);
}

TEST_F(SecretIntakeDeskTest, AFailedWriteKeepsTheRequestItsValueAndNoReceipt) {
    const auto r = request("00000000-0000-4000-8000-000000000002");
    activate(*desk, r);
    desk->setValue(secretOf("echoed-secret-value"), token());
    standIn.setMode("echo-input");
    desk->submit();
    jobs.runAll();
    ASSERT_TRUE(host.errorMessage);
    EXPECT_EQ(host.errorMessage->find("echoed-secret-value"), std::string::npos) << *host.errorMessage;
    // The failure ends the submission but not the request: the typed value stays in the form and
    // the agent gets no answer yet.
    EXPECT_TRUE(desk->request());
    EXPECT_TRUE(desk->form().values.contains(token().id));
    EXPECT_FALSE(store->receipt(r.id));
    EXPECT_FALSE(host.busyFlag());
    EXPECT_TRUE(host.refreshedAfterWrite.empty());
}

TEST_F(SecretIntakeDeskTest, CancelDropsWhatWasTypedAndAnUnrecordableCancelChangesNothing) {
    // Without a bridge the cancel cannot be answered: the request and its value stay.
    auto lost = build(nullptr);
    // The helper still files this in the fixture's store; it is the desk built without a store
    // that has nowhere to record an answer.
    const auto first = request("00000000-0000-4000-8000-000000000003");
    activate(*lost, first);
    lost->setValue(secretOf("typed"), lost->form().selectedFields.front());
    lost->cancel();
    ASSERT_TRUE(host.errorMessage);
    EXPECT_NE(host.errorMessage->find("Could not cancel the agent request safely"), std::string::npos);
    EXPECT_TRUE(lost->request());
    EXPECT_EQ(lost->form().values.size(), 1u);

    const auto r = request("00000000-0000-4000-8000-000000000004");
    activate(*desk, r);
    desk->setValue(secretOf("typed-then-declined"), token());
    // The delay has to fire before the queue is drained. In the other order, a draft write queued
    // by the timer would still be waiting when the stored drafts are checked.
    timer.advance(1s);  // the draft write runs
    jobs.runAll();
    ASSERT_FALSE(drafts->stored.empty());
    desk->cancel();
    // The deletion of the draft goes to the Keychain queue like its writing, so it shows only once
    // the jobs have run.
    jobs.runAll();
    auto receipt = store->receipt(r.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_FALSE(desk->request());
    EXPECT_TRUE(desk->form().values.empty());
    EXPECT_TRUE(drafts->stored.empty()) << "the declined value's draft is deleted";
    EXPECT_EQ(host.announced.back(), "Cancelled the agent request; production was not changed");
    EXPECT_EQ(host.shownAgain, std::vector<std::string>{"payments"});
}

TEST_F(SecretIntakeDeskTest, ARequestLandingDuringASubmissionWaitsForItsEnd) {
    // The editor shows the project, as the model applies it.
    desk->form().selectedProject = "payments";
    // Kept in a local because showProject() gets a pointer into it, which would dangle if the
    // catalog were a temporary.
    const SecretCatalog catalog = client->catalog();
    desk->showProject("payments", &catalog.projects.front().fields);
    jobs.runAll();
    desk->setValue(secretOf("editor-value"), desk->form().selectedFields.front());
    desk->submit();  // the editor's own submission, its write still queued

    const auto r = request("00000000-0000-4000-8000-000000000005");
    bool landed = false;
    desk->refreshCatalogAndActivate(r, true, [&](std::exception_ptr failure) {
        EXPECT_FALSE(failure);
        landed = true;
    });
    // The schema read and the production write are both queued; the activation must not take
    // the form over while the write is under way.
    while (!jobs.jobs.empty() && desk->isSubmitting()) {
        // The job leaves the list before it runs, since it may queue more work and so move the
        // list's elements.
        auto job = std::move(jobs.jobs.front());
        jobs.jobs.erase(jobs.jobs.begin());
        job();
        if (desk->isSubmitting()) {
            EXPECT_FALSE(landed);
        }
    }
    jobs.runAll();
    EXPECT_TRUE(landed);
    ASSERT_TRUE(desk->request());
    EXPECT_EQ(desk->request()->id, r.id);
    EXPECT_FALSE(store->receipt(r.id)) << "the editor's write never answers a request that arrived during it";
}

}  // namespace
}  // namespace vantle
