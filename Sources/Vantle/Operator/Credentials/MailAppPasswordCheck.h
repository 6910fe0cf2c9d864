#pragma once

// The check that a Google Mail app password logs in before it is stored: one IMAP login over TLS
// with the catalog's mailbox and the entered password, by /usr/bin/curl. The password travels on
// the child's standard input only (its configuration), never in its arguments or environment,
// and curl is told to read no configuration of the user's. A refused login and an unreachable
// server are told apart, and either means nothing is stored.

#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class GoogleMailAppPasswordVerificationError : public Error {
public:
    enum class Case { rejected, unavailable };
    explicit GoogleMailAppPasswordVerificationError(Case c);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

struct GoogleMailAppPasswordProbeRequest {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // the child's whole environment
    SecretBytes standardInput;
};

class GoogleMailAppPasswordProbeRunning {
public:
    virtual ~GoogleMailAppPasswordProbeRunning() = default;
    // Runs the child to its end and gives its exit status; throws
    // GoogleMailAppPasswordVerificationError(unavailable) when it cannot be run.
    virtual std::int32_t run(const GoogleMailAppPasswordProbeRequest& request) const = 0;
};

class ProcessGoogleMailAppPasswordProbeRunner final : public GoogleMailAppPasswordProbeRunning {
public:
    std::int32_t run(const GoogleMailAppPasswordProbeRequest& request) const override;
};

class GoogleMailAppPasswordVerifying {
public:
    virtual ~GoogleMailAppPasswordVerifying() = default;
    // Returns when the login succeeded; throws GoogleMailAppPasswordVerificationError. Blocks for
    // at most curl's own limits (10 seconds to connect, 20 in all): call it off the main thread.
    virtual void verify(const std::string& mailbox, const SecretBytes& password) const = 0;
};

class CurlGoogleMailAppPasswordVerifier final : public GoogleMailAppPasswordVerifying {
public:
    // The Google Mail IMAP endpoint, on the imaps port.
    static constexpr std::string_view host = "imap.gmail.com";
    static constexpr std::int32_t loginDeniedStatus = 67;

    explicit CurlGoogleMailAppPasswordVerifier(
        std::shared_ptr<const GoogleMailAppPasswordProbeRunning> runner = std::make_shared<ProcessGoogleMailAppPasswordProbeRunner>())
        : runner_(std::move(runner)) {}

    void verify(const std::string& mailbox, const SecretBytes& password) const override;

    // The curl configuration: nine lines, the second joining mailbox and password, no line feed
    // after the last. The test build adds the stand-in's address and trust anchors after them.
    static SecretBytes configuration(const std::string& mailbox, const SecretBytes& password);
    static GoogleMailAppPasswordProbeRequest request(const std::string& mailbox, const SecretBytes& password);

private:
    std::shared_ptr<const GoogleMailAppPasswordProbeRunning> runner_;
};

class OperatorCredentialValueValidator {
public:
    explicit OperatorCredentialValueValidator(
        std::shared_ptr<const GoogleMailAppPasswordVerifying> appPasswordVerifier = std::make_shared<CurlGoogleMailAppPasswordVerifier>())
        : appPasswordVerifier_(std::move(appPasswordVerifier)) {}

    // The value normalised for storage, after a mail app password has logged in once; a value of
    // any other kind is not sent anywhere. Throws the normaliser's and the verifier's errors.
    SecretBytes validate(ByteView value, const OperatorCredential& credential) const;

private:
    std::shared_ptr<const GoogleMailAppPasswordVerifying> appPasswordVerifier_;
};

}  // namespace vantle
