// The development-key lanes of the real staged app and `vantle keys` of the real tool, over a
// temporary home and protected state, with the test build's scripted device-owner answers and
// the real custody broker holding the values.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;
// Runs shell lines against the app and the tool in a fresh home for each test, and checks exit
// status, exact output and what is left on disk. The fixture's shell method ties every process to
// the same folders, so a key stored by one run can be read by the next. Two script files stand for
// the person's answers, one for authentication and one for the review. A used answer disappears
// from its file, so reading a file back tells whether a prompt took place.
const std::string value = "abcdefghij0123456789";

using testing::readText;

using testing::writeText;

struct ShellRun {
    int status = -1;
    // Standard output only; what a run writes to standard error is not kept here.
    std::string out;
};

class ProjectKeysLanes : public ::testing::Test {
protected:
    // Both script paths are set here, but only the review script is created, with no answer in it.
    // The authentication script comes into being with the first scriptAnswers call.
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        authScript_ = home_.path() / "device-auth";
        reviewScript_ = home_.path() / "review-answers";
        writeText(reviewScript_, "");
    }

    // Builds the path without creating anything, which lets tests check that a command left no
    // data folder behind.
    fs::path support() const { return home_.path() / ".local/share/Vantle"; }

    // A shell line run with the test world's variables: the staged bundle as the installed app,
    // so that its custody broker serves it.
    ShellRun shell(const std::string& line, std::string_view input = {}) {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        // The line is expanded by sh, so it can use $APP, $TOOL, pipes and redirections. In a
        // pipeline the status is that of the last command: after `| cat` it is cat's, not the
        // tool's.
        options.arguments = {"-c", line};
        options.environment = {
            "VANTLE_TEST_HOME=" + home_.path().string(), "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
            // A runtime folder with no user manager in it: the app is never woken.
            "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(), "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + authScript_.string(),
            // The person's answers at the batch ingest's review.
            "VANTLE_TEST_PROMPT_SCRIPT=" + reviewScript_.string(), "PATH=/usr/bin:/bin", "APP=" + app.string(), "TOOL=" + tool.string()};
        for (const std::string& variable : state_.environment()) options.environment.push_back(variable);
        // Plan files named without a folder in the shell lines resolve here.
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, viewOf(input), 90s);
        // Follows the shell's own convention for a death by signal: signal 9 gives 137, which
        // cannot be mistaken for the small exit codes the tests expect.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    // Writes the project list directly, with no authorization prompt. The file is replaced as a
    // whole, so a second call would leave only the second project; the name goes into the JSON
    // unescaped and must need no escaping.
    void authorize(const std::string& project) {
        const fs::path folder = support() / "ProjectKeys/v1";
        fs::create_directories(folder);
        for (fs::path p = folder; p != home_.path(); p = p.parent_path()) fs::permissions(p, fs::perms::owner_all);
        writeText(folder / "projects.json", R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"tester","id":")" + project +
                                                R"(","keys":[],"reason":"Development keys","schemaVersion":"vantle.project-keys.v1"}])");
    }

    // Replaces whatever answers were left over, so a test sets them again before each run that
    // should find one.
    void scriptAnswers(const std::string& answers) { writeText(authScript_, answers); }

    testing::TemporaryFolder home_{"vt-keys-home"};
    testing::TemporaryFolder runtime_{"vt-keys-run"};
    testing::ProtectedStateStandIn state_;
    fs::path authScript_;
    fs::path reviewScript_;
};

TEST_F(ProjectKeysLanes, EmptyInventoryMakesNoFolder) {
    const ShellRun list = shell("\"$APP\" --project-keys-list");
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "{\"projects\":[],\"schemaVersion\":\"vantle.project-keys-inventory.v1\",\"status\":\"ok\"}\n");
    EXPECT_FALSE(fs::exists(support())) << "listing nothing creates no data folder";
    // The app's own lane refuses the extra --json, while `keys list` of the tool accepts it.
    EXPECT_EQ(shell("\"$APP\" --project-keys-list --json").status, 64);
}

