// The vault model's project-key requests: a key typed by the person, stored, read back and
// receipted without its value; authorizations; refusals, cancels and expiry around a store.

#include "support/KeyRequestsFixture.h"

#include "VantlePlatform/Text/Unicode.h"

#include <filesystem>
#include <fstream>
#include <functional>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using namespace vantle::testing;
using vantle::testing::bytesOf;
using vantle::testing::textOf;

TEST_F(KeyRequestsTest, ProjectKeyTypedAndApprovedIsStoredReadBackAndReceiptedWithoutTheValue) {
    authorize("demo");
    const auto request = enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    ASSERT_TRUE(model->projectKeyDesk()->request());
    EXPECT_TRUE(prompts->open.contains(PromptKind::projectKey));
    EXPECT_FALSE(model->projectKeyDesk()->isReplacement());
    EXPECT_FALSE(model->projectKeyDesk()->canSubmit());
    model->projectKeyDesk()->setValue(bytesOf(" \n\t"));
    EXPECT_FALSE(model->projectKeyDesk()->canSubmit()) << "whitespace only";
    // No-break, em, ideographic and line-separator spaces are white space too.
    model->projectKeyDesk()->setValue(bytesOf("\u00A0\u2003\u3000\u2028\u0085"));
    EXPECT_FALSE(model->projectKeyDesk()->canSubmit()) << "Unicode white space only";
    model->projectKeyDesk()->setValue(bytesOf("\u00A0k"));
    EXPECT_TRUE(model->projectKeyDesk()->canSubmit());

    model->projectKeyDesk()->setValue(bytesOf("  sk-demo-1234567890abcdef  \n"));
    ASSERT_TRUE(model->projectKeyDesk()->canSubmit());
    owner->answers = {true};
    model->projectKeyDesk()->submit();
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
    EXPECT_FALSE(receipt->items[0].keyId);
    EXPECT_EQ(receipt->readBackVerified, true);
    EXPECT_EQ(textOf(receipt->encoded().empty() ? SecretBytes() : SecretBytes()).size(), 0u);
    const std::string document(reinterpret_cast<const char*>(receipt->encoded().data()), receipt->encoded().size());
    EXPECT_EQ(document.find("sk-demo"), std::string::npos);
    EXPECT_FALSE(model->projectKeyDesk()->request());
    EXPECT_TRUE(model->projectKeyDesk()->value().empty());
    EXPECT_FALSE(prompts->open.contains(PromptKind::projectKey));
    auto record = registry->project("demo");
    ASSERT_TRUE(record);
    ASSERT_EQ(record->keys.size(), 1u);
    EXPECT_EQ(record->keys[0].field, "API_KEY");

    // A second request for the same field is a replacement.
    enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    EXPECT_TRUE(model->projectKeyDesk()->isReplacement());
}

// The main window's "Set Again" goes through the same bridge and prompt as an agent's request.
TEST_F(KeyRequestsTest, SetAgainFilesARequestThatOpensTheProjectKeyPrompt) {
    authorize("demo");
    registry->recordKeySet("demo", "API_KEY", "test", clock);
    model->requestProjectKeyEntry("demo", "API_KEY");
    runJobs();
    ASSERT_TRUE(model->projectKeyDesk()->request());
    EXPECT_EQ(model->projectKeyDesk()->request()->requester, "Vantle");
    EXPECT_EQ(model->projectKeyDesk()->request()->reason, "Set the local development key for demo");
    EXPECT_EQ(model->projectKeyDesk()->request()->expiresAt - clock, std::chrono::seconds(900));
    EXPECT_TRUE(model->projectKeyDesk()->isReplacement());
    EXPECT_TRUE(prompts->open.contains(PromptKind::projectKey));

    const std::string first = model->projectKeyDesk()->request()->id;
    model->requestProjectKeyEntry("demo", "OTHER");
    EXPECT_EQ(model->errorMessage(), std::optional<std::string>("Finish or cancel the current request before setting another key."));
    EXPECT_EQ(model->projectKeyDesk()->request()->id, first);
}

TEST_F(KeyRequestsTest, RefusalsLeaveTheKeychainUntouchedAndTheRequestOpen) {
    authorize("demo");
    enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();

    // A multi-line value that is no known shape is refused before the owner is asked.
    model->projectKeyDesk()->setValue(bytesOf("first line\nsecond line"));
    model->projectKeyDesk()->submit();
    runJobs();
    EXPECT_TRUE(owner->reasons.empty());
    ASSERT_TRUE(model->errorMessage());

    // A refused device-owner check stores nothing and keeps the typed value.
    model->projectKeyDesk()->setValue(bytesOf("sk-demo-abcdef-0123456789"));
    owner->answers = {false};
    model->projectKeyDesk()->submit();
    runJobs();
    EXPECT_EQ(model->errorMessage(), std::optional<std::string>("Device authentication did not complete"));
    EXPECT_EQ(textOf(model->projectKeyDesk()->value()), "sk-demo-abcdef-0123456789");

    // A read-back that differs is reported, not receipted.
    custody->corruptWrites = true;
    owner->answers = {true};
    model->projectKeyDesk()->submit();
    runJobs();
    EXPECT_EQ(model->errorMessage(), std::optional<std::string>("The API_KEY project key could not be read back after storing"));
    EXPECT_TRUE(model->projectKeyDesk()->request());
    EXPECT_FALSE(registry->project("demo")->keys.size());
}

