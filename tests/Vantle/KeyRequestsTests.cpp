// Operator credential, project-key and project-key plan requests over the real request store,
// the real project-key registry and the real Keychain store (its custody backend kept in memory),
// driven through the intake poll as the app drives them.

#include "Vantle/Intake/AgentBridgeIntake.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Unicode.h"
#include "support/DeviceOwner.h"
#include "support/ItemValues.h"
#include "support/RecordingPromptHost.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryFolder;
using testing::TollhouseStandIn;

// A fixed whole-second time makes expiries exact: a request filed at this moment expires at start
// + 600s, whatever the machine's clock says.
const BridgeDate start = BridgeDate{std::chrono::seconds(1'800'000'000)};

// Builds the string from pointer and length, so it needs no terminating zero and keeps any zero
// bytes. It puts the secret in plain text, for comparisons in these tests.
std::string textOf(const SecretBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.exposedView().data()), bytes.size());
}
// The length comes from the string_view, so a literal's terminating zero is not part of the
// secret.
SecretBytes bytesOf(std::string_view text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

using Prompts = testing::RecordingPromptHost;
using MemoryCustody = testing::MemoryCustodyValues;
using Owner = testing::ScriptedDeviceOwner;

// A request travels from enqueue() through the store to poll(), which hands it to the model; the
// test then acts as the person, and the answer comes back through receiptOf(). The model's
// background and Keychain work share one queue, which runs only in runJobs(), so a test can stop
// between a submission and its effect.
class KeyRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<AgentRequestStore>(bridge.path() / "AgentBridge" / "v1");
        store->prepare();
        intake = std::make_shared<AgentBridgeIntake>(store);
        intake->installKeyRequestActivations();
        registry.emplace(registryFolder.path());
        keychain = std::make_shared<KeychainStore>(std::string(ProjectKeyCatalog::custodyService), KeychainBackend::loginKeychain, custody);

        VaultModel::Dependencies d;
        d.client = std::make_shared<TollhouseClient>(standIn.runner());
        // Both of the model's views come from the fixture's registry over one folder, so what the
        // model records can be checked through registry, and what a test writes there reaches the
        // model.
        d.projectKeyStore = std::make_shared<StoredProjectKeyRegistry>(*registry);
        d.projectKeyRecords = *registry;
        d.operatorKeychain = keychain;
        // A second service over the same custody. Entries are keyed by service and account
        // together, so the fingerprint salt and the project keys sit in one map without colliding.
        d.registerKeychain = std::make_shared<KeychainStore>(std::string(FingerprintSalt::service), KeychainBackend::loginKeychain, custody);
        d.deviceAuthenticator = owner;
        d.appRole = AppRole::admin;
        d.prompts = prompts;
        // Read anew at each call, so moving clock in a test moves the model's time as well.
        d.now = [this] { return clock; };
        d.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.draftsKeychainQueue = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        // Delayed work is dropped, not queued. A test that depends on something happening after a
        // delay would need its own runner here.
        d.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        // The model and the intake share this store: the intake finds requests in it and the
        // model's answers land in it, where receiptOf() looks.
        d.agentStore = store;
        d.bridgePolls = intake;
        model = VaultModel::make(std::move(d));
    }

    // Runs jobs in the order they were queued, including those that a running job adds. Each one
    // is taken off the queue first, because the job may push to the same queue while it runs.
    void runJobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    // Also drains the queue, so a store under way would finish inside this call. A test that needs
    // the store to stay pending calls the intake directly instead.
    void poll() {
        intake->pollAgentRequests(*model, clock, true);
        runJobs();
    }
    // Files a request that expires 600 seconds after the current test clock. The returned copy is
    // needed for its id, by which the receipt is found.
    AgentSecretRequest enqueue(AgentRequestKind kind, const std::string& project, std::vector<std::string> fields,
                               std::optional<ProjectKeyPlan> plan = std::nullopt) {
        char id[40];
        // The counter goes up before use, so the first id ends in 000000000001. The text is 36
        // characters plus its terminating zero, which fits the 40 bytes.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++serial);
        AgentSecretRequest r(id, clock - 1s, std::nullopt, clock + 600s, kind, project, std::move(fields),
                             "e2e", "Claude", std::nullopt, std::nullopt, std::nullopt, std::move(plan));
        store->enqueue(r, clock);
        return r;
    }
    // Empty as long as the request has no answer, so it serves equally to prove that something was
    // not answered.
    std::optional<AgentSecretReceipt> receiptOf(const AgentSecretRequest& r) { return store->receipt(r.id); }
    // Writes the record directly, with no prompt and no device-owner check, so the recorded
    // reasons hold only what the request under test caused.
    void authorize(const std::string& project) { registry->authorize(project, "test", "setup", clock); }
    // A key stored earlier: its value in custody and its record in the registry.
    void storedKey(const std::string& project, const std::string& key, const std::string& value) {
        // Goes into the map and not through a store call, so it does not count in custody->writes;
        // the rename test relies on finding 0 there. For alpha and OLD the account is
        // "project:alpha:OLD".
        custody->records[{std::string(ProjectKeyCatalog::custodyService), "project:" + project + ":" + key}] = value;
        registry->recordKeySet(project, key, "test", clock);
    }

    TemporaryFolder bridge{"vt-bridge"};
    TemporaryFolder registryFolder{"vt-projects"};
    TollhouseStandIn standIn;
    std::shared_ptr<AgentRequestStore> store;
    std::shared_ptr<AgentBridgeIntake> intake;
    std::optional<ProjectKeyStore> registry;
    std::shared_ptr<MemoryCustody> custody = std::make_shared<MemoryCustody>();
    std::shared_ptr<KeychainStore> keychain;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<Prompts> prompts = std::make_shared<Prompts>();
    // The jobs and the clock are declared before the model, so they are destroyed after it. The
    // model's functions reach both through the fixture and must not outlive them.
    std::deque<std::function<void()>> jobs;
    BridgeDate clock = start;
    std::shared_ptr<VaultModel> model;
    int serial = 0;
};

