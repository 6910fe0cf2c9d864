#include "VantleCustodyProtocol/CustodyOperation.h"

#include <array>

namespace vantle {

namespace {
constexpr std::array<std::string_view, 7> operationNames = {"status", "list", "read", "create", "replace", "upsert", "delete"};
}  // namespace

std::string_view wireName(CustodyOperation operation) noexcept { return operationNames[static_cast<std::size_t>(operation)]; }

std::optional<CustodyOperation> custodyOperation(std::string_view name) noexcept {
    for (std::size_t i = 0; i < operationNames.size(); ++i)
        if (operationNames[i] == name) return static_cast<CustodyOperation>(i);
    return std::nullopt;
}

bool mutatesCustody(CustodyOperation operation) noexcept {
    switch (operation) {
    case CustodyOperation::create:
    case CustodyOperation::replace:
    case CustodyOperation::upsert:
    case CustodyOperation::delete_: return true;
    default: return false;
    }
}

}  // namespace vantle
