#pragma once

// The check that a Google Mail app password logs in before it is stored: one IMAP login over TLS
// with the catalog's mailbox and the entered password, made in this process by the platform's
// libcurl (IMAPLogin::attempt). No program is started for it, so the password never leaves the
// app, which is undumpable: none of the person's other programs can read it on its way. No
// configuration of the user's is read. A refused login and an unreachable server are told apart,
// and either means nothing is stored.

#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <memory>
#include <string>
#include <string_view>

namespace vantle {

enum class GoogleMailAppPasswordVerificationErrorCase { rejected, unavailable };

class GoogleMailAppPasswordVerificationError : public CaseError<GoogleMailAppPasswordVerificationErrorCase> {
public:
    explicit GoogleMailAppPasswordVerificationError(Case c);
};

class GoogleMailAppPasswordVerifying {
public:
    virtual ~GoogleMailAppPasswordVerifying() = default;
    // Returns when the login succeeded; throws GoogleMailAppPasswordVerificationError. Blocks for
    // at most the login's own limits (10 seconds to connect, 20 in all): call it off the main thread.
    virtual void verify(const std::string& mailbox, const SecretBytes& password) const = 0;
};

class CurlGoogleMailAppPasswordVerifier final : public GoogleMailAppPasswordVerifying {
public:
    // The Google Mail IMAP endpoint, on the imaps port.
    static constexpr std::string_view host = "imap.gmail.com";

    // A password of anything but ASCII letters and digits is no app password: it is refused
    // without being sent.
    void verify(const std::string& mailbox, const SecretBytes& password) const override;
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
