#pragma once

// The golden corpus: the bytes documents wrote before a change to how they are written, kept in
// tests/golden/<name>.json. A test builds a document from fixed values, encodes it and compares
// the bytes with the stored ones; it also reads the stored bytes back and checks they encode to
// the same bytes, so reading and writing both stay as they were.
//
// VANTLE_RECORD_GOLDEN=1 writes the corpus instead of comparing (run it on the code before the
// change, never to make a failing comparison pass).

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vantle::testing {

// The moment the corpus documents are dated: 2026-01-01T00:00:00Z.
inline const BridgeDate goldenDate{std::chrono::seconds(1767225600)};

// The bridge encoder's bytes of a value, as text.
inline std::string bridgeBytes(const BridgeJSONValue& value) {
    const Bytes encoded = BridgeJSON::encode(value);
    return std::string(encoded.begin(), encoded.end());
}

// Every byte below 0x80 once, then text beyond ASCII: each escape a writer knows.
inline std::string everyEscape() {
    std::string text;
    for (int c = 0; c < 0x80; ++c) text.push_back(static_cast<char>(c));
    return text + "é ✓ 😀";
}

// The form of an uncompressed P-256 point, 0x04 and then `fill`: what the corpus's device keys
// are made of.
inline Bytes goldenPoint(std::uint8_t fill) {
    Bytes point(65, fill);
    point[0] = 0x04;
    return point;
}

inline std::filesystem::path goldenPath(std::string_view name) {
    return std::filesystem::path(VANTLE_SOURCE_DIR) / "tests/golden" / (std::string(name) + ".json");
}

inline bool recordingGolden() {
    const char* flag = std::getenv("VANTLE_RECORD_GOLDEN");
    return flag != nullptr && std::string_view(flag) == "1";
}

// Compares `bytes` with the corpus entry `name` (e.g. "VantleDeviceProtocol/Party"), or records
// it. Answers the stored bytes (empty when there are none, after a test failure).
inline std::string expectGoldenBytes(std::string_view name, std::string_view bytes) {
    const std::filesystem::path path = goldenPath(name);
    if (recordingGolden()) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return std::string(bytes);
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ADD_FAILURE() << "no golden bytes recorded at " << path;
        return {};
    }
    const std::string stored = readRest(file);
    EXPECT_EQ(stored, bytes) << "the bytes of " << name << " differ from the recorded corpus";
    return stored;
}

// For a document with toJSON() and a static decode(json): its bridge bytes equal the corpus, and
// the corpus bytes read back encode to the same bytes.
template <class Document>
void expectGoldenDocument(std::string_view name, const Document& document) {
    const Bytes encoded = BridgeJSON::encode(document.toJSON());
    const std::string bytes(encoded.begin(), encoded.end());
    const std::string stored = expectGoldenBytes(name, bytes);
    if (stored.empty()) return;
    const Document read = Document::decode(BridgeJSON::decode(std::string_view(stored)));
    const Bytes again = BridgeJSON::encode(read.toJSON());
    EXPECT_EQ(std::string(again.begin(), again.end()), stored) << name << " read back does not write the same bytes";
}

}  // namespace vantle::testing
