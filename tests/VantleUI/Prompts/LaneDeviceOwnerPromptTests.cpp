// A lane's device-owner check through the password dialog: the application object made for the
// lane run, the dialog on Qt's offscreen platform answering real PAM (a pam_exec password check
// in a temporary service folder) on the lane's main thread, and the sentences of a run that
// cannot show the dialog.

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantlePlatform/TestHooks/PamError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleUI/Prompts/DeviceOwnerReasonWindow.h"
#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"
#include "support/PromptShots.h"
#include "support/TemporaryFolder.h"

#include <QTest>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace vantle {
namespace {

constexpr const char* thePassword = "correct horse battery staple";

// Answers the dialog once it is the active modal window, as a person would.
class DialogAnswer {
public:
    explicit DialogAnswer(std::function<void(QDialog&)> answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != "device-owner-password-dialog") return;
            ++answered;
            reason = dialog->findChild<QLabel*>("device-owner-reason")->text().toStdString();
            const auto* exposureLabel = dialog->findChild<QLabel*>("device-owner-exposure");
            exposure = exposureLabel ? exposureLabel->text().toStdString() : std::string();
            answer_(*dialog);
        });
        timer_.start(10);
    }
    int answered = 0;
    std::string reason;
    // What the dialog says about who else can read and drive it.
    std::string exposure;

private:
    std::function<void(QDialog&)> answer_;
    QTimer timer_;
};

std::function<void(QDialog&)> typing(const std::string& password) {
    return [password](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("device-owner-password")->setText(QString::fromStdString(password));
        QTest::mouseClick(dialog.findChild<QPushButton*>("device-owner-authenticate"), Qt::LeftButton);
    };
}

TEST(LaneDeviceOwner, TheDialogMadeForTheLaneAnswersPamOnTheLanesThread) {
    // Before anything makes an application object: the lane's maker makes it.
    ASSERT_EQ(qApp, nullptr);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestHooks::setDeviceAuthenticationScriptOverride(std::nullopt);
    ASSERT_EQ(TestHooks::deviceAuthenticationScriptOverride(), std::nullopt) << "a script is in force in the test's environment";

    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(LaneDeviceOwner::unavailableReason(), std::string(LaneDeviceOwner::noDisplaySentence));
    ::setenv("DISPLAY", ":0", 1);
    LaneDeviceOwner::installPromptMaker(nullptr);
    EXPECT_EQ(LaneDeviceOwner::unavailableReason(), std::string(LaneDeviceOwner::noDialogSentence));
    LaneDeviceOwnerPrompt::install();
    EXPECT_EQ(LaneDeviceOwner::unavailableReason(), std::nullopt);

    const DeviceOwnerPrompt prompt = LaneDeviceOwnerPrompt::make();
    ASSERT_NE(qApp, nullptr) << "the lane run has its application object";

    // pam_exec hands the typed password to this check on its standard input, ended by a NUL.
    testing::TemporaryFolder folder{"vt-lane-pam"};
    std::ofstream(folder.path() / "check-password") << "#!/bin/sh\n[ \"$(tr -d '\\000')\" = '" << thePassword << "' ]\n";
    std::ofstream(folder.path() / DeviceAuthenticator::serviceName)
        << "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok /bin/sh " << (folder.path() / "check-password").string()
        << "\nauth requisite pam_deny.so\nauth required pam_permit.so\naccount required pam_permit.so\n";
    DeviceAuthenticator authenticator(prompt, folder.path());

    {
        DialogAnswer person(typing(thePassword));
        EXPECT_NO_THROW(authenticator.evaluateDeviceOwner("Save TOKEN for the demo project from standard input in the operator key store"));
        EXPECT_EQ(person.answered, 1);
        EXPECT_EQ(person.reason, "Save TOKEN for the demo project from standard input in the operator key store");
        EXPECT_EQ(person.exposure, DeviceOwnerPasswordDialog::exposureSentence) << "the fallback says that programs can drive it";
    }
    {
        DialogAnswer person(typing("correct horse"));
        try {
            authenticator.evaluateDeviceOwner("Save TOKEN");
            ADD_FAILURE() << "a wrong password authenticated";
        } catch (const PamError& error) {
            EXPECT_EQ(error.kind(), PamError::Case::failed);
        }
    }
    {
        DialogAnswer person([](QDialog& dialog) { dialog.reject(); });
        EXPECT_THROW(authenticator.evaluateDeviceOwner("Save TOKEN"), std::exception) << "a cancel never authenticates";
        EXPECT_EQ(person.answered, 1);
    }
}

