// The browser connector lanes of the real staged app over a temporary home and protected state,
// with the test build's scripted device-owner answers and the real custody broker holding the
// values; the test plays the connector (support/BrowserTestConnector.h). No output ever holds
// the stored or captured value.

#include "VantleBrowserProtocol/BrowserCredentialManifest.h"
#include "VantleBrowserProtocol/BrowserCredentialRegistrationStore.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/BrowserTestConnector.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>

namespace vantle {
namespace browserlanes {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::BrowserTestConnector;
using testing::readText;
using testing::writeText;
using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;

// run() searches each lane's output for both values, so they must be long and distinctive enough
// not to turn up there by chance. This one goes in through the project key ingest, the next
// through a sealed capture envelope, and two different texts show which way a leak came.
const std::string storedValue = "browser-fill-0123456789abcdef";
const std::string typedValue = "typed-in-page-secret-9876543210";
// The manifest, the import bindings and the capture arguments all use this one origin. A test that
// wants a mismatch changes the finished request or manifest instead.
const std::string origin = "https://console.acme.example";

// The status is the exit code, or 128 plus the signal number for a lane that was killed, and out
// is the whole standard output.
struct LaneRun {
    int status = -1;
    std::string out;
    // Parses the first line only; without a line feed, find gives npos and the whole text is
    // parsed. Text that is no JSON throws and so fails the test. A field that is missing reads as
    // null through [], so a comparison with it fails plainly.
    nlohmann::json document() const { return nlohmann::json::parse(out.substr(0, out.find('\n'))); }
};

// A capture lane is a two-step exchange on one process: the attestation line comes out first, and
// only then does the connector's envelope go in. The child runs with both pipes held here.
struct CaptureExchange {
    // Above zero only while there is a child to reap. finish() sets it back to -1, and the
    // destructor relies on that.
    pid_t pid = -1;
    int input = -1;   // the lane's stdin
    int output = -1;  // the lane's stdout