TEST_F(ProjectKeysLanes, IngestThenReadThroughAPipeNeverATerminal) {
    authorize("demo");
    scriptAnswers("allow\n");
    const ShellRun ingest = shell("printf 'abcdefghij0123456789\\n' | \"$APP\" --project-keys-ingest demo API_KEY --from-stdin");
    EXPECT_EQ(ingest.status, 0) << ingest.out;
    // The 20 bytes are ten letters and ten digits: the newline that printf sends after them is not
    // counted as part of the value.
    EXPECT_EQ(ingest.out,
              "{\"account\":\"project:demo:API_KEY\",\"bytes\":20,\"field\":\"API_KEY\",\"project\":\"demo\","
              "\"readBackVerified\":true,\"status\":\"stored\"}\n");
    EXPECT_EQ(readText(authScript_), "") << "one device-owner authentication";

    // The pipe to cat is what makes standard output something other than a terminal.
    const ShellRun read = shell("\"$TOOL\" keys read demo API_KEY | cat");
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, value + "\n");

    // Under `script` the tool's standard output, and so the lane's, is a terminal.
    const ShellRun terminal = shell("script -qec '\"$TOOL\" keys read demo API_KEY' /dev/null");
    // The -e option makes `script` return the status of the command it ran, so this 64 is the
    // tool's refusal.
    EXPECT_EQ(terminal.status, 64) << terminal.out;
    EXPECT_NE(terminal.out.find("Refusing to print a credential to a terminal. Its scrollback, any multiplexer buffer, and any "
                                "transcript capturing stdout would keep a copy."),
              std::string::npos)
        << terminal.out;
    EXPECT_EQ(terminal.out.find(value), std::string::npos);
    // The refusal names the command to run instead: at the terminal its plain copy follows the
    // document, as a line of its own.
    EXPECT_NE(terminal.out.find("\nRefusing to print a credential to a terminal."), std::string::npos) << terminal.out;

    const ShellRun list = shell("\"$TOOL\" keys list --json");
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out.find(value), std::string::npos) << "the inventory never holds a value";
    const nlohmann::json inventory = nlohmann::json::parse(list.out);
    const nlohmann::json& key = inventory["projects"][0]["keys"][0];
    EXPECT_EQ(key["account"], "project:demo:API_KEY");
    EXPECT_EQ(key["stored"], true);
    std::vector<std::string> seen;
    for (const auto& entry : key["recentReads"])
        seen.push_back(entry["lane"].get<std::string>() + "/" + entry["outcome"].get<std::string>());
    // Newest first: the refused terminal read, the piped read, then the ingest. A refused read is
    // recorded too, while the listing itself adds no entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"read/policy-refused", "read/success", "ingest/success"}));

    const ShellRun unknown = shell("\"$TOOL\" keys read demo OTHER | cat");
    // Only the text is compared, since the status here would be cat's.
    EXPECT_EQ(unknown.out, "{\"message\":\"No OTHER key is declared for the demo project on this computer\",\"status\":\"error\"}\n");
}

