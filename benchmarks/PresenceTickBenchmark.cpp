// One presence tick over 8 groups of 8 devices in two parties (this computer and 7 peers, every peer key
// retained, key cards sent as the presence list lane sends them, and a heartbeat of every peer
// waiting in each group) against the stand-in relay on loopback, beside the same number of bare
// HTTPS requests through the shared session in the same run. Counters: requests per tick, and the
// tick's wall time as a share of the 20 s presence period.

#include "Vantle/Presence/PresenceRuntime.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/VantleHTTP.h"
#include "VantleRelayProtocol/PresenceCrypto.h"
#include "standins/RelayStandIn.h"
#if defined(VANTLE_TEST_HOOKS)
#include "support/ProtectedStateFixture.h"
#endif

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <unistd.h>

namespace {

using namespace vantle;

constexpr int groupCount = 8;
constexpr int devicesPerGroup = 8;
constexpr double presencePeriodSeconds = PresenceHeartbeat::publishIntervalSeconds;

struct Fleet {
#if defined(VANTLE_TEST_HOOKS)
    // The registry lies in the protected state: a stand-in of the benchmark's own.
    testing::ProtectedStateStandIn state;
#endif
    std::filesystem::path folder;
    std::unique_ptr<standins::RelayStandIn> relay;
    DeviceIdentity me;
    std::vector<DeviceIdentity> peers;  // the same 7 peers in every group
    std::vector<SecretGroup> groups;

    Fleet() {
        char pattern[] = "/tmp/vt-presence-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        relay = std::make_unique<standins::RelayStandIn>(folder);
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHTTPSTrustAnchorsOverride(relay->certificate());
#endif
        peers.resize(devicesPerGroup - 1);
        const BridgeDate when =
            std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::hours(1);
        GroupRegistry registry("Groups");
        for (int g = 0; g < groupCount; ++g) {
            SecretGroup group;
            group.id = "grp_bench_" + std::to_string(g);
            group.project = "bench" + std::to_string(g);
            group.displayName = "Bench " + std::to_string(g);
            group.formation = Formation::dualPartyEqual;
            // A group has at most two parties: this computer's with three more of its owner's
            // devices (peers too), and the other person's with four.
            auto party = [&](int index, std::vector<const DeviceIdentity*> devices) {
                Party p;
                p.id = "party-" + std::to_string(index);
                p.displayName = "Person " + std::to_string(index);
                p.role = PartyRole::equal;
                for (const DeviceIdentity* device : devices) {
                    DeviceKeyReference row;
                    row.id = device->publicKey().keyID();
                    row.publicKey = device->publicKey();
                    row.addedAt = when;
                    p.devices.push_back(row);
                }
                p.addedAt = when;
                return p;
            };
            group.parties.push_back(party(0, {&me, &peers[0], &peers[1], &peers[2]}));
            group.parties.push_back(party(1, {&peers[3], &peers[4], &peers[5], &peers[6]}));
            group.createdAt = when;
            group.updatedAt = when;
            registry.upsert(group);
            groups.push_back(group);
        }
    }
    ~Fleet() {
        relay.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::shared_ptr<const RelayMailbox> client() const { return std::make_shared<HTTPRelayMailbox>(relay->baseURL()); }

    // What the peers left for this computer since the last tick: one heartbeat each, in each group.
    void peersSendHeartbeats() const {
        const std::shared_ptr<const RelayMailbox> relayClient = client();
        for (const auto& group : groups)
            for (std::size_t p = 0; p < peers.size(); ++p) {
                const auto heartbeat = *PresenceCrypto::makeHeartbeat(group, p < 3 ? "party-0" : "party-1", peers[p], true, false, {},
                                                                      std::chrono::system_clock::now());
                relayClient->post(PresenceCrypto::sealHeartbeat(heartbeat, peers[p], me.publicKey()));
            }
    }
};

Fleet& fleet() {
    static Fleet shared;
    return shared;
}

void report(benchmark::State& state, std::size_t requests, double seconds) {
    const double perTick = seconds / static_cast<double>(state.iterations());
    state.counters["requests"] = benchmark::Counter(static_cast<double>(requests) / static_cast<double>(state.iterations()));
    state.counters["wall_s"] = benchmark::Counter(perTick);
    state.counters["share_of_20s"] = benchmark::Counter(perTick / presencePeriodSeconds);
}

std::size_t tickRequests = 0;

void BM_PresenceTick_8x8(benchmark::State& state) {
    Fleet& f = fleet();
    const PresenceRuntime runtime(f.client(), GroupRegistry("Groups"));
    std::set<std::string> seen;
    std::size_t requests = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.peersSendHeartbeats();
        const std::size_t before = f.relay->requestLines().size();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        const auto observations = runtime.tick(f.me, true, false, true, seen, {}, std::chrono::system_clock::now());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        requests += f.relay->requestLines().size() - before;
        if (observations.size() != static_cast<std::size_t>(groupCount * (devicesPerGroup - 1)))
            state.SkipWithError("a heartbeat was not heard");
        // The key cards and heartbeats this computer sent stay addressed to peers nobody plays;
        // they do not change what the next tick fetches.
        state.ResumeTiming();
    }
    tickRequests = requests / static_cast<std::size_t>(std::max<std::int64_t>(state.iterations(), 1));
    report(state, requests, seconds);
}
BENCHMARK(BM_PresenceTick_8x8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The same number of requests, each a bare GET answered 404 by the stand-in: what the tick's
// HTTPS round trips cost without any presence work.
void BM_BareHTTPS_SameRequestCount(benchmark::State& state) {
    Fleet& f = fleet();
    const std::size_t count = tickRequests == 0 ? static_cast<std::size_t>(groupCount * (3 * (devicesPerGroup - 1) + 1)) : tickRequests;
    HTTPRequest request;
    request.url = f.relay->baseURL() + "v1/enroll/bench";
    std::size_t requests = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(VantleHTTP::session().perform(request).status);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        requests += count;
    }
    report(state, requests, seconds);
}
BENCHMARK(BM_BareHTTPS_SameRequestCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
