// The recovery lanes of the real staged app and `vantle recovery` of the real tool, over a
// temporary home whose personal recovery vault was made by the enrollment engine with planted
// values: status, restore-plan and rehearse give their documents and statuses, no output ever
// holds a planted value, and with no vault status exits 2. A vault planted by hand holds a source
// this build does not know, and the plan calls it partial.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "support/ByteSearch.h"
#include "support/FileContents.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace vantle {
namespace recoverylanes {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;

// The planted values are long, distinctive literals, so a plain substring search can prove that a
// lane printed none of them.
const std::string plantedCredential = "vt-release-signing-planted-0123456789";
const std::string plantedProjectKey = "sk-project-key-planted-abcdef";
// The leak check searches for the inner text of this registry and not for the whole document. That
// text has no quotes, so it would still match if the document were printed inside a JSON string
// with its quotes escaped.
const std::string plantedRegistry = R"({"groups":["planted-group-registry-text"]})";

// A status of -1 means nothing ran. Otherwise it is the exit code, or 128 plus the signal number
// for a process that a signal ended.
struct LaneRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The message of a lane's error document.
// The text of a receipt between two of its members' openings: a nested document the receipt
// carries whole, for a test that compares the rest of the receipt exactly. Empty when either is missing.
std::string between(const std::string& text, std::string_view from, std::string_view to) {
    // With the text {"a":1,"b":2}, from "a": and to ,"b": the result is 1. Both openings are left
    // out, so a caller writes them itself when it rebuilds the receipt.
    const std::size_t start = text.find(from);
    if (start == std::string::npos) return "";
    // The search for the second opening starts past the first one, so an earlier copy of it cannot
    // give an end that lies before the start.
    const std::size_t end = text.find(to, start + from.size());
    return end == std::string::npos ? "" : text.substr(start + from.size(), end - start - from.size());
}

// A path as the bridge writer spells it inside a string.
std::string writtenPath(const fs::path& path) {
    // The path /tmp/x becomes \/tmp\/x. Only slashes are escaped here, so a path compared this way
    // must hold no quote, backslash or control character.
    std::string text;
    for (const char c : path.string()) text += c == '/' ? std::string("\\/") : std::string(1, c);
    return text;
}

// Lanes print their error document on standard output, so that is the text parsed. Output that is
// not JSON throws and fails the test, while a wrong status is recorded and the message is still
// returned for the caller's own comparison.
std::string errorOf(const LaneRun& run) {
    const nlohmann::json error = nlohmann::json::parse(run.out);
    EXPECT_EQ(error.at("status"), "error") << run.out;
    return error.at("message").get<std::string>();
}

class RecoveryLanes : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so no test tries to start a bundle
    // that is absent.
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
    }

    // This is the place the lanes must find by themselves when no --vault is given. It is only a
    // path: nothing exists there until enroll() or a test writes it, and the no-vault test depends
    // on that.
    fs::path vault() const { return home_.path() / ".local/share/VantleRecoveryHelper/Vantle/PersonalRecovery/v1"; }

    // Going through /bin/sh lets a test line use "$APP", "$TOOL" and "$VAULT", put a variable
    // before one command, or wrap it in setsid. The child gets empty standard input and a limit of
    // 120 seconds.
    LaneRun shell(const std::string& line) {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", line};
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                               "PATH=/usr/bin:/bin",
                               "APP=" + app.string(),
                               "TOOL=" + tool.string(),
                               "VAULT=" + vault().string()};
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, ByteView{}, 120s);
        // The sum follows the shell's own convention: a process killed by signal 9 gives 137,
        // whether the signal hit the shell itself or a command whose status the shell passed on.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                stringOf(result.standardError)};
    }

    // A personal recovery vault at the default place, enrolled and confirmed through the engine,
    // with two backup folders beside the home.
    void enroll() {
        using PersonalRecoveryFixture::TableResolver;
        // The replica folders lie in a temporary folder of their own, outside the home that holds
        // the vault.
        const fs::path a = replicas_.path() / "a";
        const fs::path b = replicas_.path() / "b";
        fs::create_directories(a);
        fs::create_directories(b);
        // Both folders sit under one temporary folder, so the table states a separate disk and
        // identity for each. The status test later expects two domains of kind volume, which come
        // from these two entries.
        auto coordinator = std::make_shared<const RecoveryReplicaCoordinator>(
            std::make_shared<TableResolver>(std::map<fs::path, RecoveryResolvedReplicaRoot>{
                {a, {a, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskA, "posix|1|1"}},
                {b, {b, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskB, "posix|2|1"}}}));
        // The same admission goes into preparing and into resuming the enrollment, so both steps
        // speak of the same vault and the same two replica folders.
        const RecoveryReplicaAdmission admission = coordinator->admit(vault(), {a, b});
        const PersonalRecoveryEngine engine(coordinator);
        std::vector<RecoveryVaultInventoryInput> inventory;
        // An item given no value keeps an empty optional, which is different from an item whose
        // value is an empty string.
        const auto item = [&inventory](std::string id, std::optional<std::string> value) {
            RecoveryVaultInventoryInput input{std::move(id), std::nullopt};
            if (value) input.value = SecretBytes(ByteView(bytesOf(*value)));
            inventory.push_back(std::move(input));
        };
        // This is the one item enrolled without a value. The plan lists it as excluded, and the
        // dry run's source ids leave it out, so those tests expect four rows and three ids.
        item("dynamic:device-identity", std::nullopt);
        item("dynamic:project-key/web/api_key", plantedProjectKey);
        item("dynamic:registry/groups", plantedRegistry);
        item("vt:release-signing", plantedCredential);
        // The times are fixed numbers and not the clock, with the verification below one second
        // after the preparation, so each run enrolls with the same times.
        const PersonalRecoveryPreparedEnrollment prepared = engine.prepareEnrollment(admission, inventory, 1800000000);
        auto session = engine.resumeEnrollment(prepared, admission, [](const std::string&) {});
        // The steps run in order: the replicas are written and verified, then the phrase is taken,
        // then its text is given back as the proof that it was written down.
        session->replicateAndVerify(1800000001);
        // The phrase is taken once and held in this variable, because both the confirmation and
        // the copy kept for the tests read from it.
        const SecretBytes phrase = session->phraseForSingleDisplay();
        session->confirmWriteDown(exposedText(phrase));
        // The fixture keeps a plain copy because the terminal test has to type the phrase as a
        // user would.
        phrase_ = std::string(exposedText(phrase));
        // Searching for the first 24 characters also finds a phrase that was cut short or broken
        // later in the text, which a search for the whole phrase would miss.
        phraseStart_ = phrase_.substr(0, 24);
    }

    void expectValueFree(const LaneRun& run, const std::string& what) const {
        for (const std::string& value : {plantedCredential, plantedProjectKey, std::string("planted-group-registry-text"), phraseStart_}) {
            // The start of the phrase is empty until enroll() has run. An empty string is found at
            // position 0 of every text, so without this check each search for it would report a
            // leak.
            if (value.empty()) continue;
            EXPECT_EQ(run.out.find(value), std::string::npos) << what << ": stdout holds a planted value";
            EXPECT_EQ(run.err.find(value), std::string::npos) << what << ": stderr holds a planted value";
        }
    }

    testing::TemporaryFolder home_{"vt-recovery-lanes"};
    testing::TemporaryFolder runtime_{"vt-recovery-run"};
    testing::TemporaryFolder replicas_{"vt-recovery-replicas"};
    std::string phrase_;
    std::string phraseStart_;
};

