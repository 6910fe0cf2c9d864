#include "AssistFixtures.h"
#include "VantleAssistProtocol/AssistSSH.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::at;
namespace fs = std::filesystem;

// Builds a grant from the few values a test cares about. Without a request id it gets name and
// port, so Al at 49340 becomes "Al-49340", which the picking table uses to tell which grant was
// chosen.
AssistSSH::Grant grantOf(std::string name, std::string account, std::int64_t port, std::int64_t expires = 10'000,
                         std::string host = "connector.example", std::string requestId = "") {
    AssistSSH::Grant grant;
    // This has to come before the next line, which moves name away.
    grant.requestId = requestId.empty() ? name + "-" + std::to_string(port) : requestId;
    grant.responderDisplayName = std::move(name);
    grant.groupDisplayName = "Team";
    grant.expiresAt = at(expires);
    grant.sshHost = std::move(host);
    grant.sshPort = port;
    grant.localUser = std::move(account);
    return grant;
}

AssistSSH::Recipe fixedRecipe() {
    AssistSSH::Recipe recipe;
    recipe.grant = grantOf("Alice", "bob", 49342);
    // The key path holds a space, a quote and a percent sign. The first two matter to the shell
    // that runs the proxy command, the last to ssh, which expands percent sequences in it.
    recipe.jump = {"ops", "connector.example", 2222, "/home/op/jump keys/it's 50%"};
    recipe.operatorIdentityFile = "/home/op/.ssh/id_ed25519";
    recipe.knownHostsFile = "/home/op/.ssh/vt-assist/known_hosts-49342-bob";
    recipe.controlPath = "/home/op/.ssh/controlmasters/vt-assist-%C";
    recipe.hostKeySource = AssistSSH::HostKeySource::grant;
    return recipe;
}

const std::string fixedProxyCommand =
    "ssh -o BatchMode=yes -o IdentitiesOnly=yes -o LogLevel=ERROR -p 2222 -W 127.0.0.1:49342 -i "
    "'/home/op/jump keys/it'\\''s 50%%' ops@connector.example";

TEST(AssistSSH, ArgumentListIsTheThirtyElementsAndTheRemoteCommand) {
    // The comparison covers the order as well as the content. The -- ends the options, so what
    // follows is read as the destination even if it began with a dash, and the remote words come
    // after that.
    const std::vector<std::string> expected = {
        "-o", "ProxyCommand=" + fixedProxyCommand,
        "-p", "49342",
        "-i", "/home/op/.ssh/id_ed25519",
        "-o", "IdentitiesOnly=yes",
        "-o", "UserKnownHostsFile=/home/op/.ssh/vt-assist/known_hosts-49342-bob",
        "-o", "GlobalKnownHostsFile=/dev/null",
        "-o", "StrictHostKeyChecking=yes",
        "-o", "BatchMode=yes",
        "-o", "ConnectTimeout=20",
        "-o", "ServerAliveInterval=15",
        "-o", "ControlMaster=auto",
        "-o", "ControlPath=/home/op/.ssh/controlmasters/vt-assist-%C",
        "-o", "ControlPersist=10m",
        "-o", "LogLevel=ERROR",
        "--", "bob@localhost",
    };
    // Fourteen pairs, the -- and the destination make 30. The assertion guards the table above,
    // not the code under test.
    ASSERT_EQ(expected.size(), 30u);
    EXPECT_EQ(AssistSSH::sshArguments(fixedRecipe(), {}), expected);
    std::vector<std::string> withCommand = expected;
    // The second word holds a semicolon and a space and must stay a single element, with no
    // quoting added.
    withCommand.insert(withCommand.end(), {"uname", "-a; rm"});
    EXPECT_EQ(AssistSSH::sshArguments(fixedRecipe(), {"uname", "-a; rm"}), withCommand) << "remote words pass unchanged";

    AssistSSH::Recipe noJumpKey = fixedRecipe();
    // Without a jump key the -i pair disappears from inside the proxy command, while the outer -i
    // keeps its place at index 4, after the ProxyCommand and port pairs.
    noJumpKey.jump.identityFile.reset();
    EXPECT_EQ(AssistSSH::sshArguments(noJumpKey, {})[1],
              "ProxyCommand=ssh -o BatchMode=yes -o IdentitiesOnly=yes -o LogLevel=ERROR -p 2222 -W 127.0.0.1:49342 ops@connector.example");
    EXPECT_EQ(AssistSSH::sshArguments(noJumpKey, {})[4], "-i") << "the operator's own key is always named";
}

