// The authorizer over a software P-256 identity: its JWS checked by an independent verifier
// (Python's cryptography package) and every signature it makes by `openssl dgst -verify`; the
// identity, caller and request refusals, none of which reaches the key; and the result's shape.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/ECDSAJOSESignature.h"
#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizer.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlRequest.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include "InfrastructureFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using nlohmann::json;
using Protection = InfrastructureControlIdentityProtection;
using Mode = InfrastructureControlAuthorizerMode;

// Splits at every dot and keeps empty pieces: "a.b.c" gives three, "a.b." gives "a", "b" and an
// empty string, and text without a dot gives one. Three segments therefore mean exactly two dots.
std::vector<std::string> segmentsOf(const std::string& jws) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (std::size_t dot; (dot = jws.find('.', start)) != std::string::npos; start = dot + 1)
        segments.push_back(jws.substr(start, dot - start));
    segments.push_back(jws.substr(start));
    return segments;
}

// The identity is shared with each authorizer built here, so a test can change what it reports or
// how it signs, and afterwards look up the messages and signatures it recorded.
struct AuthorizerTest : ::testing::Test {
    std::shared_ptr<testing::SoftwareSigningIdentity> identity = std::make_shared<testing::SoftwareSigningIdentity>(testing::exampleKey());
    std::string rootKid = testing::kidOf(testing::exampleKey());
    std::int64_t clock = 1'766'000'000;
    bool clockReadBeforeSigning = false;

    // A new authorizer each time, but over the same identity and the same clock, so times run on
    // from one to the next: the first authorization reads 1766000000, the second 1766000001. The
    // clock captures the fixture, which must outlive the authorizer.
    InfrastructureControlAuthorizer authorizer(Mode mode = Mode::syntheticTesting, std::string caller = "deploy-agent") {
        return InfrastructureControlAuthorizer{identity, mode,
                                               [this] {
                                                   // No recorded signature yet means the time was asked
                                                   // for too early. This tells only about the first
                                                   // authorization of a test, since the list is no
                                                   // longer empty after that.
                                                   if (identity->signatures.empty()) clockReadBeforeSigning = true;
                                                   return clock++;
                                               },
                                               std::move(caller)};
    }

    // Gives the refusal's sentence, or nothing when the request was authorized, so one comparison
    // covers both outcomes. An exception outside the `Error` family is not caught and fails the
    // test.
    std::optional<std::string> refusalOf(const InfrastructureControlAuthorizer& a, const Bytes& request) {
        try {
            (void)a.authorize(request, false);
        } catch (const Error& error) {
            return std::string(error.what());
        }
        return std::nullopt;
    }
};

