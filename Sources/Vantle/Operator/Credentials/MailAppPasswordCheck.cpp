#include "Vantle/Operator/Credentials/MailAppPasswordCheck.h"

#include "VantlePlatform/IMAPLogin.h"

#include <cstddef>
#include <cstdint>

namespace vantle {

namespace {

const char* verificationSentence(GoogleMailAppPasswordVerificationError::Case c) {
    switch (c) {
    case GoogleMailAppPasswordVerificationError::Case::rejected:
        return "Google rejected this App Password for the declared mailbox; no credential was stored";
    case GoogleMailAppPasswordVerificationError::Case::unavailable: break;
    }
    return "Vantle could not reach Google Mail to verify the App Password; no credential was stored";
}

}  // namespace

GoogleMailAppPasswordVerificationError::GoogleMailAppPasswordVerificationError(Case c) : CaseError(c, verificationSentence(c)) {}

void CurlGoogleMailAppPasswordVerifier::verify(const std::string& mailbox, const SecretBytes& password) const {
    using Case = GoogleMailAppPasswordVerificationError::Case;
    // The password has passed normalisation (16 ASCII letters and digits) and the mailbox is the
    // catalog's. Checked again here, at the edge where they are sent.
    for (std::size_t i = 0; i < password.size(); ++i) {
        const std::uint8_t c = password.data()[i];
        const bool letterOrDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letterOrDigit) throw GoogleMailAppPasswordVerificationError(Case::rejected);
    }
    // decision OPR-10: the login runs in this undumpable process, not in a child.
    switch (IMAPLogin::attempt(host, mailbox, password)) {
    case IMAPLogin::Outcome::loggedIn: return;
    case IMAPLogin::Outcome::refused: throw GoogleMailAppPasswordVerificationError(Case::rejected);
    case IMAPLogin::Outcome::unreachable: break;
    }
    throw GoogleMailAppPasswordVerificationError(Case::unavailable);
}

SecretBytes OperatorCredentialValueValidator::validate(ByteView value, const OperatorCredential& credential) const {
    SecretBytes normalized = credential.normalizeForStorage(value);
    if (credential.valueKind.kind == OperatorCredentialValueKind::Case::googleMailAppPassword)
        appPasswordVerifier_->verify(credential.valueKind.mailbox, normalized);
    return normalized;
}

}  // namespace vantle
