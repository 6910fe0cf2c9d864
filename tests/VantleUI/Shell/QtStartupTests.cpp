// The application object's start: a command line of the program name alone, and the app's
// logging rules as the last word over every rule source Qt reads: here the two variables, which
// Qt applies after the rules a program sets (the entry removes them from the app's environment;
// this test keeps them to show that the filter wins even so), and a later call that sets rules.

#include "VantleUI/Shell/QtStartup.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>

namespace vantle {
namespace {

TEST(QtStartup, NoRuleSourceTurnsOnDebugOrInfoOutput) {
    testing::TemporaryFolder folder{"vantle-qt-logging"};
    const auto rules = folder.path() / "qtlogging.ini";
    std::ofstream(rules) << "[Rules]\n*.debug=true\n*.info=true\nqt.qpa.input*=true\n";
    qputenv("QT_LOGGING_CONF", QByteArray::fromStdString(rules.string()));
    qputenv("QT_LOGGING_RULES", "*.debug=true;qt.widgets.*=true;qt.gui.shortcutmap=true");
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QtStartup::installLoggingRules();
    QApplication application(QtStartup::argumentCount(), QtStartup::argumentVector());
    EXPECT_EQ(QCoreApplication::arguments(), QStringList{"Vantle"});
    QLoggingCategory::setFilterRules("*.debug=true\n*.info=true");

    for (const char* name : {"qt.qpa.input.events", "qt.qpa.input.devices", "qt.widgets.painting", "qt.gui.shortcutmap", "vantle.app"}) {
        QLoggingCategory category(name);
        EXPECT_FALSE(category.isDebugEnabled()) << name;
        EXPECT_FALSE(category.isInfoEnabled()) << name;
        EXPECT_TRUE(category.isWarningEnabled()) << name;
        EXPECT_TRUE(category.isCriticalEnabled()) << name;
    }
    EXPECT_FALSE(QLoggingCategory::defaultCategory()->isDebugEnabled());
}

}  // namespace
}  // namespace vantle
