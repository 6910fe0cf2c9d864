// What a same-user program reads over the accessibility bus while the person types secrets with
// real keys (xdotool on a private Xvfb): the bus is turned on with one org.a11y.Status call, before
// the windows start or after, and a client of the person's registers a keystroke listener and a
// listener for text and value events (tests/standins/AtSpiListenerStandIn.cpp); when the bus is
// turned on after, the listener registers once the application is on the registry. An ordinary line
// edit typed first reaches the listener by both ways, so the listener works; then a marker typed
// into each secret field (the project key prompt, the device owner's password dialog, the
// Recovery Phrase grid, the helper's enrollment and whole-phrase fields and the main window's
// value box) reaches the field and nothing of it reaches the listener. A third run has a slow
// listener, which Qt's bridge waits for on each key it forwards: there the person leaves each
// field with Shift+Tab and comes back with Tab, the marker's keys 10 ms behind it, so that they
// arrive while the Tab is still held. Each run is a process of its own, as Qt's bridge starts once
// a process.

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentStore.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "support/QtPump.h"
#include "support/RecoveryHelperAppEnd.h"
#include "VantleUI/Prompts/ApprovalPrompts.h"
#include "VantleUI/Prompts/AuthRequestPrompt.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Prompts/KeyRequestModelFixture.h"
#include "VantleUI/Prompts/ProjectKeyPrompt.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/EnrollmentFolders.h"
#include "VantleUI/RecoveryHelper/PhraseGrids.h"
#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"
#include "VantleUI/Windows/Main/KeyValueEditor.h"
#include "support/AccessibilityBus.h"
#include "support/BuildPaths.h"
#include "support/PromptShots.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"
#include "support/TemporaryFolder.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* childVariable = "VANTLE_ATSPI_SECRET_KEYS_CHILD";
constexpr const char* actionsChildVariable = "VANTLE_ATSPI_ACTIONS_CHILD";

using testing::pumpUntil;

void pump(std::chrono::milliseconds span) {
    (void)pumpUntil([] { return false; }, span);
}

// The listener program and the lines it printed so far, read by a thread of their own.
class BusListener {
public:
    // `flags` are the listener's own (tests/standins/AtSpiListenerStandIn.cpp).
    BusListener(const std::string& sessionAddress, const std::vector<std::string>& flags) {
        ChildProcessOptions options;
        options.executable = VANTLE_ATSPI_LISTENER;
        options.arguments = {sessionAddress};
        options.arguments.insert(options.arguments.end(), flags.begin(), flags.end());
        options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
        options.standardOutput = ChildStream::pipe();
        process_.emplace(ChildProcess::spawn(options));
        reader_ = std::thread([this, descriptor = process_->standardOutput()] {
            char buffer[512];
            std::string pending;
            for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
                pending.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                    const std::lock_guard<std::mutex> hold(mutex_);
                    lines_.push_back(pending.substr(0, end));
                }
            }
        });
    }
    ~BusListener() {
        process_->terminate();
        process_->waitOrForceEnd(5s);
        reader_.join();
    }
    std::vector<std::string> lines() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }
    bool heard(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // The keys it was handed from line `from` on, as one text.
    std::string keysFrom(std::size_t from) const {
        std::string keys;
        const auto all = lines();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].starts_with("key ")) keys += all[i].substr(4);
        return keys;
    }

private:
    std::optional<ChildProcess> process_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

using AppEnd = testing::RecoveryHelperAppEnd;