// Runs the tool in a session of its own whose controlling terminal is a fresh pseudo-terminal,
// typing each line once the next "Recovery Phrase: " prompt has appeared there.
struct TerminalRun {
    // It stays -1 when the pipe or the pseudo-terminal could not be set up, in which case no child
    // was started. The codes 90 and 91 come from the child before the tool runs.
    int status = -1;
    std::string out;
    // This holds the prompts, whatever the terminal echoes and the tool's standard error, as read
    // up to the typing of the last line. Standard output is kept apart in out, so the receipt can
    // be parsed alone.
    std::string terminal;
};

// The child gets the terminal as standard input and standard error and a pipe as standard output.
// The parent answers prompts through the master side, then reads the pipe to its end and collects
// the exit status. The environment given here is the child's whole environment, since execve
// passes nothing else on.
TerminalRun runAtTerminal(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                          const std::vector<std::string>& lines) {
    TerminalRun run;
    int out[2];
    // Both pipe ends close on exec, but the copies that dup2 makes do not carry that flag. The
    // tool therefore starts with the write end as its standard output and no spare copy of it.
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process.
    // Only the child is meant to have it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
    // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
    const std::string slaveName = ::ptsname(master);
    // execve wants arrays of writable pointers ended by a null, so the strings are copied first
    // and their addresses taken once the vector no longer grows. All of this happens before the
    // fork, which leaves the child with nothing to allocate before it runs the tool.
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // The order matters: after setsid the child leads a session with no controlling terminal,
        // and on Linux the first terminal it then opens without O_NOCTTY becomes that terminal.
        // Opened before setsid, it would not serve the new session.
        const int slave = ::open(slaveName.c_str(), O_RDWR);
        // The code 90 tells a terminal that did not open from a tool that did not start, which
        // gives 91.
        if (slave < 0) ::_exit(90);
        ::dup2(slave, 0);
        ::dup2(out[1], 1);
        ::dup2(slave, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(91);
    }
    ::close(out[1]);
    std::size_t typed = 0;
    std::size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    char buffer[4096];
    while (typed < lines.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{master, POLLIN, 0};
        // The wait is cut into steps of 100 milliseconds so that the loop looks at its deadline
        // even when the tool writes nothing.
        if (::poll(&entry, 1, 100) > 0) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            // On Linux, reading the master fails once every holder of the other side has closed
            // it, so this also ends the loop when the tool exits before it has asked for all
            // lines.
            if (got <= 0) break;
            run.terminal.append(buffer, static_cast<std::size_t>(got));
        }
        // The prompts are counted again over the whole text, because one read may end in the
        // middle of a prompt and the next read bring the rest.
        std::size_t prompts = 0;
        for (std::size_t at = run.terminal.find("Recovery Phrase: "); at != std::string::npos;
             at = run.terminal.find("Recovery Phrase: ", at + 1))
            ++prompts;
        if (prompts > seen) {
            seen = prompts;
            // The newline stands for the Enter key.
            const std::string line = lines[typed++] + "\n";
            if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        }
    }
    // The parent has closed its own write end, so this loop ends when the child's side is closed.
    // Reading comes before waitpid, since a child with more output than the pipe holds would block
    // and never exit.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(out[0]);
    ::close(master);
    return run;
}

