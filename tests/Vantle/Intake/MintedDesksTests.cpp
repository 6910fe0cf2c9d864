// The desks of minted values driven on their own, through their ports and a recording host: the
// real request store and project-key registry in temporary folders, the Keychain store over
// custody values in memory, the stand-in production tool run as a real process, and the device
// owner's check and the background jobs run when the test says.

#include "Vantle/Intake/CredentialPlanDesk.h"
#include "Vantle/Intake/GeneratedSecretDesk.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "support/DeskHostDouble.h"
#include "support/DeviceOwner.h"
#include "support/ItemValues.h"
#include "support/ManualClock.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using D = GeneratedSecretDestination;
using Op = CredentialOperation;
using testing::JobQueue;
using testing::MemoryCustodyValues;
using testing::RecordingDeskHost;
using testing::ScriptedDeviceOwner;
using testing::TemporaryFolder;
using testing::TollhouseStandIn;

// A schema source that answers given schemas and records which projects and hosts were asked.
class RecordingSchemas final : public ProductionSchemaSource {
public:
    // The question is recorded before the lookup, so a refused one shows up in the list too. A
    // host is appended after an at sign: project payments on host edge-1 is recorded as
    // "payments@edge-1", and without a host as plain "payments".
    SecretSchema schema(const std::string& project, const std::optional<std::string>& host) override {
        asked.push_back(project + (host ? "@" + *host : ""));
        auto found = answers.find(project);
        // Only the project selects the answer; the host is recorded but does not change which
        // schema comes back. A project without an answer throws, so a fetch a test did not prepare
        // for surfaces as an activation error.
        if (found == answers.end()) throw std::runtime_error("Unknown app or standalone service: " + project);
        return found->second;
    }
    std::map<std::string, SecretSchema> answers;
    std::vector<std::string> asked;
};

// GoogleTest builds a new fixture for each test, so folders, custody values, queue, clock and id
// counter start fresh. Nothing runs on its own: work handed to the queue waits for jobs.runAll(),
// which lets a test look at the state between a submission and its effects.
class MintedDeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store lives in a subfolder of the temporary bridge folder. The test that blocks the
        // receipts folder spells out this same path, so the two must change together.
        store = std::make_shared<AgentRequestStore>(bridge.path() / "AgentBridge" / "v1");
        store->prepare();
        registry.emplace(registryFolder.path());
        // The key store and the salt store differ only in their service name and share one set of
        // custody values. A failure set on those values therefore reaches both stores.
        keychain = std::make_shared<KeychainStore>(std::string(ProjectKeyCatalog::custodyService), KeychainBackend::loginKeychain, custody);
        saltKeychain = std::make_shared<KeychainStore>(std::string(FingerprintSalt::service), KeychainBackend::loginKeychain, custody);
        production = std::make_shared<TollhouseClient>(standIn.client());
        owner->approvesAll = true;
        // The host asks the desks through this callback whether a submission is running. It reads
        // the members at call time, so it follows desks replaced by makeDesks, and the null checks
        // cover the time before any desk exists.
        host.storing = [this] { return (generated && generated->isSubmitting()) || (plan && plan->isSubmitting()); };
    }

    // The owner's check and the background jobs get runners of the same queue, so one runAll
    // drives both. The clock is read through the host at each call, so a test that changes
    // host.clock changes the time the desks see.
    MintingPorts ports(std::shared_ptr<ProductionSchemaSource> schemas = nullptr) {
        return MintingPorts{store,
                            keychain,
                            saltKeychain,
                            registry,
                            production,
                            std::move(schemas),
                            deviceOwnerCheck(owner, jobs.runner(), nullptr),
                            jobs.runner(),
                            nullptr,
                            [this] { return host.clock; },
                            {}};
    }
    // May be called again within a test: both desks are replaced by new ones holding no request,
    // while the bridge, registry, custody values and the host's recordings carry on. The schema
    // source is copied, not moved, because both desks need it.
    void makeDesks(std::shared_ptr<ProductionSchemaSource> schemas = nullptr) {
        generated = std::make_shared<GeneratedSecretDesk>(static_cast<MintingDeskHost&>(host), ports(schemas));
        plan = std::make_shared<CredentialPlanDesk>(static_cast<MintingDeskHost&>(host), ports(schemas));
    }

    // Pads the counter to twelve digits, so the first id ends in 000000000001. The text is 24
    // fixed characters plus 12 digits, 36 in all, and fits the buffer with its terminator.
    // Requests share one store, so their ids must differ.
    std::string nextId() {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++serial);
        return id;
    }
    // The times are set around the host's clock, from one second before to 600 seconds after, so
    // the request is current when it is filed. The project is the request's own and need not match
    // its destinations: several tests place into demo under a payments request.
    AgentSecretRequest generatedRequest(std::vector<D> destinations, bool rotate = false, std::string project = "payments") {
        return AgentSecretRequest(nextId(), host.clock - 1s, std::nullopt, host.clock + 600s, AgentRequestKind::generatedSecret,
                                  std::move(project), {"API_TOKEN"}, "e2e", "Claude", std::nullopt,
                                  GeneratedSecretPlan{std::nullopt, std::move(destinations), rotate});
    }
    // The list of key names stays empty and the slot for a generated secret is unset, because a
    // plan carries its keys in the destinations of its rows.
    AgentSecretRequest planRequest(std::vector<CredentialPlanRow> rows, std::string project = "payments") {
        return AgentSecretRequest(nextId(), host.clock - 1s, std::nullopt, host.clock + 600s, AgentRequestKind::credentialPlan,
                                  std::move(project), {}, "e2e", "Claude", std::nullopt, std::nullopt,
                                  CredentialPlan("e2e", "Claude", std::move(rows), std::nullopt));
    }
    // Files the request, claims it and activates it on its desk; the activation's error text, or "".
    template <class Desk>
    std::string activate(Desk& desk, const AgentSecretRequest& request) {
        // The desk is given a request that has really been filed and claimed, since the receipt is
        // later recorded in this same store under the request's id.
        store->enqueue(request, host.clock);
        EXPECT_TRUE(store->claimNext(host.clock));
        // This starting text separates a desk that never called back from one that accepted, which
        // gives an empty string. A lost callback thus fails the comparison instead of passing as
        // success.
        std::string refusal = "(no answer)";
        desk.activate(request, true, [&](std::exception_ptr error) { refusal = error ? describe(error) : ""; });
        // The queue must be drained before returning: the callback writes into a local variable by
        // reference, and activation may answer from a queued job.
        jobs.runAll();
        return refusal;
    }
    std::optional<AgentSecretReceipt> receiptOf(const AgentSecretRequest& r) { return store->receipt(r.id); }
    // Turns the encoded receipt into text, so a test can search the whole document for a value
    // that must not be in it.
    static std::string documentOf(const AgentSecretReceipt& receipt) {
        const auto bytes = receipt.encoded();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Writes both halves of a stored key, the Keychain item and its registry entry. The retirement
    // test writes the halves separately to see what happens when one is missing.
    void storeKey(const std::string& project, const std::string& field, const std::string& value) {
        keychain->set(value, ProjectKeyCatalog::account(project, field));
        registry->recordKeySet(project, field, "Claude", host.clock);
    }

    // Members are destroyed in reverse order of declaration. The folders come before the stores
    // that use them, and the queue and host before the desks that refer to them, so keep this
    // order when adding members.
    TemporaryFolder bridge{"vt-minted-bridge"};
    TemporaryFolder registryFolder{"vt-minted-projects"};
    TollhouseStandIn standIn;
    std::shared_ptr<AgentRequestStore> store;
    // Optional because it can only be built once SetUp has the folder's path; the tests
    // dereference it without a check.
    std::optional<ProjectKeyStore> registry;
    std::shared_ptr<MemoryCustodyValues> custody = std::make_shared<MemoryCustodyValues>();
    std::shared_ptr<KeychainStore> keychain;
    std::shared_ptr<KeychainStore> saltKeychain;
    std::shared_ptr<TollhouseClient> production;
    std::shared_ptr<ScriptedDeviceOwner> owner = std::make_shared<ScriptedDeviceOwner>();
    JobQueue jobs;
    RecordingDeskHost host;
    std::shared_ptr<GeneratedSecretDesk> generated;
    std::shared_ptr<CredentialPlanDesk> plan;
    int serial = 0;
};

