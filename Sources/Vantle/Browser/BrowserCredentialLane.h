#pragma once

// The six browser lanes of the app. Each writes its documents on stdout (one JSON document and a
// line feed each), and on failure the error document with the sentence cut to 500 characters.
//
// Trust (--file <path> --digest <sha256:...>) records a connector manifest after the device owner
// approves; the digest binds the approval to the manifest the caller validated. Revoke
// (<provider>) removes one after the device owner approves (0 revoked, 2 none was trusted). The
// issuer lane (--namespace <id>) publishes the device key that signs capture attestations. The
// envelope lane (<project> <field> --request-stdin) seals a stored project key to a trusted
// connector's one-time key without a prompt: the registration, made under the owner's password,
// is the gate. The capture lanes (<project> <field> or <credential>, then the capture options)
// write a signed capture attestation, read the connector's sealed envelope from stdin, and store
// the value after the device owner approved this one capture.

#include <string>
#include <string_view>
#include <vector>

namespace vantle::BrowserCredentialLane {

inline constexpr std::string_view trustFlag = "--browser-credential-trust";
inline constexpr std::string_view revokeFlag = "--browser-credential-revoke";
inline constexpr std::string_view envelopeFlag = "--project-key-browser-envelope";
inline constexpr std::string_view captureFlag = "--project-key-browser-capture";
inline constexpr std::string_view operatorCaptureFlag = "--operator-browser-capture";
inline constexpr std::string_view captureIssuerFlag = "--browser-secret-capture-issuer";

inline constexpr std::string_view trustUsage = "Usage: Vantle --browser-credential-trust --file <path> --digest <sha256:...>";
inline constexpr std::string_view revokeUsage = "Usage: Vantle --browser-credential-revoke <provider>";
inline constexpr std::string_view envelopeUsage = "Usage: Vantle --project-key-browser-envelope <project> <field> --request-stdin";
inline constexpr std::string_view captureUsage = "Usage: Vantle --project-key-browser-capture <project> <field> [options]";
inline constexpr std::string_view operatorCaptureUsage = "Usage: Vantle --operator-browser-capture <credential> [options]";
inline constexpr std::string_view captureIssuerUsage = "Usage: Vantle --browser-secret-capture-issuer --namespace <id>";

// The capture window of both capture lanes, in seconds.
inline constexpr double captureLifetimeSeconds = 300.0;

// Each takes the lane arguments, the flag first, and gives the exit status.
int trust(const std::vector<std::string>& arguments);
int revoke(const std::vector<std::string>& arguments);
int envelope(const std::vector<std::string>& arguments);
int capture(const std::vector<std::string>& arguments);
int operatorCapture(const std::vector<std::string>& arguments);
int captureIssuer(const std::vector<std::string>& arguments);

}  // namespace vantle::BrowserCredentialLane
