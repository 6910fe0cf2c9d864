#include "Vantle/Lanes/LaneDeviceOwner.h"

#include "Vantle/Lanes/WindowHook.h"
#include "VantlePlatform/Session/SessionEnvironment.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

namespace vantle::LaneDeviceOwner {

namespace {

WindowHook<PromptMaker>& promptHook() {
    static WindowHook<PromptMaker> hook;
    return hook;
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

std::optional<std::string> unavailableReason() {
    if (scripted()) return std::nullopt;
    if (!SessionEnvironment::hasDisplay()) return std::string(noDisplaySentence);
    if (!promptHook().get()) return std::string(noDialogSentence);
    return std::nullopt;
}

std::shared_ptr<DeviceAuthenticationEvaluating> authenticator() {
    if (scripted() || unavailableReason()) return std::make_shared<DeviceAuthenticator>();
    return std::make_shared<DeviceAuthenticator>(promptHook().get()());
}

}  // namespace vantle::LaneDeviceOwner
