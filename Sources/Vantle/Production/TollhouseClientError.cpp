/*
 * Builds the client's errors through named factories, each pairing a readable description with a
 * payload; the two are the same sentence except for an unknown project.
 */
#include "Vantle/Production/TollhouseClientError.h"

namespace vantle {

TollhouseClientError::TollhouseClientError(Case c, std::string description, std::string payload)
    : CaseDetailError(c, description, std::move(payload)) {}

TollhouseClientError TollhouseClientError::failed(std::string sentence) { return TollhouseClientError(Case::failed, sentence, sentence); }

TollhouseClientError TollhouseClientError::invalidResponse(std::string sentence) {
    return TollhouseClientError(Case::invalidResponse, sentence, sentence);
}

TollhouseClientError TollhouseClientError::unknownProject(std::string project) {
    std::string text = "No production contract exists for " + project + ". For a local development key, use `vantle keys set " + project +
                       " <FIELD>`; production keys must first be declared in Tollhouse.";
    // The text is complete before project is moved from. For "acme" the payload is just "acme",
    // while the description is the whole sentence.
    return TollhouseClientError(Case::unknownProject, std::move(text), std::move(project));
}

}  // namespace vantle
