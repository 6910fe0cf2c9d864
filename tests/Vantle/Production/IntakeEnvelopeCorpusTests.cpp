// The production tool's input document keeps its bytes: its own escape set (\n, \r, \t by name,
// every other control character as \u00XX, the slash plain).

#include "Vantle/Production/IntakeEnvelope.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(IntakeEnvelopeCorpus, TheDocumentKeepsItsEscapes) {
    std::string text;
    for (int c = 0; c < 0x80; ++c) text.push_back(static_cast<char>(c));
    text += "é ✓ 😀";
    const std::string project = "web/app";
    std::map<std::string, SecretBytes> values;
    values.emplace("API_TOKEN", SecretBytes(viewOf(text)));
    values.emplace("key/\"quoted\"", SecretBytes(viewOf("plain")));
    const SecretBytes encoded = IntakeEnvelope{project, values}.encode();
    testing::expectGoldenBytes("Vantle/Production/IntakeEnvelope-escapes", exposedText(encoded));
}

}  // namespace
}  // namespace vantle