// With no vault, status is an answer with a full receipt and the plan is an error document, yet
// both exit with 2. The app's flag and the tool's subcommand must print the same receipt.
TEST_F(RecoveryLanes, WithoutAVaultStatusSaysSoAndExitsTwoAndThePlanRefuses) {
    for (const std::string& line : {std::string(R"("$APP" --recovery-status)"), std::string(R"("$TOOL" recovery status)")}) {
        const LaneRun status = shell(line);
        EXPECT_EQ(status.status, 2) << line << status.out << status.err;
        const nlohmann::json receipt = nlohmann::json::parse(status.out);
        EXPECT_EQ(receipt.at("schemaVersion"), "vantle.recovery-status.v1");
        EXPECT_EQ(receipt.at("status"), "no-vault");
        EXPECT_FALSE(receipt.at("vault").at("present").get<bool>());
        EXPECT_EQ(receipt.at("vault").at("path"), vault().string());
        EXPECT_FALSE(receipt.at("coverage").empty());
        EXPECT_TRUE(receipt.at("classificationDigest").get<std::string>().starts_with("sha256:"));
        EXPECT_TRUE(receipt.at("replication").is_null());
        EXPECT_EQ(receipt.at("note"), "No vault exists on this computer, so no Recovery Phrase can open anything here yet.");
        // The digest, counts and coverage are cut out of the output itself and put back, and the
        // rest is written out by hand. The comparison so pins the order of the members, the
        // spacing, the escaped slashes, the final newline and the absence of further members such
        // as a vault id.
        EXPECT_EQ(status.out, R"({"classificationDigest":")" + receipt.at("classificationDigest").get<std::string>() + R"(","counts":)" +
                                  between(status.out, R"("counts":)", R"(,"coverage":)") + R"(,"coverage":)" +
                                  between(status.out, R"("coverage":)", R"(,"note":)") +
                                  R"(,"note":"No vault exists on this computer, so no Recovery Phrase can open anything here yet.",)"
                                  R"("replication":null,"schemaVersion":"vantle.recovery-status.v1","status":"no-vault","vault":)"
                                  R"({"headDigestVerified":false,"path":")" +
                                  writtenPath(vault()) + R"(","present":false,"replicaDomainIds":[],"replicaDomainKinds":[]}})" + "\n")
            << line;
    }
    const LaneRun plan = shell(R"("$APP" --recovery-restore-plan)");
    EXPECT_EQ(plan.status, 2);
    EXPECT_EQ(errorOf(plan), "No recovery vault exists at " + vault().string());
    // A vault path that is not absolute is a usage error with status 64, apart from the 2 of a
    // vault that is not there.
    EXPECT_EQ(shell(R"("$APP" --recovery-status --vault relative)").status, 64);
}