// Walks one envelope through four outcomes in turn: a changed plan, no way to ask, a cancel at the
// review, and a partly failed write. The order matters, because each step relies on the plan file
// and the answers the step before it left.
TEST_F(ProjectKeysLanes, BatchIngestIsBoundToThePlanItsDigestNamed) {
    authorize("demo");
    const fs::path planFile = home_.path() / "plan.json";
    // Only the third row's field varies, so the C and D plans differ in a single letter and still
    // have different digests.
    const auto planText = [](const std::string& third) {
        return R"({"kind":"ingest","reason":"Rotate the test keys","requester":"agent","rows":[{"project":"demo","field":"A"},)"
               R"({"project":"demo","field":"B"},{"project":"demo","field":")" +
               third + R"("}],"schemaVersion":"vantle.project-key-plan.v1"})";
    };
    writeText(planFile, planText("C"));
    // Taken from the C plan and kept for the whole test; the envelope and the argument both name
    // it, even while the file holds D.
    const std::string digest = ProjectKeyPlan::parse(bytesOf(planText("C"))).digest();
    const std::string envelope = R"({"planDigest":")" + digest +
                                 R"(","schemaVersion":"vantle.project-key-ingest-envelope.v1","values":{)"
                                 R"("row-001":"aaaaaaaaaa0123456789","row-002":"bbbbbbbbbb0123456789","row-003":"cccccccccc0123456789"}})";
    const std::string lane = "\"$APP\" --project-keys-ingest-plan --plan plan.json --expected-digest " + digest;

    // Edited after the agent checked its digest: refused before anyone is asked.
    writeText(planFile, planText("D"));
    scriptAnswers("allow\n");
    const ShellRun edited = shell(lane, envelope);
    EXPECT_EQ(edited.status, 64);
    EXPECT_EQ(edited.out, "{\"message\":\"The project key plan changed after its digest was checked\",\"status\":\"error\"}\n");
    // The unused answer is still in the file, which shows that the refusal came before
    // authentication.
    EXPECT_EQ(readText(authScript_), "allow\n") << "no prompt";
    const ShellRun editedThroughTool = shell("\"$TOOL\" keys ingest --plan plan.json --from-stdin --expected-digest " + digest, envelope);
    EXPECT_EQ(editedThroughTool.status, 64);
    EXPECT_EQ(readText(authScript_), "allow\n");

    // No scripted answers and no display: the lane says why it cannot ask, before its review.
    writeText(planFile, planText("C"));
    // The variables given by the fixture include no display, so taking the script away as well
    // leaves nothing to ask with. The plan is back to C by now, so the digest check no longer
    // stops the lane.
    const ShellRun headless = shell("env -u VANTLE_TEST_DEVICE_AUTH_SCRIPT " + lane, envelope);
    EXPECT_EQ(headless.status, 1);
    EXPECT_EQ(headless.out,
              "{\"message\":\"Device authentication needs a graphical session for its password dialog: neither DISPLAY "
              "nor WAYLAND_DISPLAY is set\",\"status\":\"error\"}\n");

    // Cancelled at the review: nothing stored, no password asked, nothing audited.
    writeText(reviewScript_, "decline\n");
    scriptAnswers("allow\n");
    const ShellRun cancelled = shell(lane, envelope);
    // A cancel has a status of its own, apart from 64 for a refused plan and 1 for a missing
    // display.
    EXPECT_EQ(cancelled.status, 2) << cancelled.out;
    EXPECT_EQ(cancelled.out, "{\"message\":\"The project key ingest sitting was cancelled; nothing was stored\",\"status\":\"error\"}\n");
    EXPECT_EQ(readText(reviewScript_), "") << "the review was shown once";
    EXPECT_EQ(readText(authScript_), "allow\n") << "no password after a cancel";
    EXPECT_EQ(shell("\"$TOOL\" keys read demo A | cat").out.find("aaaaaaaaaa"), std::string::npos);

    // Row 2's item cannot be written: a folder stands where its file would go.
    const ShellRun seed = shell("printf 'seedseedseedseedseed' | \"$APP\" --project-keys-ingest demo SEED --from-stdin");
    ASSERT_EQ(seed.status, 0) << seed.out;
    // Custody keeps every record in one service folder of the item store, each file named by the
    // digest of the record's own digest of service, NUL and account.
    const auto digestName = [](std::string_view text) { return Hex::encode(Sha256::hash(viewOf(text))); };
    std::vector<fs::path> folders;
    // Beside it lie the named folders of the trust records; a service folder is named by a digest.
    const auto isDigestName = [](const std::string& name) {
        // A SHA-256 digest in lowercase hex is 64 characters long.
        return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    for (const auto& entry : fs::directory_iterator(state_.userFolder()))
        if (entry.is_directory() && isDigestName(entry.path().filename().string())) folders.push_back(entry.path());
    // Must hold before folders[0] is used; with a second service folder the blocked path could be
    // in the wrong one.
    ASSERT_EQ(folders.size(), 1u);
    // The NUL is added as a char of its own, because a NUL inside a plain literal would end the
    // text there and drop the account.
    const std::string record = std::string("brassfield.quillmark.operator-credentials") + '\0' + "project:demo:B";
    // The inner call gives the record's digest as hex text, and the outer one hashes that text,
    // not the raw bytes.
    const fs::path blocked = folders[0] / digestName(digestName(record));
    fs::create_directory(blocked);
    // A child keeps the folder from being removed as an empty one, so the write of row 2 has no
    // way to clear its path.
    fs::create_directory(blocked / "keep");

    // The seed ingest used up the last answer, so both scripts are filled again for this run.
    scriptAnswers("allow\n");
    writeText(reviewScript_, "continue\n");
    const ShellRun partial = shell(lane, envelope);
    EXPECT_EQ(partial.status, 4) << partial.out;
    const nlohmann::json receipt = nlohmann::json::parse(partial.out);
    EXPECT_EQ(receipt["status"], "partial");
    EXPECT_EQ(receipt["planDigest"], digest);
    ASSERT_EQ(receipt["rows"].size(), 3u);
    // Rows stand or fall separately: row 2 fails, yet row 3 after it is still stored, and the
    // failed row reports no byte count.
    EXPECT_EQ(receipt["rows"][0]["outcome"], "stored");
    EXPECT_EQ(receipt["rows"][1]["outcome"], "failed");
    EXPECT_FALSE(receipt["rows"][1].contains("bytes"));
    EXPECT_EQ(receipt["rows"][2]["outcome"], "stored");
    // The three values share this ending, so a leak of any one of them would be found.
    EXPECT_EQ(partial.out.find("0123456789"), std::string::npos);
    // Reads row 3 back through the tool, so the stored outcome is not taken from the receipt
    // alone.
    EXPECT_EQ(shell("\"$TOOL\" keys read demo C | cat").out, "cccccccccc0123456789\n");
}

