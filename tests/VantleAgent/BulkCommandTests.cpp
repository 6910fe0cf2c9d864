// `vantle bulk` run as the real tool against a bulk store in a test home: a refused plan is
// answered here with every rejection and nothing stored; an accepted one goes to the app's plan
// lane on its standard input; status and cancel read and retire the stored plan through the
// staged app's journal lane, which never reads a journal in the home;
// submit files its request, waits, and answers with the app's receipt and its exit status.

#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The built tool inside the app bundle. The bundle directory is fixed when the tests are compiled,
// so the bundle has to be built before they run.
const fs::path bulkTool = fs::path(VANTLE_BUNDLE_DIR) / "Contents/MacOS/vantle";

// Standard error is not kept, so failures print `out` alone. The -1 stands until a run has been
// stored, and no exit status can equal it.
struct BulkRun {
    int status = -1;
    std::string out;
};

// The names go into the JSON unescaped, so they must not contain quotes or backslashes.
std::string row(std::string_view project, std::string_view field) {
    return R"({"project":")" + std::string(project) + R"(","field":")" + std::string(field) + R"(","consumerReadPath":"governed"})";
}

std::string plan(const std::vector<std::string>& rows) {
    std::string text = R"({"schemaVersion":"quillmark.bulk-plan.v1","requester":"Codex","reason":"Rotate the billing keys","rows":[)";
    // The comma goes before every row but the first, so an empty list still gives valid JSON with
    // `"rows":[]`.
    for (std::size_t index = 0; index < rows.size(); ++index) text += (index ? "," : "") + rows[index];
    return text + "]}";
}

// gtest builds a new fixture for each test, so no plan, request or lane file carries over. Test
// and tool share no memory: they meet in the files under `home_`, where `store_` opens the same
// bulk folder the tool is pointed to. `home_` must stay declared before `app_` and `store_`, whose
// paths are built from it.
class BulkCommands : public ::testing::Test {
protected:
    testing::TemporaryFolder home_{"vt-bulk-commands"};
    testing::TemporaryFolder runtime_{"vt-bulk-run"};
    testing::ProtectedStateStandIn state_;
    const fs::path app_ = home_.path() / "standin/Vantle.app";
    const BulkHandoffStore store_{home_.path() / ".local/share/Vantle/AgentBridge/v1/bulk"};

    // The script's first act is to create `lane-arguments`, one argument per line. That the file
    // is absent therefore shows that the app was never started. `lane-input` keeps what arrived,
    // byte for byte.
    void SetUp() override {
        // A stand-in app: its lane keeps its arguments and standard input, and prints one document.
        testing::writeText(app_ / "Contents/MacOS/Vantle",
                           "#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" > \"$VANTLE_TEST_HOME/lane-arguments\"\n"
                           "cat > \"$VANTLE_TEST_HOME/lane-input\"\n"
                           "printf '{\"lane\":\"bulk-plan\"}\\n'\n");
        // Without the execute bits the script could not be started as a program.
        fs::permissions(app_ / "Contents/MacOS/Vantle", fs::perms(0755));
    }

    // The stand-in app, or the staged one (for the lanes that read the protected state).
    BulkRun tool(const std::vector<std::string>& words, std::string_view input = {}, bool stagedApp = false) const {
        ChildProcessOptions options;
        options.executable = bulkTool;
        options.arguments = {"bulk"};
        options.arguments.insert(options.arguments.end(), words.begin(), words.end());
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(),
                               "VANTLE_TEST_INSTALLED_APP=" + (stagedApp ? std::string(VANTLE_BUNDLE_DIR) : app_.string()),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(), "PATH=/usr/bin:/bin"};
        for (const std::string& variable : state_.environment()) options.environment.push_back(variable);
        const Bytes stdinBytes = bytesOf(input);
        ChildProcess::Result result = ChildProcess::run(options, stdinBytes, 120s);
        // A tool killed by a signal is reported the way shells do it, signal 9 as 137, so a crash
        // cannot pass for one of the small exit statuses expected here.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    // A running GUI holds its instance lock, so the tool's wake starts nothing; the test answers
    // (or does not) as the app would.
    int holdGUIInstanceLock() const {
        // The lock belongs to the open descriptor, so the caller has to keep it open while the
        // tool runs and close it afterwards; closing releases the lock.
        const fs::path lock = home_.path() / ".local/share/Vantle/Runtime/v1/gui-instance.lock";
        fs::create_directories(lock.parent_path());
        // O_CLOEXEC keeps the descriptor out of the started tool, which would otherwise hold the
        // same lock as the test.
        const int descriptor = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(descriptor, 0);
        EXPECT_EQ(::flock(descriptor, LOCK_EX), 0);
        return descriptor;
    }

