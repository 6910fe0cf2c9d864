// Each request desk driven on its own, through its ports and a recording host, without the vault
// model: the real request store and project-key registry in temporary folders, the real Keychain
// store over custody values in memory, and the device owner's check run when the test says.

#include "Vantle/Intake/OperatorCredentialDesk.h"
#include "Vantle/Intake/PlanSittingDesk.h"
#include "Vantle/Intake/ProjectKeyDesk.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "support/DeskHostDouble.h"
#include "support/DeviceOwner.h"
#include "support/ItemValues.h"
#include "support/ManualClock.h"
#include "support/TemporaryFolder.h"
#include "standins/MailStandIn.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::JobQueue;
using testing::MemoryCustodyValues;
using testing::RecordingDeskHost;
using testing::ScriptedDeviceOwner;
using testing::secretOf;
using testing::TemporaryFolder;

// Shared ground for the desk tests. A test scripts the owner's answer, submits, and then calls
// jobs.runAll(), which is when the queued check runs. Between the submit and that call a store is
// under way but nothing has been written, so this is where tests look at the busy state or cancel.
class DeskTest : public ::testing::Test {
protected:
    // A derived SetUp must call this one first. The desks it builds take copies of store and
    // keychain, which are null until here, and dereference registry, which is empty until here.
    void SetUp() override {
        store = std::make_shared<AgentRequestStore>(bridge.path() / "AgentBridge" / "v1");
        store->prepare();
        registry.emplace(registryFolder.path());
        // The same custody object stays in the test's hands, so a test can read what reached the
        // Keychain store, count the writes and make them fail.
        keychain = std::make_shared<KeychainStore>(std::string(ProjectKeyCatalog::custodyService), KeychainBackend::loginKeychain, custody);
    }

    // The device-owner check of the app, its evaluation run by the test's job queue.
    DeviceOwnerCheck askOwner() { return deviceOwnerCheck(owner, jobs.runner(), nullptr); }

