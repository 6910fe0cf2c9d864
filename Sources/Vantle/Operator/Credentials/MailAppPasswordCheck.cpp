#include "Vantle/Operator/Credentials/MailAppPasswordCheck.h"

#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Process/ChildProcess.h"

#if defined(VANTLE_TEST_HOOKS)
#include "VantlePlatform/TestHooks/TestHooks.h"
#endif

#include <cstdint>
#include <cstring>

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

// Appends text to wiping memory without leaving a plain copy of what is already there.
void appendTo(SecretBytes& bytes, std::string_view text) {
    SecretBytes longer(bytes.size() + text.size());
    if (bytes.size() > 0) std::memcpy(longer.data(), bytes.data(), bytes.size());
    if (!text.empty()) std::memcpy(longer.data() + bytes.size(), text.data(), text.size());
    bytes = std::move(longer);
}

}  // namespace

GoogleMailAppPasswordVerificationError::GoogleMailAppPasswordVerificationError(Case c) : Error(verificationSentence(c)), kind_(c) {}

SecretBytes CurlGoogleMailAppPasswordVerifier::configuration(const std::string& mailbox, const SecretBytes& password) {
    // The password has passed normalisation (16 ASCII letters and digits) and the mailbox is the
    // catalog's, so neither can hold a quote or a line break that would change the configuration.
    // Checked again here, where a stray character would become an option of curl's: such a
    // password is no app password, and nothing is sent.
    for (std::size_t i = 0; i < password.size(); ++i) {
        const std::uint8_t c = password.data()[i];
        const bool letterOrDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letterOrDigit) throw GoogleMailAppPasswordVerificationError(GoogleMailAppPasswordVerificationError::Case::rejected);
    }
    for (const char c : mailbox)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw GoogleMailAppPasswordVerificationError(GoogleMailAppPasswordVerificationError::Case::rejected);
    SecretBytes text;
    appendTo(text, "url = \"imaps://" + std::string(host) + "/\"\nuser = \"" + mailbox + ":");
    appendTo(text, exposedText(password));
    appendTo(text, "\"\nrequest = \"NOOP\"\nsilent\nshow-error\nfail\noutput = \"/dev/null\"\nconnect-timeout = 10\nmax-time = 20");
#if defined(VANTLE_TEST_HOOKS)
    // The test build reaches a loopback stand-in for the host by the HTTPS host map, and trusts
    // its authority.
    const std::string prefix = std::string(host) + ":993:";
    for (const std::string& entry : TestHooks::httpsHostMapOverride())
        if (entry.starts_with(prefix)) appendTo(text, "\nconnect-to = \"" + entry + "\"");
    if (const auto anchors = TestHooks::httpsTrustAnchorsOverride()) appendTo(text, "\ncacert = \"" + anchors->string() + "\"");
#endif
    return text;
}

GoogleMailAppPasswordProbeRequest CurlGoogleMailAppPasswordVerifier::request(const std::string& mailbox, const SecretBytes& password) {
    GoogleMailAppPasswordProbeRequest request;
    request.executable = "/usr/bin/curl";
    request.arguments = {"--disable", "--config", "-"};
    const std::optional<UserAccount> account = UserFolders::currentAccount();
    request.environment = {{"HOME", UserFolders::homeIfKnown().value_or("/").string()},
                           {"LANG", "en_US.UTF-8"},
                           {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                           {"USER", account ? account->loginName : std::string()}};
    request.standardInput = configuration(mailbox, password);
    return request;
}

void CurlGoogleMailAppPasswordVerifier::verify(const std::string& mailbox, const SecretBytes& password) const {
    const std::int32_t status = runner_->run(request(mailbox, password));
    if (status == 0) return;
    if (status == loginDeniedStatus) throw GoogleMailAppPasswordVerificationError(GoogleMailAppPasswordVerificationError::Case::rejected);
    throw GoogleMailAppPasswordVerificationError(GoogleMailAppPasswordVerificationError::Case::unavailable);
}

std::int32_t ProcessGoogleMailAppPasswordProbeRunner::run(const GoogleMailAppPasswordProbeRequest& request) const {
    const GoogleMailAppPasswordVerificationError unavailable(GoogleMailAppPasswordVerificationError::Case::unavailable);
    ChildProcessOptions options;
    options.executable = request.executable;
    options.arguments = request.arguments;
    for (const auto& [name, value] : request.environment) options.environment.push_back(name + "=" + value);
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::null();
    options.standardError = ChildStream::null();
    try {
        ChildProcess child = ChildProcess::spawn(options);
        const bool written = child.writeToStandardInput(request.standardInput.exposedView());
        child.closeStandardInput();
        if (!written) {
            child.kill();
            (void)child.wait();
            throw unavailable;
        }
        const ChildExitStatus status = child.wait();
        // A curl ended by a signal reached no verdict.
        return status.exited ? status.code : -1;
    } catch (const GoogleMailAppPasswordVerificationError&) {
        throw;
    } catch (const std::exception&) {
        throw unavailable;
    }
}

SecretBytes OperatorCredentialValueValidator::validate(ByteView value, const OperatorCredential& credential) const {
    SecretBytes normalized = credential.normalizeForStorage(value);
    if (credential.valueKind.kind == OperatorCredentialValueKind::Case::googleMailAppPassword)
        appPasswordVerifier_->verify(credential.valueKind.mailbox, normalized);
    return normalized;
}

}  // namespace vantle
