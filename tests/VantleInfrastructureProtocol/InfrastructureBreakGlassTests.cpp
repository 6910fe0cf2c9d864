// Break glass against an independent implementation: Python (hmac, hashlib, json and the
// cryptography package) derives the break-glass keys from their seeds, builds and signs the
// envelope and the replacement root's possession proof; our derivation must give the same scalar
// and key id, and our verifier must accept that envelope and refuse each broken variant of it.

#include "InfrastructureFixtures.h"

#include "VantleInfrastructureProtocol/InfrastructureBreakGlass.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantle {
namespace {

// argv: current seed hex, successor seed hex, replacement root scalar hex, statement overrides
// (JSON, applied before signing), envelope overrides (JSON, applied after signing).
constexpr const char* producer = R"(
import base64, hashlib, hmac, json, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b'=').decode()
canon = lambda v: json.dumps(v, sort_keys=True, separators=(',', ':')).encode()
def derive(seed):
    for counter in range(1024):
        mac = hmac.new(seed, b'vantle.infra-break-glass.v1|p256-private-scalar|' + counter.to_bytes(4, 'big'), hashlib.sha256).digest()
        if 1 <= int.from_bytes(mac, 'big') < N:
            return mac
def key(scalar):
    return ec.derive_private_key(int.from_bytes(scalar, 'big'), ec.SECP256R1())
def jwk(k):
    n = k.public_key().public_numbers()
    return {'crv': 'P-256', 'kty': 'EC', 'x': b64(n.x.to_bytes(32, 'big')), 'y': b64(n.y.to_bytes(32, 'big'))}
kid = lambda j: b64(hashlib.sha256(canon(j)).digest())
def sign(k, message):
    r, s = decode_dss_signature(k.sign(message, ec.ECDSA(hashes.SHA256())))
    return b64(r.to_bytes(32, 'big') + s.to_bytes(32, 'big'))
current_scalar = derive(bytes.fromhex(sys.argv[1]))
current, successor, replacement = key(current_scalar), key(derive(bytes.fromhex(sys.argv[2]))), key(bytes.fromhex(sys.argv[3]))
statement = {
    'algorithmProfile': 'IBGS-P256-HMAC-SHA256-ES256-v1', 'currentBreakGlassGeneration': 4,
    'currentBreakGlassKeyId': kid(jwk(current)), 'currentInfrastructureRootKeyId': 'R' * 42 + 'Q', 'environment': 'production',
    'expires': 1900, 'issuerProfile': 'vantle-personal-recovery.v1', 'nonce': b64(bytes(range(16))), 'notBefore': 1000,
    'recoveryEpoch': 8, 'replacementInfrastructureRootJwk': jwk(replacement), 'replacementInfrastructureRootKeyId': kid(jwk(replacement)),
    'schemaVersion': 'vantle.infra-break-glass.v1', 'statementType': 'infra-root-replacement.v1', 'successorBreakGlassGeneration': 5,
    'successorBreakGlassJwk': jwk(successor), 'successorBreakGlassKeyId': kid(jwk(successor)),
    'successorVaultManifestDigest': 'sha256:' + 'ab' * 32, 'vaultId': 'vault_' + '0123456789abcdef' * 2}
before = json.loads(sys.argv[4])
proof_over = before.pop('__proof', {})
challenge_nonce = before.pop('__challengeNonce', None)
statement.update(before)
challenge = {k: statement[k] for k in ['currentInfrastructureRootKeyId', 'environment', 'expires', 'nonce', 'notBefore', 'recoveryEpoch',
                                       'replacementInfrastructureRootKeyId', 'successorVaultManifestDigest', 'vaultId']}
challenge['schemaVersion'] = 'vantle.infrastructure-root-possession-challenge.v1'
if challenge_nonce:
    challenge['nonce'] = challenge_nonce
statement['replacementRootProof'] = {'keyId': statement['replacementInfrastructureRootKeyId'], 'signatureProfile': 'ES256-P1363-SHA256',
                                     'signature': sign(replacement, canon(challenge))}
statement['replacementRootProof'].update(proof_over)
envelope = {'schemaVersion': 'vantle.infra-break-glass-envelope.v1', 'signatureProfile': 'ES256-P1363-SHA256',
            'signingKeyId': kid(jwk(current)), 'signature': sign(current, canon(statement)), 'statement': statement}
