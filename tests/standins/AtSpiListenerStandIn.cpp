// A same-user client of the accessibility bus, as any program of the person can be: it turns the
// bus on when asked, registers a keystroke listener with the bus's device event controller and a
// listener for text and value events, and prints each key and each text it is handed, one line
// each, until it is ended:
//   ready
//   key <text of the key press>
//   text <kind> <text inserted or removed>
//   value <new value>
// With --slow it registers its key listener as synchronous and answers each key after 90 ms, as a
// busy screen reader may: the application holds every key it forwards until that answer. With
// --after-an-application it registers nothing until an application is embedded in the registry.
// Usage: vt-atspi-listener <session bus address> [--turn-on] [--slow] [--after-an-application]

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

struct KeyDefinition {
    int keycode = 0;
    int keysym = 0;
    QString keystring;
    int unused = 0;
};

struct EventMode {
    bool synchronous = false;
    bool preemptive = false;
    bool global = false;
};

QDBusArgument& operator<<(QDBusArgument& argument, const KeyDefinition& key) {
    argument.beginStructure();
    argument << key.keycode << key.keysym << key.keystring << key.unused;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, KeyDefinition& key) {
    argument.beginStructure();
    argument >> key.keycode >> key.keysym >> key.keystring >> key.unused;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const EventMode& mode) {
    argument.beginStructure();
    argument << mode.synchronous << mode.preemptive << mode.global;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, EventMode& mode) {
    argument.beginStructure();
    argument >> mode.synchronous >> mode.preemptive >> mode.global;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(KeyDefinition)
Q_DECLARE_METATYPE(EventMode)

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The key listener's object: the registry calls NotifyEvent with each key the applications hand it.
class KeyListener : public QDBusVirtualObject {
public:
    explicit KeyListener(std::chrono::milliseconds answerAfter) : answerAfter_(answerAfter) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("NotifyEvent") || message.arguments().isEmpty()) return false;
        const QDBusArgument event = message.arguments().at(0).value<QDBusArgument>();
        uint type = 0;
        int id = 0, code = 0, modifiers = 0, timestamp = 0;
        QString text;
        bool isText = false;
        event.beginStructure();
        event >> type >> id >> code >> modifiers >> timestamp >> text >> isText;
        event.endStructure();
        say(QStringLiteral("key ") + text);
        std::this_thread::sleep_for(answerAfter_);
        connection.send(message.createReply(QVariantList{false}));
        return true;
    }

private:
    std::chrono::milliseconds answerAfter_;
};

class EventPrinter : public QObject {
    Q_OBJECT
public slots:
    void textChanged(const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        if (arguments.size() < 4) return;
        say(QStringLiteral("text ") + arguments.at(0).toString() + QLatin1Char(' ') +
            arguments.at(3).value<QDBusVariant>().variant().toString());
    }
    void propertyChanged(const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        if (arguments.size() < 4) return;
        const QVariant value = arguments.at(3).value<QDBusVariant>().variant();
        if (value.canConvert<QString>()) say(QStringLiteral("value ") + arguments.at(0).toString() + QLatin1Char(' ') + value.toString());
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) return 2;
    qDBusRegisterMetaType<KeyDefinition>();
    qDBusRegisterMetaType<QList<KeyDefinition>>();
    qDBusRegisterMetaType<EventMode>();

    QDBusConnection session = QDBusConnection::connectToBus(arguments.at(1), QStringLiteral("session"));
    if (!session.isConnected()) return 3;
    if (arguments.contains(QStringLiteral("--turn-on"))) {
        QDBusMessage on = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        on << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
        if (session.call(on).type() == QDBusMessage::ErrorMessage) return 4;
    }
    const QDBusMessage address = session.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (address.type() == QDBusMessage::ErrorMessage || address.arguments().isEmpty()) return 5;
    QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().at(0).toString(), QStringLiteral("a11y"));
    if (!bus.isConnected()) return 6;

    // Qt's bridge embeds its application in the registry only after it has subscribed to the
    // registration of listeners; one registering before that may go unheard by it.
    if (arguments.contains(QStringLiteral("--after-an-application"))) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const QDBusMessage children = bus.call(
                QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
                                               QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren")));
            bool embedded = false;
            if (children.type() == QDBusMessage::ReplyMessage && !children.arguments().isEmpty()) {
                const QDBusArgument list = children.arguments().at(0).value<QDBusArgument>();
                list.beginArray();
                embedded = !list.atEnd();
                list.endArray();
            }
            if (embedded) break;
            if (std::chrono::steady_clock::now() > end) {
                say(QStringLiteral("error no application embedded in the registry"));
                return 9;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    const bool slow = arguments.contains(QStringLiteral("--slow"));
    KeyListener keys(slow ? std::chrono::milliseconds(90) : std::chrono::milliseconds(0));
    const QString keysPath = QStringLiteral("/org/vantle/test/keys");
    if (!bus.registerVirtualObject(keysPath, &keys)) return 7;
    QDBusMessage listen = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry/deviceeventcontroller"),
        QStringLiteral("org.a11y.atspi.DeviceEventController"), QStringLiteral("RegisterKeystrokeListener"));
    // The key types are a mask (key presses: 1), whatever the registry's introspection says.
    listen << QVariant::fromValue(QDBusObjectPath(keysPath)) << QVariant::fromValue(QList<KeyDefinition>{}) << 0u << 1u
           << QVariant::fromValue(EventMode{.synchronous = slow, .preemptive = slow, .global = false});
    const QDBusMessage listening = bus.call(listen);
    if (listening.type() == QDBusMessage::ErrorMessage) {
        say(QStringLiteral("error ") + listening.errorMessage());
        return 8;
    }

    EventPrinter printer;
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("TextChanged"), &printer,
                SLOT(textChanged(QDBusMessage)));
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"), &printer,
                SLOT(propertyChanged(QDBusMessage)));
    // The registry tells the applications which events have listeners; they send no others.
    for (const char* event : {"object:text-changed", "object:property-change", "object:text-caret-moved"}) {
        QDBusMessage registered =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                                           QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        registered << QString::fromLatin1(event);
        (void)bus.call(registered);
    }
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

#include "AtSpiListenerStandIn.moc"
