// A computer lost and recovered, end to end, as the person lives it. On the first computer (a
// throw-away Unix user with its own home, protected state and display) the person stores two
// operator credentials and a project key, is one party of a group whose other device is a second
// user, and belongs to an organization; then sets up personal recovery in the running app's
// Recovery window, choosing two backup folders on two real file systems, and types the 24 words
// the recovery helper shows back into it. The computer is then lost: its home and its protected
// state are wiped. On a new computer (a new user account) the person restores from the second
// backup folder (the first one is damaged) with the 24 words, one of them wrong at the first
// try. Afterwards every credential and key reads back byte for byte through `vantle`, the group
// and the organization are listed, the device identity is new and is the one the restore wrote
// (found where the app looks before any lane ran, and the one the lanes then use), and no word
// sequence and no root lies in any file of either user, of the state roots, of the system's
// temporary folder or of the backup folders.
//
// The words: the test build lets a test fix the personal recovery root an enrollment of the
// helper draws (VANTLE_TEST_PHRASE_ENTROPY), so the test knows the words the helper shows
// without reading them from anything the product wrote. The release build has no such seam.
//
// The two file systems: two small ext4 images on loop devices, mounted below /mnt (where the
// confined helper may write) in a mount namespace of the test's own, which the app and the
// helper inherit; nobody else on the machine sees them. The helper runs as the person, who may
// not read a block device: in that namespace each loop device's node is covered by one of the
// test's own that others may read, so the helper can learn the file system's UUID as it would
// from a disk the desktop mounted.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleProjectProtocol/Organization.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "VantleRecoveryPersistence/RecoveryVaultStore.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"
#include "support/FileContents.h"
#include "support/ArchiveWorkBase.h"
#include "support/ByteSearch.h"
#include "support/TwoDeviceHarness.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace lostcomputere2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;
using testing::eventually;
using testing::readText;

// The personal recovery root the first computer's enrollment draws, and so its 24 words.
constexpr const char* fixedRoot = "3f9a1c7e5b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f3a";
// The root a second setup on the same computer draws.
constexpr const char* renewedRoot = "7c2e9a4b1d6f3e8a5c0b7d2f9e4a1c6b3d8f5a0e7c2b9d4f1a6e3c8b5d0f7a2e";

const std::string notaryPassword = "lost-computer-notary-abcd-efgh-ijkl";
const std::string webhookKey = "whsec_lost_computer_9f8e7d6c5b4a3210";
const std::string projectKey = "lost-computer-project-key-0123456789abcdef";

std::string runText(const DeviceRun& run) { return "status " + std::to_string(run.status) + ": " + run.out + run.err; }