TEST_F(RecoveryLanes, AnEnrolledVaultIsReportedAndPlannedWithoutAValue) {
    enroll();
    // The lane must carry this receipt whole under "replication". Its keys are out of order on
    // purpose of comparison only by content: parsed JSON objects are equal whatever order their
    // keys were written in.
    const fs::path replication = home_.path() / "replication.json";
    testing::writeText(replication, R"({"zeta":1,"alpha":{"fresh":true}})");

    // The path joins the shell line without quotes, so the temporary folder's path must hold no
    // space or other character the shell treats specially.
    const LaneRun status = shell(R"("$TOOL" recovery status --replication-receipt )" + replication.string());
    EXPECT_EQ(status.status, 0) << status.out << status.err;
    const nlohmann::json statusReceipt = nlohmann::json::parse(status.out);
    EXPECT_EQ(statusReceipt.at("status"), "ok");
    const nlohmann::json& facts = statusReceipt.at("vault");
    EXPECT_TRUE(facts.at("present").get<bool>());
    EXPECT_TRUE(facts.at("headDigestVerified").get<bool>());
    // A first enrollment gives generation 1, which is also why the manifests folder holds one file
    // further down.
    EXPECT_EQ(facts.at("generation"), 1);
    EXPECT_TRUE(facts.at("vaultId").get<std::string>().starts_with("vault_"));
    EXPECT_EQ(facts.at("replicaDomainKinds"), nlohmann::json::parse(R"(["volume","volume"])"));
    EXPECT_EQ(statusReceipt.at("replication"), nlohmann::json::parse(R"({"alpha":{"fresh":true},"zeta":1})"));
    EXPECT_EQ(statusReceipt.at("note"), "A vault exists. `recovery restore-plan` lists exactly what it holds.");
    expectValueFree(status, "status");

    // One line relies on the default place and the other names the same vault with --vault, so
    // both ways of finding it must lead to the same plan.
    for (const std::string& line :
         {std::string(R"("$APP" --recovery-restore-plan)"), std::string(R"("$TOOL" recovery restore-plan --vault "$VAULT")")}) {
        const LaneRun plan = shell(line);
        EXPECT_EQ(plan.status, 0) << line << plan.out << plan.err;
        const nlohmann::json receipt = nlohmann::json::parse(plan.out);
        EXPECT_EQ(receipt.at("schemaVersion"), "vantle.recovery-restore-plan.v1");
        EXPECT_EQ(receipt.at("status"), "ok");
        // The plan is made without the phrase, so it must not claim that the manifest was
        // authenticated.
        EXPECT_FALSE(receipt.at("manifestAuthenticated").get<bool>());
        // The two lists are filled row by row, so equal positions belong together:
        // vt:release-signing is fourth in one and its operator-credential fourth in the other.
        std::vector<std::string> sources, destinations;
        for (const nlohmann::json& row : receipt.at("rows")) {
            sources.push_back(row.at("sourceId"));
            destinations.push_back(row.at("destination"));
            EXPECT_FALSE(row.contains("refusedReason")) << row.dump();
        }
        EXPECT_EQ(sources, (std::vector<std::string>{"dynamic:device-identity", "dynamic:project-key/web/api_key",
                                                     "dynamic:registry/groups", "vt:release-signing"}));
        EXPECT_EQ(destinations, (std::vector<std::string>{"excluded", "project-key", "registry-file", "operator-credential"}));
        // The counts add up to the four rows, and refused is present even at 0.
        EXPECT_EQ(receipt.at("counts"),
                  nlohmann::json::parse(R"({"excluded":1,"operator-credential":1,"project-key":1,"refused":0,"registry-file":1})"));
        EXPECT_TRUE(receipt.at("replication").is_null());
        // The last cut ends at a brace followed by a newline. In "vault":{"x":1}} and a newline,
        // that is the outer brace, so the cut keeps the vault's own closing brace and the
        // receipt's brace is added by hand.
        EXPECT_EQ(
            plan.out,
            R"({"counts":{"excluded":1,"operator-credential":1,"project-key":1,"refused":0,"registry-file":1},)"
            R"("manifestAuthenticated":false,"note":"This plan is read from the vault's own manifest inventory, which is value-free. )"
            R"(It is not proof the ciphertext opens: only `recovery restore` derives the root and authenticates the snapshot. Rows )"
            R"(carrying `refusedReason` are ones this build cannot place; the rest still restore.","replication":null,"rows":)" +
                between(plan.out, R"("rows":)", R"(,"schemaVersion":)") +
                R"(,"schemaVersion":"vantle.recovery-restore-plan.v1","status":"ok","vault":)" + between(plan.out, R"("vault":)", "}\n") +
                "}\n")
            << line;
        expectValueFree(plan, line);
    }
    // The vault's own files do hold what was planted, sealed: the byte search would find a value
    // left in the clear there too.
    EXPECT_TRUE(testing::filesHolding(vault(), {plantedCredential, plantedProjectKey}).empty());

    // One byte of the head manifest changed: status still sees the vault, the plan refuses it.
    fs::path manifest;
    // The loop keeps the last path it sees, which is the head manifest as long as the folder holds
    // one file.
    for (const auto& entry : fs::directory_iterator(vault() / "manifests")) manifest = entry.path();
    std::string bytes = testing::readText(manifest);
    // The new byte depends on the old one, so the file changes whatever its last byte was. The
    // length stays the same and the digest does not.
    bytes.back() = bytes.back() == '}' ? ' ' : '}';
    testing::writeText(manifest, bytes);
    const LaneRun after = shell(R"("$APP" --recovery-status)");
    // Status reports the mismatch as a fact and still exits with 0, while the plan below refuses
    // with 1 because it would have to rely on the manifest's rows.
    EXPECT_EQ(after.status, 0);
    EXPECT_FALSE(nlohmann::json::parse(after.out).at("vault").at("headDigestVerified").get<bool>());
    const LaneRun refused = shell(R"("$APP" --recovery-restore-plan)");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(errorOf(refused), "The recovery vault's head manifest does not match the digest its descriptor names");
}