TEST_F(KeyRequestsTest, ProjectKeyTypedAndApprovedIsStoredReadBackAndReceiptedWithoutTheValue) {
    authorize("demo");
    const auto request = enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    ASSERT_TRUE(model->projectKeyRequest());
    EXPECT_TRUE(prompts->open.contains(PromptKind::projectKey));
    EXPECT_FALSE(model->projectKeyIsReplacement());
    EXPECT_FALSE(model->canSubmitProjectKey());
    // A value is present, but nothing is left of it once white space is set aside, so the prompt
    // counts as unfilled.
    model->setProjectKeyValue(bytesOf(" \n\t"));
    EXPECT_FALSE(model->canSubmitProjectKey()) << "whitespace only";
    // No-break, em, ideographic and line-separator spaces are white space too.
    model->setProjectKeyValue(bytesOf("\u00A0\u2003\u3000\u2028\u0085"));
    EXPECT_FALSE(model->canSubmitProjectKey()) << "Unicode white space only";
    // One visible character is enough to allow submission; the no-break space before it does not
    // block it.
    model->setProjectKeyValue(bytesOf("\u00A0k"));
    EXPECT_TRUE(model->canSubmitProjectKey());

    // The white space at both ends is there to be removed: custody must hold the 24 characters
    // between. A pasted trailing newline would otherwise become part of the key.
    model->setProjectKeyValue(bytesOf("  sk-demo-1234567890abcdef  \n"));
    ASSERT_TRUE(model->canSubmitProjectKey());
    // One scripted answer for one check. The reasons list afterwards shows that the owner was
    // asked exactly once, and with which sentence.
    owner->answers = {true};
    model->submitProjectKey();
    runJobs();

    EXPECT_EQ(custody->at("project:demo:API_KEY"), "sk-demo-1234567890abcdef");
    ASSERT_EQ(owner->reasons.size(), 1u);
    EXPECT_EQ(owner->reasons[0], "Save API_KEY to the demo project's keys");
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_EQ(receipt->items.size(), 1u);
    EXPECT_EQ(receipt->items[0].key, "project:demo:API_KEY");
    EXPECT_EQ(receipt->items[0].namespaceName, "project-keys");
    // A key id belongs to a production write; a key kept in the local Keychain has none, and its
    // account name identifies it instead.
    EXPECT_FALSE(receipt->items[0].keyId);
    EXPECT_EQ(receipt->readBackVerified, true);
    EXPECT_EQ(textOf(receipt->encoded().empty() ? SecretBytes() : SecretBytes()).size(), 0u);
    // Searches the complete encoded receipt and not chosen fields, so the value would be found
    // wherever it slipped in. The prefix "sk-demo" is enough to catch a shortened copy too.
    const std::string document(reinterpret_cast<const char*>(receipt->encoded().data()), receipt->encoded().size());
    EXPECT_EQ(document.find("sk-demo"), std::string::npos);
    EXPECT_FALSE(model->projectKeyRequest());
    EXPECT_TRUE(model->projectKeyValue().empty());
    EXPECT_FALSE(prompts->open.contains(PromptKind::projectKey));
    auto record = registry->project("demo");
    ASSERT_TRUE(record);
    ASSERT_EQ(record->keys.size(), 1u);
    EXPECT_EQ(record->keys[0].field, "API_KEY");

    // A second request for the same field is a replacement.
    enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    EXPECT_TRUE(model->projectKeyIsReplacement());
}

