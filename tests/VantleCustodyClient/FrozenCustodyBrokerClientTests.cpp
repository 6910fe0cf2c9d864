/*
 * Runs the custody broker client against real bundle copies on disk and checks the answer or
 * failure sentence that comes back. The program plays both sides: copied into a bundle under the
 * broker's name, it acts as a scripted broker before main starts, and otherwise it runs the tests.
 * A test writes a scenario file into its own home folder, the client starts the broker with that
 * home in its environment, and the broker follows the scenario and leaves a record of its launch
 * there. The scripted cases share one signed bundle, which has to stay unaltered; cases that
 * damage a bundle work on a copy of their own.
 */
#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantleCustodyClient/CustodyBrokerClientError.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantleCustodyClient/FrozenCustodyBrokerIdentity.h"
#include "VantleCustodyClient/CustodyBundleFixture.h"
#include "VantleCustodyProtocol/CustodyBootstrap.h"
#include "VantleCustodyProtocol/CustodyEnvelope.h"
#include "VantleCustodyProtocol/CustodyHello.h"
#include "VantleCustodyProtocol/CustodyProcessPipe.h"
#include "VantleCustodyProtocol/CustodyProcessSession.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

// POSIX leaves it to the program to declare this null-terminated array.
extern char** environ;

using namespace vantle;
namespace fs = std::filesystem;

namespace {

// The client reads the running bundle's policy through the code-signing library, as the app and
// the tool set it up.
[[maybe_unused]] const bool policyReaderSet = (CodeSigningTrust::setPolicyReader(&CodeSigningPolicyDocument::readPins), true);

// When this test program is copied into a bundle as its custody broker, it plays a scripted
// broker instead of running the tests: the scenario is a file in the test home that the client
// passes on, and what the broker sees of its launch is written back beside it.
void writeObservations(const fs::path& home) {
    // Each observation is one line with a leading word, such as "cwd /", because the launch test
    // searches the text for whole lines.
    std::string text;
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) environment.emplace_back(*entry);
    // The order of the environment is not fixed, so sorting keeps the record the same from run to
    // run.
    std::sort(environment.begin(), environment.end());
    for (const auto& entry : environment) text += "env " + entry + "\n";
    char folder[4096] = {};
    text += std::string("cwd ") + (::getcwd(folder, sizeof folder) ? folder : "?") + "\n";
    // Starts after the three standard streams. F_GETFD fails on a number that is not open, so only
    // descriptors inherited or still open are listed.
    for (int fd = 3; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) text += "fd " + std::to_string(fd) + "\n";
    }
    // This runs before main, where no argv is at hand. The kernel ends each argument in this file
    // with a zero byte, so counting those gives argc, and the text before the first one is
    // argv[0].
    const std::string arguments = custodytest::readText("/proc/self/cmdline");
    text += "argc " + std::to_string(std::count(arguments.begin(), arguments.end(), '\0')) + "\n";
    text += "argv0 " + arguments.substr(0, arguments.find('\0')) + "\n";
    custodytest::writeText(home / "broker-observed", text);
}

