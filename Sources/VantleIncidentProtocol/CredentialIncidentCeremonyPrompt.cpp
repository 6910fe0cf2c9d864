/*
 * Turns the resolved rows of an incident ceremony into the wording a person reads, then into chain
 * text and a preview document. The prompt's make passes over the rows four times: to count
 * incidents for the headline, to tally classes, to write one line per row and to gather rows into
 * a chain per incident. Each pass keeps row order, so tally, lines and chains follow the document.
 * A refused line throws out of make before a prompt is returned. authenticationReason, chainText
 * and the preview's make only read a finished prompt, so all of them show the same wording.
 */
#include "VantleIncidentProtocol/CredentialIncidentCeremonyPrompt.h"

#include "VantleCredentialProofs/Coordinates/ValueShapedText.h"
#include "VantleIncidentProtocol/CredentialIncidentPlainLanguage.h"

#include <map>
#include <set>
#include <utility>

namespace vantle {

namespace {

// The spaces are part of the separator, so callers add none. It joins tally labels, a line's
// coordinate and target, and a chain's title and target.
constexpr std::string_view dotSeparator = " \u00B7 ";
constexpr std::int64_t promptLineCharacters = 200;

// The seven classes the tally counts: each op, with remediations split into the two decisions
// not to act and all others.
enum class TallyClass { open, deferred, reviewed, remediation, superseded, revoked, resolve };

// Each op but remediate maps straight to its own class; a remediation leaves the switch and is
// split by its action.
TallyClass tallyClassOf(const ResolvedIncidentCeremonyRow& row) {
    switch (row.op) {
    case CredentialIncidentCeremonyOp::open: return TallyClass::open;
    case CredentialIncidentCeremonyOp::superseded: return TallyClass::superseded;
    case CredentialIncidentCeremonyOp::revoked: return TallyClass::revoked;
    case CredentialIncidentCeremonyOp::resolve: return TallyClass::resolve;
    case CredentialIncidentCeremonyOp::remediate: break;
    }
    // A remediation without an action equals neither of these two, since an empty optional never
    // equals a value, and so counts as a plain remediation.
    if (row.action == CredentialRemediationAction::rotationDeferred) return TallyClass::deferred;
    if (row.action == CredentialRemediationAction::acceptedNoAction) return TallyClass::reviewed;
    return TallyClass::remediation;
}

// Only a count of one drops the "s": "0 records", "1 record", "2 records". The noun must be one
// that takes a plain "s".
std::string plural(std::size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// The action that is read for a row's wording: a remediation's own, nothing for the other ops.
std::optional<CredentialRemediationAction> wordedAction(const ResolvedIncidentCeremonyRow& row) {
    return row.op == CredentialIncidentCeremonyOp::remediate ? row.action : std::nullopt;
}

}  // namespace

CredentialIncidentCeremonyPrompt CredentialIncidentCeremonyPrompt::make(const std::vector<ResolvedIncidentCeremonyRow>& rows,
                                                                        std::string reason) {
    using CredentialIncidentPlainLanguage::displayName;
    CredentialIncidentCeremonyPrompt prompt;
    // Every open row stands for one new incident, while literal targets count once per distinct
    // id. A row that targets with "@" adds nothing, because its open row is already counted. Two
    // open rows, one "@" row and three rows on the same register id give 2 + 1: "6 records across
    // 3 incidents".
    std::size_t incidents = 0;
    std::set<std::string> literalTargets;
    for (const auto& row : rows) {
        if (row.op == CredentialIncidentCeremonyOp::open) ++incidents;
        if (row.targetIncidentId) literalTargets.insert(*row.targetIncidentId);
    }
    incidents += literalTargets.size();
    prompt.headline =
        "Update the incident register \u2014 " + plural(rows.size(), "record") + " across " + plural(incidents, "incident") + ".";

    // Classes in the order of their first rows, each with its first row's op and action.
    std::vector<std::pair<TallyClass, const ResolvedIncidentCeremonyRow*>> classes;
    // The map sorts by enum value, so it holds only the counts; the order of first appearance
    // lives in the vector above. That vector points into the caller's rows, which stay unchanged
    // throughout make.
    std::map<TallyClass, std::size_t> tally;
    for (const auto& row : rows) {
        const TallyClass kind = tallyClassOf(row);
        // A class seen for the first time starts at zero, so the test holds for its first row
        // only. Rows open, revoked, open give open 2 and revoked 1, in that order.
        if (tally[kind]++ == 0) classes.emplace_back(kind, &row);
    }
    // Runs after the tally is complete, so each label gets its class's full count. The separator
    // goes before every label but the first.
    for (const auto& [kind, first] : classes) {
        if (!prompt.counts.empty()) prompt.counts += dotSeparator;
        prompt.counts += CredentialIncidentPlainLanguage::countLabel(first->op, wordedAction(*first), tally[kind]);
    }

    for (const auto& row : rows) {
        std::string text = CredentialIncidentPlainLanguage::verbPhrase(row.op, wordedAction(row), displayName(row.coordinate));
        // A key long or odd enough to break the line is refused rather than shown cut.
        (void)ValueFreeText(text, "prompt line", promptLineCharacters);
        // A literal register id is shown as it is, a reference names the open row it depends on,
        // and a row with neither is an opening whose incident has no id yet.
        std::string target = row.targetIncidentId    ? *row.targetIncidentId
                             : row.opensViaReference ? "opens with row " + *row.opensViaReference
                                                     : "new incident";
        prompt.lines.push_back({std::move(text), row.coordinate.rendered() + std::string(dotSeparator) + target,
                                CredentialIncidentCeremonyOps::isIrreversibleClosure(row.op)});
    }

    // A chain per incident: an opening and the rows that target it with "@" share the opening's
    // row id; rows that target one literal incident share that id. The two kinds of key are kept
    // apart, so a row id that happens to read like a register id never joins that incident.
    std::map<std::pair<bool, std::string>, std::size_t> groupOf;
    for (const auto& row : rows) {
        // Open row "a" and a row targeting "@a" both get {false, "a"} and share a chain; a row
        // targeting the literal id "a" gets {true, "a"} and starts another.
        const std::pair<bool, std::string> key = row.opensViaReference  ? std::pair{false, *row.opensViaReference}
                                                 : row.targetIncidentId ? std::pair{true, *row.targetIncidentId}
                                                                        : std::pair{false, row.rowId};
        Step step{CredentialIncidentPlainLanguage::chainPhrase(row.op, wordedAction(row)),
                  CredentialIncidentCeremonyOps::isIrreversibleClosure(row.op)};
        // The size before the push is the index the new group will have: with two groups present,
        // a new key maps to 2. A known key keeps its first index. Indexes stay valid when the
        // vector grows, which pointers to groups would not.
        const auto [found, inserted] = groupOf.try_emplace(key, prompt.groups.size());
        if (inserted) {
            // Title, target and the opening flag come from the first row of the chain; later rows
            // with the same key add only their step.
            prompt.groups.push_back({displayName(row.coordinate),
                                     row.targetIncidentId.value_or("new incident"),
                                     row.op == CredentialIncidentCeremonyOp::open || row.opensViaReference.has_value(),
                                     {}});
        }
        prompt.groups[found->second].steps.push_back(std::move(step));
    }
    prompt.reason = std::move(reason);
    return prompt;
}

std::string CredentialIncidentCeremonyPrompt::authenticationReason() const { return headline + " " + counts + "."; }

std::string CredentialIncidentCeremonyPrompt::chainText() const {
    std::string text = headline + "\n" + counts + "\nReason: " + reason;
    for (const Group& group : groups) {
        text += "\n\n  " + group.title + std::string(dotSeparator) + group.target;
        for (std::size_t index = 0; index < group.steps.size(); ++index) {
            const Step& step = group.steps[index];
            // Only the last step gets the closing corner. With three steps, indexes 0 and 1 take
            // the branch and index 2 the corner.
            text += index + 1 < group.steps.size() ? "\n    \u251C\u2500 " : "\n    \u2570\u2500 ";
            text += step.text;
            if (step.isIrreversible) text += "  \u203C irreversible";
        }
    }
    return text;
}

// Copies the prompt's wording without rephrasing it, so the preview matches what is shown for
// approval. The status keeps its default, and a chain's title and target become the credential and
// incident fields.
CredentialIncidentCeremonyPreviewOutput CredentialIncidentCeremonyPreviewOutput::make(std::string digest, std::string requester,
                                                                                      const CredentialIncidentCeremonyPrompt& prompt) {
    CredentialIncidentCeremonyPreviewOutput preview;
    preview.digest = std::move(digest);
    preview.requester = std::move(requester);
    preview.headline = prompt.headline;
    preview.counts = prompt.counts;
    preview.reason = prompt.reason;
    for (const auto& line : prompt.lines) preview.rows.push_back({line.text, line.secondary, line.isIrreversible});
    for (const auto& group : prompt.groups) {
        // The values are matched to fields by position, so their order must follow the declaration
        // of ChainGroup; the steps start empty and are filled next.
        ChainGroup chainGroup{group.title, group.target, group.opensHere, {}};
        for (const auto& step : group.steps) chainGroup.steps.push_back({step.text, step.isIrreversible});
        preview.chain.push_back(std::move(chainGroup));
    }
    return preview;
}

}  // namespace vantle
