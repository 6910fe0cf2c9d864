/*
 * Pins down the custody documents from the outside: which constructor arguments are accepted,
 * which exact JSON bytes they produce and which error case a bad input gives. The tests build a
 * request, response, descriptor or list, compare its canonical text with a literal, and decode
 * that text back to an equal object. Rejections run through failureOf, whose result is compared
 * with an expected error case or checked to be empty. One request identifier and one sample create
 * request with its canonical text are shared between tests, so changing either side means changing
 * the literals that spell it out.
 */
#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "VantleCustodyProtocol/CustodyIdentifiers.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantleCustodyProtocol/CustodyRecordDescriptor.h"
#include "VantleCustodyProtocol/CustodyRecordID.h"
#include "VantleCustodyProtocol/CustodyRecordList.h"
#include "VantleCustodyProtocol/CustodyRequest.h"
#include "VantleCustodyProtocol/CustodyResponse.h"

#include "support/CustodyFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

namespace vantle {
namespace {

using Case = CustodyProtocolError::Case;
using CustodyFixture::failureOf;

// A well-formed identifier has the prefix "req_" and 32 lowercase hex digits. The JSON literals
// below spell this value out in full instead of joining it in, so a change here must be repeated
// in them.
const std::string requestId = "req_0123456789abcdef0123456789abcdef";

// The two overloads let the same comparison be written for plain and for secret documents. The
// secret one puts the exposed text into an ordinary std::string, which suits test data.
std::string textOf(const Bytes& bytes) { return stringOf(bytes); }
std::string textOf(const SecretBytes& bytes) { return std::string(exposedText(bytes)); }

// The position in the table is the expected numeric code: the first row is 0 and the last is 8.
// Inserting or reordering enumerators therefore fails here, while a new case at the end leaves the
// existing codes alone.
TEST(CustodyProtocolError, CodesAndSentencesAreFixed) {
    const std::vector<std::pair<Case, std::string>> table = {
        {Case::invalidDocument, "The custody protocol document is invalid"},
        {Case::invalidRecord, "The custody record identifier is invalid"},
        {Case::wrongBinding, "The custody message belongs to another transaction"},
        {Case::wrongDirection, "The custody message traveled in the wrong direction"},
        {Case::wrongSequence, "The custody message is replayed or out of order"},
        {Case::oversized, "The custody message is oversized"},
        {Case::authenticationFailed, "The custody message failed authentication"},
        {Case::truncatedFrame, "The custody process frame is truncated"},
        {Case::unexpectedEndOfFile, "The custody process channel ended early"},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        CustodyProtocolError error(table[i].first);
        EXPECT_EQ(error.code(), static_cast<int>(i));
        EXPECT_EQ(std::string(error.what()), table[i].second);
    }
}

// Each row changes one thing about an otherwise acceptable pair, so a failure points at a single
// rule. SCOPED_TRACE adds the row name to the message, since the assertions are shared by the
// whole table.
TEST(CustodyRecordID, ServiceAndAccountRules) {
    struct Row {
        const char* name;
        std::string service;
        std::string account;
        bool valid;
    };
    // The lengths are bytes, not characters. "brassfield.vantle." takes 18 of them, so 512 - 18 =
    // 494 filler letters reach the longest accepted service and one more is refused. Accounts run
    // from 1 to 1024 bytes. Tab and delete are refused, yet U+0085 passes, so the control
    // character rule must not be widened to that code point.
    const std::vector<Row> rows = {
        {"bare vantle prefix", "brassfield.vantle.", "a", true},
        {"quillmark prefix", "brassfield.quillmark.drafts", "a", true},
        {"other prefix", "brassfield.other.x", "a", false},
        {"prefix not at start", "x.brassfield.vantle.", "a", false},
        {"service of 512 bytes", "brassfield.vantle." + std::string(512 - 18, 's'), "a", true},
        {"service of 513 bytes", "brassfield.vantle." + std::string(513 - 18, 's'), "a", false},
        {"empty account", "brassfield.vantle.x", "", false},
        {"account of 1024 bytes", "brassfield.vantle.x", std::string(1024, 'a'), true},
        {"account of 1025 bytes", "brassfield.vantle.x", std::string(1025, 'a'), false},
        {"tab in account", "brassfield.vantle.x", "a\tb", false},
        {"delete in account", "brassfield.vantle.x", "a\x7f", false},
        {"accented letter", "brassfield.vantle.x", "caf\xc3\xa9", true},
        {"next line U+0085", "brassfield.vantle.x", "a\xc2\x85", true},
        {"ill-formed UTF-8", "brassfield.vantle.x", "a\xc3", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto failure = failureOf([&] { CustodyRecordID(row.service, row.account); });
        if (row.valid) {
            EXPECT_FALSE(failure);
        } else {
            EXPECT_EQ(failure, Case::invalidRecord);
        }
    }
}

// Quotes and backslashes are escaped but the slash is written bare, and "account" comes before
// "service". Decoding tells two failures apart: a spelling that is not canonical, such as an
// escaped slash, is an invalid document, while canonical bytes holding an unacceptable account are
// an invalid record.
TEST(CustodyRecordID, MetadataFormRoundTripsAndIsExact) {
    CustodyRecordID id("brassfield.vantle.a/b", "x\"y\\z");
    const Bytes bytes = id.canonicalMetadata();
    EXPECT_EQ(textOf(bytes), R"({"account":"x\"y\\z","service":"brassfield.vantle.a/b"})");
    EXPECT_EQ(CustodyRecordID::decodeCanonicalMetadata(bytes), id);
    EXPECT_EQ(failureOf([] { CustodyRecordID::decodeCanonicalMetadata(bytesOf(R"({"account":"a","service":"brassfield.vantle.a\/b"})")); }),
              Case::invalidDocument);
    EXPECT_EQ(failureOf([] { CustodyRecordID::decodeCanonicalMetadata(bytesOf(R"({"account":"","service":"brassfield.vantle.a"})")); }),
              Case::invalidRecord);
}

TEST(CustodyRecordID, CanonicallyEquivalentTextsAreEqual) {
    // "é" precomposed and as "e" + combining acute accent.
    EXPECT_EQ(CustodyRecordID("brassfield.vantle.x", "caf\xc3\xa9"), CustodyRecordID("brassfield.vantle.x", "cafe\xcc\x81"));
    // Equality has to look at the service too; here the accounts are the same and only the service
    // differs.
    EXPECT_NE(CustodyRecordID("brassfield.vantle.x", "a"), CustodyRecordID("brassfield.vantle.y", "a"));
}

TEST(CustodyRequest, OperationRule) {
    const CustodyRecordID id("brassfield.vantle.test", "alice");
    // Builds a request with a value and metadata of the given sizes and returns the failure, if
    // there was one. A size of nullopt leaves the field absent, whereas 0 passes a field that is
    // present but empty; the rule treats these differently for metadata.
    auto make = [&](CustodyOperation operation, std::optional<std::size_t> valueSize, std::optional<std::size_t> metadataSize) {
        std::optional<SecretBytes> value;
        if (valueSize) value = SecretBytes(*valueSize);
        std::optional<Bytes> metadata;
        if (metadataSize) metadata = Bytes(*metadataSize, 'm');
        return failureOf([&] { CustodyRequest(requestId, operation, id, std::move(value), std::move(metadata)); });
    };
    // These operations carry neither field, so a single byte in either one is enough for a
    // refusal.
    for (auto operation : {CustodyOperation::read, CustodyOperation::status, CustodyOperation::list, CustodyOperation::delete_}) {
        SCOPED_TRACE(std::string(rawValue(operation)));
        EXPECT_FALSE(make(operation, std::nullopt, std::nullopt));
        EXPECT_EQ(make(operation, 1, std::nullopt), Case::invalidDocument);
        EXPECT_EQ(make(operation, std::nullopt, 1), Case::invalidDocument);
    }
    // These operations need a value of 1 to 4194304 bytes (4 MiB). Metadata may be absent, but
    // when present it must hold 1 to 4096 bytes. Both sides of each upper bound are tried, so an
    // off-by-one change shows up.
    for (auto operation : {CustodyOperation::create, CustodyOperation::replace, CustodyOperation::upsert}) {
        SCOPED_TRACE(std::string(rawValue(operation)));
        EXPECT_EQ(make(operation, std::nullopt, std::nullopt), Case::invalidDocument);
        EXPECT_EQ(make(operation, 0, std::nullopt), Case::invalidDocument);
        EXPECT_EQ(make(operation, 4194305, std::nullopt), Case::invalidDocument);
        EXPECT_FALSE(make(operation, 4194304, std::nullopt));
        EXPECT_FALSE(make(operation, 1, 4096));
        EXPECT_EQ(make(operation, 1, 4097), Case::invalidDocument);
        EXPECT_EQ(make(operation, 1, 0), Case::invalidDocument);
    }
}

TEST(CustodyRequest, RequestIdentifierRule) {
    EXPECT_TRUE(CustodyIdentifiers::valid(CustodyRequest::makeRequestId(), "req_"));
    // Two calls in a row must differ, which rules out a constant identifier. It says nothing about
    // how the digits are drawn.
    EXPECT_NE(CustodyRequest::makeRequestId(), CustodyRequest::makeRequestId());
    // In order: uppercase hex digits, 31 digits, 33 digits, and a wrong prefix with otherwise
    // correct digits.
    for (const std::string bad : {"req_0123456789ABCDEF0123456789abcdef", "req_0123456789abcdef0123456789abcde",
                                  "req_0123456789abcdef0123456789abcdef0", "ctx_0123456789abcdef0123456789abcdef"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failureOf([&] { CustodyRequest(bad, CustodyOperation::read, CustodyRecordID("brassfield.vantle.x", "a")); }),
                  Case::invalidDocument);
    }
}

// The canonical bytes of a create request whose base64 holds slashes.
CustodyRequest sampleRequest() {
    const Bytes value = {0xff, 0xff, 0xff, 0xfe};  // "////" + "/g==" in base64
    // The metadata is present as well, so the sample fills each optional field, and "meta" becomes
    // "bWV0YQ==" in the canonical text.
    return CustodyRequest(requestId, CustodyOperation::create, CustodyRecordID("brassfield.vantle.test", "alice"),
                          SecretBytes(ByteView(value)), bytesOf("meta"));
}

// Keys stand in ascending order at both levels, with no whitespace. The variants below are cut
// from this text, so a change to its wording can remove the substring that one of them searches
// for.
const std::string sampleCanonical =
    R"({"metadata":"bWV0YQ==","operation":"create","record":{"account":"alice","service":"brassfield.vantle.test"},)"
    R"("requestId":"req_0123456789abcdef0123456789abcdef","schemaVersion":"vantle.custody-request.v1","value":"/////g=="})";

TEST(CustodyRequest, CanonicalBytesAreExactAndRoundTrip) {
    const CustodyRequest request = sampleRequest();
    EXPECT_EQ(textOf(request.canonicalData()), sampleCanonical);
    EXPECT_EQ(CustodyRequest::decodeCanonical(bytesOf(sampleCanonical)), request);
}

TEST(CustodyRequest, OnlyTheExactCanonicalBytesDecode) {
    // Swaps the first occurrence of a substring in the sample. The substring must be there: find
    // would otherwise return npos, and std::string::replace throws std::out_of_range for that
    // position.
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string text = sampleCanonical;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Several variants mean the same as the sample to an ordinary JSON parser, such as the added
    // space, the swapped keys and the escaped slash, yet must be refused. Decoding thus accepts
    // one spelling per request. The extra key is put where sorting would place it, so its order is
    // not what makes it wrong.
    const std::vector<std::pair<const char*, std::string>> variants = {
        {"space after a colon", replaced("\"operation\":", "\"operation\": ")},
        {"keys in another order",
         replaced(R"("metadata":"bWV0YQ==","operation":"create")", R"("operation":"create","metadata":"bWV0YQ==")")},
        {"extra key", replaced("{\"metadata\"", "{\"extra\":1,\"metadata\"")},
        {"escaped slash in base64", replaced("/////g==", "\\/////g==")},
        {"base64 without padding", replaced("/////g==", "/////g")},
        {"trailing newline", sampleCanonical + "\n"},
        {"unknown operation", replaced("\"create\"", "\"copy\"")},
        {"wrong schema", replaced("custody-request.v1", "custody-request.v2")},
        {"service without the prefix", replaced("brassfield.vantle.test", "other.vantle.test")},
    };
    for (const auto& [name, text] : variants) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf([&] { CustodyRequest::decodeCanonical(bytesOf(text)); }), Case::invalidDocument);
    }
    // A request without value or metadata leaves those keys out altogether; this text is the
    // accepted baseline for the two edits that follow.
    const std::string readRequest = R"({"operation":"read","record":{"account":"alice","service":"brassfield.vantle.test"},)"
                                    R"("requestId":"req_0123456789abcdef0123456789abcdef","schemaVersion":"vantle.custody-request.v1"})";
    EXPECT_NO_THROW(CustodyRequest::decodeCanonical(bytesOf(readRequest)));
    std::string nullValue = readRequest;
    // Inserting at size() - 1 puts the member just before the closing brace, which is also its
    // sorted place after "schemaVersion". Only the null is left to object to: an absent value must
    // be written as a missing key.
    nullValue.insert(nullValue.size() - 1, ",\"value\":null");
    EXPECT_EQ(failureOf([&] { CustodyRequest::decodeCanonical(bytesOf(nullValue)); }), Case::invalidDocument);
    std::string emptyAccount = readRequest;
    // The 5 is the length of "alice". The text stays canonical JSON, so the complaint is about the
    // record and not about the document.
    emptyAccount.replace(emptyAccount.find("alice"), 5, "");
    EXPECT_EQ(failureOf([&] { CustodyRequest::decodeCanonical(bytesOf(emptyAccount)); }), Case::invalidRecord);
}

