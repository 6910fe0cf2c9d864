// A program of the app's kind that asks the device owner once, through the real DeviceAuthenticator,
// with a password prompt that stands for a program of the person driving our window: it answers at
// once, without the person, with a typed password. Prints what came of the step:
//   completed | cancelled: <text> | failed: <text> | refused: <text>
// "our window was asked" on standard error whenever the prompt was used, and "the reason was in view"
// whenever the question went to the desktop's authentication agent with the reason kept in view.
//
//   vt-device-owner-probe [--wait] [--again] [--lane] <reason>
//
// As the app does at its start, it first holds its own slot for polkit's authentication agent
// (where the test build registers at start at all); with --wait it then writes "holding" on
// standard error and reads one line of its standard input before it asks. With --again it then
// reads another line and asks a second time, in the same process. With --lane it asks as a lane's
// authenticator does.

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantlePlatform/Session/DesktopBus.h"
#include "VantlePlatform/TestHooks/PamError.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    using namespace vantle;
    bool wait = false;
    bool again = false;
    bool lane = false;
    int first = 1;
    for (; first < argc - 1; ++first) {
        const std::string_view flag = argv[first];
        if (flag == "--wait")
            wait = true;
        else if (flag == "--again")
            again = true;
        else if (flag == "--lane")
            lane = true;
        else
            return 2;
    }
    if (first != argc - 1) return 2;
    const auto readLine = [] {
        for (int c; (c = std::getchar()) != EOF && c != '\n';) {
        }
    };
    PolkitAuthority::holdAgentSlotAtStart();
    if (wait) {
        std::fputs("holding\n", stderr);
        readLine();
    }
    DeviceOwnerPrompt injected;
    injected.password = [](const std::string&, const std::string&) -> std::optional<SecretBytes> {
        std::fputs("our window was asked\n", stderr);
        constexpr std::string_view typed = "typed by another program";
        return SecretBytes(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size());
    };
    const std::string reason = argv[argc - 1];
    injected.whileAgentAsks = [&reason](const std::string& shown, const std::function<void()>& ask) {
        if (shown == reason) std::fputs("the reason was in view\n", stderr);
        ask();
    };
    const auto ask = [&] {
        try {
            DeviceAuthenticator(injected, lane ? DeviceAuthenticator::Holder::lane : DeviceAuthenticator::Holder::app)
                .evaluateDeviceOwner(reason);
            std::puts("completed");
            return 0;
        } catch (const PamError& error) {
            std::printf("%s: %s\n", error.kind() == PamError::Case::userCancel ? "cancelled" : "failed", error.what());
        } catch (const std::exception& error) {
            std::printf("refused: %s\n", error.what());
        }
        return 1;
    };
    int status = ask();
    if (again) {
        std::fflush(stdout);
        readLine();
        status = ask();
    }
    return status;
}
