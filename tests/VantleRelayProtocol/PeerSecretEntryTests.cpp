// Peer secret-entry documents: request validation and signing (checked by openssl as well), the
// value rule, making, sealing and opening replies, each refusal with its exact sentence.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleRelayProtocol/RelayProtocolError.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"
#include "VantleRelayProtocol/RelayError.h"
#include "support/StoredEnvelopes.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using Outcome = PeerSecretEntryOutcome;

// A whole second, so adding 999 ms stays within the same second and adding 1 s leaves it; the
// signature test depends on this.
const BridgeDate entryCreated = BridgeDate(std::chrono::seconds(1'780'000'000));
const std::string entryRequestId = "pse-3f2a9c1e-5d7b-4c43-9a52-3f4b1e2d9c01";
const std::string entrySenderSentence = "The relay envelope was not from the expected sender";

// The requester signs requests and opens replies, and the entrant answers them. The third identity
// is needed to show that a reply is tied to one device and not just to the person or peer behind
// it.
struct EntryDevices {
    DeviceIdentity requester;
    DeviceIdentity entrant;
    DeviceIdentity otherEntrant;  // another device of the same peer
};

EntryDevices& entryDevices() {
    // Created on the first call and kept afterwards. builtRequest() and the tests fetch the
    // devices separately, so new keys on each call would make requests and replies fail to match.
    static EntryDevices shared;
    return shared;
}

// Id, nonce and creation time are fixed rather than left to the builder, so tests can name the id
// and count from the time. expectedKeyId and origin stay unset, which makes this the smallest form
// of a request; callers change their own copy.
PeerSecretEntryCeremony::RequestFields fields() {
    PeerSecretEntryCeremony::RequestFields f;
    f.groupId = "grp_payments";
    f.project = "payments";
    f.fieldId = "host:payments:API_KEY";
    f.fieldKey = "API_KEY";
    f.requesterDisplayName = "Sam";
    f.requesterLabel = "Local AI agent";
    f.reason = "deploy the billing job";
    f.id = entryRequestId;
    f.nonce = Bytes(32, 7);
    f.createdAt = entryCreated;
    return f;
}

PeerSecretEntryRequest builtRequest() { return PeerSecretEntryCeremony::buildRequest(fields(), entryDevices().requester); }

// Returns a visible word instead of an empty string when nothing is thrown, so that a table row
// can state acceptance as plainly as a refusal.
std::string entryRefusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(accepted)";
}

using testing::stored;

// validate() looks at the form of the fields and not at the signature. The 64-character group id
// is accepted here although it no longer matches what was signed; verifySignature(), tested next,
// is what notices such a change. A caller that needs both assurances has to make both calls.
TEST(PeerSecretEntryRequest, ValidationRefusesTheFirstBrokenRuleWithItsSentence) {
    // One sentence covers both group id and field key, and the next covers both display name and
    // reason, so these messages do not tell which of the two fields was wrong.
    const std::string coordinates = "The peer secret-entry request coordinates are invalid";
    const std::string attribution = "The peer secret-entry request attribution is invalid";
    struct Case {
        const char* situation;
        std::function<void(PeerSecretEntryRequest&)> change;
        std::string sentence;
    };
    // Limits are tested from both sides where a row would otherwise prove little: 64 and 65
    // characters for the group id, 500 and 501 for the reason. "ABCDEF012345" has the right length
    // and is all hexadecimal, so its upper case is the sole ground for refusal.
    const Case cases[] = {
        {"as built", [](PeerSecretEntryRequest&) {}, "(accepted)"},
        {"another schema", [](PeerSecretEntryRequest& r) { r.schemaVersion = "vantle.peer-secret-entry-request.v2"; },
         "Unsupported peer secret-entry request schema"},
        {"upper-case UUID", [](PeerSecretEntryRequest& r) { r.id = "pse-3F2A9C1E-5D7B-4C43-9A52-3F4B1E2D9C01"; },
         "The peer secret-entry request ID is invalid"},
        {"another prefix", [](PeerSecretEntryRequest& r) { r.id = "req-3f2a9c1e-5d7b-4c43-9a52-3f4b1e2d9c01"; },
         "The peer secret-entry request ID is invalid"},
        {"group id of 64 characters", [](PeerSecretEntryRequest& r) { r.groupId = std::string(64, 'g'); }, "(accepted)"},
        {"group id of 65 characters", [](PeerSecretEntryRequest& r) { r.groupId = std::string(65, 'g'); }, coordinates},
        {"field key with a space", [](PeerSecretEntryRequest& r) { r.fieldKey = "API KEY"; }, coordinates},
        {"expected key id in upper case", [](PeerSecretEntryRequest& r) { r.expectedKeyId = "ABCDEF012345"; },
         "A peer secret-entry replacement binds the current 12-character hexadecimal key identity"},
        {"reason of 500 characters", [](PeerSecretEntryRequest& r) { r.reason = std::string(500, 'r'); }, "(accepted)"},
        {"reason of 501 characters", [](PeerSecretEntryRequest& r) { r.reason = std::string(501, 'r'); }, attribution},
        {"display name with a leading space", [](PeerSecretEntryRequest& r) { r.requesterDisplayName = " Sam"; }, attribution},
        {"bad origin", [](PeerSecretEntryRequest& r) { r.origin = AgentRequestOrigin{.harness = std::string("no spaces allowed")}; },
         "The request origin harness is invalid"},
        {"31-byte nonce", [](PeerSecretEntryRequest& r) { r.nonce = Bytes(31, 1); }, "The peer secret-entry request nonce is invalid"},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so that just one rule is broken at a time.
        PeerSecretEntryRequest request = builtRequest();
        c.change(request);
        EXPECT_EQ(entryRefusal([&] { request.validate(); }), c.sentence) << c.situation;
    }
    // The builder refuses what validation refuses, and returns nothing.
    PeerSecretEntryCeremony::RequestFields bad = fields();
    bad.nonce = Bytes(31, 1);
    EXPECT_EQ(entryRefusal([&] { (void)PeerSecretEntryCeremony::buildRequest(bad, entryDevices().requester); }),
              "The peer secret-entry request nonce is invalid");
}

TEST(PeerSecretEntryRequest, TheSignatureCoversEveryFieldTheNonceAndTheWholeSecond) {
    const PeerSecretEntryRequest request = builtRequest();
    // Without a signature that verifies to begin with, the rows expecting false would pass for the
    // wrong reason.
    ASSERT_TRUE(request.verifySignature());
    struct Case {
        const char* situation;
        std::function<void(PeerSecretEntryRequest&)> change;
        bool verifies;
    };
    // The creation time enters the payload in whole seconds, so 999 ms more still verifies and 1 s
    // more does not. A signature of the wrong length or an unknown schema must give false, not an
    // exception, since the call below is not wrapped in entryRefusal.
    const Case cases[] = {
        {"group", [](PeerSecretEntryRequest& r) { r.groupId = "grp_other"; }, false},
        {"field key", [](PeerSecretEntryRequest& r) { r.fieldKey = "API_KEY2"; }, false},
        {"expected key id added", [](PeerSecretEntryRequest& r) { r.expectedKeyId = "0123456789ab"; }, false},
        {"requester label", [](PeerSecretEntryRequest& r) { r.requester = "Someone else"; }, false},
        {"reason", [](PeerSecretEntryRequest& r) { r.reason += "!"; }, false},
        {"origin added", [](PeerSecretEntryRequest& r) { r.origin = AgentRequestOrigin{.model = std::string("m")}; }, false},
        {"nonce", [](PeerSecretEntryRequest& r) { r.nonce[0] ^= 1; }, false},
        {"one second later", [](PeerSecretEntryRequest& r) { r.createdAt += 1s; }, false},
        {"within the same second", [](PeerSecretEntryRequest& r) { r.createdAt += 999ms; }, true},
        {"another key", [](PeerSecretEntryRequest& r) { r.requesterPublicKey = entryDevices().entrant.publicKey(); }, false},
        {"a 63-byte signature", [](PeerSecretEntryRequest& r) { r.signature.pop_back(); }, false},
        {"another schema", [](PeerSecretEntryRequest& r) { r.schemaVersion = "x"; }, false},
    };
    for (const Case& c : cases) {
        // The copy keeps the old signature; nothing signs again after the change.
        PeerSecretEntryRequest changed = request;
        c.change(changed);
        EXPECT_EQ(changed.verifySignature(), c.verifies) << c.situation;
    }

    PeerSecretEntryCeremony::RequestFields withBar = fields();
    // Free text may contain bars without disturbing the payload.
    withBar.reason = "a|b|c";
    EXPECT_TRUE(PeerSecretEntryCeremony::buildRequest(withBar, entryDevices().requester).verifySignature())
        << "the reason enters as a digest";
    // An origin object with no members set and no origin at all give the same payload, so a
    // signature cannot tell them apart. Setting a single member, as the "origin added" row does
    // with the model, changes it.
    PeerSecretEntryRequest emptyOrigin = request;
    emptyOrigin.origin = AgentRequestOrigin{};
    EXPECT_EQ(emptyOrigin.signingPayload(), request.signingPayload()) << "no origin signs as an origin of four absent members";
}

// Checks the signature with a second implementation, so that a mistake shared by our own signing
// and verifying code would show. The key and the signature first have to be put into the DER forms
// that the openssl command reads.
TEST(PeerSecretEntryRequest, OpenSSLVerifiesTheSignatureOverTheWrittenPayload) {
    const PeerSecretEntryRequest request = builtRequest();
    testing::TemporaryFolder folder("vt-pse-openssl");
    // SubjectPublicKeyInfo of an uncompressed P-256 point, and the raw r || s as a DER sequence.
    Bytes spki = *Base64::decode("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgA=");
    spki.insert(spki.end(), request.requesterPublicKey.x963().begin(), request.requesterPublicKey.x963().end());
    // Turns one 32-byte big-endian half of the signature into a DER INTEGER. DER wants the
    // shortest form, so a leading zero goes as long as the next byte is below 0x80: 00 7F becomes
    // 7F, but 00 80 stays.
    auto integer = [](const std::uint8_t* bytes) {
        Bytes value(bytes, bytes + 32);
        while (value.size() > 1 && value[0] == 0 && value[1] < 0x80) value.erase(value.begin());
        // DER integers are signed. A first byte of 0x80 or more would read as negative, so a zero
        // byte goes in front and the value may grow to 33 bytes.
        if (value[0] & 0x80) value.insert(value.begin(), 0);
        Bytes der{0x02, static_cast<std::uint8_t>(value.size())};
        der.insert(der.end(), value.begin(), value.end());
        return der;
    };
    Bytes body = integer(request.signature.data());
    // The raw signature is r followed by s, 32 bytes each, so s starts at offset 32.
    const Bytes s = integer(request.signature.data() + 32);
    body.insert(body.end(), s.begin(), s.end());
    // One length byte is enough: two integers of at most 2 + 33 bytes make 70, below the 128 at
    // which DER switches to its long form.
    Bytes der{0x30, static_cast<std::uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    auto write = [&](const char* name, const Bytes& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // files are therefore complete before openssl starts.
        std::ofstream(folder.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("key.der", spki);
    write("signature.der", der);
    // The payload itself is written and not its digest, because "dgst -sha256" does the hashing.
    write("payload.bin", request.signingPayload());
    ChildProcessOptions options;
    options.executable = "/usr/bin/openssl";
    options.arguments = {"dgst",
                         "-sha256",
                         "-verify",
                         (folder.path() / "key.der").string(),
                         "-keyform",
                         "DER",
                         "-signature",
                         (folder.path() / "signature.der").string(),
                         (folder.path() / "payload.bin").string()};
    options.environment = {"PATH=/usr/bin:/bin"};
    const ChildProcess::Result result = ChildProcess::run(options, {}, std::chrono::seconds(30));
    // Both output streams are added to a failure, since an exit code alone would not tell a badly
    // encoded key from a signature that does not match.
    EXPECT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardOutput) << stringOf(result.standardError);
    EXPECT_EQ(stringOf(result.standardOutput), "Verified OK\n");
}

TEST(PeerSecretEntryPolicy, NormalisingTrimsAndRefusesShortLongAndControlValues) {
    struct Case {
        const char* situation;
        std::string text;
        std::optional<std::string> normalised;
    };
    // Trimming comes before counting, so seven letters stay too short however much space surrounds
    // them. The minimum of eight counts characters: four two-byte letters are refused. The rows at
    // 65536 use one-byte letters, where bytes and characters agree. The DEL literal is split in
    // two because the hexadecimal escape would otherwise take the following "ef" as further
    // digits.
    const Case cases[] = {
        {"eight letters between spaces and a line feed", "  abcdefgh\n", "abcdefgh"},
        {"seven letters", "abcdefg", std::nullopt},
        {"seven letters with much space", "   abcdefg   \n", std::nullopt},
        {"an inner tab is kept", "abcd\tefgh", "abcd\tefgh"},
        {"an inner line break is kept", "abcd\r\nefgh", "abcd\r\nefgh"},
        {"U+0007", "abcd\aefgh", std::nullopt},
        {"DEL",
         "abcd\x7f"
         "efgh",
         std::nullopt},
        {"trailing no-break space trimmed (Unicode white space)", "abcdefgh\u00a0", "abcdefgh"},
        {"eight bytes but four characters", "\u00e9\u00e9\u00e9\u00e9", std::nullopt},
        {"65536 one-byte letters", std::string(65536, 'a'), std::string(65536, 'a')},
        {"65537 one-byte letters", std::string(65537, 'a'), std::nullopt},
        {"ill-formed UTF-8", "abcdefgh\xff", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<SecretBytes> value = PeerSecretEntryPolicy::normalizeValue(c.text);
        // Stops the test on a mismatch, as the comparison below would otherwise read an expected
        // text that is not there.
        ASSERT_EQ(value.has_value(), c.normalised.has_value()) << c.situation;
        if (value) {
            EXPECT_EQ(exposedText(*value), *c.normalised) << c.situation;
        }
        // The yes-or-no check gets the same untrimmed text and must agree with normalizeValue, so
        // a value reported as acceptable can also be used.
        EXPECT_EQ(PeerSecretEntryPolicy::acceptsValue(c.text), c.normalised.has_value()) << c.situation;
    }
}

TEST(PeerSecretEntryCeremony, MakingAReplyKeepsToTheWindowAndTheValueRule) {
    const PeerSecretEntryRequest request = builtRequest();
    const DeviceIdentity& entrant = entryDevices().entrant;
    // The window is 172800 seconds, or 48 hours, and its end is not part of it: a reply at exactly
    // this moment is refused, and one made a second earlier goes through.
    const BridgeDate end = entryCreated + 172800s;
    EXPECT_EQ(entryRefusal([&] { (void)PeerSecretEntryCeremony::makeReply(request, Outcome::entered, "abcdefgh", entrant, "Bob", end); }),
              "This secret request has expired. Ask the requester to send a new one.");
    const PeerSecretEntrySealedPayload reply =
        PeerSecretEntryCeremony::makeReply(request, Outcome::entered, "  abcdefgh\n", entrant, "Bob", end - 1s);
    ASSERT_TRUE(reply.value);
    // The reply carries the trimmed value, not the text as typed. This matters to the receiver,
    // whose check refuses a value with space around it.
    EXPECT_EQ(exposedText(*reply.value), "abcdefgh");
    EXPECT_EQ(reply.entrantKeyId, entrant.publicKey().keyID());
    EXPECT_EQ(
        entryRefusal([&] { (void)PeerSecretEntryCeremony::makeReply(request, Outcome::entered, "short", entrant, "Bob", entryCreated); }),
        "Paste a valid value");
    // A missing value with the outcome "entered" gets the same sentence as one that is too short.
    EXPECT_EQ(entryRefusal(
                  [&] { (void)PeerSecretEntryCeremony::makeReply(request, Outcome::entered, std::nullopt, entrant, "Bob", entryCreated); }),
              "Paste a valid value");
    const PeerSecretEntrySealedPayload declined =
        PeerSecretEntryCeremony::makeReply(request, Outcome::declined, "abcdefghij", entrant, "Bob", entryCreated);
    EXPECT_FALSE(declined.value) << "a declined answer carries no value, whatever was typed";
}

TEST(PeerSecretEntryCeremony, ReplyChecksRunInTheirOrder) {
    const PeerSecretEntryRequest request = builtRequest();
    struct Case {
        const char* situation;
        std::function<void(PeerSecretEntrySealedPayload&)> change;
        std::string sentence;
    };
    const std::string noValue = "The peer secret-entry reply does not carry a valid value";
    // The first two rows break two rules at once, and the sentence shows which is tested first:
    // schema before request match, and match before attribution. The other rows break one rule
    // each. "abcdefgh " fails because validate() does not trim; it expects a value that is already
    // normalised.
    const Case cases[] = {
        {"schema and request both wrong: the schema first",
         [](PeerSecretEntrySealedPayload& p) {
             p.schemaVersion = "x";
             p.requestId = "pse-other";
         },
         "Unsupported peer secret-entry reply schema"},
        {"another field, bad name too: the match first",
         [](PeerSecretEntrySealedPayload& p) {
             p.fieldId = "host:payments:OTHER";
             p.entrantDisplayName = " Bob";
         },
         "The peer secret-entry reply does not match the pending request"},
        {"name with a leading space", [](PeerSecretEntrySealedPayload& p) { p.entrantDisplayName = " Bob"; },
         "The peer secret-entry reply attribution is invalid"},
        {"value with a trailing space", [](PeerSecretEntrySealedPayload& p) { p.value = SecretBytes(viewOf("abcdefgh ")); }, noValue},
        {"entered without a value", [](PeerSecretEntrySealedPayload& p) { p.value.reset(); }, noValue},
        {"declined with a value", [](PeerSecretEntrySealedPayload& p) { p.outcome = Outcome::declined; },
         "A declined peer secret-entry reply cannot carry a value"},
    };
    for (const Case& c : cases) {
        // makeReply would not produce these faulty payloads itself, so a good one is made for each
        // row and then altered.
        PeerSecretEntrySealedPayload reply =
            PeerSecretEntryCeremony::makeReply(request, Outcome::entered, "abcdefgh", entryDevices().entrant, "Bob", entryCreated);
        c.change(reply);
        EXPECT_EQ(entryRefusal([&] { reply.validate(request); }), c.sentence) << c.situation;
    }
}

TEST(PeerSecretEntryCeremony, ASealedReplyOpensOnlyFromItsSenderForItsRequest) {
    EntryDevices& d = entryDevices();
    const PeerSecretEntryRequest request = builtRequest();
    // The quotes and the slash in the value need care in JSON, so the comparison after opening
    // also covers escaping.
    const PeerSecretEntrySealedPayload reply =
        PeerSecretEntryCeremony::makeReply(request, Outcome::entered, "s3cr3t-v@lue/\"x\"", d.entrant, "Bob", entryCreated + 60s);
    const RelayEnvelope envelope = PeerSecretEntryCeremony::sealReply(reply, d.entrant, request, "msg-1");
    // The outer nonce is a fixed label here and not a random value.
    EXPECT_EQ(envelope.nonce, "peer-secret-reply");
    // The same 172800 seconds as the reply window, though here they run as the envelope's time to
    // live.
    EXPECT_EQ(envelope.ttlSeconds, 172800);
    EXPECT_EQ(envelope.recipientKeyId, request.requesterKeyId());
    EXPECT_EQ(envelope.groupId, request.groupId);
    EXPECT_EQ(envelope.ciphertext.find("s3cr3t"), std::string::npos);

    const PeerSecretEntrySealedPayload opened =
        PeerSecretEntryCeremony::openReply(stored(envelope), d.requester, d.entrant.publicKey(), request);
    EXPECT_TRUE(opened == reply);
    // The decision repeats outcome, name, key id and time but has no member for the secret, so it
    // can be compared without the value.
    EXPECT_EQ(opened.decision(),
              (PeerSecretEntryDecision{entryRequestId, Outcome::entered, "Bob", d.entrant.publicKey().keyID(), entryCreated + 60s}));

    // Group and sender are checked before the signature: a garbage signature does not change the answer.
    StoredRelayEnvelope otherGroup = stored(envelope);
    otherGroup.groupId = "grp_other";
    otherGroup.signature = "-";
    EXPECT_EQ(entryRefusal([&] { (void)PeerSecretEntryCeremony::openReply(otherGroup, d.requester, d.entrant.publicKey(), request); }),
              entrySenderSentence);
    StoredRelayEnvelope garbled = stored(envelope);
    garbled.signature = "-";
    // The envelope still names d.entrant as its sender while the caller expects the peer's other
    // device, so it fails on the sender comparison and the unreadable signature is never reported.
    EXPECT_EQ(entryRefusal([&] { (void)PeerSecretEntryCeremony::openReply(garbled, d.requester, d.otherEntrant.publicKey(), request); }),
              entrySenderSentence);

    // One device of the peer seals a payload that names its other device as the entrant.
    const PeerSecretEntrySealedPayload namesOther =
        PeerSecretEntryCeremony::makeReply(request, Outcome::entered, "abcdefgh", d.otherEntrant, "Bob", entryCreated);
    // The envelope is genuinely sealed by d.entrant, so the sender and signature checks have
    // nothing to object to. The refusal comes from comparing the entrant key id inside the payload
    // with the envelope's sender.
    const RelayEnvelope forged = PeerSecretEntryCeremony::sealReply(namesOther, d.entrant, request, "msg-2");
    EXPECT_EQ(entryRefusal([&] { (void)PeerSecretEntryCeremony::openReply(stored(forged), d.requester, d.entrant.publicKey(), request); }),
              "The peer secret-entry reply names a different entrant than its sender");

    // A reply to another request of the same group does not open against this one.
    PeerSecretEntryCeremony::RequestFields second = fields();
    // Group, field and devices stay the same, so the request id is what keeps the two apart.
    second.id = "pse-00000000-0000-4000-8000-000000000000";
    const PeerSecretEntryRequest other = PeerSecretEntryCeremony::buildRequest(second, d.requester);
    EXPECT_EQ(entryRefusal([&] { (void)PeerSecretEntryCeremony::openReply(stored(envelope), d.requester, d.entrant.publicKey(), other); }),
              "The peer secret-entry reply does not match the pending request");
}

TEST(PeerSecretEntryRequest, JSONKeepsEveryFieldAndLeavesOutAbsentOnes) {
    PeerSecretEntryRequest request = builtRequest();
    const std::string text = BridgeJSON::encodeString(request.toJSON());
    // These are plain searches in the whole text, so they hold as long as no value in fields()
    // contains "expectedKeyId" or "origin".
    EXPECT_EQ(text.find("expectedKeyId"), std::string::npos);
    EXPECT_EQ(text.find("origin"), std::string::npos);
    EXPECT_EQ(PeerSecretEntryRequest::decode(BridgeJSON::decode(text)), request);
    PeerSecretEntryCeremony::RequestFields replacement = fields();
    replacement.expectedKeyId = "0123456789ab";
    // Two of the origin's four members are set, so the comparison below also covers an origin that
    // is partly filled.
    replacement.origin = AgentRequestOrigin{.harness = std::string("claude"), .sessionId = std::string("s-1")};
    request = PeerSecretEntryCeremony::buildRequest(replacement, entryDevices().requester);
    const PeerSecretEntryRequest back = PeerSecretEntryRequest::decode(BridgeJSON::decode(BridgeJSON::encodeString(request.toJSON())));
    EXPECT_EQ(back, request);
    // Equality alone would not show that the signature still fits; verifying the decoded copy
    // proves that the signed fields, including the creation second, came through the JSON
    // unchanged.
    EXPECT_TRUE(back.verifySignature());
}

}  // namespace
}  // namespace vantle
