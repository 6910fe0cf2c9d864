// The decisions of `assist ssh` that need no server: what a grant's pin writes, which names are
// refused before ssh sees them, the live key scan's arguments and reading, fingerprints as ssh
// prints them, and what follows an ssh run that ended with 255.

#include "VantleAgent/AssistSSHCommand.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using namespace AssistSSHCommand;
using testing::TemporaryFolder;

// Returns the file's text unchanged, line ends included. A file that cannot be opened gives an
// empty string and no error, so a missing key file shows up only in the comparisons made later.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh ed25519 key line from ssh-keygen, and the fingerprint ssh-keygen prints for it.
struct GeneratedKey {
    // The public key as one line with no line end: type, key data and comment, parted by blanks.
    std::string line;
    std::string fingerprint;
};
// Runs ssh-keygen twice: first to write the key pair as `name` and `name`.pub, then to list the
// public half. A name can be used once per folder, since ssh-keygen asks before it overwrites a
// file. The check is an EXPECT because gtest's ASSERT macros need a function that returns void.
GeneratedKey generatedKey(const TemporaryFolder& folder, const std::string& name) {
    const auto file = folder.path() / name;
    ChildProcessOptions options;
    options.executable = "/usr/bin/ssh-keygen";
    options.environment = {"PATH=/usr/bin:/bin"};
    // The empty passphrase keeps ssh-keygen from asking for one. The comment holds no blank as
    // long as `name` has none, which lets the tests cut it off at the last blank of the line.
    options.arguments = {"-q", "-t", "ed25519", "-N", "", "-C", "comment-" + name, "-f", file.string()};
    EXPECT_EQ(ChildProcess::run(options, {}, 30s).status.code, 0);
    options.arguments = {"-l", "-E", "sha256", "-f", file.string() + ".pub"};
    const auto listed = ChildProcess::run(options, {}, 30s);
    std::istringstream words(std::string(listed.standardOutput.begin(), listed.standardOutput.end()));
    std::string bits, fingerprint;
    // A listing has the form `256 SHA256:... comment-host (ED25519)`, so the second word is the
    // fingerprint, hash name included.
    words >> bits >> fingerprint;
    // The line end has to go: tests append text to this line, and a pin containing a line end
    // counts as no pin at all.
    std::string line = readText(file.string() + ".pub");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return {line, fingerprint};
}