TEST_F(KeyRequestsTest, SetForAnUnauthorizedProjectIsRejectedNamingTheAuthorizeCommand) {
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
    model->projectKeyDesk()->setValue(bytesOf("sk-typed-but-declined"));
    prompts->cancels[PromptKind::projectKey]();  // the window's close box
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(receipt->message, std::optional<std::string>("The operator cancelled the request in Vantle"));
    EXPECT_EQ(custody->writes, 0);
    EXPECT_TRUE(model->projectKeyDesk()->value().empty());
    EXPECT_EQ(model->activityFeed().front().message, "Cancelled the project key request; the key store was not changed");
}

// A project-key prompt is its own window: while it waits, the main window's editor, its Cancel
// and the Secrets window stay the person's. Only an agent's secret or operator credential request
// takes them over. Another key request is still refused until this one ends.
TEST_F(KeyRequestsTest, AProjectKeyRequestIsNoAgentRequestOfTheMainWindow) {
    authorize("demo");
    enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    ASSERT_TRUE(model->projectKeyDesk()->request());
    EXPECT_FALSE(model->isAgentRequestActive());
    EXPECT_TRUE(model->actionItems().empty());
    prompts->open.erase(PromptKind::projectKey);  // hidden
    model->showAgentPromptIfActive();
    EXPECT_TRUE(prompts->open.empty()) << "the project-key prompt is not brought forward here";
    model->requestProjectKeyEntry("demo", "OTHER");
    EXPECT_EQ(model->errorMessage(), std::optional<std::string>("Finish or cancel the current request before setting another key."));

    model->projectKeyDesk()->cancel();
    enqueue(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"});
    poll();
    ASSERT_TRUE(model->operatorCredentialDesk()->activeCredential());
    EXPECT_TRUE(model->isAgentRequestActive());
}

// Once the cancelled receipt is recorded the agent has its answer: a registry that cannot be read
// again afterwards must not leave the request and its prompt open as if the cancel had failed.
TEST_F(KeyRequestsTest, ACancelRecordedBeforeTheRegistryFailsToReadStillEndsTheRequest) {
    authorize("demo");
    const auto request = enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    poll();
    ASSERT_TRUE(model->projectKeyDesk()->request());
    model->projectKeyDesk()->setValue(bytesOf("sk-typed-then-cancelled"));
    std::ofstream(registryFolder.path() / ProjectKeyStore::fileName, std::ios::trunc) << "not a registry";

    model->projectKeyDesk()->cancel();
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_FALSE(model->projectKeyDesk()->request());
    EXPECT_TRUE(model->projectKeyDesk()->value().empty());
    EXPECT_FALSE(prompts->open.contains(PromptKind::projectKey));
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->statusMessage(), "Cancelled the project key request; the key store was not changed");
    ASSERT_EQ(model->runtimeIssues().count("project-registry"), 1u);
    EXPECT_EQ(model->runtimeIssues().at("project-registry").rfind("Development projects need attention: ", 0), 0u);
}

