// A program of the app's kind with its windows: it holds its agent slot as the app does at its
// start, then asks the device owner once through the real DeviceAuthenticator with the windows'
// own conversation, as a lane does (on the main thread) or as the app does (on a thread of its
// own while the main thread runs the application's events). Prints what came of the step:
//   completed | refused: <text>
//
//   vt-reason-window-probe <lane|app|app-withdraw> <reason>
//
// app-withdraw: as app, and the step is withdrawn once its reason window is up; then prints
// "the reason window is up" and, after the step's line, whether the window closed.

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantlePlatform/Session/DesktopBus.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/DeviceOwnerReasonWindow.h"
#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

namespace {

void ask(vantle::DeviceAuthenticator& authenticator, const std::string& reason) {
    try {
        authenticator.evaluateDeviceOwner(reason);
        std::puts("completed");
    } catch (const std::exception& error) {
        std::printf("refused: %s\n", error.what());
    }
    std::fflush(stdout);
}

QWidget* reasonWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == vantle::DeviceOwnerReasonWindow::objectName && widget->isVisible()) return widget;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantle;
    if (argc != 3) return 2;
    PolkitAuthority::holdAgentSlotAtStart();
    const std::string reason = argv[2];
    if (std::string_view(argv[1]) == "lane") {
        DeviceAuthenticator lane(LaneDeviceOwnerPrompt::make());
        ask(lane, reason);
        return 0;
    }
    QApplication application(argc, argv);
    DeviceOwnerPrompt prompt = DeviceOwnerPasswordDialog::prompt();
    prompt.whileAgentAsks = DeviceOwnerReasonWindow::showWhileAsking;
    DeviceAuthenticator authenticator(prompt);
    // app-withdraw: the step is cancelled once its reason window is up.
    const bool withdrawing = std::string_view(argv[1]) == "app-withdraw";
    QTimer look;
    bool seen = false;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (seen || reasonWindow() == nullptr) return;
        seen = true;
        std::puts("the reason window is up");
        std::fflush(stdout);
        authenticator.withdraw();
    });
    if (withdrawing) look.start(50);
    std::thread asking([&] {
        ask(authenticator, reason);
        QMetaObject::invokeMethod(&application, &QApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    asking.join();
    // The window goes with its step.
    for (int turn = 0; turn < 10; ++turn) QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (withdrawing) std::puts(reasonWindow() == nullptr ? "the reason window closed" : "the reason window stayed");
    return 0;
}