// The main window's "Set Again" goes through the same bridge and prompt as an agent's request.
TEST_F(KeyRequestsTest, SetAgainFilesARequestThatOpensTheProjectKeyPrompt) {
    authorize("demo");
    // Only the registry record is made and custody stays empty, so the replacement check further
    // down rests on the record, not on a stored value.
    registry->recordKeySet("demo", "API_KEY", "test", clock);
    // No poll() follows: the model files the request itself, and running its queued jobs is enough
    // to bring up the prompt.
    model->requestProjectKeyEntry("demo", "API_KEY");
    runJobs();
    ASSERT_TRUE(model->projectKeyRequest());
    EXPECT_EQ(model->projectKeyRequest()->requester, "Vantle");
    EXPECT_EQ(model->projectKeyRequest()->reason, "Set the local development key for demo");
    // Measured against the test clock. Requests from the person's own window get 900 seconds,
    // where the fixture's agent requests get 600.
    EXPECT_EQ(model->projectKeyRequest()->expiresAt - clock, std::chrono::seconds(900));
    EXPECT_TRUE(model->projectKeyIsReplacement());
    EXPECT_TRUE(prompts->open.contains(PromptKind::projectKey));

    const std::string first = model->projectKeyRequest()->id;
    // Refused within the call, with no jobs run. The id compared afterwards shows that the open
    // request was kept and not swapped for a new one.
    model->requestProjectKeyEntry("demo", "OTHER");
    EXPECT_EQ(model->errorMessage(), std::optional<std::string>("Finish or cancel the current request before setting another key."));
    EXPECT_EQ(model->projectKeyRequest()->id, first);
}

TEST_F(KeyRequestsTest, RefusalsLeaveTheKeychainUntouchedAndTheRequestOpen) {
    authorize("demo");
    enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();

    // A multi-line value that is no known shape is refused before the owner is asked.
    model->setProjectKeyValue(bytesOf("first line\nsecond line"));
    // No answer is scripted for this attempt, and the empty reasons list proves that the shape of
    // the value is checked before the owner is disturbed.
    model->submitProjectKey();
    runJobs();
    EXPECT_TRUE(owner->reasons.empty());
    ASSERT_TRUE(model->errorMessage());

    // A refused device-owner check stores nothing and keeps the typed value.
    model->setProjectKeyValue(bytesOf("sk-demo-abcdef-0123456789"));
    // The approval is asked for but denied. Keeping the typed value lets the person try again
    // without entering it anew.
    owner->answers = {false};
    model->submitProjectKey();
    runJobs();
    EXPECT_EQ(model->errorMessage(), std::optional<std::string>("Device authentication did not complete"));
    EXPECT_EQ(textOf(model->projectKeyValue()), "sk-demo-abcdef-0123456789");

    // A read-back that differs is reported, not receipted.
    custody->corruptWrites = true;
    owner->answers = {true};
    model->submitProjectKey();
    runJobs();
    EXPECT_EQ(model->errorMessage(), std::optional<std::string>("The API_KEY project key could not be read back after storing"));
    EXPECT_TRUE(model->projectKeyRequest());
    // The demo record exists from authorize(), so it is the key list that must be empty: a key is
    // recorded only once its read-back has matched.
    EXPECT_FALSE(registry->project("demo")->keys.size());
}

TEST_F(KeyRequestsTest, SetForAnUnauthorizedProjectIsRejectedNamingTheAuthorizeCommand) {
    // There is no authorize() call before this. The poll answers the request by itself, so no
    // prompt opens and nobody is asked to type a value that could not be stored.
    const auto request = enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::rejected);
    EXPECT_EQ(receipt->message,
              std::optional<std::string>("The demo project is not authorized for project keys; run `vantle keys authorize demo` first"));
    EXPECT_TRUE(prompts->open.empty());
}

TEST_F(KeyRequestsTest, DecliningAnswersCancelledAndStoresNothing) {
    authorize("demo");
    const auto request = enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    model->setProjectKeyValue(bytesOf("sk-typed-but-declined"));
    // The receipt is checked without running any jobs, so the cancel must be recorded before the
    // callback returns.
    prompts->cancels[PromptKind::projectKey]();  // the window's close box
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(receipt->message, std::optional<std::string>("The operator cancelled the request in Vantle"));
    // Counts writes instead of looking for an entry, which also rules out a value that was written
    // and then removed again.
    EXPECT_EQ(custody->writes, 0);
    EXPECT_TRUE(model->projectKeyValue().empty());
    EXPECT_EQ(model->activityFeed().front().message, "Cancelled the project key request; the Keychain was not changed");
}