TEST_F(RecoveryLanes, ASourceThisBuildDoesNotKnowMakesThePlanPartial) {
    // The rows are written with vt:zzz-unknown first, so the check on the order below fails if the
    // plan merely keeps the order of the file.
    const std::string manifest =
        R"({"inventory":[{"classification":"rewrap-on-restore","contentDisposition":"encrypted-value","recordId":"r2","sourceId":"vt:zzz-unknown"},)"
        R"({"classification":"rewrap-on-restore","contentDisposition":"encrypted-value","recordId":"r1","sourceId":"vt:release-signing"}]})";
    // The digest covers the exact bytes written below. It appears in the file name and, after
    // sha256:, in vault.json, and the generation 4 stands in both places too, so a change to the
    // manifest text must go through this hash.
    const Sha256Digest hash = Sha256::hash(bytesOf(manifest));
    const std::string hex = Hex::encode(ByteView(hash.data(), hash.size()));
    fs::create_directories(vault() / "manifests");
    testing::writeText(vault() / "manifests" / ("4--" + hex + ".json"), manifest);
    testing::writeText(vault() / "vault.json", R"({"currentHead":{"generation":4,"manifestDigest":"sha256:)" + hex + R"("}})");

    const LaneRun plan = shell(R"("$APP" --recovery-restore-plan)");
    // Status 3 marks a plan that was made but has a refused row. The unknown source keeps its
    // place in the rows with a reason, and the known one is still planned.
    EXPECT_EQ(plan.status, 3) << plan.out;
    const nlohmann::json receipt = nlohmann::json::parse(plan.out);
    EXPECT_EQ(receipt.at("status"), "partial");
    EXPECT_EQ(receipt.at("rows").at(0).at("sourceId"), "vt:release-signing") << "sorted by source id";
    EXPECT_EQ(receipt.at("rows").at(1).at("refusedReason"), "unclassified-source");
    EXPECT_EQ(receipt.at("counts").at("refused"), 1);

    testing::writeText(vault() / "manifests" / ("4--" + hex + ".json"), manifest);
    // Here recordId is a number where the manifest above has a string. The digest is computed from
    // this very text, so the refusal comes from the form of the inventory and not from a digest
    // that fails to match.
    const std::string malformed = R"({"inventory":[{"classification":"x","contentDisposition":"y","recordId":7,"sourceId":"vt:a"}]})";
    const Sha256Digest malformedHash = Sha256::hash(bytesOf(malformed));
    const std::string malformedHex = Hex::encode(ByteView(malformedHash.data(), malformedHash.size()));
    testing::writeText(vault() / "manifests" / ("4--" + malformedHex + ".json"), malformed);
    // The earlier manifest of generation 4 stays in the folder. The new digest in the descriptor
    // is what makes the plan read the malformed one.
    testing::writeText(vault() / "vault.json", R"({"currentHead":{"generation":4,"manifestDigest":"sha256:)" + malformedHex + R"("}})");
    const LaneRun broken = shell(R"("$APP" --recovery-restore-plan)");
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(errorOf(broken), "The recovery vault inventory is malformed");
}

