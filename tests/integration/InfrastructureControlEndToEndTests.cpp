// `vantle infrastructure-control …` through the real tool and the staged app, over a software TPM,
// a temporary home and protected state, with the device owner's answers scripted: the identity
// made once, its public root printed, a request authorized after the password, the one sentence
// every lane gives when the TPM is gone, and the one-time move of an older version's receipt log
// from the home into the protected state at the app's start.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizationReceiptStore.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "Vantle/InfrastructureControl/TPMIdentityFixture.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/SoftwareTPM.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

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

using ReceiptStore = InfrastructureControlAuthorizationReceiptStore;

std::string receiptLine(std::int64_t generation, const std::string& caller) {
    const InfrastructureControlAuthorizationReceipt receipt(std::string(43, 'K'), generation, std::string(64, 'a'), std::string(64, 'b'),
                                                            1'766'000'000 + generation, caller);
    return stringOf(BridgeJSON::encode(receipt.toJSON())) + "\n";
}

// What the person's own programs write where older versions kept the receipt log.
void plantInTheHome(const fs::path& home, const std::string& lines) {
    const fs::path log = home / ".local/share/Vantle/InfrastructureControl/v1";
    fs::create_directories(log);
    for (fs::path folder = log; folder != home; folder = folder.parent_path())
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    testing::writeText(log / std::string(ReceiptStore::fileName), lines);
    fs::permissions(log / std::string(ReceiptStore::fileName), fs::perms(0600), fs::perm_options::replace);
}

// The log an older version left in the home is moved in once, on an account where an older
// version ran (its device identity is there before this start); on a fresh account a log found
// there was planted, and is never taken in. Either way, what is planted after the first start
// stays out, and the lane that started the app is answered as ever.
void expectAdoptionOnlyWhereAnOlderVersionRan(const fs::path& home, bool olderVersionRan,
                                              const std::function<ToolRun(const std::string&)>& vantle) {
    const std::string older = receiptLine(1, "deploy-tool") + receiptLine(2, "deploy-tool");
    if (olderVersionRan)
        ProtectedFolder::open("Device/v1").writeAtomically("device.key", P256SigningKey::generate().rawRepresentation().exposedView());
    plantInTheHome(home, older);
    const fs::path homeLog = home / ".local/share/Vantle/InfrastructureControl/v1" / std::string(ReceiptStore::fileName);

    const ToolRun first = vantle("status");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.document().at("state"), "not-initialized");
    EXPECT_EQ(ReceiptStore().receipts().size(), olderVersionRan ? 2u : 0u);
    EXPECT_EQ(fs::exists(homeLog), !olderVersionRan);
    EXPECT_TRUE(fs::exists(ReceiptStore().directoryPath() / ".adopted-from-home-authorization-receipts.jsonl"));

    plantInTheHome(home, older + receiptLine(3, "forged-enrollment"));
    const ToolRun again = vantle("status");
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    const auto receipts = ReceiptStore().receipts();
    EXPECT_EQ(receipts.size(), olderVersionRan ? 2u : 0u);
    for (const auto& receipt : receipts) EXPECT_NE(receipt.caller, "forged-enrollment");
    EXPECT_TRUE(fs::exists(homeLog)) << "nothing of the agent's is removed";
}

TEST_F(InfrastructureControlEndToEnd, AHomeReceiptLogPlantedOnAFreshAccountIsNotAdopted) {
    expectAdoptionOnlyWhereAnOlderVersionRan(home->path(), false, [this](const std::string& words) { return vantle(words); });
}

TEST_F(InfrastructureControlEndToEnd, AHomeReceiptLogAnOlderVersionLeftIsAdoptedOnce) {
    expectAdoptionOnlyWhereAnOlderVersionRan(home->path(), true, [this](const std::string& words) { return vantle(words); });
}

}  // namespace
}  // namespace vantle
