/*
 * Builds the receipts of a recorded ceremony: one per row, with its message cut to a limit, and
 * one for the whole document whose counts and status are worked out from the row states.
 */
#include "VantleIncidentProtocol/CredentialIncidentCeremonyReceipt.h"

#include "VantleDocuments/ProjectKeyText.h"

#include <algorithm>

namespace vantle {

CredentialIncidentCeremonyRowReceipt CredentialIncidentCeremonyRowReceipt::make(std::string rowId, std::string op,
                                                                                std::optional<std::string> incidentId,
                                                                                BulkHandoffRowState state,
                                                                                std::optional<std::string> message) {
    // An absent message stays absent; only a present one is cut.
    if (message) message = ProjectKeyText::prefix(*message, maximumMessageCharacters);
    return CredentialIncidentCeremonyRowReceipt{std::move(rowId), std::move(op), std::move(incidentId), state, std::move(message)};
}

std::string CredentialIncidentCeremonyRowReceipt::unrecordedOpeningMessage(std::string_view openRowId) {
    return "The open row '" + std::string(openRowId) + "' this row targets was not recorded";
}

CredentialIncidentCeremonyReceipt CredentialIncidentCeremonyReceipt::make(std::string digest, std::string requester,
                                                                          std::vector<CredentialIncidentCeremonyRowReceipt> rows) {
    const auto recorded = static_cast<std::int64_t>(
        std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.state == BulkHandoffRowState::completed; }));
    // Taken as the remainder, so recorded and failed always add up to the number of rows, and a
    // row still pending counts as failed.
    const auto failed = static_cast<std::int64_t>(rows.size()) - recorded;
    // The counts are taken before the rows are moved here. Four rows with three completed give 3,
    // 1 and "partial"; no rows give 0, 0 and "completed".
    return CredentialIncidentCeremonyReceipt{
        failed == 0 ? "completed" : "partial", std::move(digest), std::move(requester), recorded, failed, std::move(rows)};
}

}  // namespace vantle
