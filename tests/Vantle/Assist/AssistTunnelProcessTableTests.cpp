// The reverse tunnels' table without starting one: which grant of a shared rendezvous endpoint
// bears the tunnel, and the exact command line each tunnel's ssh gets.

#include "AssistTestSupport.h"
#include "Vantle/Assist/AssistTunnelProcessTable.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantle {
namespace {

using namespace assisttest;

// Checks two pure steps of the tunnel table without running ssh: choosing one grant for each
// rendezvous endpoint, and building the argument list for a grant. The grants differ only in id,
// host, port and expiry, so nothing else can decide which of them is chosen. Choices are compared
// as ordered request ids, and argument lists are compared whole, so an added, missing or moved
// argument fails the test. The second test also sets an ssh configuration override through
// TestHooks and has to clear it again.
StoredAssistGrant endpointGrant(const std::string& id, const std::string& host, std::int64_t port, std::int64_t expiresIn) {
    StoredAssistGrant grant;
    grant.requestId = id;
    grant.requesterName = "Ana";
    grant.expiresAt = at(base + expiresIn);
    grant.host = host;
    grant.port = port;
    grant.user = "vt";
    grant.createdAt = at(base);
    return grant;
}

// Keeps the order of the grants, so the comparisons below check the order of the result as well as
// its members.
std::vector<std::string> idsOf(const std::vector<StoredAssistGrant>& grants) {
    std::vector<std::string> ids;
    for (const auto& grant : grants) ids.push_back(grant.requestId);
    return ids;
}

TEST(AssistTunnelProcessTable, OfGrantsSharingAnEndpointTheOneExpiringLastThenTheGreaterIdBearsTheTunnel) {
    struct Case {
        const char* situation;
        std::vector<StoredAssistGrant> grants;
        std::vector<std::string> bearing;
    };
    // In the first case both grants sit at c.example:40001; "a" expires at base + 200 and "b" at
    // base + 100, so "a" is expected although "b" is the greater id.
    const std::vector<Case> cases = {
        {"the later expiry wins over the greater id",
         {endpointGrant("b", "c.example", 40001, 100), endpointGrant("a", "c.example", 40001, 200)},
         {"a"}},
        {"equal expiry: the greater id wins",
         {endpointGrant("b", "c.example", 40001, 100), endpointGrant("a", "c.example", 40001, 100)},
         {"b"}},
        {"the same port on two hosts is two endpoints",
         {endpointGrant("b", "c.example", 40001, 100), endpointGrant("a", "d.example", 40001, 200)},
         {"a", "b"}},
        {"three grants, two of one endpoint",
         {endpointGrant("z", "c.example", 40002, 50), endpointGrant("m", "c.example", 40001, 300),
          endpointGrant("y", "c.example", 40001, 100)},
         {"m", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        // Whatever order the store gives them in.
        std::vector<StoredAssistGrant> grants = c.grants;
        EXPECT_EQ(idsOf(AssistTunnelProcessTable::tunnelBearingGrants(grants)), c.bearing);
        // A choice that kept the first grant it met would pass one order and fail the other: with
        // equal expiry it would give "b" above and "a" here.
        std::reverse(grants.begin(), grants.end());
        EXPECT_EQ(idsOf(AssistTunnelProcessTable::tunnelBearingGrants(grants)), c.bearing);
    }
}

TEST(AssistTunnelProcessTable, EachTunnelGetsExactlyItsArgumentsAndNothingOfTheUsersConfigurationOrAgent) {
    const StoredAssistGrant grant = endpointGrant("g1", "connector.example", 49341, 100);
    const std::string knownHosts = "/var/lib/vantle/1000/AssistTunnel/v1/known_hosts-connector.example";
    // Only the host key checking value varies between calls; the rest is the same for both modes.
    const auto expected = [&](const char* hostKeyChecking) {
        // The key comes through standard input, so it appears in no argument. Port 49341 on the
        // remote loopback leads to 50022 on this one. Three unanswered probes 15 s apart end a
        // dead connection after about 45 s.
        return std::vector<std::string>{
            "-F",
            "none",
            "-N",
            "-o",
            "BatchMode=yes",
            "-o",
            "ExitOnForwardFailure=yes",
            "-o",
            std::string("StrictHostKeyChecking=") + hostKeyChecking,
            "-o",
            "UserKnownHostsFile=" + knownHosts,
            "-o",
            "GlobalKnownHostsFile=none",
            "-o",
            "UpdateHostKeys=no",
            "-o",
            "ServerAliveInterval=15",
            "-o",
            "ServerAliveCountMax=3",
            "-o",
            "ConnectTimeout=10",
            "-o",
            "IdentitiesOnly=yes",
            "-o",
            "IdentityAgent=none",
            "-o",
            "ControlMaster=no",
            "-o",
            "ControlPath=none",
            "-o",
            "ForkAfterAuthentication=no",
            "-i",
            "/dev/stdin",
            "-R",
            "127.0.0.1:49341:127.0.0.1:50022",
            "vt@connector.example",
        };
    };
    EXPECT_EQ(AssistTunnelProcessTable::knownHostsFileName("connector.example"), "known_hosts-connector.example");
    // An override left set by another test would replace "none" in the first comparisons.
    TestHooks::setSshConfigOverride(std::nullopt);
    // A pinned host key is required; without one the first connection records the key it is shown.
    EXPECT_EQ(AssistTunnelProcessTable::sshArguments(grant, 50022, knownHosts, true), expected("yes"));
    // With accept-new, ssh records an unknown host's key but still refuses a host whose recorded
    // key has changed.
    EXPECT_EQ(AssistTunnelProcessTable::sshArguments(grant, 50022, knownHosts, false), expected("accept-new"));

    // The test build's client configuration takes the place of "none" and changes nothing else.
    TestHooks::setSshConfigOverride(std::filesystem::path("/tmp/ssh_config"));
    std::vector<std::string> withConfig = expected("yes");
    // Index 1 is the value that follows "-F".
    withConfig[1] = "/tmp/ssh_config";
    EXPECT_EQ(AssistTunnelProcessTable::sshArguments(grant, 50022, knownHosts, true), withConfig);
    // A failed EXPECT does not end the test, so this reset is still reached and later tests in the
    // process see no override.
    TestHooks::setSshConfigOverride(std::nullopt);
}

}  // namespace
}  // namespace vantle