// A recipe whose names and ports all pass requirePlainNames. Tests change single members of it, so
// a different result can be traced to that change.
AssistSSH::Recipe recipe(std::optional<std::string> hostKey) {
    AssistSSH::Recipe r;
    r.grant.requestId = "g1";
    r.grant.responderDisplayName = "Ana";
    r.grant.groupDisplayName = "Family";
    // 1,780,000,000 seconds after the start of 1970 is 2026-05-28T20:26:40Z, the text the test of
    // unreachable peers looks for.
    r.grant.expiresAt = BridgeDate{} + std::chrono::seconds(1'780'000'000);
    r.grant.sshHost = "connector.example";
    r.grant.sshPort = 40022;
    r.grant.localUser = "ana";
    r.grant.hostPublicKey = std::move(hostKey);
    // The jump port 2222 differs from the rendezvous port 40022, so swapping the two would show in
    // the scan's arguments.
    r.jump = {"root", "connector.example", 2222, "/home/op/.ssh/jump"};
    r.operatorIdentityFile = "/home/op/.ssh/id_ed25519";
    r.knownHostsFile = "/home/op/.ssh/vt-assist/known_hosts-40022-ana";
    r.controlPath = "/home/op/.ssh/controlmasters/vt-assist-%C";
    // Asks only whether a string was given, not whether it can serve as a pin: an empty string or
    // a key with a line end gives `grant` here too.
    r.hostKeySource = r.grant.hostPublicKey ? AssistSSH::HostKeySource::grant : AssistSSH::HostKeySource::missing;
    return r;
}

TEST(AssistSSHCommand, FingerprintsAreTheOnesSSHPrints) {
    TemporaryFolder folder{"vt-assist-ssh-keys"};
    const auto key = generatedKey(folder, "host");
    EXPECT_EQ(fingerprint(key.line), key.fingerprint);
    // Swaps `comment-host` for another comment after the last blank; type and key data alone
    // decide whether two lines hold the same key.
    EXPECT_TRUE(sameKey(key.line, key.line.substr(0, key.line.rfind(' ')) + " another-comment"));
    EXPECT_FALSE(sameKey(key.line, generatedKey(folder, "other").line));
    // In order: nothing, a type without data, data that is not base64, and two keys in one string.
    // Each has to give no fingerprint, not a partial one.
    for (const std::string& bad : std::vector<std::string>{"", "ssh-ed25519", "ssh-ed25519 !!!", key.line + "\n" + key.line})
        EXPECT_FALSE(fingerprint(bad)) << bad;
}

TEST(AssistSSHCommand, APinThatWouldWriteMoreThanOneLineCountsAsNone) {
    const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGood";
    struct Case {
        std::optional<std::string> hostKey;
        std::string content;
    };
    // `[localhost]:40022` is how known_hosts writes a host on a port other than 22. A line end
    // inside the key would start a second entry, here one that accepts another key for the same
    // host and port. The zero byte is added as a one-character string because a plain literal
    // would stop at it.
    const std::vector<Case> cases = {
        {key, "[localhost]:40022 " + key + "\n"},
        {std::nullopt, ""},
        {"", ""},
        {key + "\n[localhost]:40022 ssh-ed25519 AAAAattacker", ""},
        {key + "\r", ""},
        {key + std::string(1, '\0') + "x", ""},
    };
    for (const auto& c : cases) {
        const auto r = recipe(c.hostKey);
        EXPECT_EQ(knownHostsContent(r.grant), c.content);
        // Both functions must agree: a pin is reported exactly when a line would be written for
        // it.
        EXPECT_EQ(pinnedHostKey(r.grant).has_value(), !c.content.empty());
    }
    // The printed receipt says the same.
    auto r = recipe(key + "\n");
    // recipe() has put `grant` here because a string is present. Asking pinnedHostKey instead
    // gives `missing`, as the trailing line end spoils the pin.
    r.hostKeySource = pinnedHostKey(r.grant) ? AssistSSH::HostKeySource::grant : AssistSSH::HostKeySource::missing;
    const PrintReceipt receipt = PrintReceipt::of(r);
    EXPECT_EQ(receipt.hostKeySource, AssistSSH::HostKeySource::missing);
    EXPECT_FALSE(receipt.hostPublicKeyPresent);
}

// The comparison covers the whole text, so a new member, a changed note or another order fails it.
// Members come out sorted by name, not in the order they are set here; `command`, `note` and
// `status` are supplied by the receipt itself.
TEST(AssistSSHCommand, ThePrintedReceiptIsThisExactDocument) {
    PrintReceipt receipt;
    receipt.peer = "Ana";
    receipt.localUser = "ana";
    receipt.sshHost = "connector.example";
    receipt.sshPort = 40022;
    receipt.jumpUser = "root";
    receipt.requestId = "req-1";
    receipt.expiresAt = BridgeDate{std::chrono::sys_days{std::chrono::year{2026} / 3 / 14}};
    receipt.hostKeySource = AssistSSH::HostKeySource::liveProven;
    receipt.hostPublicKeyPresent = true;
    EXPECT_EQ(BridgeJSON::encodeString(receipt.bridgeJSON()),
              R"({"command":"assist-ssh","expiresAt":"2026-03-14T00:00:00Z","hostKeySource":"liveProven","hostPublicKeyPresent":true,)"
              R"("jumpUser":"root","localUser":"ana","note":"This command is the operator path. Do not reconstruct ProxyJump. )"
              R"(grant.sshUser is the peer tunnel account, never the jump user.","peer":"Ana","requestId":"req-1",)"
              R"("sshHost":"connector.example","sshPort":40022,"status":"ok"})");
}

TEST(AssistSSHCommand, NamesThatWouldReachSSHOrTheShellAsSyntaxAreRefused) {
    // The unchanged recipe has to pass first; otherwise the refusals below could come from
    // something all the cases share.
    EXPECT_NO_THROW(requirePlainNames(recipe(std::nullopt)));
    struct Case {
        const char* what;
        void (*change)(AssistSSH::Recipe&);
    };
    // Host cases set the grant's host and the jump host alike, so a refusal cannot come from the
    // two differing. A leading hyphen matters even without blanks or quotes, because ssh would
    // read the word as an option. Ports are checked at both ends: 0 is too low, and 70000 is above
    // 65535.
    const std::vector<Case> hostile = {
        {"host with a blank", [](AssistSSH::Recipe& r) { r.grant.sshHost = r.jump.host = "connector example"; }},
        {"host with a quote", [](AssistSSH::Recipe& r) { r.grant.sshHost = r.jump.host = "conn'ector"; }},
        {"host with ;", [](AssistSSH::Recipe& r) { r.grant.sshHost = r.jump.host = "a;touch /tmp/x"; }},
        {"host with $()", [](AssistSSH::Recipe& r) { r.grant.sshHost = r.jump.host = "$(touch /tmp/x)"; }},
        {"host as an option", [](AssistSSH::Recipe& r) { r.grant.sshHost = r.jump.host = "-oProxyCommand=touch /tmp/x"; }},
        {"account as a path", [](AssistSSH::Recipe& r) { r.grant.localUser = "../../.bashrc"; }},
        {"account as an option", [](AssistSSH::Recipe& r) { r.grant.localUser = "-oX"; }},
        {"jump user with a quote", [](AssistSSH::Recipe& r) { r.jump.user = "ro'ot"; }},
        {"jump user as an option", [](AssistSSH::Recipe& r) { r.jump.user = "-oProxyCommand=touch /tmp/x"; }},
        {"rendezvous port 0", [](AssistSSH::Recipe& r) { r.grant.sshPort = 0; }},
        {"jump port too large", [](AssistSSH::Recipe& r) { r.jump.port = 70000; }},
    };
    for (const auto& c : hostile) {
        // A new recipe for each case keeps one change from hiding behind an earlier one.
        auto r = recipe(std::nullopt);
        c.change(r);
        EXPECT_THROW(requirePlainNames(r), UnsafeRecipeError) << c.what;
    }
}