// A project-key prompt is its own window: while it waits, the main window's editor, its Cancel
// and the Secrets window stay the person's. Only an agent's secret or operator credential request
// takes them over. Another key request is still refused until this one ends.
TEST_F(KeyRequestsTest, AProjectKeyRequestIsNoAgentRequestOfTheMainWindow) {
    authorize("demo");
    enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    ASSERT_TRUE(model->projectKeyRequest());
    EXPECT_FALSE(model->isAgentRequestActive());
    EXPECT_TRUE(model->actionItems().empty());
    // Takes away the window only; the model still holds the request. That gives
    // showAgentPromptIfActive() something it could wrongly bring back.
    prompts->open.erase(PromptKind::projectKey);  // hidden
    model->showAgentPromptIfActive();
    EXPECT_TRUE(prompts->open.empty()) << "the project-key prompt is not brought forward here";
    model->requestProjectKeyEntry("demo", "OTHER");
    EXPECT_EQ(model->errorMessage(), std::optional<std::string>("Finish or cancel the current request before setting another key."));

    // The waiting key request has to end first, so that the operator credential request can become
    // the active one.
    model->cancelProjectKeyRequest();
    enqueue(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"});
    poll();
    // The counterpart to the checks above: this kind does count as an agent request of the main
    // window.
    ASSERT_TRUE(model->activeOperatorCredential());
    EXPECT_TRUE(model->isAgentRequestActive());
}

// Once the cancelled receipt is recorded the agent has its answer: a registry that cannot be read
// again afterwards must not leave the request and its prompt open as if the cancel had failed.
TEST_F(KeyRequestsTest, ACancelRecordedBeforeTheRegistryFailsToReadStillEndsTheRequest) {
    authorize("demo");
    const auto request = enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    ASSERT_TRUE(model->projectKeyRequest());
    model->setProjectKeyValue(bytesOf("sk-typed-then-cancelled"));
    // Opening with trunc empties the file before the text goes in. The stream is a temporary, so
    // it is flushed and closed at the end of this statement, and the next registry read already
    // finds the damage.
    std::ofstream(registryFolder.path() / ProjectKeyStore::fileName, std::ios::trunc) << "not a registry";

    model->cancelProjectKeyRequest();
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_FALSE(model->projectKeyRequest());
    EXPECT_TRUE(model->projectKeyValue().empty());
    EXPECT_FALSE(prompts->open.contains(PromptKind::projectKey));
    // The registry trouble must not appear as an error of the cancel, which did succeed. It is
    // kept apart as a runtime issue, while the status line reports the cancel.
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->statusMessage(), "Cancelled the project key request; the Keychain was not changed");
    ASSERT_EQ(model->runtimeIssues().count("project-registry"), 1u);
    // rfind with position 0 can match only at the very start, so this tests a prefix and leaves
    // the detail after it open.
    EXPECT_EQ(model->runtimeIssues().at("project-registry").rfind("Development projects need attention: ", 0), 0u);
}

// While a store runs the Keychain may already hold the value: neither the person's cancel nor the
// poll's expiry may answer "not changed"; the store's own receipt ends the request.
TEST_F(KeyRequestsTest, CancelAndExpiryAreRefusedWhileAStoreRuns) {
    authorize("demo");
    const auto request = enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    model->setProjectKeyValue(bytesOf("sk-demo-in-flight-0123456789"));
    owner->answers = {true};
    model->submitProjectKey();  // the device-owner check waits on the background queue
    EXPECT_TRUE(model->isBusy());
    EXPECT_FALSE(model->canCancelProjectKeyRequest());
    // Tried both ways a person can cancel: through the model and, on the next line, through the
    // window's close box. Neither may leave a receipt.
    model->cancelProjectKeyRequest();
    prompts->cancels[PromptKind::projectKey]();
    // Far beyond the 600 seconds the request was given, so the poll that follows would have every
    // reason to expire it.
    clock += 3600s;
    // Calls the intake directly because poll() would also run the queued store, and the refusal
    // has to be seen while that store is pending.
    intake->pollAgentRequests(*model, clock, true);
    EXPECT_FALSE(receiptOf(request));

    // The store now finishes although the request's time has passed. Its receipt says completed,
    // which matches what the Keychain holds.
    runJobs();
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    EXPECT_EQ(custody->at("project:demo:API_KEY"), "sk-demo-in-flight-0123456789");
}

