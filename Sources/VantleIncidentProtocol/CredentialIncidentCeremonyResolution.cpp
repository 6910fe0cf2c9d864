/*
 * Ties ceremony rows to register facts and reads the replacement values that go with superseded
 * rows. resolve walks the rows in document order, remembers the coordinate of each open row for
 * later "@" references and looks literal ids up through the caller's function; unknown ids are
 * gathered and thrown together. parse checks the envelope's keys against the expected row ids in
 * both directions before it reads a value, then trims and stores each one. Its parsed tree is
 * wiped on return and on a throw alike.
 */
#include "VantleIncidentProtocol/CredentialIncidentCeremonyResolution.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/ParsedDocument.h"
#include "VantleIncidentProtocol/IncidentDocumentReading.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace vantle {

namespace {

// Only the first rejection becomes the error's sentence; the full list stays available through
// rejections(). The fixed sentence keeps an empty list from reading a front that does not exist.
std::string resolutionSentence(const std::vector<BulkHandoffRejection>& rejections) {
    return rejections.empty() ? std::string("The incident ceremony could not be resolved against the register")
                              : rejections.front().message;
}

// The line breaks a pasted value may carry at either end: U+000A to U+000D, U+0085, U+2028 and
// U+2029. Spaces and tabs belong to the value.
std::size_t leadingLineBreakBytes(std::string_view text) {
    // Bytes from 0x80 up fail this range whether char is signed or not, so no part of a multi-byte
    // character is taken for a line break.
    if (!text.empty() && text[0] >= 0x0A && text[0] <= 0x0D) return 1;
    if (text.starts_with("\xC2\x85")) return 2;
    if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

// The whole sequence must match, not just its last byte: U+00C5 is C3 85 in UTF-8 and also ends in
// 0x85, yet it stays.
std::size_t trailingLineBreakBytes(std::string_view text) {
    if (!text.empty() && text.back() >= 0x0A && text.back() <= 0x0D) return 1;
    if (text.ends_with("\xC2\x85")) return 2;
    if (text.ends_with("\xE2\x80\xA8") || text.ends_with("\xE2\x80\xA9")) return 3;
    return 0;
}

// Removes one break per pass until none is left, so "\r\nabc\n" loses two bytes in front and one
// behind. Text made only of breaks ends empty. The result is a view into the caller's text and
// must not outlive it.
std::string_view withoutOuterLineBreaks(std::string_view text) {
    while (std::size_t count = leadingLineBreakBytes(text)) text.remove_prefix(count);
    while (std::size_t count = trailingLineBreakBytes(text)) text.remove_suffix(count);
    return text;
}

// The envelope's parsed tree holds the values: it is wiped however the reading ends.
struct WipedOnExit {
    nlohmann::json& document;
    ~WipedOnExit() { ParsedDocument::wipeStrings(document); }
};

}  // namespace

// The base is initialised before the member, so the sentence is read from the list before the list
// is moved away.
CredentialIncidentCeremonyResolutionError::CredentialIncidentCeremonyResolutionError(std::vector<BulkHandoffRejection> rejections)
    : Error(resolutionSentence(rejections)), rejections_(std::move(rejections)) {}

std::vector<ResolvedIncidentCeremonyRow> CredentialIncidentCeremonyRequest::resolve(const IncidentLookup& existingIncident) const {
    using enum CredentialIncidentCeremonyOp;
    std::vector<ResolvedIncidentCeremonyRow> resolved;
    std::vector<BulkHandoffRejection> unknown;
    // Filled while the rows are walked, so a reference can find only an open row that stands
    // before it.
    std::map<std::string, CredentialCoordinate> openCoordinates;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const CredentialIncidentCeremonyRow& row = rows[index];
        const std::string id = effectiveRowId(index);
        const std::optional<CredentialIncidentCeremonyOp> op = fromRawValue<CredentialIncidentCeremonyOp>(row.op);
        // Rows left out here are rows that rejections() refuses; callers resolve only documents
        // it accepted, so for them every row resolves.
        if (!op) continue;
        if (*op == open) {
            if (!row.coordinate) continue;
            std::optional<CredentialCoordinate> coordinate;
            try {
                coordinate = CredentialCoordinate::parse(*row.coordinate);
            } catch (const CredentialError&) {
                continue;
            }
            // The coordinate is copied here before the next line moves it into the resolved row;
            // the two lines cannot change places.
            openCoordinates.insert_or_assign(id, *coordinate);
            resolved.push_back({id, *op, row, std::nullopt, std::nullopt, std::move(*coordinate), std::nullopt});
            continue;
        }
        if (!row.incident) continue;
        std::optional<CredentialRemediationAction> action;
        if (row.action) action = fromRawValue<CredentialRemediationAction>(*row.action);
        if (row.incident->starts_with("@")) {
            // Drops the "@", so "@row-1" looks up the open row whose effective id is "row-1".
            const std::string reference = row.incident->substr(1);
            const auto found = openCoordinates.find(reference);
            if (found == openCoordinates.end()) continue;
            resolved.push_back({id, *op, row, std::nullopt, reference, found->second, action});
            continue;
        }
        const std::optional<CredentialIncident> incident = existingIncident(*row.incident);
        if (!incident) {
            // Noted rather than thrown at once, so one run reports every unknown target. Two rows
            // naming the same unknown id give two records, each under its own row id.
            unknown.push_back(BulkHandoffRejection::make(id, std::nullopt, *row.incident, "unknown-incident",
                                                         "No incident " + *row.incident + " has been opened in the register"));
            continue;
        }
        resolved.push_back({id, *op, row, *row.incident, std::nullopt, incident->coordinate, action});
    }
    // One unknown target withholds the whole result, so a caller never gets a partly resolved
    // ceremony.
    if (!unknown.empty()) throw CredentialIncidentCeremonyResolutionError(std::move(unknown));
    return resolved;
}

