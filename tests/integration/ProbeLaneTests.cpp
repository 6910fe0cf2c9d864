// The probe lanes of the real staged app and the real tool, over a temporary home and protected
// state: trusting and revoking a provider recipe behind the device owner's (scripted) password,
// the scope measure of an operator credential and its proof against the stand-in provider. No
// output, on either stream, ever holds the stored value.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/ProviderProbeManifest.h"
#include "VantleOperatorProtocol/ProviderProbeRegistrationStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "standins/ProviderStandIn.h"
#include "standins/StandInServer.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace vantle {
namespace probelanes {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::writeText;
using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;

const std::string cloudflareValue = "cf-scope-0123456789abcdef";
const std::string hetznerValue = "hcloud-prove-0123456789abcdef";
const std::string backblazeValue = "b2-prove-0123456789abcdef";

// The path "/v1/whoami" occurs once in this text. The trust test relies on that when it edits the
// recipe by searching for the path.
const std::string acmeRecipe = R"({"schemaVersion":"vantle.probe-manifest.v1","provider":"acme","host":"api.acme.test",)"
                               R"("url":"https://api.acme.test/v1/whoami","headerName":"X-Api-Key","headerValuePrefix":"",)"
                               R"("successStatuses":[200],"rejectedStatuses":[401],"idPointer":"/id","statusPointer":"/status"})";
const std::string backblazeRecipe =
    R"({"schemaVersion":"vantle.probe-manifest.v1","provider":"backblaze","host":"api.backblaze.test","kind":"liveness",)"
    R"("url":"https://api.backblaze.test/b2api/v3/check","headerName":"Authorization","headerValuePrefix":"Bearer ",)"
    R"("successStatuses":[200],"rejectedStatuses":[401]})";

// Goes through the product's own parser, so an expected digest agrees with the lanes by
// construction. The tests check that the digest is carried and compared, not how it is calculated.
std::string digestOf(const std::string& recipe) { return ProviderProbeManifest::parse(viewOf(recipe)).digest(); }

// The result of one command line. The status stays -1 until shell() fills it in, so it cannot be
// taken for an exit code.
struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
    // Decodes standard output alone; messages on standard error do not disturb the JSON. Call it
    // for runs that are expected to print a document, including failed ones, since the lanes print
    // their errors as JSON too.
    nlohmann::json document() const { return BridgeJSON::decode(out); }
};

