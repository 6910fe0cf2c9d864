// The shared documents and writers keep the bytes they wrote: the request origin, the use
// profile, the plan frame, and the string forms of the bridge encoder and the strict writer.

#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleDocuments/StrictJSONValue.h"
#include "VantleDocuments/UseProfile.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace vantle::testing;

TEST(SharedDocumentCorpus, OriginAndProfileWriteTheRecordedBytes) {
    const AgentRequestOrigin full{"codex", "gpt-5 \"mini\"", "vantle", "session/7"};
    expectGoldenWrittenDocument("VantleDocuments/AgentRequestOrigin-full", full, [](const AgentRequestOrigin& o) { return o.toJSON(); });
    expectGoldenWrittenDocument("VantleDocuments/AgentRequestOrigin-empty", AgentRequestOrigin{},
                                [](const AgentRequestOrigin& o) { return o.toJSON(); });
    expectGoldenBytes("VantleDocuments/UseProfile", stringOf(BridgeJSON::encode(UseProfile::everything().json())));
}

TEST(SharedDocumentCorpus, StringFormsKeepTheirEscapes) {
    const std::string text = everyEscape();
    expectGoldenBytes("VantleDocuments/BridgeJSON-escapes", BridgeJSON::encodeString(BridgeJSONValue(text)));
    expectGoldenBytes("VantleDocuments/StrictJSON-escapes", stringOf(StrictJSONValue(std::string_view(text)).canonicalData()));
    expectGoldenPayload("VantleDocuments/BridgeJSON-canonical-escapes",
                        BridgeJSON::canonicalData(BridgeJSONValue::object().set("text", text).set("a/b", 1)));
}

}  // namespace
}  // namespace vantle