after = json.loads(sys.argv[5])
for k, v in after.get('statement', {}).items():
    statement[k] = v
for k, v in after.get('envelope', {}).items():
    envelope[k] = v
print(json.dumps({'envelope': canon(envelope).decode(), 'scalar': current_scalar.hex(), 'jwk': jwk(current), 'kid': kid(jwk(current)),
                  'statementDigest': 'sha256:' + hashlib.sha256(canon(statement)).hexdigest(),
                  'envelopeDigest': 'sha256:' + hashlib.sha256(canon(envelope)).hexdigest(),
                  'successorKid': kid(jwk(successor)), 'replacementKid': kid(jwk(replacement))}))
)";

// 64 hex digits for the 32 bytes a seed must have. Python gets this same text through argv and the
// C++ side through Hex::decode, so both derive from equal bytes.
const std::string currentSeed(64, '1');
// 43 base64url characters whose last carries no spare bits: a well-formed key id.
const std::string currentRoot = std::string(42, 'R') + "Q";
const std::string successorSeed = std::string(62, '2') + "ff";
// Used as a private scalar directly, without derivation, so it must itself lie between 1 and N -
// 1. It starts with 33 and N starts with FF, so it does.
const std::string replacementScalar = std::string(63, '3') + "7";

// Runs the Python producer and returns its JSON report. Changes in before are merged into the
// statement ahead of both signatures, so they are properly signed; changes in after come once the
// envelope is signed, so a changed statement no longer matches its signature. Two names in before
// are taken out first and steer the proof: __proof overrides its members, and __challengeNonce
// replaces the nonce in the signed challenge.
nlohmann::json produce(const nlohmann::json& before = nlohmann::json::object(), const nlohmann::json& after = nlohmann::json::object()) {
    const auto result = testing::runTool(testing::debianPython,
                                         {"-c", producer, currentSeed, successorSeed, replacementScalar, before.dump(), after.dump()});
    // An EXPECT, because the ASSERT macros need a function that returns void. If the tool failed,
    // its error output is recorded here before the parse below gets to throw.
    EXPECT_TRUE(testing::succeeded(result)) << testing::textOf(result.standardError);
    return nlohmann::json::parse(testing::textOf(result.standardOutput));
}

// All four arguments are strings, so a wrong order would still compile. The constructor checks
// them and throws on a key that is not strict.
InfrastructureBreakGlassPublicJWK jwkOf(const nlohmann::json& j) {
    return InfrastructureBreakGlassPublicJWK(j["crv"], j["kty"], j["x"], j["y"]);
}

// The state before the replacement, which the statement must advance by one step: epoch 7 here
// against 8 in the statement, generation 4 against successor 5. The root id, the vault id and the
// manifest digest repeat literals of the producer, so a change must be made in both places. The
// signer's key id comes from the report.
InfrastructureBreakGlassExpectedState expectedFor(const nlohmann::json& produced) {
    return {
        "production", 7, currentRoot, 4, produced["kid"], "vault_" + std::string("0123456789abcdef") + "0123456789abcdef", "sha256:" + [] {
            // 32 times "ab" gives the 64 hex digits of the digest, as 'ab' * 32 does in the
            // producer.
            std::string hex;
            for (int i = 0; i < 32; ++i) hex += "ab";
            return hex;
        }()};
}