TEST_F(KeyRequestsTest, AuthorizeRequestsCreateTheStoreOnceAndAnswerAnExistingOneAtOnce) {
    const auto first = enqueue(AgentRequestKind::projectKeyAuthorize, "demo", {});
    poll();
    // An authorize request has no field to fill, so it can be submitted as soon as the prompt
    // opens.
    ASSERT_TRUE(model->canSubmitProjectKey()) << "no value needed";
    owner->answers = {true};
    model->submitProjectKey();
    runJobs();
    EXPECT_EQ(owner->reasons.back(), "Authorize the demo project key store in Vantle");
    EXPECT_EQ(receiptOf(first)->status, AgentRequestTerminalStatus::completed);
    EXPECT_TRUE(registry->project("demo"));

    // The store exists by now, so the poll answers this one directly. The count of reasons stays
    // at 1, which shows that the owner was not asked a second time.
    const auto again = enqueue(AgentRequestKind::projectKeyAuthorize, "demo", {});
    poll();
    EXPECT_EQ(receiptOf(again)->status, AgentRequestTerminalStatus::completed);
    EXPECT_TRUE(receiptOf(again)->message);
    EXPECT_FALSE(model->projectKeyRequest());
    EXPECT_EQ(owner->reasons.size(), 1u);
}

TEST_F(KeyRequestsTest, OperatorCredentialTypedByThePersonIsStoredUnderItsAccount) {
    const auto request = enqueue(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"});
    poll();
    ASSERT_TRUE(model->activeOperatorCredential());
    EXPECT_TRUE(prompts->open.contains(PromptKind::operatorCredential));
    model->setOperatorCredentialValue(bytesOf("short"));
    // This answer is not used up by the refused attempt. It stays in the list and serves the
    // second submission, for which none is scripted.
    owner->answers = {true};
    model->submitOperatorCredential();
    runJobs();
    EXPECT_TRUE(model->errorMessage()) << "too short for an opaque credential";
    EXPECT_EQ(owner->answers.size(), 1u) << "refused before the owner was asked";

    model->setOperatorCredentialValue(bytesOf("hz-0123456789abcdefghijklmnop"));
    model->submitOperatorCredential();
    // The store is queued but has not run, the same in-between state as for a project key: a
    // cancel now could contradict what the Keychain is about to hold.
    EXPECT_FALSE(model->canCancelOperatorRequest());
    model->cancelOperatorRequest();
    EXPECT_FALSE(receiptOf(request)) << "cancel refused while the store runs";
    runJobs();
    // The account is looked up in the catalog by field id, so the test follows the catalog and
    // does not repeat the account text.
    const auto credential = OperatorCredentialCatalog::credential("hetzner-cloud-token");
    EXPECT_EQ(custody->at(credential.account), "hz-0123456789abcdefghijklmnop");
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_EQ(receipt->items.size(), 1u);
    EXPECT_EQ(receipt->items[0].fieldId, "hetzner-cloud-token");
    // The receipt names the place of the value and not the value: the field asked for, the
    // account, and a namespace of its own for operator credentials.
    EXPECT_EQ(receipt->items[0].key, credential.account);
    EXPECT_EQ(receipt->items[0].namespaceName, "operator-keychain");
    EXPECT_TRUE(model->operatorCredentialValue().empty());
    EXPECT_FALSE(prompts->open.contains(PromptKind::operatorCredential));
}

// Builds a plan with the same reason and requester texts that enqueue() puts on the request around
// it. A row is a project, a key and a new key name; a kind that has no use for one of the names
// leaves it empty.
ProjectKeyPlan plan(ProjectKeyPlanKind kind, std::vector<ProjectKeyPlanRow> rows) {
    return ProjectKeyPlan(kind, "e2e", "Claude", std::move(rows), std::nullopt);
}

TEST_F(KeyRequestsTest, AuthorizePlanWithOneExistingProjectReportsBothCountsAndCompletes) {
    // Makes alpha the row with nothing left to do. Of the three projects, the title then counts
    // the 2 that still need a store, and alpha appears as the 1 already authorized.
    authorize("alpha");
    const auto request = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {},
                                 plan(ProjectKeyPlanKind::authorize, {{"alpha", std::nullopt, std::nullopt},
                                                                      {"beta", std::nullopt, std::nullopt},
                                                                      {"gamma", std::nullopt, std::nullopt}}));
    poll();
    // Held in a local because the model lets go of the sitting once it is answered, and the status
    // text is read after that.
    auto sitting = model->projectKeyPlanSitting();
    ASSERT_TRUE(sitting);
    EXPECT_TRUE(prompts->open.contains(PromptKind::projectKeyPlan));
    EXPECT_EQ(sitting->title(), "Authorize Project Keys \u2014 2 projects");
    EXPECT_EQ(sitting->alreadyAuthorizedCount(), 1u);
    owner->answers = {true};
    sitting->submit();
    runJobs();
    EXPECT_EQ(sitting->statusMessage(), std::optional<std::string>("2 authorized \u00B7 1 already authorized"));
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_TRUE(receipt->projectKeyResults);
    // Each row gets a result, including the one that needed no work: 2 authorized and 1 already
    // there make 3.
    EXPECT_EQ(receipt->projectKeyResults->size(), 3u);
    EXPECT_TRUE(registry->project("gamma"));
    EXPECT_FALSE(model->projectKeyPlanSitting());
    EXPECT_FALSE(prompts->open.contains(PromptKind::projectKeyPlan));
}