// Gives each test its own home, runtime folder and protected state. The lanes run as child
// processes that learn these places from environment variables, while the test reads the
// registration and audit stores directly in its own process. A test therefore checks both what a
// lane printed and what it left behind.
class ProbeLanes : public ::testing::Test {
protected:
    // The skip comes first and returns from SetUp, so nothing is created when the bundle is absent
    // and the test body does not run. The home must exist before answer() writes into it.
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        home_ = std::make_unique<testing::TemporaryFolder>("vt-probe-home");
        runtime_ = std::make_unique<testing::TemporaryFolder>("vt-probe-run");
        state_ = std::make_unique<testing::ProtectedStateStandIn>();
        // Starts with an empty script, so the file exists for unanswered() to read and no approval
        // is waiting until a test grants one.
        answer("");
    }

    // The device owner's next answers, one a line ("allow", "deny", ...); what is left is what no
    // prompt took.
    void answer(const std::string& lines) { writeText(home() / "device-auth", lines); }
    // Comparing this with what answer() wrote shows whether a prompt appeared: "allow\n" still
    // there means nobody was asked, and an empty text means each scripted answer was used.
    std::string unanswered() const { return testing::readText(home() / "device-auth"); }

    // Runs one line through /bin/sh with the input on its standard input. Test lines write "$APP"
    // and "$TOOL" in quotes, so the shell fills in the staged paths from the environment below and
    // a space in a path does no harm.
    ProbeRun shell(const std::string& line, std::string_view input = {}) {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", line};
        options.environment = {"VANTLE_TEST_HOME=" + home().string(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_->path().string(),
                               "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (home() / "device-auth").string(),
                               "PATH=/usr/bin:/bin",
                               "APP=" + app.string(),
                               "TOOL=" + tool.string()};
        // The protected state's variables and then the current routing are added on each call, so
        // a change to network takes effect from the next command onwards.
        for (const std::string& variable : state_->environment()) options.environment.push_back(variable);
        for (const std::string& variable : network) options.environment.push_back(variable);
        // Lets the tests pass bare file names such as acme.json, which resolve against the
        // temporary home.
        options.workingDirectory = home();
        ChildProcess::Result result = ChildProcess::run(options, viewOf(input), 90s);
        // A normal exit keeps its code. Death by a signal becomes 128 plus its number, so signal 9
        // gives 137 and cannot be mistaken for one of the small statuses the lanes use.
        ProbeRun run{result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                     stringOf(result.standardError)};
        // Sits in the helper so that no test can forget it. It uses EXPECT because a gtest ASSERT
        // cannot be used in a function that returns a value, and a failure prints the command and
        // a position rather than the output itself.
        for (const std::string& value : {cloudflareValue, hetznerValue, backblazeValue}) {
            EXPECT_EQ(run.out.find(value), std::string::npos) << line << ": stdout holds a value";
            EXPECT_EQ(run.err.find(value), std::string::npos) << line << ": stderr holds a value";
        }
        return run;
    }

    // Stores a credential through the real ingest lane, with the value on standard input so that
    // it stays out of the command line. It overwrites any scripted answers, so call answer() after
    // it. A failed ASSERT here leaves this helper but not the calling test.
    void store(const std::string& name, const std::string& value) {
        answer("allow\n");
        const ProbeRun ingest = shell("\"$APP\" --operator-ingest " + name + " --from-stdin", value + "\n");
        ASSERT_EQ(ingest.status, 0) << ingest.out;
    }

    // Requests for these hosts reach the stand-in.
    void routeTo(const standins::ProviderStandIn& provider) {
        std::string map;
        for (const std::string& entry : provider.hostMap()) map += (map.empty() ? "" : ",") + entry;
        network = {"VANTLE_TEST_HTTPS_HOST_MAP=" + map, "VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + provider.authority().string()};
    }
    // Requests for these hosts find nobody listening.
    void routeNowhere(const std::vector<std::string>& hosts, const fs::path& anchors) {
        std::string map;
        for (const std::string& host : hosts) map += (map.empty() ? "" : ",") + host + ":443:127.0.0.1:9";
        network = {"VANTLE_TEST_HTTPS_HOST_MAP=" + map, "VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + anchors.string()};
    }

    // Opens the store afresh on each call, because the entries are written by child processes
    // between calls. The tests take front() as the latest entry.
    std::vector<OperatorAuditEntry> audit() const { return OperatorAuditStore().entries(); }
    const fs::path& home() const { return home_->path(); }

    // Extra variables for the next shell() calls. It is empty until a route is chosen, which is
    // why store() can run before routeTo().
    std::vector<std::string> network;

private:
    // These stay null when SetUp skips, so home() and shell() are usable only after a complete
    // SetUp.
    std::unique_ptr<testing::TemporaryFolder> home_;
    std::unique_ptr<testing::TemporaryFolder> runtime_;
    std::unique_ptr<testing::ProtectedStateStandIn> state_;
};

// Follows one recipe through refusal, approval and a later edit. The registration store is read
// after each step, because a correct receipt alone would not show that nothing was registered on
// refusal.
TEST_F(ProbeLanes, ARecipeIsTrustedOnlyWithThePasswordAndOnlyAsItWasPreviewed) {
    writeText(home() / "acme.json", acmeRecipe);
    const std::string digest = digestOf(acmeRecipe);

    answer("deny\n");
    const ProbeRun refused = shell("\"$TOOL\" credential probes trust --file acme.json");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(refused.document().at("status"), "error");
    EXPECT_TRUE(ProviderProbeRegistrationStore().registrations().empty());

    answer("allow\n");
    const ProbeRun trusted = shell("\"$TOOL\" credential probes trust --file acme.json");
    ASSERT_EQ(trusted.status, 0) << trusted.out << trusted.err;
    const nlohmann::json receipt = trusted.document();
    EXPECT_EQ(receipt.at("status"), "trusted");
    EXPECT_EQ(receipt.at("provider"), "acme");
    EXPECT_EQ(receipt.at("host"), "api.acme.test");
    EXPECT_EQ(receipt.at("digest"), digest);
    // The full sentence is compared because it tells the user how far the approval reaches, namely
    // to this exact recipe.
    EXPECT_EQ(receipt.at("note"),
              "Agents can now run `credential identify --provider acme` promptlessly. Only this exact recipe is trusted; a changed "
              "recipe will ask for approval again.");
    const auto registrations = ProviderProbeRegistrationStore().registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].digest, digest);
    EXPECT_FALSE(registrations[0].registeredBy.empty());
    const ProbeRun listed = shell("\"$TOOL\" credential probes list");
    ASSERT_EQ(listed.status, 0) << listed.out;
    // Looks at the last provider in the list, the one just trusted, without requiring that the
    // list holds nothing else.
    EXPECT_EQ(listed.document().at("providers").back().at("digest"), digest);

    // The file changed after the caller took its digest: refused before anyone is asked.
    std::string edited = acmeRecipe;
    edited.replace(edited.find("/v1/whoami"), 10, "/v1/someone");
    writeText(home() / "acme.json", edited);
    answer("allow\n");
    // Calls the app directly because the old digest has to be handed over explicitly; the tool's
    // trust command is given just the file.
    const ProbeRun stale = shell("\"$APP\" --credential-probes-trust --file acme.json --digest " + digest);
    EXPECT_EQ(stale.status, 1);
    EXPECT_EQ(stale.document().at("message"),
              "The probe manifest changed after it was validated \u2014 its digest no longer matches. Re-run the command.");
    EXPECT_EQ(unanswered(), "allow\n") << "no prompt was shown";
    // The refused edit must also leave the earlier registration as it was, still with the first
    // address.
    EXPECT_EQ(ProviderProbeRegistrationStore().registrations().at(0).manifest.url, "https://api.acme.test/v1/whoami");
}

