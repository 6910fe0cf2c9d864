/*
 * Builds an HTTPError's message from a fixed sentence for its case, followed by the caller's
 * detail if there is one.
 */
#include "VantlePlatform/VantleHTTP.h"

namespace vantle {

namespace {

const char* httpSentence(HTTPError::Case c) {
    switch (c) {
    case HTTPError::Case::invalidRequest: return "The HTTP request is invalid";
    case HTTPError::Case::transportFailed: return "The HTTP request could not reach the server";
    case HTTPError::Case::timedOut: return "The HTTP request timed out";
    case HTTPError::Case::responseTooLarge: return "The HTTP response is larger than allowed";
    }
    return "The HTTP request failed";
}

}  // namespace

// For timedOut, the detail "x" gives "The HTTP request timed out: x"; an empty detail adds no
// colon.
HTTPError::HTTPError(Case c, std::string detail)
    : CaseError(c, detail.empty() ? std::string(httpSentence(c)) : std::string(httpSentence(c)) + ": " + detail) {}

}  // namespace vantle
