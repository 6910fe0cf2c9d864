#pragma once

// The app's own password dialog for the device-owner check where no authentication agent of the
// desktop answers: PAM asks, through it, for the person's account password, showing the reason the app gives and PAM's own prompt text. The
// check runs off the main thread; the dialog runs on it, and the asking thread waits.

#include "VantleAgentProtocol/DeviceAuthenticator.h"

#include <QDialog>

#include <optional>
#include <string>

class QLineEdit;

namespace vantle {

class DeviceOwnerPasswordDialog final : public QDialog {
public:
    static constexpr const char* title = "Vantle Authentication";
    static constexpr const char* exposureSentence =
        "No authentication agent of your desktop answered, so Vantle asks here: other programs you run can read what you type into "
        "this window and press its buttons.";

    DeviceOwnerPasswordDialog(const std::string& reason, const std::string& prompt, QWidget* parent = nullptr);

    // The password typed, taken out of the field (which is emptied); nothing after a cancel.
    std::optional<SecretBytes> takePassword();

    // The conversation for the device authenticator: asks on the main thread from any thread.
    static DeviceOwnerPrompt prompt();

private:
    QLineEdit* password_ = nullptr;
};

}  // namespace vantle
