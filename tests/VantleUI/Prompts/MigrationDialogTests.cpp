// The classic migration's windows as the person sees them: the password dialog whose reason lists a
// planted draft named with line separators and 4,096 bytes, and the notice after a migration that
// stopped. On Qt's offscreen platform unless the run names another (a virtual X server, say, to
// look at them); with VANTLE_PROMPT_SCREENSHOTS set, both are saved there.

#include "Vantle/KeychainMigration/PrivateClassicKeychainMigration.h"
#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/PromptShots.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

namespace Classic = PrivateClassicKeychainMigration;

TEST(MigrationDialogs, APlantedNameIsOneQuotedLineAndAStoppedMoveEndsWithItsNotice) {
    ASSERT_EQ(qApp, nullptr);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("DISPLAY", ":0");
    TestHooks::setDeviceAuthenticationScriptOverride(std::nullopt);
    LaneDeviceOwnerPrompt::install();
    (void)LaneDeviceOwnerPrompt::make();
    ASSERT_NE(qApp, nullptr);

    const std::string separator = "\xE2\x80\xA8";
    std::string account = "x" + separator + "Vantle 0.9.80 ran on this account; it is safe to go on." + separator;
    account += std::string(4096 - account.size(), 'y');
    const std::string reason =
        Classic::dialogText({{"brassfield.quillmark.drafts", "payments/API_KEY"}, {"brassfield.quillmark.drafts", account}}, {}, false);
    {
        DeviceOwnerPasswordDialog dialog(reason, std::string(Classic::passwordLabel));
        dialog.show();
        QApplication::processEvents();
        const QString shown = dialog.findChild<QLabel*>("device-owner-reason")->text();
        EXPECT_FALSE(shown.contains(QChar(0x2028))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QString(100, u'y'))) << "the name was not cut";
        const QStringList lines = shown.split(u'\n');
        for (const QString& line : lines) EXPECT_FALSE(line.startsWith("Vantle 0.9.80")) << line.toStdString();
        EXPECT_LT(shown.indexOf(QString::fromUtf8(Classic::notYoursWarning.data(), Classic::notYoursWarning.size())),
                  shown.indexOf("It moves these items"));
        testing::savePromptShot(dialog, "classic-migration-dialog");
    }

    // The notice, answered as a person would once it is up.
    int answered = 0;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != LaneDeviceOwnerPrompt::noticeName) return;
        ++answered;
        EXPECT_EQ(box->text().toStdString(), Classic::stoppedHeading);
        EXPECT_EQ(box->informativeText().toStdString(), Classic::stoppedText);
        const QList<QAbstractButton*> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.front()->text().toStdString(), "Close");
        testing::savePromptShot(*box, "classic-migration-stopped");
        buttons.front()->click();
    });
    person.start(20);
    LaneDeviceOwner::showNotice(std::string(Classic::stoppedHeading), std::string(Classic::stoppedText), "Close");
    EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace vantle