const std::regex fingerprintShape("^hmac-sha256:[0-9a-f]{12}$");

// ---- Generated secrets ---------------------------------------------------------------------------

TEST_F(MintedDeskTest, AGeneratedSecretIsMintedPlacedInCustodyAndProductionAndAnsweredWithoutTheValue) {
    makeDesks();
    registry->authorize("payments", "Claude", "e2e", host.clock);
    // Production is named first here, yet the prompt, the owner's reason and the receipt below all
    // list custody first. The desk orders destinations itself, which is why placements[0] is the
    // custody copy.
    const auto request = generatedRequest({D::production("payments", "API_TOKEN"), D::custody("payments", "API_TOKEN")});
    ASSERT_EQ(activate(*generated, request), "");
    EXPECT_EQ(host.announced.back(), "Waiting for approval to generate API_TOKEN for 2 destinations");
    EXPECT_EQ(generated->resolution()->promptDescription(),
              (std::vector<std::string>{"This computer only \u00B7 payments", "Production \u00B7 payments"}));
    EXPECT_EQ(host.shown, std::vector<PromptKind>{PromptKind::generatedSecret});
    EXPECT_TRUE(host.hasCurrentCatalog);

    // An identity of blanks counts as none, so a check for an empty string alone would not satisfy
    // this.
    host.operatorIdentity = "   ";
    EXPECT_FALSE(generated->canApprove()) << "a generated secret always needs an operator identity";
    host.operatorIdentity = "operator@example.com";
    ASSERT_TRUE(generated->canApprove());
    generated->submit();
    EXPECT_TRUE(host.isBusy()) << "the submission holds the busy flag from the owner's check on";
    // Runs the owner's check and then the minting that follows from it; until here nothing has
    // been written.
    jobs.runAll();

    // The owner is asked exactly once for both destinations, and the reason names each of them.
    EXPECT_EQ(owner->reasons,
              std::vector<std::string>{"Generate API_TOKEN and place it in custody:payments:API_TOKEN, tollhouse:payments:API_TOKEN"});
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    EXPECT_FALSE(receipt->message);
    ASSERT_EQ(receipt->items.size(), 2u);
    EXPECT_EQ(receipt->items[0].key, "project:payments:API_TOKEN");
    // A custody item is filed under the fixed namespace "project-keys" and has no key id, unlike a
    // production item, whose key id comes from the tool's receipt.
    EXPECT_EQ(receipt->items[0].namespaceName, "project-keys");
    EXPECT_FALSE(receipt->items[0].keyId);
    ASSERT_TRUE(receipt->generation);
    const auto& placements = receipt->generation->placements;
    ASSERT_EQ(placements.size(), 2u);
    // The two sources say what the fingerprint was computed from: the custody copy is read back
    // after the write, while for production it is that of the value handed over. Equal
    // fingerprints below show that one value went to both.
    EXPECT_EQ(placements[0].fingerprintSource, "read-back");
    EXPECT_EQ(placements[1].fingerprintSource, "submitted");
    EXPECT_TRUE(std::regex_match(*placements[0].fingerprint, fingerprintShape));
    EXPECT_EQ(placements[0].fingerprint, placements[1].fingerprint) << "one value for every destination";
    // Only the production write has a transaction, so the receipt as a whole takes its id from
    // that placement.
    EXPECT_EQ(receipt->transactionId, placements[1].transactionId);

    const std::string value = custody->at("project:payments:API_TOKEN");
    // 43 characters at 6 bits each make the 258 bits that the announcement below reports. A change
    // of length or alphabet has to change both numbers.
    EXPECT_EQ(value.size(), 43u);
    // The receipt goes back to the agent, so the minted value must not appear anywhere in its
    // encoded form, not just not in a particular field.
    EXPECT_EQ(documentOf(*receipt).find(value), std::string::npos);
    EXPECT_EQ(standIn.log().back()["argv"][2], "intake");
    EXPECT_EQ(host.announced.back(), "Generated API_TOKEN (machine-credential, 258 bits) into 2 destinations");
    // Completion clears both the request and what was resolved from it, and closes the prompt,
    // leaving the desk free for the next request.
    EXPECT_FALSE(generated->request());
    EXPECT_FALSE(generated->resolution());
    EXPECT_EQ(host.closed, std::vector<PromptKind>{PromptKind::generatedSecret});
    EXPECT_FALSE(host.errorMessage);
    EXPECT_FALSE(host.isBusy());
}