// Leaves by _Exit on every path, which skips static destructors and exit handlers. That matters
// because the program is still initialising its globals when this runs.
[[noreturn]] void playBroker() {
    const char* homeText = std::getenv("VANTLE_TEST_HOME");
    if (homeText == nullptr) std::_Exit(70);
    const fs::path home(homeText);
    // Comes before the scenario is read, so that even a broker that ends at once leaves its
    // record.
    writeObservations(home);
    std::string scenario = custodytest::readText(home / "broker-scenario");
    // Like a broker that refuses its parent: gone before it reads anything, perhaps before the
    // client has looked at what it runs.
    if (scenario == "exit-at-start") std::_Exit(78);
    try {
        // The protocol owns standard input and output from here on, so nothing else may print to
        // standard output.
        CustodyProcessPipe pipe(STDIN_FILENO, STDOUT_FILENO);
        const CustodyBootstrap bootstrap = CustodyBootstrap::decodeCanonical(pipe.receive());
        // Takes the bootstrap but never sends a hello, which leaves the client waiting in the
        // middle of the handshake. The sleep is far longer than the client's deadline.
        if (scenario == "silent") {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            std::_Exit(0);
        }
        const CustodyProcessEndpoint endpoint;
        const CustodyHello hello(bootstrap, endpoint);
        pipe.send(hello.canonicalData());
        // The session is built from the same endpoint, bootstrap and hello that the handshake
        // used; the envelope received next can be opened only with a matching session.
        CustodyProcessSession session(CustodyProcessRole::broker, endpoint, bootstrap, hello);
        const CustodyEnvelope envelope = CustodyEnvelope::decodeCanonical(pipe.receive());
        const SecretBytes plaintext = session.open(envelope);
        const CustodyRequest request = CustodyRequest::decodeCanonical(plaintext.exposedView());
        // The request has been delivered and opened by now, so for a write the client can no
        // longer tell whether it was carried out.
        if (scenario == "exit-before-answer") std::_Exit(78);

        CustodyOutcome outcome = CustodyOutcome::present;
        std::optional<SecretBytes> value;
        switch (request.operation()) {
        case CustodyOperation::read:
            outcome = CustodyOutcome::found;
            value = SecretBytes(viewOf("stand-in value"));
            break;
        case CustodyOperation::upsert:
        case CustodyOperation::create: outcome = CustodyOutcome::created; break;
        default: outcome = CustodyOutcome::present; break;
        }
        // The response is otherwise sound and properly sealed; only the id fails to match the
        // request.
        const std::string requestId = scenario == "wrong-request-id" ? CustodyRequest::makeRequestId() : request.requestId();
        const CustodyResponse response(requestId, outcome, std::move(value));
        // Seals a real response under the wrong message kind, so the client has to check the kind
        // as well as the content.
        const auto kind = scenario == "request-kind" ? CustodyMessageKind::request : CustodyMessageKind::response;
        if (scenario == "stderr-flood") {
            // This is 1,048,576 bytes, more than a Linux pipe holds by default. Sent before the
            // answer, it blocks the broker if standard error is a pipe that the client does not
            // drain while it waits.
            const std::string noise(1 << 20, 'x');
            (void)!::write(STDERR_FILENO, noise.data(), noise.size());
        }
        pipe.send(session.seal(response.canonicalData().exposedView(), kind).canonicalData());
        // The answer is already on the pipe, so this tests that the client also looks at the exit
        // status before it accepts one.
        if (scenario == "exit-78-after-answer") std::_Exit(78);
        if (scenario == "hang-after-answer") std::this_thread::sleep_for(std::chrono::seconds(30));
        std::_Exit(0);
    } catch (...) {
        // An exception that escaped here would leave a static initialiser and end the program
        // through std::terminate; this turns it into an ordinary exit status.
        std::_Exit(78);
    }
}

// Runs while globals are initialised, before main, so GoogleTest never starts in the broker's
// copy. A path such as /x/Vantle.app/Contents/MacOS/vt-custody-broker selects the broker; the test
// program's usual path does not, nor does a link that cannot be read.
const bool standInChecked = [] {
    std::error_code error;
    const std::string self = fs::read_symlink("/proc/self/exe", error).string();
    if (!error && self.ends_with("/Contents/MacOS/vt-custody-broker")) playBroker();
    return true;
}();

constexpr const char* testService = "brassfield.vantle.client-tests";

// Attaches a value for upsert and create only, the two writes these tests send.
CustodyRequest requestFor(CustodyOperation operation) {
    std::optional<SecretBytes> value;
    if (operation == CustodyOperation::upsert || operation == CustodyOperation::create) value = SecretBytes(viewOf("secret"));
    return CustodyRequest(CustodyRequest::makeRequestId(), operation, CustodyRecordID(testService, "account"), std::move(value));
}

// Turns a call into text that a test can compare. The "other: " prefix keeps an exception of
// another type from passing as the expected sentence, even if its wording is the same.
std::string failureOf(FrozenCustodyBrokerClient& client, CustodyOperation operation) {
    try {
        (void)client.perform(requestFor(operation));
    } catch (const CustodyBrokerClientError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no failure";
}

class FrozenCustodyBrokerClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = scratch_.path() / "home";
        fs::create_directories(home_);
        // The override holds for the whole process, so TearDown has to clear it before the next
        // test. The client passes this folder to the broker as VANTLE_TEST_HOME.
        TestHooks::setHomeOverride(home_);
        // Only the path is worked out. The file does not exist until a write bumps it, and the
        // missing-broker test relies on that.
        generation_ = CustodyGeneration::defaultPath(home_);
    }
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    custodytest::ScratchFolder scratch_;
    fs::path home_;
    fs::path generation_;
};

