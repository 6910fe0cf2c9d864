#pragma once

// What a freshly installed build is told about its own update, and the binding that both it and
// the supervisor that started it authenticate. The supervisor hands it to the candidate on its
// command line; the candidate proves a healthy start by writing the authenticated acknowledgement
// into the update's work folder, under a key only that supervisor knows.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class UpdateLaunchHealthRequestValidationErrorCase {
    invalidArguments,
    invalidTransaction,
    invalidVersion,
    invalidDigest,
    invalidAcknowledgementPath,
    unsafeAcknowledgementDirectory,
    versionMismatch,
    targetPathMismatch,
    acknowledgementExists,
    acknowledgementWriteFailed,
    invalidAuthenticationChallenge,
    untrustedSupervisor,
    forcedRollbackAcceptance,
};

struct UpdateLaunchHealthRequest {
    // Each case has the failure code that UpdateLaunchHealth::failureCode gives it; what() is that
    // code as well, so that a refusal reads the same in a receipt and a log.
    class ValidationError : public CaseError<UpdateLaunchHealthRequestValidationErrorCase> {
    public:
        explicit ValidationError(Case c);
        // "invalid-arguments", "version-mismatch", ...
        static std::string_view failureCode(Case c) noexcept;
    };

    static constexpr std::string_view flag = "--update-launch-health";
    static constexpr std::string_view keychainMigrationFlag = "--keychain-migration-hmac";
    static constexpr std::string_view acknowledgementName = "launch-health.json";
    static constexpr std::string_view schema = "vantle.update-launch-health.v1";

    std::string transactionId;
    std::string version;
    std::string artifactSHA256;
    std::string targetPathSHA256;
    std::string acknowledgementPath;
    std::optional<std::string> keychainMigrationHMAC;

    // The validating initializer: throws the first failing ValidationError in the order
    // transaction, version, digests, acknowledgement path.
    static UpdateLaunchHealthRequest make(std::string transactionId, std::string version, std::string artifactSHA256,
                                          std::string targetPathSHA256, std::string acknowledgementPath,
                                          std::optional<std::string> keychainMigrationHMAC = std::nullopt);

    // The candidate's arguments after its program path: the flag, the five fields and, with an
    // HMAC, the migration flag and the HMAC (6 or 8 values).
    std::vector<std::string> launchArguments() const;
    // Nothing when the first argument is not the flag; else the request, or throws.
    static std::optional<UpdateLaunchHealthRequest> parseIfPresent(const std::vector<std::string>& arguments);

    // Lower-case hex SHA-256 of the standardised path's UTF-8 bytes.
    static std::string pathDigest(const std::filesystem::path& path);
    // The acknowledgement document without its "authentication" member, one line.
    Bytes canonicalBinding() const;
    // The acknowledgement document with the HMAC-SHA256 of the binding under the key.
    Bytes authenticatedAcknowledgement(const SecretBytes& key) const;

    // 2 to 4 dot-separated decimal parts, none empty, none with a leading zero, each a signed
    // 64-bit integer.
    static bool isCanonicalVersion(std::string_view version) noexcept;
    // 64 lower-case hex digits.
    static bool isDigest(std::string_view text) noexcept;
    // "vt-update-" and a canonical lower-case UUID.
    static bool isWorkFolderName(std::string_view name) noexcept;

    friend bool operator==(const UpdateLaunchHealthRequest&, const UpdateLaunchHealthRequest&) = default;
};

}  // namespace vantle
