/*
 * Trusts, lists and revokes browser connectors in a registry on disk, then seals values for a
 * trusted connector and lets a test connector open them. The import tests build on the registry
 * fixture: setup trusts one manifest and keeps its digest, which every request must name before a
 * value is sealed. A request is first parsed against a clock, then checked against the registry,
 * then sealed. A separate ledger records answered requests in the registry's folder, so one
 * request is answered once until it expires. Times are passed in explicitly, which makes the
 * limits exact.
 */
#include "VantleBrowserProtocol/BrowserCredentialEnvelope.h"
#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleBrowserProtocol/BrowserCredentialRegistrationStore.h"
#include "VantleBrowserProtocol/BrowserImportReplayLedger.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/FileContents.h"
#include "support/BrowserTestConnector.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace vantle {
namespace {

using testing::BrowserTestConnector;

// The suffix is the part that varies, so two manifests for one provider can be told apart after
// one replaces the other.
BrowserCredentialManifest manifestFor(const std::string& provider, const std::string& suffix = "_PASSWORD") {
    return BrowserCredentialManifest::make(provider, {"https://login.acme.example", "https://acme.example:8443"}, {"#password"}, suffix);
}

// Adds up to 22:00:10.500 UTC. The half second is deliberate: it shows which copies of the time
// keep fractions and which do not.
const BridgeDate trustedAt =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{22} + std::chrono::milliseconds{10500};

// Returns the permission bits along with the setuid, setgid and sticky bits, so an unexpected
// special bit also shows up in a comparison. If stat fails, the failure is recorded and the zeroed
// structure yields mode 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class BrowserRegistryTest : public ::testing::Test {
protected:
    // Members are constructed in declared order and destroyed in reverse, so the protected state
    // is in place before the store and outlives it. Keep this order.
    testing::ProtectedStateStandIn state_;
    BrowserCredentialRegistrationStore store_;
};

// Reads must have no side effect: neither listing nor lookup may create the folder.
TEST_F(BrowserRegistryTest, ReadingAnAbsentRegistryMakesNothing) {
    EXPECT_TRUE(store_.registrations().empty());
    EXPECT_FALSE(store_.registration("acme"));
    EXPECT_FALSE(std::filesystem::exists(store_.directory()));
}

TEST_F(BrowserRegistryTest, TrustReplacesPerProviderInTrustOrderAndRevokeRemoves) {
    store_.trust(manifestFor("acme"), "first", trustedAt);
    store_.trust(manifestFor("globex"), "second", trustedAt);
    // Trusting acme again removes its earlier entry and appends the new one, so the order goes
    // from acme, globex to globex, acme.
    const BrowserCredentialRegistration again =
        store_.trust(manifestFor("acme", "_SECRET_KEY"), "third", trustedAt + std::chrono::seconds(5));
    // The returned registration still holds the full time, 22:00:15.500; the copy read from the
    // file below holds 22:00:15.
    EXPECT_EQ(again.registeredAt, trustedAt + std::chrono::seconds(5));

    const auto stored = store_.registrations();
    // ASSERT rather than EXPECT, because the indexing that follows would run past the end of a
    // shorter list.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].manifest.provider, "globex");
    EXPECT_EQ(stored[1].manifest.provider, "acme");
    EXPECT_EQ(stored[1].manifest.fieldSuffix, "_SECRET_KEY");
    EXPECT_EQ(stored[1].registeredBy, "third");
    EXPECT_EQ(stored[1].digest, stored[1].manifest.digest());
    // Whole seconds once read back from the file.
    EXPECT_EQ(stored[1].registeredAt, std::chrono::floor<std::chrono::seconds>(trustedAt + std::chrono::seconds(5)));
    // Folder and file are open to their owner alone.
    EXPECT_EQ(modeOf(store_.directory()), 0700u);
    EXPECT_EQ(modeOf(store_.directory() / "registrations.json"), 0600u);

    EXPECT_TRUE(store_.revoke("acme"));
    // A second revoke finds nothing and reports false instead of throwing.
    EXPECT_FALSE(store_.revoke("acme"));
    EXPECT_TRUE(store_.revoke("globex"));
    // Removing the last entry leaves a file with an empty array; the file itself is not deleted.
    EXPECT_EQ(testing::readText(store_.directory() / "registrations.json"), "[]");
}