    // The argument and environment arrays are complete before the fork, so the child calls only
    // dup2, chdir, execve and _exit. Pointers into the strings are taken once each vector has
    // stopped growing, since growth would move the strings and leave the pointers dangling.
    CaptureExchange(const fs::path& program, const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                    const fs::path& directory) {
        int in[2], out[2];
        // Close-on-exec drops the four original descriptors at execve, while the copies dup2 makes
        // on 0 and 1 stay open. If the child kept in[1], it would hold its own stdin open and
        // never see the end of it after finish() closes this side.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args, env;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> envCopy = environment;
        for (auto& e : envCopy) env.push_back(e.data());
        env.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // The same working directory as in run(). A failed chdir or execve shows up as exit
            // status 127 from finish().
            if (::chdir(directory.c_str()) != 0) ::_exit(127);
            ::execve(program.c_str(), args.data(), env.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The child's two ends have just been closed here. With out[1] still open in this process,
        // the read loop in finish() would never reach the end of the output.
        input = in[1];
        output = out[0];
    }
    // Reads up to and including the next line feed.
    std::string line() {
        // Reads one byte at a time so that nothing after the line feed is taken: those bytes
        // belong to the text finish() returns. If the output ends early, the result is a partial
        // or empty line, which the caller's JSON parse rejects.
        std::string text;
        char c;
        while (::read(output, &c, 1) == 1) {
            text.push_back(c);
            if (c == '\n') break;
        }
        return text;
    }
    // Writes the envelope, closes stdin, and reads the rest; gives the exit status.
    int finish(const std::string& envelope, std::string& rest) {
        // A pipe may take only part of the envelope in one write, so the loop goes on from the
        // count written so far and gives up on an error.
        std::size_t written = 0;
        while (written < envelope.size()) {
            const ssize_t n = ::write(input, envelope.data() + written, envelope.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::close(input);
        // Marks the descriptor as closed. The destructor would otherwise close the same number
        // again, and by then it could belong to another file.
        input = -1;
        // The output is read to its end before waitpid. The other way round, a lane that had
        // filled the pipe would wait for a reader while this process waited for the lane.
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(output, buffer, sizeof buffer)) > 0) rest.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child is reaped and its number may be given out again, so the destructor must not
        // signal it.
        pid = -1;
        // The same form as the status of run(): a normal exit gives its code, and a lane ended by
        // signal 9 gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Runs its course when a parse throws between line() and finish(): the lane is killed and
    // reaped instead of waiting on for an envelope. The check for pid above zero matters, because
    // kill with -1 would signal every process this user may signal.
    ~CaptureExchange() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The fixture gives each test its own home, runtime folder and protected state, as googletest
// builds a new fixture object per test. The test and the lanes it starts meet in files: answer()
// writes the script of prompt answers, a lane takes lines from it, and unanswered() shows what is
// left.
class BrowserLanes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        // Creates the script with no answer in it, so the file is there before the first lane
        // starts or unanswered() reads it.
        answer("");
    }

    // run() and CaptureExchange both start their lanes with this list, so a key stored by one kind
    // of lane is found by the other.
    std::vector<std::string> environment() const {
        std::vector<std::string> variables = {"VANTLE_TEST_HOME=" + home_.path().string(),
                                              "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                                              "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                                              "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (home_.path() / "device-auth").string(),
                                              "PATH=/usr/bin:/bin",
                                              "APP=" + app.string(),
                                              "TOOL=" + tool.string()};
        for (const std::string& variable : state_.environment()) variables.push_back(variable);
        return variables;
    }

    // Runs one lane to its end with all of its input given up front. That suits every lane here
    // but a full capture, whose envelope can be made only after the attestation has been read;
    // CaptureExchange is for those.
    LaneRun run(const std::vector<std::string>& arguments, std::string_view input = {}, bool readsValue = false,
                const fs::path& program = app) {
        ChildProcessOptions options;
        options.executable = program;
        options.arguments = arguments;
        options.environment = environment();
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, viewOf(input), 90s);
        LaneRun lane{result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
        // Set only for the lane whose purpose is to print a stored key; the leak checks below
        // would fail on it.
        if (readsValue) return lane;
        EXPECT_EQ(lane.out.find(storedValue), std::string::npos) << "stdout holds the stored value";
        EXPECT_EQ(lane.out.find(typedValue), std::string::npos) << "stdout holds the captured value";
        return lane;
    }

    // The device owner's next answers, one a line; what is left is what no prompt took.
    void answer(const std::string& lines) { writeText(home_.path() / "device-auth", lines); }
    // Where a refusal leaves "allow" in the script, the lane refused before it asked anyone. Where
    // the script is empty after a success, the queued answer was taken.
    std::string unanswered() const { return readText(home_.path() / "device-auth"); }

    // Writes the project registry directly, with one project and no keys; the keys come later
    // through the lanes. The name goes into the JSON text as it is, so it must need no escaping.
    void authorize(const std::string& project) {
        const fs::path folder = home_.path() / ".local/share/Vantle/ProjectKeys/v1";
        fs::create_directories(folder);
        // Makes every folder from v1 up to .local private to the owner, whatever the umask gave
        // them. The walk ends because the folder was built below home_, which itself is left
        // alone.
        for (fs::path p = folder; p != home_.path(); p = p.parent_path()) fs::permissions(p, fs::perms::owner_all);
        writeText(folder / "projects.json", R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"tester","id":")" + project +
                                                R"(","keys":[],"reason":"Development keys","schemaVersion":"vantle.project-keys.v1"}])");
    }