// The helper's side, run only as the child of the test below, with the order in its variable.
TEST(SecretFieldsOverAtSpi, ChildTypesIntoEachSecretField) {
    const char* order = std::getenv(childVariable);
    if (order == nullptr) GTEST_SKIP() << "the child of NoTypedSecretReachesAListenerOfTheBus";
    const bool slow = std::string(order) == "slow";
    const bool turnedOnBefore = std::string(order) == "before" || slow;
    testing::XvfbDisplay xserver;
    ASSERT_TRUE(xserver.start("1280x900x24"));
    testing::SessionBus session;
    ASSERT_TRUE(session.start(xserver.name()));
    ::setenv("DISPLAY", xserver.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
    ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");

    std::optional<BusListener> listener;
    if (turnedOnBefore) {
        listener.emplace(session.address(), slow ? std::vector<std::string>{"--turn-on", "--slow"} : std::vector<std::string>{"--turn-on"});
        ASSERT_TRUE(testing::eventually(30s, [&] { return listener->heard("ready"); })) << "the listener registered";
    }
    static int argc = 1;
    static char name[] = "SecretFieldsOverAtSpi";
    static char* argv[] = {name, nullptr};
    const std::unique_ptr<QApplication> application(new QApplication(argc, argv));
    QApplication::setQuitOnLastWindowClosed(false);
    denyClipboardOwnership();

    auto focusWindow = [&](const std::string& title) {
        std::string id;
        EXPECT_TRUE(pumpUntil([&] { return !(id = xserver.firstVisibleWindow(title)).empty(); })) << title;
        if (id.empty()) return;
        xserver.xdotool({"windowfocus", "--sync", id});
        pump(300ms);
    };
    // Keys typed before the X server has given the window the focus are lost (on busy cores it
    // may take a while): the field is cleared and typed into again, three times at most. With the
    // slow listener the focus first leaves the field (Shift+Tab) and comes back with Tab, the text
    // 10 ms behind it.
    auto typeInto = [&](QLineEdit* field, const std::string& text) {
        ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); })) << text;
        bool taken = false;
        for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
            if (attempt > 0) {
                field->clear();
                xserver.xdotool({"windowfocus", "--sync", std::to_string(field->window()->winId())});
                pump(300ms);
                field->setFocus();
            }
            if (slow) {
                xserver.xdotool({"key", "shift+Tab"});
                if (!pumpUntil([&] { return !field->hasFocus(); }, 5s)) continue;
                std::vector<std::string> keys = {"key", "--delay", "10", "Tab"};
                for (const char letter : text) keys.emplace_back(1, letter);
                xserver.xdotool(keys);
            } else {
                xserver.xdotool({"type", "--delay", "20", text});
            }
            taken = pumpUntil([&] { return field->text().toStdString().find(text) != std::string::npos; }, 5s);
        }
        EXPECT_TRUE(taken) << "the field took the keys: " << field->text().toStdString();
    };

    // The ordinary field first: once the bridge has learnt of the listeners (on its own time),
    // its keys and its text reach them.
    QWidget ordinary;
    ordinary.setWindowTitle("Ordinary field");
    auto* plain = new QLineEdit(&ordinary);
    ordinary.resize(300, 60);
    ordinary.show();
    focusWindow("^Ordinary field$");
    plain->setFocus();
    if (!turnedOnBefore) {
        // Qt's bridge asks the registry which events have listeners before it subscribes to their
        // registration, and forwards no key while it knows of none: a listener registering in that
        // gap goes unheard for the life of the process. It embeds its application only after it
        // subscribed, so the listener registers once the application is on the registry. Its call
        // that turns the bus on must be the one that starts the bus's launcher: this Qt reads the
        // bus's state only when the launcher takes its name.
        listener.emplace(session.address(), std::vector<std::string>{"--turn-on", "--after-an-application"});
        ASSERT_TRUE(pumpUntil([&] { return listener->heard("ready"); }, 90s))
            << "the listener registered once the application was on the registry: "
            << (listener->lines().empty() ? std::string() : listener->lines().back());
    }
    const std::string control = "plainmarker";
    bool arrived = false;
    for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
        plain->clear();
        const std::size_t from = listener->lines().size();
        xserver.xdotool({"type", "--delay", "20", control});
        EXPECT_TRUE(pumpUntil([&] { return plain->text().toStdString() == control; }, 5s)) << plain->text().toStdString();
        arrived = pumpUntil([&] { return listener->keysFrom(from).find(control) != std::string::npos; }, 1500ms);
    }
    ASSERT_TRUE(arrived) << "the ordinary field's keys reach the listener";
    EXPECT_TRUE(pumpUntil([&] {
        const auto all = listener->lines();
        return std::any_of(all.begin(), all.end(),
                           [](const std::string& line) { return line.starts_with("text insert") && line.find('k') != std::string::npos; });
    })) << "and its text";
    // The ordinary field's last letters may still be on their way (its text comes one event a
    // letter): an application's events reach the listener in the order it sent them, so once a
    // text set on the field last is heard, none of the field's is left to count as a secret's.
    plain->setText("fence");
    ASSERT_TRUE(pumpUntil([&] { return listener->heard("text insert fence"); }, 60s)) << "the ordinary field's last event";
    const std::size_t secretsFrom = listener->lines().size();

    std::vector<std::string> markers;
    {
        testing::KeyRequestModel keys;
        keys.makeModel();
        keys.registry->authorize("demo", "t", "r", testing::start);
        keys.model->projectKeyDesk()->activate(keys.request(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), false);
        ProjectKeyPromptWindow prompt(keys.model->projectKeyDesk(), keys.events, [] {});
        prompt.showPrompt();
        focusWindow("^demo .+ Project Key$");
        auto* input = prompt.findChild<QLineEdit*>("project-key-input");
        ASSERT_NE(input, nullptr);
        input->setFocus();
        markers.push_back("projectsecretvalue");
        typeInto(input, markers.back());
        prompt.closeProgrammatically();
    }
    {
        DeviceOwnerPasswordDialog dialog("Vantle needs your password to store a key.", "Password: ");
        dialog.show();
        focusWindow("^Vantle Authentication$");
        auto* password = dialog.findChild<QLineEdit*>("device-owner-password");
        ASSERT_NE(password, nullptr);
        password->setFocus();
        markers.push_back("accountpassword");
        typeInto(password, markers.back());
        testing::savePromptShot(dialog, "device-owner-password-typed");
        // A screen reader still finds the field, named by its label, and counts what it holds.
        std::vector<testing::AccessibleNode> tree;
        std::atomic<bool> walked{false};
        auto isField = [](const testing::AccessibleNode& node) {
            return node.role.find("'text'") != std::string::npos && node.name.find("'Password:'") != std::string::npos;
        };
        std::thread reader([&] {
            const auto end = std::chrono::steady_clock::now() + 60s;
            do tree = testing::accessibleTree(session.address());
            while (std::none_of(tree.begin(), tree.end(), isField) && std::chrono::steady_clock::now() < end);
            walked = true;
        });
        while (!walked) pump(50ms);
        reader.join();
        const auto field = std::find_if(tree.begin(), tree.end(), isField);
        ASSERT_NE(field, tree.end()) << "the password field is on the bus, named";
        std::string bullets;
        for (std::size_t i = 0; i < markers.back().size(); ++i) bullets += "\xE2\x80\xA2";
        EXPECT_NE(field->text.find("'" + bullets + "'"), std::string::npos) << field->text;
        dialog.reject();
    }
    {
        AppEnd app(RecoveryIsolationPurpose::createPhrase);
        app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal()});
        RecoveryHelperModel model(app.helper);
        RecoveryHelperWindow window(model);
        window.setFixedSize(760, 620);
        window.show();
        model.beginPhraseConfirmation();
        focusWindow("^Vantle Recovery$");
        auto* grid = window.findChild<RecoveryPhraseConfirmationGrid*>();
        ASSERT_NE(grid, nullptr);
        // The word being typed is shown on screen; over the bus it is bullets like the others.
        for (const int position : {0, 1}) {
            grid->field(position)->setFocus();
            markers.push_back(position == 0 ? "gridwordone" : "gridwordtwo");
            typeInto(grid->field(position), markers.back());
        }
        window.close();
    }
    {
        testing::EnrollmentFolders world("vt-atspi-enroll");
        AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
        std::vector<RecoveryVaultInventoryInput> items;
        items.push_back(RecoveryVaultFixture::item("dynamic:registry/groups", R"({"groups":[]})"));
        app.main->send(RecoveryProcessInventoryPayload::make(std::move(items)));
        RecoveryHelperModel model(app.helper, world.services);
        RecoveryHelperWindow window(model);
        window.setFixedSize(760, 620);
        window.show();
        model.prepareOrResumeEnrollment({world.a, world.b});
        ASSERT_TRUE(pumpUntil([&] { return model.displayedPhrase().has_value(); })) << model.status();
        focusWindow("^Vantle Recovery$");
        auto* field = window.findChild<ClipboardDeniedSecureTextField*>("writeDownField");
        ASSERT_NE(field, nullptr);
        field->setFocus();
        markers.push_back("typedagain");
        typeInto(field, markers.back());
        window.close();
    }
    {
        AppEnd app(RecoveryIsolationPurpose::restorePersonal);
        RecoveryHelperModel model(app.helper, RecoveryHelperModelServices{.makePendingStore = [] {
                                      return std::unique_ptr<PersonalRecoveryPendingEnrollmentStore>();
                                  }});
        RecoveryHelperWindow window(model);
        window.setFixedSize(760, 620);
        window.show();
        focusWindow("^Vantle Recovery$");
        auto* field = window.findChild<ClipboardDeniedSecureTextField*>("restorePhraseField");
        ASSERT_NE(field, nullptr);
        field->setFocus();
        markers.push_back("wholephrase");
        typeInto(field, markers.back());
        window.close();
    }
    {
        // The main window's value box, with a button before it.
        QWidget main;
        main.setWindowTitle("Main value box");
        auto* layout = new QVBoxLayout(&main);
        layout->addWidget(new QPushButton("Generate", &main));
        auto* box = new SecretLineEdit(&main);
        layout->addWidget(box);
        main.resize(320, 100);
        main.show();
        focusWindow("^Main value box$");
        box->setFocus();
        markers.push_back("valueboxmarker");
        typeInto(box, markers.back());
    }
    pump(1500ms);

    const std::vector<std::string> heard = listener->lines();
    EXPECT_EQ(listener->keysFrom(secretsFrom), "") << "no key typed into a secret field reaches the key listener";
    for (std::size_t i = secretsFrom; i < heard.size(); ++i) {
        const std::string& line = heard[i];
        if (!line.starts_with("text ") && !line.starts_with("value ")) continue;
        // A text or value event of a secret field carries bullets at most.
        const std::string payload = line.substr(line.find(' ', line.find(' ') + 1) + 1);
        std::string rest = payload;
        for (std::size_t at; (at = rest.find("\xE2\x80\xA2")) != std::string::npos;) rest.erase(at, 3);
        const bool typedLetter = std::any_of(rest.begin(), rest.end(), [&](char letter) {
            return std::any_of(markers.begin(), markers.end(),
                               [letter](const std::string& marker) { return marker.find(letter) != std::string::npos; });
        });
        EXPECT_FALSE(typedLetter) << "a secret field's event carries what was typed: " << line;
    }
}

