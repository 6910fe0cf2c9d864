#include "Vantle/Production/IntakeEnvelope.h"
#include "Vantle/Production/IntakeReceipt.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <type_traits>

namespace vantle {
namespace {

using testing::TollhouseStandIn;

// The map sorts by id whatever order the list has, and emplace keeps the first value if an id is
// listed twice.
std::map<std::string, SecretBytes> valuesOf(std::initializer_list<std::pair<std::string, std::string>> entries) {
    std::map<std::string, SecretBytes> values;
    for (const auto& [id, text] : entries) values.emplace(id, SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return values;
}

// Hands back the error so that a test can look at both its kind and its sentence. Another
// exception type passes through and fails the test. When nothing is thrown the failure is
// recorded, and the placeholder error returned only lets the caller's comparison go on.
TollhouseClientError errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const TollhouseClientError& error) {
        return error;
    }
    ADD_FAILURE() << "the call did not fail";
    return TollhouseClientError::failed("");
}

std::vector<std::string> argvOf(const nlohmann::json& run) { return run["argv"].get<std::vector<std::string>>(); }

TEST(TollhouseClient, IntakeSendsTheValueOnlyOnStdinAndChecksTheReceipt) {
    TollhouseStandIn standIn;
    TollhouseClient client = standIn.client();
    // The value holds quotes, a backslash and a line feed, so it arrives intact only if the
    // envelope escapes it properly.
    const IntakeReceipt receipt =
        client.intake("payments", valuesOf({{"host:payments:API_TOKEN", "tok-\"quoted\"\\\n"}}), "ops@example.com", "rotate after leak");
    ASSERT_EQ(receipt.items.size(), 1u);
    EXPECT_EQ(receipt.items[0].key, "API_TOKEN");
    EXPECT_EQ(receipt.items[0].namespaceName, "payments");
    ASSERT_TRUE(receipt.items[0].keyId);
    EXPECT_EQ(receipt.items[0].keyId->size(), 12u);
    EXPECT_EQ(receipt.batchId, "batch-1");
    EXPECT_FALSE(receipt.alreadyApplied);

    const auto runs = standIn.log();
    ASSERT_EQ(runs.size(), 1u);
    const auto argv = argvOf(runs[0]);
    // The argument order is part of the contract: 6 for the command and its field, 5 up to
    // --reason, then the reason, the transaction flag and its id, --confirm and --json, 16 in all.
    // The positions used below depend on it.
    ASSERT_EQ(argv.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 6),
              (std::vector<std::string>{"app", "secrets", "intake", "payments", "--field-id", "host:payments:API_TOKEN"}));
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 6, argv.begin() + 11),
              (std::vector<std::string>{"--actor-type", "human", "--operator", "ops@example.com", "--reason"}));
    EXPECT_EQ(argv[11], "rotate after leak");
    EXPECT_EQ(argv[12], "--transaction-id");
    // rfind with position 0 matches at the very start or not at all, so 0 means "begins with". The
    // prefix has 23 characters and 36 more follow, 59 in total; the changing part is checked by
    // length alone.
    EXPECT_EQ(argv[13].rfind("secret-intake:payments:", 0), 0u);
    EXPECT_EQ(argv[13].size(), std::string("secret-intake:payments:").size() + 36);
    EXPECT_EQ(argv[14], "--confirm");
    EXPECT_EQ(argv[15], "--json");
    // Compared as parsed JSON, so key order and spacing do not count here; the exact bytes are
    // checked by the IntakeEnvelope test.
    const auto envelope = nlohmann::json::parse(runs[0]["stdin"].get<std::string>());
    EXPECT_EQ(envelope,
              nlohmann::json::parse(R"({"project":"payments","values":{"host:payments:API_TOKEN":"tok-\"quoted\"\\\n"},"version":1})"));
    EXPECT_EQ(runs[0]["env"].dump().find("tok-"), std::string::npos);

    // A second intake of the same key is refused by the tool; the agent reads a fixed sentence.
    const auto refusal = errorOf([&] { client.intake("payments", valuesOf({{"host:payments:API_TOKEN", "again"}}), "o", "r"); });
    EXPECT_EQ(std::string(refusal.what()),
              "Tollhouse refused to overwrite an existing secret. Refresh its key identity and retry only the missing destination; "
              "do not regenerate completed rows.");
}

// With one value the id is repeated as --field-id, which narrows the intake to that field; with
// two the flag must be missing altogether.
TEST(TollhouseClient, IntakeOfSeveralValuesNamesThemOnlyInTheEnvelope) {
    TollhouseStandIn standIn;
    const IntakeReceipt receipt =
        standIn.client().intake("payments", valuesOf({{"host:payments:API_TOKEN", "a"}, {"host:payments:WEBHOOK_SECRET", "b"}}), "o", "r");
    EXPECT_EQ(receipt.items.size(), 2u);
    const auto argv = argvOf(standIn.log().at(0));
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--field-id"), argv.end());
}

