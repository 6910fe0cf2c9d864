#pragma once

// Readers shared by the device and group documents, over the bridge's lenient member readers:
// byte fields in canonical standard base64, and dates in exactly the form the bridge encoder
// writes ("2026-01-31T09:15:00Z"), so a document that was not written by it does not pass.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <optional>
#include <string_view>

namespace vantle::DeviceDocumentJSON {

// DocumentError as the bridge readers throw it, and dataCorrupted for a text that is
// not canonical standard base64.
Bytes requiredBytes(const nlohmann::json& object, std::string_view key);
// DocumentError as the bridge readers throw it, and dataCorrupted for any date text
// but the whole-second UTC form with "Z".
BridgeDate requiredDate(const nlohmann::json& object, std::string_view key);
std::optional<BridgeDate> optionalDate(const nlohmann::json& object, std::string_view key);

}  // namespace vantle::DeviceDocumentJSON