// Neither input is a JSON document, so the oversized case shows that length is judged first. Empty
// input falls under the same case as too much input. The larger one is 6 MiB plus one byte; a
// request with the largest value needs 5592408 base64 characters for it, which stays below that.
TEST(CustodyRequest, SizeIsCheckedBeforeParsing) {
    EXPECT_EQ(failureOf([] { CustodyRequest::decodeCanonical(Bytes()); }), Case::oversized);
    EXPECT_EQ(failureOf([] { CustodyRequest::decodeCanonical(Bytes(6291457, '{')); }), Case::oversized);
}

TEST(CustodyRequest, ScrubWipesAndClearsValueAndMetadata) {
    CustodyRequest request = sampleRequest();
    // Scrubbing leaves a request that no longer meets the rule for its own operation, so it has to
    // be serialized before this call, not after.
    request.scrub();
    EXPECT_FALSE(request.value());
    EXPECT_FALSE(request.metadata());
    EXPECT_EQ(failureOf([&] { (void)request.canonicalData(); }), Case::invalidDocument);  // a create without its value
}

// The outcome alone decides whether a value must be there. For found and listed an empty value is
// refused just like an absent one; the outcomes in the second loop must come without any value.
TEST(CustodyResponse, OutcomeRule) {
    for (auto outcome : {CustodyOutcome::found, CustodyOutcome::listed}) {
        EXPECT_EQ(failureOf([&] { CustodyResponse(requestId, outcome); }), Case::invalidDocument);
        EXPECT_EQ(failureOf([&] { CustodyResponse(requestId, outcome, SecretBytes()); }), Case::invalidDocument);
        EXPECT_FALSE(failureOf([&] { CustodyResponse(requestId, outcome, SecretBytes(ByteView(bytesOf("v")))); }));
    }
    for (auto outcome : {CustodyOutcome::present, CustodyOutcome::missing, CustodyOutcome::refused, CustodyOutcome::created}) {
        EXPECT_FALSE(failureOf([&] { CustodyResponse(requestId, outcome); }));
        EXPECT_EQ(failureOf([&] { CustodyResponse(requestId, outcome, SecretBytes(ByteView(bytesOf("v")))); }), Case::invalidDocument);
    }
}