TEST_F(BrowserRegistryTest, RevokingWithoutARegistryMakesTheFolderButNoFile) {
    // Unlike a read, revoke sets up the folder and its lock file even when there is nothing to
    // remove. It does not write an empty registry.
    EXPECT_FALSE(store_.revoke("acme"));
    EXPECT_EQ(modeOf(store_.directory()), 0700u);
    EXPECT_TRUE(std::filesystem::exists(store_.directory() / ".registrations.lock"));
    EXPECT_FALSE(std::filesystem::exists(store_.directory() / "registrations.json"));
}

TEST_F(BrowserRegistryTest, AnInvalidManifestOrARegistryWithADuplicateProviderBlocksEveryOperation) {
    BrowserCredentialManifest invalid = manifestFor("acme");
    invalid.origins = {"http://acme.example"};
    EXPECT_THROW(store_.trust(invalid, "t", trustedAt), BrowserCredentialError);
    // The folder is still absent, so the manifest is validated before anything on disk is touched.
    EXPECT_FALSE(std::filesystem::exists(store_.directory()));

    store_.trust(manifestFor("acme"), "t", trustedAt);
    // Repeats a genuine record, so each copy is valid alone and the repeated provider is the one
    // thing wrong.
    const auto record = store_.registrations().front().toJSON();
    const std::string twice = BridgeJSON::encodeString(BridgeJSONValue(BridgeJSONValue::Array{record, record}));
    {
        // The enclosing block closes the stream, which flushes the text before the store reads it.
        std::ofstream file(store_.directory() / "registrations.json", std::ios::trunc);
        file << twice;
    }
    const std::string message = "The browser credential registry has duplicate providers";
    // Reads and writes alike must stop, including trusting globex, which is not the repeated
    // provider. A write that went ahead would have to choose between the two acme records.
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { (void)store_.registrations(); }, [&] { (void)store_.registration("acme"); },
             [&] { (void)store_.trust(manifestFor("globex"), "t", trustedAt); }, [&] { (void)store_.revoke("acme"); }}) {
        try {
            operation();
            ADD_FAILURE() << "accepted";
        } catch (const BrowserCredentialError& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
}

TEST_F(BrowserRegistryTest, AFileInPlaceOfTheFolderIsRefused) {
    (void)ProtectedFolder::open("BrowserCredentials");
    // Puts a regular file where the registry folder belongs. An ofstream does not create missing
    // parent folders, so the call before this one has to come first.
    std::ofstream(store_.directory()) << "x";
    try {
        store_.trust(manifestFor("acme"), "t", trustedAt);
        ADD_FAILURE() << "accepted";
    } catch (const BrowserCredentialError& error) {
        EXPECT_EQ(error.message(), "Browser credential registry path is not a directory");
    }
}

TEST_F(BrowserRegistryTest, ListingNamesCaptureSourcesOnlyWhenPinned) {
    BrowserTestConnector::Source one, two;
    // A source starts out with the keyId source-1, and ids within one set must differ, so the
    // second is renamed.
    two.keyId = "source-2";
    const auto sourceOf = [](const BrowserTestConnector::Source& s) { return BrowserSecretCaptureSource::decode(s.document()); };
    const auto rule = BrowserSecretCaptureRule::intoField("#token", "inputValue", "_TOKEN");
    store_.trust(manifestFor("acme"), "t", trustedAt);
    store_.trust(BrowserCredentialManifest::make("globex", {"https://globex.example"}, {"#p"}, "_PASSWORD", std::vector{rule}, std::nullopt,
                                                 std::vector{sourceOf(one), sourceOf(two)}),
                 "t", trustedAt);
    const BrowserCredentialListing listing = BrowserCredentialListing::make(store_.registrations());
    ASSERT_EQ(listing.connectors.size(), 2u);
    // Without pinned sources the member is absent rather than an empty list, so a reader can tell
    // that no capture source applies.
    EXPECT_FALSE(listing.connectors[0].captureSourceKeyIds);
    EXPECT_EQ(listing.connectors[1].captureSourceKeyIds, (std::vector<std::string>{"source-1", "source-2"}));
    const std::string text = BridgeJSON::encodeString(listing.toJSON());
    // Decoding the encoded listing must give an equal value, absent member included.
    EXPECT_EQ(BrowserCredentialListing::decode(nlohmann::json::parse(text)), listing);
    // A listing names sources by key id and leaves out the public keys.
    EXPECT_EQ(text.find("publicKeyJwk"), std::string::npos);
}

// --- the import envelope, opened by the test connector ---

class BrowserImportTest : public BrowserRegistryTest {
protected:
    // Runs after all members are initialised, so now_ is ready although it is declared further
    // down. The digest is kept because a binding must name the exact manifest that was trusted.
    void SetUp() override { digest_ = store_.trust(manifestFor("acme"), "t", now_).digest; }
    // Satisfies every rule by default: WEB_APP_PASSWORD starts with the project web-app in field
    // form and ends in the trusted suffix, and the expiry lies 300 seconds ahead, half of the
    // allowed 600.
    nlohmann::json binding(const std::string& field = "WEB_APP_PASSWORD") const {
        return BrowserTestConnector::importBinding("acme", digest_, "web-app", field, "https://login.acme.example", "#password",
                                                   BrowserTestConnector::isoDate(now_ + std::chrono::seconds(300)));
    }
    // Parsing and sealing share one try block, so the result names the rule that failed in either
    // step. Both get the same clock; "sealed" means that neither threw.
    std::string refusal(const nlohmann::json& request, std::string_view value = "hunter2-value") const {
        try {
            const std::string text = request.dump();
            (void)BrowserCredentialEnvelopeOperation(store_).makeEnvelope(BrowserSecretImportRequest::parse(viewOf(text), now_),
                                                                          viewOf(value), now_);
        } catch (const BrowserCredentialError& error) {
            return error.message();
        }
        return "sealed";
    }
    // Cut to whole seconds because isoDate writes no fraction. Otherwise an expiry at exactly 600
    // seconds would be off by part of a second after the round trip through text.
    BridgeDate now_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string digest_;
    BrowserTestConnector connector_;
};

TEST_F(BrowserImportTest, TheConnectorOpensTheValueSealedForItsBinding) {
    const std::string text = connector_.importRequest(binding()).dump();
    const BrowserSecretImportRequest request = BrowserSecretImportRequest::parse(viewOf(text), now_);
    const BrowserCredentialEnvelopeOperation operation(store_);
    const BrowserSecretImportEnvelope first = operation.makeEnvelope(request, viewOf("hunter2-value"), now_);
    // The same request and value are sealed twice. Sender key, salt, IV and ciphertext must all
    // differ below, so each seal draws fresh randomness; reusing a key and IV pair would break
    // AES-GCM.
    const BrowserSecretImportEnvelope second = operation.makeEnvelope(request, viewOf("hunter2-value"), now_);
    // Goes through the encoded text, so the connector opens what would be sent and not the
    // in-memory object.
    const nlohmann::json sent = nlohmann::json::parse(BridgeJSON::encodeString(first.toJSON()));
    EXPECT_EQ(connector_.openImport(sent), "hunter2-value");
    EXPECT_NE(first.senderPublicKeyJwk, second.senderPublicKeyJwk);
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.iv, second.iv);
    EXPECT_NE(first.ciphertext, second.ciphertext);
    EXPECT_EQ(sent["binding"], binding());

    // A binding changed by one field no longer authenticates at the connector.
    for (const char* member : {"expiresAt", "target", "field", "origin", "transactionId"}) {
        // Starts from the untouched envelope each time, so one changed member alone must be enough
        // to make opening fail.
        nlohmann::json changed = sent;
        changed["binding"][member] = changed["binding"][member].get<std::string>() + "x";
        EXPECT_ANY_THROW((void)connector_.openImport(changed)) << member;
    }
}