// A key desk writes nothing until the device owner answers (the write runs on the main thread
// afterwards). Whatever ends the request while the owner is asked (the person's cancel, the
// request's expiry, its requester gone) answers it so at once, closes its prompt and withdraws
// the check, which then ends as a cancel that shows no error; the owner's yes, had it come, would
// store nothing.
TEST_F(KeyRequestsTest, ARequestEndedWhileTheOwnerIsAskedWithdrawsTheCheckAndStoresNothing) {
    authorize("demo");
    enum class Road { cancel, expiry, requesterGone };
    struct Case {
        const char* situation;
        AgentRequestKind kind;
        Road road;
        AgentRequestTerminalStatus status;
    };
    const Case cases[] = {
        {"a key, cancelled", AgentRequestKind::projectKeySet, Road::cancel, AgentRequestTerminalStatus::cancelled},
        {"a key, expired", AgentRequestKind::projectKeySet, Road::expiry, AgentRequestTerminalStatus::expired},
        {"a key, its requester gone", AgentRequestKind::projectKeySet, Road::requesterGone, AgentRequestTerminalStatus::cancelled},
        {"an authorization, expired", AgentRequestKind::projectKeyAuthorize, Road::expiry, AgentRequestTerminalStatus::expired},
        {"an operator credential, expired", AgentRequestKind::operatorCredentialSet, Road::expiry, AgentRequestTerminalStatus::expired},
        {"an operator credential, its requester gone", AgentRequestKind::operatorCredentialSet, Road::requesterGone,
         AgentRequestTerminalStatus::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        const bool credential = c.kind == AgentRequestKind::operatorCredentialSet;
        const PromptKind prompt = credential ? PromptKind::operatorCredential : PromptKind::projectKey;
        const auto request = credential ? enqueue(c.kind, std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"})
                             : c.kind == AgentRequestKind::projectKeySet ? enqueue(c.kind, "demo", {"API_KEY"})
                                                                         : enqueue(c.kind, "fresh", {});
        poll();
        ASSERT_TRUE(prompts->open.contains(prompt));
        owner->answers = {true};
        if (credential) {
            model->operatorCredentialDesk()->setValue(bytesOf("hz-in-flight-0123456789abcdefghij"));
            model->operatorCredentialDesk()->submit();
        } else {
            if (c.kind == AgentRequestKind::projectKeySet) model->projectKeyDesk()->setValue(bytesOf("sk-demo-in-flight-0123456789"));
            model->projectKeyDesk()->submit();
        }
        // The device-owner check waits on the background queue.
        ASSERT_TRUE(model->isBusy());
        const std::size_t asked = owner->steps.size();
        switch (c.road) {
        case Road::cancel: model->projectKeyDesk()->cancel(); break;
        case Road::expiry:
            clock = request.expiresAt;
            intake->pollAgentRequests(*model, clock, true);
            break;
        case Road::requesterGone:
            store->requestCancellation(request.id);
            intake->pollAgentRequests(*model, clock, true);
            break;
        }
        auto receipt = store->receipt(request.id);
        ASSERT_TRUE(receipt) << "answered while the owner is asked";
        EXPECT_EQ(receipt->status, c.status);
        EXPECT_FALSE(prompts->open.contains(prompt));

        runJobs();
        ASSERT_EQ(owner->steps.size(), asked + 1);
        ASSERT_TRUE(owner->steps.back()) << "the check is a step of its prompt";
        EXPECT_TRUE(owner->steps.back()->withdrawn()) << "the desktop's agent is told to stop";
        EXPECT_EQ(store->receipt(request.id)->status, c.status) << "the first receipt stays";
        EXPECT_EQ(custody->writes, 0);
        EXPECT_FALSE(registry->project("fresh")) << "no authorization after the request ended";
        EXPECT_FALSE(model->isBusy());
        EXPECT_FALSE(model->errorMessage()) << "a withdrawn check is no failure to show";
        clock += 1s;
    }
}

TEST_F(KeyRequestsTest, AuthorizeRequestsCreateTheStoreOnceAndAnswerAnExistingOneAtOnce) {
    const auto first = enqueue(AgentRequestKind::projectKeyAuthorize, "demo", {});
    poll();
    ASSERT_TRUE(model->projectKeyDesk()->canSubmit()) << "no value needed";
    owner->answers = {true};
    model->projectKeyDesk()->submit();
    runJobs();
    EXPECT_EQ(owner->reasons.back(), "Authorize the demo project key store in Vantle");
    EXPECT_EQ(receiptOf(first)->status, AgentRequestTerminalStatus::completed);
    EXPECT_TRUE(registry->project("demo"));

    const auto again = enqueue(AgentRequestKind::projectKeyAuthorize, "demo", {});
    poll();
    EXPECT_EQ(receiptOf(again)->status, AgentRequestTerminalStatus::completed);
    EXPECT_TRUE(receiptOf(again)->message);
    EXPECT_FALSE(model->projectKeyDesk()->request());
    EXPECT_EQ(owner->reasons.size(), 1u);
}

// The stored registry is read again only once its file has changed: a write of the store, the
// file going away, or the file coming back each make the next look say "changed".
TEST(StoredProjectKeyRegistry, ReportsUnchangedOnlyBetweenAReadAndTheNextChangeOfTheFile) {
    TemporaryFolder folder("vt-registry");
    ProjectKeyStore store(folder.path() / "keys");
    StoredProjectKeyRegistry registry(store);
    EXPECT_FALSE(registry.unchangedSinceLastRead()) << "never read";
    EXPECT_TRUE(registry.projects().empty());
    EXPECT_TRUE(registry.unchangedSinceLastRead()) << "still no file";

    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"authorized", [&] { store.authorize("demo", "test", "setup", start); }},
        {"key declared", [&] { store.recordKeySet("demo", "API_KEY", "test", start); }},
        {"file removed", [&] { std::filesystem::remove(folder.path() / "keys" / ProjectKeyStore::fileName); }},
        {"authorized again", [&] { store.authorize("demo", "test", "setup", start); }},
    };
    for (const auto& change : changes) {
        change.apply();
        EXPECT_FALSE(registry.unchangedSinceLastRead()) << change.change;
        registry.projects();
        EXPECT_TRUE(registry.unchangedSinceLastRead()) << change.change;
    }
}

}  // namespace
}  // namespace vantle