TEST_F(MintedDeskTest, AProductionWriteThatFailsAfterCustodyEndsPartialAndKeepsTheCustodyCopy) {
    makeDesks();
    // Only the custody project is authorized. The production destination lies in payments, which
    // is not authorized in this registry, and activation still succeeds.
    registry->authorize("demo", "Claude", "e2e", host.clock);
    standIn.setMode("refuse-writes");
    const auto request = generatedRequest({D::custody("demo", "API_TOKEN"), D::production("payments", "API_TOKEN")});
    ASSERT_EQ(activate(*generated, request), "");
    generated->submit();
    jobs.runAll();

    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::partial);
    EXPECT_EQ(receipt->message, "Placed 1 of 2; not placed: tollhouse:payments:API_TOKEN");
    // Items list only what was placed, so there is one, while the placements below keep an entry
    // for the failed destination too. Code reading a partial receipt must not assume that the two
    // lists line up.
    EXPECT_EQ(receipt->items.size(), 1u);
    // The only transaction would have come from the production write, so a failed write leaves the
    // receipt without an id.
    EXPECT_FALSE(receipt->transactionId);
    EXPECT_EQ(receipt->generation->placements[1].outcome, GeneratedSecretPlacement::Outcome::failed);
    EXPECT_NE(custody->at("project:demo:API_TOKEN"), "") << "nothing already written is undone";
    EXPECT_EQ(host.announced.back(), "Partly placed API_TOKEN; tollhouse:payments:API_TOKEN did not take it");
    EXPECT_EQ(host.errorMessage,
              "API_TOKEN was placed in 1 of 2 destinations. Not placed: tollhouse:payments:API_TOKEN. The agent receipt names every "
              "destination.");
    EXPECT_FALSE(generated->request()) << "a partial run still ends the request";
}

TEST_F(MintedDeskTest, AFailingCustodyWriteSkipsProductionAndPlacesNothing) {
    makeDesks();
    registry->authorize("payments", "Claude", "e2e", host.clock);
    const auto request = generatedRequest({D::custody("payments", "API_TOKEN"), D::production("payments", "API_TOKEN")});
    ASSERT_EQ(activate(*generated, request), "");
    // The salt is created before anything is placed; only the key write fails.
    (void)FingerprintSalt::read(*saltKeychain);
    custody->failure = "The Keychain is locked";
    // Counted after activation, which may itself have run the tool, so that the comparison below
    // sees only runs caused by the submission.
    const auto runsBefore = standIn.log().size();
    generated->submit();
    jobs.runAll();
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    // With nothing placed the outcome is rejected rather than partial, and the receipt has neither
    // a generation part nor items. The message still names both destinations, including the
    // production one that was not tried.
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::rejected);
    EXPECT_FALSE(receipt->generation);
    EXPECT_TRUE(receipt->items.empty());
    EXPECT_EQ(receipt->message, "Placed 0 of 2; not placed: custody:payments:API_TOKEN, tollhouse:payments:API_TOKEN");
    EXPECT_EQ(standIn.log().size(), runsBefore) << "the production tool is never run after a failed destination";
    EXPECT_EQ(host.announced.back(), "Generated API_TOKEN was not placed anywhere");
    // Searching backwards from position 0 can only match at the start, so this tests a prefix and
    // leaves the appended cause open. The empty fallback makes a missing message fail the check
    // instead of throwing.
    EXPECT_EQ(host.errorMessage.value_or("").rfind("No destination accepted the generated value; nothing was changed. ", 0), 0u);
}

