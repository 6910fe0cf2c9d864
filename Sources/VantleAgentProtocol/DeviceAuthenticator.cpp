#include "VantleAgentProtocol/DeviceAuthenticator.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

namespace vantle {

namespace {

void finish(PamAuthentication::Result result) {
    switch (result) {
    case PamAuthentication::Result::authenticated: return;
    case PamAuthentication::Result::unavailable: throw AgentBridgeError::io("Device authentication is unavailable");
    case PamAuthentication::Result::incomplete: break;
    }
    throw AgentBridgeError::io("Device authentication did not complete");
}

}  // namespace

DeviceAuthenticator::DeviceAuthenticator(DeviceOwnerPrompt prompt) : prompt_(std::move(prompt)) {}

#if defined(VANTLE_TEST_HOOKS)
DeviceAuthenticator::DeviceAuthenticator(DeviceOwnerPrompt prompt, std::filesystem::path configurationFolder)
    : prompt_(std::move(prompt)), service_(serviceName, std::move(configurationFolder)) {}
#endif

void DeviceAuthenticator::evaluateDeviceOwner(const std::string& reason) {
#if defined(VANTLE_TEST_HOOKS)
    if (auto scripted = TestHooks::scriptedDeviceAuthentication()) return finish(*scripted);
#endif
    PamConversation conversation;
    if (prompt_.password) {
        conversation.password = [this, &reason](const std::string& text) { return prompt_.password(reason, text); };
    }
    if (prompt_.show) {
        conversation.show = [this, &reason](PamMessageKind kind, const std::string& text) { prompt_.show(reason, kind, text); };
    }
    finish(service_.authenticate(conversation));
}

}  // namespace vantle