    // Writes the manifest and trusts it with the password; gives its digest.
    std::string trust(const nlohmann::json& manifest, const std::string& name = "manifest.json") {
        // The file and the digest come from the same serialization, so the two agree. The bare
        // name is enough for --file because run() starts the lane in home_.
        writeText(home_.path() / name, manifest.dump());
        const std::string digest = BrowserCredentialManifest::parse(viewOf(manifest.dump())).digest();
        answer("allow\n");
        const LaneRun trusted = run({"--browser-credential-trust", "--file", name, "--digest", digest});
        // An EXPECT, since googletest's ASSERT macros cannot be used in a function that returns a
        // value. A failed trust is reported here and the test goes on.
        EXPECT_EQ(trusted.status, 0) << trusted.out;
        return digest;
    }

    // Opens the store anew on each call, so the entries written by lanes since the last call are
    // included. They come newest first.
    std::vector<OperatorAuditEntry> audit() const { return OperatorAuditStore().entries(); }

    // The smallest manifest the tests trust: one origin, one password target and a field suffix
    // that WEB_APP_PASSWORD ends with. It declares nothing to capture; the capture test adds that
    // to its own copy.
    static nlohmann::json fillManifest() {
        return {{"schemaVersion", "vantle.browser-credential-manifest.v1"},
                {"provider", "acme"},
                {"origins", {origin}},
                {"passwordTargets", {"#password"}},
                {"fieldSuffix", "_PASSWORD"}};
    }

