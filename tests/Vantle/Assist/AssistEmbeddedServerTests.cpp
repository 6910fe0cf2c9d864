// The embedded server's configuration, receipt and event lines, and its supervisor against small
// stand-in servers (shell scripts) that answer with one receipt fault each.

#include "AssistTestSupport.h"
#include "Vantle/Assist/AssistEmbeddedServerProcess.h"
#include "Vantle/Assist/AssistKeychain.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Process/SftpServerLocation.h"
#include "support/AssistFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantle {
namespace {

using namespace assisttest;
using namespace std::chrono_literals;
using vantle::testing::TemporaryFolder;

TEST(AssistEmbeddedServer, EventLinesGiveEventsOnlyInTheirExactForm) {
    using Event = AssistEmbeddedServerEvent;
    const std::string h = "0f0e0d0c-0000-4000-8000-000000000001";
    const std::vector<std::pair<std::string, std::optional<Event>>> cases = {
        {"event session-open 7 g1", Event::opened(h + ":7", "g1")},
        {"event   session-close   007", Event::closed(h + ":7")},
        {"event session-kind +3 file-transfer", Event::activity(h + ":3", AssistSessionKind::fileTransfer)},
        {"event session-kind 3 shell", std::nullopt},
        {"event session-close 3 extra", std::nullopt},
        {"event session-open -1 g1", std::nullopt},
        {"event session-open 18446744073709551616 g1", std::nullopt},
        {"event session-open 1", std::nullopt},
        {"notice session-close 1", std::nullopt},
    };
    for (const auto& [line, event] : cases) EXPECT_EQ(AssistEmbeddedServerProcess::parseEvent(line, h), event) << line;
}

TEST(AssistEmbeddedServer, ReceiptValuesAndPorts) {
    const std::string receipt = "listening 127.0.0.1:49152\nhost-key  ssh-ed25519 AAAA \t\nsftp /usr/lib/openssh/sftp-server\n";
    EXPECT_EQ(AssistEmbeddedServerProcess::value("host-key", receipt), "ssh-ed25519 AAAA");
    EXPECT_EQ(AssistEmbeddedServerProcess::value("sftp", receipt), "/usr/lib/openssh/sftp-server");
    EXPECT_EQ(AssistEmbeddedServerProcess::value("missing", receipt), std::nullopt);
    const std::vector<std::pair<std::string, std::optional<int>>> ports = {{"listening 127.0.0.1:49152\n", 49152},
                                                                           {"listening [::1]:65535\n", 65535},
                                                                           {"listening 127.0.0.1:\n", std::nullopt},
                                                                           {"listening 127.0.0.1:x1\n", std::nullopt},
                                                                           {"sftp none\n", std::nullopt}};
    for (const auto& [text, port] : ports) EXPECT_EQ(AssistEmbeddedServerProcess::port(text), port) << text;
}

TEST(AssistEmbeddedServer, AdmittedGrantsConfigurationAndHostKeyLine) {
    const std::string key = keyLine();
    const std::string keysText = "# vantle-assist g2\nrestrict,pty " + key + " # vantle-assist=g2  \n" + "restrict,pty " + key +
                                 " # vantle-assist=g1\n# vantle-assist g1\nrestrict,pty # vantle-assist=g3\n" + "restrict,pty " + key +
                                 " # vantle-assist=gone\n";
    const auto grants = AssistEmbeddedServer::authorizedGrants({"g1", "g2", "g3"}, keysText);
    const std::string twoWords = key.substr(0, key.find(' ', 12));
    EXPECT_EQ(grants, (std::vector<AssistEmbeddedAuthorizedGrant>{{"g1", twoWords}, {"g2", twoWords}}));

    const SecretBytes seed(Bytes(32, 0x42));
    const std::string line = AssistEmbeddedServer::hostPublicKeyLine(seed);
    EXPECT_EQ(line.size(), 80u);
    const Bytes blob = *Base64::decode(line.substr(12));
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 15), (Bytes{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9'}));
    EXPECT_THROW(AssistEmbeddedServer::hostPublicKeyLine(SecretBytes(Bytes(31, 1))), AssistEmbeddedServerError);

    std::string seedHex;
    for (int i = 0; i < 32; ++i) seedHex += "42";
    const SecretBytes text = AssistEmbeddedServer::configurationText({grants[1], grants[0]}, &seed);
    EXPECT_EQ(exposedText(text), "bind 127.0.0.1:0\nauthorized-grant g1 " + twoWords + "\nauthorized-grant g2 " + twoWords +
                                     "\nhost-key-seed " + seedHex + "\nend\n");
    EXPECT_EQ(exposedText(AssistEmbeddedServer::configurationText(grants, nullptr)),
              "bind 127.0.0.1:0\nauthorized-grant g1 " + twoWords + "\nauthorized-grant g2 " + twoWords + "\nend\n");
    for (const std::string& bad : {std::string(129, 'a'), std::string("a b"), std::string("a/b"), std::string("a:b"), std::string()})
        EXPECT_THROW(AssistEmbeddedServer::configurationText({{bad, twoWords}}, nullptr), AssistEmbeddedServerError) << bad;
}

TEST(AssistEmbeddedServer, AStoredKeyTheServerCannotLoadAdmitsNoOneAndStopsNoOtherGrant) {
    // Blocks as an earlier build wrote them, before it read keys whole: g0's key names its type and
    // holds no key; g2's is of a type the server does not load.
    const std::string key = keyLine();
    const std::string keysText =
        "# vantle-assist g0\nrestrict,pty ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== # vantle-assist=g0\n"
        "restrict,pty " +
        key +
        " # vantle-assist=g1\n"
        "restrict,pty ssh-dss " +
        key.substr(12) +
        " # vantle-assist=g2\n"
        "restrict,pty " +
        otherKeyTypeLines[3] + " # vantle-assist=g3\n";
    const std::string twoWords = key.substr(0, key.find(' ', 12));
    EXPECT_EQ(AssistEmbeddedServer::authorizedGrants({"g0", "g1", "g2", "g3"}, keysText),
              (std::vector<AssistEmbeddedAuthorizedGrant>{{"g1", twoWords}, {"g3", otherKeyTypeLines[3]}}));
}

TEST(AssistEmbeddedServer, ASeedItemOfTheWrongLengthIsReplaced) {
    const auto keychain = testing::assistKeychainInMemory();
    const SecretBytes first = AssistEmbeddedServer::hostKeySeed(*keychain);
    EXPECT_TRUE(AssistEmbeddedServer::hostKeySeed(*keychain).equals(first));
    for (const std::string& stored : {std::string(62, 'a'), std::string(66, 'a'), std::string(64, 'z')}) {
        keychain->set(stored, AssistKeychain::hostKeySeedAccount);
        EXPECT_EQ(AssistEmbeddedServer::hostKeySeed(*keychain).size(), 32u);
        EXPECT_EQ(exposedText(*keychain->value(AssistKeychain::hostKeySeedAccount)).size(), 64u);
    }
}

// A stand-in server: a script that reads its configuration to "end", prints the receipt lines the
// test gives (with a pause where a line is empty), then keeps its output open until its input ends.
class StandInServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SftpServerLocation::find()) GTEST_SKIP() << "needs an sftp-server";
        hostLine = AssistEmbeddedServer::hostPublicKeyLine(AssistEmbeddedServer::hostKeySeed(*keychain));
    }
    std::function<std::optional<std::filesystem::path>()> script(const std::vector<std::string>& lines) {
        std::string body = "#!/bin/sh\nwhile read -r line; do [ \"$line\" = end ] && break; done\n";
        for (const std::string& line : lines) body += line.empty() ? "sleep 0.3\n" : "printf '%s' '" + line + "'\n";
        body += "cat >/dev/null\n";
        const auto path = folder.path() / ("server-" + std::to_string(++count));
        writeText(path, body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return [path] { return std::optional<std::filesystem::path>(path); };
    }
    std::string failure(const std::vector<std::string>& lines) {
        AssistEmbeddedServerProcess supervisor({.executable = script(lines), .keychain = keychain});
        try {
            (void)supervisor.ensureRunning({{"g1", "ssh-ed25519 AAAA"}}, nullptr);
        } catch (const AssistEmbeddedServerError& error) {
            return error.what();
        }
        return "started";
    }
    TemporaryFolder folder{"vt-standin"};
    std::shared_ptr<KeychainStore> keychain = testing::assistKeychainInMemory();
    std::string hostLine;
    int count = 0;
};

