#pragma once

// From a ceremony that passed its static checks to register facts: each row tied to the
// credential it concerns and the incident it targets (a literal id of the register, or "@" and an
// earlier open row of the same document), and the values envelope that carries the superseded
// rows' replacement values on the apply lane's standard input, never in the document, arguments
// or environment.
//
// Calling order in the apply lane: CredentialIncidentCeremonyRequest::resolve; then
// CredentialIncidentCeremonyValues::parse of standard input and a fingerprint of each value;
// then the approval; then per row in document order the event and the register append. A bad
// envelope is refused before anybody is asked.

#include "VantleCredentialProofs/Plans/BulkHandoffRejection.h"
#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleIncidentProtocol/CredentialIncidentVocabulary.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremony.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// One row of a resolved ceremony. An open row has neither target nor action; a targeting row has
// exactly one of the two targets. The coordinate is the open row's own, the register incident's,
// or the referenced open row's.
struct ResolvedIncidentCeremonyRow {
    std::string rowId;
    CredentialIncidentCeremonyOp op = CredentialIncidentCeremonyOp::open;
    CredentialIncidentCeremonyRow row;
    std::optional<std::string> targetIncidentId;
    // The id of the earlier open row whose new incident the row targets (without the "@").
    std::optional<std::string> opensViaReference;
    CredentialCoordinate coordinate;
    std::optional<CredentialRemediationAction> action;

    friend bool operator==(const ResolvedIncidentCeremonyRow&, const ResolvedIncidentCeremonyRow&) = default;
};

// The literal targets that the register does not know, as "unknown-incident" records in row
// order; never empty. Its users print the records; it has no sentence of its own beyond them.
class CredentialIncidentCeremonyResolutionError : public Error {
public:
    explicit CredentialIncidentCeremonyResolutionError(std::vector<BulkHandoffRejection> rejections);
    const std::vector<BulkHandoffRejection>& rejections() const noexcept { return rejections_; }

private:
    std::vector<BulkHandoffRejection> rejections_;
};

namespace CredentialIncidentCeremonyValues {

inline constexpr std::size_t maxBytes = 524288;

// The replacement value of each superseded row, by effective row id, trimmed of line breaks at
// both ends. Throws CredentialError::invalid at the first fault: size, JSON, an object, a key
// that is no superseded row (the first in ascending order), a superseded row without a key, a
// value that is no string or is empty. No sentence quotes a value.
std::map<std::string, SecretBytes> parse(ByteView envelope, const std::vector<std::string>& supersededRowIds);

}  // namespace CredentialIncidentCeremonyValues

}  // namespace vantle
