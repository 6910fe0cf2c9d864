/*
 * Keeps the makers of the password dialog and of the notice for the process, and builds
 * authenticators that ask through that dialog. The installers fill function-local statics, which
 * exist from their first use. Asking for unavailableReason comes before taking the maker from the
 * hook, because that question also gives the loader its chance to install one. Scripted answers,
 * present only in the test build, bypass the dialog throughout.
 */
#include "Vantle/Lanes/LaneDeviceOwner.h"

#include "Vantle/Lanes/WindowHook.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <cstdio>

namespace vantle::LaneDeviceOwner {

namespace {

WindowHook<PromptMaker>& promptHook() {
    static WindowHook<PromptMaker> hook;
    return hook;
}

NoticeMaker& noticeMaker() {
    static NoticeMaker maker;
    return maker;
}

// The test build's scripted answers stand in for the person and need no dialog.
bool scripted() {
#if defined(VANTLE_TEST_HOOKS)
    return TestHooks::deviceAuthenticationScriptOverride().has_value();
#else
    return false;
#endif
}

}  // namespace

void installPromptMaker(PromptMaker maker) { promptHook().install(std::move(maker)); }

void installPromptLoader(PromptLoader loader) { promptHook().installLoader(std::move(loader)); }

void installNoticeMaker(NoticeMaker maker) { noticeMaker() = std::move(maker); }

void showNotice(const std::string& heading, const std::string& text, const std::string& button) {
    if (scripted()) {
        std::fputs((heading + "\n" + text + "\n").c_str(), stderr);
        return;
    }
    if (unavailableReason()) return;
    // The library that draws the password dialog draws the notice too; making the dialog's
    // conversation first makes the application object the notice is shown on.
    (void)promptHook().get()();
    // Looked up only now, because the loader run by unavailableReason may have installed it.
    if (noticeMaker()) noticeMaker()(heading, text, button);
}

std::optional<std::string> unavailableReason() {
    if (scripted()) return std::nullopt;
    return promptHook().unavailableReason(noDisplaySentence, noDialogSentence);
}

std::shared_ptr<DeviceAuthenticationEvaluating> authenticator() {
    // Without a dialog the authenticator is built with no prompt at all, so the hook's maker is
    // not called.
    if (scripted() || unavailableReason()) return std::make_shared<DeviceAuthenticator>(DeviceAuthenticator::Holder::lane);
    return std::make_shared<DeviceAuthenticator>(promptHook().get()(), DeviceAuthenticator::Holder::lane);
}

std::shared_ptr<DeviceAuthenticationEvaluating> authenticator(std::string passwordLabel) {
    if (scripted() || unavailableReason()) return std::make_shared<DeviceAuthenticator>(DeviceAuthenticator::Holder::lane);
    DeviceOwnerPrompt prompt = promptHook().get()();
    auto ask = std::move(prompt.password);
    // An empty function stays empty: wrapping it would make it look callable. With a label "Login
    // password", the question "Password:" is shown as "Login password", while "Code:" stays as it
    // is.
    if (ask)
        prompt.password = [ask = std::move(ask), label = std::move(passwordLabel)](const std::string& reason, const std::string& question) {
            const bool asksThePassword = question == "Password:" || question == "Password: ";
            return ask(reason, asksThePassword ? label : question);
        };
    return std::make_shared<DeviceAuthenticator>(std::move(prompt), DeviceAuthenticator::Holder::lane);
}

}  // namespace vantle::LaneDeviceOwner
