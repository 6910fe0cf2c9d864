#pragma once

// What a person reads before the one approval of an incident ceremony: a headline (how many
// records across how many incidents), a tally, the requester's reason, one line per row and a
// chain per credential that lists its steps in order, closing steps marked irreversible. It never
// holds a value: every row line passes the value-free text check before it is accepted.
//
// The app's ceremony lane shows it and uses authenticationReason for the device-owner check; the
// command-line preview writes chainText to standard error and prints the
// CredentialIncidentCeremonyPreviewOutput.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyResolution.h"

#include <string>
#include <vector>

namespace vantle {

struct CredentialIncidentCeremonyPrompt {
    struct Line {
        std::string text;
        std::string secondary;
        bool isIrreversible = false;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Step {
        std::string text;
        bool isIrreversible = false;
        friend bool operator==(const Step&, const Step&) = default;
    };
    struct Group {
        std::string title;
        std::string target;
        bool opensHere = false;
        std::vector<Step> steps;
        friend bool operator==(const Group&, const Group&) = default;
    };

    std::string headline;
    std::string counts;
    std::string reason;
    std::vector<Line> lines;
    std::vector<Group> groups;

    // Throws CredentialError::invalid with the ValueFreeText sentence for the field "prompt line"
    // (at most 200 characters) for the first row whose line is not acceptable; no prompt is made.
    static CredentialIncidentCeremonyPrompt make(const std::vector<ResolvedIncidentCeremonyRow>& rows, std::string reason);

    // The headline, a space, the counts and a full stop.
    std::string authenticationReason() const;
    // The headline, the counts, "Reason: …", then each group after an empty line: its title and
    // target, and its steps on branch lines. No line feed at the end.
    std::string chainText() const;

    friend bool operator==(const CredentialIncidentCeremonyPrompt&, const CredentialIncidentCeremonyPrompt&) = default;
};

// The preview document of a ceremony; every key is always written.
struct CredentialIncidentCeremonyPreviewOutput {
    struct Row {
        std::string text;
        std::string secondary;
        bool irreversible = false;
        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("text", &Row::text), field("secondary", &Row::secondary),
                                   field("irreversible", &Row::irreversible));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        static Row decode(const nlohmann::json& json) { return DocumentFields::decode<Row>(json); }
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct ChainStep {
        std::string text;
        bool irreversible = false;
        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("text", &ChainStep::text), field("irreversible", &ChainStep::irreversible));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        static ChainStep decode(const nlohmann::json& json) { return DocumentFields::decode<ChainStep>(json); }
        friend bool operator==(const ChainStep&, const ChainStep&) = default;
    };
    struct ChainGroup {
        std::string credential;
        std::string incident;
        bool opensHere = false;
        std::vector<ChainStep> steps;
        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("credential", &ChainGroup::credential), field("incident", &ChainGroup::incident),
                                   field("opensHere", &ChainGroup::opensHere), field("steps", &ChainGroup::steps));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        static ChainGroup decode(const nlohmann::json& json) { return DocumentFields::decode<ChainGroup>(json); }
        friend bool operator==(const ChainGroup&, const ChainGroup&) = default;
    };

    std::string status = "valid";
    std::string digest;
    std::string requester;
    std::string headline;
    std::string counts;
    std::string reason;
    std::vector<Row> rows;
    std::vector<ChainGroup> chain;

    static CredentialIncidentCeremonyPreviewOutput make(std::string digest, std::string requester,
                                                        const CredentialIncidentCeremonyPrompt& prompt);

    static constexpr auto fields() {
        using DocumentFields::field;
        using P = CredentialIncidentCeremonyPreviewOutput;
        return std::make_tuple(field("status", &P::status), field("digest", &P::digest), field("requester", &P::requester),
                               field("headline", &P::headline), field("counts", &P::counts), field("reason", &P::reason),
                               field("rows", &P::rows), field("chain", &P::chain));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIncidentCeremonyPreviewOutput decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialIncidentCeremonyPreviewOutput>(json);
    }
    friend bool operator==(const CredentialIncidentCeremonyPreviewOutput&, const CredentialIncidentCeremonyPreviewOutput&) = default;
};

}  // namespace vantle
