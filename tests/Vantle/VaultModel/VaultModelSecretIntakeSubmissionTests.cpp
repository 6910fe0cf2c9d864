// Submitting the secret request form to production through the real client and the stand-in
// production tool, which logs the argument vector, environment and standard input of every run.
// Drafts live in the real Keychain item store of a stand-in protected state folder; receipts go to
// a real agent request store in the stand-in tool's temporary home.

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"

#include "support/VaultWiring.h"
#include "support/ProtectedStateFixture.h"
#include "support/TollhouseStandIn.h"
#include "support/TestMainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using vantle::testing::TestMainQueue;

SecretBytes submittedSecret(std::string_view text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

const BridgeDate submissionNow = BridgeDate(std::chrono::seconds(1'800'000'000));
const std::string requestID = "00000000-0000-4000-8000-000000000019";
const std::string tokenID = "host:payments:API_TOKEN";
const std::string uuidPattern = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

std::string fileText(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The runs of one write command in the stand-in's log.
std::vector<nlohmann::json> runsOf(const std::vector<nlohmann::json>& log, const std::string& command) {
    std::vector<nlohmann::json> runs;
    for (const auto& run : log) {
        if (run["argv"].size() > 2 && run["argv"][2] == command) runs.push_back(run);
    }
    return runs;
}

class VaultModelSubmissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        items = std::make_shared<KeychainItems>();
        drafts = std::make_shared<KeychainDraftsStore>(
            std::make_shared<KeychainStore>(std::string(KeychainStore::draftsService), KeychainBackend::dataProtection, nullptr, items));
        agentStore = std::make_shared<AgentRequestStore>(tollhouse.home() / "AgentBridge");
        agentStore->prepare();
    }
    void TearDown() override {
        model.reset();
        std::this_thread::sleep_for(50ms);  // let detached jobs of the model drop their last references
    }

    void build(AppRole role = AppRole::admin) {
        auto client = production ? production : std::make_shared<TollhouseClient>(tollhouse.client());
        vantle::testing::VaultWiring d;
        d.model.client = client;
        d.requests.production = client;
        d.model.keychain = drafts;
        d.requests.agentStore = agentStore;
        d.requests.presenceStore = std::make_shared<ProductionPresenceCache>(tollhouse.home() / "production-presence-v1.json");
        d.model.appRole = role;
        d.model.defaults = std::make_shared<UserDefaults>(tollhouse.home() / "defaults.json");
        d.model.defaultOperatorID = "ops@example.com";
        d.model.executor = queue;
        d.model.now = [] { return submissionNow; };
        if (holdDraftWrites) d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};  // only a flush writes
        model = vantle::testing::wireVaultModel(std::move(d));
        bool started = false;
        model->start([&] { started = true; });
        ASSERT_TRUE(queue->runUntil(
            [&] { return started && !model->secretIntakeDesk()->isLoadingDrafts() && !model->secretIntakeDesk()->isLoadingPresence(); }));
        if (role == AppRole::admin) {
            ASSERT_EQ(model->secretIntakeDesk()->selectedProject(), "payments");
        }
    }

    // Activates an agent request for API_TOKEN, resolved against the stand-in's live schema.
    void activate(AgentRequestKind kind, std::optional<std::string> expectedKeyId = std::nullopt) {
        const AgentSecretRequest request(requestID, submissionNow - 10s, expectedKeyId, submissionNow + 3590s, kind, "payments",
                                         {"api_token"}, "Deploy the billing worker", "Claude");
        const SecretSchema schema = tollhouse.client().schema("payments");
        auto fields = kind == AgentRequestKind::secretReplacement ? resolveReplacementFields(request.fields, schema.fields, "payments")
                                                                  : resolveInitialIntakeFields(request.fields, schema.fields, "payments");
        model->secretIntakeDesk()->activate(request, fields, false);
    }

    void submitAndWait() {
        bool done = false;
        model->secretIntakeDesk()->submit([&] { done = true; });
        ASSERT_TRUE(queue->runUntil([&] { return done; }));
    }

    const SecretCatalogField& tokenField() const { return model->secretIntakeDesk()->selectedFields().front(); }
    std::optional<std::string> draftOf(const std::string& id) {
        auto value = drafts->value(id);
        if (!value) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(value->data()), value->size());
    }
    std::optional<std::string> shownValue(const std::string& id) {
        auto found = model->secretIntakeDesk()->values().find(id);
        if (found == model->secretIntakeDesk()->values().end()) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(found->second.data()), found->second.size());
    }
    // Runs the main queue until the stand-in has received its write command.
    void waitUntilTheToolWrites(const std::string& command) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (runsOf(tollhouse.log(), command).empty() && std::chrono::steady_clock::now() < deadline) {
            queue->runUntil([] { return false; }, std::chrono::milliseconds(20));
        }
        ASSERT_EQ(runsOf(tollhouse.log(), command).size(), 1u);
    }

    bool holdDraftWrites = false;
    std::shared_ptr<TollhouseClient> production;  // the real client over the stand-in when absent

    vantle::testing::ProtectedStateStandIn state;
    vantle::testing::TollhouseStandIn tollhouse;
    std::shared_ptr<KeychainItems> items;
    std::shared_ptr<KeychainDraftsStore> drafts;
    std::shared_ptr<AgentRequestStore> agentStore;
    std::shared_ptr<TestMainQueue> queue = std::make_shared<TestMainQueue>();
    std::shared_ptr<VaultModel> model;
};