TEST(SecretFieldsOverAtSpi, NoTypedSecretReachesAListenerOfTheBus) {
    if (std::getenv(childVariable) != nullptr || std::getenv(actionsChildVariable) != nullptr) GTEST_SKIP() << "the parent's test";
    if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable())
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps)";
    if (!testing::SessionBus::available()) GTEST_SKIP() << "needs dbus-daemon, gdbus and at-spi2-core (scripts/install-deps)";
    for (const char* order : {"before", "after", "slow"}) {
        SCOPED_TRACE(std::string(order) == "slow" ? std::string("a slow listener")
                                                  : std::string("the bus turned on ") + order + " the windows start");
        testing::TemporaryFolder home("vt-atspi-secret-keys");
        ::chmod(home.path().c_str(), 0700);
        ChildProcessOptions child;
        child.executable = fs::read_symlink("/proc/self/exe");
        child.arguments = {"--gtest_filter=SecretFieldsOverAtSpi.ChildTypesIntoEachSecretField"};
        child.environment = {"PATH=/usr/bin:/bin", std::string(childVariable) + "=" + order, "HOME=" + home.path().string(),
                             "XDG_RUNTIME_DIR=" + home.path().string()};
        if (const char* shots = std::getenv("VANTLE_PROMPT_SCREENSHOTS"))
            child.environment.push_back(std::string("VANTLE_PROMPT_SCREENSHOTS=") + shots);
        const ChildProcess::Result result = ChildProcess::run(child, {}, std::chrono::minutes(4));
        const std::string output(result.standardOutput.begin(), result.standardOutput.end());
        const std::string errors(result.standardError.begin(), result.standardError.end());
        EXPECT_TRUE(result.status.exited && result.status.code == 0) << output << errors;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output << errors;
    }
}