    testing::TemporaryFolder home_{"vt-browser-home"};
    testing::TemporaryFolder runtime_{"vt-browser-run"};
    testing::ProtectedStateStandIn state_;
};

// Goes through a manifest's life in order: refused before the prompt, denied at the prompt,
// trusted, changed on disk, and revoked. Each step builds on the registry the one before left, so
// the order matters.
TEST_F(BrowserLanes, AManifestIsTrustedOnlyWithThePasswordAndOnlyAsValidated) {
    writeText(home_.path() / "manifest.json", fillManifest().dump());
    const std::string digest = BrowserCredentialManifest::parse(viewOf(fillManifest().dump())).digest();

    // The options in another order, and an upper-case digest: refused before anyone is asked.
    answer("allow\n");
    const LaneRun swapped = run({"--browser-credential-trust", "--digest", digest, "--file", "manifest.json"});
    EXPECT_EQ(swapped.status, 1);
    EXPECT_EQ(swapped.document()["message"], "Usage: Vantle --browser-credential-trust --file <path> --digest <sha256:...>");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The loop has also turned the prefix into upper case. Putting back its seven characters
    // leaves only the hex digits changed, so the refusal shows that the digest is compared with
    // regard to case.
    upper.replace(0, 7, "sha256:");
    const LaneRun changed = run({"--browser-credential-trust", "--file", "manifest.json", "--digest", upper});
    EXPECT_EQ(changed.document()["message"], "The browser credential manifest changed after validation");
    EXPECT_EQ(unanswered(), "allow\n");

    answer("deny\n");
    const LaneRun denied = run({"--browser-credential-trust", "--file", "manifest.json", "--digest", digest});
    EXPECT_EQ(denied.status, 1);
    EXPECT_EQ(denied.document()["message"], "Device authentication failed or was cancelled");
    // The denial has to leave the registry empty, not merely report a failure.
    EXPECT_TRUE(BrowserCredentialRegistrationStore().registrations().empty());

    answer("allow\n");
    const LaneRun trusted = run({"--browser-credential-trust", "--file", "manifest.json", "--digest", digest});
    ASSERT_EQ(trusted.status, 0) << trusted.out;
    const nlohmann::json result = trusted.document();
    EXPECT_EQ(result["status"], "trusted");
    EXPECT_EQ(result["digest"], digest);
    EXPECT_TRUE(std::regex_match(result["registeredAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(unanswered(), "");

    // The file changed after the caller validated it: the old digest no longer binds it.
    nlohmann::json widened = fillManifest();
    widened["origins"].push_back("https://evil.example");
    writeText(home_.path() / "manifest.json", widened.dump());
    answer("allow\n");
    EXPECT_EQ(run({"--browser-credential-trust", "--file", "manifest.json", "--digest", digest}).document()["message"],
              "The browser credential manifest changed after validation");
    // The refused file must not have touched what was registered: the entry still has the single
    // origin from before the widening.
    EXPECT_EQ(BrowserCredentialRegistrationStore().registration("acme")->manifest.origins,
              fillManifest()["origins"].get<std::vector<std::string>>());

    // Revoked with the password; a second revoke finds nothing (status 2).
    answer("allow\nallow\n");
    const LaneRun revoked = run({"--browser-credential-revoke", "acme"});
    EXPECT_EQ(revoked.status, 0);
    EXPECT_EQ(revoked.out, "{\"provider\":\"acme\",\"status\":\"revoked\"}\n");
    const LaneRun again = run({"--browser-credential-revoke", "acme"});
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.out, "{\"provider\":\"acme\",\"status\":\"not-trusted\"}\n");
    // A provider name of 65 characters is answered with the usage message and not with
    // "not-trusted", so it is turned away as an argument before it counts as an unknown provider.
    EXPECT_EQ(run({"--browser-credential-revoke", std::string(65, 'a')}).document()["message"],
              "Usage: Vantle --browser-credential-revoke <provider>");
}

TEST_F(BrowserLanes, ATrustedConnectorGetsTheProjectKeySealedForItsOwnBindingOnly) {
    authorize("web-app");
    answer("allow\n");
    // The line feed ends the input and is not part of the key: openImport below gives back
    // storedValue without it.
    ASSERT_EQ(run({"--project-keys-ingest", "web-app", "WEB_APP_PASSWORD", "--from-stdin"}, storedValue + "\n").status, 0);
    const std::string digest = trust(fillManifest());

    BrowserTestConnector connector;
    // Only the field varies. The expiry of 300 s is accepted by the lane; the refusals below move
    // it to one second ago and to 700 s ahead.
    const auto binding = [&](const std::string& field) {
        return BrowserTestConnector::importBinding("acme", digest, "web-app", field, origin, "#password",
                                                   BrowserTestConnector::isoDate(std::chrono::system_clock::now() + 300s));
    };
    const std::vector<std::string> lane{"--project-key-browser-envelope", "web-app", "WEB_APP_PASSWORD", "--request-stdin"};
    answer("");  // no prompt on this lane
    const LaneRun delivered = run(lane, connector.importRequest(binding("WEB_APP_PASSWORD")).dump());
    ASSERT_EQ(delivered.status, 0) << delivered.out;
    EXPECT_EQ(connector.openImport(delivered.document()), storedValue);
    // The same request again: answered once only, nothing sealed the second time.
    const nlohmann::json once = connector.importRequest(binding("WEB_APP_PASSWORD"));
    // The request is kept in a variable so that the very same document goes in twice. The delivery
    // above used a request of its own, which is why this first run still succeeds.
    ASSERT_EQ(run(lane, once.dump()).status, 0);
    const LaneRun replayed = run(lane, once.dump());
    EXPECT_EQ(replayed.status, 1);
    EXPECT_EQ(replayed.out.find("ciphertext"), std::string::npos);
    EXPECT_EQ(replayed.document()["message"], "The browser secret request was already answered");

    struct Refusal {
        nlohmann::json request;
        std::string message;
    };
    // Each request starts out valid and departs in one respect, so its message can be traced to
    // that one change.
    nlohmann::json undeclared = connector.importRequest(binding("WEB_APP_PASSWORD"));
    undeclared["binding"]["origin"] = "https://evil.example";
    // This name still ends with the manifest's _PASSWORD suffix. What is wrong is that it differs
    // from the field on the command line, hence the message about the custody coordinate.
    nlohmann::json otherField = connector.importRequest(binding("WEB_APP_OTHER_PASSWORD"));
    nlohmann::json expired = connector.importRequest(binding("WEB_APP_PASSWORD"));
    expired["binding"]["expiresAt"] = BrowserTestConnector::isoDate(std::chrono::system_clock::now() - 1s);
    nlohmann::json tooLong = connector.importRequest(binding("WEB_APP_PASSWORD"));
    tooLong["binding"]["expiresAt"] = BrowserTestConnector::isoDate(std::chrono::system_clock::now() + 700s);
    for (const Refusal& refusal : std::vector<Refusal>{
             {undeclared, "The trusted browser connector does not permit this field, origin, and target"},
             {otherField, "The browser request does not match the requested custody coordinate"},
             {expired, "The browser secret request is expired or too long-lived"},
             {tooLong, "The browser secret request is expired or too long-lived"},
         }) {
        const LaneRun refused = run(lane, refusal.request.dump());
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out.find("ciphertext"), std::string::npos) << "nothing sealed";
        EXPECT_EQ(refused.document()["message"], refusal.message);
    }
    EXPECT_EQ(run({"--project-key-browser-envelope", "web-app", "WEB_APP_PASSWORD"}).status, 64);
    EXPECT_EQ(unanswered(), "");

    // Seven runs carried a request and seven entries are expected. From the oldest: two
    // deliveries, the replay as policy-refused, the undeclared origin as destination-error, the
    // other field as policy-refused, and the two bad expiries as destination-error. The run
    // without --request-stdin adds none in this lane.
    std::vector<std::string> outcomes;
    for (const OperatorAuditEntry& entry : audit())
        if (entry.lane == OperatorAuditLane::browserDelivery) outcomes.push_back(std::string(rawValue(entry.outcome)));
    // Newest first.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"destination-error", "destination-error", "policy-refused", "destination-error",
                                                  "policy-refused", "success", "success"}));

    // Once revoked, the connector is not trusted any more.
    answer("allow\n");
    ASSERT_EQ(run({"--browser-credential-revoke", "acme"}).status, 0);
    EXPECT_EQ(run(lane, connector.importRequest(binding("WEB_APP_PASSWORD")).dump()).document()["message"],
              "This exact browser connector is not trusted on this computer");
}

