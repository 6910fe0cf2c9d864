// The vault model's generated-secret and credential-plan slots as the intake poll drives them:
// claimed, shown, approved or cancelled by the person, and ended on the agent's cancel with the
// receipt of what really happened.

#include "support/VaultWiring.h"
#include "support/KeyRequestsFixture.h"

#include <filesystem>
#include <fstream>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using namespace vantle::testing;
using D = GeneratedSecretDestination;

// Fixture for requests that make the model mint values. A test files a request in `store`, poll()
// lets the intake claim it and open a prompt, the test approves or cancels through the desk, and
// runJobs() carries out the queued work. The outcome is then read from the receipt and from
// `custody`.
class MintedRequestsTest : public KeyRequestsTest {
protected:
    void SetUp() override {
        KeyRequestsTest::SetUp();
        // The same model, with the production client that minted values are written through.
        VaultWiring d;
        d.model.client = std::make_shared<TollhouseClient>(standIn.runner());
        d.requests.production = std::make_shared<TollhouseClient>(standIn.runner());
        d.model.projectKeyStore = std::make_shared<StoredProjectKeyRegistry>(*registry);
        d.requests.projectKeyRecords = *registry;
        d.requests.operatorKeychain = keychain;
        // Built over `custody`, the same store the tests read back with custody->at.
        d.requests.registerKeychain =
            std::make_shared<KeychainStore>(std::string(FingerprintSalt::service), KeychainBackend::loginKeychain, custody);
        d.deviceAuthenticator = owner;
        d.model.appRole = AppRole::admin;
        d.model.prompts = prompts;
        d.model.now = [this] { return clock; };
        // Work is queued instead of run, so a test can look at the state between submit() and
        // runJobs(). The drafts' keychain work goes into the same list.
        d.model.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.requests.draftsKeychainQueue = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        // Delayed work is dropped: nothing the model schedules for later happens in these tests,
        // and no test here may wait for it.
        d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        d.requests.agentStore = store;
        d.model.bridgePolls = intake;
        d.model.defaultOperatorID = "operator@example.com";
        model = wireVaultModel(std::move(d));
        model->setOperatorID("operator@example.com");
        // The owner says yes to everything, so these tests need no scripted answers.
        owner->approvesAll = true;
    }
    // Files a generated-secret request and returns it, so the test can look up its receipt. The
    // listed field is API_TOKEN whatever the destinations say; a request for OTHER differs only in
    // where the value goes.
    AgentSecretRequest enqueueGenerated(std::vector<D> destinations, std::string project = "demo") {
        char id[40];
        // The serial makes each id distinct while keeping the UUID shape: serial 7 ends in
        // 000000000007. The 36 characters and the terminator fit the 40-byte buffer.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++serial);
        // The times sit 1 s before and 600 s after the test clock, so the request is already filed
        // and still open when it is polled.
        AgentSecretRequest r(id, clock - 1s, std::nullopt, clock + 600s, AgentRequestKind::generatedSecret, std::move(project),
                             {"API_TOKEN"}, "e2e", "Claude", std::nullopt,
                             GeneratedSecretPlan{std::nullopt, std::move(destinations), false});
        store->enqueue(r, clock);
        return r;
    }
    std::filesystem::path receiptsFolder() const { return bridge.path() / "AgentBridge" / "v1" / "receipts"; }
    // Makes receipt writes fail by putting a plain file where the folder belongs, since nothing
    // can be created beneath a file. The real folder is moved aside with its contents, ready for
    // unblockReceipts.
    void blockReceipts() {
        std::filesystem::rename(receiptsFolder(), receiptsFolder().string() + ".away");
        std::ofstream(receiptsFolder()) << "not a folder";
    }
    // Undoes blockReceipts and must follow it. The plain file goes first, because a folder cannot
    // be renamed onto an existing file.
    void unblockReceipts() {
        std::filesystem::remove(receiptsFolder());
        std::filesystem::rename(receiptsFolder().string() + ".away", receiptsFolder());
    }
};