TEST(CustodyResponse, CanonicalBytesRoundTrip) {
    // "secret" is 6 bytes, a multiple of three, so its base64 form "c2VjcmV0" has no padding.
    CustodyResponse response(requestId, CustodyOutcome::found, SecretBytes(ByteView(bytesOf("secret"))));
    const SecretBytes bytes = response.canonicalData();
    EXPECT_EQ(textOf(bytes), R"({"outcome":"found","requestId":"req_0123456789abcdef0123456789abcdef",)"
                             R"("schemaVersion":"vantle.custody-response.v1","value":"c2VjcmV0"})");
    EXPECT_EQ(CustodyResponse::decodeCanonical(bytes.exposedView()), response);
    // Keys, order and encoding are all canonical here; only the pairing of outcome and value is
    // wrong. Decoding therefore has to apply the same rule as the constructor.
    const std::string missingWithValue = R"({"outcome":"missing","requestId":"req_0123456789abcdef0123456789abcdef",)"
                                         R"("schemaVersion":"vantle.custody-response.v1","value":"c2VjcmV0"})";
    EXPECT_EQ(failureOf([&] { CustodyResponse::decodeCanonical(bytesOf(missingWithValue)); }), Case::invalidDocument);
}

// The documents that carry a value come as SecretBytes, with the very bytes of the channel form.
TEST(CustodyCanonicalJSON, DocumentsHoldingAValueAreSecretBytesOfTheChannelForm) {
    // Checked at compile time and without creating an object: changing the return type to plain
    // Bytes stops the build. The const references also require that canonicalData can be called on
    // a const object.
    static_assert(std::is_same_v<decltype(std::declval<const CustodyRequest&>().canonicalData()), SecretBytes>);
    static_assert(std::is_same_v<decltype(std::declval<const CustodyResponse&>().canonicalData()), SecretBytes>);
    const CustodyRecordID id("brassfield.vantle.test", "al\"ice");
    const std::string record = R"("record":{"account":"al\"ice","service":"brassfield.vantle.test"})";
    const std::string tail = R"("requestId":"req_0123456789abcdef0123456789abcdef","schemaVersion":"vantle.custody-request.v1")";
    // The rows cover a value with metadata, a value alone, and neither. An absent field takes its
    // comma with it, so the read row starts at "operation" and closes right after the schema
    // version. The lambda is called on the spot, which lets the finished vector be const. The
    // quote in the account must come out escaped in the nested record too.
    const std::vector<std::pair<CustodyRequest, std::string>> requests = [&] {
        std::vector<std::pair<CustodyRequest, std::string>> rows;
        rows.emplace_back(CustodyRequest(requestId, CustodyOperation::upsert, id, SecretBytes(viewOf("v")), bytesOf("m")),
                          R"({"metadata":"bQ==","operation":"upsert",)" + record + "," + tail + R"(,"value":"dg=="})");
        rows.emplace_back(CustodyRequest(requestId, CustodyOperation::replace, id, SecretBytes(viewOf("vv"))),
                          R"({"operation":"replace",)" + record + "," + tail + R"(,"value":"dnY="})");
        rows.emplace_back(CustodyRequest(requestId, CustodyOperation::read, id), R"({"operation":"read",)" + record + "," + tail + "}");
        return rows;
    }();
    for (const auto& [request, expected] : requests) {
        EXPECT_EQ(textOf(request.canonicalData()), expected);
        EXPECT_EQ(CustodyRequest::decodeCanonical(bytesOf(expected)), request);
    }
    // A missing outcome ends after the schema version, while a listed one appends its value. The
    // two bytes "{}" become "e30=", so the value travels as base64 even when it is JSON itself.
    const std::string responseTail = R"("requestId":"req_0123456789abcdef0123456789abcdef","schemaVersion":"vantle.custody-response.v1")";
    EXPECT_EQ(textOf(CustodyResponse(requestId, CustodyOutcome::missing).canonicalData()), R"({"outcome":"missing",)" + responseTail + "}");
    EXPECT_EQ(textOf(CustodyResponse(requestId, CustodyOutcome::listed, SecretBytes(viewOf("{}"))).canonicalData()),
              R"({"outcome":"listed",)" + responseTail + R"(,"value":"e30="})");
}