    // Saves a resolved plan straight into the store, without the tool or a plan lane. The digest
    // is always `sha256:` and 64 times `d`, not computed from the rows, so a test can hold only
    // one such plan at a time.
    ResolvedBulkHandoffPlan storedPlan(std::size_t rows, BulkHandoffRowEffect effect = BulkHandoffRowEffect::inEffect) const {
        std::vector<ResolvedBulkHandoffRow> resolved;
        for (std::size_t position = 1; position <= rows; ++position) {
            ResolvedBulkHandoffRow r;
            // Positions start at 1, giving row-001, row-002 and so on. The fixed zeros keep three
            // digits only up to nine rows.
            r.rowId = "row-00" + std::to_string(position);
            r.project = "billing";
            r.namespace_ = "billing";
            r.fieldId = "f" + std::to_string(position);
            r.key = "KEY_" + std::to_string(position);
            r.effect = effect;
            r.destinationId = std::string(BulkHandoffDestinationCatalog::governedPlaneDestinationId);
            resolved.push_back(r);
        }
        const BridgeDate now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        ResolvedBulkHandoffPlan resolvedPlan("sha256:" + std::string(64, 'd'), now, false, "Rotate the billing keys", "Codex", resolved,
                                             std::nullopt);
        store_.savePlan(resolvedPlan, now);
        return resolvedPlan;
    }
};

TEST_F(BulkCommands, ARefusedPlanIsAnsweredHereAndNothingIsStored) {
    // Row 1 is acceptable, row 2 names an encryption root, and row 3 repeats row 1's field in
    // lower case. One good row does not save the plan, and both bad rows are reported, not just
    // the first.
    const std::string document = plan({row("billing", "API_KEY"), row("billing", "MASTER_ENCRYPTION_KEY"), row("billing", "api_key")});
    const BulkRun refused = tool({"plan", "--plan", "-"}, document);
    EXPECT_EQ(refused.status, 65) << refused.out;
    const nlohmann::json output = BridgeJSON::decode(refused.out);
    // Exactly `status`, `note`, `digest` and `rejections`; an added member fails here.
    EXPECT_EQ(output.size(), 4u) << refused.out;
    EXPECT_EQ(output.at("status"), "rejected");
    EXPECT_EQ(output.at("note"), "No plan was stored. A bulk plan is accepted whole or not at all.");
    // Even a refused plan gets its digest, the same one that parsing the document in this process
    // gives.
    EXPECT_EQ(output.at("digest"), BulkHandoffPlanRequest::parse(bytesOf(document)).digest());
    ASSERT_EQ(output.at("rejections").size(), 2u);
    EXPECT_EQ(output.at("rejections").at(0).at("code"), "excluded-encryption-root");
    EXPECT_EQ(output.at("rejections").at(1).at("rowId"), "row-003");
    EXPECT_FALSE(fs::exists(home_.path() / "lane-arguments")) << "the app was started for a refused plan";

    const BulkRun status = tool({"status", "--expected-digest", output.at("digest").get<std::string>()}, {}, true);
    EXPECT_EQ(status.status, 65);
    EXPECT_EQ(BridgeJSON::decode(status.out).at("message"), "No accepted bulk plan is stored for this digest");

    const BulkRun empty = tool({"plan", "--plan", "-"});
    // 64 is for input that never becomes a plan, such as no document or a row with a `value`
    // member; 65 is for a readable plan that is refused and for a digest with nothing stored.
    EXPECT_EQ(empty.status, 64);
    EXPECT_EQ(BridgeJSON::decode(empty.out).at("message"), "No bulk plan document arrived on stdin");
    const BulkRun valueNamed = tool({"plan", "--plan", "-"}, R"({"rows":[{"value":"x"}]})");
    EXPECT_EQ(valueNamed.status, 64);
}

TEST_F(BulkCommands, AnAcceptedPlanGoesToThePlanLaneOnItsStandardInput) {
    const std::string document = plan({row("billing", "API_KEY"), row("mail", "API_KEY")});
    const BulkRun accepted = tool({"plan", "--from-file", "-"}, document);
    EXPECT_EQ(accepted.status, 0) << accepted.out;
    // The tool passes on the lane's output as it is, adding nothing of its own.
    EXPECT_EQ(accepted.out, "{\"lane\":\"bulk-plan\"}\n");
    // The lane gets one argument only; the document stays off the command line and arrives
    // unchanged on standard input.
    EXPECT_EQ(testing::readText(home_.path() / "lane-arguments"), "--bulk-plan\n");
    EXPECT_EQ(testing::readText(home_.path() / "lane-input"), document);
}

