#pragma once

// The refusals every agent bridge document may give, checked against their contracts: a decoding
// error carries the fixed sentence of its case, a rule's refusal is `invalid` with its sentence
// as what(), unchanged.

#include "FuzzCheck.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleDocuments/RuleError.h"
#include "VantleProjectProtocol/ProjectKeyError.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::fuzz {

// The clock of every agent target: the moment the seeds were made for.
inline const BridgeDate agentNow{std::chrono::seconds(1'780'000'000)};

inline void checkRefusal(const DocumentError& error) {
    using Case = DocumentError::Case;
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

// The same for a module's own rules (a request origin, a credential or development-key document
// nested in one).
template <class Module>
void checkRefusal(const RuleError<Module>& error) {
    require(error.kind() == RuleError<Module>::Case::invalid, "a document refuses with invalid, never io");
    require(!error.message().empty() && says(error.what(), error.message()), "a refusal's what() is its sentence");
}

// The round trip of an agent document: decoding (then `check`) refuses only with the bridge's own
// refusals; a document that is accepted encodes to bytes that are accepted again, read back equal
// and encode to the same bytes. Answers the accepted document, or nothing for a refusal.
template <class Document, class Check>
std::optional<Document> checkRoundTrip(ByteView bytes, Check check, const std::string& name) {
    std::optional<Document> document;
    try {
        document = Document::decode(bytes);
        check(*document);
    } catch (const DocumentError& error) {
        checkRefusal(error);
        return std::nullopt;
    } catch (const AgentBridgeError& error) {
        checkRefusal(error);
        return std::nullopt;
    } catch (const DocumentRuleError& error) {
        checkRefusal(error);
        return std::nullopt;
    } catch (const CredentialError& error) {
        checkRefusal(error);
        return std::nullopt;
    } catch (const ProjectKeyError& error) {
        checkRefusal(error);
        return std::nullopt;
    }
    const Bytes encoded = document->encoded();
    std::optional<Document> again;
    try {
        again = Document::decode(encoded);
        check(*again);
    } catch (const std::exception&) {
        fail(("an accepted " + name + " re-encodes to bytes that are accepted again").c_str());
    }
    if (!(*again == *document)) fail(("the re-encoded " + name + " reads back equal").c_str());
    if (again->encoded() != encoded) fail(("encoding an accepted " + name + " is a fixed point").c_str());
    return document;
}

}  // namespace vantle::fuzz
