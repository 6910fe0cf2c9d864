#include "VantleAssistProtocol/RendezvousCollisionReport.h"

#include "VantleAssistProtocol/AssistRendezvousPorts.h"
#include "VantleAssistProtocol/PeerPayload.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

namespace vantle {

namespace collisionreport_detail {

constexpr std::int64_t nanosecondsPerDay = 86400LL * 1'000'000'000LL;

// max(1, ceil((expiresAt - now) / 1 day)); a live grant always has time left.
std::int64_t daysLeft(BridgeDate expiresAt, BridgeDate now) {
    const auto left = PeerPayload::nanosecondsBetween(now, expiresAt);
    if (!left) return std::numeric_limits<std::int64_t>::max() / nanosecondsPerDay;
    if (*left <= 0) return 1;
    return std::max<std::int64_t>(1, *left / nanosecondsPerDay + (*left % nanosecondsPerDay != 0 ? 1 : 0));
}

std::string clause(const OutboundGrantFacts& grant, BridgeDate now) {
    const std::string project = grant.project ? *grant.project : std::string("<project>");
    std::string text = "`vantle request-access \"";
    text += grant.responderDisplayName;
    text += "\" --group ";
    text += project;
    text += " --days ";
    text += std::to_string(daysLeft(grant.expiresAt, now));
    text += "` (the new request carries a free port; their computer must run 0.9.98+ to ";
    text += "honour it), then once it is approved `vantle assist cut ";
    text += grant.requestId;
    text += " --group ";
    text += project;
    text += "`";
    return text;
}

}  // namespace collisionreport_detail

std::vector<RendezvousCollisionReport> RendezvousCollisionReport::detect(const std::vector<OutboundGrantFacts>& grants, BridgeDate now) {
    using namespace collisionreport_detail;
    std::vector<const OutboundGrantFacts*> live;
    for (const auto& grant : grants) {
        if (grant.expiresAt > now) live.push_back(&grant);
    }
    // The first live grant of a request id stands for it.
    std::unordered_map<std::string, const OutboundGrantFacts*> byId;
    for (const auto* grant : live) byId.try_emplace(grant->requestId, grant);
    // Hosts ascending by their bytes; store order inside each host.
    std::map<std::string, std::vector<const OutboundGrantFacts*>> byHost;
    for (const auto* grant : live) byHost[grant->sshHost].push_back(grant);

    std::vector<RendezvousCollisionReport> reports;
    for (const auto& [host, hostGrants] : byHost) {
        std::vector<AssistRendezvousPorts::CollisionEntry> entries;
        for (const auto* grant : hostGrants) entries.push_back({grant->requestId, grant->sshPort, grant->createdAt});
        for (const auto& collision : AssistRendezvousPorts::collisions(entries)) {
            std::vector<const OutboundGrantFacts*> parties;
            for (const auto& id : collision.requestIds) parties.push_back(byId.at(id));
            const auto partyOf = [](const OutboundGrantFacts& grant) {
                return Party{grant.requestId, grant.responderDisplayName, grant.project, grant.createdAt};
            };
            RendezvousCollisionReport report;
            report.sshHost = host;
            report.port = collision.port;
            report.likelyHolder = partyOf(*parties.front());
            std::string clauses;
            for (std::size_t i = 1; i < parties.size(); ++i) {
                report.blocked.push_back(partyOf(*parties[i]));
                if (i > 1) clauses += "; and ";
                clauses += clause(*parties[i], now);
            }
            report.fix = "re-grant on a free port: " + clauses + ". Leave " + report.likelyHolder.responderDisplayName +
                         "'s grant alone \xE2\x80\x94 it is the one working.";
            reports.push_back(std::move(report));
        }
    }
    return reports;
}

std::optional<std::string> RendezvousCollisionReport::summary(std::string_view displayName,
                                                              const std::vector<RendezvousCollisionReport>& reports) {
    for (const auto& report : reports) {
        const bool isBlocked = std::any_of(report.blocked.begin(), report.blocked.end(),
                                           [&](const Party& party) { return party.responderDisplayName == displayName; });
        if (isBlocked) {
            return "PORT COLLISION \xE2\x80\x94 " + std::to_string(report.port) + " is also granted to " +
                   report.likelyHolder.responderDisplayName + ", whose tunnel holds it; " + report.fix;
        }
        if (report.likelyHolder.responderDisplayName == displayName) {
            std::string names;
            for (std::size_t i = 0; i < report.blocked.size(); ++i) {
                if (i > 0) names += ", ";
                names += report.blocked[i].responderDisplayName;
            }
            return "port " + std::to_string(report.port) + " is shared with " + names +
                   "; this peer is the likely holder and is unaffected";
        }
    }
    return std::nullopt;
}

}  // namespace vantle
