#pragma once

// The refusals every agent bridge document may give, checked against their contracts: a decoding
// error carries the fixed sentence of its case, a rule's refusal is `invalid` with its sentence
// as what(), unchanged.

#include "FuzzCheck.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleAgentProtocol/AgentBridgeJSON.h"

#include <chrono>
#include <string_view>

namespace vantle::fuzz {

// The clock of every agent target: the moment the seeds were made for.
inline const BridgeDate agentNow{std::chrono::seconds(1'780'000'000)};

inline void checkRefusal(const AgentBridgeDecodingError& error) {
    using Case = AgentBridgeDecodingError::Case;
    constexpr std::string_view notCorrectFormat = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    constexpr std::string_view missing = "The data couldn\u2019t be read because it is missing.";
    switch (error.kind()) {
    case Case::dataCorrupted:
    case Case::typeMismatch: require(says(error.what(), notCorrectFormat), "a format refusal carries its sentence"); return;
    case Case::keyNotFound:
    case Case::valueNotFound: require(says(error.what(), missing), "a missing member carries its sentence"); return;
    }
    fail("a decoding error has one of its cases");
}

inline void checkRefusal(const AgentBridgeError& error) {
    require(error.kind() == AgentBridgeError::Case::invalid, "a document refuses with invalid, never io");
    require(!error.message().empty() && says(error.what(), error.message()), "a refusal's what() is its sentence");
}

}  // namespace vantle::fuzz