class LostComputer : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        if (const std::string reason = whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
        if (std::system("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null") != 0)
            GTEST_SKIP() << "needs mkfs.ext4 and losetup (e2fsprogs, util-linux)";
        if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable()) GTEST_SKIP() << "needs Xvfb and xdotool";
        // Before any thread runs: a mount namespace is only for a process of one thread.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no mount namespace can be made here";
        testing::TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        disks_.emplace("vt-lost-disks", "/tmp");
        fs::create_directories("/mnt");
        std::string pattern = "/mnt/vt-lost-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mountRoot_ = pattern;
        ::chmod(mountRoot_.c_str(), 0755);
        for (const char* disk : {"first", "second"}) {
            const fs::path image = disks_->path() / (std::string(disk) + ".img");
            const fs::path point = mountRoot_ / disk;
            fs::create_directory(point);
            const std::string script = "set -e; truncate -s 16M '" + image.string() + "'; mkfs.ext4 -q -F '" + image.string() +
                                       "'; mount -o loop '" + image.string() + "' '" + point.string() + "'";
            ASSERT_EQ(std::system(script.c_str()), 0) << "loop devices cannot be mounted here";
            mounted_.push_back(point);
            // The loop device's node, covered in this namespace by one others may read.
            std::string source;
            {
                ChildProcessOptions find;
                find.executable = "/usr/bin/findmnt";
                find.arguments = {"-no", "SOURCE", point.string()};
                find.environment = {"PATH=/usr/bin:/bin"};
                source = stringOf(ChildProcess::run(find, {}, 30s).standardOutput);
                while (!source.empty() && (source.back() == '\n' || source.back() == ' ')) source.pop_back();
            }
            struct stat device {};
            ASSERT_EQ(::stat(source.c_str(), &device), 0) << source;
            const fs::path node = disks_->path() / (std::string(disk) + ".node");
            ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0444, device.st_rdev), 0);
            ASSERT_EQ(::mount(node.c_str(), source.c_str(), nullptr, MS_BIND, nullptr), 0) << source;
            covered_.push_back(source);
            // The backup folder on the disk: the person's own, as on a disk they formatted.
            const fs::path backup = point / "Vantle Backup";
            fs::create_directory(backup);
            ASSERT_EQ(::chown(backup.c_str(), a().user().uid(), a().user().gid()), 0);
            ::chmod(backup.c_str(), 0700);
            backups_.push_back(backup);
        }
        newBase_.emplace("vt-lost-new", "/tmp");
        ::chmod(newBase_->path().c_str(), 0755);
        replacement_ = std::make_unique<Device>(newBase_->path(), "new");
    }

    void TearDown() override {
        others_.clear();
        replacement_.reset();
        for (const fs::path& point : mounted_) (void)::umount2(point.c_str(), MNT_DETACH);
        for (const fs::path& node : covered_) (void)::umount2(node.c_str(), MNT_DETACH);
        if (!mountRoot_.empty()) {
            std::error_code ignored;
            for (const char* disk : {"first", "second"}) fs::remove(mountRoot_ / disk, ignored);
            fs::remove(mountRoot_, ignored);
        }
        newBase_.reset();
        disks_.reset();
        testing::TwoDeviceTest::TearDown();
    }

    Device& lost() { return a(); }
    Device& peer() { return b(); }
    Device& replacement() { return *replacement_; }

    // The device owner's answers: every authentication of the run allowed.
    void allowOwner(const Device& device) { writeAsOwn(device, answers(device), allowLines()); }
    static std::string allowLines() {
        std::string lines;
        for (int i = 0; i < 64; ++i) lines += "allow\n";
        return lines;
    }
    static fs::path answers(const Device& device) { return device.home() / "device-auth"; }
    std::vector<std::string> ownerVariables(const Device& device) const {
        return {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers(device).string()};
    }

    // A lane or tool command as the device's user, `input` on its standard input.
    DeviceRun runWith(const Device& device, const fs::path& program, const std::vector<std::string>& arguments, const std::string& input,
                      std::vector<std::string> extra = {}) const {
        for (const std::string& variable : ownerVariables(device)) extra.push_back(variable);
        ChildProcessOptions options = asDevice(device, program, arguments, extra);
        options.standardInput = ChildStream::pipe();
        options.standardOutput = ChildStream::pipe();
        options.standardError = ChildStream::pipe();
        try {
            const auto result = ChildProcess::run(options, viewOf(input), 120s);
            return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                    stringOf(result.standardError)};
        } catch (const ChildProcessError& error) {
            return {-1, "", error.what()};
        }
    }

    // A read of the tool as an agent runs it, its output piped on.
    DeviceRun readThroughPipe(const Device& device, const std::vector<std::string>& arguments) const {
        std::string line = "'" + tool.string() + "'";
        for (const std::string& argument : arguments) line += " '" + argument + "'";
        return runWith(device, "/bin/sh", {"-c", line + " | cat"}, "");
    }

    // The state the person keeps on the first computer, before its app runs: a development
    // project key through the lane the tool's `keys ingest` runs, a group of two devices confirmed
    // in person, and an organization of that group.
    void storeTheFirstComputersRegistries() {
        allowOwner(lost());
        writeAsOwn(lost(), lost().home() / ".local/share/Vantle/ProjectKeys/v1/projects.json",
                   R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"tester","id":"payments","keys":[],)"
                   R"("reason":"Development keys","schemaVersion":"vantle.project-keys.v1"}])");
        for (const auto& [field, value] : {std::pair<std::string, std::string>{"API_KEY", projectKey}, {"WEBHOOK_SECRET", webhookKey}}) {
            const DeviceRun key = runWith(lost(), tool, {"keys", "ingest", "payments", field, "--from-stdin"}, value + "\n");
            ASSERT_EQ(key.status, 0) << field << " " << runText(key);
        }

        group_ = confirmBothDevicesInPerson(seedOneGroupOfTwoParties());
        const BridgeDate when = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        const Organization organization(
            group_.id, "Payments Team", "party-alice", {OrganizationProject(group_.project, "Payments", std::nullopt)},
            {OrganizationMembership("party-alice", "Alice", OrganizationRole::admin, std::nullopt, std::nullopt, when),
             OrganizationMembership("party-bob", "Bob", OrganizationRole::custodian, std::nullopt, std::nullopt, when)},
            std::nullopt, when, when);
        testing::writeProtectedAsOwn(lost(), lost().protectedFolder() / "Organizations/v1/organizations.json",
                                     stringOf(BridgeJSON::encode(BridgeJSON::documentArray(std::vector<Organization>{organization}))));
        const DeviceRun organizations = runWith(lost(), app, {"--organization-list"}, "");
        ASSERT_EQ(organizations.status, 0) << runText(organizations);
        ASSERT_NE(organizations.out.find("Payments Team"), std::string::npos) << organizations.out;
    }

    // An operator credential whose value exists nowhere else, set as the person sets one: the
    // tool asks, the running app's prompt takes the typed value.
    void setOperatorCredential(const std::string& name, const std::string& value) {
        ChildProcessOptions options =
            asDevice(lost(), tool, {"operator", "set", name, "--reason", "lost computer"}, ownerVariables(lost()));
        options.standardOutput = ChildStream::pipe();
        ChildProcess request = ChildProcess::spawn(options);
        std::string prompt;
        // The title bar's width elides a long name in its middle: its start and end stay.
        const std::string titled = "^Operator Credential .+ " + name.substr(0, 5) + ".*" + name.substr(name.size() - 5) + "$";
        ASSERT_TRUE(eventually(60s, [&] { return !(prompt = lost().display().firstVisibleWindow(titled)).empty(); }))
            << "no prompt for " << name << "\n"
            << readText(lost().appLog());
        lost().display().xdotool({"windowfocus", "--sync", prompt});
        lost().display().xdotool({"type", "--delay", "30", value});
        lost().display().saveScreen("lost-0-" + name, "VANTLE_RECOVERY_SCREENSHOTS");
        key(lost(), "Return");
        if (!eventually(20s, [&] { return lost().display().visibleWindows(titled).empty(); }))
            lost().display().saveScreen("lost-0-stuck-" + name, "VANTLE_RECOVERY_SCREENSHOTS");
        const ChildExitStatus status = request.waitOrForceEnd(60s);
        std::string out;
        char buffer[4096];
        for (ssize_t got; (got = ::read(request.standardOutput(), buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(got));
        ASSERT_TRUE(status.exited && status.code == 0) << name << " was not set: " << status.code << " " << out << "\n"
                                                       << readText(lost().appLog());
        EXPECT_EQ(out.find(value), std::string::npos) << "the tool's receipt holds the value";
    }

    // Sets up personal recovery in the running app's Recovery window into two folders and types
    // back the words the helper shows (those of `root`), until the helper ends.
    void enrollThroughTheRecoveryWindow(const fs::path& first, const fs::path& second, const std::string& root) {
        // Set up personal recovery in the running app's Recovery window.
        writeAsOwn(lost(), lost().home() / ".local/share/Vantle/commands/open-recovery", "1");
        std::string window;
        ASSERT_TRUE(eventually(60s, [&] { return !(window = lost().display().firstVisibleWindow("^Recovery$")).empty(); }))
            << "the Recovery window did not open\n"
            << readText(lost().appLog());
        lost().display().saveScreen("lost-1-recovery-window", "VANTLE_RECOVERY_SCREENSHOTS");
        // "Re&covery backup" (the window gives its controls their letters in tab order; R goes to
        // "Record existing phrase") opens its menu at its first entry, which sets up personal
        // recovery.
        // Keys typed into a window the X server has not yet given the focus are lost, so when no
        // helper runs after a while the keys go in again; never while one runs, which would be a
        // second ceremony.
        std::string helper;
        bool helperShown = false;
        for (int attempt = 0; attempt < 3 && !helperShown; ++attempt) {
            if (attempt > 0 && (helperRunning(lost()) || lost().display().visibleWindows("^Recovery$").empty())) {
                helperShown = eventually(40s, [&] { return !(helper = lost().display().firstVisibleWindow("^Vantle Recovery$")).empty(); });
                break;
            }
            lost().display().xdotool({"windowfocus", "--sync", window});
            key(lost(), "alt+c");
            std::this_thread::sleep_for(500ms);
            lost().display().saveScreen("lost-2-backup-menu", "VANTLE_RECOVERY_SCREENSHOTS");
            key(lost(), "Return");
            helperShown = eventually(20s, [&] { return !(helper = lost().display().firstVisibleWindow("^Vantle Recovery$")).empty(); });
        }
        if (!helperShown) lost().display().saveScreen("lost-2-stuck-no-helper", "VANTLE_RECOVERY_SCREENSHOTS");
        ASSERT_TRUE(helperShown) << "the recovery helper did not show (its process " << (helperRunning(lost()) ? "runs" : "does not run")
                                 << "); windows shown: " << windowNames(lost()) << "\n"
                                 << readText(lost().appLog());
        lost().display().xdotool({"windowfocus", "--sync", helper});
        lost().display().saveScreen("lost-3-helper", "VANTLE_RECOVERY_SCREENSHOTS");
        // "Choose Two Folders…" has the focus; Qt's own panel takes the two folders by name.
        key(lost(), "space");
        std::string panel;
        const bool panelShown =
            eventually(30s, [&] { return !(panel = lost().display().firstVisibleWindow("Choose Two Recovery Backup Folders")).empty(); });
        if (!panelShown) lost().display().saveScreen("lost-3-stuck-no-panel", "VANTLE_RECOVERY_SCREENSHOTS");
        ASSERT_TRUE(panelShown);
        lost().display().xdotool({"windowfocus", "--sync", panel});
        typeFolder(lost(), "\"" + first.string() + "\" \"" + second.string() + "\"");
        key(lost(), "Return");
        ASSERT_TRUE(eventually(30s, [&] { return lost().display().visibleWindows("Choose Two Recovery Backup Folders").empty(); }));
        // The words show once both copies are proven; both folders then hold the vault.
        const bool written = eventually(60s, [&] { return fs::exists(first / "vault.json") && fs::exists(second / "vault.json"); });
        if (!written) lost().display().saveScreen("lost-4-not-written", "VANTLE_RECOVERY_SCREENSHOTS");
        ASSERT_TRUE(written) << "the vault was not written to both folders";
        lost().display().xdotool({"windowfocus", "--sync", helper});
        lost().display().saveScreen("lost-4-words-shown", "VANTLE_RECOVERY_SCREENSHOTS");
        type(lost(), words(root));
        lost().display().saveScreen("lost-5-words-typed", "VANTLE_RECOVERY_SCREENSHOTS");
        key(lost(), "Return");
        ASSERT_TRUE(endedAfterDone(
            lost(), [&] { return lost().display().visibleWindows("^Vantle Recovery$").empty(); }, 90s))
            << "the helper did not end after the words were confirmed\n"
            << readText(lost().appLog());
        lost().display().saveScreen("lost-6-enrolled", "VANTLE_RECOVERY_SCREENSHOTS");
    }

    // Whether a recovery helper runs as the device's user.
    static bool helperRunning(const Device& device) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            struct stat process {};
            if (::stat(entry.path().c_str(), &process) != 0 || process.st_uid != device.user().uid()) continue;
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name.starts_with("VantleRecovery")) return true;
        }
        return false;
    }
    // The names of the windows the device's display shows, for a failure's message.
    static std::string windowNames(Device& device) {
        std::istringstream ids(device.display().visibleWindows("."));
        std::string names;
        for (std::string id; std::getline(ids, id);) {
            if (id.empty()) continue;
            std::string name = stringOf(device.display().xdotool({"getwindowname", id}).standardOutput);
            while (!name.empty() && name.back() == '\n') name.pop_back();
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
        }
        return names.empty() ? "none" : names;
    }
    // The device key id the app's continuity lane reports for this device (it never makes a key);
    // empty when it reports none.
    std::string localDeviceKeyId(const Device& device) {
        const DeviceRun run = runWith(device, app, {"--peer-continuity", "--project", group_.project}, "");
        try {
            const nlohmann::json receipt = nlohmann::json::parse(run.out);
            if (receipt.contains("localDeviceKeyId") && receipt.at("localDeviceKeyId").is_string())
                return receipt.at("localDeviceKeyId").get<std::string>();
        } catch (const std::exception&) {
        }
        ADD_FAILURE() << "no device key reported: " << runText(run);
        return {};
    }
    // Types text into the focused window of the display.
    static void type(Device& device, const std::string& text) { device.display().xdotool({"type", "--delay", "2", text}, 120s); }
    // A folder typed into Qt's folder panel: its completer matches the text as it arrives and, fed
    // faster than it keeps up on a loaded machine, puts its own quoted names into the field, so the
    // path goes in at a pace the panel follows.
    static void typeFolder(Device& device, const std::string& text) {
        device.display().xdotool({"type", "--delay", "40", text}, 120s);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    static void key(Device& device, const std::string& keys) { device.display().xdotool({"key", keys}); }
    // A ceremony ends on the helper's screen that says what now holds, whose Done ends the run.
    static bool endedAfterDone(Device& device, const std::function<bool()>& ended, std::chrono::seconds limit,
                               const std::function<bool()>& stop = {}) {
        return device.display().endedAfterDone("^Vantle Recovery$", ended, limit, stop);
    }

    static std::string words(const std::string& rootHex = fixedRoot) {
        const SecretBytes root = *Hex::decodeSecret(rootHex);
        const SecretBytes encoded = RecoveryMnemonic::encode(root.exposedView());
        return std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    }

    // The word sequences and the root that must lie in no file: the whole phrase, each run of four
    // words, and the root in raw bytes and hex.
    std::vector<std::string> leakTexts() const {
        std::vector<std::string> texts = {words(), stringOf(*Hex::decode(fixedRoot)), fixedRoot};
        std::vector<std::string> list;
        std::istringstream split(words());
        for (std::string word; split >> word;) list.push_back(word);
        for (std::size_t i = 0; i + 4 <= list.size(); ++i)
            texts.push_back(list[i] + " " + list[i + 1] + " " + list[i + 2] + " " + list[i + 3]);
        return texts;
    }

    // The first computer as the crash tests need it: its registries, an operator credential, and
    // personal recovery set up into both backup folders; its app stopped.
    void enrollTheFirstComputer() {
        storeTheFirstComputersRegistries();
        if (HasFatalFailure()) return;
        startApp(lost(),
                 {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers(lost()).string(), std::string("VANTLE_TEST_PHRASE_ENTROPY=") + fixedRoot});
        if (HasFatalFailure()) return;
        setOperatorCredential("apple-notary-password", notaryPassword);
        if (HasFatalFailure()) return;
        enrollThroughTheRecoveryWindow(backups_[0], backups_[1], fixedRoot);
        if (HasFatalFailure()) return;
        lost().stopApp();
    }

    // A new computer of its own (a new user, its display running) to which the backup folder goes.
    Device& anotherNewComputer(const fs::path& backup, const std::string& label) {
        others_.push_back(std::make_unique<Device>(newBase_->path(), label));
        Device& device = *others_.back();
        handOver(backup, device);
        allowOwner(device);
        EXPECT_TRUE(device.display().start("1280x900x24"));
        return device;
    }
    static void handOver(const fs::path& backup, const Device& device) {
        for (const auto& entry : fs::recursive_directory_iterator(backup))
            ASSERT_EQ(::lchown(entry.path().c_str(), device.user().uid(), device.user().gid()), 0);
        ASSERT_EQ(::chown(backup.c_str(), device.user().uid(), device.user().gid()), 0);
    }

    // What one restore through the helper on the device's display gave: the app's exit and output,
    // and whether the helper still showed when the test stopped waiting for it.
    struct RestoreRun {
        ChildExitStatus ended;
        std::string out;
        bool helperStayed = false;
    };

    // The restore as the person runs it, from `folder` with the first computer's words typed into
    // the helper, the app run with `extra` in its environment. With `expectEnd` false the helper
    // is expected to refuse and stay: it is closed after a while and the run's end returned.
    RestoreRun restoreThroughTheHelper(Device& device, const fs::path& folder, std::vector<std::string> extra = {}, bool expectEnd = true) {
        extra.push_back("VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers(device).string());
        extra.push_back("DISPLAY=" + device.display().name());
        ChildProcessOptions options = asDevice(device, app, {"--recovery-restore", "--vault", folder.string()}, extra);
        options.standardOutput = ChildStream::pipe();
        ChildProcess running = ChildProcess::spawn(options);
        RestoreRun result;
        std::string window;
        if (!eventually(60s, [&] { return !(window = device.display().firstVisibleWindow("^Vantle Recovery$")).empty(); })) {
            ADD_FAILURE() << "the restore helper did not show";
            result.ended = running.waitOrForceEnd(1s);
            return result;
        }
        device.display().xdotool({"windowfocus", "--sync", window});
        key(device, "space");
        std::string panel;
        if (!eventually(30s, [&] { return !(panel = device.display().firstVisibleWindow("Choose Recovery Vault")).empty(); })) {
            ADD_FAILURE() << "the vault panel did not show";
            result.ended = running.waitOrForceEnd(1s);
            return result;
        }
        device.display().xdotool({"windowfocus", "--sync", panel});
        typeFolder(device, folder.string());
        key(device, "Return");
        EXPECT_TRUE(eventually(30s, [&] { return device.display().visibleWindows("Choose Recovery Vault").empty(); }));
        closeFolderPanels(device);
        device.display().xdotool({"windowfocus", "--sync", window});
        key(device, "Tab");
        std::optional<ChildExitStatus> ended;
        // Typed again until the helper takes them: words typed while it still works are lost, and
        // words typed into a panel that came up meanwhile went into its folder field. The field is
        // emptied first, so that a part typed before is not kept in front of the words.
        for (int attempt = 0; attempt < (expectEnd ? 3 : 1) && !ended; ++attempt) {
            if (attempt > 0 && closeFolderPanels(device)) {
                device.display().xdotool({"windowfocus", "--sync", window});
                key(device, "Tab");
            }
            device.display().xdotool({"windowfocus", "--sync", window});
            key(device, "ctrl+a");
            type(device, words());
            key(device, "Return");
            if (expectEnd ? endedAfterDone(
                                device, [&] { return !running.isRunning(); }, 45s)
                          : eventually(20s, [&] { return !running.isRunning(); }))
                ended = running.waitOrForceEnd(10s);
        }
        if (!ended) {
            result.helperStayed = !device.display().visibleWindows("^Vantle Recovery$").empty();
            device.display().saveScreen("lost-restore-stayed", "VANTLE_RECOVERY_SCREENSHOTS");
            if (!expectEnd) closeTheHelper(device);
            ended = running.waitOrForceEnd(30s);
        }
        result.ended = *ended;
        char buffer[4096];
        for (ssize_t got; (got = ::read(running.standardOutput(), buffer, sizeof buffer)) > 0;)
            result.out.append(buffer, static_cast<std::size_t>(got));
        return result;
    }

    // Closes the helper's folder panels that show, a panel's message first: a key that reached
    // "Choose Vault…" again under load opens another panel, which takes what is typed next (a
    // word typed into it brings up "Directory not found"). Looks for one over a second and a half,
    // as one may still come up from a key typed before. Whether there was one: the focus is then
    // back on "Choose Vault…", which opened it.
    static bool closeFolderPanels(Device& device) {
        bool closed = false;
        for (int round = 0; round < 8; ++round) {
            std::string panel;
            if (!eventually(1500ms, [&] { return !(panel = device.display().firstVisibleWindow("Choose Recovery Vault")).empty(); }))
                return closed;
            device.display().xdotool({"windowfocus", "--sync", panel});
            key(device, "Escape");
            closed = true;
            (void)eventually(10s, [&] { return device.display().firstVisibleWindow("Choose Recovery Vault") != panel; });
        }
        ADD_FAILURE() << "the helper's folder panels did not close";
        return closed;
    }

    // The next generation of the vault in the folder, as a later writer of the same vault would
    // commit it (the test knows the words, so it opens the vault itself); its head.
    static RecoveryVaultHead advanceTheVault(const fs::path& folder) {
        const SecretBytes root = *Hex::decodeSecret(fixedRoot);
        const SecretBytes uvr = RecoveryVaultContractValidator::unwrapUVR(bytesOf(readText(folder / "vault.json")), root.exposedView());
        RecoveryVaultStore store(folder);
        const RecoveryVaultGenerationPackage current = store.currentGenerationPackage(uvr.exposedView());
        RecoveryVaultNextGenerationSecrets secrets;
        secrets.snapshotDEKWrapSalt = Bytes(32, 0x5a);
        secrets.snapshotDEK = SecretBytes(Bytes(32, 0x6b));
        secrets.snapshotDEKWrapNonce = Bytes(12, 0x7c);
        secrets.snapshotNonce = Bytes(12, 0x8d);
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        RecoveryVaultNextGeneration next =
            RecoveryVaultBuilder::nextGeneration(current, uvr.exposedView(), now, std::string(43, 'A'), secrets);
        next.snapshotPlaintext.wipe();
        return store.commit(next.package, uvr.exposedView()).head;
    }

    // The personal Recovery Phrase made in the helper as `--phrase-create --personal` runs it: the
    // words of `root` shown, typed back one to a field, and the success screen closed.
    void createPersonalPhrase(Device& device, const std::string& root) {
        ChildProcessOptions options = asDevice(device, app, {"--phrase-create", "--personal"},
                                               {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers(device).string(),
                                                "DISPLAY=" + device.display().name(), "VANTLE_TEST_PHRASE_ENTROPY=" + root});
        options.standardOutput = ChildStream::pipe();
        ChildProcess creating = ChildProcess::spawn(options);
        std::string window;
        ASSERT_TRUE(eventually(60s, [&] { return !(window = device.display().firstVisibleWindow("^Vantle Recovery$")).empty(); }))
            << "the helper showed no window";
        device.display().xdotool({"windowfocus", "--sync", window});
        std::this_thread::sleep_for(400ms);
        // "I've saved it — Continue" has the focus first.
        key(device, "space");
        std::this_thread::sleep_for(300ms);
        std::istringstream split(words(root));
        for (std::string word; split >> word;) {
            device.display().xdotool({"type", "--delay", "5", word});
            key(device, "Tab");
        }
        const auto placed = device.display().geometry(window);
        device.display().click(placed, placed.at("WIDTH") - 74, placed.at("HEIGHT") - 32);
        // The success screen closes with its default button.
        ASSERT_TRUE(eventually(
            60s,
            [&] {
                if (!creating.isRunning()) return true;
                key(device, "space");
                return false;
            },
            1000ms))
            << "the phrase was not created";
        std::string out;
        char buffer[4096];
        for (ssize_t got; (got = ::read(creating.standardOutput(), buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(got));
        const ChildExitStatus status = creating.wait();
        ASSERT_TRUE(status.exited && status.code == 0) << out;
    }

    // A lane of the app killed once a hidden sibling starting with `prefix` appears in `folder`
    // (its run has begun writing); whether it was killed there, not ended on its own.
    bool killedPartWay(const Device& device, const std::vector<std::string>& arguments, const fs::path& folder, const std::string& prefix) {
        // Only a sibling of this run counts, not one an earlier killed run left.
        const std::vector<std::string> earlier = entriesStartingWith(folder, prefix);
        ChildProcessOptions options = asDevice(device, app, arguments, ownerVariables(device));
        options.standardOutput = ChildStream::pipe();
        ChildProcess running = ChildProcess::spawn(options);
        auto begun = [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                const std::string name = entry.path().filename().string();
                if (!name.starts_with(prefix) || std::find(earlier.begin(), earlier.end(), name) != earlier.end()) continue;
                if (fs::is_directory(entry.path(), error) ? !fs::is_empty(entry.path(), error) : fs::file_size(entry.path(), error) > 0)
                    return true;
            }
            return false;
        };
        const bool seen = eventually(
                              120s, [&] { return begun() || !running.isRunning(); }, 2ms) &&
                          running.isRunning();
        if (seen) ::kill(running.pid(), SIGKILL);
        const ChildExitStatus status = running.waitOrForceEnd(30s);
        if (!seen) {
            std::string out;
            char buffer[4096];
            for (ssize_t got; (got = ::read(running.standardOutput(), buffer, sizeof buffer)) > 0;)
                out.append(buffer, static_cast<std::size_t>(got));
            ADD_FAILURE() << "the run ended on its own (" << status.code << "): " << out;
        }
        return seen && !status.exited && status.signal == SIGKILL;
    }
    static std::vector<std::string> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path().filename().string());
        return found;
    }

    // The person closes the helper window (Escape is its "Close") once it has said what went wrong.
    void closeTheHelper(Device& device) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::string window = device.display().firstVisibleWindow("^Vantle Recovery$");
            if (window.empty()) return;
            device.display().xdotool({"windowfocus", "--sync", window});
            key(device, "Escape");
            if (eventually(20s, [&] { return device.display().visibleWindows("^Vantle Recovery$").empty(); })) return;
        }
        ADD_FAILURE() << "the helper did not close";
    }

    // Every value, key and registry of the first computer reads back on the device.
    void expectEverythingBack(const Device& device) {
        EXPECT_EQ(readThroughPipe(device, {"operator", "read", "apple-notary-password"}).out, notaryPassword + "\n");
        EXPECT_EQ(readThroughPipe(device, {"keys", "read", "payments", "API_KEY"}).out, projectKey + "\n");
        EXPECT_EQ(readThroughPipe(device, {"keys", "read", "payments", "WEBHOOK_SECRET"}).out, webhookKey + "\n");
        const DeviceRun groups = runWith(device, tool, {"group", "list"}, "");
        EXPECT_NE(groups.out.find(group_.id), std::string::npos) << runText(groups);
        const DeviceRun organizations = runWith(device, app, {"--organization-list"}, "");
        EXPECT_NE(organizations.out.find("Payments Team"), std::string::npos) << runText(organizations);
        EXPECT_TRUE(fs::exists(device.protectedFolder() / "Groups/v1/groups.json"));
    }

    // Nothing of the first computer on the device: no registry, no journal of a restore.
    void expectNothingRestored(const Device& device) {
        EXPECT_FALSE(fs::exists(device.protectedFolder() / "Groups/v1/groups.json")) << "the group registry is back by half";
        EXPECT_FALSE(fs::exists(device.protectedFolder() / "Organizations/v1/organizations.json"))
            << "the organization registry is back by half";
        EXPECT_FALSE(fs::exists(device.home() / ".local/share/Vantle/ProjectKeys/v1/projects.json"))
            << "the project-key registry is back by half";
        EXPECT_EQ(readThroughPipe(device, {"operator", "read", "apple-notary-password"}).out.find(notaryPassword), std::string::npos);
    }

    std::vector<std::unique_ptr<Device>> others_;
    SecretGroup group_;
    std::optional<testing::TemporaryFolder> disks_, newBase_;
    fs::path mountRoot_;
    // When the test began: the shared temporary folder is searched for what changed since.
    const vantle::testing::SearchStart began_ = vantle::testing::SearchStart::now();
    std::vector<fs::path> mounted_, covered_, backups_;
    std::unique_ptr<Device> replacement_;
};