TEST_F(KeyRequestsTest, SetPlanStoresFilledRowsAndLeavesABlankOnePending) {
    authorize("alpha");
    authorize("beta");
    const auto request = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {},
                                 plan(ProjectKeyPlanKind::set, {{"alpha", "ONE", std::nullopt},
                                                                {"alpha", "TWO", std::nullopt},
                                                                {"beta", "THREE", std::nullopt}}));
    poll();
    auto sitting = model->projectKeyPlanSitting();
    ASSERT_TRUE(sitting);
    // Three blank rows give nothing to store. Submission opens once rows are filled, and not all
    // of them have to be.
    EXPECT_FALSE(sitting->canSubmit());
    const auto rows = sitting->fillableRows();
    ASSERT_EQ(rows.size(), 3u);
    // Values are addressed by row id, not by position, so the rows are read from the sitting
    // first. The third row is left blank on purpose.
    sitting->setValue(bytesOf("value-one-1234567890abc"), rows[0].resolved.rowId);
    sitting->setValue(bytesOf("value-two-4567890123abc"), rows[1].resolved.rowId);
    // One approval covers the whole sitting, however many rows are filled.
    owner->answers = {true};
    sitting->submit();
    runJobs();
    // The number counts the filled rows, both of them alpha's, while the project names come from
    // the plan: beta is listed although its only row is blank.
    EXPECT_EQ(owner->reasons.back(), "Save 2 development keys for alpha, beta in this computer's device-only Keychain");
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt) << model->errorMessage().value_or("") << sitting->isFinished() << sitting->statusMessage().value_or("-") << sitting->errorMessage().value_or("-");
    // Neither completed nor rejected: 2 of 3 rows were stored, and the third can still be asked
    // for again. The agent learns which one from the row results.
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::partial);
    EXPECT_EQ(receipt->message, std::optional<std::string>("2 stored \u00B7 1 still pending"));
    ASSERT_TRUE(receipt->projectKeyResults);
    // Results keep the order of the plan's rows, so index 2 is beta's THREE.
    EXPECT_EQ((*receipt->projectKeyResults)[2].outcome, ProjectKeyPlanRowOutcome::pending);
    EXPECT_EQ((*receipt->projectKeyResults)[2].message, std::optional<std::string>("Left blank; the row is still pending"));
    EXPECT_EQ(custody->at("project:alpha:ONE"), "value-one-1234567890abc");
    EXPECT_EQ(custody->at("project:alpha:TWO"), "value-two-4567890123abc");
    // Both fingerprints use the one salt created on first use.
    const auto& first = (*receipt->projectKeyResults)[0];
    ASSERT_TRUE(first.fingerprint);
    // Found under the salt's own service, beside the project keys in the same custody map. The
    // size is that of the stored text, 64 characters.
    const auto salt = custody->records.at({std::string(FingerprintSalt::service), std::string(FingerprintSalt::account)});
    EXPECT_EQ(salt.size(), 64u);
}

