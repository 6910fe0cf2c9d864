/*
 * Keeps a presence confirmation prompt current by reading a state from the weakly held desk, once
 * at construction and again after each vaultChanged signal, turning it into a presentation and
 * passing that to the base window's show.
 */
#include "VantleUI/Prompts/AuthRequestPrompt.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "Vantle/Intake/DeviceConfirmationDesk.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QLabel>
#include <QStyle>

namespace vantle {

AuthRequestPromptPresentation AuthRequestPromptPresentation::of(const AuthRequestPromptState& state) {
    AuthRequestPromptPresentation view;
    view.setShared(state, (state.request ? state.request->requesterDisplayName : std::string("Someone")) + " is asking you to confirm");
    view.explanation = "Approving proves your device is present. It grants no access to " + std::string(PlatformWords::yourComputer) + ".";
    return view;
}

AuthRequestPromptWindow::AuthRequestPromptWindow(std::shared_ptr<DeviceConfirmationDesk> desk, ShellEvents& events,
                                                 std::function<void()> onCancel, std::function<void()> approve)
    : PeerRequestPromptWindow(AuthRequestPromptPresentation::windowTitle, std::move(onCancel), "auth-request", 380,
                              QStyle::SP_MessageBoxQuestion),
      desk_(desk) {
    // An empty state is enough here, because the explanation does not depend on the request.
    PromptWidgets::notice(this, column(), widgetName("explanation"))
        ->setText(QString::fromStdString(AuthRequestPromptPresentation::of({}).explanation));
    finish(std::move(approve));

    auto read = [this] { refresh(AuthRequestPromptState::of(desk_, &DeviceConfirmationDesk::appIsBusy)); };
    // With this window as the context, Qt drops the connection when the window is destroyed, so
    // the captured pointer is not used afterwards.
    QObject::connect(&events, &ShellEvents::vaultChanged, this, read);
    read();
}

void AuthRequestPromptWindow::refresh(const AuthRequestPromptState& state) { show(AuthRequestPromptPresentation::of(state)); }

}  // namespace vantle
