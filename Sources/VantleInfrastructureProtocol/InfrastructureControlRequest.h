#pragma once

// The authorization request: the only input of an authorization. It names the root key that is to
// sign it and carries the signer bundle: the public keys of the infrastructure's token signers
// with their verification and minting windows, and the capability grants they may mint tokens
// for. Parsing is strict and whole or nothing: exact member sets, typed values, bounded
// identifiers and counts, fixed relations between the times; the first violation refuses the
// request with one sentence. A request that passes is normalised: its lists sorted and a policy
// digest taken over its grants, so that equal bundles always sign to the same bytes.
//
// Validation never consults the clock: only the relations between the times are checked.

#include "VantleDocuments/StrictJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPublicRoot.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle {

struct InfrastructureControlCaller {
    struct UnixPeer {
        std::string service;
        std::int64_t uid;
        friend bool operator==(const UnixPeer&, const UnixPeer&) = default;
    };
    struct HostBus {
        std::string principalId;
        std::string credentialKeyId;
        friend bool operator==(const HostBus&, const HostBus&) = default;
    };
    std::variant<UnixPeer, HostBus> kind;

    StrictJSONValue json() const;
    friend bool operator==(const InfrastructureControlCaller&, const InfrastructureControlCaller&) = default;
};

struct InfrastructureControlGrant {
    std::string audience;
    InfrastructureControlCaller caller;
    std::int64_t defaultTTL = 0;
    std::string id;
    std::int64_t maximumTTL = 0;
    std::vector<std::string> namespaces;  // sorted
    std::vector<std::string> scopes;      // sorted
    std::string subject;

    StrictJSONValue json() const;
    friend bool operator==(const InfrastructureControlGrant&, const InfrastructureControlGrant&) = default;
};

struct InfrastructureControlSignerKey {
    std::int64_t expiresAt = 0;
    InfrastructureControlPublicJWK jwk;
    std::string kid;
    std::int64_t mintExpiresAt = 0;
    std::int64_t mintNotBefore = 0;
    std::int64_t notBefore = 0;
    std::string status;

    StrictJSONValue json() const;
    friend bool operator==(const InfrastructureControlSignerKey&, const InfrastructureControlSignerKey&) = default;
};

struct InfrastructureControlBundle {
    std::int64_t expiresAt = 0;
    std::int64_t generation = 0;
    std::vector<InfrastructureControlGrant> grants;  // by id
    std::string issuer;
    std::vector<InfrastructureControlSignerKey> keys;  // the current key first, then by kid
    std::int64_t notBefore = 0;
    std::string policyDigest;  // 64 lower-case hexadecimal digits

    // The ten-member signed form: the payload the authorizer signs.
    StrictJSONValue signedJSON() const;
    friend bool operator==(const InfrastructureControlBundle&, const InfrastructureControlBundle&) = default;
};

struct InfrastructureControlRequest {
    static constexpr std::int64_t maximumBytes = 262144;

    std::string authorizationKeyId;
    InfrastructureControlBundle bundle;

    // Parses and normalises the request bytes. Throws the strict parser's StrictJSONError for
    // malformed JSON and InfrastructureControlError::invalid for every rule of the request.
    static InfrastructureControlRequest parse(ByteView bytes);

    friend bool operator==(const InfrastructureControlRequest&, const InfrastructureControlRequest&) = default;
};

// The public-JWK check of the request, for any P-256 public JWK given as a strict value: exactly
// crv, kty, x and y; "EC" on "P-256"; each coordinate the unpadded base64url of 32 bytes; a point
// on the curve. Throws InfrastructureControlError::invalid with the label's sentences.
InfrastructureControlPublicJWK checkedInfrastructureControlPublicJWK(const StrictJSONValue& value, std::string_view label);

namespace InfrastructureControlText {
// 43 characters of ASCII letters, digits, "-" and "_": the shape of a key id.
bool isKeyID(std::string_view text) noexcept;
// 1 to 128 ASCII characters of `allowed`, the first a letter or digit.
bool isSafe(std::string_view text, std::string_view allowed) noexcept;
inline constexpr std::string_view identifierCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:/-";
inline constexpr std::string_view scopeCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:-";
}  // namespace InfrastructureControlText

}  // namespace vantle
