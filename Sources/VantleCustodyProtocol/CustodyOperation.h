#pragma once

#include <optional>
#include <string_view>

namespace vantle {

// What the broker is asked to do; the code of a case is its place.
enum class CustodyOperation { status, list, read, create, replace, upsert, delete_ };

std::string_view wireName(CustodyOperation operation) noexcept;
std::optional<CustodyOperation> custodyOperation(std::string_view wireName) noexcept;
// True for the operations that change custody: create, replace, upsert and delete.
bool mutatesCustody(CustodyOperation operation) noexcept;

}  // namespace vantle