TEST_F(BrowserImportTest, RefusalsNameTheirRuleAndSealNothing) {
    // Returns a valid request with a single binding member replaced, so each expected sentence
    // belongs to that member.
    const auto with = [&](const std::string& member, const nlohmann::json& value) {
        nlohmann::json request = connector_.importRequest(binding());
        request["binding"][member] = value;
        return request;
    };
    struct Case {
        nlohmann::json request;
        std::string expected;
    };
    // Neighbouring rows separate similar rules. WEB_APP_TOKEN has the project prefix but not the
    // trusted suffix, so permission fails; OTHER_PASSWORD has the suffix but the wrong prefix, so
    // project scope fails. A well-formed but unknown digest is "not trusted", while one in
    // capitals is an "invalid identifier". An expiry equal to now is already expired, and a time
    // without a zone is refused.
    const std::vector<Case> cases = {
        {with("origin", "https://evil.example"), "The trusted browser connector does not permit this field, origin, and target"},
        {with("target", "#username"), "The trusted browser connector does not permit this field, origin, and target"},
        {with("field", "WEB_APP_TOKEN"), "The trusted browser connector does not permit this field, origin, and target"},
        {with("field", "OTHER_PASSWORD"), "The browser credential field is not scoped to its project"},
        {with("connectorDigest", "sha256:" + std::string(64, '0')), "This exact browser connector is not trusted on this computer"},
        {with("connectorDigest", "sha256:" + std::string(64, 'A')), "The browser secret binding contains an invalid identifier"},
        {with("provider", "globex"), "This exact browser connector is not trusted on this computer"},
        {with("provider", std::string(65, 'p')), "The browser secret binding contains an invalid identifier"},
        {with("purpose", "provider-secret-capture"), "The browser secret request uses an unsupported protocol"},
        {with("expiresAt", BrowserTestConnector::isoDate(now_)), "The browser secret request is expired or too long-lived"},
        {with("expiresAt", BrowserTestConnector::isoDate(now_ + std::chrono::seconds(601))),
         "The browser secret request is expired or too long-lived"},
        {with("expiresAt", "2026-12-15T22:10:00"), "The browser secret request is expired or too long-lived"},
        {with("origin", "HTTPS://login.acme.example"), "The browser secret origin is not a canonical HTTPS origin"},
        {with("origin", "https://login.acme.example?"), "The browser secret origin is not a canonical HTTPS origin"},
        {with("target", "#a\u2028b"), "The browser secret target is invalid"},
    };
    for (const Case& testCase : cases) EXPECT_EQ(refusal(testCase.request), testCase.expected) << testCase.request["binding"].dump();

    nlohmann::json offCurve = connector_.importRequest(binding());
    // The coordinate has the proper length and encoding, so only the curve check can refuse it.
    offCurve["publicKeyJwk"]["y"] = BrowserTestConnector::b64(Bytes(32, 7));
    EXPECT_EQ(refusal(offCurve), "The browser secret recipient point is invalid");
    nlohmann::json padded = connector_.importRequest(binding());
    // Coordinates are written without base64 padding. A trailing "=" is refused as a malformed key
    // before the point is examined.
    padded["publicKeyJwk"]["x"] = padded["publicKeyJwk"]["x"].get<std::string>() + "=";
    EXPECT_EQ(refusal(padded), "The browser secret recipient key is not a public P-256 key");

    const nlohmann::json good = connector_.importRequest(binding());
    // The value must hold from 1 to 16384 bytes; the lines below test both sides of the upper
    // limit.
    EXPECT_EQ(refusal(good, ""), "The browser credential does not meet the value size rules");
    EXPECT_EQ(refusal(good, std::string(16385, 'v')), "The browser credential does not meet the value size rules");
    EXPECT_EQ(refusal(good, std::string(16384, 'v')), "sealed");
}