// One signed bundle copy whose broker is this program, shared by the scripted cases.
class ScriptedBrokerTest : public FrozenCustodyBrokerClientTest {
protected:
    // Copying and signing a bundle happens once for the suite. The order matters: the executable
    // is swapped first and the manifest signed after, since the manifest pins the digest of the
    // broker it finds.
    static void SetUpTestSuite() {
        bundleScratch_ = new custodytest::ScratchFolder();
        bundle_ = bundleScratch_->path() / "Vantle.app";
        custodytest::copyBundle(custodytest::stagedBundle(), bundle_);
        custodytest::replaceExecutable(bundle_, std::string(FrozenCustodyBrokerIdentity::executableRelativePath),
                                       custodytest::selfExecutable());
        custodytest::resign(bundle_);
    }
    static void TearDownTestSuite() {
        delete bundleScratch_;
        bundleScratch_ = nullptr;
    }
    FrozenCustodyBrokerClient client() const { return FrozenCustodyBrokerClient(bundle_, generation_); }
    // Must be called before perform, because the broker reads the file as it starts.
    void scenario(const std::string& name) const { custodytest::writeText(home_ / "broker-scenario", name); }

    static inline custodytest::ScratchFolder* bundleScratch_ = nullptr;
    static inline fs::path bundle_;
};

TEST_F(FrozenCustodyBrokerClientTest, AnUnprovisionedPolicyPinsNoBrokerEvenWhenTheFileIsThere) {
    const CodeSigningTrust running = CodeSigningTrust::ofRunningBundle();
    // Takes the policy of the running bundle and changes nothing but its state, so the refusal can
    // come only from that. The staged bundle used below does hold a broker.
    CodeSigningPolicyDocument policy = CodeSigningPolicyDocument::load(running.resourcesFolder);
    policy.state = CodeSigningPolicyDocument::State::unprovisioned;
    auto trust = std::make_shared<CodeSigningTrust>(
        CodeSigningTrust{std::make_shared<const CodeSigningPolicyDocument>(policy), running.resourcesFolder});
    FrozenCustodyBrokerClient client(custodytest::stagedBundle(), generation_, trust);
    EXPECT_EQ(failureOf(client, CustodyOperation::read), "The custody broker generation is not frozen");
}

TEST_F(FrozenCustodyBrokerClientTest, ABundleWithoutTheBrokerFailsAndAFailedWriteStillBumpsTheGeneration) {
    const fs::path bundle = scratch_.path() / "Empty.app";
    // The folder is there but the executable is not, so the client gets as far as looking for the
    // broker itself.
    fs::create_directories(bundle / "Contents" / "MacOS");
    FrozenCustodyBrokerClient client(bundle, generation_);
    EXPECT_EQ(failureOf(client, CustodyOperation::read), "The frozen custody broker is missing");
    EXPECT_FALSE(CustodyGeneration::token(generation_)) << "a read must not bump";

    // Create never reaches a broker and still must bump, so that caches watching the generation
    // file drop what they hold.
    EXPECT_EQ(failureOf(client, CustodyOperation::create), "The frozen custody broker is missing");
    const auto afterCreate = CustodyGeneration::token(generation_);
    ASSERT_TRUE(afterCreate);
    // A second failed write must give yet another token; a bump that only created the file when
    // absent would pass the check above but not this one.
    EXPECT_EQ(failureOf(client, CustodyOperation::create), "The frozen custody broker is missing");
    EXPECT_NE(CustodyGeneration::token(generation_), afterCreate);
}

TEST_F(FrozenCustodyBrokerClientTest, ABrokerAlteredByOneByteIsRefusedBeforeItRuns) {
    const fs::path bundle = scratch_.path() / "Vantle.app";
    custodytest::copyBundle(custodytest::stagedBundle(), bundle);
    // Flips the lowest bit of one byte and leaves the size as it was. The manifest is not signed
    // again, so it still pins the digest of the unaltered file.
    custodytest::flipByte(bundle / std::string(FrozenCustodyBrokerIdentity::executableRelativePath), 4096);
    FrozenCustodyBrokerClient client(bundle, generation_);
    EXPECT_EQ(failureOf(client, CustodyOperation::read), "The custody broker artifact digest does not match");
}