// Runs ssh -G, which prints the settings the client arrived at, one name and value to a line, and
// exits without connecting. Naming /dev/null with -F keeps the configuration files of the user and
// the system out of the result. A failed run adds an expectation failure with the client's error
// text, and the settings may then be empty.
std::map<std::string, std::string> sshConfiguration(const std::vector<std::string>& arguments, const fs::path& home) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/ssh";
    options.arguments = {"-G", "-F", "/dev/null"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = {"PATH=/usr/bin:/bin", "HOME=" + home.string()};
    const auto result = ChildProcess::run(options, {}, std::chrono::seconds(30));
    EXPECT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardError);
    std::map<std::string, std::string> settings;
    std::istringstream lines(stringOf(result.standardOutput));
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        // The name ends at the first space, so a value may hold spaces, as the proxy command does.
        // For a name that is printed more than once, emplace keeps the first value.
        if (space != std::string::npos) settings.emplace(line.substr(0, space), line.substr(space + 1));
    }
    return settings;
}

TEST(AssistSSH, TheOpenSSHClientReadsTheRecipeAsMeant) {
    testing::TemporaryFolder home("vt-assist-ssh");
    const auto settings = sshConfiguration(AssistSSH::sshArguments(fixedRecipe(), {}), home.path());
    EXPECT_EQ(settings.at("port"), "49342");
    EXPECT_EQ(settings.at("user"), "bob");
    EXPECT_EQ(settings.at("hostname"), "localhost");
    EXPECT_EQ(settings.at("userknownhostsfile"), "/home/op/.ssh/vt-assist/known_hosts-49342-bob");
    EXPECT_EQ(settings.at("globalknownhostsfile"), "/dev/null");
    // The client prints some values in its own form: yes comes back as true here, and the 10m of
    // ControlPersist as 600 seconds.
    EXPECT_EQ(settings.at("stricthostkeychecking"), "true");
    EXPECT_EQ(settings.at("batchmode"), "yes");
    EXPECT_EQ(settings.at("controlpersist"), "600");
    // Percent sequences are not expanded in this output, so the doubled sign is still there and
    // the text can be compared as it was passed.
    EXPECT_EQ(settings.at("proxycommand"), fixedProxyCommand);
}

// The stream is flushed and closed when the function returns, so the caller can read the file at
// once.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// The extra text goes in just before the closing brace and so has to begin with its own comma. The
// name and expiry are pasted in unescaped and must not hold quotes.
std::string storedGrant(const std::string& name, const std::string& expires, const std::string& extra) {
    return R"({"requestId":")" + name + R"(-1","responderDisplayName":")" + name + R"(","groupDisplayName":"Team","expiresAt":")" +
           expires + R"(","sshHost":"connector.example","sshPort":49341)" + extra + "}";
}