// Verifies the produced envelope and returns the sentence of the refusal, or "<verified>". It
// catches std::exception because verify throws more than one type: InfrastructureBreakGlassError,
// and RecoveryContractError for JSON that is not canonical. By default the clock is 1500, inside
// the window from 1000 to 1900, no nonce is consumed and the expected state fits the unmodified
// statement.
std::string refusal(const nlohmann::json& produced, std::int64_t now = 1500, std::set<std::string> consumed = {},
                    std::optional<InfrastructureBreakGlassExpectedState> expected = std::nullopt) {
    // A named string, because verify gets a view of it and the bytes must live through the call.
    const std::string envelope = produced["envelope"];
    try {
        (void)InfrastructureBreakGlassVerifier::verify(viewOf(envelope), jwkOf(produced["jwk"]), expected.value_or(expectedFor(produced)),
                                                       now, consumed);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<verified>";
}

TEST(InfrastructureBreakGlassDerivation, MatchesAnIndependentDerivation) {
    const nlohmann::json produced = produce();
    // The Python side takes HMAC-SHA256, keyed with the seed, over a fixed label and a four-byte
    // big-endian counter, and keeps the first result from 1 to N - 1. An equal scalar below means
    // that the label and the counter's encoding agree.
    const InfrastructureBreakGlassKey key = InfrastructureBreakGlassKey::derive(*Hex::decode(currentSeed));
    EXPECT_EQ(Hex::encode(ByteView(key.privateScalar.data(), key.privateScalar.size())), produced["scalar"].get<std::string>());
    // The key id also depends on the public point and on the canonical JSON that is hashed, so
    // this covers steps the scalar alone does not.
    EXPECT_EQ(key.publicJWK.kid(), produced["kid"].get<std::string>());
    EXPECT_EQ(key.publicJWK, jwkOf(produced["jwk"]));
    // The same seed must give the same key again, since the key has to be recoverable from the
    // seed.
    EXPECT_EQ(InfrastructureBreakGlassKey::derive(*Hex::decode(currentSeed)).publicJWK.kid(), key.publicJWK.kid());
    // One byte too few and one too many, on either side of the required 32. The ADD_FAILURE is
    // reached when derive returns instead of throwing.
    for (std::size_t length : {31u, 33u}) {
        try {
            (void)InfrastructureBreakGlassKey::derive(Bytes(length, 1));
            ADD_FAILURE() << length;
        } catch (const InfrastructureBreakGlassError& error) {
            EXPECT_STREQ(error.what(), "The IBGS must be exactly 32 bytes");
        }
    }
    // The signature check: 64 bytes only; another message is simply not valid.
    const Bytes signature = key.signingKey.sign(viewOf(std::string_view("message")));
    EXPECT_TRUE(key.publicJWK.verify(signature, viewOf(std::string_view("message"))));
    EXPECT_FALSE(key.publicJWK.verify(signature, viewOf(std::string_view("other"))));
    // A DER signature is not in the raw 64-byte form, so verify throws, whereas the wrong message
    // above merely gave false. A caller has to handle both outcomes.
    EXPECT_THROW(key.publicJWK.verify(key.signingKey.signDER(viewOf(std::string_view("message"))), viewOf(std::string_view("message"))),
                 InfrastructureBreakGlassError);
}

TEST(InfrastructureBreakGlassDerivation, OnlyStrictJWKs) {
    const InfrastructureBreakGlassPublicJWK good = InfrastructureBreakGlassKey::derive(Bytes(32, 9)).publicJWK;
    const std::string notStrict = "The break-glass JWK is not strict P-256";
    // Rows change one member of a good key. A 32-byte coordinate takes 43 base64url characters, so
    // the padded one has 44 and the cut one 42, and both are refused. In the last row x also
    // stands for y: it is a well-formed coordinate, so the format checks pass and the curve
    // equation refuses it.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> cases = {
        {"p-256", "EC", good.x, good.y, notStrict},
        {"P-256", "ec", good.x, good.y, notStrict},
        {"P-256", "EC", good.x + "=", good.y, notStrict},
        {"P-256", "EC", good.x.substr(0, 42), good.y, notStrict},
        // A canonical last character has no spare bits set; "B" has one.
        {"P-256", "EC", good.x.substr(0, 42) + "B", good.y, notStrict},
        {"P-256", "EC", good.x, good.x, "The break-glass JWK point is not on P-256"},
    };
    for (const auto& [crv, kty, x, y, sentence] : cases) {
        try {
            (void)InfrastructureBreakGlassPublicJWK(crv, kty, x, y);
            ADD_FAILURE() << "accepted " << crv << " " << kty << " " << x;
        } catch (const InfrastructureBreakGlassError& error) {
            EXPECT_EQ(error.what(), sentence) << crv << kty << x;
        }
    }
    // The key id is the SHA-256 of the canonical four-member object.
    const std::string canonical = "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + good.x + "\",\"y\":\"" + good.y + "\"}";
    EXPECT_EQ(testing::textOf(good.canonicalData()), canonical);
}

