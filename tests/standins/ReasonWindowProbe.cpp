// A program of the app's kind with its windows: it holds its agent slot as the app does at its
// start, then asks the device owner once through the real DeviceAuthenticator with the windows'
// own conversation, as a lane does (on the main thread) or as the app does (on a thread of its
// own while the main thread runs the application's events). Prints what came of the step:
//   completed | refused: <text>
//
//   vt-reason-window-probe <lane|app> <reason>

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantlePlatform/Session/DesktopBus.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/DeviceOwnerReasonWindow.h"
#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"

#include <QApplication>
#include <QMetaObject>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

namespace {

void ask(const vantle::DeviceOwnerPrompt& prompt, const std::string& reason) {
    try {
        vantle::DeviceAuthenticator(prompt).evaluateDeviceOwner(reason);
        std::puts("completed");
    } catch (const std::exception& error) {
        std::printf("refused: %s\n", error.what());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantle;
    if (argc != 3) return 2;
    PolkitAuthority::holdAgentSlotAtStart();
    const std::string reason = argv[2];
    if (std::string_view(argv[1]) == "lane") {
        ask(LaneDeviceOwnerPrompt::make(), reason);
        return 0;
    }
    QApplication application(argc, argv);
    DeviceOwnerPrompt prompt = DeviceOwnerPasswordDialog::prompt();
    prompt.whileAgentAsks = DeviceOwnerReasonWindow::showWhileAsking;
    std::thread asking([&] {
        ask(prompt, reason);
        QMetaObject::invokeMethod(&application, &QApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    asking.join();
    return 0;
}