TEST(AssistSSH, LoadingAndChoosingTable) {
    // The grants are read where the app keeps them, in its protected folder.
    testing::ProtectedStateStandIn state;
    testing::TemporaryFolder folder("vt-assist-grants");
    const ProtectedFolder records = ProtectedFolder::open(std::filesystem::path(AssistSSH::storeFolder));
    const fs::path store = records.path() / std::string(AssistSSH::storeFileName);
    // A store text replaces the one before it, so each step below starts from exactly the grants
    // it names.
    const auto storeText = [&](const std::string& text) { records.writeAtomically(AssistSSH::storeFileName, viewOf(text)); };
    const BridgeDate now = at(1'772'357'400);  // 2026-03-01T09:30:00Z
    const std::string live = "2026-03-02T09:30:00Z";
    // The same instant as now, to test the boundary: a grant whose expiry equals now is already
    // expired. The live ones end a day later.
    const std::string exactlyNow = "2026-03-01T09:30:00Z";

    struct LoadCase {
        const char* name;
        std::optional<std::string> file;
        std::string sentence;
    };
    // The sentence shows how far a load got: no file, no grants, none unexpired, or a live grant
    // without an account. In the fourth row Ana's grant is good, yet Bob's null account stops the
    // load instead of being left out.
    const std::vector<LoadCase> loads = {
        {"no file", std::nullopt, "No outbound assist-grant store on this computer. Approve a grant first."},
        {"an empty array", "[]", "The outbound assist-grant store is empty. Approve a grant first."},
        {"a grant expiring exactly now", "[" + storedGrant("Ana", exactlyNow, R"(,"localUser":"ana")") + "]",
         "No unexpired outbound assist grant. Presence offline is not this error \xE2\x80\x94 request-access if the window ended."},
        {"a live grant without localUser fails the whole load",
         "[" + storedGrant("Ana", live, R"(,"localUser":"ana")") + "," + storedGrant("Bob", live, R"(,"localUser":null)") + "]",
         "Grant for Bob has no localUser; cannot land a session."},
        {"an empty localUser is none", "[" + storedGrant("Cy", live, R"(,"localUser":"")") + "]",
         "Grant for Cy has no localUser; cannot land a session."},
    };
    for (const auto& c : loads) {
        // Each row begins without a store, so the first one meets a missing file and none sees the
        // text of the row before. Removing a file that is not there is no error.
        fs::remove(store);
        if (c.file) storeText(*c.file);
        try {
            AssistSSH::loadGrants(AssistSSH::readStoredGrants(), now);
            ADD_FAILURE() << c.name;
        } catch (const AssistSSH::SelectionError& error) {
            EXPECT_EQ(error.what(), c.sentence) << c.name;
        }
    }

    // An expired grant without an account is skipped; duplicates of one endpoint collapse to the
    // later expiry; the result is sorted by display name.
    storeText("[" + storedGrant("Old", exactlyNow, "") + "," + storedGrant("Alice", live, R"(,"localUser":"alice","extra":1)") + "," +
              storedGrant("Alice", "2026-03-05T00:00:00Z", R"(,"localUser":"alice","project":"acme")") + "," +
              storedGrant("Al", live, R"(,"localUser":"al","hostPublicKey":"ssh-ed25519 AAAA")") + "]");
    // Of the four entries Old drops out and the two for Alice become one, which leaves Al and
    // Alice. The member named extra is not one the loader needs, and it does not fail the load.
    const auto grants = AssistSSH::loadGrants(AssistSSH::readStoredGrants(), now);
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].responderDisplayName, "Al");
    EXPECT_EQ(grants[0].hostPublicKey, std::optional<std::string>("ssh-ed25519 AAAA"));
    EXPECT_EQ(grants[1].project, std::optional<std::string>("acme")) << "the later expiry of one endpoint wins";

    // The file is reached without following a link.
    writeText(folder.path() / "elsewhere.json", "[" + storedGrant("Ana", live, R"(,"localUser":"ana")") + "]");
    // The link's target holds a live grant with an account, so following it would give a usable
    // store. The old file has to go first, as a link cannot be created over it.
    fs::remove(store);
    fs::create_symlink(folder.path() / "elsewhere.json", store);
    EXPECT_THROW(AssistSSH::readStoredGrants(), std::exception);

    struct PickCase {
        const char* name;
        std::vector<AssistSSH::Grant> grants;
        std::string query;
        std::string pickedRequestId;  // empty when the sentence is expected
        std::string sentence;
    };
    const auto al = grantOf("Al", "al", 49340);
    const auto alice = grantOf("Alice", "alice", 49341);
    // The same account at a second port. bobOn42 makes 49342 a port used by two accounts, and
    // carolOn41 does the same to 49341.
    const auto aliceShared = grantOf("Alice", "alice", 49342);
    const auto bobOn42 = grantOf("Bob", "bob", 49342);
    const auto carolOn41 = grantOf("Carol", "carol", 49341);
    // Case and surrounding spaces do not count in a query. Samantha also begins with "sam", but
    // the exact name wins. When Alice is left with two ports, the one that no other account uses
    // is taken: 49341, since Bob is on 49342 as well. Once Carol is on 49341 neither port stands
    // out, and the pick fails. A blank query matches nothing and is quoted back as typed.
    const std::vector<PickCase> picks = {
        {"exact name in other case, spaces around", {alice, al}, "  AL \n", "Al-49340", ""},
        {"exact name beats a unique prefix", {grantOf("Sam", "x", 49340), grantOf("Samantha", "y", 49341)}, "sam", "Sam-49340", ""},
        {"account name", {alice, grantOf("Dee", "deploy", 49343)}, "DEPLOY", "Dee-49343", ""},
        {"unique prefix", {alice, grantOf("Dee", "x", 49343)}, "ali", "Alice-49341", ""},
        {"substring of an account", {alice, grantOf("Dee", "ops-main", 49343)}, "main", "Dee-49343", ""},
        {"the unshared port is preferred", {alice, aliceShared, bobOn42}, "alice", "Alice-49341", ""},
        {"both ports shared: Alice twice",
         {alice, aliceShared, bobOn42, carolOn41},
         "alice",
         "",
         "'alice' matches more than one peer: Alice, Alice. Use a more specific name."},
        {"no match", {alice, al}, "zed", "", "No active grant matches 'zed'. Active peers: Alice, Al."},
        {"a blank query", {}, "  ", "", "No active grant matches '  '. Active peers: none."},
    };
    for (const auto& c : picks) {
        try {
            const auto picked = AssistSSH::pick(c.query, c.grants);
            // A row that expects a sentence has no picked id, and each grant here has one, so a
            // pick that returned instead of throwing fails this comparison.
            EXPECT_EQ(picked.requestId, c.pickedRequestId) << c.name;
        } catch (const AssistSSH::SelectionError& error) {
            EXPECT_EQ(error.what(), c.sentence) << c.name;
        }
    }

    // Equal display names after collapse come out by request id.
    const auto sorted = AssistSSH::collapse(
        {grantOf("Zed", "z", 49340, 1, "h", "b"), grantOf("Zed", "z", 49341, 1, "h", "a"), grantOf("Zed", "z", 49340, 1, "h", "c")});
    // The first and third grants share host, port and account, so three become two. The names are
    // equal, so the request id decides the order, and "a" comes before "b" although it was given
    // later.
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].requestId, "a");
    EXPECT_EQ(sorted[1].requestId, "b") << "on equal expiry the earlier grant of an endpoint stays";
}

