// The enrollment screen of the recovery helper's window on a real X server (Xvfb), driven with
// real X input: the two backup folders typed into Qt's own folder panel, the words shown once,
// the write-down typed back wrong and then right. The test plays the app's end of the channel and
// gets only the completion. The backup folders, the pending store's authority and their failure
// domains are the test's (a table instead of two disks), so the run needs no root. With
// VANTLE_RECOVERY_SCREENSHOTS set to a folder, each screen is saved there as a PNG.

#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"
#include "VantleRecoveryWriter/Pending/PersonalRecoveryPendingEnrollmentStore.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using PersonalRecoveryFixture::TableResolver;

constexpr const char* shotsVariable = "VANTLE_RECOVERY_SCREENSHOTS";

// Runs the event loop until the condition holds or 15 seconds passed.
bool pumpUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

void pump(std::chrono::milliseconds span = 300ms) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
}

class MemoryKeychain : public PersonalRecoveryPendingEnrollmentKeychain {
public:
    std::optional<Bytes> item;
    std::optional<SecretBytes> load() override {
        if (!item) return std::nullopt;
        return SecretBytes(ByteView(*item));
    }
    void add(const SecretBytes& data) override {
        if (item) throw PersonalRecoveryPendingEnrollmentError::keychain(KeychainItems::statusDuplicateItem);
        item = Bytes(data.exposedView().begin(), data.exposedView().end());
    }
    void replace(const SecretBytes& data) override {
        if (!item) throw PersonalRecoveryPendingEnrollmentError::keychain(KeychainItems::statusItemNotFound);
        item = Bytes(data.exposedView().begin(), data.exposedView().end());
    }
    void remove() override { item.reset(); }
};

struct AppEnd {
    int toHelper[2] = {-1, -1};
    int toMain[2] = {-1, -1};
    std::optional<RecoveryProcessPipe> mainPipe;
    std::optional<RecoveryProcessChannel> main;
    std::shared_ptr<RecoveryHelperProcessConnection> helper;

    explicit AppEnd(RecoveryIsolationPurpose purpose) {
        EXPECT_EQ(::pipe2(toHelper, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(toMain, O_CLOEXEC), 0);
        mainPipe.emplace(toMain[0], toHelper[1]);
        std::thread helperSide([this] { helper = RecoveryHelperProcessConnection::connect(toHelper[0], toMain[1]); });
        main.emplace(RecoveryProcessChannel::openAsMain(*mainPipe, "txn_00112233445566778899aabbccddeeff", purpose));
        helperSide.join();
    }
};

std::string xclipOutput(const testing::XvfbDisplay& display, const std::string& selection) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/xclip";
    options.arguments = {"-o", "-selection", selection};
    options.environment = {"DISPLAY=" + display.name()};
    const auto result = ChildProcess::run(options, {}, std::chrono::seconds(5));
    return std::string(result.standardOutput.begin(), result.standardOutput.end());
}

class RecoveryHelperEnrollmentOnXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable()) return;
        if (!xserver.start("1280x900x24")) return;
        ::setenv("DISPLAY", xserver.name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "RecoveryHelperEnrollmentOnXvfb";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        denyClipboardOwnership();
    }
    static void TearDownTestSuite() {
        delete application;
        application = nullptr;
        xserver.stop();
    }
    void SetUp() override {
        if (application == nullptr) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps)";
    }

    static inline testing::XvfbDisplay xserver;
    static inline QApplication* application = nullptr;
};