TEST_F(ProbeLanes, TheTrustLaneReadsItsOptionsInPairsAndRefusesWhatItCannotRead) {
    writeText(home() / "acme.json", acmeRecipe);
    writeText(home() / "empty.json", "");
    writeText(home() / "broken.json", "{");
    const std::string digest = digestOf(acmeRecipe);
    // One command line and the error it must give; the loop below picks its checks by whether the
    // message is empty.
    struct Case {
        std::string arguments;
        std::string message;  // empty: trusted
    };
    // Options are read two at a time, in either order. With --file given twice the later one
    // counts, so empty.json is not a problem in the second case. A last "--verbose" without a
    // value forms no pair and is passed over, while "--verbose yes" is a pair with an unknown name
    // and is refused. An empty file gives the same message as a missing one.
    const std::vector<Case> cases = {
        {"--digest " + digest + " --file acme.json", ""},
        {"--file empty.json --digest " + digest + " --file acme.json", ""},
        {"--file acme.json --digest " + digest + " --verbose", ""},
        {"--file acme.json --verbose yes --digest " + digest, "Unknown option: --verbose"},
        {"--file acme.json", "probes trust requires --file and --digest"},
        {"--file acme.json --file acme.json", "probes trust requires --file and --digest"},
        {"", "probes trust requires --file and --digest"},
        {"--file empty.json --digest " + digest, "The probe manifest could not be read: empty.json"},
        {"--file missing.json --digest " + digest, "The probe manifest could not be read: missing.json"},
    };
    for (const Case& c : cases) {
        // Renewed for each case, since a trusted case uses up its answer. In a refused case the
        // approval is on offer, so its still being there afterwards shows that the refusal came
        // before any prompt.
        answer("allow\n");
        const ProbeRun run = shell("\"$APP\" --credential-probes-trust " + c.arguments);
        if (c.message.empty()) {
            EXPECT_EQ(run.status, 0) << c.arguments << ": " << run.out;
            EXPECT_EQ(run.document().at("status"), "trusted") << c.arguments;
        } else {
            EXPECT_EQ(run.status, 1) << c.arguments;
            EXPECT_EQ(run.document().at("message"), c.message) << c.arguments;
            EXPECT_EQ(unanswered(), "allow\n") << c.arguments << ": nobody is asked";
        }
    }
    // A manifest its parser refuses fails in the parser's words, not the reader's.
    const ProbeRun broken = shell("\"$APP\" --credential-probes-trust --file broken.json --digest " + digest);
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.document().at("message").get<std::string>().find("could not be read"), std::string::npos) << broken.out;
    // Three cases above trusted the same provider, so a second approval replaces the registration
    // instead of adding another.
    EXPECT_EQ(ProviderProbeRegistrationStore().registrations().size(), 1u) << "one registration per provider";
}

