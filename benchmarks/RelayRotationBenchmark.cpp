// The relay traffic of one device's runtime loop over one minute of passes (120 at the nominal
// 0.5 s), with the device in 10 groups of 5 devices and each of the 4 peers of every group having
// left one envelope of each of the first N kinds the relay desks read (the benchmark's argument:
// 0, an idle mailbox; 1; or all 7). Each desk stands in by the relay call it
// makes (its client's fetch of its own tag in each group, acknowledging what it takes), and the
// passes follow a schedule:
//   - "slots": one relay slot a pass (tick modulo 4), each desk listing the mailbox on its own,
//     against a relay that closes every connection after its answer, as each request of the old
//     HTTP session opened its own connection;
//   - "rotation": RuntimeSchedule::pass, whose rotation shares one listing per group among its
//     desks, through the kept connections of the HTTP session, against a relay that keeps them.
// Counters, per device and minute: relay requests, listings, new TCP connections and TLS
// handshakes, and the envelopes delivered (the same in both).
//
// make benchmarks, or: build-test/benchmarks/RelayRotationBenchmark

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Relay/RelayListingCycle.h"
#include "Vantle/VaultModel/VaultRuntimeLoop.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vantle;

constexpr int groupCount = 10;
constexpr int devicesPerGroup = 5;
constexpr int passesPerMinute = 120;
const std::string me = "devkey_bench_me";

// The relay desks of the runtime loop, each by the tag it reads; the peer replies are read
// through the relay client, the others through the pairing runtime.
const std::map<RuntimeDuty, std::string_view> deskTags{
    {RuntimeDuty::pendingJoins, RelayMessageKinds::join.tag},
    {RuntimeDuty::authRequests, RelayMessageKinds::authRequest.tag},
    {RuntimeDuty::accessRequests, RelayMessageKinds::accessRequest.tag},
    {RuntimeDuty::peerSecretEntryRequests, RelayMessageKinds::peerSecretRequest.tag},
    {RuntimeDuty::custodyPairingOffers, RelayMessageKinds::custodyPairOffer.tag},
    {RuntimeDuty::outboundAccessResponses, RelayMessageKinds::accessGrant.tag},
    {RuntimeDuty::outboundPeerSecretReplies, RelayMessageKinds::peerSecretReply.tag},
};

// The schedule of one relay slot a pass that the rotation replaced.
std::vector<RuntimeDuty> slotSchedule(std::int64_t tick) {
    std::vector<RuntimeDuty> duties;
    if (tick % 10 == 0) duties.push_back(RuntimeDuty::pendingJoins);
    switch (tick % 4) {
    case 0: duties.push_back(RuntimeDuty::authRequests); break;
    case 1: duties.insert(duties.end(), {RuntimeDuty::accessRequests, RuntimeDuty::peerSecretEntryRequests}); break;
    case 2: duties.push_back(RuntimeDuty::custodyPairingOffers); break;
    default: duties.insert(duties.end(), {RuntimeDuty::outboundAccessResponses, RuntimeDuty::outboundPeerSecretReplies}); break;
    }
    return duties;
}

void runMinute(benchmark::State& state, bool rotation) {
    const auto kinds = static_cast<std::size_t>(state.range(0));
    char pattern[] = "/tmp/vt-relay-rotation-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    std::map<std::string, double> totals;
    for (auto _ : state) {
        state.PauseTiming();
        auto relay = std::make_unique<standins::RelayStandIn>(folder);
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHTTPSTrustAnchorsOverride(relay->certificate());
#endif
        relay->keepConnections(rotation);
        auto cycle = rotation ? std::make_shared<RelayListingCycle>() : nullptr;
        const HTTPRelayMailbox mailbox(relay->baseURL(), cycle);
        std::vector<std::string> groups;
        for (int g = 0; g < groupCount; ++g) {
            groups.push_back("grp_bench_" + std::to_string(g));
            for (int peer = 1; peer < devicesPerGroup; ++peer) {
                std::size_t kind = 0;
                for (const auto& [duty, tag] : deskTags) {
                    if (kind++ == kinds) break;
                    relay->putListed(
                        groups.back(), me, "env-" + std::to_string(g) + "-" + std::to_string(peer) + "-" + std::string(tag),
                        nlohmann::json{{"id", "env-" + std::to_string(g) + "-" + std::to_string(peer) + "-" + std::string(tag)},
                                       {"group_id", groups.back()},
                                       {"message_id", "m"},
                                       {"sender_key_id", "devkey_peer_" + std::to_string(peer)},
                                       {"recipient_key_id", me},
                                       {"nonce", tag},
                                       {"ciphertext", Base64::encode(viewOf("{}"))},
                                       {"signature", "-"}}
                            .dump());
                }
            }
        }
        const std::size_t connectionsBefore = relay->acceptedConnections();
        state.ResumeTiming();

        std::size_t delivered = 0;
        for (std::int64_t tick = 1; tick <= passesPerMinute; ++tick) {
            for (RuntimeDuty duty : rotation ? RuntimeSchedule::pass(tick) : slotSchedule(tick)) {
                if (duty == RuntimeDuty::openRelayRotation && cycle) cycle->open();
                if (duty == RuntimeDuty::closeRelayRotation && cycle) cycle->close();
                const auto desk = deskTags.find(duty);
                if (desk == deskTags.end()) continue;
                for (const std::string& group : groups) {
                    if (duty == RuntimeDuty::outboundPeerSecretReplies) {
                        for (const StoredRelayEnvelope& envelope : mailbox.list(GroupId(group), DeviceKeyId(me))) {
                            if (envelope.nonce != desk->second) continue;
                            mailbox.ack(EnvelopeId(envelope.id));
                            ++delivered;
                        }
                        continue;
                    }
                    for (const TaggedPayload& payload :
                         mailbox.fetch(*RelayMessageKinds::tagged(desk->second), GroupId(group), DeviceKeyId(me))) {
                        mailbox.ack(payload.envelopeId);
                        ++delivered;
                    }
                }
            }
        }

        state.PauseTiming();
        totals["requests"] += static_cast<double>(relay->requestLines().size());
        totals["listings"] += static_cast<double>(relay->requestsStartingWith("GET /v1/groups/"));
        totals["connections"] += static_cast<double>(relay->acceptedConnections() - connectionsBefore);
        totals["handshakes"] += static_cast<double>(relay->tlsHandshakes());
        totals["delivered"] += static_cast<double>(delivered);
        relay.reset();
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
#endif
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    for (const auto& [name, total] : totals) state.counters[name + "_per_min"] = total / iterations;
    std::filesystem::remove_all(folder);
}

void BM_RelayMinute_Slots(benchmark::State& state) { runMinute(state, false); }
void BM_RelayMinute_Rotation(benchmark::State& state) { runMinute(state, true); }

BENCHMARK(BM_RelayMinute_Slots)->Arg(0)->Arg(1)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayMinute_Rotation)->Arg(0)->Arg(1)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