TEST_F(BrowserImportTest, TheWindowEdgesAndTheDocumentBound) {
    const auto at = [&](const std::string& expiresAt) {
        nlohmann::json request = connector_.importRequest(binding());
        request["binding"]["expiresAt"] = expiresAt;
        return request;
    };
    // The upper end of the window is inclusive: exactly 600 seconds ahead is still sealed.
    EXPECT_EQ(refusal(at(BrowserTestConnector::isoDate(now_ + std::chrono::seconds(600)))), "sealed");
    // Index 19 is the "Z" after a time such as 2026-12-15T22:10:00, so the replacement inserts a
    // fraction. At 600.5 seconds the request is refused, which shows that fractions are not
    // dropped.
    EXPECT_EQ(refusal(at(BrowserTestConnector::isoDate(now_ + std::chrono::seconds(600)).replace(19, 1, ".500Z"))),
              "The browser secret request is expired or too long-lived");
    // A fraction and a numeric zero offset are accepted as another way to write UTC.
    EXPECT_EQ(refusal(at(BrowserTestConnector::isoDate(now_ + std::chrono::seconds(60)).replace(19, 1, ".250+00:00"))), "sealed");

    std::string document = connector_.importRequest(binding()).dump();
    // Padding with spaces reaches the exact limit while the JSON stays valid, so the single space
    // added later can fail on size alone.
    document.append(BrowserSecretImportRequest::maxBytes - document.size(), ' ');
    EXPECT_NO_THROW((void)BrowserSecretImportRequest::parse(viewOf(document), now_));
    document.push_back(' ');
    try {
        (void)BrowserSecretImportRequest::parse(viewOf(document), now_);
        ADD_FAILURE();
    } catch (const BrowserCredentialError& error) {
        EXPECT_EQ(error.message(), "The browser secret request is empty or too large");
    }
    // Valid JSON that lacks the remaining members is refused as well, with a
    // BrowserCredentialError.
    EXPECT_THROW((void)BrowserSecretImportRequest::parse(viewOf(std::string("{\"version\":1}")), now_), BrowserCredentialError);
}