TEST_F(BrowserLanes, ACaptureIsSignedByThisDeviceSealedByThePinnedSourceAndStoredWhereTheBindingSays) {
    authorize("web-app");
    ASSERT_EQ(run({"--group-create", "Payments"}).status, 0);
    // The namespace must be the one the capture arguments name, as the attestation's key id is
    // compared with this receipt further down.
    const LaneRun issuer = run({"--browser-secret-capture-issuer", "--namespace", "connector-ns"});
    ASSERT_EQ(issuer.status, 0) << issuer.out;
    const nlohmann::json issuerReceipt = issuer.document();
    EXPECT_EQ(issuerReceipt["schemaVersion"], "vantle.browser-secret-capture-issuer/v1");
    // A P-256 coordinate has 32 bytes, and 256 bits at 6 bits a character make 43 characters of
    // unpadded base64url.
    EXPECT_EQ(issuerReceipt["publicKeyJwk"]["x"].get<std::string>().size(), 43u);

    // The source appears twice: its document is pinned in the manifest, and sealCapture uses the
    // same object to make the envelope. The lane can thus match the envelope with a source the
    // owner has trusted.
    BrowserTestConnector::Source source;
    nlohmann::json manifest = fillManifest();
    manifest["schemaVersion"] = "vantle.browser-credential-manifest.v5";
    // The outermost braces make an array holding one rule. Without them the three pairs would
    // become a single object.
    manifest["secretCaptureRules"] = {{{"target", "#api-token"}, {"property", "textContent"}, {"fieldSuffix", "_API_TOKEN"}}};
    manifest["secretCaptureSources"] = {source.document()};
    const std::string digest = trust(manifest);

    const auto captureArguments = [&](const std::string& field, const std::string& connectorDigest) {
        return std::vector<std::string>{"--project-key-browser-capture",
                                        "web-app",
                                        field,
                                        "--provider",
                                        "acme",
                                        "--account",
                                        "ops@acme.example",
                                        "--connector-digest",
                                        connectorDigest,
                                        "--namespace",
                                        "connector-ns",
                                        "--session",
                                        "session-1",
                                        "--origin",
                                        origin,
                                        "--target",
                                        "#api-token",
                                        "--property",
                                        "textContent"};
    };

    // Another digest: refused before any prompt.
    answer("allow\n");
    const LaneRun otherDigest = run(captureArguments("WEB_APP_API_TOKEN", "sha256:" + std::string(64, '0')));
    EXPECT_EQ(otherDigest.document()["message"], "The trusted browser connector does not permit this capture destination");
    EXPECT_EQ(unanswered(), "allow\n");

    // The whole exchange: the statement verifies with the published key alone.
    {
        CaptureExchange lane(app, captureArguments("WEB_APP_API_TOKEN", digest), environment(), home_.path());
        const nlohmann::json attestation = nlohmann::json::parse(lane.line());
        EXPECT_EQ(attestation["issuerKeyId"], issuerReceipt["keyId"]);
        // The signature covers the decoded bytes as they were sent. Parsing the statement and
        // writing it out again could change those bytes and spoil the check.
        const Bytes statement = BrowserTestConnector::unb64(attestation["statement"]);
        EXPECT_TRUE(BrowserTestConnector::keyOf(issuerReceipt["publicKeyJwk"])
                        .isValidRawSignature(ByteView(BrowserTestConnector::unb64(attestation["signature"])), ByteView(statement)));
        std::string rest;
        EXPECT_EQ(lane.finish(BrowserTestConnector::sealCapture(attestation, typedValue, source), rest), 0) << rest;
        // line() has already taken the attestation, so the rest holds the receipt alone.
        const nlohmann::json receipt = nlohmann::json::parse(rest);
        EXPECT_EQ(receipt["status"], "stored");
        EXPECT_EQ(receipt["account"], "project:web-app:WEB_APP_API_TOKEN");
        // CaptureExchange does not pass through the leak checks of run(), so the value is looked
        // for here.
        EXPECT_EQ(rest.find(typedValue), std::string::npos);
    }
    EXPECT_EQ(unanswered(), "");
    const LaneRun stored = run({"--project-keys-read", "web-app", "WEB_APP_API_TOKEN"}, {}, true);
    EXPECT_EQ(stored.status, 0);
    EXPECT_EQ(stored.out, typedValue + "\n") << "stored where the binding says";

    // Through the tool: the attestation comes out and the envelope goes in on the caller's streams.
    {
        // The tool takes the same options after two words of its own, which replace the lane's
        // single leading flag.
        std::vector<std::string> words = captureArguments("WEB_APP_SECOND_API_TOKEN", digest);
        words.erase(words.begin());
        words.insert(words.begin(), {"keys", "browser-capture"});
        answer("allow\n");
        CaptureExchange lane(tool, words, environment(), home_.path());
        const nlohmann::json attestation = nlohmann::json::parse(lane.line());
        std::string rest;
        EXPECT_EQ(lane.finish(BrowserTestConnector::sealCapture(attestation, typedValue, source), rest), 0) << rest;
        EXPECT_EQ(nlohmann::json::parse(rest)["account"], "project:web-app:WEB_APP_SECOND_API_TOKEN");
    }

    // Sealed to another key, or for another device's capture: refused, nothing stored.
    BrowserTestConnector::CaptureTweaks anotherKey;
    // The public half of a fresh key pair, so the envelope is well made but sealed to a key the
    // waiting lane does not hold.
    anotherKey.recipient = P256KeyAgreementPrivateKey::generate().publicKey();
    // The first pass seals to the wrong key, the second to an altered statement. The two messages
    // differ, which tells a failed decryption from a binding that does not match.
    for (const bool otherDevice : {false, true}) {
        answer("allow\n");
        CaptureExchange lane(app, captureArguments("WEB_APP_API_TOKEN", digest), environment(), home_.path());
        nlohmann::json attestation = nlohmann::json::parse(lane.line());
        if (otherDevice) {
            // A statement of another device for the same destination, with its own one-time key.
            nlohmann::json foreign = BrowserTestConnector::captureStatement(attestation);
            // Only the transaction changes; project, field and origin stay as attested. The
            // mismatch therefore rests on that one value.
            foreign["binding"]["transactionId"] = "another-transaction";
            attestation["statement"] = BrowserTestConnector::b64(viewOf(foreign.dump()));
        }
        std::string rest;
        const std::string envelope = otherDevice ? BrowserTestConnector::sealCapture(attestation, "x" + typedValue, source)
                                                 : BrowserTestConnector::sealCapture(attestation, "x" + typedValue, source, anotherKey);
        EXPECT_EQ(lane.finish(envelope, rest), 1);
        EXPECT_EQ(nlohmann::json::parse(rest)["message"], otherDevice
                                                              ? "The browser secret envelope does not match the attested destination"
                                                              : "The browser secret envelope could not be authenticated");
    }

    // A field outside the project's scope: two audit entries, nothing asked.
    answer("allow\n");
    // TOKEN has neither the project's WEB_APP_ prefix nor the manifest's _API_TOKEN suffix. The
    // message speaks of the project, so that check comes before the one against the manifest.
    const LaneRun unscoped = run(captureArguments("TOKEN", digest));
    EXPECT_EQ(unscoped.document()["message"], "The browser capture field is not scoped to its project");
    EXPECT_EQ(unanswered(), "allow\n");
    const std::vector<OperatorAuditEntry> entries = audit();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(rawValue(entries[0].outcome), "destination-error");
    EXPECT_EQ(rawValue(entries[1].outcome), "policy-refused");

    // Closed without an envelope.
    answer("allow\n");
    // run() gives the lane an empty stdin. The attestation is already printed by then, so
    // document() would return that first line; the refusal has to be looked for in the whole
    // output.
    const LaneRun empty = run(captureArguments("WEB_APP_API_TOKEN", digest));
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.out.find("The browser secret envelope is empty or too large"), std::string::npos) << empty.out;
}