TEST_F(MintedRequestsTest, TheIntakeHoldsOneGeneratedSecretAtATimeAndEndsItOnTheAgentsCancel) {
    authorize("demo");
    const auto request = enqueueGenerated({D::custody("demo", "API_TOKEN")});
    poll();
    ASSERT_TRUE(model->generatedSecretDesk()->request());
    EXPECT_EQ(model->activeAgentRequest()->id, request.id);
    EXPECT_TRUE(prompts->open.contains(PromptKind::generatedSecret));
    EXPECT_EQ(model->statusMessage(), "Waiting for approval to generate API_TOKEN for 1 destination");

    // Nothing else is claimed while it waits.
    const auto next = enqueueGenerated({D::custody("demo", "OTHER")});
    poll();
    EXPECT_EQ(model->generatedSecretDesk()->request()->id, request.id);
    // No receipt means the second request was neither refused nor ended; it simply stays in the
    // store.
    EXPECT_FALSE(receiptOf(next));

    // This only records the agent's wish in the store. The request ends at the next poll, when the
    // intake notices it.
    store->requestCancellation(request.id);
    poll();
    ASSERT_TRUE(receiptOf(request));
    EXPECT_EQ(receiptOf(request)->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_FALSE(model->generatedSecretDesk()->request());
    EXPECT_FALSE(model->generatedSecretDesk()->resolution());
    EXPECT_FALSE(prompts->open.contains(PromptKind::generatedSecret));
    // The request was never submitted, so no value may exist: an empty result here means nothing
    // is stored under the account.
    EXPECT_TRUE(custody->at("project:demo:API_TOKEN").empty());
}

TEST_F(MintedRequestsTest, ClosingThePromptCancelsWithAValueFreeReceiptAndASecondCancelDoesNothing) {
    authorize("demo");
    const auto request = enqueueGenerated({D::custody("demo", "API_TOKEN")});
    poll();
    // Calls the cancel handler the model gave to the prompt, the route taken when the person
    // closes it, rather than the desk's own cancel() used further down.
    prompts->cancels[PromptKind::generatedSecret]();
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(receipt->message, "The operator cancelled the request in Vantle");
    EXPECT_EQ(model->statusMessage(), "Cancelled the generation request; nothing was generated or placed");
    model->generatedSecretDesk()->cancel();
    EXPECT_EQ(model->statusMessage(), "Cancelled the generation request; nothing was generated or placed");
}

// The agent withdraws a request whose run placed its value but could not record the receipt: the
// intake's ending records the run's receipt, and the activity says what was done.
TEST_F(MintedRequestsTest, TheIntakesEndingRecordsTheKeptReceiptOfARunThatPlacedValues) {
    authorize("demo");
    const auto request = enqueueGenerated({D::custody("demo", "API_TOKEN")});
    poll();
    // Blocked before the submit so that the run gets as far as placing the value and then fails on
    // the receipt. The request stays with the desk, together with the error.
    blockReceipts();
    model->generatedSecretDesk()->submit();
    runJobs();
    ASSERT_TRUE(model->errorMessage());
    ASSERT_TRUE(model->generatedSecretDesk()->request());
    // Kept for comparison after the cancel: the value must be the same one, neither removed nor
    // generated anew.
    const std::string placed = custody->at("project:demo:API_TOKEN");
    ASSERT_FALSE(placed.empty());

    unblockReceipts();
    store->requestCancellation(request.id);
    // The cancel now meets a run that already changed something, so the kept receipt is written in
    // place of a cancelled one.
    poll();
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed) << "the agent reads what was placed, not a cancel";
    EXPECT_EQ(receipt->items.at(0).key, "project:demo:API_TOKEN");
    EXPECT_EQ(custody->at("project:demo:API_TOKEN"), placed);
    EXPECT_EQ(model->statusMessage(), "Generated API_TOKEN (machine-credential, 258 bits) into 1 destination");
    EXPECT_FALSE(model->generatedSecretDesk()->request());
}

