/*
 * Gives each refusal case one fixed sentence, chosen as the error is built, so nothing from the
 * refused output can enter the message.
 */
#include "Vantle/Production/TollhouseOutputError.h"

namespace vantle {

namespace {

const char* sentence(TollhouseOutputError::Case c) {
    switch (c) {
    case TollhouseOutputError::Case::notJSON: return "Tollhouse returned an invalid value-free schema";
    case TollhouseOutputError::Case::carriesValue: return "Tollhouse schema violated the value-free contract";
    case TollhouseOutputError::Case::undecodable: return "Tollhouse returned an invalid value-free response";
    case TollhouseOutputError::Case::invalidCatalog: return "Tollhouse returned an invalid project catalog";
    }
    // Reached only by a value outside the enumerators; a new case needs its own return above.
    return "";
}

}  // namespace

TollhouseOutputError::TollhouseOutputError(Case c) : CaseError(c, sentence(c)) {}

}  // namespace vantle