TEST_F(BrowserLanes, AnOperatorCaptureTakesOnlyAMailAppPasswordForItsOwnMailbox) {
    const OperatorCredential mail = OperatorCredentialCatalog::credential("mailbox-ops-app-password");
    const auto options = [&](const std::string& account) {
        return std::vector<std::string>{
            "--provider",  "acme",         "--account",  account,     "--connector-digest", "sha256:" + std::string(64, 'a'),
            "--namespace", "connector-ns", "--session",  "session-1", "--origin",           origin,
            "--target",    "#pw",          "--property", "inputValue"};
    };
    // The unknown option is there on purpose: the message is about the credential, which shows
    // that its kind is checked before the options are read.
    std::vector<std::string> opaque{"--operator-browser-capture", "cloudflare-api-token", "--bogus"};
    EXPECT_EQ(run(opaque).document()["message"], "Operator browser capture currently accepts only Google Mail App Password credentials");
    std::vector<std::string> other{"--operator-browser-capture", mail.name};
    for (const std::string& word : options("someone-else@example.com")) other.push_back(word);
    EXPECT_EQ(run(other).document()["message"], "The browser capture account does not match the operator credential mailbox");
    // The mailbox in upper case passes the account check and reaches the next refusal, the one
    // about the connector, so the mailbox is compared without regard to case. No manifest has been
    // trusted in this test.
    std::string upper = mail.valueKind.mailbox;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> untrusted{"--operator-browser-capture", mail.name};
    for (const std::string& word : options(upper)) untrusted.push_back(word);
    answer("allow\n");
    EXPECT_EQ(run(untrusted).document()["message"], "The trusted browser connector does not permit this operator capture destination");
    EXPECT_EQ(unanswered(), "allow\n");
    EXPECT_EQ(run({"--operator-browser-capture"}).document()["message"], "Usage: Vantle --operator-browser-capture <credential> [options]");
    // With no credential named on the command line, the newest entry carries the lane's own name
    // in that field.
    EXPECT_EQ(audit().front().credential, "operator-browser-capture");
}

