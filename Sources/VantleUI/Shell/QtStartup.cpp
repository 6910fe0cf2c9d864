#include "VantleUI/Shell/QtStartup.h"

#include "VantleUI/Palette/DesktopPalette.h"

#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Session/DesktopBus.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QString>
#include <QtGlobal>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <private/qguiapplication_p.h>

#include <cstring>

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

// Whether reachAccessibilityBus handed an address to the bridge.
bool& accessibilityAddressHandedOn() {
    static bool handed = false;
    return handed;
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

void reachAccessibilityBus() {
    if (qApp != nullptr || accessibilityAddressHandedOn() || !ProcessIdentity::runsInSecureExecution()) return;
    // Read before the bridge exists, which is made with the first window.
    if (const auto address = AccessibilityBus::address()) {
        qputenv("AT_SPI_BUS_ADDRESS", QByteArray::fromStdString(*address));
        accessibilityAddressHandedOn() = true;
    }
}

void startAccessibilityBridge() {
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    if (!accessibilityAddressHandedOn() || qApp == nullptr) return;
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    // Makes the bridge, which connects to the address at once.
    auto* bridge = dynamic_cast<QObject*>(integration != nullptr ? integration->accessibility() : nullptr);
    if (bridge == nullptr || std::strcmp(bridge->metaObject()->className(), "QSpiAccessibleBridge") != 0) return;
    QMetaObject::invokeMethod(bridge, "enabledChanged", Qt::DirectConnection, Q_ARG(bool, true));
#endif
}

void ensureLaneApplication() {
    if (qApp == nullptr) {
        installLoggingRules();
        reachAccessibilityBus();
        new QApplication(argumentCount(), argumentVector());
        startAccessibilityBridge();
        // A lane's windows (its reviews, its password dialog) follow the desktop's light or dark
        // preference as the app's do.
        DesktopPalette::apply(DesktopColorScheme::read());
    }
    QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace vantle::QtStartup