// The recipe is registered directly through the store, without a prompt, so the scripted answers
// here belong to the revocations alone. The statuses told apart are 0 for revoked, 1 for a refusal
// or wrong usage and 2 for a provider that was not trusted.
TEST_F(ProbeLanes, RevokingAsksThePasswordAndSaysWhetherARecipeWasTrusted) {
    (void)ProviderProbeRegistrationStore().trust(ProviderProbeManifest::parse(viewOf(acmeRecipe)), "tester",
                                                 BridgeDate(std::chrono::seconds(1767225600)));
    // Tries no provider and then two, the counts on either side of the single argument the lane
    // takes.
    for (const std::string& arguments : {std::string(), std::string(" acme extra")}) {
        answer("allow\n");
        const ProbeRun usage = shell("\"$APP\" --credential-probes-revoke" + arguments);
        EXPECT_EQ(usage.status, 1);
        EXPECT_EQ(usage.document().at("message"), "Usage: Vantle --credential-probes-revoke <provider>");
        EXPECT_EQ(unanswered(), "allow\n") << "nobody is asked";
    }

    answer("deny\n");
    const ProbeRun refused = shell("\"$TOOL\" credential probes revoke acme");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(ProviderProbeRegistrationStore().registrations().size(), 1u);

    // Two approvals for two commands. The second revoke finds nothing to remove, yet it must use
    // up the second line, which the empty script at the end proves.
    answer("allow\nallow\n");
    const ProbeRun revoked = shell("\"$TOOL\" credential probes revoke acme");
    EXPECT_EQ(revoked.status, 0) << revoked.out;
    EXPECT_EQ(revoked.document(), nlohmann::json({{"provider", "acme"}, {"status", "revoked"}}));
    EXPECT_TRUE(ProviderProbeRegistrationStore().registrations().empty());
    const ProbeRun again = shell("\"$TOOL\" credential probes revoke acme");
    EXPECT_EQ(again.status, 2) << again.out;
    EXPECT_EQ(again.document(), nlohmann::json({{"provider", "acme"}, {"status", "not-trusted"}}));
    EXPECT_EQ(unanswered(), "") << "a revoke of nothing still asks";
}