std::map<std::string, SecretBytes> CredentialIncidentCeremonyValues::parse(ByteView envelope,
                                                                           const std::vector<std::string>& supersededRowIds) {
    nlohmann::json document = IncidentDocumentReading::readJSON(envelope, "values envelope");
    // Declared after the document, so it is destroyed first, while the tree it refers to still
    // exists. Every refusal below passes through it as well.
    const WipedOnExit wiped{document};
    if (!document.is_object()) CredentialError::refuse("The values envelope must be a JSON object keyed by rowId");
    // As a set, a row id given twice is expected once.
    const std::set<std::string> expected(supersededRowIds.begin(), supersededRowIds.end());
    // Object members iterate in ascending key order, so the first stranger found is the first
    // in that order; the same holds for the set of expected ids.
    for (const auto& member : document.items()) {
        if (!expected.contains(member.key())) {
            CredentialError::refuse("The values envelope names '" + member.key() + "', which is not a superseded row in this plan");
        }
    }
    // With strangers refused above and gaps refused here, the envelope's keys are exactly the
    // expected ids once this loop ends.
    for (const std::string& id : expected) {
        if (!document.contains(id)) CredentialError::refuse("The values envelope is missing the replacement value for row '" + id + "'");
    }
    std::map<std::string, SecretBytes> values;
    for (const auto& member : document.items()) {
        if (!member.value().is_string()) CredentialError::refuse("The value for row '" + member.key() + "' must be a JSON string");
        // The view points into the document's own string, so it has to be used before the guard
        // wipes that string.
        const std::string_view value = withoutOuterLineBreaks(member.value().get_ref<const std::string&>());
        // Tested after trimming, so a value of "\n" is refused as empty while a single space is
        // kept.
        if (value.empty()) CredentialError::refuse("The value for row '" + member.key() + "' is empty");
        values.emplace(member.key(), SecretBytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    }
    return values;
}

}  // namespace vantle
