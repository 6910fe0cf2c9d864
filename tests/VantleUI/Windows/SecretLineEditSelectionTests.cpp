// The secret box on a real X server (Xvfb, on a display it picks itself), where the X selection
// exists: whatever the person does with the keyboard or the mouse, a shown value never becomes
// the selection that any other client may read, and a masked one never reaches the clipboard.

#include "VantleUI/Windows/Main/KeyValueEditor.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Keeps handling Qt events until the whole span has passed instead of calling processEvents once,
// because changes of selection owner travel through the X server and can arrive after the call
// that caused them has returned. The short sleep leaves the processor free between rounds.
void pump(std::chrono::milliseconds span = 150ms) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
}

// One X server and one QApplication serve the whole suite, while each test gets its own box. Every
// check compares against the text "before" that SetUp places, so the tests share no clipboard
// state even though they share the server.
class SecretLineEditSelectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testing::XvfbDisplay::available()) return;
        if (!xserver.start("800x600x24")) return;
        ::setenv("DISPLAY", xserver.name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps references to argc and argv for as long as it lives, so these must
        // outlast this function.
        static int argc = 1;
        static char name[] = "SecretLineEditSelectionTests";
        static char* argv[] = {name, nullptr};
        // The platform plugin and the display are chosen during construction, so both environment
        // variables have to be set by now.
        application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // The application holds a connection to the display, so it goes before the server stops.
        delete application;
        application = nullptr;
        xserver.stop();
    }
    void SetUp() override {
        if (application == nullptr) GTEST_SKIP() << "needs Xvfb (scripts/install-deps)";
        ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
        box.setText("visible-value");
        box.resize(300, 30);
        box.show();
        box.activateWindow();
        box.setFocus();
        // A known text that differs from the box's value: a leaked value and an emptied selection
        // both show up as a mismatch.
        QGuiApplication::clipboard()->setText("before", QClipboard::Selection);
        QGuiApplication::clipboard()->setText("before", QClipboard::Clipboard);
        pump();
    }
    // Waits before reading, so that a claim on the selection still on its way is seen too.
    QString selection() {
        pump();
        return QGuiApplication::clipboard()->text(QClipboard::Selection);
    }

    static inline testing::XvfbDisplay xserver;
    static inline QApplication* application = nullptr;
    SecretLineEdit box;
};

TEST_F(SecretLineEditSelectionTest, AShownValueNeverBecomesTheXSelection) {
    box.setShown(true);
    // QLineEdit itself keeps masked text out of the selection, so the steps below prove something
    // only in Normal mode.
    ASSERT_EQ(box.echoMode(), QLineEdit::Normal);
    const int middle = box.height() / 2;

    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selection(), "before") << "select all";
    QTest::keyClick(&box, Qt::Key_Home);
    QTest::keyClick(&box, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(selection(), "before") << "shift-selection";
    QTest::mouseDClick(&box, Qt::LeftButton, {}, QPoint(20, middle));
    EXPECT_EQ(selection(), "before") << "double click";
    QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(4, middle));
    QTest::mouseMove(&box, QPoint(120, middle));
    QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(120, middle));
    EXPECT_EQ(selection(), "before") << "drag";
    // Copy comes straight after the drag, so it acts on whatever the drag left selected.
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), "before") << "copy shortcut";
    // The standard line edit menu offers Copy as well, which makes it one more way out besides the
    // shortcut.
    EXPECT_EQ(box.contextMenuPolicy(), Qt::NoContextMenu);
}

// Nothing calls setShown here: a new box has to start masked, and the first assertion holds it to
// that.
TEST_F(SecretLineEditSelectionTest, AMaskedValueIsNeverCopied) {
    ASSERT_EQ(box.echoMode(), QLineEdit::Password);
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selection(), "before");
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    // Cut follows copy on the same select-all, and one read afterwards catches a leak from either
    // key.
    QTest::keyClick(&box, Qt::Key_X, Qt::ControlModifier);
    pump();
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), "before");
}

}  // namespace
}  // namespace vantle
