/*
 * Runs two separate exchanges over the same cryptographic steps: P-256 key agreement, HKDF-SHA256
 * to a 32-byte key, then AES-GCM. For an import, importRequest() keeps a private key in the object
 * and openImport() uses it, so the two must be called in that order on one instance. For a
 * capture, the static sealCapture() reads the attestation's statement, seals with a key made for
 * that call, and returns the signed envelope as JSON text. In both, one compact JSON text of
 * algorithm, binding and version feeds the key derivation and the GCM additional data alike.
 */
#pragma once

// Plays the browser-side connector in tests: makes one-time P-256 keys, writes import requests
// and opens the envelopes that answer them, and seals a typed value to a capture attestation's
// recipient key with a source attestation signed by a pinned capture source. It writes and reads
// the documents with nlohmann::json and the platform's primitives only, not with the app's own
// encoders, so that a disagreement between the two sides about a byte of the bound data shows.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantle::testing {

// What a test changes before the source signs, to make one fault.
struct BrowserCaptureTweaks {
    std::optional<P256PublicKey> recipient;             // seal to another key
    std::optional<std::string> sessionId, namespaceId;  // sign for another session
    // Merged over the binding before it is sealed and signed, so a changed field still decrypts
    // and verifies and only a comparison with the attested binding can tell. An override can
    // replace or add a field but not drop one.
    nlohmann::json bindingOverrides = nlohmann::json::object();
};

class BrowserTestConnector {
public:
    static std::string b64(ByteView bytes) { return Base64::encode(bytes, Base64::urlUnpadded); }
    static Bytes unb64(const std::string& text) {
        auto bytes = Base64::decode(text, Base64::urlUnpadded);
        if (!bytes) throw std::runtime_error("not base64url: " + text);
        return *bytes;
    }
    static nlohmann::json jwk(const P256PublicKey& key, bool ext = true) {
        // The X9.63 point is 65 bytes: 0x04, then X at offset 1 and Y at offset 33, 32 bytes each.
        // Coordinates keep their leading zeros, so each always encodes to 43 characters.
        const Bytes& point = key.x963Representation();
        nlohmann::json object{
            {"kty", "EC"}, {"crv", "P-256"}, {"x", b64(ByteView(point.data() + 1, 32))}, {"y", b64(ByteView(point.data() + 33, 32))}};
        // With `ext` false the member is left out altogether, not written as false.
        if (ext) object["ext"] = true;
        return object;
    }
    // Rebuilds the uncompressed point from x and y alone; kty, crv and ext are not looked at. Each
    // coordinate has to decode to its full 32 bytes for the point to come out at 65.
    static P256PublicKey keyOf(const nlohmann::json& jwk) {
        Bytes point{0x04};
        const Bytes x = unb64(jwk.at("x").get<std::string>()), y = unb64(jwk.at("y").get<std::string>());
        point.insert(point.end(), x.begin(), x.end());
        point.insert(point.end(), y.begin(), y.end());
        return P256PublicKey::fromX963(ByteView(point));
    }
    static std::string text(const SecretBytes& bytes) { return std::string(bytes.data(), bytes.data() + bytes.size()); }
    static std::string isoDate(std::chrono::system_clock::time_point when) {
        // Rounds down, not towards zero, so the time of day stays non-negative before 1970 too:
        // half a second before the epoch gives 1969-12-31T23:59:59Z.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
        const std::chrono::sys_days days = std::chrono::floor<std::chrono::days>(seconds);
        const std::chrono::year_month_day ymd{days};
        const std::chrono::hh_mm_ss<std::chrono::seconds> time{seconds - days};
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
        return buffer;
    }

    // --- import ---

    // The request for one value, with a one-time key that this connector keeps.
    nlohmann::json importRequest(const nlohmann::json& binding) {
        // Replaces the key of any earlier request, so an envelope answering that one can no longer
        // be opened here.
        recipient_.emplace(P256KeyAgreementPrivateKey::generate());
        return nlohmann::json{{"version", "browser-gateway-secret-import/v1"},
                              {"algorithm", "ECDH-P256+HKDF-SHA256+A256GCM"},
                              {"publicKeyJwk", jwk(recipient_->publicKey())},
                              {"binding", binding}};
    }
    // The key, session, namespace, transaction and purpose are constants; a test varies the rest.
    // `expiresAt` goes in as given, in whatever form the caller wrote it.
    static nlohmann::json importBinding(const std::string& provider, const std::string& digest, const std::string& project,
                                        const std::string& field, const std::string& origin, const std::string& target,
                                        const std::string& expiresAt) {
        return nlohmann::json{
            {"keyId", "key-1"},          {"sessionId", "session-1"}, {"namespace", "connector-ns"}, {"provider", provider},
            {"connectorDigest", digest}, {"transactionId", "txn-1"}, {"project", project},          {"field", field},
            {"origin", origin},          {"target", target},         {"purpose", "password-fill"},  {"expiresAt", expiresAt}};
    }
    // Opens an import envelope with the one-time key, rebuilding the bound data from the
    // envelope's own version, algorithm and binding. Throws when it does not authenticate.
    std::string openImport(const nlohmann::json& envelope) const {
        // nlohmann::json keeps object keys sorted and dump() adds no whitespace, so these bytes
        // don't depend on the order in the envelope. A change to any of the three members gives
        // another key and other additional data, and opening fails.
        const nlohmann::json aad{
            {"algorithm", envelope.at("algorithm")}, {"binding", envelope.at("binding")}, {"version", envelope.at("version")}};
        const std::string data = aad.dump();
        const SecretBytes shared = recipient_->sharedSecret(keyOf(envelope.at("senderPublicKeyJwk")));
        const Bytes salt = unb64(envelope.at("salt").get<std::string>());
        const Bytes iv = unb64(envelope.at("iv").get<std::string>());
        const Bytes box = unb64(envelope.at("ciphertext").get<std::string>());
        const AesGcmKey key(HkdfSha256::deriveKey(HkdfInputKey(shared.clone()), ByteView(salt), viewOf(data), 32));
        // The 16-byte tag follows the ciphertext in one field: a 12-byte value arrives as 28
        // bytes, of which the first 12 are ciphertext.
        const std::size_t sealed = box.size() - 16;
        return text(AesGcm::open(ByteView(box.data(), sealed), ByteView(box.data() + sealed, 16), key, ByteView(iv), viewOf(data)));
    }