TEST_F(VaultModelSubmissionTest, TheValueGoesOnlyOnStandardInputWithTheExactArgumentsAndTheReceiptBindsTheField) {
    struct Case {
        const char* situation;
        AgentRequestKind kind;
        std::string command;
        std::string announcement;
    };
    for (const Case& c : {Case{"initial intake", AgentRequestKind::secretIntake, "intake", "Saved 1 value in production"},
                          Case{"replacement", AgentRequestKind::secretReplacement, "replace", "Replaced 1 value in production"}}) {
        SCOPED_TRACE(c.situation);
        std::optional<std::string> expectedKeyId;
        if (c.kind == AgentRequestKind::secretReplacement) {
            expectedKeyId = "0123456789ab";
            tollhouse.write("state.json", R"({"payments": {"API_TOKEN": "0123456789ab"}})");
        } else {
            tollhouse.write("state.json", "{}");
        }
        agentStore->removeReceipt(requestID);
        build();
        activate(c.kind, expectedKeyId);
        model->secretIntakeDesk()->setValue(submittedSecret("tok-value-1"), tokenField());
        ASSERT_TRUE(model->secretIntakeDesk()->canSubmit());
        submitAndWait();
        EXPECT_EQ(model->errorMessage(), std::nullopt);

        const auto runs = runsOf(tollhouse.log(), c.command);
        ASSERT_EQ(runs.size(), 1u);
        const std::vector<std::string> argv = runs[0]["argv"];
        ASSERT_EQ(argv.size(), 16u);
        const std::string transaction = argv[13];
        std::vector<std::string> expected{"app", "secrets", c.command, "payments"};
        if (c.command == "intake") {
            expected.insert(expected.end(), {"--field-id", tokenID});
        } else {
            expected.insert(expected.end(), {"--expected-key-id", "0123456789ab"});
        }
        expected.insert(expected.end(), {"--actor-type", "human", "--operator", "ops@example.com", "--reason", "Deploy the billing worker",
                                         "--transaction-id", transaction, "--confirm", "--json"});
        EXPECT_EQ(argv, expected);
        EXPECT_TRUE(std::regex_match(transaction, std::regex("secret-" + c.command + ":payments:" + uuidPattern))) << transaction;
        EXPECT_EQ(nlohmann::json::parse(runs[0]["stdin"].get<std::string>()),
                  nlohmann::json::parse(R"({"project":"payments","values":{")" + tokenID + R"(":"tok-value-1"},"version":1})"));

        auto receipt = agentStore->receipt(requestID);
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
        EXPECT_EQ(receipt->transactionId, transaction);
        ASSERT_EQ(receipt->items.size(), 1u);
        EXPECT_EQ(receipt->items[0].fieldId, tokenID);
        EXPECT_EQ(receipt->items[0].key, "API_TOKEN");
        EXPECT_EQ(receipt->items[0].namespaceName, "payments");
        ASSERT_TRUE(receipt->items[0].keyId);
        EXPECT_NE(receipt->items[0].keyId, expectedKeyId);  // the new value's key id
        EXPECT_EQ(receipt->message, std::nullopt);

        EXPECT_EQ(model->secretIntakeDesk()->request(), std::nullopt);
        EXPECT_EQ(model->statusMessage(), c.announcement);
        EXPECT_TRUE(model->secretIntakeDesk()->values().empty());
        EXPECT_EQ(drafts->value(tokenID), std::nullopt);
        model.reset();
        std::filesystem::remove(tollhouse.folder() / "log.jsonl");
    }
}

