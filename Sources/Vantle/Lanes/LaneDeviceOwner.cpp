#include "Vantle/Lanes/LaneDeviceOwner.h"

#include "VantlePlatform/Session/SessionEnvironment.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

namespace vantle::LaneDeviceOwner {

namespace {

PromptMaker& installedMaker() {
    static PromptMaker maker;
    return maker;
}

PromptLoader& installedLoader() {
    static PromptLoader loader;
    return loader;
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

void installPromptMaker(PromptMaker maker) { installedMaker() = std::move(maker); }

void installPromptLoader(PromptLoader loader) { installedLoader() = std::move(loader); }

std::optional<std::string> unavailableReason() {
    if (scripted()) return std::nullopt;
    if (!SessionEnvironment::hasDisplay()) return std::string(noDisplaySentence);
    if (!installedMaker() && installedLoader()) {
        // Taken out before it runs: it is tried once, whatever it does.
        PromptLoader loader = std::move(installedLoader());
        installedLoader() = nullptr;
        loader();
    }
    if (!installedMaker()) return std::string(noDialogSentence);
    return std::nullopt;
}

std::shared_ptr<DeviceAuthenticationEvaluating> authenticator() {
    if (scripted() || unavailableReason()) return std::make_shared<DeviceAuthenticator>();
    return std::make_shared<DeviceAuthenticator>(installedMaker()());
}

}  // namespace vantle::LaneDeviceOwner