// The measured writer: every escape and separator lands where the growing buffer put it, the
// secret form has the same bytes, and a document over its limit is oversized.
TEST(CustodyCanonicalJSON, WriterEscapesSeparatesAndBoundsTheDocument) {
    // Names no comma or colon itself, so separators have to come from the writer, including after
    // an empty array or object and between values of different kinds. The same callback serves
    // both document forms and several limits, so it must produce identical output on each run.
    const auto write = [](CustodyCanonicalJSON::Writer& writer) {
        writer.beginObject();
        writer.key("a\"b");
        writer.text(std::string("q\"\\/\x01\x1f caf\xc3\xa9 ") + std::string(40, 'x'));
        writer.key("empty");
        writer.beginArray();
        writer.endArray();
        writer.key("list");
        writer.beginArray();
        // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit
        // literal, and the minus sign is applied only afterwards.
        writer.integer(-9223372036854775807 - 1);
        writer.integer(0);
        writer.beginObject();
        writer.endObject();
        // Raw bytes are written as a base64 string: ff fe gives "//4=", again with bare slashes.
        writer.bytes(bytesOf("\xff\xfe"));
        writer.text("");
        writer.endArray();
        writer.endObject();
    };
    const std::string expected = std::string(R"({"a\"b":"q\"\\/\u0001\u001f caf)"
                                             "\xc3\xa9 ") +
                                 std::string(40, 'x') + R"(","empty":[],"list":[-9223372036854775808,0,{},"//4=",""]})";
    EXPECT_EQ(textOf(CustodyCanonicalJSON::document(write, 4096)), expected);
    EXPECT_EQ(textOf(CustodyCanonicalJSON::secretDocument(write, 4096)), expected);
    // The limit is inclusive: a document of exactly that many bytes passes and one byte less of
    // room is refused, in both forms.
    EXPECT_EQ(CustodyCanonicalJSON::document(write, expected.size()).size(), expected.size());
    EXPECT_EQ(failureOf([&] { (void)CustodyCanonicalJSON::document(write, expected.size() - 1); }), Case::oversized);
    EXPECT_EQ(failureOf([&] { (void)CustodyCanonicalJSON::secretDocument(write, expected.size() - 1); }), Case::oversized);
    // A callback that writes nothing is refused as oversized although 16 bytes were allowed, so an
    // empty document never counts as a result.
    EXPECT_EQ(failureOf([] { (void)CustodyCanonicalJSON::secretDocument([](CustodyCanonicalJSON::Writer&) {}, 16); }), Case::oversized);
}