TEST(TollhouseClient, ReplaceComparesAgainstTheExpectedKeyId) {
    TollhouseStandIn standIn;
    TollhouseClient client = standIn.client();
    const auto first = client.intake("payments", valuesOf({{"host:payments:API_TOKEN", "old"}}), "o", "r");
    const std::string keyId = *first.items[0].keyId;
    const SecretBytes value(reinterpret_cast<const std::uint8_t*>("new"), 3);
    // The key id read from the intake's receipt must still be current for this to go through. The
    // replace then gives the key a new id, which is why the same call with the old id is refused
    // further down.
    const auto replaced = client.replace("payments", "host:payments:API_TOKEN", value, keyId, "o", "r");
    EXPECT_NE(*replaced.items[0].keyId, keyId);
    const auto argv = argvOf(standIn.log().at(1));
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 6),
              (std::vector<std::string>{"app", "secrets", "replace", "payments", "--expected-key-id", keyId}));
    EXPECT_EQ(argv[13].rfind("secret-replace:payments:", 0), 0u);
    // A stale expectation is the tool's refusal, reported by its fixed sentence.
    EXPECT_EQ(std::string(errorOf([&] { client.replace("payments", "host:payments:API_TOKEN", value, keyId, "o", "r"); }).what()),
              "Cairnhold rejected the protected transaction (HTTP 409). Inspect the transaction and current key identities before "
              "retrying; completed rows must not be regenerated.");
}