// While the desktop's agent asks, the lane's reason is in a window of its own (the agent shows only
// the action's one message); an answer that comes at once (no agent) brings up no window, and a
// failure of the question reaches the lane's thread.
TEST(LaneDeviceOwner, TheReasonStaysInViewWhileTheAgentAsks) {
    ASSERT_EQ(qApp, nullptr);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const DeviceOwnerPrompt prompt = LaneDeviceOwnerPrompt::make();
    ASSERT_TRUE(prompt.whileAgentAsks);
    std::string shown;
    // The agent "asks" until the window has been seen (at most 30 s), not for a fixed time a busy
    // machine may not give the window to show in.
    std::atomic<bool> seen{false};
    bool windowLeftOpen = false;
    const auto reasonWindow = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == LaneDeviceOwnerPrompt::reasonWindowName && widget->isVisible()) return widget;
        return static_cast<QWidget*>(nullptr);
    };
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (QWidget* window = reasonWindow()) {
            if (shown.empty()) testing::savePromptShot(*window, "device-owner-agent-window");
            shown = window->findChild<QLabel*>("device-owner-agent-reason")->text().toStdString();
            seen = true;
        }
    });
    look.start(20);
    const std::string reason = "Move these items into the protected store: demo/API_KEY (the value stays unread)";
    int asked = 0;
    prompt.whileAgentAsks(reason, [&] {
        ++asked;
        for (int waited = 0; waited < 3000 && !seen; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    windowLeftOpen = reasonWindow() != nullptr;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(shown, reason) << "the reason was in view while the agent asked";
    EXPECT_FALSE(windowLeftOpen) << "the window goes with the answer";

    shown.clear();
    prompt.whileAgentAsks("Reveal the value of the key", [&] { ++asked; });
    EXPECT_EQ(asked, 2);
    QApplication::processEvents();
    EXPECT_EQ(shown, "") << "no window for an answer that came at once";

    EXPECT_THROW(prompt.whileAgentAsks("Reveal the value of the key", [] { throw std::runtime_error("the bus went away"); }),
                 std::runtime_error);
}

// The app asks off its main thread: the reason window lives on the main thread while the check
// waits on the asking one, has a title of its own (not the fallback's), comes up without taking
// the keyboard from the agent's dialog, and goes with the answer.
TEST(LaneDeviceOwner, TheAppsChecksKeepTheReasonInViewWithoutTakingTheKeyboard) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    (void)LaneDeviceOwnerPrompt::make();
    ASSERT_NE(qApp, nullptr);
    const auto reasonWindow = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == DeviceOwnerReasonWindow::objectName && widget->isVisible()) return widget;
        return static_cast<QWidget*>(nullptr);
    };
    const std::string reason = "Turn on Recovery for this computer";
    std::atomic<bool> done{false}, seen{false};
    std::string shown, title;
    bool withoutActivation = false, takesNoFocus = false;
    std::thread asking([&] {
        // The agent "asks" until the window has been seen, 30 s at most.
        DeviceOwnerReasonWindow::showWhileAsking(reason, [&] {
            for (int waited = 0; waited < 3000 && !seen; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        done = true;
    });
    while (!done) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (QWidget* window = reasonWindow(); window && shown.empty()) {
            shown = window->findChild<QLabel*>("device-owner-agent-reason")->text().toStdString();
            title = window->windowTitle().toStdString();
            withoutActivation = window->testAttribute(Qt::WA_ShowWithoutActivating);
            takesNoFocus = (window->windowFlags() & Qt::WindowDoesNotAcceptFocus) != 0;
            testing::savePromptShot(*window, "device-owner-agent-window-app");
            seen = true;
        }
    }
    asking.join();
    for (int turn = 0; turn < 10; ++turn) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(shown, reason);
    EXPECT_EQ(title, DeviceOwnerReasonWindow::title);
    EXPECT_NE(title, DeviceOwnerPasswordDialog::title);
    EXPECT_TRUE(withoutActivation && takesNoFocus);
    EXPECT_EQ(reasonWindow(), nullptr) << "the window goes with the answer";
}

// The reason window takes the first corner of the free area that covers no window's centre: the
// screen's own, where the agents put their dialogs, and the app's windows (a prompt at the top
// right); where every corner covers one, it stays at the top right edge.
TEST(LaneDeviceOwner, TheReasonWindowTakesACornerThatCoversNoWindowsCentre) {
    struct Row {
        const char* situation;
        QRect available;
        QSize frame;
        std::vector<QPoint> centres;
        QPoint expected;
    };
    const QRect screen(0, 0, 1280, 768);
    const std::vector<Row> rows = {
        {"only the agent's dialog, at the centre", screen, {440, 150}, {screen.center()}, {828, 12}},
        {"a prompt at the top right", screen, {440, 150}, {screen.center(), {1060, 130}}, {828, 606}},
        {"both right corners taken", screen, {440, 150}, {screen.center(), {1060, 130}, {1060, 700}}, {12, 12}},
        {"a panel above the free area", QRect(0, 32, 1280, 736), {440, 150}, {QPoint(640, 400)}, {828, 44}},
        {"half the screen at twice the scale", QRect(0, 0, 640, 384), {440, 150}, {QPoint(320, 192)}, {188, 12}},
        {"larger than every corner allows", QRect(0, 0, 640, 384), {640, 384}, {QPoint(320, 192)}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        const QPoint corner = DeviceOwnerReasonWindow::cornerBeside(row.available, row.frame, row.centres);
        EXPECT_EQ(corner, row.expected) << corner.x() << "," << corner.y();
    }
}

TEST(LaneDeviceOwner, TheTestBuildsScriptedAnswersNeedNoDialog) {
    testing::TemporaryFolder folder{"vt-lane-script"};
    std::ofstream(folder.path() / "answers") << "allow\n";
    TestHooks::setDeviceAuthenticationScriptOverride(folder.path() / "answers");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(LaneDeviceOwner::unavailableReason(), std::nullopt);
    EXPECT_NO_THROW(LaneDeviceOwner::authenticator()->evaluateDeviceOwner("Save TOKEN"));
    TestHooks::setDeviceAuthenticationScriptOverride(std::nullopt);
}

}  // namespace
}  // namespace vantle
