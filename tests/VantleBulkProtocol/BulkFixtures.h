#pragma once

// Plans, resolved plans and requests of the bulk handoff tests.

#include "VantleBulkProtocol/BulkHandoffPlan.h"
#include "VantleBulkProtocol/BulkHandoffReceipt.h"
#include "VantlePlatform/Base/Bytes.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace vantle::testing {

inline const BridgeDate kBulkNow = BridgeDate{} + std::chrono::seconds(1'780'000'000);

// One governed row as a document member.
inline std::string governedRow(std::string_view project, std::string_view field) {
    return R"({"project":")" + std::string(project) + R"(","field":")" + std::string(field) + R"(","consumerReadPath":"governed"})";
}

// A plan document of the given rows (each already a JSON object).
inline std::string planDocument(const std::vector<std::string>& rows, std::string_view extra = "") {
    std::string text = R"({"schemaVersion":"quillmark.bulk-plan.v1","requester":"Codex","reason":"Rotate the billing keys")";
    text += extra;
    text += R"(,"rows":[)";
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (index > 0) text += ",";
        text += rows[index];
    }
    return text + "]}";
}

inline std::string fieldNamed(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "KEY_%05zu", index);
    return name;
}

inline ResolvedBulkHandoffRow resolvedRow(std::size_t position, BulkHandoffRowEffect effect = BulkHandoffRowEffect::inEffect) {
    char id[16];
    std::snprintf(id, sizeof id, "row-%03zu", position);
    ResolvedBulkHandoffRow row;
    row.rowId = id;
    row.project = "billing";
    row.namespace_ = "billing";
    row.fieldId = "field-" + std::to_string(position);
    row.key = fieldNamed(position);
    row.effect = effect;
    row.destinationId = std::string(BulkHandoffDestinationCatalog::governedPlaneDestinationId);
    return row;
}

inline ResolvedBulkHandoffPlan resolvedPlan(std::size_t rows, std::string digest = "sha256:" + std::string(64, 'a')) {
    std::vector<ResolvedBulkHandoffRow> resolved;
    for (std::size_t position = 1; position <= rows; ++position) resolved.push_back(resolvedRow(position));
    return ResolvedBulkHandoffPlan(std::move(digest), kBulkNow, false, "Rotate the billing keys", "Codex", std::move(resolved),
                                   std::nullopt);
}

inline std::string requestIdNumber(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return id;
}

inline BulkHandoffRequest bulkRequest(int n, const std::string& digest, BridgeDate createdAt = kBulkNow,
                                      std::chrono::seconds lifetime = std::chrono::seconds(3600)) {
    return BulkHandoffRequest(requestIdNumber(n), digest, createdAt, createdAt + lifetime);
}

}  // namespace vantle::testing
