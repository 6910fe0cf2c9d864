// The Qt side of the model's interfaces: the clipboard (its CLIPBOARD mode only), prompt windows
// and their cancel on a close by the person, and the device-owner password dialog that PAM's
// conversation uses from its own thread.

#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/QtClipboard.h"
#include "VantleUI/Prompts/QtPromptHost.h"

#include <QTest>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantle {
namespace {

// The length comes from the bytes themselves, so a zero byte inside the value does not cut the
// string short.
std::string textOf(const SecretBytes& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

SecretBytes secret(std::string_view text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

TEST(ShellPrompts, ClipboardOffersTheSecretWithItsHintAndNeverTouchesTheSelection) {
    testing::offscreenApplication();
    QClipboard* system = QGuiApplication::clipboard();
    // Not each platform plugin has a selection, so this step and its check at the end are both
    // skipped without one. The marker text would be replaced if the secret were also written to
    // the selection.
    if (system->supportsSelection()) system->setText("selected text", QClipboard::Selection);

    QtClipboard clipboard;
    clipboard.setContents(ClipboardContents::secretText(secret("s3cr3t-value")));
    // The clipboard keeps ownership of this object, so it is read before anything below changes
    // the contents.
    const QMimeData* offered = system->mimeData(QClipboard::Clipboard);
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->text().toStdString(), "s3cr3t-value");
    // Clipboard managers that honour this KDE format leave an entry marked "secret" out of their
    // history.
    EXPECT_EQ(offered->data("x-kde-passwordManagerHint").toStdString(), "secret");
    auto read = clipboard.plainText();
    ASSERT_TRUE(read);
    EXPECT_EQ(textOf(*read), "s3cr3t-value");
    if (system->supportsSelection()) {
        EXPECT_EQ(system->text(QClipboard::Selection).toStdString(), "selected text");
    }

    clipboard.clearContents();
    EXPECT_FALSE(clipboard.plainText()) << "a cleared clipboard holds no text";
}

TEST(ShellPrompts, APersonsCloseCancelsTheRequestAndTheAppsDoesNot) {
    testing::offscreenApplication();
    int cancels = 0;
    ShellEvents events;
    QtPromptHost host(events);
    // The callback holds the counter by reference, so the counter is declared before the prompt
    // and outlives it.
    auto prompt = host.makePrompt(PromptKind::operatorCredential, [&] { ++cancels; });
    prompt->show();
    prompt->show();
    QWidget* shown = nullptr;
    int windows = 0;
    // The host hands back a prompt and not its widget, so the window is found by object name.
    // Visible matches are counted, because a second show() that opened another window would give
    // 2.
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (candidate->objectName() == "prompt-operatorCredential" && candidate->isVisible()) {
            shown = candidate;
            ++windows;
        }
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(windows, 1) << "showing again reuses the window";
    EXPECT_EQ(shown->windowTitle().toStdString(), "Operator Credential Request");

    // QWidget::close() sends the same close event as the window's close button. The prompt runs
    // the cancel and refuses the event, so the window stays up until the app closes it.
    shown->close();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(shown->isVisible()) << "the person's close only asks the request to end";
    prompt->closeProgrammatically();
    EXPECT_EQ(cancels, 1) << "a close by the app runs no cancel";
    // The raw pointer is still read here, so an app-side close has to hide the window without
    // deleting it on the spot.
    EXPECT_FALSE(shown->isVisible());
    EXPECT_FALSE(prompt->isVisible());
}

// Answers the dialog that the conversation opens on the main thread, as a person would.
std::optional<std::string> converse(const std::string& reason, const std::function<void(QWidget&)>& answer,
                                    std::string* shownReason = nullptr) {
    DeviceOwnerPrompt prompt = DeviceOwnerPasswordDialog::prompt();
    std::optional<SecretBytes> result;
    std::atomic<bool> done = false;
    // password() is called off the main thread, as PAM's conversation does, and holds this thread
    // until there is an answer. The main thread must keep processing events meanwhile, or the
    // dialog could neither open nor be answered.
    std::thread asking([&] {
        result = prompt.password(reason, "Password: ");
        done = true;
    });
    // The dialog runs its own event loop inside the main thread's; the answer comes from a timer
    // that fires within it.
    bool answered = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        // The timer repeats every 10 ms, so early ticks may find no dialog yet and simply return.
        // The object name keeps other modal windows from being answered.
        if (answered || !dialog || dialog->objectName() != "device-owner-password-dialog") return;
        // Set before the answer runs, because answering can process events and let the timer fire
        // again on the same dialog.
        answered = true;
        // Read before answering, since the answer closes the dialog.
        if (shownReason) *shownReason = dialog->findChild<QLabel*>("device-owner-reason")->text().toStdString();
        answer(*dialog);
    });
    watcher.start(10);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) QApplication::processEvents(QEventLoop::AllEvents, 20);
    watcher.stop();
    // The result is a plain optional written by the other thread; it may be read only after this
    // join.
    asking.join();
    if (!result) return std::nullopt;
    return textOf(*result);
}

TEST(ShellPrompts, PasswordDialogAnswersPamsThreadAndCancelGivesNothing) {
    testing::offscreenApplication();
    std::string shownReason;
    QLineEdit* field = nullptr;
    auto typed = converse(
        "Reveal <b>API_KEY</b>",
        [&](QWidget& dialog) {
            field = dialog.findChild<QLineEdit*>("device-owner-password");
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            field->setText("correct horse");
            // Clicking the real button also covers its connection to the dialog's acceptance,
            // which a direct accept() would pass over.
            QTest::mouseClick(dialog.findChild<QPushButton*>("device-owner-authenticate"), Qt::LeftButton);
        },
        &shownReason);
    EXPECT_EQ(typed, "correct horse");
    EXPECT_EQ(shownReason, "Reveal <b>API_KEY</b>") << "the reason is shown as plain text";

    // Escape in a QDialog ends in reject() too. The outcome is no value at all, which stays
    // distinct from an empty password.
    auto cancelled = converse("Copy TOKEN", [](QWidget& dialog) { static_cast<QDialog&>(dialog).reject(); });
    EXPECT_EQ(cancelled, std::nullopt);
}

}  // namespace
}  // namespace vantle