// Every action any client of the bus can call on every prompt, called, with the prompts ready to
// go (a value typed, a password typed, a plan and a request shown): nothing is approved, stored,
// sent, revealed or copied. Cancel, Decline and Close are left alone, so that every prompt stays
// up; an ordinary button beside them is pressed over the bus, so the walk does reach buttons.
TEST(SecretFieldsOverAtSpi, ChildOffersNoApprovalToTheBus) {
    if (std::getenv(actionsChildVariable) == nullptr) GTEST_SKIP() << "the child of NoActionOfTheBusApprovesStoresOrSends";
    testing::XvfbDisplay xserver;
    ASSERT_TRUE(xserver.start("1600x1000x24"));
    testing::SessionBus session;
    ASSERT_TRUE(session.start(xserver.name()));
    ::setenv("DISPLAY", xserver.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
    BusListener listener(session.address(), {"--turn-on"});
    ASSERT_TRUE(testing::eventually(30s, [&] { return listener.heard("ready"); })) << "the bus is on";
    static int argc = 1;
    static char name[] = "SecretFieldsOverAtSpi";
    static char* argv[] = {name, nullptr};
    const std::unique_ptr<QApplication> application(new QApplication(argc, argv));
    QApplication::setQuitOnLastWindowClosed(false);
    denyClipboardOwnership();

    testing::KeyRequestModel keys;
    keys.makeModel();
    keys.registry->authorize("demo", "t", "r", testing::start);
    keys.model->projectKeyDesk()->activate(keys.request(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), false);
    ProjectKeyPromptWindow prompt(keys.model->projectKeyDesk(), keys.events, [] {});
    prompt.showPrompt();
    auto* input = prompt.findChild<QLineEdit*>("project-key-input");
    ASSERT_NE(input, nullptr);
    QTest::keyClicks(input, "sk-project-value-0123456789");

    int approvals = 0;
    CredentialPlanPromptState plan;
    plan.request = AgentSecretRequest("00000000-0000-4000-8000-0000000000c1", testing::start - 1s, std::nullopt, testing::start + 600s,
                                      AgentRequestKind::credentialPlan, "payments", {}, "e2e", "Claude");
    plan.resolution = std::vector<ResolvedCredentialPlanRow>{};
    plan.canApprove = true;
    CredentialPlanPromptWindow planPrompt(
        plan, [] {}, [&] { ++approvals; }, [] {});
    planPrompt.showPrompt();

    ShellEvents events;
    AuthRequestPromptWindow confirmation(
        nullptr, events, [] {}, [&] { ++approvals; });
    confirmation.refresh(
        {AuthRequest{.id = "req-1", .requesterDisplayName = "Ana", .reason = "Sign in", .createdAt = testing::start}, std::nullopt, false});
    confirmation.showPrompt();

    DeviceOwnerPasswordDialog password("Vantle needs your password to store a key.", "Password: ");
    password.show();
    auto* passwordField = password.findChild<QLineEdit*>("device-owner-password");
    ASSERT_NE(passwordField, nullptr);
    QTest::keyClicks(passwordField, "account-password");

    // The main window's row: its value box, Reveal and Copy.
    SecretCatalogField field;
    field.id = "host:payments:API_TOKEN";
    field.key = "API_TOKEN";
    keys.model->secretIntakeDesk()->setValue(PromptWidgets::secretBytes("sk-row-value-0123456789"), field);
    QWidget main;
    main.setWindowTitle("Main row");
    auto* rowLayout = new QVBoxLayout(&main);
    auto* row = new KeyValueRow(keys.model, field, &main);
    rowLayout->addWidget(row);
    int ordinaryPresses = 0;
    auto* ordinary = new QPushButton("Ordinary", &main);
    QObject::connect(ordinary, &QPushButton::clicked, [&] { ++ordinaryPresses; });
    rowLayout->addWidget(ordinary);
    main.show();
    auto* box = row->findChild<QLineEdit*>("row-value");
    ASSERT_NE(box, nullptr);
    pump(500ms);
    const std::size_t jobsBefore = keys.jobs.size();

    const std::set<std::string> leftAlone = {"Cancel", "Decline", "Close", "Cancel Request", "Generate"};
    std::vector<std::string> called;
    std::atomic<bool> walked{false};
    std::thread caller([&] {
        // Walked again until the ordinary button's press shows the bridge answers.
        const auto end = std::chrono::steady_clock::now() + 90s;
        do {
            for (std::string& action : testing::callEveryAction(
                     session.address(),
                     [&](const std::string& node) {
                         return std::any_of(leftAlone.begin(), leftAlone.end(),
                                            [&](const std::string& word) { return node.find("'" + word + "'") != std::string::npos; });
                     },
                     true))
                called.push_back(std::move(action));
        } while (std::none_of(called.begin(), called.end(),
                              [](const std::string& action) { return action.find("Ordinary") != std::string::npos; }) &&
                 std::chrono::steady_clock::now() < end);
        walked = true;
    });
    while (!walked) pump(50ms);
    caller.join();
    pump(1s);

    std::string calledText;
    for (const std::string& action : called) calledText += action + "\n";
    EXPECT_TRUE(pumpUntil([&] { return ordinaryPresses > 0; }, 5s)) << "an ordinary button is pressed over the bus:\n" << calledText;
    EXPECT_EQ(approvals, 0) << calledText;
    EXPECT_FALSE(keys.model->projectKeyDesk()->isStoring()) << "nothing stored:\n" << calledText;
    EXPECT_EQ(keys.jobs.size(), jobsBefore) << "no store, send or copy started:\n" << calledText;
    EXPECT_TRUE(password.isVisible() && password.result() != QDialog::Accepted) << "no password handed on:\n" << calledText;
    EXPECT_EQ(box->echoMode(), QLineEdit::Password) << "nothing revealed:\n" << calledText;
    EXPECT_FALSE(QGuiApplication::clipboard()->text().contains("sk-row-value")) << "nothing copied:\n" << calledText;
    for (const std::string& action : called)
        for (const char* approving : {"Authorize", "Save", "Approve", "Authenticate", "Reveal", "Copy", "Continue", "Send"})
            EXPECT_EQ(action.find(approving), std::string::npos) << "a control that approves offers an action: " << action;
    password.reject();
    prompt.closeProgrammatically();
}

TEST(SecretFieldsOverAtSpi, NoActionOfTheBusApprovesStoresOrSends) {
    if (std::getenv(actionsChildVariable) != nullptr || std::getenv(childVariable) != nullptr) GTEST_SKIP() << "the parent's test";
    if (!testing::XvfbDisplay::available()) GTEST_SKIP() << "needs Xvfb (scripts/install-deps)";
    if (!testing::SessionBus::available()) GTEST_SKIP() << "needs dbus-daemon, gdbus and at-spi2-core (scripts/install-deps)";
    testing::TemporaryFolder home("vt-atspi-actions");
    ::chmod(home.path().c_str(), 0700);
    ChildProcessOptions child;
    child.executable = fs::read_symlink("/proc/self/exe");
    child.arguments = {"--gtest_filter=SecretFieldsOverAtSpi.ChildOffersNoApprovalToTheBus"};
    child.environment = {"PATH=/usr/bin:/bin", std::string(actionsChildVariable) + "=1", "HOME=" + home.path().string(),
                         "XDG_RUNTIME_DIR=" + home.path().string()};
    const ChildProcess::Result result = ChildProcess::run(child, {}, std::chrono::minutes(4));
    const std::string output(result.standardOutput.begin(), result.standardOutput.end());
    const std::string errors(result.standardError.begin(), result.standardError.end());
    EXPECT_TRUE(result.status.exited && result.status.code == 0) << output << errors;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output << errors;
}

}  // namespace
}  // namespace vantle