// Each command is run with nobody there to answer, then the request it left in the inbox is read
// from disk. The second half checks plans that are refused or only previewed.
TEST_F(ProjectKeysLanes, RequestsReachTheBridgeAndPlansAreCheckedInTheTool) {
    writeText(
        home_.path() / "rename.json",
        R"({"kind":"rename","reason":"Tidy names","requester":"agent","rows":[{"project":"demo","field":"A","to":"B"}],"schemaVersion":"vantle.project-key-plan.v1"})");
    writeText(
        home_.path() / "authorize.json",
        R"({"kind":"authorize","reason":"New stores","requester":"agent","rows":[{"project":"demo"},{"project":"web"}],"schemaVersion":"vantle.project-key-plan.v1"})");
    // One entry for each command form. Those that carry a plan expect the fixed project name
    // "project-keys", since the real projects are inside the plan's rows.
    const struct {
        const char* situation;
        std::string line;
        std::string kind, project;
        std::vector<std::string> fields;
        std::string plan;  // the carried plan's kind, or ""
    } requests[] = {
        {"authorize", "\"$TOOL\" keys authorize demo", "projectKeyAuthorize", "demo", {}, ""},
        {"set", "\"$TOOL\" keys set demo API_KEY --reason 'Local testing'", "projectKeySet", "demo", {"API_KEY"}, ""},
        {"generate", "\"$TOOL\" keys generate demo API_KEY --policy hex-key", "credentialPlan", "demo", {}, ""},
        {"rename", "\"$TOOL\" keys rename demo OLD NEW", "projectKeyPlan", "project-keys", {}, "rename"},
        {"rename plan", "\"$TOOL\" keys rename --plan rename.json", "projectKeyPlan", "project-keys", {}, "rename"},
        {"authorize plan on stdin",
         "\"$TOOL\" keys authorize --plan - < authorize.json",
         "projectKeyPlan",
         "project-keys",
         {},
         "authorize"},
    };
    const fs::path inbox = support() / "AgentBridge/v1/inbox";
    for (const auto& c : requests) {
        // Clears the previous case's request, so that exactly one file can be expected; on the
        // first pass there is nothing to remove, which is not an error.
        fs::remove_all(support() / "AgentBridge");
        const ShellRun run = shell(c.line);
        EXPECT_EQ(run.status, 64) << c.situation << ": " << run.out;  // nobody could be woken to answer
        std::vector<fs::path> queued;
        if (fs::exists(inbox))
            for (const auto& entry : fs::directory_iterator(inbox)) queued.push_back(entry.path());
        // Stops the test before queued[0] is read from an empty list.
        ASSERT_EQ(queued.size(), 1u) << c.situation;
        const nlohmann::json request = nlohmann::json::parse(readText(queued[0]));
        EXPECT_EQ(request["kind"], c.kind) << c.situation;
        EXPECT_EQ(request["project"], c.project) << c.situation;
        EXPECT_EQ(request["fields"].get<std::vector<std::string>>(), c.fields) << c.situation;
        // A request without a plan must leave the member out altogether, not carry an empty one.
        if (c.plan.empty())
            EXPECT_FALSE(request.contains("projectKeyPlan")) << c.situation;
        else
            EXPECT_EQ(request["projectKeyPlan"]["kind"], c.plan) << c.situation;
    }

    // The last case left a request behind. Without this the check below, that a refused plan
    // creates no bridge folder, would fail.
    fs::remove_all(support() / "AgentBridge");
    // The rename plan is given to the wrong command on purpose; the answer names the command that
    // fits the plan's kind.
    const ShellRun mismatch = shell("\"$TOOL\" keys set --plan rename.json");
    EXPECT_EQ(mismatch.status, 64);
    EXPECT_EQ(
        mismatch.out,
        "{\"message\":\"This plan document is a 'rename' plan; run `vantle keys rename --plan rename.json`.\",\"status\":\"error\"}\n");
    // No envelope is sent, yet the message is about the kind and not about missing input.
    const ShellRun batchKind = shell("\"$TOOL\" keys ingest --plan rename.json --from-stdin");
    EXPECT_EQ(batchKind.status, 64);
    EXPECT_EQ(batchKind.out,
              "{\"message\":\"This plan document is a 'rename' plan; batch ingest requires kind 'ingest'.\",\"status\":\"error\"}\n");
    EXPECT_FALSE(fs::exists(support() / "AgentBridge")) << "a refused plan reaches no channel";

    const ShellRun preview = shell("\"$TOOL\" keys plan --plan - < authorize.json");
    EXPECT_EQ(preview.status, 0);
    const nlohmann::json document = nlohmann::json::parse(preview.out);
    // The tool's digest has to equal the one computed in this process from the same file, as an
    // ingest later compares the two.
    EXPECT_EQ(document["digest"], ProjectKeyPlan::parse(bytesOf(readText(home_.path() / "authorize.json"))).digest());
    // Row ids count from one while the array counts from zero, so the second row, "web", is
    // row-002.
    EXPECT_EQ(document["rows"][1]["rowId"], "row-002");
    EXPECT_EQ(document["status"], "ok");
    // /dev/null ends at once, so an empty document gets a message of its own and not a parse
    // error.
    EXPECT_EQ(shell("\"$TOOL\" keys plan --plan - < /dev/null").out,
              "{\"message\":\"No project key plan document arrived on stdin\",\"status\":\"error\"}\n");

    // No connector trusted: the listing is empty, and reading it makes nothing.
    const ShellRun browser = shell("\"$TOOL\" keys browser-connectors list");
    EXPECT_EQ(browser.status, 0);
    EXPECT_EQ(browser.out, "{\"connectors\":[],\"status\":\"ok\"}\n");
}

}  // namespace
}  // namespace vantle