TEST_F(FrozenCustodyBrokerClientTest, ASymbolicLinkInTheBrokersPlaceIsRefused) {
    const fs::path bundle = scratch_.path() / "Vantle.app";
    custodytest::copyBundle(custodytest::stagedBundle(), bundle);
    const fs::path broker = bundle / std::string(FrozenCustodyBrokerIdentity::executableRelativePath);
    fs::rename(broker, scratch_.path() / "real-broker");
    // The link leads to the genuine broker with its content unchanged, so a check that followed
    // the link would find the right digest. The link itself is the ground for refusal.
    fs::create_symlink(scratch_.path() / "real-broker", broker);
    FrozenCustodyBrokerClient client(bundle, generation_);
    EXPECT_EQ(failureOf(client, CustodyOperation::read), "The custody broker code identity was rejected");
}

TEST_F(FrozenCustodyBrokerClientTest, TheRequirementNamesTheBrokerIdentifierAndLeaf) {
    EXPECT_EQ(FrozenCustodyBrokerIdentity::requirement(std::string(40, 'a')),
              "identifier \"brassfield.vantle.private.custody-broker.v1\" and certificate leaf = H\"" + std::string(40, 'a') + "\"");
    // A frozen digest is exactly 64 characters in lower case: 64 times f passes, while the same
    // length in upper case or one character less does not.
    EXPECT_TRUE(FrozenCustodyBrokerIdentity::isFrozen(std::string(64, 'f')));
    EXPECT_FALSE(FrozenCustodyBrokerIdentity::isFrozen(std::string(64, 'F')));
    EXPECT_FALSE(FrozenCustodyBrokerIdentity::isFrozen(std::string(63, 'f')));
}