TEST_F(BrowserImportTest, ARequestIsAnsweredOnceWithinItsWindow) {
    const std::string text = connector_.importRequest(binding()).dump();
    const BrowserSecretImportRequest request = BrowserSecretImportRequest::parse(viewOf(text), now_);
    const BrowserImportReplayLedger ledger;
    ledger.claim(request, now_);
    try {
        // Parses the same text again, so the replay is recognised by the request's content and not
        // by the object passed in.
        ledger.claim(BrowserSecretImportRequest::parse(viewOf(text), now_), now_);
        ADD_FAILURE() << "a replay was answered";
    } catch (const BrowserCredentialError& error) {
        EXPECT_EQ(error.message(), BrowserImportReplayLedger::replayedSentence);
    }
    // Another one-time key is another request; and once the first has expired its record goes.
    ledger.claim(BrowserSecretImportRequest::parse(viewOf(connector_.importRequest(binding()).dump()), now_), now_);
    // The binding expires at 300 seconds, so at 301 its record is dropped and the same request can
    // be claimed again. claim() does not refuse it for age; that check belongs to parsing.
    EXPECT_NO_THROW(ledger.claim(request, now_ + std::chrono::seconds(301)));
    // Claims are kept in a file of their own beside the registry, readable and writable by the
    // owner alone.
    EXPECT_EQ(modeOf(store_.directory() / "sealed-imports.json"), 0600u);
}

}  // namespace
}  // namespace vantle