TEST_F(RecoveryHelperEnrollmentOnXvfb, TheFoldersAreChosenTheWordsShownOnceAndTheWriteDownConfirmedWithXInput) {
    testing::TemporaryFolder tree{"vt-helper-enroll-x"};
    for (const char* folder : {"first-drive", "second-drive"}) fs::create_directory(tree.path() / folder);
    const fs::path a = tree.path() / "first-drive", b = tree.path() / "second-drive";
    auto resolver = std::make_shared<TableResolver>(std::map<fs::path, RecoveryResolvedReplicaRoot>{
        {a, {a, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskA, "posix|1|1"}},
        {b, {b, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskB, "posix|2|1"}}});
    auto keychain = std::make_shared<MemoryKeychain>();
    RecoveryHelperModelServices services;
    services.makePendingStore = [&] {
        return std::make_unique<PersonalRecoveryPendingEnrollmentStore>(tree.path() / "pending", keychain,
                                                                        [] { return SecretBytes(ByteView(Bytes(32, 0x42))); });
    };
    services.coordinator = std::make_shared<const RecoveryReplicaCoordinator>(resolver);
    services.localVaultURL = [&] { return std::optional<fs::path>(tree.path() / "local" / "PersonalRecovery"); };

    AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
    std::vector<RecoveryVaultInventoryInput> items;
    items.push_back(RecoveryVaultFixture::item("dynamic:registry/groups", R"({"groups":[]})"));
    items.push_back(RecoveryVaultFixture::item("vt:release-signing", std::string(300, 'k')));
    app.main->send(RecoveryProcessInventoryPayload::make(std::move(items)));

    RecoveryHelperModel model(app.helper, services);
    RecoveryHelperWindow window(model);
    window.resize(760, 620);
    window.show();
    std::string id;
    ASSERT_TRUE(pumpUntil([&] { return !(id = xserver.firstVisibleWindow("Vantle Recovery")).empty(); }));
    xserver.xdotool({"windowfocus", "--sync", id});
    pump();
    xserver.saveScreen("rechelper-enroll-1-choose-folders", shotsVariable);
    EXPECT_EQ(model.status(), "Choose two empty recovery folders on independent drives.");

    // "Choose Two Folders…" has the focus; Qt's own panel opens over the window.
    xserver.xdotool({"key", "space"});
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (panel = window.findChild<QFileDialog*>()) != nullptr && panel->isVisible(); }));
    std::string panelId;
    ASSERT_TRUE(pumpUntil([&] { return !(panelId = xserver.firstVisibleWindow("Choose Two Recovery Backup Folders")).empty(); }));
    xserver.xdotool({"windowfocus", "--sync", panelId});
    pump();
    xserver.xdotool({"type", "--delay", "2", "\"" + a.string() + "\" \"" + b.string() + "\""});
    pump();
    xserver.saveScreen("rechelper-enroll-2-folder-panel", shotsVariable);
    xserver.xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return model.displayedPhrase().has_value() || !model.isWorking(); }));
    ASSERT_TRUE(pumpUntil([&] { return model.displayedPhrase().has_value(); })) << model.status();
    const std::string words = *model.displayedPhrase();
    xserver.xdotool({"windowfocus", "--sync", id});
    pump();
    xserver.saveScreen("rechelper-enroll-3-words-shown", shotsVariable);

    // The confirmation field has the focus. Copy attempts leave nothing in either selection.
    std::vector<std::string> typed = PersonalRecoveryFixture::wordsOf(SecretBytes(ByteView(Bytes(words.begin(), words.end()))));
    typed[3] = typed[3] == "zoo" ? "abandon" : "zoo";
    xserver.xdotool({"type", "--delay", "2", PersonalRecoveryFixture::joined(typed)});
    for (const char* keys : {"ctrl+a", "ctrl+c", "ctrl+Insert"}) xserver.xdotool({"key", keys});
    xserver.xdotool({"click", "2"});
    pump();
    for (const char* selection : {"clipboard", "primary"}) {
        const std::string held = xclipOutput(xserver, selection);
        for (const auto& word : typed) EXPECT_EQ(held.find(word), std::string::npos) << selection;
    }
    xserver.saveScreen("rechelper-enroll-4-typed", shotsVariable);
    xserver.xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return model.status() == "The written recovery phrase did not match"; })) << model.status();
    EXPECT_TRUE(model.phrase().empty());
    pump();
    xserver.saveScreen("rechelper-enroll-5-mismatch", shotsVariable);

    xserver.xdotool({"type", "--delay", "2", words});
    xserver.xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return model.terminationRequested(); })) << model.status();
    EXPECT_EQ(app.main->receive<RecoveryProcessCompletionPayload>().result, RecoveryProcessCompletionResult::enrolled);
    EXPECT_TRUE(pumpUntil([&] { return !window.isVisible(); }));
    for (const fs::path& copy : {a, b}) EXPECT_TRUE(fs::exists(copy / "vault.json")) << copy;
}

}  // namespace
}  // namespace vantle
