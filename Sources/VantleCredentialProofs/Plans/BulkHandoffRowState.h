#pragma once

// The outcome of one row of a value-free batch (a bulk handoff, an incident plan or ceremony),
// written as its raw value. Only "completed" counts as done: every other state is a row that did
// not happen, whatever the reason.

#include "VantleDocuments/EnumNames.h"

#include <array>

namespace vantle {

enum class BulkHandoffRowState { pending, completed, failed, blocked, indeterminate };
constexpr auto enumNames(BulkHandoffRowState) {
    using enum BulkHandoffRowState;
    return std::to_array<EnumName<BulkHandoffRowState>>(
        {{pending, "pending"}, {completed, "completed"}, {failed, "failed"}, {blocked, "blocked"}, {indeterminate, "indeterminate"}});
}

}  // namespace vantle