TEST(AssistSSHCommand, TheScanAsksTheJumpHostForTheRendezvousPortsEd25519Key) {
    EXPECT_EQ(scanArguments(recipe(std::nullopt)),
              (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "LogLevel=ERROR", "-p", "2222", "-i",
                                        "/home/op/.ssh/jump", "root@connector.example", "ssh-keyscan -T 8 -p 40022 -t ed25519 127.0.0.1"}));
    struct Case {
        std::string output;
        std::optional<std::string> key;
    };
    // The result is type and data joined by one blank, whatever parted them. In the second case
    // blank lines and the RSA key are passed over, tabs count as separators and `extra` is
    // dropped. A line that lacks key data gives no key.
    const std::vector<Case> cases = {
        {"# 127.0.0.1:40022 SSH-2.0-OpenSSH_9.2\n[127.0.0.1]:40022 ssh-ed25519 AAAAkey\n", "ssh-ed25519 AAAAkey"},
        {"\n\n127.0.0.1  ssh-rsa AAAArsa\n127.0.0.1\tssh-ed25519\tAAAAsecond extra\n", "ssh-ed25519 AAAAsecond"},
        {"127.0.0.1 ssh-ed25519\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseScan(c.output), c.key) << c.output;
}

TEST(AssistSSHCommand, AfterSSHEndedWith255OnlyTheScanExplainsAndNothingIsTrusted) {
    TemporaryFolder folder{"vt-assist-ssh-outcome"};
    const auto pinned = generatedKey(folder, "pinned");
    const auto impostor = generatedKey(folder, "impostor");
    const auto r = recipe(pinned.line);
    AssistSSH::Grant other = r.grant;
    other.requestId = "g2";
    other.responderDisplayName = "Bo";
    AssistSSH::Grant elsewhere = other;
    elsewhere.requestId = "g3";
    // A space keeps the name from turning up inside a base64 fingerprint by chance.
    elsewhere.responderDisplayName = "Cy Lee";
    // Same grant list, other port: this peer must not be blamed for what answers on 40022.
    elsewhere.sshPort = 40023;

    // No answer: the peer's computer is away; the grant's expiry is named.
    const Outcome away = afterUnreachable(r, {r.grant}, std::nullopt);
    EXPECT_EQ(away.status, 255);
    EXPECT_TRUE(away.standardError.starts_with("assist ssh: Ana's computer did not answer through the tunnel.\n"));
    EXPECT_NE(away.standardError.find("The grant is valid until 2026-05-28T20:26:40Z."), std::string::npos) << away.standardError;

    // The pinned key itself answers: ssh's own failure, nothing to add.
    EXPECT_EQ(afterUnreachable(r, {r.grant}, pinned.line.substr(0, pinned.line.rfind(' '))), (Outcome{255, ""}));

    // Another key answers: 17, both fingerprints, and the peer sharing the port is named.
    const Outcome mismatch = afterUnreachable(r, {r.grant, other, elsewhere}, impostor.line);
    // 17 replaces ssh's 255 only when a pin exists and a different key answered, so a caller can
    // tell this case from an ordinary failure.
    EXPECT_EQ(mismatch.status, 17);
    EXPECT_NE(mismatch.standardError.find("differs from the one Ana's grant pinned"), std::string::npos);
    EXPECT_NE(mismatch.standardError.find("Pinned: " + pinned.fingerprint + "\n"), std::string::npos) << mismatch.standardError;
    EXPECT_NE(mismatch.standardError.find("Live:   " + impostor.fingerprint + "\n"), std::string::npos);
    // The list passed in also holds Ana's own grant on this port, yet only Bo is named as sharing
    // it.
    EXPECT_NE(mismatch.standardError.find("Port 40022 is also granted to Bo; that tunnel answered, not Ana's."), std::string::npos);
    EXPECT_EQ(mismatch.standardError.find("Cy Lee"), std::string::npos);

    // Without a pin there is nothing to compare.
    EXPECT_EQ(afterUnreachable(recipe(std::nullopt), {}, impostor.line), (Outcome{255, ""}));
}

}  // namespace
}  // namespace vantle