TEST_F(KeyRequestsTest, RenameOntoADifferentValueFailsWithoutTouchingTheKeychain) {
    authorize("alpha");
    storedKey("alpha", "OLD", "old-value-123");
    // The target name is taken by another value, so carrying out the rename would destroy
    // "new-value-456".
    storedKey("alpha", "NEW", "new-value-456");
    const auto request = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {}, plan(ProjectKeyPlanKind::rename, {{"alpha", "OLD", "NEW"}}));
    poll();
    auto sitting = model->projectKeyPlanSitting();
    ASSERT_TRUE(sitting);
    owner->answers = {true};
    sitting->submit();
    runJobs();
    // storedKey() does not raise this counter, so 0 means that the rename itself wrote nothing,
    // not even a value it later put back.
    EXPECT_EQ(custody->writes, 0);
    EXPECT_EQ(custody->at("project:alpha:OLD"), "old-value-123");
    EXPECT_EQ(custody->at("project:alpha:NEW"), "new-value-456");
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    // The plan has a single row and it failed, so nothing was achieved and the answer is rejected,
    // not partial.
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::rejected);
    ASSERT_TRUE(receipt->projectKeyResults);
    EXPECT_EQ((*receipt->projectKeyResults)[0].outcome, ProjectKeyPlanRowOutcome::failed);
    EXPECT_EQ((*receipt->projectKeyResults)[0].message,
              std::optional<std::string>("The NEW key for the alpha project already holds a different value. A rename never overwrites: "
                                         "retire or replace NEW first."));
}

// A sitting that the poll ends (expired, or withdrawn by its agent) reports itself in the activity;
// the poll adds no line of its own above it.
TEST_F(KeyRequestsTest, APlanSittingEndedByThePollKeepsItsOwnActivityLine) {
    struct Case {
        const char* situation;
        bool expire;
        std::string message;
    };
    for (const Case& c : {Case{"expired", true, "The project keys sitting expired before it was submitted"},
                          Case{"withdrawn", false, "The requesting agent cancelled or stopped waiting"}}) {
        SCOPED_TRACE(c.situation);
        // Filed relative to the current clock, so the second case gets a fresh 600 seconds even
        // though the first has moved the time on. The alpha project is never authorized here,
        // which leaves both plans with work to do and a sitting to open.
        const auto request = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {},
                                     plan(ProjectKeyPlanKind::authorize, {{"alpha", std::nullopt, std::nullopt}}));
        poll();
        ASSERT_TRUE(model->projectKeyPlanSitting());
        if (c.expire) {
            // The clock now equals the expiry time exactly, so this also pins down the limit: a
            // request counts as expired at that moment, not only after it.
            clock += 600s;  // exactly at its expiry
        } else {
            // Only marks the request in the store; the sitting stays open until the next poll
            // finds the mark.
            store->requestCancellation(request.id);
        }
        poll();
        EXPECT_FALSE(model->projectKeyPlanSitting());
        auto receipt = receiptOf(request);
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
        EXPECT_EQ(receipt->message, c.message);
        ASSERT_TRUE(model->statusMessage());
        // Checks the start of the line only: 0 of the plan's 1 row was done, and the reason after
        // the dash differs between the cases.
        EXPECT_EQ(model->statusMessage()->rfind("Project key authorization: 0 of 1 row(s) \u2014 ", 0), 0u) << *model->statusMessage();
    }
}

TEST_F(KeyRequestsTest, ASuccessfulRenameMovesTheValueAndDeletesTheOldKey) {
    authorize("alpha");
    storedKey("alpha", "OLD", "old-value-1234567890");
    const auto request = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {}, plan(ProjectKeyPlanKind::rename, {{"alpha", "OLD", "NEW"}}));
    poll();
    auto sitting = model->projectKeyPlanSitting();
    ASSERT_TRUE(sitting);
    owner->answers = {true};
    sitting->submit();
    runJobs();
    EXPECT_EQ(custody->at("project:alpha:NEW"), "old-value-1234567890");
    // The old entry has to be gone as well, or the same secret would live on under two names. The
    // lookup needs the service and the account together.
    EXPECT_FALSE(custody->records.contains({std::string(ProjectKeyCatalog::custodyService), "project:alpha:OLD"}));
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_TRUE(receipt->projectKeyResults);
    const ProjectKeyPlanRowResult& row = (*receipt->projectKeyResults)[0];
    EXPECT_EQ(row.outcome, ProjectKeyPlanRowOutcome::renamed);
    // The result points to where the value is now, under the new name, so the agent can go on from
    // there.
    EXPECT_EQ(row.account, std::optional<std::string>("project:alpha:NEW"));
    EXPECT_TRUE(row.fingerprint);
    EXPECT_FALSE(row.message);
}

