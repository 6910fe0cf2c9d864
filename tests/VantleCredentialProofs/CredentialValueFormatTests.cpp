// The value shapes that operator credentials (opaque single lines) and project keys (structured
// values) share: one table per format, the line test, and a shape description that never holds
// a character of the value.

#include "VantleCredentialProofs/Coordinates/CredentialValueFormat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

const std::string token = "abcdefghij0123456789";  // 20 characters

struct Row {
    const char* situation;
    std::string value;
    std::optional<std::string> normalized;
};

void check(const CredentialValueFormat& format, const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(format.normalize(row.value), row.normalized) << row.situation;
}

TEST(CredentialValueFormat, AnOpaqueValueIsOnePrintableLineOf20To512Characters) {
    check(CredentialValueFormat::opaqueSingleLine(),
          {
              {"20 characters", token, token},
              {"trimmed of spaces, line breaks, NEL and no-break space at both ends", " \t\n" + token + "\r\n\xC2\x85\xC2\xA0", token},
              {"19 characters", token.substr(1), std::nullopt},
              {"512 characters", std::string(512, 'k'), std::string(512, 'k')},
              {"513 characters", std::string(513, 'k'), std::nullopt},
              {"a space inside", "abcdefghij 0123456789", std::nullopt},
              {"a line break inside", "abcdefghij\n0123456789", std::nullopt},
              {"DEL inside",
               "abcdefghij\x7F"
               "0123456789",
               std::nullopt},
              {"letters beyond ASCII count as characters", "\xC3\xA9" + token.substr(1), "\xC3\xA9" + token.substr(1)},
              {"not UTF-8", token + "\xFF", std::nullopt},
          });
}

TEST(CredentialValueFormat, AStructuredValueSpansLinesOnlyAsADocument) {
    const std::string json = "{\n  \"type\": \"service_account\",\r\n  \"id\": 1\n}";
    const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASCAT8wggE7AgEAAkEA\n-----END PRIVATE KEY-----";
    const std::string base64 = "QUJDREVGR0hJSktMTU5PUFFSU1RV\nVldYWVo=";
    check(CredentialValueFormat::structured(), {
                                                   {"a single line with inner spaces", "abcdefghij 0123456789", "abcdefghij 0123456789"},
                                                   {"a JSON document keeps its own line breaks", "\n" + json + "\n\n", json},
                                                   {"a PEM block", pem, pem},
                                                   {"padded base64 over two lines", base64, base64},
                                                   {"a key pasted with a label", "API key:\n" + token, std::nullopt},
                                                   {"a control character",
                                                    "abcdefghij\x01"
                                                    "0123456789",
                                                    std::nullopt},
                                                   {"fewer than 20 characters", "{\"a\":\n1}", std::nullopt},
                                                   {"more than 65536 bytes", std::string(65537, 'k'), std::nullopt},
                                               });
    EXPECT_TRUE(CredentialValueFormat::spansLinesWithoutStructure("API key:\n" + token));
    EXPECT_FALSE(CredentialValueFormat::spansLinesWithoutStructure(json));
    EXPECT_FALSE(CredentialValueFormat::spansLinesWithoutStructure(token + "\n")) << "a trailing line break is trimmed";
}

TEST(CredentialValueFormat, TheShapeDescriptionHoldsNoCharacterOfTheValue) {
    const std::string pasted = "API key:\nzqxv" + token;
    const std::string description = CredentialValueFormat::shapeDescription(pasted);
    EXPECT_EQ(description, "2 lines of 8 and 24 characters, not a JSON, PEM or base64 document");
    EXPECT_EQ(description.find("zqxv"), std::string::npos);
    EXPECT_EQ(description.find("API"), std::string::npos);

    struct Row {
        const char* situation;
        std::string value;
        std::string description;
    };
    const std::vector<Row> rows = {
        {"only white space", " \t\r\n ", "empty"},
        {"one line of letters and digits", std::string(40, 'k') + "7", "1 line of 41 characters, not a JSON, PEM or base64 document"},
        {"a JSON document over three lines with a CRLF", "{\r\n\"a\": 1\r\n}\n", "3 lines of 1, 6, 1 characters, a structured document"},
        {"eight lines", "a\nbb\nccc\ndddd\neeeee\nf\ng\nh",
         "8 lines of 1, 2, 3, 4, 5, 1, \u2026 characters, not a JSON, PEM or base64 document"},
        {"Unicode line breaks and a letter beyond ASCII",
         "\xC3\xA9t\xC3\xA9\xE2\x80\xA8"
         "ab\xC2\x85"
         "c",
         "3 lines of 3, 2, 1 characters, not a JSON, PEM or base64 document"},
    };
    for (const Row& row : rows) EXPECT_EQ(CredentialValueFormat::shapeDescription(row.value), row.description) << row.situation;
}

TEST(CredentialValueFormat, AStructuredDocumentIsJSONAContainerPEMOrBase64) {
    struct Row {
        const char* situation;
        std::string text;
        bool document;
    };
    const std::vector<Row> rows = {
        {"a JSON array", "[1]", true},
        {"a JSON number", "42", false},
        {"four base64 characters", "abcd", true},
        {"three characters", "abc", false},
        {"base64 spaced with Unicode white space", "ab\u2003cd\u00A0\u3000QUJD\u2028", true},
        {"base64 with a letter outside its alphabet", "ab\u00E9d", false},
        {"PEM markers in either order", "-----END X-----\n-----BEGIN X-----", true},
        {"PEM markers without their space", "-----BEGIN-----\n-----END-----", false},
        {"only white space", " \n\t", false},
    };
    for (const Row& row : rows) EXPECT_EQ(CredentialValueFormat::isStructuredDocument(row.text), row.document) << row.situation;
}

}  // namespace
}  // namespace vantle