TEST_F(AuthorizerTest, ItsCompactJWSVerifiesWithAnIndependentVerifier) {
    const auto result = authorizer().authorize(testing::bytesOf(testing::validRequest(rootKid)), true);
    const std::vector<std::string> segments = segmentsOf(result.authorization);
    ASSERT_EQ(segments.size(), 3u);
    // ES256 signatures are 64 raw bytes, r and s of 32 each. That is 512 bits at 6 bits per
    // character, which rounds up to 86 characters without padding.
    EXPECT_EQ(segments[2].size(), 86u);
    // The URL-safe alphabet has no `+`, `/` or `=`, so padding or ordinary Base64 in any segment
    // shows up here.
    for (const std::string& segment : segments)
        EXPECT_EQ(segment.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);

    // Compared as text and not as parsed JSON, since the signature covers these exact bytes: key
    // order and spacing matter.
    EXPECT_EQ(testing::textOf(testing::urlDecoded(segments[0])),
              "{\"alg\":\"ES256\",\"kid\":\"" + rootKid + "\",\"typ\":\"infra-signer-authorization+jws\"}");
    // The request is parsed a second time on its own, to show that the payload is the canonical
    // form of its bundle and not the bytes as they were sent.
    const InfrastructureControlRequest request = InfrastructureControlRequest::parse(testing::bytesOf(testing::validRequest(rootKid)));
    EXPECT_EQ(testing::urlDecoded(segments[1]), request.bundle.signedJSON().canonicalData());
    const json payload = json::parse(testing::textOf(testing::urlDecoded(segments[1])));
    EXPECT_EQ(payload["policyDigest"], result.receipt.policyDigest);
    EXPECT_EQ(payload["keys"][0]["status"], "current");

    // Python's cryptography package, given only the JWS and the public root's JWK.
    static constexpr const char* verifier = R"(
import base64, json, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
def b64(text):
    return base64.urlsafe_b64decode(text + '=' * (-len(text) % 4))
jws, jwk = sys.argv[1], json.loads(sys.argv[2])
header, payload, signature = jws.split('.')
assert json.loads(b64(header)) == {'alg': 'ES256', 'kid': sys.argv[3], 'typ': 'infra-signer-authorization+jws'}
raw = b64(signature)
assert len(raw) == 64
key = ec.EllipticCurvePublicNumbers(int.from_bytes(b64(jwk['x']), 'big'), int.from_bytes(b64(jwk['y']), 'big'), ec.SECP256R1()).public_key()
der = encode_dss_signature(int.from_bytes(raw[:32], 'big'), int.from_bytes(raw[32:], 'big'))
key.verify(der, (header + '.' + payload).encode(), ec.ECDSA(hashes.SHA256()))
print('verified')
)";
    // Stops here if the root is missing, because the next line dereferences it.
    ASSERT_TRUE(result.publicRoot);
    const std::string jwk = BridgeJSON::encodeString(result.publicRoot->jwk.toJSON());
    // After `-c` and the script, the arguments arrive as `sys.argv[1]` to `[3]`: the JWS, the JWK
    // and the expected key id. A failed assertion or verification raises, and Python then ends
    // with a nonzero status.
    const auto verified = testing::runTool(testing::debianPython, {"-c", verifier, result.authorization, jwk, rootKid});
    EXPECT_TRUE(testing::succeeded(verified)) << testing::textOf(verified.standardError);
    EXPECT_EQ(testing::textOf(verified.standardOutput), "verified\n");

    // One character of the payload changed: the verifier refuses it.
    std::string tampered = result.authorization;
    // The header's length is the index of the first dot, so 5 further is the fifth character of
    // the payload. Swapping to A, or to B if it was A already, always changes it and stays inside
    // the alphabet. The script never parses the payload, so it is the signature check that
    // refuses.
    tampered[segments[0].size() + 5] = tampered[segments[0].size() + 5] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(testing::succeeded(testing::runTool(testing::debianPython, {"-c", verifier, tampered, jwk, rootKid})));
}

