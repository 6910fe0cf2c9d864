#pragma once

// The operator audit of one lane run about one credential: the program that started the lane,
// named once when the run begins, and a line per outcome stamped with the moment it happened. A
// line that cannot be written never changes the lane's answer; record says whether it was.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantlePlatform/Base/Clock.h"

#include <string>
#include <utility>

namespace vantle {

class OperatorLaneAudit {
public:
    OperatorLaneAudit(std::string credential, OperatorAuditLane lane)
        : caller_(ParentChainCallerNamer::ofThisProcess()), credential_(std::move(credential)), lane_(lane) {}

    bool record(OperatorAuditOutcome outcome) const {
        return store_.appendIgnoringFailure(OperatorAuditEntry(caller_, credential_, lane_, outcome, Clock::system().now()));
    }
    bool operator()(OperatorAuditOutcome outcome) const { return record(outcome); }

    // The credential of the lines still to come, for a run that learns it only from its arguments.
    void setCredential(std::string credential) { credential_ = std::move(credential); }
    const std::string& caller() const { return caller_; }
    // The journal an operation hands its own entries to, appending to the same audit.
    OperatorAuditJournal journal() const { return store_.journal(); }

private:
    OperatorAuditStore store_;
    std::string caller_;
    std::string credential_;
    OperatorAuditLane lane_;
};

}  // namespace vantle
