#pragma once

// Names the optional parts of a terminal receipt as it is put together, so that a call site says
// which parts it fills ("items", "message", "verified read-back") instead of counting positions
// in a run of empty values. build() goes through the receipt's own constructor, which copies the
// request's identity and cleans the message exactly as it does for any other receipt.

#include "VantleAgentProtocol/AgentSecretReceipt.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle {

class ReceiptBuilder {
public:
    // Keeps its own copy of the request, so a builder never refers to a request that has ended.
    ReceiptBuilder(AgentSecretRequest request, AgentRequestTerminalStatus status) : request_(std::move(request)), status_(status) {}

    ReceiptBuilder& items(std::vector<AgentSecretReceipt::Item> value) {
        items_ = std::move(value);
        return *this;
    }
    ReceiptBuilder& transactionId(std::optional<std::string> value) {
        transactionId_ = std::move(value);
        return *this;
    }
    ReceiptBuilder& message(std::optional<std::string> value) {
        message_ = std::move(value);
        return *this;
    }
    ReceiptBuilder& readBackVerified(std::optional<bool> value = true) {
        readBackVerified_ = value;
        return *this;
    }
    ReceiptBuilder& generation(std::optional<GeneratedSecretOutcome> value) {
        generation_ = std::move(value);
        return *this;
    }
    ReceiptBuilder& planResults(std::optional<std::vector<CredentialPlanRowResult>> value) {
        planResults_ = std::move(value);
        return *this;
    }
    ReceiptBuilder& projectKeyResults(std::optional<std::vector<ProjectKeyPlanRowResult>> value) {
        projectKeyResults_ = std::move(value);
        return *this;
    }

    AgentSecretReceipt build(BridgeDate completedAt) const {
        return AgentSecretReceipt(request_, status_, items_, transactionId_, message_, readBackVerified_, generation_, planResults_,
                                  projectKeyResults_, completedAt);
    }

private:
    AgentSecretRequest request_;
    AgentRequestTerminalStatus status_;
    std::vector<AgentSecretReceipt::Item> items_;
    std::optional<std::string> transactionId_;
    std::optional<std::string> message_;
    std::optional<bool> readBackVerified_;
    std::optional<GeneratedSecretOutcome> generation_;
    std::optional<std::vector<CredentialPlanRowResult>> planResults_;
    std::optional<std::vector<ProjectKeyPlanRowResult>> projectKeyResults_;
};

}  // namespace vantle