TEST(InfrastructureBreakGlassVerification, AcceptsTheIndependentEnvelopeAndReturnsItsFacts) {
    const nlohmann::json produced = produce();
    const std::string envelope = produced["envelope"];
    const InfrastructureBreakGlassVerifiedStatement verified =
        InfrastructureBreakGlassVerifier::verify(viewOf(envelope), jwkOf(produced["jwk"]), expectedFor(produced), 1500, {});
    // The digest covers the statement alone, including the proof inside it, so it must be compared
    // with the report of the same run. The next line rules out a digest taken over the whole
    // envelope.
    EXPECT_EQ(verified.statementDigest, produced["statementDigest"].get<std::string>());
    EXPECT_NE(verified.statementDigest, produced["envelopeDigest"].get<std::string>());
    EXPECT_EQ(verified.recoveryEpoch, 8);
    EXPECT_EQ(verified.successorBreakGlassGeneration, 5);
    EXPECT_EQ(verified.successorBreakGlassKeyId, produced["successorKid"].get<std::string>());
    EXPECT_EQ(verified.replacementInfrastructureRootKeyId, produced["replacementKid"].get<std::string>());
    // The window's ends are inside it.
    EXPECT_EQ(refusal(produced, 1000), "<verified>");
    // The last accepted second. The next test refuses 1901.
    EXPECT_EQ(refusal(produced, 1900), "<verified>");
}

TEST(InfrastructureBreakGlassVerification, RefusesEachBrokenEnvelope) {
    // Many rows share this sentence, so it does not tell which rule refused a statement. A new row
    // should therefore break a single rule.
    const std::string transition = "The break-glass statement state transition is invalid";
    // The before and after members go to produce() as they are: before for a statement that is
    // properly signed but wrong, after for a change made behind the signature.
    struct Case {
        const char* situation;
        nlohmann::json before;
        nlohmann::json after;
        std::string sentence;
    };
    // The same foreign manifest digest appears twice. In before it is signed and fails against the
    // expected state; in after it breaks the signature, and that is reported instead, so the
    // signature is checked before the state. The window 1901 - 1000 = 901 is refused, while the
    // producer's own 900 passes. A regular statement has twenty members and an envelope five,
    // hence the names of the rows with one more.
    const std::vector<Case> cases = {
        {"epoch advanced by two", {{"recoveryEpoch", 9}}, nlohmann::json::object(), transition},
        {"epoch not advanced", {{"recoveryEpoch", 7}}, nlohmann::json::object(), transition},
        {"successor generation equal to the current", {{"successorBreakGlassGeneration", 4}}, nlohmann::json::object(), transition},
        {"successor generation two on", {{"successorBreakGlassGeneration", 6}}, nlohmann::json::object(), transition},
        {"another staged manifest, signed",
         {{"successorVaultManifestDigest", "sha256:" + std::string(64, 'c')}},
         nlohmann::json::object(),
         transition},
        {"the commitment changed after signing",
         nlohmann::json::object(),
         {{"statement", {{"successorVaultManifestDigest", "sha256:" + std::string(64, 'c')}}}},
         "The current break-glass signature is invalid"},
        {"a window of 901 seconds", {{"expires", 1901}}, nlohmann::json::object(), transition},
        {"notBefore equal to expires", {{"expires", 1000}}, nlohmann::json::object(), transition},
        {"another environment", {{"environment", "synthetic"}}, nlohmann::json::object(), transition},
        {"a wrong schema, signed", {{"schemaVersion", "vantle.infra-break-glass.v2"}}, nlohmann::json::object(), transition},
        {"a 15-byte nonce", {{"nonce", "AAECAwQFBgcICQoLDA0O"}}, nlohmann::json::object(), transition},
        {"replacement root equal to the current root",
         {{"replacementInfrastructureRootKeyId", currentRoot}},
         nlohmann::json::object(),
         transition},
        {"a twenty-first member", {{"comment", "x"}}, nlohmann::json::object(), "A break-glass object has missing or unknown fields"},
        {"a sixth envelope member",
         nlohmann::json::object(),
         {{"envelope", {{"comment", "x"}}}},
         "A break-glass object has missing or unknown fields"},
        {"a signer that is not the current key",
         nlohmann::json::object(),
         {{"envelope", {{"signingKeyId", std::string(43, 'S')}}}},
         "The break-glass envelope profile or signer is invalid"},
        {"a field of the wrong type", {{"recoveryEpoch", "8"}}, nlohmann::json::object(), "A break-glass field has the wrong type"},
    };
    // Each row gets a fresh envelope, checked at 1500 against the unchanged expected state. That
    // takes one Python run per row.
    for (const Case& c : cases) EXPECT_EQ(refusal(produce(c.before, c.after)), c.sentence) << c.situation;

    const nlohmann::json produced = produce();
    // One second beyond either end of the window. Together with 1000 and 1900, accepted above,
    // this fixes the window as closed at both ends.
    EXPECT_EQ(refusal(produced, 1901), transition) << "after expiry";
    EXPECT_EQ(refusal(produced, 999), transition) << "before the window";
    // The text is the producer's own nonce, the bytes 0 to 15 in base64url. Unmodified envelopes
    // share it, so the calls that expect success must pass an empty set.
    EXPECT_EQ(refusal(produced, 1500, {"AAECAwQFBgcICQoLDA0ODw"}), transition) << "a consumed nonce";
    // The envelope and the JWK still fit each other here; the expected state alone names another
    // key. A good signature is thus not enough without the right key id.
    InfrastructureBreakGlassExpectedState otherSigner = expectedFor(produced);
    otherSigner.currentBreakGlassKeyId = std::string(43, 'S');
    EXPECT_EQ(refusal(produced, 1500, {}, otherSigner), "The break-glass envelope profile or signer is invalid");

    // A space after a colon: not canonical. One byte over the limit: oversized before parsing.
    std::string spaced = produced["envelope"];
    // The first colon follows the first member name, so the space falls between tokens. The text
    // remains valid JSON with the same content, and the refusal is for its form alone.
    spaced.insert(spaced.find(':') + 1, " ");
    // A try block of its own, because refusal() returns the sentence but not the type, and here
    // the type is part of the check.
    try {
        (void)InfrastructureBreakGlassVerifier::verify(viewOf(spaced), jwkOf(produced["jwk"]), expectedFor(produced), 1500, {});
        ADD_FAILURE() << "a non-canonical envelope passed";
    } catch (const RecoveryContractError& error) {
        EXPECT_STREQ(error.what(), "The strict JSON document is not in canonical form");
    }
    // 65537 is 65536 + 1. Spaces alone are not a JSON document, so parsing ahead of the size check
    // would give a different sentence.
    const std::string huge(65537, ' ');
    // The inner catch checks the sentence and then rethrows, so that EXPECT_THROW can check the
    // type. Without the rethrow it would report that nothing was thrown.
    EXPECT_THROW(
        try {
            (void)InfrastructureBreakGlassVerifier::verify(viewOf(huge), jwkOf(produced["jwk"]), expectedFor(produced), 1500, {});
        } catch (const InfrastructureBreakGlassError& error) {
            EXPECT_STREQ(error.what(), "The break-glass envelope is oversized");
            throw;
        },
        InfrastructureBreakGlassError);
}