TEST_F(VaultModelSubmissionTest, RetainedDraftsStayInTheFormAndTheKeychainAfterTheEditorsSubmission) {
    build();
    model->setRetainLocalDrafts(true);
    model->secretIntakeDesk()->setValue(submittedSecret("kept-value"), tokenField());
    ASSERT_TRUE(queue->runUntil([&] { return model->secretIntakeDesk()->persistedDraftIds().contains(tokenID); }));
    submitAndWait();
    ASSERT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->statusMessage(), "Saved 1 value in production");
    // From the editor the reason is the model's own.
    const auto runs = runsOf(tollhouse.log(), "intake");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["argv"][11], "Secret onboarding from Vantle");
    ASSERT_EQ(model->secretIntakeDesk()->values().count(tokenID), 1u);
    EXPECT_TRUE(model->secretIntakeDesk()->values().at(tokenID).equals(submittedSecret("kept-value")));
    auto kept = drafts->value(tokenID);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->equals(submittedSecret("kept-value")));
    // The re-selected project shows its cached presence first; the live answer then marks the key held.
    EXPECT_TRUE(queue->runUntil([&] { return model->secretIntakeDesk()->productionPresentKeys().contains("API_TOKEN"); }));
    EXPECT_EQ(model->secretIntakeDesk()->state(tokenField()), SecretIntakeDesk::KeyState::drafted);
}

TEST_F(VaultModelSubmissionTest, APlantedValueIsFoundNowhereButInTheToolsStandardInput) {
    const std::string planted = "PLANTED-9f3a61c2e7d4b85a";
    build();
    activate(AgentRequestKind::secretIntake);
    model->secretIntakeDesk()->setValue(submittedSecret(planted), tokenField());
    // The draft is written (sealed) before the submission flushes anything.
    ASSERT_TRUE(queue->runUntil([&] { return model->secretIntakeDesk()->persistedDraftIds().contains(tokenID); }));
    submitAndWait();
    ASSERT_EQ(model->errorMessage(), std::nullopt);
    ASSERT_EQ(agentStore->receipt(requestID)->status, AgentRequestTerminalStatus::completed);

    // Every child's argument vector and environment, and where the value did arrive.
    const auto log = tollhouse.log();
    ASSERT_GE(log.size(), 3u);  // catalog, schema and intake at least
    int stdinHits = 0;
    for (const auto& run : log) {
        EXPECT_EQ(run["argv"].dump().find(planted), std::string::npos) << run["argv"].dump();
        EXPECT_EQ(run["env"].dump().find(planted), std::string::npos);
        if (run["stdin"].get<std::string>().find(planted) != std::string::npos) ++stdinHits;
    }
    EXPECT_EQ(stdinHits, 1);

    // Every file of the temporary home and of the protected state, the log apart.
    std::vector<std::filesystem::path> searched;
    for (const std::filesystem::path& root : {tollhouse.home(), state.root()}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.path() == tollhouse.folder() / "log.jsonl") continue;
            searched.push_back(entry.path());
            EXPECT_EQ(fileText(entry.path()).find(planted), std::string::npos) << entry.path();
        }
    }
    EXPECT_GE(searched.size(), 4u);  // receipt, presence cache, stand-in state, Keychain key at least
    // Our own environment never held it either, nor the argument vectors handed to children above.
    EXPECT_EQ(fileText("/proc/self/environ").find(planted), std::string::npos);
}