TEST_F(LostComputer, ItsStateComesBackOnANewComputerFromOneBackupFolderWithTheTwentyFourWords) {
    storeTheFirstComputersRegistries();
    if (HasFatalFailure()) return;
    const std::string oldKeyId = lost().keyId();
    startApp(lost(),
             {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers(lost()).string(), std::string("VANTLE_TEST_PHRASE_ENTROPY=") + fixedRoot});
    if (HasFatalFailure()) return;
    setOperatorCredential("apple-notary-password", notaryPassword);
    if (HasFatalFailure()) return;

    enrollThroughTheRecoveryWindow(backups_[0], backups_[1], fixedRoot);
    if (HasFatalFailure()) return;
    const DeviceIdentity oldKey = deviceKeyOf(lost());
    lost().stopApp();

    // The computer is lost: its home and its protected state are gone.
    for (const fs::path& folder : {lost().home(), lost().stateRoot(), lost().runtimeRoot()}) fs::remove_all(folder);

    // The backup disks go to the new computer, whose user owns what they hold; the first is damaged.
    for (const auto& entry : fs::recursive_directory_iterator(backups_[1]))
        ASSERT_EQ(::lchown(entry.path().c_str(), replacement().user().uid(), replacement().user().gid()), 0);
    ASSERT_EQ(::chown(backups_[1].c_str(), replacement().user().uid(), replacement().user().gid()), 0);
    {
        std::fstream vault(backups_[0] / "vault.json", std::ios::in | std::ios::out | std::ios::binary);
        vault.seekp(0);
        vault.write("XXXXXXXX", 8);
    }

    // The restore on the new computer, from the second folder, through the helper on its display.
    allowOwner(replacement());
    ASSERT_TRUE(replacement().display().start("1280x900x24"));
    Device& fresh = replacement();
    ChildProcessOptions restore =
        asDevice(fresh, app, {"--recovery-restore", "--vault", backups_[1].string()},
                 {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers(fresh).string(), "DISPLAY=" + fresh.display().name()});
    restore.standardOutput = ChildStream::pipe();
    ChildProcess running = ChildProcess::spawn(restore);
    std::string restoreWindow;
    ASSERT_TRUE(eventually(60s, [&] { return !(restoreWindow = fresh.display().firstVisibleWindow("^Vantle Recovery$")).empty(); }))
        << "the restore helper did not show";
    fresh.display().xdotool({"windowfocus", "--sync", restoreWindow});
    key(fresh, "space");
    std::string vaultPanel;
    ASSERT_TRUE(eventually(30s, [&] { return !(vaultPanel = fresh.display().firstVisibleWindow("Choose Recovery Vault")).empty(); }));
    fresh.display().xdotool({"windowfocus", "--sync", vaultPanel});
    typeFolder(fresh, backups_[1].string());
    fresh.display().saveScreen("lost-7-vault-typed", "VANTLE_RECOVERY_SCREENSHOTS");
    key(fresh, "Return");
    const bool vaultChosen = eventually(30s, [&] { return fresh.display().visibleWindows("Choose Recovery Vault").empty(); });
    if (!vaultChosen) fresh.display().saveScreen("lost-7-stuck-vault-panel", "VANTLE_RECOVERY_SCREENSHOTS");
    ASSERT_TRUE(vaultChosen);
    // Under load the Return that chose the folder can reach the window's own "Choose Vault…"
    // once the panel has gone and open it again; every panel that comes up is cancelled, which
    // changes nothing.
    closeFolderPanels(fresh);
    fresh.display().xdotool({"windowfocus", "--sync", restoreWindow});
    key(fresh, "Tab");

    // One word wrong: refused, and nothing of the old computer reaches the new one.
    std::vector<std::string> typed;
    {
        std::istringstream split(words());
        for (std::string word; split >> word;) typed.push_back(word);
    }
    ASSERT_EQ(typed.size(), 24u);
    typed[7] = typed[7] == "zoo" ? "abandon" : "zoo";
    std::string wrong;
    for (const std::string& word : typed) wrong += (wrong.empty() ? "" : " ") + word;
    type(fresh, wrong);
    key(fresh, "Return");
    fresh.display().saveScreen("lost-7-wrong-word", "VANTLE_RECOVERY_SCREENSHOTS");
    EXPECT_TRUE(running.isRunning()) << "a phrase with a wrong word ended the restore";
    EXPECT_FALSE(fs::exists(fresh.protectedFolder() / "Groups/v1/groups.json")) << "a wrong phrase restored the group";

    // The right words: typed again until the helper takes them (a word typed while the helper
    // still worked on the wrong phrase is lost, and that phrase is refused as the first was; words
    // typed into a panel that came up meanwhile went into its folder field, and the window's own
    // Return then reaches that panel, not the helper). The field is emptied first, so that a part
    // typed before is not kept in front of the words.
    std::optional<ChildExitStatus> ended;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        const bool panelClosed = closeFolderPanels(fresh);
        fresh.display().xdotool({"windowfocus", "--sync", restoreWindow});
        if (panelClosed) key(fresh, "Tab");
        key(fresh, "ctrl+a");
        type(fresh, words());
        key(fresh, "Return");
        // A panel that shows took the words: they are typed again once it is closed.
        if (endedAfterDone(
                fresh, [&] { return !running.isRunning(); }, 45s,
                [&] { return !fresh.display().visibleWindows("Choose Recovery Vault").empty(); }))
            ended = running.waitOrForceEnd(10s);
    }
    if (!ended) ended = running.waitOrForceEnd(1s);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(running.standardOutput(), buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));
    ASSERT_TRUE(ended->exited && ended->code == 0) << out;
    const nlohmann::json receipt = nlohmann::json::parse(out);
    EXPECT_EQ(receipt.at("schemaVersion"), "vantle.recovery-restore.v1");
    EXPECT_EQ(receipt.at("status"), "restored");
    for (const std::string& value : {notaryPassword, projectKey, webhookKey, words().substr(0, 24)})
        EXPECT_EQ(out.find(value), std::string::npos) << "the receipt holds a restored value";

    // The fresh identity the restore wrote, as the app's continuity lane reports it (a lookup that
    // never makes a key) before any other lane has run. Behind the custody broker the key lies in
    // a custody record only the app reaches, so the app is asked rather than a file read.
    const std::string restoredKeyId = localDeviceKeyId(fresh);
    EXPECT_FALSE(restoredKeyId.empty()) << "the restore left no device key where the app looks";
    EXPECT_NE(restoredKeyId, oldKeyId) << "the restore brought the lost computer's device key back";

    // Everything the person stored reads back byte for byte through `vantle`.
    EXPECT_EQ(readThroughPipe(fresh, {"operator", "read", "apple-notary-password"}).out, notaryPassword + "\n");
    EXPECT_EQ(readThroughPipe(fresh, {"keys", "read", "payments", "API_KEY"}).out, projectKey + "\n");
    EXPECT_EQ(readThroughPipe(fresh, {"keys", "read", "payments", "WEBHOOK_SECRET"}).out, webhookKey + "\n");
    const DeviceRun groups = runWith(fresh, tool, {"group", "list"}, "");
    EXPECT_EQ(groups.status, 0) << runText(groups);
    EXPECT_NE(groups.out.find(group_.id), std::string::npos) << groups.out;
    const DeviceRun organizations = runWith(fresh, app, {"--organization-list"}, "");
    EXPECT_NE(organizations.out.find("Payments Team"), std::string::npos) << runText(organizations);

    // The device identity is new, and nobody's registry holds it: the restored group names the
    // lost computer's device, so this computer is none of the group's devices until the peers
    // confirm it again. Its presence list (through the stand-in relay) shows no row as its own,
    // and the peer's registry knows only the lost computer's key.
    const DeviceRun presence = runWith(fresh, app, {"--presence-list"}, "");
    ASSERT_EQ(presence.status, 0) << runText(presence);
    const nlohmann::json people = nlohmann::json::parse(presence.out).at("people");
    ASSERT_EQ(people.size(), 2u) << presence.out;
    for (const nlohmann::json& person : people) EXPECT_EQ(person.at("isLocal"), false) << person.dump();
    // The identity this computer's lanes now sign with: the one the restore wrote, no other made.
    const std::string newKeyId = localDeviceKeyId(fresh);
    EXPECT_EQ(newKeyId, restoredKeyId) << "the lanes after the restore made another device key";
    EXPECT_NE(newKeyId, oldKey.publicKey().keyID());
    for (const Device* device : {&fresh, &peer()}) {
        std::vector<std::string> rows;
        for (const SecretGroup& group : readRegistry(*device))
            for (const Party& party : group.parties)
                for (const DeviceKeyReference& row : party.devices) rows.push_back(row.id);
        EXPECT_NE(std::find(rows.begin(), rows.end(), oldKeyId), rows.end()) << device->user().name();
        EXPECT_EQ(std::find(rows.begin(), rows.end(), newKeyId), rows.end()) << device->user().name();
    }

    // No word sequence and no root in any file the run could have touched. The test's own source
    // and build hold the entropy it fixes: when they lie in the temporary folder, they are left out.
    const std::vector<std::string> leaks = leakTexts();
    const std::vector<fs::path> ownTrees{fs::path(VANTLE_SOURCE_DIR), fs::path(VANTLE_BINARY_DIR)};
    for (const fs::path& folder : {lost().home(), fresh.home(), lost().stateRoot(), fresh.stateRoot(), peer().home(), peer().stateRoot(),
                                   mountRoot_, fs::path("/tmp")}) {
        // The run's own folders are searched whole, the disks mounted under them included; the
        // shared temporary folder only for what changed since the test began, on its own file
        // system, in the files of the three users every program of the run that saw the words ran
        // as (another build on the machine may be compiling this very file there).
        const bool shared = folder == fs::path("/tmp");
        const std::optional<testing::SearchStart> since = shared ? std::optional(began_) : std::nullopt;
        const std::vector<uid_t> owners =
            shared ? std::vector<uid_t>{lost().user().uid(), fresh.user().uid(), peer().user().uid()} : std::vector<uid_t>{};
        EXPECT_EQ(testing::filesHoldingOutside(folder, leaks, ownTrees, UINTMAX_MAX, since, owners), std::vector<fs::path>{}) << folder;
    }
}