// A row's failure sentence comes from whatever failed below it, of any length and shape: the
// receipt still records (the row message is one line of at most 500 characters), so the
// request does not reopen after the keys were written.
TEST_F(KeyRequestsTest, ALongMultiLineRowFailureStillGivesARecordableReceipt) {
    authorize("alpha");
    const auto request = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {},
                                 plan(ProjectKeyPlanKind::set, {{"alpha", "ONE", std::nullopt}}));
    poll();
    auto sitting = model->projectKeyPlanSitting();
    ASSERT_TRUE(sitting);
    // Line feed, tab and carriage return are mixed in so that the cleaning has something to fold;
    // the check further down expects single spaces in their place.
    std::string sentence = "The keychain refused:\n\tline two\r\n";
    while (sentence.size() < 800) sentence += "\u00E9t\u00E9 ";  // two-byte characters across the old byte cut
    // Makes the store of the row fail with this sentence, which then has to travel through the row
    // result into the receipt.
    custody->failure = sentence;
    sitting->setValue(bytesOf("value-one-1234567890abc"), sitting->fillableRows()[0].resolved.rowId);
    owner->answers = {true};
    sitting->submit();
    runJobs();
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt) << sitting->errorMessage().value_or("-");
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::rejected);
    ASSERT_TRUE(receipt->projectKeyResults);
    const auto& message = (*receipt->projectKeyResults)[0].message;
    ASSERT_TRUE(message);
    EXPECT_EQ(message->find('\n'), std::string::npos);
    EXPECT_NE(message->find("refused: line two \u00E9t\u00E9"), std::string::npos) << *message;
    // Fails if the cut falls between the two bytes of an accented letter.
    EXPECT_TRUE(Unicode::isValidUTF8(*message));
    // The limit counts characters as a reader sees them, not bytes, so a message within it may be
    // well over 500 bytes long.
    EXPECT_LE(Unicode::graphemeClusters(*message).size(), 500u);
    // The row result must pass its own validation; a message that broke the rules would keep the
    // receipt from being recorded and leave the agent without an answer.
    EXPECT_NO_THROW((*receipt->projectKeyResults)[0].validate());
}

// Built directly, a row result cleans its message the way an agent receipt does.
TEST(ProjectKeyPlanRowResult, CleansItsMessageIntoOneLineOfFiveHundredCharacters) {
    // Passes one message through the constructor and returns it by value, so the result stays
    // usable after the temporary row is gone.
    const auto messageOf = [](std::optional<std::string> message) {
        return ProjectKeyPlanRowResult("row-001", "alpha", "A", std::nullopt, ProjectKeyPlanRowOutcome::failed, std::nullopt,
                                       std::nullopt, std::move(message))
            .message;
    };
    EXPECT_EQ(messageOf(std::nullopt), std::nullopt);
    // With nothing left after cleaning, the message is absent and not an empty string.
    EXPECT_EQ(messageOf(" \n\t "), std::nullopt);
    // A control character is turned into a space just like the line break. The escape ends before
    // the "t", which is no hexadecimal digit, so the word "third" stays whole.
    EXPECT_EQ(messageOf("first\nsecond\x01third"), std::optional<std::string>("first second third"));
    std::string long600;
    for (int i = 0; i < 600; ++i) long600 += "\u00E9";
    // 600 letters of two bytes each make 1200 bytes. The first 500 letters are kept, and those are
    // the first 1000 bytes.
    EXPECT_EQ(messageOf(long600), std::optional<std::string>(long600.substr(0, 1000)));
    // Ties both cleanings together: if the receipt's rule changed alone, a row message could pass
    // in one place and be refused in the other.
    EXPECT_EQ(messageOf(long600), AgentSecretReceipt::cleanMessage(long600));
}

TEST_F(KeyRequestsTest, PlanClosedBeforeApprovalIsCancelledAndAnAllExistingPlanIsAnsweredAtOnce) {
    authorize("alpha");
    storedKey("alpha", "OLD", "old-value-123");
    const auto rename = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {}, plan(ProjectKeyPlanKind::rename, {{"alpha", "OLD", "NEW"}}));
    poll();
    // Closes the window before anything was submitted, so no key has been touched and the answer
    // can say so plainly.
    prompts->cancels[PromptKind::projectKeyPlan]();
    auto receipt = receiptOf(rename);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(receipt->message, std::optional<std::string>("The operator closed the window; no key was renamed"));
    // No row was attempted, so the receipt carries no row results at all, in contrast to a plan
    // that ran and failed.
    EXPECT_FALSE(receipt->projectKeyResults);

    // The only project already has its store, so there is nothing to approve. The poll completes
    // the request at once, without opening a sitting or asking the owner.
    const auto noop = enqueue(AgentRequestKind::projectKeyPlan, "alpha", {},
                              plan(ProjectKeyPlanKind::authorize, {{"alpha", std::nullopt, std::nullopt}}));
    poll();
    receipt = receiptOf(noop);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    EXPECT_EQ(receipt->message, std::optional<std::string>("Every project in this plan already has a key store; nothing was created"));
    EXPECT_FALSE(model->projectKeyPlanSitting());
}

}  // namespace
}  // namespace vantle