TEST_F(VaultModelSubmissionTest, CancelWhileTheToolIsWritingIsRefusedAndTheReceiptSaysCompleted) {
    build();
    activate(AgentRequestKind::secretIntake);
    model->secretIntakeDesk()->setValue(submittedSecret("slow-value"), tokenField());
    EXPECT_TRUE(model->secretIntakeDesk()->canCancel());
    tollhouse.write("slow-seconds", "1.5");
    tollhouse.setMode("slow");

    bool done = false;
    model->secretIntakeDesk()->submit([&] { done = true; });
    EXPECT_TRUE(model->secretIntakeDesk()->isSubmitting());
    EXPECT_FALSE(model->secretIntakeDesk()->canCancel());
    // Wait until the tool has the value and is "writing" it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (runsOf(tollhouse.log(), "intake").empty() && std::chrono::steady_clock::now() < deadline) {
        queue->runUntil([] { return false; }, std::chrono::seconds(0));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(runsOf(tollhouse.log(), "intake").size(), 1u);

    model->secretIntakeDesk()->cancel();
    EXPECT_TRUE(model->secretIntakeDesk()->request());
    EXPECT_EQ(agentStore->receipt(requestID), std::nullopt);
    EXPECT_NE(model->statusMessage(), "Cancelled the agent request; production was not changed");

    ASSERT_TRUE(queue->runUntil([&] { return done; }));
    auto receipt = agentStore->receipt(requestID);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    EXPECT_EQ(receipt->items.size(), 1u);
    EXPECT_FALSE(model->secretIntakeDesk()->isSubmitting());
    EXPECT_EQ(model->secretIntakeDesk()->request(), std::nullopt);
    // With the request ended, a late cancel changes nothing.
    model->secretIntakeDesk()->cancel();
    EXPECT_EQ(agentStore->receipt(requestID)->status, AgentRequestTerminalStatus::completed);
}

TEST_F(VaultModelSubmissionTest, CancelWithoutASubmissionAnswersCancelledAndAFailedWriteKeepsTheRequest) {
    build();
    activate(AgentRequestKind::secretIntake);
    model->secretIntakeDesk()->setValue(submittedSecret("echoed-secret-value"), tokenField());

    // The tool refuses, echoing its input: the person sees no value, and the request, its values
    // and the prompt stay for another try or a cancel.
    tollhouse.setMode("echo-input");
    submitAndWait();
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(model->errorMessage()->find("echoed-secret-value"), std::string::npos) << *model->errorMessage();
    EXPECT_TRUE(model->secretIntakeDesk()->request());
    EXPECT_EQ(model->secretIntakeDesk()->values().size(), 1u);
    EXPECT_EQ(agentStore->receipt(requestID), std::nullopt);

    model->secretIntakeDesk()->cancel();
    auto receipt = agentStore->receipt(requestID);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(receipt->message, "The operator cancelled the request in Vantle");
    EXPECT_EQ(model->statusMessage(), "Cancelled the agent request; production was not changed");
    EXPECT_EQ(model->secretIntakeDesk()->request(), std::nullopt);
}

// A production client that passes on a receipt naming the written key twice (under a second
// namespace too), as a tool that answered so would, without the checks of the real client.
class DoubledReceiptClient final : public TollhouseClient {
public:
    using TollhouseClient::TollhouseClient;
    IntakeReceipt intake(const std::string& project, const std::map<std::string, SecretBytes>& values, const std::string& operatorID,
                         const std::string& reason, const std::optional<std::string>& host) const override {
        IntakeReceipt receipt = TollhouseClient::intake(project, values, operatorID, reason, host);
        IntakeReceipt::Item twin = receipt.items.front();
        twin.namespaceName = "edge";
        receipt.items.push_back(twin);
        return receipt;
    }
};

// Production answers with two items under the key of the one requested field: no receipt can say
// which one is the agent's, so none is given, and the request stays for the person to decide.
TEST_F(VaultModelSubmissionTest, AReceiptWithTwoItemsForOneRequestedKeyIsRefused) {
    production = std::make_shared<DoubledReceiptClient>(tollhouse.runner());
    build();
    activate(AgentRequestKind::secretIntake);
    model->secretIntakeDesk()->setValue(submittedSecret("payments-value"), tokenField());
    submitAndWait();

    EXPECT_EQ(model->errorMessage(), "Production saved the request, but its receipt could not be bound to the requested fields");
    EXPECT_EQ(runsOf(tollhouse.log(), "intake").size(), 1u);  // production did take it
    EXPECT_EQ(agentStore->receipt(requestID), std::nullopt);
    ASSERT_TRUE(model->secretIntakeDesk()->request());
    EXPECT_EQ(model->secretIntakeDesk()->values().size(), 1u);
    EXPECT_NE(model->statusMessage(), "Saved 2 values in production");
}