TEST(TollhouseClient, RefusesRepliesThatBreakTheContract) {
    struct Case {
        const char* mode;
        // The qualified name is the client's own error kind; the local struct Case does not hide
        // it.
        TollhouseClientError::Case kind;
        std::string sentence;
    } cases[] = {
        {"non-json", TollhouseClientError::Case::invalidResponse, "Tollhouse returned an invalid value-free schema"},
        {"forbidden-key", TollhouseClientError::Case::invalidResponse, "Tollhouse schema violated the value-free contract"},
        {"wrong-transaction", TollhouseClientError::Case::invalidResponse,
         "Tollhouse returned a receipt that does not match the submitted transaction"},
        {"exit-1", TollhouseClientError::Case::failed,
         "Tollhouse rejected the protected transaction without returning a value-free receipt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TollhouseStandIn standIn;
        standIn.setMode(c.mode);
        const auto error = errorOf([&] { standIn.client().intake("payments", valuesOf({{"host:payments:API_TOKEN", "v"}}), "o", "r"); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(std::string(error.what()), c.sentence);
    }
}

TEST(TollhouseClient, ReadsSchemaAndCatalogAndNamesAnUnknownProject) {
    TollhouseStandIn standIn;
    TollhouseClient client = standIn.client();
    const SecretSchema schema = client.schema("payments");
    EXPECT_EQ(schema.project, "payments");
    ASSERT_EQ(schema.fields.size(), 2u);
    EXPECT_EQ(schema.fields[0].id, "host:payments:API_TOKEN");
    EXPECT_FALSE(schema.fields[0].present);
    // A read carries no operator, reason, transaction id or --confirm; those belong to the writes.
    EXPECT_EQ(argvOf(standIn.log().at(0)), (std::vector<std::string>{"app", "secrets", "schema", "payments", "--json"}));

    const auto unknown = errorOf([&] { client.schema("ledger"); });
    EXPECT_EQ(unknown.kind(), TollhouseClientError::Case::unknownProject);
    EXPECT_EQ(std::string(unknown.what()),
              "No production contract exists for ledger. For a local development key, use `vantle keys set ledger <FIELD>`; "
              "production keys must first be declared in Tollhouse.");
    // The line must name the project asked for, as the first line with text.
    standIn.setMode("stderr:\n\nUnknown app or standalone service: other");
    EXPECT_EQ(errorOf([&] { client.schema("ledger"); }).kind(), TollhouseClientError::Case::failed);
    standIn.setMode("stderr:warning: slow\nUnknown app or standalone service: ledger");
    // The wanted line is there and names ledger, but a warning stands before it. The first line
    // with text decides, so this stays a plain failure, while the blank and space-only lines of
    // the next case are passed over.
    EXPECT_EQ(errorOf([&] { client.schema("ledger"); }).kind(), TollhouseClientError::Case::failed);
    standIn.setMode("stderr:\n   \nUnknown app or standalone service: ledger");
    EXPECT_EQ(errorOf([&] { client.schema("ledger"); }).kind(), TollhouseClientError::Case::unknownProject);
    standIn.setMode("");

    EXPECT_EQ(client.catalog().projects.at(0).project, "payments");
    // Three catalogs that parse as JSON but are refused: another version, no projects, and one
    // project listed twice. They share one sentence, so the trace is what tells them apart.
    for (const std::string& catalog :
         std::vector<std::string>{R"({"version":2,"projects":[{"project":"a","fields":[]}]})", R"({"version":1,"projects":[]})",
                                  R"({"version":1,"projects":[{"project":"a","fields":[]},{"project":"a","fields":[]}]})"}) {
        SCOPED_TRACE(catalog);
        standIn.write("catalog.json", catalog);
        EXPECT_EQ(std::string(errorOf([&] { client.catalog(); }).what()), "Tollhouse returned an invalid project catalog");
    }
}

TEST(TollhouseClient, ChecksTunnelKeysBeforeAnyRun) {
    TollhouseStandIn standIn;
    TollhouseClient client = standIn.client();
    EXPECT_TRUE(client.assistTunnelKeys().empty());
    // Ends in + / and = so that the accepted key covers the punctuation of base64 as well as
    // letters and digits.
    const std::string body = "AAAAC3NzaC1lZDI1NTE5AAAAIB+/=";
    client.addAssistTunnelKey("grant-1", "  ssh-ed25519 " + body + " tunnel@host\t");
    // The key above passed with white space at both ends and a one-word comment. Here each text
    // breaks one rule: a second comment word, a second line, another key type, no key body, and a
    // character outside base64.
    for (const std::string& key :
         std::vector<std::string>{"ssh-ed25519 " + body + " two words", "ssh-ed25519 " + body + "\nssh-ed25519 " + body, "ssh-rsa " + body,
                                  "ssh-ed25519", "ssh-ed25519 bad!chars"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(std::string(errorOf([&] { client.addAssistTunnelKey("grant-1", key); }).what()),
                  "The tunnel public key is not a single well-formed ssh-ed25519 line; refusing to install it.");
    }
    client.removeAssistTunnelKey("grant-1");
    // One run each for the listing, the good key and the removal. The five refused keys add none,
    // which shows they were judged before the tool was started.
    EXPECT_EQ(standIn.log().size(), 3u);
}

IntakeReceipt receiptOf(const std::string& json) { return IntakeReceipt::decode(nlohmann::json::parse(json)); }

TEST(IntakeReceipt, AcceptsOnlyTheTransactionAndDestinationsThatWereSent) {
    // A null alreadyApplied must read as false, a null batchId as absent, and the second item's
    // missing keyId as absent, without making the receipt invalid.
    const std::string two = R"({"alreadyApplied":null,"batchId":null,"success":true,"transactionId":"t","items":[)"
                            R"({"key":"A","namespace":"p","keyId":"0123456789ab"},{"key":"B","namespace":"p"}]})";
    const IntakeReceipt receipt = receiptOf(two);
    EXPECT_FALSE(receipt.alreadyApplied);
    EXPECT_FALSE(receipt.batchId);
    EXPECT_FALSE(receipt.items[1].keyId);
    EXPECT_NO_THROW(IntakeReceipt::validate(receipt, "t", 2));
    // The ids are given as B then A while the receipt lists A then B: destinations are matched
    // without regard to order.
    EXPECT_NO_THROW(IntakeReceipt::validateIntakeDestinations(receipt, {"host:p:B", "host:p:A"}));

    const std::string mismatch = "Tollhouse returned a receipt that does not match the submitted transaction";
    // count is the number of values sent. Each case goes wrong in one respect: the id differs, two
    // items answer one value, success is false, or the two items are the same key in the same
    // namespace, where the count of 2 alone would have passed.
    struct Case {
        const char* situation;
        std::string json;
        std::string transaction;
        std::size_t count;
    } transactionCases[] = {
        {"another transaction", two, "u", 2},
        {"fewer values sent", two, "t", 1},
        {"not a success", R"({"success":false,"transactionId":"t","items":[{"key":"A","namespace":"p"}]})", "t", 1},
        {"one destination twice",
         R"({"success":true,"transactionId":"t","items":[{"key":"A","namespace":"p"},{"key":"A","namespace":"p"}]})", "t", 2},
    };
    for (const auto& c : transactionCases) {
        SCOPED_TRACE(c.situation);
        // Decoding runs inside the caught call as well; the exact sentence shows that validate was
        // the one to object.
        EXPECT_EQ(std::string(errorOf([&] { IntakeReceipt::validate(receiptOf(c.json), c.transaction, c.count); }).what()), mismatch);
    }

    const std::string binding = "Secret intake lost its declared destination binding";
    const std::string destinations =
        "Production receipt does not match the approved secret destinations; inspect current key identities before retrying";
    // An id must read host:namespace:key. In the first four cases one id breaks that form beside a
    // good one, and one is enough to lose the binding. In the last both are well formed and the
    // keys A and B agree with the receipt, but the namespace is q and not p, so the other sentence
    // is due.
    struct DestinationCase {
        const char* situation;
        std::vector<std::string> ids;
        std::string sentence;
    } destinationCases[] = {
        {"two parts", {"host:A", "host:p:B"}, binding},
        {"an empty namespace", {"host::A", "host:p:B"}, binding},
        {"a fourth part", {"host:p:A:x", "host:p:B"}, binding},
        {"another first part", {"vault:p:A", "host:p:B"}, binding},
        {"the keys under another namespace", {"host:q:A", "host:q:B"}, destinations},
    };
    for (const auto& c : destinationCases) {
        SCOPED_TRACE(c.situation);
        EXPECT_EQ(std::string(errorOf([&] { IntakeReceipt::validateIntakeDestinations(receipt, c.ids); }).what()), c.sentence);
    }
}

TEST(TollhouseClient, ValueFreeTestRefusesValueKeysAtAnyDepthAndBareScalars) {
    // No sentence means the reply is accepted. Names are compared whole and without regard to
    // case: Value, secretValue and RAWVALUE are refused, while valueCount, raw_value and keyValue
    // pass although they contain the word. The reply must also be an object or array, so a lone
    // string, a number or empty input is refused as invalid.
    struct Case {
        std::string reply;
        std::optional<std::string> sentence;
    } cases[] = {
        {R"({"a":[{"b":{"Value":1}}]})", "Tollhouse schema violated the value-free contract"},
        {R"([{"secretValue":"x"}])", "Tollhouse schema violated the value-free contract"},
        {R"({"RAWVALUE":1})", "Tollhouse schema violated the value-free contract"},
        {R"({"valueCount":1,"raw_value":2,"keyValue":3})", std::nullopt},
        {R"("just a string")", "Tollhouse returned an invalid value-free schema"},
        {"42", "Tollhouse returned an invalid value-free schema"},
        {"", "Tollhouse returned an invalid value-free schema"},
        // The parser underneath stops at a NUL byte: a value after one would pass unseen, and
        // the raw reply of an assist key change is handed on whole.
        {std::string("{\"a\":1}\0{\"value\":\"hidden\"}", 26), "Tollhouse returned an invalid value-free schema"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Copied by iterators, so a NUL inside the reply is kept. The last case depends on it: 7
        // bytes of JSON, the NUL and 18 more bytes make the 26 given there.
        const Bytes bytes(c.reply.begin(), c.reply.end());
        if (!c.sentence) {
            EXPECT_NO_THROW(TollhouseClient::assertValueFreeSchema(ByteView(bytes)));
            continue;
        }
        EXPECT_EQ(std::string(errorOf([&] { TollhouseClient::assertValueFreeSchema(ByteView(bytes)); }).what()), *c.sentence);
    }
}

// The envelope is the only document of the exchange that carries values: its exact bytes (keys
// sorted, this tool's escape set) come in SecretBytes, and a text that is not UTF-8 is refused.
TEST(IntakeEnvelope, IsItsExactBytesInSecretBytes) {
    const std::string project = "pay\\ments";
    // Listed with b before a so that the sorted order of the output is really tested. The long run
    // of v must come through whole, and the empty value must still appear as a pair of quotes.
    const auto values =
        valuesOf({{"b:field", std::string("q\"\\\n\r\t\x01\x1f\b\f/caf\xC3\xA9 ") + std::string(20, 'v')}, {"a\"field", ""}});
    static_assert(std::is_same_v<decltype(IntakeEnvelope{project, values}.encode()), SecretBytes>);
    const SecretBytes envelope = IntakeEnvelope{project, values}.encode();
    EXPECT_EQ(exposedText(envelope),
              std::string(R"({"project":"pay\\ments","values":{"a\"field":"","b:field":"q\"\\\n\r\t\u0001\u001f\u0008\u000c/caf)") +
                  "\xC3\xA9 " + std::string(20, 'v') + R"("},"version":1})");
    // 0xC3 opens a two-byte character that never comes, and the 0xFF below cannot occur in UTF-8
    // at all. Values and project name are both checked.
    EXPECT_EQ(errorOf([&] {
                  (void)IntakeEnvelope{project, valuesOf({{"a", "\xC3"}})}.encode();
              }).kind(),
              TollhouseClientError::Case::failed);
    const std::string badProject = "p\xFF";
    EXPECT_EQ(errorOf([&] { (void)IntakeEnvelope{badProject, values}.encode(); }).kind(), TollhouseClientError::Case::failed);
}

}  // namespace
}  // namespace vantle