// Metadata is either absent or 1 to 4096 bytes long. An empty Bytes is not the same as nullopt and
// is refused; with nullopt the "metadata" key disappears from the JSON.
TEST(CustodyRecordDescriptor, MetadataRuleAndForm) {
    const CustodyRecordID id("brassfield.vantle.test", "alice");
    EXPECT_EQ(failureOf([&] { CustodyRecordDescriptor(id, Bytes()); }), Case::invalidDocument);
    EXPECT_EQ(failureOf([&] { CustodyRecordDescriptor(id, Bytes(4097, 'm')); }), Case::invalidDocument);
    CustodyRecordDescriptor descriptor(id, bytesOf("m"));
    EXPECT_EQ(textOf(descriptor.canonicalData()), R"({"metadata":"bQ==","record":{"account":"alice","service":"brassfield.vantle.test"}})");
    EXPECT_EQ(CustodyRecordDescriptor::decodeCanonical(descriptor.canonicalData()), descriptor);
    CustodyRecordDescriptor bare(id, std::nullopt);
    EXPECT_EQ(textOf(bare.canonicalData()), R"({"record":{"account":"alice","service":"brassfield.vantle.test"}})");
}

// Records must be strictly ascending, so a swapped pair and a repeated one fail alike. The
// constructor refuses such input and does not sort it, which leaves the ordering to the caller. An
// empty list is valid and still writes its "records" key.
TEST(CustodyRecordList, OrderCountAndUniqueness) {
    auto descriptor = [](const std::string& service, const std::string& account) {
        return CustodyRecordDescriptor(CustodyRecordID(service, account), std::nullopt);
    };
    EXPECT_EQ(textOf(CustodyRecordList({}).canonicalData()), R"({"records":[],"schemaVersion":"vantle.custody-record-list.v1"})");
    EXPECT_EQ(failureOf([&] {
                  CustodyRecordList({descriptor("brassfield.vantle.a", "b"), descriptor("brassfield.vantle.a", "a")});
              }),
              Case::invalidDocument);
    EXPECT_EQ(failureOf([&] {
                  CustodyRecordList({descriptor("brassfield.vantle.a", "a"), descriptor("brassfield.vantle.a", "a")});
              }),
              Case::invalidDocument);
    // Canonically equivalent accounts are one identifier.
    EXPECT_EQ(failureOf([&] {
                  CustodyRecordList({descriptor("brassfield.vantle.a", "caf\xc3\xa9"), descriptor("brassfield.vantle.a", "cafe\xcc\x81")});
              }),
              Case::invalidDocument);
    std::vector<CustodyRecordDescriptor> many;
    for (int i = 0; i < 4097; ++i) {
        std::string account = std::to_string(i);
        // Pads to five digits so that text order follows number order: "00009" sorts before
        // "00010", whereas "9" would sort after "10". Without the padding the list would be
        // refused for its order and not for its count.
        account.insert(0, 5 - account.size(), '0');
        many.push_back(descriptor("brassfield.vantle.a", account));
    }
    // The cast is needed: a bare CustodyRecordList(many); would declare a new variable called
    // many. Of the 4097 records one is then dropped, and the remaining 4096 are accepted.
    EXPECT_EQ(failureOf([&] { (void)CustodyRecordList(many); }), Case::invalidDocument);
    many.pop_back();
    CustodyRecordList full(many);
    EXPECT_EQ(CustodyRecordList::decodeCanonical(full.canonicalData()), full);

    // Different services can share a list as long as they ascend; "quillmark" sorts before
    // "vantle".
    CustodyRecordList two({descriptor("brassfield.quillmark.z", "a"), descriptor("brassfield.vantle.a", "a")});
    EXPECT_EQ(CustodyRecordList::decodeCanonical(two.canonicalData()), two);
}

// The inputs of one, two and three bytes cover the possible remainders, giving two, one and no
// padding characters.
TEST(CustodyCanonicalJSON, Base64IsStandardAndPadded) {
    EXPECT_EQ(CustodyCanonicalJSON::base64(bytesOf("")), "");
    EXPECT_EQ(CustodyCanonicalJSON::base64(bytesOf("f")), "Zg==");
    EXPECT_EQ(CustodyCanonicalJSON::base64(bytesOf("fo")), "Zm8=");
    EXPECT_EQ(CustodyCanonicalJSON::base64(bytesOf("foo")), "Zm9v");
    EXPECT_EQ(CustodyCanonicalJSON::decodeBase64("Zm8="), bytesOf("fo"));
    // Tries missing padding, a character outside the alphabet, too much padding, padding in front,
    // and data after padding. A bad text gives an empty result here and not an exception.
    for (const char* bad : {"Zm8", "Zm8*", "Z===", "=Zm8", "Zm=8"}) EXPECT_FALSE(CustodyCanonicalJSON::decodeBase64(bad)) << bad;
}

}  // namespace
}  // namespace vantle