TEST_F(MintedDeskTest, GeneratedSecretActivationRefusesWithItsSentences) {
    auto schemas = std::make_shared<RecordingSchemas>();
    makeDesks(schemas);
    registry->authorize("payments", "Claude", "e2e", host.clock);
    // The field is already present and has a key id, so a production request for it needs rotate.
    // That is why the production cases below pass true, except the last, which tests the refusal
    // without it.
    SecretField token;
    token.id = "host:payments:API_TOKEN";
    token.key = "API_TOKEN";
    token.namespaceName = "payments";
    token.plane = "host";
    token.present = true;
    token.keyId = "0123456789ab";
    token.services = {"web"};
    token.envKeys = {"API_TOKEN"};
    // The schema that fits the requests below is project payments, plane host, version 1; the
    // refused schemas each change one of these three values.
    auto schemaOf = [&](std::string project, std::string plane, std::int64_t version) {
        return SecretSchema{{token}, "live", std::move(plane), std::move(project), version};
    };
    // An empty refusal means the request is accepted. The asked list gives the exact schema
    // fetches expected, so an empty one also states that no fetch may happen.
    struct Case {
        const char* situation;
        AppRole role;
        std::optional<SecretSchema> answer;
        AgentSecretRequest request;
        std::string refusal;
        std::vector<std::string> asked;
    };
    // On a member installation the role decides before any schema is fetched, and only for
    // production; custody alone goes through. "Payments" against "payments" shows that the project
    // is compared exactly. A destination bound to a host passes that host on to the fetch, giving
    // "payments@edge-1".
    const Case cases[] = {
        {"production on a member installation",
         AppRole::member,
         schemaOf("payments", "host", 1),
         generatedRequest({D::production("payments", "API_TOKEN")}, true),
         "This computer is not an operator surface and cannot place a production secret",
         {}},
        {"custody only on a member installation",
         AppRole::member,
         std::nullopt,
         generatedRequest({D::custody("payments", "API_TOKEN")}),
         "",
         {}},
        {"schema of a project in another case",
         AppRole::admin,
         schemaOf("Payments", "host", 1),
         generatedRequest({D::production("payments", "API_TOKEN")}, true),
         "Tollhouse returned a generation schema for the wrong project or plane",
         {"payments"}},
        {"schema of version 2",
         AppRole::admin,
         schemaOf("payments", "host", 2),
         generatedRequest({D::production("payments", "API_TOKEN")}, true),
         "Tollhouse returned a generation schema for the wrong project or plane",
         {"payments"}},
        {"schema of another plane",
         AppRole::admin,
         schemaOf("payments", "cluster", 1),
         generatedRequest({D::production("payments", "API_TOKEN")}, true),
         "Tollhouse returned a generation schema for the wrong project or plane",
         {"payments"}},
        {"host-bound service fetches with its host",
         AppRole::admin,
         schemaOf("payments", "host", 1),
         generatedRequest({D::productionServiceOnHost("edge-1", "web", "API_TOKEN")}, true),
         "",
         {"payments@edge-1"}},
        {"present field without rotate",
         AppRole::admin,
         schemaOf("payments", "host", 1),
         generatedRequest({D::production("payments", "API_TOKEN")}),
         "Field API_TOKEN is already present. Add --rotate to replace it, which compare-and-swaps against its current key identity.",
         {"payments"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        // An accepted request stays on its desk, so each case starts with new desks. The schema
        // source is shared, which is why its record and answers are cleared by hand.
        makeDesks(schemas);
        host.role = c.role;
        schemas->asked.clear();
        schemas->answers.clear();
        // A case without an answer leaves the map empty, so an unexpected fetch would throw and
        // show up as a refusal.
        if (c.answer) schemas->answers["payments"] = *c.answer;
        const std::string refusal = activate(*generated, c.request);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(schemas->asked, c.asked);
        // The desk must hold the request exactly when it was accepted; a refused activation leaves
        // nothing behind to approve.
        EXPECT_EQ(generated->request().has_value(), c.refusal.empty() && refusal.empty());
    }
}

// One request writes to one production host: a request that names a service on two hosts is
// refused at the bridge, before any desk or tool sees it.
TEST_F(MintedDeskTest, ARequestNamingTwoProductionHostsIsRefused) {
    // Service and key are the same in both destinations and only the host differs, so the refusal
    // shows that two hosts count as two production destinations.
    const auto request = generatedRequest(
        {D::productionServiceOnHost("edge-1", "web", "API_TOKEN"), D::productionServiceOnHost("edge-2", "web", "API_TOKEN")}, true);
    try {
        store->enqueue(request, host.clock);
        FAIL() << "a request spanning two production hosts was filed";
    } catch (const CredentialError& error) {
        EXPECT_EQ(error.message(), "One approval places into at most one production destination");
    }
    // A claim that finds nothing shows that the request was refused before it was stored, not
    // stored and then reported.
    EXPECT_FALSE(store->claimNext(host.clock)) << "nothing was filed";
    EXPECT_TRUE(standIn.log().empty()) << "the production tool was run";
}

// An approval that fails before anything is minted (the owner's check refused) ends nothing: the
// request stays open in its prompt with no receipt, and the next approval goes through.
TEST_F(MintedDeskTest, AFailedApprovalLeavesTheRequestOpenForAnotherTry) {
    makeDesks();
    registry->authorize("payments", "Claude", "e2e", host.clock);
    const auto request = generatedRequest({D::custody("payments", "API_TOKEN")});
    ASSERT_EQ(activate(*generated, request), "");
    // The owner's answer is switched only after activation, so the refusal falls on the
    // submission.
    owner->approvesAll = false;
    generated->submit();
    jobs.runAll();
    EXPECT_TRUE(generated->request()) << "the request is still open";
    EXPECT_TRUE(generated->resolution());
    EXPECT_FALSE(receiptOf(request)) << "no receipt for a request nobody approved";
    // The bridge's claim is kept as well. The second submission below can therefore finish the
    // same request without filing or activating it again.
    EXPECT_TRUE(store->isClaimed(request.id));
    EXPECT_EQ(host.errorMessage, "Device authentication did not complete");
    EXPECT_TRUE(host.closed.empty());
    EXPECT_FALSE(host.isBusy());
    // The custody double gives an empty string for an account that holds nothing, so this
    // comparison means that no item exists.
    EXPECT_EQ(custody->at("project:payments:API_TOKEN"), "") << "nothing was minted or written";

    owner->approvesAll = true;
    generated->submit();
    jobs.runAll();
    ASSERT_TRUE(receiptOf(request));
    EXPECT_EQ(receiptOf(request)->status, AgentRequestTerminalStatus::completed);
    EXPECT_FALSE(generated->request());
}

// A production client whose intake answers the receipt the test sets, and counts its calls.
class ChosenReceiptClient final : public TollhouseClient {
public:
    // The base class needs a runner, but it points at a program that does not exist. That does no
    // harm as long as only the overridden intake is called, because it starts no process.
    explicit ChosenReceiptClient(IntakeReceipt receipt)
        : TollhouseClient(TollhouseRunner("/nonexistent", "/tmp", "tester")), receipt_(std::move(receipt)) {}
    // All arguments are ignored and the stored receipt is returned as it is, so what the caller
    // does with it depends on the receipt alone.
    IntakeReceipt intake(const std::string&, const std::map<std::string, SecretBytes>&, const std::string&, const std::string&,
                         const std::optional<std::string>&) const override {
        return receipt_;
    }

private:
    IntakeReceipt receipt_;
};

// The tool's receipt binds a production write to its field only through exactly one item of the
// field's key in the field's namespace: the same key elsewhere is another secret.
TEST_F(MintedDeskTest, AProductionReceiptIsBoundOnlyByTheFieldsKeyAndNamespace) {
    SecretField field;
    field.id = "host:payments:API_TOKEN";
    field.key = "API_TOKEN";
    field.namespaceName = "payments";
    using Item = IntakeReceipt::Item;
    struct Case {
        const char* situation;
        std::vector<Item> items;
        std::optional<std::string> keyId;  // none: refused
    };
    // The first case holds an unrelated item ahead of the right one, so the match cannot simply
    // take the first. API_TOKENS differs from the key by one letter and must not match. Two
    // fitting items are refused rather than one being chosen.
    const Case cases[] = {
        {"one item of the key and namespace",
         {{"OTHER", "aaaaaaaaaaaa", "payments"}, {"API_TOKEN", "0123456789ab", "payments"}},
         "0123456789ab"},
        {"the key in another namespace only", {{"API_TOKEN", "0123456789ab", "billing"}}, std::nullopt},
        {"the namespace under another key only", {{"API_TOKENS", "0123456789ab", "payments"}}, std::nullopt},
        {"two items of the key and namespace",
         {{"API_TOKEN", "0123456789ab", "payments"}, {"API_TOKEN", "ba9876543210", "payments"}},
         std::nullopt},
        {"no item", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        IntakeReceipt receipt;
        receipt.items = c.items;
        // The receipt reports success with a transaction in each case, so a refusal can only come
        // from binding its items to the field.
        receipt.success = true;
        receipt.transactionId = "txn-1";
        // Only the production client and the operator are filled in. Placing in production gets by
        // without the Keychain stores and the registry.
        MintingJob job;
        job.production = std::make_shared<ChosenReceiptClient>(receipt);
        job.operatorID = "operator@example.com";
        try {
            const MintingJob::Placed placed =
                job.placeInProduction(SecretBytes(viewOf("minted-value-0123456789")), field, std::nullopt, "e2e",
                                      "hmac-sha256:0123456789ab", D::production("payments", "API_TOKEN"), "payments");
            ASSERT_TRUE(c.keyId) << "an unbound receipt was accepted";
            // The key id is taken from the matched item, so the first case must give 0123456789ab
            // and not the aaaaaaaaaaaa of the item before it.
            EXPECT_EQ(placed.placement.keyId, c.keyId);
            EXPECT_EQ(placed.placement.namespaceName, "payments");
            EXPECT_EQ(placed.placement.fingerprintSource, "submitted");
            // The field id comes from the schema's field; the items in the tool's receipt do not
            // carry one.
            EXPECT_EQ(placed.item.fieldId, "host:payments:API_TOKEN");
        } catch (const TollhouseClientError& error) {
            EXPECT_FALSE(c.keyId) << error.what();
            // A binding failure is reported as an invalid response, and its text says that the
            // value was saved: the write itself succeeded, so the caller must not be told that
            // production is unchanged.
            EXPECT_EQ(error.kind(), TollhouseClientError::Case::invalidResponse);
            EXPECT_STREQ(error.what(), "Production saved the value, but its receipt could not be bound to API_TOKEN");
        }
    }
}

// A custody copy counts as placed only when what reads back has the fingerprint of what was
// minted; the value read back equal is not enough on its own.
TEST_F(MintedDeskTest, ACustodyCopyWhoseReadBackFingerprintDiffersIsNotPlaced) {
    registry->authorize("payments", "Claude", "e2e", host.clock);
    // The job is built directly, without desks, bridge or owner's check, so that the test can pass
    // a fingerprint no real run would pair with the value.
    MintingJob job{keychain, saltKeychain, *registry, production, "operator@example.com", [this] { return host.clock; }, {}};
    const SecretBytes salt = job.salt();
    const SecretBytes value(viewOf("minted-value-0123456789"));
    const ResolvedGeneratedPlacement::Custody custody{"payments", "API_TOKEN", D::custody("payments", "API_TOKEN")};

    // The last argument is the fingerprint the copy must have. It depends on both value and salt,
    // so both sides have to use the same salt to agree.
    const MintingJob::Placed placed =
        job.placeInCustody(value, custody, MintingJob::CustodyWrite::set, "Claude", salt, MintingJob::fingerprint(value, salt));
    EXPECT_EQ(placed.placement.fingerprintSource, "read-back");
    EXPECT_EQ(placed.placement.fingerprint, MintingJob::fingerprint(value, salt));

    // Only the expected fingerprint is taken from this other value; the value written and read
    // back is still the first one. A comparison of the values alone would pass, so the error below
    // must come from the fingerprints.
    const SecretBytes other(viewOf("another-value-987654321"));
    try {
        (void)job.placeInCustody(value, custody, MintingJob::CustodyWrite::set, "Claude", salt, MintingJob::fingerprint(other, salt));
        FAIL() << "a copy whose fingerprint differs from the minted one counted as placed";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "The value read back from custody does not match what was generated");
    }
}

// The person's Cancel while a submission runs must not answer "nothing was generated or placed":
// the value may already sit in custody. The request stays and no receipt is written.
TEST_F(MintedDeskTest, ACancelWhileTheSubmissionRunsLeavesTheRequestAndWritesNoReceipt) {
    makeDesks();
    registry->authorize("payments", "Claude", "e2e", host.clock);
    const auto request = generatedRequest({D::custody("payments", "API_TOKEN")});
    ASSERT_EQ(activate(*generated, request), "");
    generated->submit();
    // The submission is only queued at this point, yet cancelling already has no effect: what
    // counts is that it has been submitted, not how far it has got.
    generated->cancel();  // the owner's check and the job have not run yet
    EXPECT_FALSE(receiptOf(request));
    EXPECT_TRUE(generated->request());
    // The cancel does not stop the queued work either; the run goes on to its normal, completed
    // receipt.
    jobs.runAll();
    ASSERT_TRUE(receiptOf(request));
    EXPECT_EQ(receiptOf(request)->status, AgentRequestTerminalStatus::completed);
}

// Recording the receipt fails after the value was placed: the run's receipt stays with the
// request; a second Approve mints and writes nothing and, once the bridge takes it, records the
// first receipt.
TEST_F(MintedDeskTest, AReceiptThatCannotBeRecordedIsKeptAndRetriedWithoutMintingAgain) {
    makeDesks();
    registry->authorize("demo", "Claude", "e2e", host.clock);
    const auto request = generatedRequest({D::custody("demo", "API_TOKEN"), D::production("payments", "API_TOKEN")});
    ASSERT_EQ(activate(*generated, request), "");
    // Must name the folder the store writes receipts to, below the root given in SetUp; otherwise
    // the recording would succeed and the test would check nothing.
    const auto receipts = bridge.path() / "AgentBridge" / "v1" / "receipts";
    std::filesystem::rename(receipts, receipts.string() + ".away");
    // The temporary stream is closed at the end of the statement, leaving an ordinary file where
    // the folder was. A path below a file cannot be created, whatever the user's rights.
    std::ofstream(receipts) << "not a folder";  // even root cannot write into it

    generated->submit();
    jobs.runAll();
    EXPECT_TRUE(host.errorMessage);
    EXPECT_TRUE(generated->request()) << "the prompt stays with the error";
    // The value, the number of tool runs and the number of owner's checks are noted after the
    // first run. The second submission must leave all three as they are.
    const std::string placed = custody->at("project:demo:API_TOKEN");
    const auto runs = standIn.log().size();
    const auto reasons = owner->reasons.size();

    generated->submit();
    jobs.runAll();
    EXPECT_EQ(custody->at("project:demo:API_TOKEN"), placed) << "no second value";
    EXPECT_EQ(standIn.log().size(), runs) << "no second production write";
    EXPECT_EQ(owner->reasons.size(), reasons) << "no second authentication";
    EXPECT_TRUE(generated->request());

    // The file has to go first, since a folder cannot be renamed onto an existing file.
    std::filesystem::remove(receipts);
    std::filesystem::rename(receipts.string() + ".away", receipts);
    // No jobs are run after this, so the cancel records the kept receipt directly. Its status is
    // completed and not a cancellation, because the value was placed long before.
    generated->cancel();  // a Cancel, too, only records the kept receipt
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    // Computed from the value noted after the first run, so the match ties the recorded receipt to
    // that run and to the copy still in custody.
    EXPECT_EQ(receipt->generation->placements[0].fingerprint,
              MintingJob::fingerprint(testing::secretOf(placed), FingerprintSalt::read(*saltKeychain)));
    EXPECT_EQ(host.announced.back(), "Generated API_TOKEN (machine-credential, 258 bits) into 2 destinations");
    EXPECT_FALSE(generated->request());
}

// ---- Credential plans ------------------------------------------------------------------------------

TEST_F(MintedDeskTest, APlanCreatesTwoKeysRetiresOneAndReportsEveryRow) {
    makeDesks();
    registry->authorize("demo", "Claude", "e2e", host.clock);
    // The key to retire needs both its item and its registry entry; with one half missing the row
    // would carry a message, and this test expects none.
    storeKey("demo", "OLD_KEY", "old-value-0123456789");
    const auto request = planRequest({CredentialPlanRow{"a", Op::generate, std::nullopt, {D::custody("demo", "FIRST")}},
                                      CredentialPlanRow{"b", Op::generate, std::nullopt, {D::custody("demo", "SECOND")}},
                                      CredentialPlanRow{"c", Op::retire, std::nullopt, {D::custody("demo", "OLD_KEY")}}},
                                     "demo");
    ASSERT_EQ(activate(*plan, request), "");
    EXPECT_EQ(host.announced.back(), "Waiting for approval \u2014 create 2 \u00B7 delete 1");
    // The identity is removed only after activation, when the plan is known to stay on this
    // computer. The next test has a production row, and there a blank identity blocks approval.
    host.operatorIdentity = "";
    EXPECT_TRUE(plan->canApprove()) << "a plan that only touches this computer needs no operator identity";
    // The plan has no production destination, so activation brings no catalog to the host; plans
    // and requests that reach production set this flag.
    EXPECT_FALSE(host.hasCurrentCatalog);
    plan->submit();
    jobs.runAll();

    EXPECT_EQ(owner->reasons.back(), "Create 2 \u00B7 Delete 1 in Vantle");
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    // Results keep the order of the rows in the request, so index 2 is the retired key of row c.
    ASSERT_EQ(receipt->planResults->size(), 3u);
    const auto& retired = (*receipt->planResults)[2];
    EXPECT_EQ(retired.outcome, GeneratedSecretPlacement::Outcome::removed);
    // The old value is gone by now, so its fingerprint can only be in the receipt if it was taken
    // before the removal. It is made with the same stored salt as the others and can be compared
    // with them.
    EXPECT_EQ(retired.placements[0].fingerprint,
              MintingJob::fingerprint(testing::secretOf("old-value-0123456789"), FingerprintSalt::read(*saltKeychain)));
    EXPECT_EQ(retired.placements[0].fingerprintSource, "read-back");
    EXPECT_FALSE(retired.message);
    EXPECT_FALSE(keychain->value(ProjectKeyCatalog::account("demo", "OLD_KEY")));
    EXPECT_NE(custody->at("project:demo:FIRST"), custody->at("project:demo:SECOND")) << "each row mints its own value";
    const auto record = registry->project("demo");
    // One key was stored before, one was removed and two were created, which leaves two. The
    // retired key must lose its registry entry as well as its item.
    ASSERT_EQ(record->keys.size(), 2u);
    EXPECT_EQ(host.announced.back(), "Create 2 \u00B7 Delete 1 \u2014 all 3 done");
}

TEST_F(MintedDeskTest, APlanRowWhoseProductionWriteFailsKeepsItsCustodyCopyAndTheNextRowStillRuns) {
    makeDesks();
    registry->authorize("demo", "Claude", "e2e", host.clock);
    standIn.setMode("refuse-writes");
    // The first row names production before custody, but custody is written first. So its copy is
    // already in place when production refuses, and placements[0] below is the custody one.
    const auto request = planRequest(
        {CredentialPlanRow{"both", Op::generate, std::nullopt, {D::production("payments", "API_TOKEN"), D::custody("demo", "API_TOKEN")}},
         CredentialPlanRow{"local", Op::generate, std::nullopt, {D::custody("demo", "OTHER")}}});
    ASSERT_EQ(activate(*plan, request), "");
    host.operatorIdentity = " ";
    EXPECT_FALSE(plan->canApprove()) << "a plan that writes to production needs an operator identity";
    host.operatorIdentity = "operator@example.com";
    plan->submit();
    jobs.runAll();
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::partial);
    // The count is of rows, not destinations. Row "both" placed one of its two copies and still
    // counts as failed, so the plan comes to 1 of 2.
    EXPECT_EQ(receipt->message, "Completed 1 of 2; failed: both");
    const auto& first = (*receipt->planResults)[0];
    EXPECT_EQ(first.outcome, GeneratedSecretPlacement::Outcome::failed);
    EXPECT_EQ(first.placements[0].outcome, GeneratedSecretPlacement::Outcome::placed);
    EXPECT_EQ(first.placements[1].outcome, GeneratedSecretPlacement::Outcome::failed);
    // The row has no wording of its own and repeats the message of the destination that failed.
    EXPECT_EQ(first.message, first.placements[1].message);
    EXPECT_EQ((*receipt->planResults)[1].outcome, GeneratedSecretPlacement::Outcome::placed);
    EXPECT_NE(custody->at("project:demo:API_TOKEN"), "");
    EXPECT_EQ(host.announced.back(), "1 of 2 plan rows completed");
    EXPECT_EQ(host.errorMessage, "Completed 1 of 2 rows. Failed: both. The agent receipt names every row and what it did.");
}

TEST_F(MintedDeskTest, PlanActivationReadsSchemasInSortedOrderAndRefusesWithItsSentences) {
    auto schemas = std::make_shared<RecordingSchemas>();
    // One field description serves both projects. It is not marked as present, so the rows can
    // generate it without a rotation.
    SecretField field;
    field.id = "host:x:TOKEN";
    field.key = "TOKEN";
    field.namespaceName = "x";
    field.plane = "host";
    schemas->answers["api"] = SecretSchema{{field}, "live", "host", "api", 1};
    schemas->answers["web"] = SecretSchema{{field}, "live", "host", "web", 1};
    makeDesks(schemas);
    // The rows name web before api, while the fetches below are expected as api, then web. The
    // order follows the sorted project names and not the rows, so the same plan asks in the same
    // sequence however its rows are arranged.
    const auto twoProjects = planRequest({CredentialPlanRow{"w", Op::generate, std::nullopt, {D::production("web", "TOKEN")}},
                                          CredentialPlanRow{"a", Op::generate, std::nullopt, {D::production("api", "TOKEN")}}},
                                         "api");
    ASSERT_EQ(activate(*plan, twoProjects), "");
    EXPECT_EQ(schemas->asked, (std::vector<std::string>{"api", "web"}));
    EXPECT_TRUE(host.hasCurrentCatalog);
    EXPECT_TRUE(plan->resolution()->touchesProduction());

    struct Case {
        const char* situation;
        AppRole role;
        std::string webPlane;
        std::string refusal;
    };
    // The member case has a fitting schema ready, so only the role can refuse it. The other case
    // is allowed by its role and fails on the plane alone.
    const Case cases[] = {
        {"production on a member installation", AppRole::member, "host",
         "This computer is not an operator surface and cannot place a production secret"},
        {"a schema of another plane", AppRole::admin, "cluster", "Tollhouse returned a plan schema for the wrong project or plane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        makeDesks(schemas);
        host.role = c.role;
        // Set in each case, because the answers are shared and a plane changed by one case would
        // otherwise carry over to the next.
        schemas->answers["web"].plane = c.webPlane;
        schemas->asked.clear();
        EXPECT_EQ(
            activate(*plan, planRequest({CredentialPlanRow{"w", Op::generate, std::nullopt, {D::production("web", "TOKEN")}}}, "api")),
            c.refusal);
        EXPECT_FALSE(plan->request());
        if (c.role == AppRole::member) {
            EXPECT_TRUE(schemas->asked.empty()) << "refused before any tool run";
        }
    }
}

TEST_F(MintedDeskTest, RetirementNotesTellWhatWasFoundBeforeRemoval) {
    registry->authorize("demo", "Claude", "e2e", host.clock);
    // Retiring is tested on the job itself, without a request or an approval, so that the Keychain
    // item and the registry entry can be present or missing independently.
    const MintingJob job{keychain, saltKeychain, *registry, production, "operator@example.com", [this] { return host.clock; }, {}};
    const SecretBytes salt = FingerprintSalt::read(*saltKeychain);
    struct Case {
        const char* situation;
        bool keychainItem;
        bool registryEntry;
        std::optional<std::string> placementMessage;
        std::optional<std::string> rowMessage;
        bool fingerprint;
    };
    // Retiring counts as removed in all four cases, even with nothing there, so a repeated
    // retirement is no failure. If one half was missing, the same note stands on the placement and
    // on the row. If both were, only the placement says that there was nothing to fingerprint.
    const Case cases[] = {
        {"item and entry", true, true, std::nullopt, std::nullopt, true},
        {"item without entry", true, false, "The key store item was removed; the registry had no row for it",
         "The key store item was removed; the registry had no row for it", true},
        {"entry without item", false, true, "The registry row was removed; the key store item was already absent",
         "The registry row was removed; the key store item was already absent", false},
        {"neither", false, false, "There was no stored value to fingerprint before removal", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        // Each case must leave neither item nor entry, as the last checks confirm. That is what
        // lets the next case start from nothing with the same key.
        if (c.keychainItem) keychain->set("stored-value-0123456789", "project:demo:KEY");
        if (c.registryEntry) registry->recordKeySet("demo", "KEY", "Claude", host.clock);
        const ResolvedCredentialRow row{CredentialPlanRow{"r", Op::retire, std::nullopt, {D::custody("demo", "KEY")}},
                                        std::nullopt,
                                        {{ResolvedGeneratedPlacement::Custody{"demo", "KEY", D::custody("demo", "KEY")}}},
                                        std::nullopt};
        const CredentialPlanRowResult result = CredentialPlanDesk::retireRow(job, row, salt);
        EXPECT_EQ(result.outcome, GeneratedSecretPlacement::Outcome::removed);
        EXPECT_EQ(result.placements[0].message, c.placementMessage);
        EXPECT_EQ(result.message, c.rowMessage);
        // A fingerprint needs a stored value to read, so it depends on the Keychain item and not
        // on the registry entry; its source is set or missing along with it.
        EXPECT_EQ(result.placements[0].fingerprint.has_value(), c.fingerprint);
        EXPECT_EQ(result.placements[0].fingerprintSource.has_value(), c.fingerprint);
        EXPECT_FALSE(keychain->value("project:demo:KEY"));
        // The project itself is still in the registry: retiring its last key empties the list but
        // does not remove the project.
        EXPECT_FALSE(registry->project("demo")->keys.size());
    }
}

}  // namespace
}  // namespace vantle
