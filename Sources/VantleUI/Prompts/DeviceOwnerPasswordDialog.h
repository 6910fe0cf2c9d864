#pragma once

// The app's own password dialog for the device-owner check where no authentication agent of the
// desktop answers: PAM asks, through it, for the person's account password, showing the reason the app gives and PAM's own prompt text. The
// check runs off the main thread; the dialog runs on it, and the asking thread waits.

#include "VantleAgentProtocol/DeviceAuthenticator.h"

#include <QDialog>

#include <optional>
#include <string>

class QKeyEvent;
class QLineEdit;

namespace vantle {

class DeviceOwnerPasswordDialog final : public QDialog {
public:
    static constexpr const char* title = "Vantle Authentication";
    // What programs of the person can still do with this window: read its pixels and the keys
    // typed into it (any X11 client; on Wayland one that stands in for the compositor's socket;
    // the desktop's own keyboard logger) and press its buttons. Its field sends them nothing over
    // the accessibility bus (SecretTextField).
    static constexpr const char* exposureSentence =
        "No authentication agent of your desktop answered, so Vantle asks here. Programs running as you can still read this window "
        "and the keys you type (any program on X11, one standing in for the compositor on Wayland, a keyboard logger of the "
        "desktop) and press its buttons. Closing an agent's terminal does not end what it started.";

    DeviceOwnerPasswordDialog(const std::string& reason, const std::string& prompt, QWidget* parent = nullptr);

    // The password typed, taken out of the field (which is emptied); nothing after a cancel.
    std::optional<SecretBytes> takePassword();

    // The conversation for the device authenticator: asks on the main thread from any thread.
    static DeviceOwnerPrompt prompt();

protected:
    // Return presses Authenticate only when the window system sent it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* password_ = nullptr;
};

}  // namespace vantle