// Personal recovery set up a second time on the same computer (the words leaked, a drive died),
// into two new empty folders: it completes, the new folders and the local store hold a vault that
// the new words open and the old words do not, the earlier folders are left as they were (their
// own words still open them), and the earlier local vault is kept aside, not deleted.
TEST_F(LostComputer, ASecondSetupIntoTwoNewFoldersReplacesTheFirstAndTheOldWordsDoNotOpenIt) {
    storeTheFirstComputersRegistries();
    if (HasFatalFailure()) return;
    const std::vector<std::string> owner = {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers(lost()).string()};
    auto startWith = [&](const char* root) {
        std::vector<std::string> variables = owner;
        variables.push_back(std::string("VANTLE_TEST_PHRASE_ENTROPY=") + root);
        startApp(lost(), variables);
    };
    startWith(fixedRoot);
    if (HasFatalFailure()) return;
    enrollThroughTheRecoveryWindow(backups_[0], backups_[1], fixedRoot);
    if (HasFatalFailure()) return;
    lost().stopApp();

    std::vector<fs::path> renewed;
    for (const fs::path& point : mounted_) {
        const fs::path folder = point / "Vantle Backup 2";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), lost().user().uid(), lost().user().gid()), 0);
        ::chmod(folder.c_str(), 0700);
        renewed.push_back(folder);
    }
    allowOwner(lost());
    startWith(renewedRoot);
    if (HasFatalFailure()) return;
    enrollThroughTheRecoveryWindow(renewed[0], renewed[1], renewedRoot);
    if (HasFatalFailure()) return;
    lost().stopApp();

    const SecretBytes oldRoot = *Hex::decodeSecret(fixedRoot);
    const SecretBytes newRoot = *Hex::decodeSecret(renewedRoot);
    auto descriptorOf = [](const fs::path& store) { return bytesOf(readText(store / "vault.json")); };
    const fs::path localStores = lost().home() / ".local/share/VantleRecoveryHelper/Vantle/PersonalRecovery";
    for (const fs::path& store : {renewed[0], renewed[1], localStores / "v1"}) {
        SCOPED_TRACE(store.string());
        const Bytes descriptor = descriptorOf(store);
        EXPECT_NO_THROW((void)RecoveryVaultContractValidator::unwrapUVR(descriptor, newRoot.exposedView()));
        EXPECT_ANY_THROW((void)RecoveryVaultContractValidator::unwrapUVR(descriptor, oldRoot.exposedView())) << "the old words open it";
    }
    for (const fs::path& store : backups_) {
        SCOPED_TRACE(store.string());
        EXPECT_NO_THROW((void)RecoveryVaultContractValidator::unwrapUVR(descriptorOf(store), oldRoot.exposedView()));
    }
    std::vector<fs::path> retired;
    for (const auto& entry : fs::directory_iterator(localStores))
        if (entry.path().filename().string().starts_with("v1.retired-")) retired.push_back(entry.path());
    ASSERT_EQ(retired.size(), 1u) << "the earlier local vault is not kept aside";
    EXPECT_NO_THROW((void)RecoveryVaultContractValidator::unwrapUVR(descriptorOf(retired[0]), oldRoot.exposedView()));
    EXPECT_FALSE(fs::exists(localStores / "v1.next")) << "the new vault was left staged";

    const std::vector<fs::path> ownTrees{fs::path(VANTLE_SOURCE_DIR), fs::path(VANTLE_BINARY_DIR)};
    EXPECT_EQ(testing::filesHoldingOutside(lost().home(), {words(renewedRoot), words(fixedRoot)}, ownTrees), std::vector<fs::path>{});
    EXPECT_EQ(testing::filesHoldingOutside(mountRoot_, {words(renewedRoot), words(fixedRoot)}, ownTrees), std::vector<fs::path>{});
}

