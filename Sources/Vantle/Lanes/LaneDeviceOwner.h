#pragma once

// The device-owner check of a lane run. A lane runs without the menu-bar app, so the password
// dialog that PAM asks through is the executable's to make: it installs a maker here, and a lane
// that must authenticate asks for it once, on its main thread, only when a display is there. The
// core holds the conversation by DeviceOwnerPrompt alone and knows nothing of the toolkit.

#include "VantleAgentProtocol/DeviceAuthenticator.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle::LaneDeviceOwner {

// Makes the conversation of this run's password dialog; called on the lane's main thread, at most
// once per lane run that authenticates.
using PromptMaker = std::function<DeviceOwnerPrompt()>;

void installPromptMaker(PromptMaker maker);

// Installs the maker when the run first needs it: the executable keeps the dialog in a library it
// loads only then (WindowsLibrary), so a lane that never authenticates never loads it. Called at
// most once, by the first unavailableReason() that finds no maker; when it installs none, the
// lane cannot ask (noDialogSentence).
using PromptLoader = std::function<void()>;
void installPromptLoader(PromptLoader loader);

inline constexpr const char* noDisplaySentence =
    "Device authentication needs a graphical session for its password dialog: neither DISPLAY nor WAYLAND_DISPLAY is set";
inline constexpr const char* noDialogSentence = "This copy of Vantle cannot show the device-owner password dialog";

// Nothing when this run can ask the device owner; else the sentence the lane fails with, before
// it reads any value.
std::optional<std::string> unavailableReason();

// The authenticator of this run: PAM through the password dialog. Call it on the lane's main
// thread and evaluate it there too: the dialog runs its own event loop on that thread.
std::shared_ptr<DeviceAuthenticationEvaluating> authenticator();
// The same, with the password field named `passwordLabel` where PAM asks for the password itself
// ("Password:"); any other question of PAM's keeps PAM's own words.
std::shared_ptr<DeviceAuthenticationEvaluating> authenticator(std::string passwordLabel);

// A notice of the lane's own after the dialog (its heading, its text and the title of its one
// button), shown modally on the lane's main thread until the person closes it. Installed with the
// password dialog (installPromptMaker's library installs both).
using NoticeMaker = std::function<void(const std::string& heading, const std::string& text, const std::string& button)>;
void installNoticeMaker(NoticeMaker maker);

// Shows the notice where this run can show its dialog, and returns once it is closed; nothing is
// shown where it cannot (no display, no dialog). The test build's scripted answers stand in for
// the person: there the heading and the text go to standard error instead, one line each.
void showNotice(const std::string& heading, const std::string& text, const std::string& button);

// The device owner's approval with the reason, asked on this thread: the password dialog runs its
// event loop here, which a thread waiting on another would never serve. A run that cannot ask
// throws Refusal::io(unavailableReason()), the lane module's own refusal; the authenticator's
// refusal passes on.
template <class Refusal>
void approveOnThisThread(const std::string& reason) {
    if (const std::optional<std::string> unavailable = unavailableReason()) throw Refusal::io(*unavailable);
    authenticator()->evaluateDeviceOwner(reason);
}

}  // namespace vantle::LaneDeviceOwner