TEST_F(BrowserLanes, TheToolTrustsListsAndCapturesThroughTheLanes) {
    writeText(home_.path() / "manifest.json", fillManifest().dump());
    answer("allow\n");
    // Unlike the app's lane, the tool is given no --digest here, and the trust still succeeds.
    const LaneRun trusted = run({"keys", "browser-connectors", "trust", "--file", "manifest.json"}, {}, false, tool);
    ASSERT_EQ(trusted.status, 0) << trusted.out;
    EXPECT_EQ(trusted.document()["status"], "trusted");
    const LaneRun listed = run({"keys", "browser-connectors", "list"}, {}, false, tool);
    EXPECT_EQ(listed.status, 0);
    const nlohmann::json listing = listed.document();
    ASSERT_EQ(listing["connectors"].size(), 1u);
    EXPECT_EQ(listing["connectors"][0]["provider"], "acme");
    // The fill manifest pins no capture source, and the key is then left out of the listing
    // altogether.
    EXPECT_FALSE(listing["connectors"][0].contains("captureSourceKeyIds"));

    const LaneRun capture = run({"operator", "browser-capture", "cloudflare-api-token", "--provider", "acme"}, {}, false, tool);
    EXPECT_EQ(capture.status, 1);
    EXPECT_EQ(capture.document()["message"], "Operator browser capture currently accepts only Google Mail App Password credentials");

    answer("allow\n");
    EXPECT_EQ(run({"keys", "browser-connectors", "revoke", "acme"}, {}, false, tool).out,
              "{\"provider\":\"acme\",\"status\":\"revoked\"}\n");
}