// A restore killed at each step of its write, on a new computer each: the app killed at each of
// the writer's crash points, and the helper killed once it sent the records. Whatever the point,
// the next start leaves all or nothing: before the last item it rolls everything back (no
// registry is left by half) and the person's retry brings everything back; after it, it rolls
// forward. The helper gone after the records is a restore, reported as "restored".
TEST_F(LostComputer, ARestoreKilledAtEachStepIsWholeAfterTheNextStartOrTheRetry) {
    enrollTheFirstComputer();
    if (HasFatalFailure()) return;
    enum class Next { rolledBack, rolledForward, restored };
    struct Row {
        const char* point;
        Next next;
    };
    const Row rows[] = {
        {"recovery-writer.after-prepare", Next::rolledBack},   {"recovery-writer.after-registry-file", Next::rolledBack},
        {"recovery-writer.after-item", Next::rolledBack},      {"recovery-writer.after-device-item", Next::rolledForward},
        {"recovery-writer.after-verify", Next::rolledForward}, {"recovery-writer.after-commit", Next::rolledForward},
        {"recovery-helper.after-records", Next::restored},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.point);
        Device& fresh = anotherNewComputer(backups_[1], "crash-" + std::to_string(index++));
        if (HasFatalFailure()) return;
        const RestoreRun killed = restoreThroughTheHelper(fresh, backups_[1], {std::string("VANTLE_TEST_CRASH_POINT=") + row.point});
        if (row.next == Next::restored) {
            ASSERT_TRUE(killed.ended.exited && killed.ended.code == 0) << killed.out;
            const nlohmann::json receipt = nlohmann::json::parse(killed.out);
            EXPECT_EQ(receipt.at("status"), "restored") << killed.out;
            EXPECT_NE(receipt.at("note").get<std::string>().find("channel failed after the restore was committed"), std::string::npos)
                << killed.out;
            expectEverythingBack(fresh);
            EXPECT_TRUE(fs::exists(fresh.protectedFolder() / "RecoveryBackups/v1/known-head.json")) << "the restored head was lost";
            continue;
        }
        EXPECT_TRUE(!killed.ended.exited ? killed.ended.signal == SIGKILL : killed.ended.code == 137)
            << "the app was not killed at the point: " << killed.ended.code << " " << killed.out;
        // The helper, left without its app, says so; the person closes it.
        fresh.display().saveScreen(std::string("lost-crash-") + row.point, "VANTLE_RECOVERY_SCREENSHOTS");
        closeTheHelper(fresh);
        // The head the words opened was recorded before the first write: the kill keeps it.
        EXPECT_TRUE(fs::exists(fresh.protectedFolder() / "RecoveryBackups/v1/known-head.json")) << "the restored head was lost";
        // The next start settles what the kill left, before any lane runs.
        const DeviceRun next = runWith(fresh, app, {"--organization-list"}, "");
        EXPECT_EQ(next.status, 0) << runText(next);
        if (row.next == Next::rolledForward) {
            expectEverythingBack(fresh);
            // The person runs the restore again: everything is already back, so it succeeds,
            // writes nothing and says so.
            const RestoreRun again = restoreThroughTheHelper(fresh, backups_[1]);
            ASSERT_TRUE(again.ended.exited && again.ended.code == 0) << again.out;
            const nlohmann::json receipt = nlohmann::json::parse(again.out);
            EXPECT_EQ(receipt.at("status"), "restored") << again.out;
            EXPECT_EQ(receipt.value("alreadyWhole", false), true) << again.out;
            EXPECT_EQ(receipt.value("folder", std::string()), backups_[1].string()) << again.out;
            EXPECT_NE(receipt.at("note").get<std::string>().find("This computer already holds everything in this backup"),
                      std::string::npos)
                << again.out;
            expectEverythingBack(fresh);
            continue;
        }
        expectNothingRestored(fresh);
        const RestoreRun retry = restoreThroughTheHelper(fresh, backups_[1]);
        ASSERT_TRUE(retry.ended.exited && retry.ended.code == 0) << retry.out;
        EXPECT_EQ(nlohmann::json::parse(retry.out).at("status"), "restored") << retry.out;
        expectEverythingBack(fresh);
    }
}

