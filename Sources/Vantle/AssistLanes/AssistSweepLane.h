#pragma once

// `--assist-sweep [--confirm]`: the rendezvous connector's tunnel keys of grants whose local
// record has expired, and the tunnel keys expired outbound grants still retain. Without
// "--confirm" a preview that changes nothing; with it the expired grants' connector keys are
// removed (each removal awaited before the next) and the retained keys cleared. A key whose grant
// this computer does not know is never removed (no local record is no evidence that a grant is
// over), and nothing is ever added. A live grant the connector does not serve is a defect: status
// "defect" and exit 3, in a preview too.

#include "Vantle/Assist/AssistConnectorClient.h"
#include "Vantle/Assist/AssistLaneReceipt.h"
#include "Vantle/Assist/AssistConnectorReconciliation.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::AssistSweepLane {

inline constexpr std::string_view flag = "--assist-sweep";
inline constexpr std::string_view confirmFlag = "--confirm";
inline constexpr int exitDefect = 3;

struct Receipt {
    using Failure = AssistGrantFailure;
    std::string status;  // "defect", "partial" or "ok"
    BridgeDate generatedAt{};
    bool executed = false;
    std::vector<std::string> staleGrantIds;
    std::vector<std::string> liveGrantIds;
    std::vector<std::string> unknownGrantIds;
    std::vector<AssistConnectorReconciliation::UnservedGrant> unservedGrants;
    std::vector<std::string> removedGrantIds;
    std::vector<std::string> staleCachedKeyGrantIds;
    std::vector<std::string> sweptCachedKeyGrantIds;
    std::vector<Failure> failures;
    std::string note;

    static constexpr auto fields() {
        using DocumentFields::field;
        using DocumentFields::OneWayList;
        return std::make_tuple(
            field("status", &Receipt::status), field("generatedAt", &Receipt::generatedAt), field("executed", &Receipt::executed),
            field("staleGrantIds", &Receipt::staleGrantIds), field("liveGrantIds", &Receipt::liveGrantIds),
            field("unknownGrantIds", &Receipt::unknownGrantIds),
            field("unservedGrants", &Receipt::unservedGrants, OneWayList<AssistConnectorReconciliation::UnservedGrant>{}),
            field("removedGrantIds", &Receipt::removedGrantIds), field("staleCachedKeyGrantIds", &Receipt::staleCachedKeyGrantIds),
            field("sweptCachedKeyGrantIds", &Receipt::sweptCachedKeyGrantIds), field("failures", &Receipt::failures, OneWayList<Failure>{}),
            field("note", &Receipt::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// The sweep at `now`. A failing key listing throws the client's error and changes nothing; an
// unreadable store counts as no grants; a failing removal is a failure row and the next id is
// still tried; failures of the local record removal and of the clearing are ignored.
Receipt sweep(bool execute, BridgeDate now, AssistConnectorClient& client, const OutboundAssistStore& store);

// 0 for a receipt without unserved grants, 3 with them.
int exitStatus(const Receipt& receipt);

inline constexpr std::string_view noResultMessage = "The assist sweep produced no result";

// The lane around its sweep task: the task runs on a thread of its own while this one waits until
// it has ended. A receipt it stored is printed (exit 0 or 3); an error it stored prints the error
// document (exit 1); a task that ended with neither prints noResultMessage (exit 1).
int runTask(const std::function<Receipt()>& task);

// The lane: the production tool's connector client and the assist folder's outbound store.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::AssistSweepLane