TEST(AssistSSH, PerGrantFilesJumpHostAndIdentity) {
    const fs::path home = "/home/op";
    EXPECT_EQ(AssistSSH::knownHostsPath(grantOf("Bob", "bob", 49342), home), fs::path("/home/op/.ssh/vt-assist/known_hosts-49342-bob"));
    // A character that does not fit a file name becomes an underscore, so the account cannot lead
    // out of the folder. In this one the dots and plain letters stay, both slashes and the space
    // are replaced, and the two bytes of the accented letter together give one underscore.
    EXPECT_EQ(AssistSSH::knownHostsPath(grantOf("Bob", "../x y/\xC3\xA9", 49342), home),
              fs::path("/home/op/.ssh/vt-assist/known_hosts-49342-.._x_y__"));
    // The %C is left for ssh, which puts a hash of the connection's details there; that keeps the
    // socket path short and different for each connection.
    EXPECT_EQ(AssistSSH::controlPath(home), "/home/op/.ssh/controlmasters/vt-assist-%C");
    // In a known_hosts file a host on a port other than 22 is written in brackets with its port.
    // The name is localhost because that is the destination in the argument list.
    EXPECT_EQ(AssistSSH::knownHostsLine(49342, "ssh-ed25519 AAAAhost"),
              std::optional<std::string>("[localhost]:49342 ssh-ed25519 AAAAhost"));
    // A host key from a peer's grant that holds a line break would add trusted keys of the peer's
    // choosing to the file: no line at all.
    for (const std::string& key : {std::string("ssh-ed25519 AAAA\n[localhost]:22 ssh-ed25519 EVIL"), std::string("ssh-ed25519 AAAA\r"),
                                   std::string("ssh-ed25519 AAAA\0x", 18)}) {
        // The last key is given with a length of 18: 16 characters, a zero byte and an x. Without
        // the length the string would end at the zero byte and look like a valid key.
        EXPECT_EQ(AssistSSH::knownHostsLine(49342, key), std::nullopt);
    }

    const auto grant = grantOf("Bob", "bob", 49342);
    struct JumpCase {
        const char* name;
        std::optional<std::string> config;
        AssistSSH::Jump jump;
    };
    // A configuration counts when it parses and its host equals the grant's; otherwise the whole
    // jump falls back to root on port 22 without a key. Inside a matching one, single fields fall
    // back by themselves: an empty user gives root and the text "2222" gives port 22, while the
    // number 2200.0 is whole and is accepted.
    const std::vector<JumpCase> jumps = {
        {"none", std::nullopt, {"root", "connector.example", 22, std::nullopt}},
        {"configured", R"({"host":"connector.example","user":"ops","port":2222,"keyPath":"/k"})", {"ops", "connector.example", 2222, "/k"}},
        {"defaults", R"({"host":"connector.example","user":"","port":"2222"})", {"root", "connector.example", 22, std::nullopt}},
        {"integral float port", R"({"host":"connector.example","port":2200.0})", {"root", "connector.example", 2200, std::nullopt}},
        {"another host",
         R"({"host":"jump.example","user":"ops","port":2222,"keyPath":"/k"})",
         {"root", "connector.example", 22, std::nullopt}},
        {"not JSON", "{", {"root", "connector.example", 22, std::nullopt}},
        {"no host", R"({"user":"ops"})", {"root", "connector.example", 22, std::nullopt}},
    };
    for (const auto& c : jumps) {
        const auto bytes = c.config ? std::optional<Bytes>(bytesOf(*c.config)) : std::nullopt;
        EXPECT_EQ(AssistSSH::jump(grant, bytes, AssistSSH::defaultJumpUser), c.jump) << c.name;
    }

    EXPECT_EQ(AssistSSH::connectHint("connector.example", 49342, "bob", std::nullopt),
              "ssh -J root@connector.example -p 49342 bob@localhost");
    // An empty jump user is treated like a missing one and gives root.
    EXPECT_EQ(AssistSSH::connectHint("c", 1, "b", std::string()), "ssh -J root@c -p 1 b@localhost");
    EXPECT_EQ(AssistSSH::connectHint("c", 1, "b", std::string("ops")), "ssh -J ops@c -p 1 b@localhost");

    // The home is filled step by step and asked again after each: no .ssh folder, an empty one, an
    // id_ecdsa key, a link named id_rsa, and at last id_ed25519.
    testing::TemporaryFolder operatorHome("vt-assist-home");
    const fs::path ssh = operatorHome.path() / ".ssh";
    EXPECT_EQ(AssistSSH::operatorIdentityFile(operatorHome.path()), std::nullopt) << "no .ssh folder";
    fs::create_directory(ssh);
    EXPECT_EQ(AssistSSH::operatorIdentityFile(operatorHome.path()), std::nullopt);
    writeText(ssh / "id_ecdsa", "key");
    EXPECT_EQ(AssistSSH::operatorIdentityFile(operatorHome.path()), (ssh / "id_ecdsa").string());
    fs::create_symlink(ssh / "id_ecdsa", ssh / "id_rsa");
    EXPECT_EQ(AssistSSH::operatorIdentityFile(operatorHome.path()), (ssh / "id_ecdsa").string()) << "a link is not followed";
    // Both id_ecdsa and id_ed25519 are plain files now, so the answer shows which one is
    // preferred.
    writeText(ssh / "id_ed25519", "key");
    EXPECT_EQ(AssistSSH::operatorIdentityFile(operatorHome.path()), (ssh / "id_ed25519").string());
    EXPECT_EQ(AssistSSH::SelectionError::missingOperatorIdentity().what(),
              std::string(
                  "No operator SSH identity at ~/.ssh/id_ed25519 or ~/.ssh/id_rsa. That public key is what a grant installs on the peer."));
    EXPECT_EQ(fromRawValue<AssistSSH::HostKeySource>("liveProven"), AssistSSH::HostKeySource::liveProven);
    // The capital letter makes this an unknown value; raw values are matched exactly.
    EXPECT_EQ(fromRawValue<AssistSSH::HostKeySource>("Missing"), std::nullopt);
}

}  // namespace
}  // namespace vantle
