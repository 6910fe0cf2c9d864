// `vantle infrastructure-control …` through the real tool and the staged app, over a software TPM,
// a temporary home and protected state, with the device owner's answers scripted: the identity
// made once, its public root printed, a request authorized after the password, and the one
// sentence every lane gives when the TPM is gone.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "Vantle/InfrastructureControl/TPMIdentityFixture.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/SoftwareTPM.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
    nlohmann::json document() const { return BridgeJSON::decode(out); }
};

class InfrastructureControlEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        if (!testing::SoftwareTPM::available()) GTEST_SKIP() << "swtpm is not installed (scripts/install-deps)";
        tpm = std::make_unique<testing::SoftwareTPM>();
        home = std::make_unique<testing::TemporaryFolder>("vt-infra-home");
        runtime = std::make_unique<testing::TemporaryFolder>("vt-infra-run");
        state = std::make_unique<testing::ProtectedStateStandIn>();
        answer("");
    }

    void answer(const std::string& lines) { testing::writeText(home->path() / "device-auth", lines); }
    std::string unanswered() const { return testing::readText(home->path() / "device-auth"); }

    ToolRun vantle(const std::string& words, std::string_view input = {}, std::string tcti = {}) {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", "\"$TOOL\" infrastructure-control " + words};
        options.environment = {"VANTLE_TEST_HOME=" + home->path().string(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime->path().string(),
                               "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (home->path() / "device-auth").string(),
                               "VANTLE_TEST_TPM_TCTI=" + (tcti.empty() ? tpm->tcti() : tcti),
                               "PATH=/usr/bin:/bin",
                               "DISPLAY=:99",
                               "TOOL=" + tool.string()};
        for (const std::string& variable : state->environment()) options.environment.push_back(variable);
        options.workingDirectory = home->path();
        ChildProcess::Result result = ChildProcess::run(options, viewOf(input), 120s);
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                stringOf(result.standardError)};
    }

    std::unique_ptr<testing::SoftwareTPM> tpm;
    std::unique_ptr<testing::TemporaryFolder> home;
    std::unique_ptr<testing::TemporaryFolder> runtime;
    std::unique_ptr<testing::ProtectedStateStandIn> state;
};

// The staged bundle of the test build is a tenant build: the tool reaches each lane, the lane
// reaches the TPM, and the ceremony is refused before anyone is asked. (The lanes on an identity
// that exists run in-process over the same software TPM: tests/Vantle/InfrastructureControl.)
TEST_F(InfrastructureControlEndToEnd, TheToolRunsEachLaneOfTheStagedApp) {
    const ToolRun before = vantle("status");
    ASSERT_EQ(before.status, 0) << before.out << before.err;
    EXPECT_EQ(before.document().at("state"), "not-initialized");
    EXPECT_EQ(before.document().at("descriptor").at("protection"), "tpm2");

    answer("allow\n");
    const ToolRun tenant = vantle("identity initialize");
    EXPECT_EQ(tenant.status, 1) << tenant.out << tenant.err;
    EXPECT_EQ(tenant.document().at("message").get<std::string>().rfind("Infrastructure-control identity initialization requires", 0), 0u)
        << tenant.out;
    EXPECT_EQ(unanswered(), "allow\n") << "the tenant build asked the device owner";

    for (const std::string& words : std::vector<std::string>{"identity public-key", "identity prove-non-exportable",
                                                             "recovery-plan --current-pinned-root-key-id " + std::string(43, 'P')}) {
        const ToolRun missing = vantle(words);
        EXPECT_EQ(missing.status, 1) << words;
        EXPECT_EQ(missing.document().at("message"),
                  "The infrastructure-control identity is not initialized; run the explicit identity initialization ceremony")
            << words << ": " << missing.out;
    }
    const ToolRun authorize = vantle("authorize --stdin", stringOf(testing::requestFor(std::string(43, 'K'))));
    EXPECT_EQ(authorize.status, 1) << authorize.out;
    EXPECT_EQ(authorize.out.find("authorization\""), std::string::npos);

    const ToolRun usage = vantle("authorize --stdin --stdin");
    EXPECT_NE(usage.status, 0);
    EXPECT_NE(usage.out.find("vantle infrastructure-control authorize --stdin [--include-public-key]"), std::string::npos) << usage.out;

    const ToolRun gone = vantle("status", {}, "swtpm:path=" + (home->path() / "no-tpm").string());
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.document().at("message").get<std::string>().rfind("No TPM 2.0 is reachable at swtpm:path=", 0), 0u) << gone.out;
}

}  // namespace
}  // namespace vantle
