/*
 * Tells operations that change custody from those that only look.
 */
#include "VantleCustodyProtocol/CustodyOperation.h"

#include <array>

namespace vantle {

bool mutatesCustody(CustodyOperation operation) noexcept {
    switch (operation) {
    case CustodyOperation::create:
    case CustodyOperation::replace:
    case CustodyOperation::upsert:
    case CustodyOperation::delete_: return true;
    // Status, list and read land here, as would any new operation not listed above.
    default: return false;
    }
}

}  // namespace vantle