TEST_F(BrowserLanes, AnUnreadableRegistryListsNoConnectors) {
    // The tests damage the registry file directly, so this path must be the one the lanes use; the
    // assertion after trust() checks that it is.
    const fs::path registry = state_.userFolder() / "BrowserCredentials/v1/registrations.json";
    struct Case {
        std::string name;
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"bytes that are no registry", [&] { writeText(registry, "{not a registry"); }},
        {"a registry another user may read",
         [&] {
             // Adds reading for group and others, mode 0644, and leaves the content intact, so the
             // permissions alone make the difference.
             fs::permissions(registry, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
         }},
    };
    for (const Case& c : cases) {
        // Removes what the previous case damaged, so that trust() writes a new registry and each
        // case has only its own damage.
        if (fs::exists(registry)) fs::remove(registry);
        trust(fillManifest());
        ASSERT_TRUE(fs::exists(registry)) << c.name;
        c.damage();
        const LaneRun listed = run({"keys", "browser-connectors", "list"}, {}, false, tool);
        // A registry that cannot be used must give a normal answer with an empty list: status 0
        // and the connectors key present.
        EXPECT_EQ(listed.status, 0) << c.name << ": " << listed.out;
        const nlohmann::json listing = listed.document();
        // An ASSERT, because [] on a const JSON object must not be used with a key that is
        // missing.
        ASSERT_TRUE(listing.contains("connectors")) << c.name << ": " << listed.out;
        EXPECT_TRUE(listing["connectors"].empty()) << c.name << ": " << listed.out;
    }
}

}  // namespace browserlanes
}  // namespace vantle