TEST_F(MintedRequestsTest, ACredentialPlanFiledIntoTheBridgeIsAnnouncedApprovedAndReceipted) {
    authorize("demo");
    // The key has to exist beforehand, so that the plan's retire row has something to remove.
    storedKey("demo", "OLD_KEY", "old-value-0123456789");
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++serial);
    const AgentSecretRequest request(
        id, clock - 1s, std::nullopt, clock + 600s, AgentRequestKind::credentialPlan, "demo", {}, "e2e", "Claude", std::nullopt,
        std::nullopt,
        CredentialPlan("e2e", "Claude",
                       {CredentialPlanRow{"one", CredentialOperation::generate, std::nullopt, {D::custody("demo", "FIRST")}},
                        CredentialPlanRow{"two", CredentialOperation::generate, std::nullopt, {D::custody("demo", "SECOND")}},
                        CredentialPlanRow{"old", CredentialOperation::retire, std::nullopt, {D::custody("demo", "OLD_KEY")}}},
                       std::nullopt));
    store->enqueue(request, clock);
    poll();
    ASSERT_TRUE(model->credentialPlanDesk()->request());
    // The counts come from the plan's rows: two generate rows give "create 2" and one retire row
    // gives "delete 1".
    EXPECT_EQ(model->statusMessage(), "Waiting for approval \u2014 create 2 \u00B7 delete 1");
    EXPECT_TRUE(prompts->open.contains(PromptKind::credentialPlan));
    ASSERT_TRUE(model->credentialPlanDesk()->canApprove());
    model->credentialPlanDesk()->submit();
    runJobs();
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    // Results are read in the order of the plan's rows, so index 2 is the "old" row, with its
    // single destination at placement 0.
    EXPECT_EQ(receipt->planResults->at(2).placements.at(0).outcome, GeneratedSecretPlacement::Outcome::removed);
    EXPECT_TRUE(custody->at("project:demo:OLD_KEY").empty());
    EXPECT_FALSE(model->credentialPlanDesk()->request());
    EXPECT_FALSE(prompts->open.contains(PromptKind::credentialPlan));
    // The desk's inventory must reflect the finished run: both new accounts are listed and the
    // retired OLD_KEY is not.
    ASSERT_EQ(model->credentialPlanDesk()->localCustodyInventory().projectKeyAccounts,
              (std::set<std::string>{"project:demo:FIRST", "project:demo:SECOND"}));
}

// The prefix is the project name in upper case, with hyphens and spaces as underscores and one
// more underscore at the end: "my-app" gives "MY_APP_", so MY_APP_DATABASE_URL is shown as
// DATABASE_URL. A key that is nothing but the prefix stays whole, as the person would otherwise
// see an empty name.
TEST(PeerDisplayKey, DropsTheProjectsOwnPrefixOnlyWhenSomethingIsLeft) {
    struct Case {
        const char* situation;
        std::string project;
        std::string key;
        std::string shown;
    };
    const Case cases[] = {
        {"hyphenated project", "my-app", "MY_APP_DATABASE_URL", "DATABASE_URL"},
        {"key without the prefix", "my-app", "DATABASE_URL", "DATABASE_URL"},
        {"key equal to the prefix", "my-app", "MY_APP_", "MY_APP_"},
        {"project with a space", "Acme Tools", "ACME_TOOLS_TOKEN", "TOKEN"},
        {"non-ASCII letters stay letters", "caf\u00e9", "CAF\u00c9_KEY", "KEY"},
    };
    for (const Case& c : cases) {
        const PeerSecretEntryRequest request{
            .id = "id", .project = c.project, .fieldKey = c.key, .requesterDisplayName = "Peer", .reason = "why", .createdAt = start};
        EXPECT_EQ(ActionItems::peerDisplayKey(request), c.shown) << c.situation;
    }
    const PeerSecretEntryRequest request{.id = "id",
                                         .project = "Acme Tools",
                                         .fieldKey = "ACME_TOOLS_TOKEN",
                                         .requesterDisplayName = "Peer",
                                         .reason = "why",
                                         .createdAt = start};
    // The item's subtitle uses the same shortened key but keeps the project name as it was
    // written.
    EXPECT_EQ(ActionItems::peerSecretEntryItem(request).subtitle, "Acme Tools \u00B7 TOKEN");
}

TEST(PeerSecretValue, NeedsEightCharactersAfterTrimmingAndNoControlCharacters) {
    // The raw string has 14 characters, so a check made before trimming would let it through.
    EXPECT_FALSE(ActionItems::acceptsPeerSecretValue("   1234567   \n")) << "7 characters, however much space surrounds them";
    EXPECT_TRUE(ActionItems::acceptsPeerSecretValue("12345678"));
    // A tab inside the value is the exception among control characters: it is accepted and kept
    // apart from the DEL and 0x01 cases below.
    EXPECT_TRUE(ActionItems::acceptsPeerSecretValue("1234\t5678"));
    // The literal is split because a hex escape takes in every hex digit that follows; written in
    // one piece, the digits 5678 would become part of the escape.
    EXPECT_FALSE(
        ActionItems::acceptsPeerSecretValue("1234\x7f"
                                            "5678"));
    EXPECT_FALSE(
        ActionItems::acceptsPeerSecretValue("1234\x01"
                                            "5678"));
    // Length is bounded above as well: 65537 characters, one more than 65536, are refused even
    // though each one is acceptable.
    EXPECT_FALSE(ActionItems::acceptsPeerSecretValue(std::string(65537, 'a')));
}

}  // namespace
}  // namespace vantle