TEST_F(BulkCommands, StatusAndCancelReadAndRetireTheStoredPlan) {
    const ResolvedBulkHandoffPlan stored = storedPlan(3, BulkHandoffRowEffect::deliveredNotInEffect);
    // A journal the person's own programs wrote where it used to be, settling every row, is never read.
    BulkHandoffJournal forged(stored, stored.createdAt);
    for (const std::string id : {"row-001", "row-002", "row-003"})
        forged.record(id, BulkHandoffRowState::completed, "0123456789ab", "tx-forged", std::nullopt, stored.createdAt);
    const fs::path homeJournal = home_.path() / ".local/share/Vantle/AgentBridge/v1/bulk/journal";
    fs::create_directories(homeJournal);
    // With the folder and the file open to their owner alone, loose permissions cannot be the
    // reason the journal goes unread.
    fs::permissions(homeJournal, fs::perms::owner_all, fs::perm_options::replace);
    // The name is the digest without its `sha256:` prefix, so the forged journal matches the
    // stored plan in name as well as in content.
    testing::writeText(homeJournal / (std::string(64, 'd') + ".json"), stringOf(forged.lines()));
    fs::permissions(homeJournal / (std::string(64, 'd') + ".json"), fs::perms(0600), fs::perm_options::replace);

    const BulkRun fresh = tool({"status", "--digest", stored.digest}, {}, true);
    ASSERT_EQ(fresh.status, 0) << fresh.out;
    const nlohmann::json pending = BridgeJSON::decode(fresh.out);
    // Had the forged journal been read, all three rows would count as completed and none could be
    // resumed.
    EXPECT_EQ(pending.at("counts").at("pending"), 3);
    EXPECT_EQ(pending.at("counts").at("total"), 3);
    EXPECT_EQ(pending.at("resumableRowIds"), nlohmann::json::array({"row-001", "row-002", "row-003"}));
    EXPECT_EQ(pending.at("rows").at(0).at("state"), "pending");
    EXPECT_EQ(pending.at("rows").at(0).at("attempts"), 0);

    // This is a copy in memory; the tool sees the two records only after saveJournal. Row 1 is
    // left alone, so the next status covers a pending, a completed and a failed row.
    BulkHandoffJournal journal = *store_.journal(stored.digest);
    journal.record("row-002", BulkHandoffRowState::completed, "0123456789ab", "tx-2", std::nullopt, stored.createdAt);
    journal.record("row-003", BulkHandoffRowState::failed, std::nullopt, std::nullopt, "The tool timed out", stored.createdAt);
    store_.saveJournal(journal);
    const nlohmann::json progress = BridgeJSON::decode(tool({"status", "--digest", stored.digest}, {}, true).out);
    EXPECT_EQ(progress.at("counts").at("completed"), 1);
    // All three rows have the effect deliveredNotInEffect, but only row 2 is completed, so the
    // count is 1, not 3.
    EXPECT_EQ(progress.at("counts").at("deliveredNotInEffect"), 1);
    EXPECT_EQ(progress.at("rows").at(1).at("keyId"), "0123456789ab");
    EXPECT_EQ(progress.at("rows").at(2).at("message"), "The tool timed out");
    // Pending and failed rows can be resumed, completed ones cannot: row 2 drops out.
    EXPECT_EQ(progress.at("resumableRowIds"), nlohmann::json::array({"row-001", "row-003"}));

    const BulkRun cancelled = tool({"cancel", "--digest", stored.digest}, {}, true);
    ASSERT_EQ(cancelled.status, 0) << cancelled.out;
    const nlohmann::json retired = BridgeJSON::decode(cancelled.out);
    EXPECT_EQ(retired.at("status"), "retired");
    // Retiring takes the whole plan, so all 3 rows count, while `delivered` tells that one of them
    // had already been completed.
    EXPECT_EQ(retired.at("retiredRows"), 3);
    EXPECT_EQ(retired.at("delivered"), 1);
    EXPECT_FALSE(store_.plan(stored.digest));
    EXPECT_FALSE(store_.journal(stored.digest)) << "the journal goes with its plan";
    // A second cancel finds no plan and ends with 65, not with a repeated success.
    EXPECT_EQ(tool({"cancel", "--digest", stored.digest}, {}, true).status, 65);
    EXPECT_TRUE(fs::exists(homeJournal / (std::string(64, 'd') + ".json"))) << "nothing the app did not make is removed";
}

