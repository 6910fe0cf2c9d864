// Tunnel faults read from ssh's error output, the fault receipt's rewrite and currency windows,
// and the key-offer ledger, on real files.

#include "AssistTestSupport.h"
#include "Vantle/Assist/AssistTunnelFaultReceipt.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace assisttest;
using vantle::testing::TemporaryFolder;

TEST(AssistTunnelDiagnosis, ClassifiesByTheFirstListThatMatches) {
    struct Case {
        std::string text;
        std::optional<AssistTunnelFault> fault;
    };
    const std::vector<Case> cases = {
        {"user@host: Permission denied (publickey).\r\n", AssistTunnelFault::keyNotInstalled},
        {"PERMISSION DENIED (PUBLICKEY)", AssistTunnelFault::keyNotInstalled},
        {"Permission denied (keyboard-interactive)", AssistTunnelFault::keyNotInstalled},
        {"Host key verification failed.\nConnection closed by remote host", AssistTunnelFault::hostKeyChanged},
        {"Permission denied (publickey).\nConnection closed by remote host", AssistTunnelFault::rendezvousUnreachable},
        {"ssh: connect to host 127.0.0.1 port 9: Connection refused", AssistTunnelFault::rendezvousUnreachable},
        {"Warning: remote port forwarding failed for listen port 49341", AssistTunnelFault::rendezvousPortBusy},
        {"", std::nullopt},
        {"debug1: all is well", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(AssistTunnelDiagnosis::classify(c.text), c.fault) << c.text;
}

TEST(AssistTunnelFaultReceipt, KeepsTheFirstTimeOfARepeatedFaultForFiveMinutes) {
    TemporaryFolder folder{"vt-fault"};
    const auto dir = std::optional<std::filesystem::path>(folder.path());
    const auto stored = [&] { return AssistTunnelFaultReceipt::current(at(base), dir); };
    const auto file = folder.path() / "assist-tunnel-fault.json";

    AssistTunnelFaultReceipt::record(AssistTunnelFault::keyNotInstalled, "A", at(base), dir);
    EXPECT_EQ(readText(file), R"({"at":1780000000,"fault":"key-not-installed","grantId":"A"})");
    EXPECT_EQ(modeOf(file), 0600u);
    AssistTunnelFaultReceipt::record(AssistTunnelFault::keyNotInstalled, "A", at(base + 299), dir);
    EXPECT_EQ(stored()->at, at(base));
    AssistTunnelFaultReceipt::record(AssistTunnelFault::keyNotInstalled, "B", at(base + 1), dir);
    EXPECT_EQ(stored()->grantId, "B");
    AssistTunnelFaultReceipt::record(AssistTunnelFault::keyNotInstalled, "B", at(base + 301), dir);
    EXPECT_EQ(stored()->at, at(base + 301));
    AssistTunnelFaultReceipt::record(AssistTunnelFault::rendezvousUnreachable, "B", at(base + 310), dir);
    EXPECT_EQ(stored()->fault, AssistTunnelFault::rendezvousUnreachable);

    // Current for 1800 s after its time, and when dated later than now.
    EXPECT_TRUE(AssistTunnelFaultReceipt::current(at(base + 310 + 1800), dir));
    EXPECT_FALSE(AssistTunnelFaultReceipt::current(at(base + 310 + 1801), dir));

    AssistTunnelFaultReceipt::clear(dir);
    EXPECT_FALSE(std::filesystem::exists(file));
    AssistTunnelFaultReceipt::clear(dir);
    // No folder: nothing is written, nothing is made.
    const auto missing = std::optional<std::filesystem::path>(folder.path() / "absent");
    AssistTunnelFaultReceipt::record(AssistTunnelFault::hostKeyChanged, "A", at(base), missing);
    EXPECT_FALSE(std::filesystem::exists(*missing));
}

TEST(AssistTunnelFaultReceipt, ReadsOnlyAWholeReceipt) {
    TemporaryFolder folder{"vt-fault"};
    const auto dir = std::optional<std::filesystem::path>(folder.path());
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"fault":"port-busy","grantId":"g","at":60,"extra":true})", true},
        {R"({"fault":"port-busy","grantId":"g","at":"60"})", false},
        {R"({"fault":"busy","grantId":"g","at":60})", false},
        {R"({"fault":"port-busy","grantId":"g","at":60.5})", false},
        {R"({"fault":"port-busy","at":60})", false},
        {R"(["port-busy"])", false},
    };
    for (const auto& [content, reads] : cases) {
        writeText(folder.path() / "assist-tunnel-fault.json", content);
        const auto record = AssistTunnelFaultReceipt::current(at(60), dir);
        EXPECT_EQ(record.has_value(), reads) << content;
        if (record) {
            EXPECT_EQ(*record, (AssistTunnelFaultReceipt::Record{AssistTunnelFault::rendezvousPortBusy, "g", at(60)}));
        }
    }
}

TEST(AssistTunnelKeyOfferLedger, KeepsOnlyTheGrantsItIsToldToAndReadsADamagedFileAsEmpty) {
    TemporaryFolder folder{"vt-offers"};
    const auto dir = std::optional<std::filesystem::path>(folder.path());
    const auto file = folder.path() / "assist-key-offers.json";
    AssistTunnelKeyOfferLedger::recordPublished("A", at(base), {"A", "B"}, dir);
    AssistTunnelKeyOfferLedger::recordPublished("B", at(base + 5), {"A", "B"}, dir);
    EXPECT_EQ(AssistTunnelKeyOfferLedger::entries(dir).size(), 2u);
    AssistTunnelKeyOfferLedger::recordPublished("B", at(base + 9), {"B"}, dir);
    EXPECT_EQ(AssistTunnelKeyOfferLedger::entries(dir), (std::map<std::string, BridgeDate>{{"B", at(base + 9)}}));
    EXPECT_EQ(modeOf(file), 0600u);

    writeText(file, R"({"A":1,"B":"2"})");
    EXPECT_TRUE(AssistTunnelKeyOfferLedger::entries(dir).empty());
    AssistTunnelKeyOfferLedger::recordPublished("C", at(base), {"A", "C"}, dir);
    EXPECT_EQ(readText(file), R"({"C":1780000000})");
}

}  // namespace
}  // namespace vantle