// The overrides go through before, so the current key's signature over the statement holds in
// these cases, and the refusal comes from the checks on the proof and the replacement key.
TEST(InfrastructureBreakGlassVerification, TheReplacementRootMustProveItHoldsTheKey) {
    const std::string shape = "The replacement-root proof shape is invalid";
    EXPECT_EQ(refusal(produce({{"__proof", {{"keyId", std::string(43, 'K')}}}})), shape) << "a proof naming another key";
    EXPECT_EQ(refusal(produce({{"__proof", {{"signatureProfile", "ES256"}}}})), shape);
    // "AAAA" decodes to three bytes instead of 64, so it counts as a wrong shape and not as a
    // failed proof.
    EXPECT_EQ(refusal(produce({{"__proof", {{"signature", "AAAA"}}}})), shape);
    // The proof is made with the right key and has the right shape, but the statement keeps its
    // own nonce. The refusal shows that the proof is tied to the nonce of the statement that
    // carries it.
    EXPECT_EQ(refusal(produce({{"__challengeNonce", "AAAAAAAAAAAAAAAAAAAAAA"}})), "Replacement-root possession proof failed")
        << "a proof over a challenge with another nonce";
    // An unknown member inside the nested proof gets the same sentence as one in the statement or
    // the envelope, not the shape sentence.
    EXPECT_EQ(refusal(produce({{"__proof", {{"extra", 1}}}})), "A break-glass object has missing or unknown fields");
    // This id is well formed, as "Y" leaves the spare bits clear, and the producer copies it into
    // the challenge and the proof, so those agree with it. What does not agree is the replacement
    // JWK, whose hash is another id.
    EXPECT_EQ(refusal(produce({{"replacementInfrastructureRootKeyId", std::string(42, 'Z') + "Y"}})),
              "A break-glass JWK does not match its key id");
}

}  // namespace
}  // namespace vantle