TEST_F(StandInServer, EachReceiptFaultFailsTheStart) {
    const std::string sftp = "sftp " + *SftpServerLocation::find() + "\n";
    const std::string key = "host-key " + hostLine + "\n";
    const std::string fixedPort = "listening 127.0.0.1:1024\n";
    EXPECT_EQ(failure({fixedPort, key, sftp}), "vt-assistd did not report a listening port: " + fixedPort + key + sftp);
    EXPECT_EQ(failure({key, sftp}), "vt-assistd did not report a listening port: " + key + sftp);
    const std::string open = "listening 127.0.0.1:65535\n";
    EXPECT_EQ(failure({open, key, "sftp none\n"}), "vt-assistd returned an invalid startup receipt: " + open + key + "sftp none\n");
    EXPECT_EQ(failure({open, "host-key ssh-ed25519 AAAA\n", sftp}),
              "vt-assistd returned an invalid startup receipt: " + open + "host-key ssh-ed25519 AAAA\n" + sftp);
    // The first piece ends inside the sftp line: the value is cut.
    const std::string cut = sftp.substr(0, 12);
    EXPECT_EQ(failure({open, key, cut, "", sftp.substr(12)}), "vt-assistd returned an invalid startup receipt: " + open + key + cut);
    // A port nobody listens on answers no banner.
    EXPECT_EQ(failure({open, key, sftp}), "vt-assistd did not answer an SSH banner on its reported loopback port 65535.");
    // An empty grant list stops and refuses.
    AssistEmbeddedServerProcess supervisor({.executable = script({}), .keychain = keychain});
    EXPECT_THROW((void)supervisor.ensureRunning({}, nullptr), AssistEmbeddedServerError);
}

TEST(AssistEmbeddedServerMonitor, DeliversTheLastLineWithoutALineFeedThenTheStopOnce) {
    auto pipe = FileDescriptor::makePipe();
    ASSERT_TRUE(pipe);
    const std::string output = "event session-open 1 g1\nnoise\nevent session-close 1";
    ASSERT_EQ(pipe->writeEnd.get() >= 0, true);
    (void)writeAllNoSignal(pipe->writeEnd.get(), ByteView(reinterpret_cast<const std::uint8_t*>(output.data()), output.size()));
    pipe->writeEnd.reset();
    std::vector<AssistEmbeddedServerEvent> events;
    AssistEmbeddedServerProcess::monitorEvents(std::move(pipe->readEnd), "h",
                                               [&](const AssistEmbeddedServerEvent& e) { events.push_back(e); });
    EXPECT_EQ(events, (std::vector<AssistEmbeddedServerEvent>{AssistEmbeddedServerEvent::opened("h:1", "g1"),
                                                              AssistEmbeddedServerEvent::closed("h:1"),
                                                              AssistEmbeddedServerEvent::helperStopped("h")}));
}

}  // namespace
}  // namespace vantle