TEST_F(RecoveryLanes, TheRestoreAsksTheDeviceOwnerFirstAndTheDryRunAsksForATerminal) {
    enroll();
    // The scripted answer is read from this file. The assignment stands before the command in the
    // shell line, hence the trailing space, and holds for that command only.
    const fs::path answers = home_.path() / "device-auth";
    testing::writeText(answers, "deny\n");
    const std::string scripted = "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers.string() + " ";
    LaneRun run = shell(scripted + R"("$TOOL" recovery restore)");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(errorOf(run), "Your password was not accepted. Check it and try again.") << run.out;

    // Once the owner agreed the lane starts the helper through the app's launcher, which in this
    // test home, with no recovery isolation set up, refuses before any helper runs.
    testing::writeText(answers, "allow\n");
    run = shell(scripted + R"("$TOOL" recovery restore --vault "$VAULT")");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), "The recovery isolation boundary is unavailable");

    // Without a scripted owner the dialog and the helper need this user's desktop session, which
    // no user manager here gives: the tool says so, and where else to restore, before it starts anything.
    run = shell(R"(DISPLAY=:0 "$TOOL" recovery restore --vault "$VAULT")");
    // DISPLAY is set for this run to show that a terminal's own value does not count as a desktop
    // session.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run),
              "No desktop session of this user holds a display: this login's user manager has none to give Vantle's windows, and a "
              "terminal's own DISPLAY is never used for them. Restore from the Recovery window instead: in Vantle's tray menu choose "
              "Recovery, then Recovery backup, then \u201cRestore this computer\u2026\u201d");

    // A session of its own: no controlling terminal to read the phrase at.
    run = shell(R"(setsid -w "$TOOL" recovery restore --dry-run)");
    // With -w, setsid waits for the tool and passes on its exit status, so the 1 checked here is
    // the tool's.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), "Protected Recovery Phrase entry requires an interactive terminal");
    expectValueFree(run, "dry run");
}

