#pragma once

// The device-owner check of this system: PAM's service "vantle" (the file /etc/pam.d/vantle that
// the install writes; without it PAM's "other" applies), held through the password prompt that
// the caller supplies. It keeps no state: each call is a fresh PAM transaction and a fresh prompt.
//
// Errors: PamError (PAM's own failures with their code, and the person's cancel), passed on
// unchanged; AgentBridgeError case io "Device authentication is unavailable" when no conversation
// can be held (no prompt, no user entry, PAM does not start), and "Device authentication did not
// complete" when PAM reports neither success nor a failure; whatever the prompt itself throws.

#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantlePlatform/Session/PamAuthentication.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantle {

// The person's side of the conversation (the app's password dialog; never a terminal).
struct DeviceOwnerPrompt {
    // Asks for the account password, showing the caller's reason unchanged and PAM's prompt text.
    // Returns nothing when the person cancels.
    std::function<std::optional<SecretBytes>(const std::string& reason, const std::string& prompt)> password;
    // Shows one of PAM's texts (optional), as plain text.
    std::function<void(const std::string& reason, PamMessageKind kind, const std::string& text)> show;
};

class DeviceAuthenticator final : public DeviceAuthenticationEvaluating {
public:
    // Without a prompt no conversation can be held: every call is "Device authentication is unavailable".
    DeviceAuthenticator() = default;
    explicit DeviceAuthenticator(DeviceOwnerPrompt prompt);
    // Test build only: PAM's configuration for the service is read from `configurationFolder`.
    // Declared in every build, so that this header reads the same in all of them (the release
    // check takes the test build's objects of the sources that include it); defined only in the
    // test build, so a release that called it would not link, nor would its windows library load.
    DeviceAuthenticator(DeviceOwnerPrompt prompt, std::filesystem::path configurationFolder);

    void evaluateDeviceOwner(const std::string& reason) override;

    static constexpr const char* serviceName = "vantle";

private:
    DeviceOwnerPrompt prompt_;
    PamAuthentication service_{serviceName};
};

}  // namespace vantle