// Measures one credential against a mixed, a refusing and an unreachable provider, then tries one
// without declared probes and several wrong arguments. A probe that fails is a finding and goes
// into the report, whereas a request that cannot be measured ends with status 1.
TEST_F(ProbeLanes, TheScopeLaneAsksEveryDeclaredProbeAndSaysWhatItCouldNotLearn) {
    testing::TemporaryFolder folder{"vt-probe-provider"};
    standins::ProviderStandIn provider(folder.path(), {"api.cloudflare.com"});
    store("cloudflare-api-token", cloudflareValue);
    store("hetzner-cloud-token", hetznerValue);
    // Counted after both credentials are stored, so entries from the ingests do not enter the
    // comparison below.
    const std::size_t audited = audit().size();
    routeTo(provider);
    // The three answers are 200, 403 and 200. The report must therefore hold two reachable probes
    // around an unauthorized one, and a measured scope made of the first and the third.
    provider.answerAt("/client/v4/zones", {200, "{}", {}, false});
    provider.answerAt("/client/v4/accounts", {403, "{}", {}, false});
    provider.answerAt("/client/v4/accounts/brassfield/workers/scripts", {200, "{}", {}, false});

    const ProbeRun measured = shell("\"$TOOL\" credential probe-scope vt:cloudflare-api-token");
    ASSERT_EQ(measured.status, 0) << measured.out << measured.err;
    const nlohmann::json report = measured.document();
    EXPECT_EQ(report.at("coordinate"), "vt:cloudflare-api-token");
    ASSERT_EQ(report.at("probes").size(), 3u);
    EXPECT_EQ(report.at("probes")[0].at("status"), "reachable");
    EXPECT_EQ(report.at("probes")[1].at("status"), "unauthorized");
    EXPECT_EQ(report.at("probes")[1].at("providerStatusCode"), 403);
    EXPECT_EQ(report.at("probes")[1].at("implies"), "no account access");
    EXPECT_EQ(report.at("measuredScope"), nlohmann::json({"zone:read", "workers:read"}));
    ASSERT_EQ(provider.requests().size(), 3u);
    // The last request carries the stored value without the line feed that store() sent after it.
    EXPECT_EQ(provider.requests()[2].header("authorization"), "Bearer " + cloudflareValue);
    // Three probes add one audit entry, because the credential is read once for the whole
    // measurement.
    ASSERT_EQ(audit().size(), audited + 1);
    EXPECT_EQ(audit().front().lane, OperatorAuditLane::prove);
    EXPECT_EQ(audit().front().credential, "cloudflare-api-token");

    // A provider that refuses every question.
    testing::TemporaryFolder refusingFolder{"vt-probe-refusing"};
    standins::ProviderStandIn refusing(refusingFolder.path(), {"api.cloudflare.com"});
    refusing.answerOtherwise({401, "{}", {}, false});
    routeTo(refusing);
    const nlohmann::json rejected = shell("\"$APP\" --credential-probe-scope vt:cloudflare-api-token").document();
    EXPECT_TRUE(rejected.at("measuredScope").empty());
    // rfind with position 0 can match only at the start, so this checks how the conclusion begins
    // and leaves the rest of the sentence open.
    EXPECT_EQ(rejected.at("conclusion").get<std::string>().rfind("Every declared probe was rejected", 0), 0u) << rejected;

    // Being unreachable must not look like being refused. The run still succeeds, but there is no
    // provider status code to report and the conclusion has to say that the measurement is
    // incomplete.
    routeNowhere({"api.cloudflare.com"}, provider.authority());
    const ProbeRun unreached = shell("\"$APP\" --credential-probe-scope vt:cloudflare-api-token");
    ASSERT_EQ(unreached.status, 0) << unreached.out;
    const nlohmann::json incomplete = unreached.document();
    EXPECT_EQ(incomplete.at("probes")[0].at("status"), "unreachable");
    EXPECT_FALSE(incomplete.at("probes")[0].contains("providerStatusCode"));
    EXPECT_EQ(incomplete.at("probes")[0].at("implies"), "nothing \u2014 the probe did not reach the provider");
    EXPECT_NE(incomplete.at("conclusion").get<std::string>().find("INCOMPLETE"), std::string::npos);

    const nlohmann::json undeclared = shell("\"$APP\" --credential-probe-scope vt:hetzner-cloud-token").document();
    EXPECT_TRUE(undeclared.at("probes").empty());
    EXPECT_EQ(undeclared.at("conclusion"),
              "No scope probes are declared for this credential. Its scope cannot be measured from here, so it stays undeclared and "
              "resolves to the most pessimistic tier.");

    // Failures print the error document, read nothing they need not and audit no read.
    const std::size_t before = audit().size();
    const std::size_t sent = provider.requests().size();
    struct Failure {
        std::string arguments;
        std::string message;  // empty: only that it failed
    };
    // In order: no coordinate, two of them, one that is not an operator credential, a name that
    // does not exist, and a known credential that was never stored here. The last two check the
    // status and leave the wording open.
    for (const Failure& failure : std::vector<Failure>{
             {"", "Usage: Vantle --credential-probe-scope <vt:name>"},
             {" vt:cloudflare-api-token vt:hetzner-cloud-token", "Usage: Vantle --credential-probe-scope <vt:name>"},
             {" env:api/TOKEN", "Scope probes are declared per operator credential"},
             {" vt:no-such-credential", ""},
             {" vt:github-operator-token", ""},
         }) {
        const ProbeRun run = shell("\"$APP\" --credential-probe-scope" + failure.arguments);
        EXPECT_EQ(run.status, 1) << failure.arguments;
        EXPECT_EQ(run.document().at("status"), "error") << failure.arguments;
        if (!failure.message.empty()) {
            EXPECT_EQ(run.document().at("message"), failure.message) << failure.arguments;
        }
    }
    EXPECT_EQ(audit().size(), before);
    EXPECT_EQ(provider.requests().size(), sent);
}

