#include "VantleUI/Shell/QtStartup.h"

#include "VantleUI/Palette/DesktopPalette.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

namespace vantle::QtStartup {

namespace {

// Qt applies its rule sources in a fixed order, later ones winning: its own data folder's
// qtlogging.ini, the QtProject/qtlogging.ini of the configuration folders (the home's among them),
// these rules, then QT_LOGGING_CONF and QT_LOGGING_RULES. The rules alone would lose to the two
// variables, so the category filter below decides instead of any rule, and the message handler
// drops what would still arrive.
constexpr const char* rules = "*.debug=false\n*.info=false\n";

void decide(QLoggingCategory* category) {
    category->setEnabled(QtDebugMsg, false);
    category->setEnabled(QtInfoMsg, false);
    category->setEnabled(QtWarningMsg, true);
    category->setEnabled(QtCriticalMsg, true);
}

QtMessageHandler& previousHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    if (QtMessageHandler next = previousHandler()) next(type, context, message);
}

}  // namespace

int& argumentCount() {
    static int count = 1;
    return count;
}

char** argumentVector() {
    // A fixed name: argv[0] is the caller's choice too.
    static char name[] = "Vantle";
    static char* vector[] = {name, nullptr};
    return vector;
}

void installLoggingRules() {
    static const bool installed = [] {
        QLoggingCategory::setFilterRules(QString::fromLatin1(rules));
        QLoggingCategory::installFilter(decide);
        previousHandler() = qInstallMessageHandler(handle);
        return true;
    }();
    (void)installed;
}

void ensureLaneApplication() {
    if (qApp == nullptr) {
        installLoggingRules();
        new QApplication(argumentCount(), argumentVector());
        // A lane's windows (its reviews, its password dialog) follow the desktop's light or dark
        // preference as the app's do.
        DesktopPalette::apply(DesktopColorScheme::read());
    }
    QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace vantle::QtStartup
