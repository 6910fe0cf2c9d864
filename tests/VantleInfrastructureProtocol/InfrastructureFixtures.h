#pragma once

// What the infrastructure-control tests share: a software signing identity, a fixed root key and
// the example P-256 point of RFC 7515 (appendix A.3), a valid authorization request to vary, and the outside tools
// (openssl, Debian's python3 with its cryptography package) that check our output independently.

#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizer.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPublicRoot.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Process/ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantle::testing {

inline Bytes urlDecoded(std::string_view text) { return *Base64::decode(text, Base64::urlUnpadded); }
inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// RFC 7515, appendix A.3: the public point of the ES256 example key.
inline constexpr std::string_view exampleX = "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU";
inline constexpr std::string_view exampleY = "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0";

inline Bytes examplePoint() {
    Bytes point{0x04};
    for (std::string_view coordinate : {exampleX, exampleY}) {
        const Bytes bytes = urlDecoded(coordinate);
        point.insert(point.end(), bytes.begin(), bytes.end());
    }
    return point;
}

// The root key of the tests: a fixed scalar, so its key id is the same on every run.
inline P256SigningKey exampleKey() {
    Bytes raw(32, 0x5a);
    raw[0] = 0x3c;
    return P256SigningKey::fromRaw(raw);
}

// A signer key of the bundle: a fixed scalar, so the tests' keys are the same on every run.
inline P256SigningKey signerKey(std::uint8_t seed) {
    Bytes raw(32, 0x11);
    raw[31] = seed;
    return P256SigningKey::fromRaw(raw);
}

inline InfrastructureControlIdentityDescriptor exactDescriptor(InfrastructureControlIdentityProtection protection) {
    return {InfrastructureControlIdentityDomain::infrastructureControl, protection,
            std::string(InfrastructureControlIdentityConfiguration::applicationTag),
            std::string(InfrastructureControlIdentityConfiguration::purpose)};
}

// A software P-256 key that reports an explicit test key and keeps every DER signature it made.
class SoftwareSigningIdentity final : public InfrastructureControlAuthorizationSigningIdentity {
public:
    explicit SoftwareSigningIdentity(
        P256SigningKey key, InfrastructureControlIdentityProtection protection = InfrastructureControlIdentityProtection::syntheticTestKey)
        : key(std::move(key)), reported(exactDescriptor(protection)) {}

    InfrastructureControlIdentityDescriptor descriptor() const override { return reported; }
    Bytes publicKeyX963Representation() const override { return key.publicKey().x963Representation(); }
    Bytes signAuthorization(ByteView message) override {
        signedMessages.emplace_back(message.begin(), message.end());
        Bytes der = signer ? signer(message) : key.signDER(message);
        signatures.push_back(der);
        return der;
    }

    P256SigningKey key;
    InfrastructureControlIdentityDescriptor reported;
    // Replaces the key's own signing when set.
    std::function<Bytes(ByteView)> signer;
    std::vector<Bytes> signedMessages;
    std::vector<Bytes> signatures;
};

inline nlohmann::json jwkOf(const P256SigningKey& key) {
    const InfrastructureControlPublicJWK jwk = infrastructureControlPublicJWK(key.publicKey().x963Representation());
    return {{"crv", jwk.crv}, {"kty", jwk.kty}, {"x", jwk.x}, {"y", jwk.y}};
}

inline std::string kidOf(const P256SigningKey& key) {
    return infrastructureControlKeyID(infrastructureControlPublicJWK(key.publicKey().x963Representation()));
}

inline nlohmann::json signerKeyJSON(const P256SigningKey& key, std::string status, std::int64_t notBefore, std::int64_t mintNotBefore,
                                    std::int64_t mintExpiresAt, std::int64_t expiresAt) {
    return {{"algorithm", "ES256"},
            {"status", status},
            {"jwk", jwkOf(key)},
            {"kid", kidOf(key)},
            {"notBefore", notBefore},
            {"mintNotBefore", mintNotBefore},
            {"mintExpiresAt", mintExpiresAt},
            {"expiresAt", expiresAt}};
}

inline nlohmann::json grantJSON(std::string id) {
    return {{"id", id},
            {"audience", "vault.internal"},
            {"subject", "deploy-bot"},
            {"caller", {{"kind", "unix-peer"}, {"service", "deployer"}, {"uid", 1000}}},
            {"maxTtlSeconds", 600},
            {"defaultTtlSeconds", 300},
            {"namespaces", {"prod", "staging"}},
            {"scopes", {"secrets:read", "certs:issue"}}};
}

// A request every rule accepts: bundle valid from 1000 to 100000, the current key minting from
// 500, a retiring key whose minting ended at 1000, two grants.
inline nlohmann::json validRequest(const std::string& rootKeyId) {
    nlohmann::json bundle = {
        {"algorithm", "ES256"},
        {"tokenType", "infra-cap+jwt"},
        {"generation", 3},
        {"notBefore", 1000},
        {"expiresAt", 100000},
        {"issuer", "infra.example:prod"},
        {"keys",
         {signerKeyJSON(signerKey(2), "retiring", 0, 0, 1000, 5000), signerKeyJSON(signerKey(1), "current", 500, 500, 90000, 100000)}},
        {"grants", {grantJSON("grant-b"), grantJSON("grant-a")}}};
    return {{"schemaVersion", "vantle.infrastructure-control-authorization-request/v1"},
            {"authorizationType", "infra-signer-authorization+jws"},
            {"authorizationKeyId", rootKeyId},
            {"bundle", bundle}};
}

inline Bytes bytesOf(const nlohmann::json& json) {
    const std::string text = json.dump();
    return Bytes(text.begin(), text.end());
}

// A tool from /usr/bin with a fixed environment; its output and status.
inline ChildProcess::Result runTool(std::string executable, std::vector<std::string> arguments, const Bytes& input = {}) {
    ChildProcessOptions options;
    options.executable = std::move(executable);
    options.arguments = std::move(arguments);
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    return ChildProcess::run(options, input, std::chrono::seconds(60));
}

inline bool succeeded(const ChildProcess::Result& result) { return result.status.exited && result.status.code == 0; }

// Debian's interpreter, whose cryptography package the tests ask for (scripts/install-deps).
inline constexpr const char* debianPython = "/usr/bin/python3";

// The DER SubjectPublicKeyInfo of an uncompressed P-256 point, for openssl.
inline Bytes subjectPublicKeyInfo(ByteView x963) {
    Bytes spki = *Base64::decode("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgA=");
    spki.insert(spki.end(), x963.begin(), x963.end());
    return spki;
}

}  // namespace vantle::testing