// Scripts can branch on the exit status: 0 reachable, 1 not stored, 2 unauthorized, 3 unreachable,
// 4 misconfigured, 64 for wrong usage or an unknown name. Each verdict is produced in turn with
// the same two stored credentials.
TEST_F(ProbeLanes, TheProveLaneSaysTheVerdictInItsStatusAndAuditsEveryProof) {
    testing::TemporaryFolder folder{"vt-probe-prove"};
    standins::ProviderStandIn provider(folder.path(), {"api.hetzner.cloud", "api.backblaze.test"});
    store("hetzner-cloud-token", hetznerValue);
    store("backblaze-application-key", backblazeValue);
    routeTo(provider);

    // The answer is tied to the credential's value, not to a path, so a 200 also shows that the
    // right value arrived.
    provider.answerFor(hetznerValue, {200, "{}", {}, false});
    const ProbeRun reachable = shell("\"$TOOL\" operator prove hetzner-cloud-token");
    ASSERT_EQ(reachable.status, 0) << reachable.out << reachable.err;
    EXPECT_EQ(reachable.document().at("status"), "reachable");
    EXPECT_EQ(reachable.document().at("probeSource"), "compiled");
    EXPECT_FALSE(reachable.document().contains("auditNote")) << "the audit kept the proof";
    EXPECT_EQ(provider.requests().at(0).header("authorization"), "Bearer " + hetznerValue);

    testing::TemporaryFolder refusingFolder{"vt-probe-refusing"};
    standins::ProviderStandIn refusing(refusingFolder.path(), {"api.hetzner.cloud"});
    refusing.answerFor(hetznerValue, {401, "{}", {}, false});
    routeTo(refusing);
    const ProbeRun unauthorized = shell("\"$APP\" --operator-prove hetzner-cloud-token");
    routeTo(provider);
    EXPECT_EQ(unauthorized.status, 2) << unauthorized.out;
    EXPECT_EQ(unauthorized.document().at("providerStatusCode"), 401);
    EXPECT_EQ(audit().front().outcome, OperatorAuditOutcome::success) << "a proof was made, whatever it found";

    // No recipe is trusted for the provider the row names: misconfigured, and nothing is sent.
    const std::size_t sent = provider.requests().size();
    // The credential is stored and its provider is reachable, so the missing recipe is the one
    // obstacle. The unchanged request count shows that the value was not sent anywhere.
    const ProbeRun untrusted = shell("\"$APP\" --operator-prove backblaze-application-key");
    EXPECT_EQ(untrusted.status, 4) << untrusted.out;
    EXPECT_EQ(untrusted.document().at("status"), "misconfigured");
    EXPECT_NE(untrusted.document().at("note").get<std::string>().find("no such recipe is trusted"), std::string::npos);
    EXPECT_EQ(provider.requests().size(), sent);

    writeText(home() / "backblaze.json", backblazeRecipe);
    answer("allow\n");
    ASSERT_EQ(shell("\"$TOOL\" credential probes trust --file backblaze.json").status, 0);
    provider.answerFor(backblazeValue, {200, "{}", {}, false});
    const ProbeRun manifest = shell("\"$APP\" --operator-prove backblaze-application-key");
    EXPECT_EQ(manifest.status, 0) << manifest.out;
    EXPECT_EQ(manifest.document().at("probeSource"), "manifest:backblaze");
    // Ties the proof to the exact recipe that was approved, by the same digest that the trust lane
    // registers.
    EXPECT_EQ(manifest.document().at("manifestDigest"), digestOf(backblazeRecipe));

    routeNowhere({"api.hetzner.cloud"}, provider.authority());
    EXPECT_EQ(shell("\"$APP\" --operator-prove hetzner-cloud-token").status, 3);

    // A name that does not exist ends with the usage status but still leaves an audit entry,
    // unlike the scope lane, whose failures add none.
    const ProbeRun unknown = shell("\"$APP\" --operator-prove no-such-credential");
    EXPECT_EQ(unknown.status, 64) << unknown.out;
    EXPECT_EQ(audit().front().outcome, OperatorAuditOutcome::unknownCredential);
    const ProbeRun unstored = shell("\"$APP\" --operator-prove github-operator-token");
    EXPECT_EQ(unstored.status, 1) << unstored.out;
    EXPECT_EQ(audit().front().outcome, OperatorAuditOutcome::notStored);
    const ProbeRun usage = shell("\"$APP\" --operator-prove");
    EXPECT_EQ(usage.status, 64);
    EXPECT_EQ(usage.document().at("message"), "Usage: Vantle --operator-prove <name>");

    // An audit that cannot be written does not stop the proof, and its receipt says so.
    routeTo(provider);
    // A directory under the audit file's name makes writing fail even for root, which changed
    // permission bits would not do. The reachable answer set at the start of the test still
    // applies.
    fs::remove(OperatorAuditStore().filePath());
    fs::create_directory(OperatorAuditStore().filePath());
    const ProbeRun unrecorded = shell("\"$TOOL\" operator prove hetzner-cloud-token");
    EXPECT_EQ(unrecorded.status, 0) << unrecorded.out << unrecorded.err;
    EXPECT_EQ(unrecorded.document().at("auditNote"), "The operator audit could not record this proof");
}