    // Files a request that is live at the host's clock and returns it, so that the test can
    // activate it and later look up its receipt by id. A plan is passed only for plan requests.
    AgentSecretRequest enqueue(AgentRequestKind kind, const std::string& project, std::vector<std::string> fields,
                               std::optional<ProjectKeyPlan> plan = std::nullopt) {
        // The id is 36 characters long, 37 with the terminator, so it fits.
        char id[40];
        // The counter goes up before it is printed, so the first id ends in 000000000001 and the
        // next in 000000000002. Distinct ids keep the receipts of two requests in one test apart.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++serial);
        // Dated one second before the host's clock and expiring 600 seconds after it, so the
        // request is neither from the future nor expired while a test leaves the clock alone.
        AgentSecretRequest r(id, host.clock - 1s, std::nullopt, host.clock + 600s, kind, project, std::move(fields), "e2e", "Claude",
                             std::nullopt, std::nullopt, std::nullopt, std::move(plan));
        store->enqueue(r, host.clock);
        return r;
    }
    // Empty as long as the request has not been answered, which is how the tests tell a request
    // that is kept from one that has ended.
    std::optional<AgentSecretReceipt> receiptOf(const AgentSecretRequest& r) { return store->receipt(r.id); }
    // Gives the encoded receipt as text, so that a test can search the whole document for a typed
    // secret and not just the fields it knows.
    std::string documentOf(const AgentSecretReceipt& receipt) {
        const auto bytes = receipt.encoded();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // The two folders are declared before the stores that work in them. Members are destroyed in
    // reverse order, so the folders go last.
    TemporaryFolder bridge{"vt-desk-bridge"};
    TemporaryFolder registryFolder{"vt-desk-projects"};
    std::shared_ptr<AgentRequestStore> store;
    // Optional because it is built in SetUp from the folder's path.
    std::optional<ProjectKeyStore> registry;
    std::shared_ptr<MemoryCustodyValues> custody = std::make_shared<MemoryCustodyValues>();
    std::shared_ptr<KeychainStore> keychain;
    // Holds the answers a test scripts and records the reason shown at each question, so the size
    // of reasons is the number of times the owner was asked.
    std::shared_ptr<ScriptedDeviceOwner> owner = std::make_shared<ScriptedDeviceOwner>();
    // Work handed to the runner waits here until runAll().
    JobQueue jobs;
    // Records prompts shown and closed, announcements and the error message, and supplies the
    // clock that requests are dated by. Its lists grow over a whole test unless the test clears
    // them.
    RecordingDeskHost host;
    int serial = 0;
};

// ---- Operator credentials ----------------------------------------------------------------------

class OperatorCredentialDeskTest : public DeskTest {
protected:
    // Opens the prompt on a request before the test body starts, so every test of this fixture
    // begins with an active, unanswered request.
    void SetUp() override {
        DeskTest::SetUp();
        desk = std::make_shared<OperatorCredentialDesk>(static_cast<KeyDeskHost&>(host),
                                                        OperatorCredentialDesk::Ports{store, keychain, askOwner()});
        // Reads the desk member when the host asks, so the answer follows the desk's current
        // state.
        host.storing = [this] { return desk->isStoring(); };
        request =
            enqueue(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"});
        desk->activate(request);
    }
    // Looked up by the same name that the request carries as its field. The expected account,
    // label and save reason come from the catalog and cannot drift from it.
    const OperatorCredential credential = OperatorCredentialCatalog::credential("hetzner-cloud-token");
    std::shared_ptr<OperatorCredentialDesk> desk;
    AgentSecretRequest request;
};

// Looks at the desk twice: after the submit, when the owner's check is queued, and after runAll(),
// when the value is stored and the receipt written.
TEST_F(OperatorCredentialDeskTest, StoresTheTypedCredentialAndAnswersWithoutIt) {
    EXPECT_EQ(host.shown, std::vector<PromptKind>{PromptKind::operatorCredential});
    EXPECT_EQ(host.announced.back(), "Waiting for the " + credential.name + " operator credential");
    EXPECT_FALSE(desk->canSubmit()) << "nothing typed";
    desk->setValue(secretOf("hz-0123456789abcdefghijklmnop"));
    ASSERT_TRUE(desk->canSubmit());
    // Scripted before the submit so that the answer is ready when the queue runs.
    owner->answers = {true};
    bool done = false;
    // The submit returns with the check still queued. The callback is looked at only after
    // runAll().
    desk->submit([&] { done = true; });

    // While the owner is asked the store is under way: nothing else may start or cancel it.
    EXPECT_TRUE(desk->isStoring());
    EXPECT_FALSE(desk->canSubmit());
    EXPECT_FALSE(desk->canCancel());
    // This desk refuses a cancel from the moment of the submit. The project-key desk accepts one
    // while the owner is still being asked.
    desk->cancel();
    EXPECT_FALSE(receiptOf(request)) << "cancel refused while the store runs";
    jobs.runAll();

    EXPECT_TRUE(done);
    EXPECT_FALSE(desk->isStoring());
    EXPECT_EQ(owner->reasons, std::vector<std::string>{credential.saveReason});
    // The custody value must equal the typed one exactly, while the receipt below names only the
    // account it went to.
    EXPECT_EQ(custody->at(credential.account), "hz-0123456789abcdefghijklmnop");
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    EXPECT_EQ(receipt->readBackVerified, true);
    ASSERT_EQ(receipt->items.size(), 1u);
    EXPECT_EQ(receipt->items[0].key, credential.account);
    // Searching for the first 13 characters also catches a receipt that carries a shortened form
    // of the value. npos means that they occur nowhere in the document.
    EXPECT_EQ(documentOf(*receipt).find("hz-0123456789"), std::string::npos);
    // A completed store lets go of both the request and the typed value, so nothing secret stays
    // in the desk once the prompt is closed.
    EXPECT_FALSE(desk->request());
    EXPECT_TRUE(desk->value().empty());
    EXPECT_EQ(host.closed, std::vector<PromptKind>{PromptKind::operatorCredential});
    EXPECT_FALSE(host.errorMessage);
}

// One way for a store to fail: how to bring it about, and what must be seen afterwards.
struct FailedStore {
    const char* name;
    // Runs after the loop has reset custody, so it sets only what its own case needs.
    std::function<void(ScriptedDeviceOwner&, MemoryCustodyValues&)> arrange;
    std::string error;  // a part of the error the person reads
    // Tells a store that stopped before or at the write, 0, from one whose write was made and then
    // found to differ on reading back, 1.
    int writes;         // Keychain writes made
};

// The three cases run one after another on the single request from SetUp. Each later round works
// only because the failure before it left that request active.
TEST_F(OperatorCredentialDeskTest, ARefusedOrFailedStoreKeepsTheRequestAndSendsNoReceipt) {
    const FailedStore cases[] = {
        {"owner refuses", [](ScriptedDeviceOwner& o, MemoryCustodyValues&) { o.answers = {false}; },
         "Device authentication did not complete", 0},
        {"write fails",
         [](ScriptedDeviceOwner& o, MemoryCustodyValues& c) {
             // The owner says yes here, so the failure can only come from the write that follows.
             o.answers = {true};
             c.failure = "disk full";
         },
         "disk full", 0},
        {"read-back differs",
         [](ScriptedDeviceOwner& o, MemoryCustodyValues& c) {
             // The write itself succeeds and is counted. Only the comparison with what is read
             // back can notice the difference.
             o.answers = {true};
             c.corruptWrites = true;
         },
         "could not be read back", 1},
    };
    for (const FailedStore& c : cases) {
        SCOPED_TRACE(c.name);
        // Custody and host are shared by all rounds. Without these resets a corruptWrites or an
        // error message left by one case would decide the next.
        custody->records.clear();
        custody->writes = 0;
        custody->failure.reset();
        custody->corruptWrites = false;
        host.errorMessage.reset();
        c.arrange(*owner, *custody);
        desk->setValue(secretOf("hz-0123456789abcdefghijklmnop"));
        desk->submit();
        jobs.runAll();
        ASSERT_TRUE(host.errorMessage);
        EXPECT_NE(host.errorMessage->find(c.error), std::string::npos) << *host.errorMessage;
        // For the owner's refusal this shows that the question comes before any write.
        EXPECT_EQ(custody->writes, c.writes);
        EXPECT_FALSE(desk->isStoring());
        ASSERT_TRUE(desk->request()) << "the request stays for another try";
        EXPECT_EQ(desk->request()->id, request.id);
        EXPECT_FALSE(receiptOf(request));
        // The list is not cleared between rounds, so this holds for all cases run so far: no
        // failure closes the prompt.
        EXPECT_TRUE(host.closed.empty());
    }
}

// The prompt shows only errors about its own job: another job's error (a catalog refresh that
// found no production tool, which an operator store never uses) is neither shown by it nor
// dismissed by typing into it, and the store goes ahead without that tool; its own refusal shows.
TEST_F(OperatorCredentialDeskTest, ShowsOnlyItsOwnErrorsNotAnotherJobs) {
    // Put into the host directly and not by the desk, which makes it another job's error. The host
    // has one message for all, so the desk has to know which messages are its own.
    const std::string elsewhere = "There is no production tool at /usr/local/bin/tollhouse.";
    host.setErrorMessage(elsewhere);
    EXPECT_FALSE(desk->errorMessage()) << "another job's error opened in the prompt";
    desk->dismissErrorMessage();
    EXPECT_EQ(host.errorMessage, std::optional<std::string>(elsewhere)) << "the prompt dismissed an error that was not its own";

    // No owner answer is scripted for this submit, because the refusal expected is about the value
    // itself.
    desk->setValue(secretOf("too-short"));
    desk->submit();
    jobs.runAll();
    ASSERT_TRUE(desk->errorMessage()) << "its own refusal is its to show";
    EXPECT_NE(desk->errorMessage()->find("Paste a valid " + credential.displayLabel), std::string::npos) << *desk->errorMessage();
    // The counterpart of the dismissal above: this error came from the desk, so dismissing it
    // clears the host's message too.
    desk->dismissErrorMessage();
    EXPECT_FALSE(host.errorMessage);

    // The foreign error is back before the successful store, which shows that an error already
    // standing in the host does not hold a submit up.
    host.setErrorMessage(elsewhere);
    owner->answers = {true};
    desk->setValue(secretOf("hz-0123456789abcdefghijklmnop"));
    desk->submit();
    jobs.runAll();
    EXPECT_EQ(custody->at(credential.account), "hz-0123456789abcdefghijklmnop") << "stored without the production tool";
    EXPECT_FALSE(desk->errorMessage());
    ASSERT_TRUE(receiptOf(request));
}

// A mail app password is stored only after it logged in to the mailbox once, by the app's own
// login against the stand-in IMAP service; a refusal or silence stores nothing and asks nobody.
TEST_F(DeskTest, AMailAppPasswordIsStoredOnlyOnceItLoggedIn) {
    testing::TemporaryFolder folder{"vt-desk-mail"};
    standins::MailStandIn server(folder.path(), {"imap.gmail.com"});
    const OperatorCredential mailbox = OperatorCredentialCatalog::credential("mailbox-ops-app-password");
    // The service knows the password without spaces, while the attempts below type it in groups of
    // four.
    server.accept(mailbox.valueKind.mailbox, "abcdEFGH1234wxyz");
    TestHooks::setHTTPSTrustAnchorsOverride(server.authority());
    // Built here and not taken from a fixture because it needs the extra port that logs in to the
    // mailbox. That check uses the same queue as the owner's, so one runAll() carries a submit
    // through both.
    auto desk = std::make_shared<OperatorCredentialDesk>(
        static_cast<KeyDeskHost&>(host),
        OperatorCredentialDesk::Ports{store, keychain, askOwner(),
                                      mailAppPasswordCheck(std::make_shared<CurlGoogleMailAppPasswordVerifier>(), jobs.runner(), nullptr)});
    host.storing = [&] { return desk->isStoring(); };
    const AgentSecretRequest asked =
        enqueue(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {mailbox.name});
    desk->activate(asked);

    // One submit that must be refused: where the login is sent, what is typed, and the exact error
    // the person reads.
    struct Attempt {
        const char* situation;
        std::vector<std::string> hostMap;
        bool silent;
        std::string typed;
        std::string error;
    };
    const std::vector<Attempt> refused = {
        {"a wrong password", server.hostMap(), false, "zzzz EFGH 1234 wxyz",
         "Google rejected this App Password for the declared mailbox; no credential was stored"},
        {"nobody listening",
         {"imap.gmail.com:993:127.0.0.1:9"},
         false,
         "abcd EFGH 1234 wxyz",
         "Vantle could not reach Google Mail to verify the App Password; no credential was stored"},
    };
    for (const Attempt& attempt : refused) {
        SCOPED_TRACE(attempt.situation);
        // Set before the submit, because it decides where the login in this round connects.
        TestHooks::setHTTPSHostMapOverride(attempt.hostMap);
        host.errorMessage.reset();
        desk->setValue(secretOf(attempt.typed));
        desk->submit();
        jobs.runAll();
        ASSERT_TRUE(host.errorMessage);
        EXPECT_EQ(*host.errorMessage, attempt.error);
        EXPECT_EQ(custody->writes, 0);
        // The login comes before the owner's check, so a password that fails never raises the
        // device prompt.
        EXPECT_TRUE(owner->reasons.empty()) << "the owner is asked only about a password that works";
        EXPECT_TRUE(desk->request()) << "the request stays for another try";
    }

    // The last refused attempt left the host mapped to the dead port, so the mapping must be put
    // back before the good login.
    TestHooks::setHTTPSHostMapOverride(server.hostMap());
    owner->answers = {true};
    host.errorMessage.reset();
    desk->setValue(secretOf("abcd EFGH 1234 wxyz"));
    desk->submit();
    jobs.runAll();
    // The message is dereferenced only when the expectation fails, and then there is one to print.
    EXPECT_FALSE(host.errorMessage) << *host.errorMessage;
    // Typed as "abcd EFGH 1234 wxyz" and stored without the three spaces, in the form the service
    // accepted.
    EXPECT_EQ(custody->at(mailbox.account), "abcdEFGH1234wxyz");
    EXPECT_EQ(owner->reasons, std::vector<std::string>{mailbox.saveReason});
    // Three submits were made, but only the wrong and the right password reached the service. The
    // attempt on the dead port never arrived.
    EXPECT_EQ(server.logins().size(), 2u);
    // The overrides live outside the fixture, so they are taken back here and later tests connect
    // as usual.
    TestHooks::setHTTPSHostMapOverride(std::nullopt);
    TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
}

// Two desks hold the same request in turn. The first cannot write a receipt and so leaves it
// unanswered, which lets the second cancel it properly.
TEST_F(OperatorCredentialDeskTest, CancelAnswersCancelledAndABridgeThatCannotRecordKeepsTheRequest) {
    // Without a bridge the receipt cannot be written: the request, its prompt and its value stay.
    OperatorCredentialDesk lost(static_cast<KeyDeskHost&>(host), OperatorCredentialDesk::Ports{nullptr, keychain, askOwner()});
    // The request is set directly, without an activation, because only the cancel is of interest
    // here.
    lost.setRequest(request);
    lost.setValue(secretOf("typed"));
    lost.cancel();
    ASSERT_TRUE(host.errorMessage);
    EXPECT_NE(host.errorMessage->find("Could not cancel the operator credential request safely"), std::string::npos);
    EXPECT_TRUE(lost.request());
    EXPECT_FALSE(lost.value().empty());
    // The prompt must stay open. If it closed, the request would remain unanswered with nothing on
    // screen to end it.
    EXPECT_TRUE(host.closed.empty());

    // A value this short is good enough here, since a cancel does not submit it.
    desk->setValue(secretOf("typed"));
    desk->cancel();
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(receipt->message, std::optional<std::string>("The operator cancelled the request in Vantle"));
    EXPECT_FALSE(desk->request());
    EXPECT_TRUE(desk->value().empty());
    EXPECT_EQ(host.announced.back(), "Cancelled the operator credential request; the key store was not changed");
    EXPECT_EQ(custody->writes, 0);
}

// ---- Project keys ------------------------------------------------------------------------------

class ProjectKeyDeskTest : public DeskTest {
protected:
    // Activates nothing, because whether a key request can be activated depends on the project
    // being authorized, and each test arranges that itself.
    void SetUp() override {
        DeskTest::SetUp();
        // The desk works on the fixture's registry, through which the tests then check which
        // projects and keys were recorded.
        desk = std::make_shared<ProjectKeyDesk>(static_cast<KeyDeskHost&>(host),
                                                ProjectKeyDesk::Ports{store, keychain, *registry, askOwner()});
        host.storing = [this] { return desk->isStoring(); };
    }
    std::shared_ptr<ProjectKeyDesk> desk;
};

// The whole path of a new key: trimmed, approved once, stored, recorded in the registry and
// answered without the value.
TEST_F(ProjectKeyDeskTest, StoresAKeyRecordsItAndReloadsTheRegistry) {
    // Written straight into the registry, so the owner is not asked for it and the count of
    // reasons below belongs to the key alone. Without this line the activation would throw.
    registry->authorize("demo", "test", "setup", host.clock);
    const auto request = enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    desk->activate(request, true);
    EXPECT_EQ(host.shown, std::vector<PromptKind>{PromptKind::projectKey});
    EXPECT_FALSE(desk->isReplacement());
    // A no-break space and an ideographic space. Both take several bytes in UTF-8, so a check for
    // ASCII blanks alone would take them for a key.
    desk->setValue(secretOf("\u00A0\u3000"));
    EXPECT_FALSE(desk->canSubmit()) << "Unicode white space only";
    // The blanks and the line break around the key stand for a careless paste. The stored value
    // below has lost them.
    desk->setValue(secretOf("  sk-demo-1234567890abcdef  \n"));
    ASSERT_TRUE(desk->canSubmit());
    owner->answers = {true};
    desk->submit();
    desk->submit();  // a second press while the first store runs does nothing
    jobs.runAll();

    // One question for two presses of submit.
    EXPECT_EQ(owner->reasons.size(), 1u);
    // The account is made of the word project, the project's name and the field, joined by colons,
    // so equal field names in two projects do not collide.
    EXPECT_EQ(custody->at("project:demo:API_KEY"), "sk-demo-1234567890abcdef");
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_EQ(receipt->items.size(), 1u);
    EXPECT_EQ(receipt->items[0].namespaceName, "project-keys");
    EXPECT_EQ(documentOf(*receipt).find("sk-demo"), std::string::npos);
    ASSERT_TRUE(registry->project("demo"));
    EXPECT_EQ(registry->project("demo")->keys.size(), 1u);
    EXPECT_FALSE(desk->request());
    // At least one reload is asked for. The exact number is left open.
    EXPECT_GE(host.registryReloads, 1);
    EXPECT_EQ(host.closed, std::vector<PromptKind>{PromptKind::projectKey});

    // The same field again is a replacement.
    desk->activate(enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), false);
    // It was false for the first request. Now that a key is stored and recorded under this field,
    // storing again would overwrite it.
    EXPECT_TRUE(desk->isReplacement());
}

// The first prompt after a start meets the catalog refresh's error about the production tool,
// which authorizing a key store or saving a key never uses: the prompt neither shows it nor
// dismisses it, and shows its own failure once it has one.
TEST_F(ProjectKeyDeskTest, ShowsOnlyItsOwnErrorsNotAnotherJobs) {
    const std::string elsewhere = "There is no production tool at /usr/local/bin/tollhouse.";
    host.setErrorMessage(elsewhere);
    // An authorization carries no fields, hence the empty list.
    const auto authorize = enqueue(AgentRequestKind::projectKeyAuthorize, "demo", {});
    desk->activate(authorize, true);
    EXPECT_FALSE(desk->errorMessage()) << "another job's error opened in the prompt";
    desk->dismissErrorMessage();
    EXPECT_EQ(host.errorMessage, std::optional<std::string>(elsewhere)) << "the prompt dismissed an error that was not its own";

    // Authorized directly, so that the key request below can be activated in place of the
    // unanswered authorization.
    registry->authorize("demo", "test", "setup", host.clock);
    const auto request = enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    desk->activate(request, true);
    desk->setValue(secretOf("sk-demo-1234567890abcdef"));
    owner->answers = {true};
    // The owner agrees and the write then fails, which gives the desk an error of its own.
    custody->failure = "The Keychain refused the item";
    desk->submit();
    jobs.runAll();
    ASSERT_TRUE(desk->errorMessage()) << "its own failure is its to show";
    EXPECT_EQ(*desk->errorMessage(), "The Keychain refused the item");
    desk->dismissErrorMessage();
    EXPECT_FALSE(host.errorMessage);
}

// A registry that listed a key the Keychain refused would promise something that is not there, so
// the registry must stay as it was.
TEST_F(ProjectKeyDeskTest, AFailedWriteKeepsTheRequestAndRecordsNoKey) {
    registry->authorize("demo", "test", "setup", host.clock);
    const auto request = enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"});
    desk->activate(request, false);
    desk->setValue(secretOf("sk-demo-1234567890abcdef"));
    owner->answers = {true};
    custody->failure = "The Keychain refused the item";
    desk->submit();
    jobs.runAll();
    EXPECT_EQ(host.errorMessage, std::optional<std::string>("The Keychain refused the item"));
    ASSERT_TRUE(desk->request());
    EXPECT_FALSE(desk->value().empty()) << "the typed key stays for another try";
    EXPECT_FALSE(receiptOf(request));
    // The project itself stays authorized. Only its list of keys is empty.
    EXPECT_TRUE(registry->project("demo")->keys.empty());
}

// A cancel while the device owner is asked (nothing written yet) answers the request as
// cancelled and closes its prompt (which withdraws the check), and the owner's later yes stores
// nothing, for a key and for an authorization alike.
TEST_F(ProjectKeyDeskTest, ACancelWhileTheOwnerIsAskedAnswersTheRequestAndTheOwnersYesStoresNothing) {
    // Only demo is authorized. The project fresh is left out on purpose, so that the second case
    // has an authorization to ask for.
    registry->authorize("demo", "test", "setup", host.clock);
    struct Case {
        const char* what;
        AgentRequestKind kind;
        std::string project;
        std::vector<std::string> fields;
    };
    // The braced list lives as long as the loop, so the reference to each case stays valid.
    for (const Case& c : {Case{"a key", AgentRequestKind::projectKeySet, "demo", {"API_KEY"}},
                          Case{"an authorization", AgentRequestKind::projectKeyAuthorize, "fresh", {}}}) {
        SCOPED_TRACE(c.what);
        const auto request = enqueue(c.kind, c.project, c.fields);
        desk->activate(request, true);
        // An authorization has no value to type and can be submitted as it is.
        if (c.kind == AgentRequestKind::projectKeySet) desk->setValue(secretOf("sk-demo-1234567890abcdef"));
        owner->answers = {true};
        bool done = false;
        desk->submit([&] { done = true; });
        ASSERT_TRUE(desk->isStoring());
        // Counted first because the list grows over both rounds: from 0 to 1 for the key, then
        // from 1 to 2 for the authorization.
        const std::size_t closed = host.closed.size();
        desk->cancel();
        EXPECT_EQ(host.closed.size(), closed + 1) << "the prompt whose check asks goes";
        const auto receipt = receiptOf(request);
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
        EXPECT_FALSE(desk->request());
        EXPECT_TRUE(desk->value().empty());
        // The check is still in the queue after the cancel, so the scripted yes arrives late. The
        // desk must see that its request is gone before it writes anything.
        jobs.runAll();
        // The submit's callback is still called although nothing was stored, so a caller waiting
        // for it is not left hanging.
        EXPECT_TRUE(done);
        EXPECT_FALSE(desk->isStoring());
        EXPECT_TRUE(custody->records.empty()) << "the owner's yes came after the cancel";
        EXPECT_TRUE(registry->project("demo")->keys.empty());
        EXPECT_FALSE(registry->project("fresh")) << "no authorization after the cancel";
        EXPECT_EQ(receiptOf(request)->status, AgentRequestTerminalStatus::cancelled) << "the first receipt stays";
        EXPECT_FALSE(host.errorMessage);
    }
}

// Follows one project from unknown to authorized to asked for again, so the order of the three
// parts matters.
TEST_F(ProjectKeyDeskTest, AuthorizationsAndRefusalsAtActivation) {
    // A key for a project that was never authorized names the command that authorizes it.
    try {
        // Caught by hand and not with EXPECT_THROW because the text of the error matters. If
        // nothing is thrown, FAIL() returns from the test.
        desk->activate(enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), true);
        FAIL() << "activated";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("vantle keys authorize demo"), std::string::npos) << error.what();
    }
    // An activation that throws leaves the desk without a request, ready for the next one.
    EXPECT_FALSE(desk->request());

    // Authorizing: asked of the owner, then the store exists; asked again, it is answered at once.
    const auto first = enqueue(AgentRequestKind::projectKeyAuthorize, "demo", {});
    desk->activate(first, true);
    ASSERT_TRUE(desk->canSubmit()) << "an authorization needs no value";
    owner->answers = {true};
    desk->submit();
    jobs.runAll();
    EXPECT_TRUE(registry->project("demo"));
    ASSERT_TRUE(receiptOf(first));
    EXPECT_EQ(receiptOf(first)->status, AgentRequestTerminalStatus::completed);

    const auto again = enqueue(AgentRequestKind::projectKeyAuthorize, "demo", {});
    desk->activate(again, true);
    // Answered during the activation, so no prompt waits for a project that already has its store.
    EXPECT_FALSE(desk->request());
    ASSERT_TRUE(receiptOf(again));
    EXPECT_TRUE(receiptOf(again)->message);
    EXPECT_EQ(host.announced.back(), "The demo project key store was already authorized; nothing was created");
    // Still the one question from the first authorization: a repeat that changes nothing does not
    // bother the owner.
    EXPECT_EQ(owner->reasons.size(), 1u);
}