// The backup folder is put back whole at an older generation (an agent, a restored disk image)
// after this computer restored a newer one: the computer knows the newer head, so the older
// folder is refused at its open, before anything reaches the writer. On a computer that never
// saw the newer head the same folder opens.
TEST_F(LostComputer, AFolderPutBackAtAnOlderGenerationIsRefusedAfterARestoreOfANewerOne) {
    enrollTheFirstComputer();
    if (HasFatalFailure()) return;
    const fs::path older = mounted_[1] / "generation-1";
    fs::copy(backups_[1], older, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const RecoveryVaultHead newer = advanceTheVault(backups_[1]);
    ASSERT_EQ(newer.generation, 2);

    Device& restored = anotherNewComputer(backups_[1], "newer");
    if (HasFatalFailure()) return;
    const RestoreRun first = restoreThroughTheHelper(restored, backups_[1]);
    ASSERT_TRUE(first.ended.exited && first.ended.code == 0) << first.out;
    ASSERT_EQ(nlohmann::json::parse(first.out).at("status"), "restored") << first.out;
    const fs::path known = restored.protectedFolder() / "RecoveryBackups/v1/known-head.json";
    ASSERT_TRUE(fs::exists(known)) << "the restored head is not kept";
    const nlohmann::json record = nlohmann::json::parse(readText(known));
    EXPECT_EQ(record.at("generation"), 2);
    EXPECT_EQ(record.at("manifestDigest"), newer.manifestDigest);

    // The folder replaced by its older self.
    fs::remove_all(backups_[1]);
    fs::rename(older, backups_[1]);
    handOver(backups_[1], restored);
    const RestoreRun refused = restoreThroughTheHelper(restored, backups_[1], {}, false);
    EXPECT_TRUE(refused.helperStayed) << "the older folder was not refused in the helper: " << refused.out;
    EXPECT_EQ(refused.out.find("conflicting restored state"), std::string::npos)
        << "the older folder was opened and reached the writer: " << refused.out;
    EXPECT_EQ(refused.out.find("\"restored\""), std::string::npos) << refused.out;

    // A computer that never saw generation 2 takes the folder as it is.
    Device& unaware = anotherNewComputer(backups_[1], "unaware");
    if (HasFatalFailure()) return;
    const RestoreRun opened = restoreThroughTheHelper(unaware, backups_[1]);
    ASSERT_TRUE(opened.ended.exited && opened.ended.code == 0) << opened.out;
    EXPECT_EQ(nlohmann::json::parse(opened.out).at("status"), "restored") << opened.out;
}

// A backup folder deleted while the computer still exists (an agent, a drive wiped) is seen at the
// first check after, the one the Recovery window makes when it opens: the folder's row says its
// copy is missing, and the record of the check is dated for the folder whose drive is here.
TEST_F(LostComputer, ADeletedBackupFolderShowsInTheRecoveryWindowAtItsNextCheck) {
    enrollTheFirstComputer();
    if (HasFatalFailure()) return;
    const fs::path record = lost().protectedFolder() / "RecoveryBackups/v1/backup-folders.json";
    auto checkedAt = [&](const std::string& role) -> std::int64_t {
        const nlohmann::json document = nlohmann::json::parse(readText(record));
        for (const nlohmann::json& folder : document.at("folders"))
            if (folder.at("role") == role) return folder.at("lastCheckedAt").get<std::int64_t>();
        return -1;
    };
    ASSERT_TRUE(fs::exists(record)) << "the enrollment recorded no backup folders";
    const std::int64_t enrolledAt = checkedAt("replica-a");
    ASSERT_GT(enrolledAt, 0) << readText(record);
    fs::remove_all(backups_[0]);
    // A second passes, so that the next check's date is another.
    std::this_thread::sleep_for(1100ms);

    startApp(lost(), {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers(lost()).string()});
    if (HasFatalFailure()) return;
    writeAsOwn(lost(), lost().home() / ".local/share/Vantle/commands/open-recovery", "1");
    ASSERT_TRUE(eventually(60s, [&] { return !lost().display().firstVisibleWindow("^Recovery$").empty(); }))
        << "the Recovery window did not open\n"
        << readText(lost().appLog());
    ASSERT_TRUE(eventually(60s, [&] { return checkedAt("replica-a") > enrolledAt; })) << "the window's check did not run";
    EXPECT_GT(checkedAt("replica-b"), enrolledAt);
    std::this_thread::sleep_for(1s);
    lost().display().saveScreen("lost-health-missing", "VANTLE_RECOVERY_SCREENSHOTS");
    lost().stopApp();
}

// Protected Files killed part way: an encryption leaves the archive written so far under a hidden
// name, a decryption the files decrypted so far. The next run for the same target removes what
// the killed one left before it writes its own, and then completes: nothing of the killed runs
// is left, and two kills in a row never pile up.
TEST_F(LostComputer, AProtectedFilesRunKilledPartWayLeavesNothingAfterTheNextRun) {
    allowOwner(lost());
    ASSERT_TRUE(lost().display().start("1280x900x24"));
    createPersonalPhrase(lost(), renewedRoot);
    if (HasFatalFailure()) return;

    // A folder outside the system's temporary tree, which the location safeguards refuse, large
    // enough that a run is seen part way, and one the device's user can reach: where the build lies
    // in /tmp the archive tests' base is root's closed home, so the folder goes below /mnt instead.
    fs::path base = testing::archiveWorkBase();
    for (fs::path above = base; !above.empty(); above = above.parent_path()) {
        struct stat info {};
        if (::stat(above.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            base = "/mnt";
            break;
        }
        if (above == above.root_path()) break;
    }
    testing::TemporaryFolder work("vt-lost-files", base);
    ASSERT_EQ(::chown(work.path().c_str(), lost().user().uid(), lost().user().gid()), 0);
    const fs::path folder = work.path() / "Docs";
    fs::create_directory(folder);
    std::string block(1048576, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int i = 0; i < 96; ++i) {
        block[0] = static_cast<char>(i);
        std::ofstream(folder / ("part-" + std::to_string(i)), std::ios::binary) << block;
    }
    for (const auto& entry : fs::recursive_directory_iterator(work.path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), lost().user().uid(), lost().user().gid()), 0);

    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string prefix;
        fs::path output;
    };
    const fs::path archive = work.path() / "Docs.vtarchive";
    const Row rows[] = {
        {"encrypt", {"--phrase-encrypt", "--personal", "--path", folder.string()}, ".Docs.vtarchive.vt-encrypt-", archive},
        {"decrypt", {"--phrase-decrypt", "--path", archive.string()}, ".Docs 2.vt-decrypt-", work.path() / "Docs 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(killedPartWay(lost(), row.arguments, work.path(), row.prefix)) << "the run was not seen part way";
        ASSERT_TRUE(killedPartWay(lost(), row.arguments, work.path(), row.prefix)) << "the run was not seen part way";
        EXPECT_EQ(entriesStartingWith(work.path(), row.prefix).size(), 1u) << "the killed runs' leftovers piled up";
        EXPECT_FALSE(fs::exists(row.output)) << "a killed run left its output under the final name";

        const DeviceRun next = runWith(lost(), app, row.arguments, "");
        ASSERT_EQ(next.status, 0) << runText(next);
        EXPECT_EQ(nlohmann::json::parse(next.out).at("destinationPath"), row.output.string()) << next.out;
        EXPECT_TRUE(fs::exists(row.output));
        EXPECT_EQ(entriesStartingWith(work.path(), row.prefix), std::vector<std::string>{}) << "the killed run's leftovers stayed";
    }
    EXPECT_EQ(readText(work.path() / "Docs 2/part-7"), readText(folder / "part-7"));
}

}  // namespace lostcomputere2e
}  // namespace vantle