    // --- capture ---

    struct Source {
        // Made anew for each Source, so two default ones share a keyId but not a key.
        P256SigningKey key = P256SigningKey::generate();
        std::string keyId = "source-1";
        std::string schemaVersion = "browser-gateway.secret-capture-source-issuer/v1";
        nlohmann::json document() const {
            return {{"schemaVersion", schemaVersion}, {"keyId", keyId}, {"publicKeyJwk", jwk(key.publicKey())}};
        }
        // Follows `schemaVersion`, so a test that switches the issuer document's version switches
        // the attestation's with it; any other value falls to the browser-gateway name.
        std::string attestationVersion() const {
            return schemaVersion == "ostrel-browser.secret-capture-source-issuer/v1"
                       ? "ostrel-browser.secret-capture-source-attestation/v1"
                       : "browser-gateway.secret-capture-source-attestation/v1";
        }
    };

    // The statement inside a capture attestation, as the connector reads it.
    static nlohmann::json captureStatement(const nlohmann::json& attestation) {
        // Only decodes and parses; no signature on the attestation is checked here.
        const Bytes bytes = unb64(attestation.at("statement").get<std::string>());
        return nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
    }

    using CaptureTweaks = BrowserCaptureTweaks;

    // Seals the value to the attestation's recipient key for its destination and has the source
    // attest the payload, the namespace and the session.
    static std::string sealCapture(const nlohmann::json& attestation, const std::string& value, const Source& source,
                                   const CaptureTweaks& tweaks = CaptureTweaks()) {
        const nlohmann::json statement = captureStatement(attestation);
        const nlohmann::json& attested = statement.at("binding");
        // Namespace and session are not part of the sealed binding; they appear only in the
        // source's statement below.
        nlohmann::json binding{{"transactionId", attested.at("transactionId")},
                               {"project", attested.at("project")},
                               {"field", attested.at("field")},
                               {"origin", attested.at("origin")},
                               {"target", attested.at("target")},
                               {"property", attested.at("property")}};
        for (const auto& item : tweaks.bindingOverrides.items()) binding[item.key()] = item.value();
        const P256PublicKey recipient = tweaks.recipient ? *tweaks.recipient : keyOf(statement.at("recipientPublicKeyJwk"));
        const P256KeyAgreementPrivateKey ephemeral = P256KeyAgreementPrivateKey::generate();
        const Bytes salt = SecureRandom::bytes(16), iv = SecureRandom::bytes(12);
        // Built after the overrides, from the same binding that goes into the payload, so the
        // recipient can rebuild identical bytes from the envelope.
        const std::string data = nlohmann::json{{"algorithm", "ECDH-P256+HKDF-SHA256+A256GCM"},
                                                {"binding", binding},
                                                {"version", "browser-gateway-secret-envelope/v1"}}
                                     .dump();
        const AesGcmKey key(HkdfSha256::deriveKey(HkdfInputKey(ephemeral.sharedSecret(recipient)), ByteView(salt), viewOf(data), 32));
        const AesGcm::Sealed sealed = AesGcm::sealWithFixedNonce(viewOf(value), key, ByteView(iv), viewOf(data));
        Bytes box = sealed.ciphertext;
        // Ciphertext first, then tag, the same layout openImport() splits.
        box.insert(box.end(), sealed.tag.begin(), sealed.tag.end());
        nlohmann::json payload{{"version", "browser-gateway-secret-envelope/v1"},
                               {"algorithm", "ECDH-P256+HKDF-SHA256+A256GCM"},
                               {"binding", binding},
                               {"ephemeralPublicKeyJwk", jwk(ephemeral.publicKey())},
                               {"salt", b64(ByteView(salt))},
                               {"iv", b64(ByteView(iv))},
                               {"ciphertext", b64(ByteView(box))}};
        // The argument of value_or() is evaluated even when a tweak is set, so the attested
        // binding must hold both namespace and sessionId in every case.
        const nlohmann::json sourceStatement{{"version", source.attestationVersion()},
                                             {"namespace", tweaks.namespaceId.value_or(attested.at("namespace").get<std::string>())},
                                             {"sessionId", tweaks.sessionId.value_or(attested.at("sessionId").get<std::string>())},
                                             {"envelope", payload}};
        const std::string signedText = sourceStatement.dump(2);  // any layout: the signature covers these bytes
        const Bytes signature = source.key.sign(viewOf(signedText));
        // The signed statement embeds the payload without `sourceAttestation`, which is added only
        // to this copy; a verifier has to leave that member out before comparing the two.
        nlohmann::json envelope = payload;
        envelope["sourceAttestation"] = {{"version", source.attestationVersion()},
                                         {"algorithm", "ECDSA-P256-SHA256"},
                                         {"keyId", source.keyId},
                                         {"statement", b64(viewOf(signedText))},
                                         {"signature", b64(ByteView(signature))}};
        return envelope.dump();
    }

private:
    // Empty until importRequest() runs, and openImport() dereferences it unchecked. Opening does
    // not clear it, so the same envelope can be opened again.
    std::optional<P256KeyAgreementPrivateKey> recipient_;
};

}  // namespace vantle::testing