// A FIFO that tells whether any program opened it: a reader thread waits on it, so a program that
// takes a path from the variables below and opens it is seen, while one that opens nothing is not
// held up by it.
class OpenedPath {
public:
    explicit OpenedPath(fs::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
        // The thread uses this object through its captured pointer, so the object must stay where
        // it is until the thread is joined. That is why copying is ruled out below.
        watcher_ = std::thread([this] {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (!stopping_) opened_ = true;
            if (fd >= 0) ::close(fd);
        });
    }
    // Ends the watch when a test leaves early; destroying a std::thread that is still joinable
    // would terminate the whole test program.
    ~OpenedPath() { (void)opened(); }
    OpenedPath(const OpenedPath&) = delete;
    OpenedPath& operator=(const OpenedPath&) = delete;
    const fs::path& path() const { return path_; }
    // Whether a program opened the path before now; the watch ends.
    bool opened() {
        // Once the thread has been joined, further calls return the stored result, so the
        // destructor can call this again after a test has done so.
        if (watcher_.joinable()) {
            // Set before the write end is opened, so that the wake-up this method causes itself is
            // not counted as a program's.
            stopping_ = true;
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            watcher_.join();
            if (fd >= 0) ::close(fd);
        }
        return opened_;
    }

private:
    fs::path path_;
    // Atomic because the watcher thread and the thread that calls opened() both use these flags
    // without a lock.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> opened_{false};
    std::thread watcher_;
};