TEST_F(RecoveryLanes, TheDryRunThroughTheToolOpensTheEnrolledVaultWithThePhraseTypedAtTheTerminal) {
    enroll();
    // The list is given in full because runAtTerminal uses no shell and passes on nothing from the
    // test's own environment. The tool is started by its path.
    const std::vector<std::string> environment = {"VANTLE_TEST_HOME=" + home_.path().string(),
                                                  "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                                                  "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(), "PATH=/usr/bin:/bin"};
    // The phrase is passed twice because the tool is expected to prompt twice, and each line waits
    // for a prompt of its own.
    const TerminalRun run = runAtTerminal({tool.string(), "recovery", "restore", "--dry-run"}, environment, {phrase_, phrase_});
    EXPECT_EQ(run.status, 0) << run.out << run.terminal;
    const nlohmann::json receipt = nlohmann::json::parse(run.out);
    EXPECT_EQ(receipt.at("schemaVersion"), "vantle.recovery-restore-dry-run.v1");
    EXPECT_EQ(receipt.at("status"), "ok");
    // The plan could not vouch for the ciphertext. Here the typed phrase opens the vault, so the
    // receipt may state the assurance.
    EXPECT_TRUE(receipt.at("assurance").at("restoreAssurance").get<bool>());
    EXPECT_EQ(receipt.at("assurance").at("generation"), 1);
    EXPECT_EQ(receipt.at("sourceIds"),
              nlohmann::json::parse(R"(["dynamic:project-key/web/api_key","dynamic:registry/groups","vt:release-signing"])"));
    EXPECT_TRUE(receipt.at("refused").empty());
    // The terminal text takes the place of standard error in this check. A phrase echoed while it
    // was typed would show up there.
    for (const std::string& value : {plantedCredential, plantedProjectKey, phraseStart_}) {
        EXPECT_EQ(run.out.find(value), std::string::npos) << "standard output holds a planted value or the phrase";
        EXPECT_EQ(run.terminal.find(value), std::string::npos) << "the terminal shows a planted value or the phrase";
    }
    EXPECT_TRUE(fs::exists(vault() / "vault.json"));
}

TEST_F(RecoveryLanes, TheRehearsalRoundTripsAndLeavesNoFolderBehind) {
    // The app runs with the system's temporary folder whatever the caller's TMPDIR says. A folder
    // left behind would hold this rehearsal's vault, which names its synthetic vault id.
    const auto folderHolding = [](const std::string& vaultId) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator("/tmp")) {
            // The prefix is checked first, so folders of other programs in the shared /tmp are
            // never looked into.
            if (!entry.path().filename().string().starts_with("vantle-recovery-rehearsal-")) continue;
            // The form with an error code treats a folder that has vanished or cannot be entered
            // as holding no vault, where the other form would throw. Matching the vault id then
            // keeps a rehearsal running at the same time from failing this test.
            std::error_code error;
            if (fs::exists(entry.path() / "vault/vault.json", error) &&
                testing::readText(entry.path() / "vault/vault.json").find(vaultId) != std::string::npos)
                found.push_back(entry.path());
        }
        return found;
    };
    // No enroll() comes first: the rehearsal makes its own vault and must work in a home that has
    // none.
    const LaneRun run = shell(R"("$TOOL" recovery rehearse)");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json receipt = nlohmann::json::parse(run.out);
    EXPECT_EQ(receipt.at("schemaVersion"), "vantle.recovery-rehearsal.v1");
    EXPECT_TRUE(receipt.at("roundTripMatched").get<bool>());
    EXPECT_EQ(receipt.at("generation"), 1);
    EXPECT_FALSE(receipt.at("sourceIds").empty());
    // The whole receipt around its two lists of source ids.
    EXPECT_EQ(run.out,
              R"({"generation":1,"note":"A throwaway vault was built, sealed, reopened, and restored in a temporary directory, then )"
              R"(removed. No live credential, key store item, registry, or recovery root was read or written.","restoredSourceIds":)" +
                  between(run.out, R"("restoredSourceIds":)", R"(,"roundTripMatched":)") +
                  R"(,"roundTripMatched":true,"schemaVersion":"vantle.recovery-rehearsal.v1","sourceIds":)" +
                  between(run.out, R"("sourceIds":)", R"(,"status":)") + R"(,"status":"ok","syntheticVaultId":")" +
                  receipt.at("syntheticVaultId").get<std::string>() + "\"}\n");
    // The search can run only after the receipt is parsed, since the receipt is what names the
    // synthetic vault id.
    EXPECT_TRUE(folderHolding(receipt.at("syntheticVaultId").get<std::string>()).empty()) << "the rehearsal folder was left behind";
    EXPECT_EQ(shell(R"("$APP" --recovery-rehearse --now)").status, 64);
}

}  // namespace recoverylanes
}  // namespace vantle
