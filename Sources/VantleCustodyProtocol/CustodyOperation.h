#pragma once

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

// What the broker is asked to do; the code of a case is its place.
enum class CustodyOperation { status, list, read, create, replace, upsert, delete_ };

constexpr auto enumNames(CustodyOperation) {
    return std::to_array<EnumName<CustodyOperation>>({
        {CustodyOperation::status, "status"},
        {CustodyOperation::list, "list"},
        {CustodyOperation::read, "read"},
        {CustodyOperation::create, "create"},
        {CustodyOperation::replace, "replace"},
        {CustodyOperation::upsert, "upsert"},
        {CustodyOperation::delete_, "delete"},
    });
}

// True for the operations that change custody: create, replace, upsert and delete.
bool mutatesCustody(CustodyOperation operation) noexcept;

}  // namespace vantle
