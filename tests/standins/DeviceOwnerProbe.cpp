// A program of the app's kind that asks the device owner once, through the real DeviceAuthenticator,
// with a password prompt that stands for a program of the person driving our window: it answers at
// once, without the person, with a typed password. Prints what came of the step:
//   completed | cancelled: <text> | failed: <text> | refused: <text>
// "our window was asked" on standard error whenever the prompt was used, and "the reason was in view"
// whenever the question went to the desktop's authentication agent with the reason kept in view.
//
//   vt-device-owner-probe <reason>

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantlePlatform/TestHooks/PamError.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    using namespace vantle;
    if (argc != 2) return 2;
    DeviceOwnerPrompt injected;
    injected.password = [](const std::string&, const std::string&) -> std::optional<SecretBytes> {
        std::fputs("our window was asked\n", stderr);
        constexpr std::string_view typed = "typed by another program";
        return SecretBytes(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size());
    };
    const std::string reason = argv[1];
    injected.whileAgentAsks = [&reason](const std::string& shown, const std::function<void()>& ask) {
        if (shown == reason) std::fputs("the reason was in view\n", stderr);
        ask();
    };
    try {
        DeviceAuthenticator(injected).evaluateDeviceOwner(reason);
        std::puts("completed");
        return 0;
    } catch (const PamError& error) {
        std::printf("%s: %s\n", error.kind() == PamError::Case::userCancel ? "cancelled" : "failed", error.what());
    } catch (const std::exception& error) {
        std::printf("refused: %s\n", error.what());
    }
    return 1;
}
