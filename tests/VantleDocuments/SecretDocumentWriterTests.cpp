/*
 * Checks that documents written into secret buffers have exactly the bytes of their ordinary
 * forms. The sink-based writers run a callback twice, first to measure and then to fill a buffer
 * of that size, so the callback must produce the same output on both runs. Tests cover the size
 * limit, the agreement of the secret and plain forms, and a callback that breaks this rule.
 */
#include "VantleDocuments/SecretDocumentWriter.h"
#include "VantleDocuments/StrictJSON.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vantle {
namespace {

// Documents that hold a value: the secret form must be the ordinary canonical bytes exactly.
TEST(SecretDocumentWriter, CanonicalSecretDataIsTheCanonicalBytes) {
    using Object = StrictJSONValue::Object;
    using Array = StrictJSONValue::Array;
    // The samples mix empty, escaped, non-ASCII and nested content with unsorted keys and loose
    // spacing, the places where two encoders could drift apart.
    const std::vector<StrictJSONValue> documents = {
        StrictJSONValue(Object{}),
        StrictJSONValue("value"),
        StrictJSONValue(Object{{"value", "s3cr\"et\\\n\x01 caf\xC3\xA9 and a text longer than sixteen bytes"},
                               {"id", std::int64_t{-9007199254740991}},
                               {"list", Array{true, false, nullptr, Object{{"z", 1}, {"a", 2}}}}}),
        StrictJSONValue::parse(std::string_view(R"({ "b" : [1, 2], "a" : "x\/y\u00e9" })"), 1 << 16),
    };
    for (const StrictJSONValue& document : documents) {
        const Bytes ordinary = document.canonicalData();
        const SecretBytes secret = document.canonicalSecretData();
        EXPECT_EQ(secret.size(), ordinary.size());
        EXPECT_TRUE(secret.equals(ordinary)) << stringOf(ordinary);
    }
    // A lone 0xFF byte is not valid UTF-8, so encoding has to throw rather than emit it.
    EXPECT_THROW(StrictJSONValue(Object{{"v", std::string("\xFF")}}).canonicalSecretData(), StrictJSONError);
}

void writeRecord(SecretDocumentSink& sink, std::int64_t generation, ByteView value) {
    sink.put("{\"generation\":");
    sink.integer(generation);
    sink.put(",\"value\":\"");
    sink.base64(value, Base64::urlUnpadded);
    sink.put("\"}");
}

TEST(SecretDocumentWriter, WritesExactlyWhatItMeasured) {
    const Bytes value = {0xfb, 0xff, 0x00, 0x10};
    // The minimum has no positive counterpart in 64 bits, so a writer that negated it first would
    // overflow.
    for (const std::int64_t generation : {std::int64_t{0}, std::int64_t{-42}, std::numeric_limits<std::int64_t>::min()}) {
        const SecretBytes document = writeSecretDocument([&](SecretDocumentSink& sink) { writeRecord(sink, generation, value); }, 1024);
        // The bytes fb ff 00 10 split into the six-bit values 62, 63, 60, 0, 4, 0, which spell
        // "-_8AEA" in the URL alphabet without padding.
        const std::string expected = "{\"generation\":" + std::to_string(generation) + ",\"value\":\"-_8AEA\"}";
        EXPECT_EQ(exposedText(document), expected);
    }
}

TEST(SecretDocumentWriter, RefusesADocumentOverItsLimitBeforeWriting) {
    int runs = 0;
    const auto write = [&](SecretDocumentSink& sink) {
        ++runs;
        sink.put("0123456789");
    };
    // The limit is inclusive: ten bytes fit a limit of ten.
    EXPECT_EQ(writeSecretDocument(write, 10).size(), 10u);
    runs = 0;
    EXPECT_THROW(writeSecretDocument(write, 9), SecretDocumentTooLarge);
    EXPECT_EQ(runs, 1);  // measured only: no buffer was made
}

// Documents of the same family that hold no secret are written by the same function into Bytes.
TEST(SecretDocumentWriter, ThePlainFormWritesTheSameBytesUnderTheSameLimit) {
    const Bytes value = {0x00, 0x01, 0xfe};
    const auto write = [&](SecretDocumentSink& sink) { writeRecord(sink, 7, value); };
    const Bytes plain = writeDocument(write, 1024);
    EXPECT_EQ(stringOf(plain), R"({"generation":7,"value":"AAH-"})");
    EXPECT_TRUE(writeSecretDocument(write, 1024).equals(plain));
    EXPECT_EQ(writeDocument(write, plain.size()).size(), plain.size());
    EXPECT_THROW(writeDocument(write, plain.size() - 1), SecretDocumentTooLarge);
}

// A writer that writes more the second time must never run past the buffer measured for it.
TEST(SecretDocumentWriter, ADocumentThatChangesBetweenRunsIsRefusedWithoutOverrun) {
    for (const std::string_view second : {std::string_view("0123456789abcdef"), std::string_view("01")}) {
        int run = 0;
        const auto write = [&](SecretDocumentSink& sink) {
            // The first run measures 4 bytes plus 4 of base64, 8 in all. The second run then
            // yields 20 or 6, and a shorter document is refused as well as a longer one.
            sink.put(run++ == 0 ? std::string_view("0123") : second);
            sink.base64(viewOf("xyz"), Base64::standard);
        };
        EXPECT_THROW(writeSecretDocument(write, 1024), std::logic_error) << second;
    }
}

}  // namespace
}  // namespace vantle
