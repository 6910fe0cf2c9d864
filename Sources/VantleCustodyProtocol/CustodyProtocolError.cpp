/*
 * Pairs each protocol error case with one fixed sentence and passes both to CaseError, so the text
 * depends on the case alone and holds no message data.
 */
#include "VantleCustodyProtocol/CustodyProtocolError.h"

namespace vantle {

namespace {
const char* sentenceFor(CustodyProtocolError::Case c) {
    using Case = CustodyProtocolError::Case;
    // Without a default label, compilers that warn about unhandled enumerators can point out a new
    // case that has no sentence.
    switch (c) {
    case Case::invalidDocument: return "The custody protocol document is invalid";
    case Case::invalidRecord: return "The custody record identifier is invalid";
    case Case::wrongBinding: return "The custody message belongs to another transaction";
    case Case::wrongDirection: return "The custody message traveled in the wrong direction";
    case Case::wrongSequence: return "The custody message is replayed or out of order";
    case Case::oversized: return "The custody message is oversized";
    case Case::authenticationFailed: return "The custody message failed authentication";
    case Case::truncatedFrame: return "The custody process frame is truncated";
    case Case::unexpectedEndOfFile: return "The custody process channel ended early";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return "The custody protocol document is invalid";
}
}  // namespace

CustodyProtocolError::CustodyProtocolError(Case c) : CaseError(c, sentenceFor(c)) {}

}  // namespace vantle
