#include "Vantle/AssistLanes/AssistSweepLane.h"

#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "VantlePlatform/Base/Clock.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <semaphore>
#include <set>
#include <thread>

namespace vantle::AssistSweepLane {

namespace {

std::string noteFor(const Receipt& receipt) {
    std::string note =
        receipt.executed ? "Removed only keys whose local grant record has expired."
                         : "Preview only. Re-run with --confirm to remove EXPIRED keys. Keys listed as unknown are never removed: no local "
                           "record is not evidence a grant is over, and one of them may be holding the only live tunnel to a peer. "
                           "Production mutations are never automatic (constitution \xC2\xA7 8).";
    note += " Sweep only removes; to put a still-live grant's retained key back on a rebuilt connector, use `assist reprovision`.";
    if (!receipt.unservedGrants.empty()) {
        note += " DEFECT: " + AssistConnectorReconciliation::defectSummary(receipt.unservedGrants) +
                " `--confirm` on the SWEEP does not repair this direction \xE2\x80\x94 sweep only ever removes. The repair is `assist "
                "reprovision --confirm`, which re-admits every unserved grant whose tunnel key is still retained and names the rest.";
    }
    return note;
}

}  // namespace

Receipt sweep(bool execute, BridgeDate now, AssistConnectorClient& client, const OutboundAssistStore& store) {
    const std::vector<AssistConnectorKey> keys = client.assistTunnelKeys();
    std::vector<OutboundAssistGrant> grants;
    try {
        grants = store.grants();
    } catch (const std::exception&) {
        // An unreadable store is no grants: every connector key is then unknown and none is removed.
    }
    const auto reconciled = AssistConnectorReconciliation::reconcile(grants, keys, now);

    Receipt receipt;
    receipt.generatedAt = now;
    receipt.executed = execute;
    receipt.staleGrantIds = reconciled.staleGrantIds;
    receipt.liveGrantIds = reconciled.liveGrantIds;
    receipt.unknownGrantIds = reconciled.unknownGrantIds;
    receipt.unservedGrants = reconciled.unservedGrants;
    for (const auto& grant : grants)
        if (!(grant.expiresAt > now) && grant.tunnelPublicKey) receipt.staleCachedKeyGrantIds.push_back(grant.requestId);

    if (execute) {
        for (const auto& grantId : receipt.staleGrantIds) {
            try {
                (void)client.removeAssistTunnelKey(grantId);
            } catch (const std::exception& error) {
                receipt.failures.push_back({grantId, error.what()});
                continue;
            }
            receipt.removedGrantIds.push_back(grantId);
            try {
                store.remove(grantId);
            } catch (const std::exception&) {
                // The connector key is gone; the record goes with a later sweep or cut.
            }
        }
        std::vector<std::string> cleared;
        try {
            cleared = store.stripExpiredTunnelKeys(now);
        } catch (const std::exception&) {
        }
        std::set<std::string> swept(cleared.begin(), cleared.end());
        for (const auto& id : receipt.removedGrantIds) {
            if (std::find(receipt.staleCachedKeyGrantIds.begin(), receipt.staleCachedKeyGrantIds.end(), id) !=
                receipt.staleCachedKeyGrantIds.end())
                swept.insert(id);
        }
        receipt.sweptCachedKeyGrantIds.assign(swept.begin(), swept.end());
    }

    receipt.status = !receipt.unservedGrants.empty() ? "defect" : (!receipt.failures.empty() ? "partial" : "ok");
    receipt.note = noteFor(receipt);
    return receipt;
}

int exitStatus(const Receipt& receipt) { return receipt.unservedGrants.empty() ? 0 : exitDefect; }

int runTask(const std::function<Receipt()>& task) {
    std::optional<Receipt> receipt;
    std::optional<std::string> error;
    std::binary_semaphore ended(0);
    std::thread worker([&] {
        try {
            receipt = task();
        } catch (const std::exception& thrown) {
            error = thrown.what();
        } catch (...) {
            // Nothing that describes itself: the task ends without a result.
        }
        ended.release();
    });
    ended.acquire();
    worker.join();

    if (receipt) {
        const Bytes bytes = BridgeJSON::encode(receipt->toJSON());
        (void)OperatorLaneOutput::emitLine(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return exitStatus(*receipt);
    }
    return OperatorLaneOutput::fail(error ? std::string_view(*error) : noResultMessage, 1);
}

int run(const std::vector<std::string>& arguments) {
    const bool execute = std::find(arguments.begin(), arguments.end(), confirmFlag) != arguments.end();
    const BridgeDate now = std::chrono::time_point_cast<std::chrono::seconds>(Clock::system().now());
    return runTask([execute, now] {
        TollhouseAssistConnectorClient client{TollhouseClient(TollhouseRunner::forCurrentAccount())};
        return sweep(execute, now, client, OutboundAssistStore());
    });
}

}  // namespace vantle::AssistSweepLane