// libcurl and OpenSSL take these from the environment: a key log of every TLS secret, the trust
// anchors, a proxy and a configuration. The app and the tool start with none of the caller's, so
// the proof reaches the provider, trusting what the build trusts, and nothing opens the paths or
// connects to the proxy.
TEST_F(ProbeLanes, NoTLSOrProxyVariableOfTheCallerTakesEffect) {
    testing::TemporaryFolder folder{"vt-probe-environment"};
    standins::ProviderStandIn provider(folder.path(), {"api.hetzner.cloud"});
    store("hetzner-cloud-token", hetznerValue);
    routeTo(provider);
    provider.answerFor(hetznerValue, {200, "{}", {}, false});

    const standins::LoopbackListener proxy = standins::listenOnLoopback("the proxy stand-in");
    // Without this, the accept at the end of each round would wait for a connection that is not
    // supposed to come.
    ASSERT_EQ(::fcntl(proxy.descriptor, F_SETFL, O_NONBLOCK), 0);
    const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port);
    // Both entry points are tried, because each program is started with the caller's variables in
    // its own right.
    for (const std::string line : {"\"$TOOL\" operator prove hetzner-cloud-token", "\"$APP\" --operator-prove hetzner-cloud-token"}) {
        OpenedPath anchors(folder.path() / "anchors.pem");
        OpenedPath certificateFile(folder.path() / "certificate.pem");
        OpenedPath configuration(folder.path() / "openssl.cnf");
        // An ordinary path rather than a FIFO: a key log is created by whoever writes it, so the
        // file's absence is the proof.
        const fs::path keyLog = folder.path() / "keys.log";
        const std::vector<std::string> saved = network;
        network.insert(network.end(), {"SSLKEYLOGFILE=" + keyLog.string(), "CURL_CA_BUNDLE=" + anchors.path().string(),
                                       "SSL_CERT_FILE=" + certificateFile.path().string(), "OPENSSL_CONF=" + configuration.path().string(),
                                       "https_proxy=" + proxyURL, "HTTPS_PROXY=" + proxyURL, "all_proxy=" + proxyURL});
        const std::size_t sent = provider.requests().size();
        const ProbeRun proof = shell(line);
        network = saved;
        EXPECT_EQ(proof.status, 0) << line << ": " << proof.out << proof.err;
        EXPECT_EQ(provider.requests().size(), sent + 1) << line << ": the proof went straight to the provider";
        EXPECT_FALSE(fs::exists(keyLog)) << line << ": TLS secrets were logged";
        EXPECT_FALSE(anchors.opened()) << line << ": CURL_CA_BUNDLE was read";
        EXPECT_FALSE(certificateFile.opened()) << line << ": SSL_CERT_FILE was read";
        EXPECT_FALSE(configuration.opened()) << line << ": OPENSSL_CONF was read";
        // The kernel completes a connection to a listening socket before anyone accepts it, so one
        // made during the run would still be queued here. A negative result means that the queue
        // is empty.
        EXPECT_LT(::accept(proxy.descriptor, nullptr, nullptr), 0) << line << ": the proxy was asked";
        // The next round makes FIFOs under the same names, and mkfifo fails on a path that exists.
        // The watchers were joined by the opened() calls above, so no thread still uses the paths.
        fs::remove(anchors.path()), fs::remove(certificateFile.path()), fs::remove(configuration.path());
    }
    ::close(proxy.descriptor);
}

}  // namespace probelanes
}  // namespace vantle