TEST_F(ScriptedBrokerTest, TheBrokerStartsWithOnlyItsFixedEnvironmentFolderAndStreams) {
    scenario("answer");
    // The test build's stand-in protected state goes with the home.
    TestHooks::setStateRootOverride(home_ / "state");
    TestHooks::setGroupOverride("stand-in-group");
    auto broker = client();
    const CustodyResponse response = broker.perform(requestFor(CustodyOperation::read));
    // Cleared before the first ASSERT, which leaves the test at once when it fails. TearDown
    // resets only the home.
    TestHooks::setStateRootOverride(std::nullopt);
    TestHooks::setGroupOverride(std::nullopt);
    ASSERT_EQ(response.outcome(), CustodyOutcome::found);
    EXPECT_EQ(stringOf(response.value()->exposedView()), "stand-in value");

    const std::string observed = custodytest::readText(home_ / "broker-observed");
    // The line break in the searched text makes the value match to its end, so a longer path that
    // merely begins with the home would not pass.
    EXPECT_NE(observed.find("env HOME=" + home_.string() + "\n"), std::string::npos) << observed;
    EXPECT_NE(observed.find("env PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos) << observed;
    // LOGNAME and USER depend on the account that runs the tests, so only their presence is
    // checked.
    EXPECT_NE(observed.find("env LOGNAME="), std::string::npos) << observed;
    EXPECT_NE(observed.find("env USER="), std::string::npos) << observed;
    EXPECT_NE(observed.find("env VANTLE_TEST_HOME=" + home_.string() + "\n"), std::string::npos) << observed;
    EXPECT_NE(observed.find("env VANTLE_TEST_STATE_ROOT=" + (home_ / "state").string() + "\n"), std::string::npos) << observed;
    EXPECT_NE(observed.find("env VANTLE_TEST_GROUP=stand-in-group\n"), std::string::npos) << observed;
    std::size_t variables = 0;
    // Steps one character past each hit to find the next. Four fixed variables plus home, state
    // root and group make seven, so a variable leaked from the test's own environment raises the
    // count.
    for (std::size_t at = observed.find("env "); at != std::string::npos; at = observed.find("env ", at + 1)) ++variables;
    EXPECT_EQ(variables, 7u) << "exactly the four fixed variables and the test home and protected state:\n" << observed;
    EXPECT_NE(observed.find("cwd /\n"), std::string::npos) << observed;
    EXPECT_EQ(observed.find("fd "), std::string::npos) << "no descriptor beyond the standard three:\n" << observed;
    EXPECT_NE(observed.find("argc 1\n"), std::string::npos) << observed;
    // The expected name is the canonical path, so the broker must be started by its resolved
    // location and not by a path that still contains links.
    EXPECT_NE(observed.find("argv0 " + fs::canonical(bundle_ / std::string(FrozenCustodyBrokerIdentity::executableRelativePath)).string()),
              std::string::npos)
        << observed;
}

// One field serves for both results, because an outcome word such as "found" never equals a
// failure sentence.
struct ScriptedCase {
    const char* scenario;
    CustodyOperation operation;
    const char* expected;  // the failure sentence, or "found"/"created" for an answer
};

// The same broker behaviour can give two sentences. After exit-78-after-answer a read reports a
// failed channel, since reading again changes nothing, but an upsert reports that the write is in
// doubt.
const ScriptedCase scriptedCases[] = {
    {"stderr-flood", CustodyOperation::read, "found"},
    {"answer", CustodyOperation::upsert, "created"},
    {"exit-78-after-answer", CustodyOperation::read, "The custody broker channel failed"},
    {"request-kind", CustodyOperation::read, "The custody broker returned an invalid response"},
    {"wrong-request-id", CustodyOperation::read, "The custody broker returned an invalid response"},
    {"exit-before-answer", CustodyOperation::read, "The custody broker channel failed"},
    // Nothing reached a broker that ended at once: not even a write is in doubt.
    {"exit-at-start", CustodyOperation::read, "The custody broker channel failed"},
    {"exit-at-start", CustodyOperation::upsert, "The custody broker channel failed"},
    // A write whose answer is lost after delivery may have landed: the caller is told so.
    {"exit-78-after-answer", CustodyOperation::upsert,
     "The custody broker stopped before confirming the write; read the record back to learn whether it was stored"},
    {"exit-before-answer", CustodyOperation::create,
     "The custody broker stopped before confirming the write; read the record back to learn whether it was stored"},
};

TEST_F(ScriptedBrokerTest, EachBrokerBehaviourGivesItsAnswerOrSentence) {
    for (const auto& row : scriptedCases) {
        SCOPED_TRACE(std::string(row.scenario) + " / " + std::string(rawValue(row.operation)));
        scenario(row.scenario);
        auto broker = client();
        // Needs no separate check that a failure did or did not happen: an answer where a sentence
        // is expected, or the reverse, fails the comparison in the branch that is reached.
        try {
            const CustodyResponse response = broker.perform(requestFor(row.operation));
            EXPECT_EQ(std::string(rawValue(response.outcome())), row.expected);
        } catch (const CustodyBrokerClientError& error) {
            EXPECT_EQ(std::string(error.what()), row.expected);
        }
    }
}

TEST_F(ScriptedBrokerTest, TheDeadlineEndsASilentBrokerAsAChannelFailureAndAHangingOneAsATimeOut) {
    // The silent broker stalls before its hello. The hanging one has already sent a good answer
    // but does not exit, so the client must wait for the end of the process before it hands an
    // answer over.
    for (const auto& [name, expected] : {std::pair{"silent", "The custody broker channel failed"},
                                         std::pair{"hang-after-answer", "The custody broker operation timed out"}}) {
        SCOPED_TRACE(name);
        scenario(name);
        auto broker = client();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(failureOf(broker, CustodyOperation::read), expected);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        // The lower bound shows that the client really waited. The upper bound lies well below the
        // broker's sleep of 30 seconds, so it was the client that ended the wait.
        EXPECT_GE(elapsed, std::chrono::milliseconds(4500));
        EXPECT_LT(elapsed, std::chrono::seconds(15));
    }
}

TEST_F(ScriptedBrokerTest, ABrokerReplacedAfterSigningIsRefused) {
    // The manifest signed with the stand-in pins its digest; a byte changed since breaks it.
    custodytest::ScratchFolder other;
    // Works on a copy in its own folder, because the shared bundle must stay valid for the other
    // scripted cases.
    const fs::path bundle = other.path() / "Vantle.app";
    custodytest::copyBundle(bundle_, bundle);
    custodytest::flipByte(bundle / std::string(FrozenCustodyBrokerIdentity::executableRelativePath), 100);
    FrozenCustodyBrokerClient broker(bundle, generation_);
    EXPECT_EQ(failureOf(broker, CustodyOperation::read), "The custody broker artifact digest does not match");
}

}  // namespace