TEST_F(AuthorizerTest, OpenSSLAcceptsTheDERFormOfEverySignatureItMakes) {
    testing::TemporaryFolder folder("vt-infra-dgst");
    // Writes one file and returns its path for the command line. The stream is a temporary that
    // closes at the end of its statement, so the file is complete before openssl opens it.
    auto write = [&](const std::string& name, const Bytes& bytes) {
        std::ofstream(folder.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (folder.path() / name).string();
    };
    // The identity gives its public key as a bare curve point; openssl wants it wrapped in a
    // SubjectPublicKeyInfo structure that names the algorithm and curve.
    const std::string key = write("key.der", testing::subjectPublicKeyInfo(identity->publicKeyX963Representation()));
    std::vector<std::string> jwss;
    // Six generations give six different signing inputs. DER puts a zero byte before an r or s
    // whose top bit is set, so signatures differ in length, and several rounds exercise the
    // conversion on more than one value.
    for (int round = 0; round < 6; ++round) {
        json request = testing::validRequest(rootKid);
        request["bundle"]["generation"] = round + 1;
        jwss.push_back(authorizer().authorize(testing::bytesOf(request), false).authorization);
    }
    // One signature for each authorization, no more and no fewer. The loop below relies on this
    // when it pairs the JWS at index i with the message and signature recorded at i.
    ASSERT_EQ(identity->signatures.size(), jwss.size());
    for (std::size_t i = 0; i < jwss.size(); ++i) {
        const std::vector<std::string> segments = segmentsOf(jwss[i]);
        const std::string signingInput = segments[0] + "." + segments[1];
        EXPECT_EQ(testing::textOf(identity->signedMessages[i]), signingInput) << "the identity signs only the signing input it was built";
        // Turns the 64 raw bytes back into DER. Strict DER has a single encoding for a given r and
        // s, so the result can be compared byte for byte with what the key returned.
        const std::optional<Bytes> der = P256SignatureForm::derFromRaw(testing::urlDecoded(segments[2]));
        ASSERT_TRUE(der);
        EXPECT_EQ(*der, identity->signatures[i]) << "the JWS carries the very signature the key made";
        const std::string input = write("input-" + std::to_string(i), Bytes(signingInput.begin(), signingInput.end()));
        // openssl hashes the input file itself, so it gets the signing input and not a digest, and
        // it expects the signature in DER, not in the raw form that the JWS carries.
        const auto verified = testing::runTool("/usr/bin/openssl", {"dgst", "-sha256", "-verify", key, "-keyform", "DER", "-signature",
                                                                    write("signature-" + std::to_string(i), *der), input});
        EXPECT_TRUE(testing::succeeded(verified))
            << i << testing::textOf(verified.standardOutput) << testing::textOf(verified.standardError);
    }
}

TEST_F(AuthorizerTest, RefusesRequestsBeforeTheKeyIsAsked) {
    // The id of another real key, so the first case differs from a good request in whose id it is,
    // not in how the id is formed.
    const std::string otherRoot = testing::kidOf(testing::signerKey(7));
    struct Case {
        const char* situation;
        std::function<void(json&)> change;
        std::string refusal;
    };
    // Each case breaks one thing in a valid request and names the exact sentence expected. The
    // numbers can lie just past a limit: 901 seconds is one above the ceiling of 900.
    const Case cases[] = {
        {"a request for another root", [&](json& r) { r["authorizationKeyId"] = otherRoot; },
         "Authorization key id does not match the purpose-specific root"},
        {"a signer window beyond the token lifetime ceiling", [](json& r) { r["bundle"]["grants"][0]["maxTtlSeconds"] = 901; },
         "The grant max TTL must be between 30 and 900 seconds"},
        {"a default token lifetime beyond the ceiling", [](json& r) { r["bundle"]["grants"][1]["defaultTtlSeconds"] = 86400; },
         "The grant default TTL must be between 30 and 900 seconds"},
        {"a duplicate signer", [](json& r) { r["bundle"]["keys"].push_back(r["bundle"]["keys"][0]); },
         "Signer bundle contains a duplicate key id"},
        {"a signer key outliving its bundle", [](json& r) { r["bundle"]["keys"][1]["expiresAt"] = 100001; },
         "Signer key validity exceeds the signed bundle"},
        {"an unknown capability", [](json& r) { r["bundle"]["grants"][0]["capability"] = "root-shell"; },
         "The capability grant has unsupported or missing fields"},
        {"an unknown caller kind",
         [](json& r) {
             // Replaces the whole caller object, so no field of the former kind is left behind to
             // cause a different refusal.
             r["bundle"]["grants"][0]["caller"] = {{"kind", "tcp"}};
         },
         "Capability caller kind is unsupported"},
        {"an unknown authorization type", [](json& r) { r["authorizationType"] = "infra-signer-revocation+jws"; },
         "Unsupported infrastructure authorization type"},
    };
    // Every round starts from a fresh valid request; changes would otherwise pile up, and an
    // earlier fault could answer for a later case.
    for (const Case& c : cases) {
        json request = testing::validRequest(rootKid);
        c.change(request);
        EXPECT_EQ(refusalOf(authorizer(), testing::bytesOf(request)), c.refusal) << c.situation;
    }
    EXPECT_EQ(refusalOf(authorizer(), Bytes{}), "The strict JSON document is empty or oversized") << "the strict parser's own sentence";
    // Checked once after all the cases: the identity records what it is asked to sign, and none of
    // these requests got that far.
    EXPECT_TRUE(identity->signedMessages.empty());
}

TEST_F(AuthorizerTest, RefusesTheWrongIdentityOrCallerEvenForAMalformedRequest) {
    const std::string production = "The production infrastructure-control identity must be TPM 2.0-backed and require user presence";
    const std::string synthetic = "Synthetic authorization accepts only an explicit test key";
    const std::string domain = "Only the purpose-specific infrastructure-control identity may authorize a signer";
    struct Case {
        const char* situation;
        Mode mode;
        std::function<void(InfrastructureControlIdentityDescriptor&)> change;
        std::optional<std::string> refusal;
    };
    // The release-signing case in production also sets the TPM protection, so that the domain is
    // the only thing wrong with it. In synthetic testing the test key's protection is already the
    // right one.
    const Case cases[] = {
        {"a test key in production", Mode::production, [](auto&) {}, production},
        {"a TPM key in synthetic testing", Mode::syntheticTesting, [](auto& d) { d.protection = Protection::tpm2UserPresence; }, synthetic},
        {"a release-signing key in production", Mode::production,
         [](auto& d) {
             d.domain = InfrastructureControlIdentityDomain::releaseSigning;
             d.protection = Protection::tpm2UserPresence;
         },
         domain},
        {"a release-signing key in synthetic testing", Mode::syntheticTesting,
         [](auto& d) { d.domain = InfrastructureControlIdentityDomain::releaseSigning; }, domain},
        {"another purpose", Mode::syntheticTesting, [](auto& d) { d.purpose = "Sign things"; },
         "The infrastructure-control identity purpose is not exact"},
    };
    for (const Case& c : cases) {
        // Back to an exact descriptor before each change, so that a case carries nothing over from
        // the one before.
        identity->reported = testing::exactDescriptor(Protection::syntheticTestKey);
        c.change(identity->reported);
        // The request is the single byte `x`, which is not JSON. Getting the identity's sentence
        // and not a parser's shows that the identity is checked first.
        EXPECT_EQ(refusalOf(authorizer(c.mode), Bytes{'x'}), c.refusal) << c.situation;
    }
    identity->reported = testing::exactDescriptor(Protection::syntheticTestKey);
    // Empty, a leading space, a trailing newline, an inner tab, and 129 characters. The malformed
    // request shows again that the caller is judged before the request is read.
    for (const std::string& caller :
         {std::string(), std::string(" agent"), std::string("agent\n"), std::string("a\tb"), std::string(129, 'a')})
        EXPECT_EQ(refusalOf(authorizer(Mode::syntheticTesting, caller), Bytes{'x'}), "Infrastructure authorization caller is invalid")
            << caller;
    // 128 characters is the longest caller accepted, one less than the refused case above. A valid
    // request is needed here, because this authorization is meant to succeed.
    EXPECT_EQ(refusalOf(authorizer(Mode::syntheticTesting, std::string(128, 'a')), testing::bytesOf(testing::validRequest(rootKid))),
              std::nullopt);
    // The TPM identity's descriptor passes in production.
    identity->reported = testing::exactDescriptor(Protection::tpm2UserPresence);
    // Only the reported descriptor has changed, and the software key still signs. Production mode
    // accepts the pair of TPM protection and purpose-specific domain that it refused in part
    // above.
    EXPECT_EQ(refusalOf(authorizer(Mode::production), testing::bytesOf(testing::validRequest(rootKid))), std::nullopt);
}

TEST_F(AuthorizerTest, ASignatureThatIsNotTheRootsOrNotStrictDERIsRefused) {
    const P256SigningKey other = testing::signerKey(8);
    // A well-formed DER signature over the right message, but by another key. It passes the check
    // of form and is stopped only when the authorizer verifies it against the root's public key.
    identity->signer = [&](ByteView message) { return other.signDER(message); };
    EXPECT_EQ(refusalOf(authorizer(), testing::bytesOf(testing::validRequest(rootKid))),
              "Infrastructure authorization signature did not self-verify");
    // The right key this time, but `sign` in place of `signDER`: the signature is refused for its
    // form.
    identity->signer = [&](ByteView message) { return identity->key.sign(message); };
    EXPECT_EQ(refusalOf(authorizer(), testing::bytesOf(testing::validRequest(rootKid))),
              "ECDSA signature is not a strict P-256 DER signature");
    // An error thrown by the key reaches the caller with its own sentence. The lambda needs its
    // stated return type, since a body that only throws would otherwise be deduced as returning
    // void.
    identity->signer = [](ByteView) -> Bytes { throw InfrastructureControlError::io("The presence check was cancelled"); };
    EXPECT_EQ(refusalOf(authorizer(), testing::bytesOf(testing::validRequest(rootKid))), "The presence check was cancelled");
}

TEST_F(AuthorizerTest, TheResultCarriesItsDigestReceiptAndOnRequestThePublicRoot) {
    const Bytes request = testing::bytesOf(testing::validRequest(rootKid));
    // The order of these two calls fixes the times expected below: the one without the root reads
    // the clock first, and the other comes one second later.
    const auto withoutRoot = authorizer().authorize(request, false);
    const auto withRoot = authorizer().authorize(request, true);
    // The receipt's time must be read after the key has signed. A key that waits for a person
    // could otherwise leave a time earlier than the authorization itself.
    EXPECT_FALSE(clockReadBeforeSigning);

    for (const auto* result : {&withoutRoot, &withRoot}) {
        // The digest covers the complete compact text, both dots and the signature included, so
        // two authorizations of one request have different digests whenever their signatures
        // differ.
        const Sha256Digest digest = Sha256::hash(viewOf(result->authorization));
        EXPECT_EQ(result->digest, Hex::encode(ByteView(digest.data(), digest.size())));
        EXPECT_EQ(result->receipt.authorizationDigest, result->digest);
        EXPECT_EQ(result->receipt.authorizationKeyId, rootKid);
        EXPECT_EQ(result->receipt.generation, 3);
        EXPECT_EQ(result->receipt.status, "authorized");
        EXPECT_EQ(result->receipt.caller, "deploy-agent");
        EXPECT_EQ(result->receipt.schemaVersion, "vantle.infrastructure-control-authorization-receipt/v1");
        EXPECT_EQ(result->receipt.purpose, InfrastructureControlIdentityConfiguration::purpose);
    }
    EXPECT_EQ(withoutRoot.receipt.authorizedAt, 1'766'000'000);
    EXPECT_EQ(withRoot.receipt.authorizedAt, 1'766'000'001);
    // The policy digest depends on the request and not on the time or on whether the root was
    // asked for.
    EXPECT_EQ(withRoot.receipt.policyDigest, withoutRoot.receipt.policyDigest);
    const auto a = segmentsOf(withoutRoot.authorization);
    const auto b = segmentsOf(withRoot.authorization);
    // The same request gives the same header and payload. The third segment is not compared,
    // because ECDSA allows different valid signatures over one input.
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);

    // Goes through encoded bytes and back, so the members are counted as a reader of the output
    // would see them.
    const nlohmann::json bare = BridgeJSON::decode(BridgeJSON::encode(withoutRoot.toJSON()));
    EXPECT_EQ(bare.size(), 3u);
    // Without the root the member is left out altogether, not written as null, which is why the
    // count is 3 here and 4 with it.
    EXPECT_FALSE(bare.contains("publicRoot"));
    const nlohmann::json full = BridgeJSON::decode(BridgeJSON::encode(withRoot.toJSON()));
    EXPECT_EQ(full.size(), 4u);
    ASSERT_TRUE(withRoot.publicRoot);
    EXPECT_EQ(withRoot.publicRoot->keyId, rootKid);
    EXPECT_EQ(withRoot.publicRoot->protection, Protection::syntheticTestKey);
    // Both shapes must decode to an equal result: the root survives the round trip when present,
    // and its absence is read back as no root and not as an error.
    EXPECT_EQ(InfrastructureControlAuthorizationResult::fromJSON(full), withRoot);
    EXPECT_EQ(InfrastructureControlAuthorizationResult::fromJSON(bare), withoutRoot);
}

}  // namespace
}  // namespace vantle