// The desk can file a request itself. It goes through the same bridge as an agent's, so it is
// claimed from the store here as any other would be.
TEST_F(ProjectKeyDeskTest, SetAgainFilesARequestThatExpiresInFifteenMinutes) {
    desk->fileEntryRequest("demo", "API_KEY", host.clock);
    auto claimed = store->claimNext(host.clock);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->kind, AgentRequestKind::projectKeySet);
    EXPECT_EQ(claimed->fields, std::vector<std::string>{"API_KEY"});
    EXPECT_EQ(claimed->requester, "Vantle");
    // 15 times 60 seconds, exact because the request is filed and compared by the same unmoved
    // clock.
    EXPECT_EQ(claimed->expiresAt - host.clock, 900s);

    ProjectKeyDesk noBridge(static_cast<KeyDeskHost&>(host), ProjectKeyDesk::Ports{nullptr, keychain, *registry, askOwner()});
    // With no bridge there is nowhere to file the request, and the caller learns that from an
    // exception.
    EXPECT_THROW(noBridge.fileEntryRequest("demo", "API_KEY", host.clock), std::exception);
}

// ---- Both key desks ----------------------------------------------------------------------------

// Without a bridge no receipt can be recorded. A value the store already holds ends its request
// anyway and says that it was stored; a cancel changes nothing and says it could not cancel.
TEST_F(DeskTest, WithoutABridgeAStoredValueStillEndsItsRequestAndACancelKeepsIt) {
    // Needed by the project-key desk further down, whose activation requires an authorized
    // project.
    registry->authorize("demo", "test", "setup", host.clock);
    // One value serves both desks, since it also has the form the operator credential demands.
    const std::string typed = "hz-0123456789abcdefghijklmnop";
    // A generic lambda, so the same steps run on both desk types. Only the prompt, the account and
    // the nouns in the messages differ.
    const auto check = [&](auto desk, PromptKind prompt, const std::string& account, const std::string& requestName,
                           const std::string& noun) {
        SCOPED_TRACE(requestName);
        // Holds its own copy of the shared pointer, so the desk stays alive for as long as the
        // host can ask it.
        host.storing = [desk] { return desk->isStoring(); };
        host.errorMessage.reset();
        host.closed.clear();
        desk->setValue(secretOf(typed));
        // The cancel comes first because it must leave everything in place: the submit below uses
        // the same value without typing it again.
        desk->cancel();
        ASSERT_TRUE(host.errorMessage);
        // Only the start is compared, since what follows the colon is the underlying reason.
        EXPECT_TRUE(host.errorMessage->starts_with("Could not cancel the " + requestName + " request safely: ")) << *host.errorMessage;
        EXPECT_TRUE(desk->request());
        EXPECT_FALSE(desk->value().empty());
        EXPECT_TRUE(host.closed.empty());

        host.errorMessage.reset();
        owner->answers = {true};
        desk->submit();
        jobs.runAll();
        EXPECT_EQ(custody->at(account), typed);
        ASSERT_TRUE(host.errorMessage);
        EXPECT_TRUE(host.errorMessage->starts_with("The " + noun + " was stored, but Vantle could not deliver the value-free receipt: "))
            << *host.errorMessage;
        // Unlike the cancel, this ends the request. The value is already in the Keychain, and
        // keeping the request would ask the person to store it a second time.
        EXPECT_FALSE(desk->request());
        EXPECT_TRUE(desk->value().empty());
        EXPECT_FALSE(desk->isStoring());
        EXPECT_EQ(host.closed, std::vector<PromptKind>{prompt});
    };

    // The request is still filed in the fixture's store. Only the desk has no bridge, so it can
    // hold the request but not answer it.
    auto credential = std::make_shared<OperatorCredentialDesk>(static_cast<KeyDeskHost&>(host),
                                                               OperatorCredentialDesk::Ports{nullptr, keychain, askOwner()});
    credential->activate(
        enqueue(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"}));
    check(credential, PromptKind::operatorCredential, OperatorCredentialCatalog::credential("hetzner-cloud-token").account,
          "operator credential", "credential");

    auto key =
        std::make_shared<ProjectKeyDesk>(static_cast<KeyDeskHost&>(host), ProjectKeyDesk::Ports{nullptr, keychain, *registry, askOwner()});
    // The project key goes to another account than the credential, so the second check cannot pass
    // on what the first one stored.
    key->activate(enqueue(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), false);
    check(key, PromptKind::projectKey, "project:demo:API_KEY", "project key", "key");
}

// ---- Plan sittings -----------------------------------------------------------------------------

class PlanSittingDeskTest : public DeskTest {
protected:
    // Takes the bridge and the Keychain as arguments so that a test can leave either out. The
    // clock is passed as a function and read at each call, so the desk follows the host's clock.
    std::shared_ptr<PlanSittingDesk> make(std::shared_ptr<AgentRequestStore> bridgeStore, std::shared_ptr<KeychainStore> operatorKeychain) {
        auto desk = std::make_shared<PlanSittingDesk>(static_cast<KeyDeskHost&>(host),
                                                      PlanSittingDesk::Ports{std::move(bridgeStore), std::move(operatorKeychain), nullptr,
                                                                             *registry, askOwner(), [this] { return host.clock; }});
        // Captures a plain pointer, so the host does not keep the desk alive and must ask only
        // while the test holds it. A second call of make() points the host at the newer desk.
        host.storing = [desk = desk.get()] { return desk->isStoring(); };
        // Must come before an activation, so that the host notices what the desk publishes during
        // it.
        host.follow(*desk);
        return desk;
    }
    // The list must not be empty, since the request takes its project from the first row.
    AgentSecretRequest planRequest(std::vector<ProjectKeyPlanRow> rows) {
        // Copied out before the rows are moved. Read inside the call below, it could come from a
        // list that is already empty, because arguments are evaluated in no fixed order.
        const std::string project = rows.front().project;
        return enqueue(AgentRequestKind::projectKeyPlan, project, {},
                       ProjectKeyPlan(ProjectKeyPlanKind::authorize, "e2e", "Claude", std::move(rows), std::nullopt));
    }
};

TEST_F(PlanSittingDeskTest, OpensASittingThatEndsWithItsOwnReceiptAndCloses) {
    // With alpha already authorized, the plan of two rows has one left to carry out, beta, and
    // that is enough to open a sitting.
    registry->authorize("alpha", "test", "setup", host.clock);
    auto desk = make(store, keychain);
    const auto request = planRequest({{"alpha", std::nullopt, std::nullopt}, {"beta", std::nullopt, std::nullopt}});
    desk->activate(request, true);
    auto sitting = desk->sitting();
    ASSERT_TRUE(sitting);
    EXPECT_EQ(host.shown, std::vector<PromptKind>{PromptKind::projectKeyPlan});
    EXPECT_TRUE(host.publishedAny("projectKeyPlanSitting"));

    owner->answers = {true};
    sitting->submit();
    // The submit was made on the sitting, yet the desk must report it, since the host asks the
    // desk.
    EXPECT_TRUE(desk->isStoring()) << "busy while the owner is asked";
    jobs.runAll();
    EXPECT_FALSE(desk->isStoring());
    EXPECT_TRUE(registry->project("beta"));
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    EXPECT_FALSE(desk->sitting());
    EXPECT_EQ(host.closed, std::vector<PromptKind>{PromptKind::projectKeyPlan});
    EXPECT_GE(host.registryReloads, 1);
}

TEST_F(PlanSittingDeskTest, NothingToDoIsAnsweredAtOnceAndCancelEndsTheSitting) {
    registry->authorize("alpha", "test", "setup", host.clock);
    auto desk = make(store, keychain);
    // Its only project already has a key store, so the activation itself writes the receipt and no
    // sitting opens.
    const auto noop = planRequest({{"alpha", std::nullopt, std::nullopt}});
    desk->activate(noop, true);
    EXPECT_FALSE(desk->sitting());
    ASSERT_TRUE(receiptOf(noop));
    EXPECT_EQ(receiptOf(noop)->message,
              std::optional<std::string>("Every project in this plan already has a key store; nothing was created"));
    // The results are there even though nothing was created, so the requester still gets an answer
    // in the plan's own form.
    ASSERT_TRUE(receiptOf(noop)->projectKeyResults);

    // The project beta has no store yet, so this plan has work to do and waits for the person.
    const auto request = planRequest({{"beta", std::nullopt, std::nullopt}});
    desk->activate(request, true);
    ASSERT_TRUE(desk->sitting());
    desk->cancel();
    ASSERT_TRUE(receiptOf(request));
    EXPECT_EQ(receiptOf(request)->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_FALSE(desk->sitting());
    // Nothing was submitted, so the cancel must leave the registry without the project.
    EXPECT_FALSE(registry->project("beta"));
}

TEST_F(PlanSittingDeskTest, WithoutAKeychainNoSittingOpensAndAnUnrecordableReceiptStillCloses) {
    // The missing Keychain is noticed when the plan is activated, before the person sees a prompt
    // that could not be carried out.
    auto noKeychain = make(store, nullptr);
    EXPECT_THROW(noKeychain->activate(planRequest({{"alpha", std::nullopt, std::nullopt}}), true), std::exception);
    EXPECT_FALSE(noKeychain->sitting());

    auto noBridge = make(nullptr, keychain);
    // A missing bridge does not stop the activation. It shows only when a receipt has to be
    // written.
    noBridge->activate(planRequest({{"alpha", std::nullopt, std::nullopt}}), true);
    ASSERT_TRUE(noBridge->sitting());
    noBridge->cancel();
    ASSERT_TRUE(host.errorMessage);
    EXPECT_NE(host.errorMessage->find("could not deliver the value-free receipt"), std::string::npos);
    // A sitting ends even if its receipt cannot be recorded, whereas the two key desks keep their
    // request when a cancel cannot be written down.
    EXPECT_FALSE(noBridge->sitting()) << "closed anyway";
}

}  // namespace
}  // namespace vantle