// The person moves to another project while production writes the first one's values: only the
// submitted fields of the submitted project are cleared; the other project's text, typed and not
// yet written to its draft, is neither emptied nor deleted by the refresh that follows.
TEST_F(VaultModelSubmissionTest, TheResetAfterAWriteTouchesOnlyTheSubmittedProject) {
    tollhouse.write("catalog.json",
                    R"({"version":1,"projects":[)"
                    R"({"project":"payments","fields":[{"id":"host:payments:API_TOKEN","key":"API_TOKEN","optional":false}]},)"
                    R"({"project":"billing","fields":[{"id":"host:billing:BILLING_KEY","key":"BILLING_KEY","optional":false}]}]})");
    const std::string billingID = "host:billing:BILLING_KEY";
    drafts->set(submittedSecret("billing-stored"), billingID);
    holdDraftWrites = true;
    build();
    model->secretIntakeDesk()->setValue(submittedSecret("payments-value"), tokenField());
    tollhouse.write("slow-seconds", "1");
    tollhouse.setMode("slow");
    bool done = false;
    model->secretIntakeDesk()->submit([&] { done = true; });
    waitUntilTheToolWrites("intake");
    ASSERT_FALSE(done);

    model->select("billing");
    ASSERT_TRUE(queue->runUntil([&] { return !model->secretIntakeDesk()->isLoadingDrafts(); }));
    ASSERT_EQ(shownValue(billingID), "billing-stored");
    ASSERT_FALSE(done);
    model->secretIntakeDesk()->setValue(submittedSecret("billing-newer"),
                                        model->secretIntakeDesk()->selectedFields().front());  // its draft write is pending

    ASSERT_TRUE(queue->runUntil([&] { return done; }));
    queue->settle();
    ASSERT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->secretIntakeDesk()->selectedProject(), "payments");  // the refresh keeps the submitted project
    // The written field is gone from the form, the draft store and what is known stored.
    EXPECT_EQ(shownValue(tokenID), std::nullopt);
    EXPECT_EQ(draftOf(tokenID), std::nullopt);
    EXPECT_FALSE(model->secretIntakeDesk()->persistedDraftIds().contains(tokenID));
    // The other project's newer text was written as its draft, not emptied and deleted. The
    // refresh's switch only starts that write: it lands on the drafts queue in its own time.
    EXPECT_TRUE(queue->runUntil([&] { return draftOf(billingID) == "billing-newer"; }, 10s));
    queue->settle();
    EXPECT_EQ(draftOf(billingID), "billing-newer");
    EXPECT_TRUE(model->secretIntakeDesk()->persistedDraftIds().contains(billingID));
    model->select("billing");
    EXPECT_EQ(shownValue(billingID), "billing-newer");
}

// A value typed into an agent's prompt and cancelled was not meant to be kept: its draft goes.
// A role that cannot submit keeps no draft at all.
TEST_F(VaultModelSubmissionTest, CancelDeletesThePromptsDraftAndAMemberWritesNone) {
    build();
    activate(AgentRequestKind::secretIntake);
    model->secretIntakeDesk()->setValue(submittedSecret("typed-then-cancelled"), tokenField());
    ASSERT_TRUE(queue->runUntil([&] { return model->secretIntakeDesk()->persistedDraftIds().contains(tokenID); }));
    ASSERT_EQ(draftOf(tokenID), "typed-then-cancelled");

    model->secretIntakeDesk()->cancel();
    ASSERT_EQ(model->secretIntakeDesk()->request(), std::nullopt);
    EXPECT_EQ(agentStore->receipt(requestID)->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(model->statusMessage(), "Cancelled the agent request; production was not changed");
    EXPECT_TRUE(queue->runUntil([&] { return !draftOf(tokenID); }));
    queue->settle();
    EXPECT_EQ(draftOf(tokenID), std::nullopt);
    EXPECT_FALSE(model->secretIntakeDesk()->persistedDraftIds().contains(tokenID));
    EXPECT_EQ(shownValue(tokenID), std::nullopt);  // nor does the editor show it again
    model.reset();
    queue->settle();

    holdDraftWrites = true;
    build(AppRole::member);
    activate(AgentRequestKind::secretIntake);
    model->secretIntakeDesk()->setValue(submittedSecret("member-typed"), tokenField());
    bool flushed = false;
    model->secretIntakeDesk()->flushPendingDraftWrites([&] { flushed = true; });
    ASSERT_TRUE(queue->runUntil([&] { return flushed; }));
    queue->settle();
    EXPECT_EQ(draftOf(tokenID), std::nullopt);
    EXPECT_TRUE(model->secretIntakeDesk()->persistedDraftIds().empty());
    EXPECT_EQ(shownValue(tokenID), "member-typed");  // the prompt still shows what was typed
}

}  // namespace