TEST_F(BulkCommands, SubmitWithoutAStoredPlanWakesNothing) {
    const BulkRun submit = tool({"submit", "--expected-digest", "sha256:" + std::string(64, 'e')});
    EXPECT_EQ(submit.status, 65);
    EXPECT_EQ(BridgeJSON::decode(submit.out).at("message"), "No accepted bulk plan is stored for this digest; run `bulk plan` first");
    EXPECT_FALSE(fs::exists(home_.path() / "lane-arguments"));
}

// The test plays the app: a thread runs the tool, while this one claims the request the tool files
// and finishes it with a receipt. The one stored plan serves all three rounds.
TEST_F(BulkCommands, SubmitAnswersWithTheAppsReceiptAndItsStatus) {
    const ResolvedBulkHandoffPlan stored = storedPlan(2, BulkHandoffRowEffect::deliveredNotInEffect);
    const int descriptor = holdGUIInstanceLock();

    struct Case {
        bool deliverFirst;
        int expected;
        BulkHandoffStatus status;
    };
    // The exit status does not follow from the receipt's status alone. `partial` gives 0 when
    // nothing was delivered, but 4 when row 1 is completed, since that row is delivered and not in
    // effect. `cancelled` gives 3.
    for (const Case c : {Case{false, 0, BulkHandoffStatus::partial}, Case{true, 4, BulkHandoffStatus::partial},
                         Case{false, 3, BulkHandoffStatus::cancelled}}) {
        BulkRun submitted;
        // `submitted` is written on this thread, so it may be read only after the join below.
        std::thread waiter([&] { submitted = tool({"submit", "--digest", stored.digest, "--timeout", "120"}); });
        std::optional<BulkHandoffRequest> claimed;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // The request exists only once the tool's process has filed it, so the claim is repeated
        // every 20 ms for up to 60 seconds.
        while (!claimed && std::chrono::steady_clock::now() < deadline) {
            claimed = store_.claimNext(std::chrono::system_clock::now());
            if (!claimed) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(claimed);
        // Only a completed row carries a key id and a transaction; a pending row has neither.
        std::vector<BulkHandoffRowReceipt> rows{
            BulkHandoffRowReceipt(stored.rows[0], c.deliverFirst ? BulkHandoffRowState::completed : BulkHandoffRowState::pending,
                                  c.deliverFirst ? std::optional<std::string>("0123456789ab") : std::nullopt,
                                  c.deliverFirst ? std::optional<std::string>("tx-1") : std::nullopt, std::nullopt),
            BulkHandoffRowReceipt(stored.rows[1], BulkHandoffRowState::pending, std::nullopt, std::nullopt, std::nullopt)};
        // Takes the later of the two times, so the receipt is never dated before the request it
        // answers.
        const BulkHandoffReceipt receipt(*claimed, stored, c.status, rows, std::nullopt,
                                         std::max(claimed->createdAt, std::chrono::system_clock::now()));
        // This lets the waiting tool go on, so it has to come before the join.
        store_.finish(receipt);
        waiter.join();
        EXPECT_EQ(submitted.status, c.expected) << submitted.out;
        EXPECT_EQ(submitted.out, BridgeJSON::encodeString(receipt.toJSON()) + "\n");
        // The receipt is gone once the tool has printed it, so the next round cannot pick up an
        // old answer.
        EXPECT_FALSE(store_.receipt(claimed->id)) << "the tool acknowledged the receipt";
    }
    ::close(descriptor);
}

TEST_F(BulkCommands, SubmitWithoutAnAnswerPrintsItsOwnExpiryAndLeavesTheCancellation) {
    const ResolvedBulkHandoffPlan stored = storedPlan(2);
    const int descriptor = holdGUIInstanceLock();
    // Nobody claims the request this time. The tool's own timeout has to end the wait before the
    // 120-second limit in tool() does, or there would be no receipt to read.
    const BulkRun submitted = tool({"submit", "--digest", stored.digest, "--timeout", "60"});
    ::close(descriptor);
    EXPECT_EQ(submitted.status, 3) << submitted.out;
    const nlohmann::json receipt = BridgeJSON::decode(submitted.out);
    EXPECT_EQ(receipt.at("status"), "expired");
    EXPECT_EQ(receipt.at("message"), "Vantle did not complete the bulk handoff before the agent timeout");
    // No row results are made up: nothing came back from the app, so the list is empty.
    EXPECT_TRUE(receipt.at("rows").empty());
    EXPECT_EQ(receipt.at("digest"), stored.digest);
    // The request and its cancellation stay for the app to answer; nothing was written as a receipt.
    const std::string id = receipt.at("id");
    EXPECT_TRUE(store_.cancellationRequested(id));
    EXPECT_TRUE(store_.requestArtifactsRemain(id));
    EXPECT_FALSE(store_.receipt(id));
}

}  // namespace
}  // namespace vantle
