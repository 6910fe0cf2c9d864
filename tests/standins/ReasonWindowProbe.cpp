// A program of the app's kind with its windows: it holds its agent slot as the app does at its
// start, then asks the device owner through the real DeviceAuthenticator with the windows' own
// conversation, as a lane does (on the main thread) or as the app does (on a thread of its own
// while the main thread runs the application's events). Prints what came of the step:
//   completed | refused: <text>
//
//   vt-reason-window-probe <lane|app|app-withdraw|app-two|app-password-withdraw> <reason>
//
// The withdrawing modes ask as the app's prompts do (the desks' check, each check a step of its
// prompt) and withdraw as the app does when a prompt goes:
//   app-withdraw: the Project Key prompt goes once its reason window is up; prints "the reason
//     window is up", the step's line, and whether the window closed.
//   app-two: the access request prompt asks, then the Project Key prompt while the first is with
//     the agent; once both reason windows are up the Project Key prompt goes, and a while after
//     its answer whether the other still asks; then the app ends (its steps go with it), and
//     whether the windows closed.
//   app-password-withdraw: as app-withdraw where no agent answers: the fallback's password window
//     is up when the prompt goes.

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Intake/DeviceOwnerSteps.h"
#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Session/DesktopBus.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/DeviceOwnerReasonWindow.h"
#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"
#include "VantleUI/Shell/QtMainExecutor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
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

int visible(const char* objectName) {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName && widget->isVisible()) ++count;
    return count;
}

int reasonWindows() { return visible(vantle::DeviceOwnerReasonWindow::objectName); }
int passwordWindows() { return visible("device-owner-password-dialog"); }

void say(const std::string& line) {
    std::puts(line.c_str());
    std::fflush(stdout);
}

// The withdrawing modes: the checks go through the desks' check, each a step of its prompt.
int withdrawing(QApplication& application, std::string_view mode, const vantle::DeviceOwnerPrompt& prompt, const std::string& reason) {
    using namespace vantle;
    auto executor = std::make_shared<QtMainExecutor>();
    auto steps = std::make_shared<DeviceOwnerSteps>();
    const BackgroundRunner background = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    const auto authenticator = std::make_shared<DeviceAuthenticator>(prompt);
    std::map<PromptKind, std::string> answers;
    const bool two = mode == "app-two";
    std::vector<PromptKind> prompts{PromptKind::projectKey};
    if (two) prompts.insert(prompts.begin(), PromptKind::accessRequest);
    auto askFrom = [&](PromptKind kind) {
        const DeviceOwnerCheck check = deviceOwnerCheck(authenticator, background, executor, DeviceOwnerCheckPrompt{steps, kind});
        check(reason, [&answers, kind](std::exception_ptr failure) {
            answers[kind] = failure ? "refused: " + describe(failure) : std::string("completed");
        });
    };
    // app-two: the access request asks first and holds the agent; the Project Key's check, asked
    // a second later, waits for its turn (one check at a time) when its prompt goes.
    askFrom(prompts.front());
    if (two) {
        QTimer::singleShot(0, [&] {
            while (reasonWindows() == 0) QApplication::processEvents(QEventLoop::AllEvents, 50);
            QTimer::singleShot(1000, [&] { askFrom(PromptKind::projectKey); });
        });
    }
    const char* prefix = two ? "project key: " : "";
    enum class Stage { waitingForWindows, firstWithdrawn, otherWatched, ended } stage = Stage::waitingForWindows;
    QElapsedTimer since;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        switch (stage) {
        case Stage::waitingForWindows:
            if (mode == "app-password-withdraw") {
                if (passwordWindows() == 0) return;
                say("the password window is up");
            } else {
                if (reasonWindows() < static_cast<int>(prompts.size())) return;
                say(two ? "both reason windows are up" : "the reason window is up");
            }
            // The Project Key prompt goes, as the model closes a prompt whose request ended.
            steps->withdraw(PromptKind::projectKey);
            stage = Stage::firstWithdrawn;
            return;
        case Stage::firstWithdrawn:
            if (!answers.contains(PromptKind::projectKey)) return;
            say(prefix + answers[PromptKind::projectKey]);
            if (!two) {
                stage = Stage::ended;
                return application.quit();
            }
            since.start();
            stage = Stage::otherWatched;
            return;
        case Stage::otherWatched:
            if (since.elapsed() < 1500) return;
            say(answers.contains(PromptKind::accessRequest)
                    ? "the access request was answered: " + answers[PromptKind::accessRequest]
                    : "the access request still asks, its reason window up: " + std::to_string(reasonWindows()));
            // The app ends: the model, and with it its prompts' steps, goes.
            steps.reset();
            stage = Stage::ended;
            return;
        case Stage::ended:
            if (two && !answers.contains(PromptKind::accessRequest)) return;
            if (two) say("access request: " + answers[PromptKind::accessRequest]);
            return application.quit();
        }
    });
    look.start(50);
    // A step that is never withdrawn would keep the agent's dialog up for its whole wait.
    QTimer::singleShot(60'000, [] {
        say("no answer within a minute");
        std::_Exit(1);
    });
    application.exec();
    for (int turn = 0; turn < 10; ++turn) QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (mode == "app-password-withdraw")
        say(passwordWindows() == 0 ? "the password window closed" : "the password window stayed");
    else
        say(reasonWindows() == 0 ? "the reason window closed" : "the reason window stayed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantle;
    if (argc != 3) return 2;
    PolkitAuthority::holdAgentSlotAtStart();
    const std::string reason = argv[2];
    const std::string_view mode = argv[1];
    if (mode == "lane") {
        DeviceAuthenticator lane(LaneDeviceOwnerPrompt::make());
        ask(lane, reason);
        return 0;
    }
    QApplication application(argc, argv);
    DeviceOwnerPrompt prompt = DeviceOwnerPasswordDialog::prompt();
    prompt.whileAgentAsks = DeviceOwnerReasonWindow::showWhileAsking;
    // As the tray app: the password window's close is not the program's end.
    application.setQuitOnLastWindowClosed(false);
    if (mode != "app") return withdrawing(application, mode, prompt, reason);
    DeviceAuthenticator authenticator(prompt);
    std::thread asking([&] {
        ask(authenticator, reason);
        QMetaObject::invokeMethod(&application, &QApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    asking.join();
    return 0;
}
