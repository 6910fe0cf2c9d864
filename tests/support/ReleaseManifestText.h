#pragma once

// A release manifest as the release server publishes it: one JSON object with its seven fields.

#include "VantleUpdateProtocol/ReleaseManifest.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vantle::testing {

inline std::string manifestDocumentText(const ReleaseManifest& manifest) {
    return nlohmann::json{{"schemaVersion", manifest.schemaVersion},
                          {"platform", manifest.platform},
                          {"version", manifest.version},
                          {"sha256", manifest.sha256},
                          {"url", manifest.url},
                          {"publicKeyId", manifest.publicKeyId},
                          {"signature", manifest.signature}}
        .dump();
}

}  // namespace vantle::testing
