#pragma once

// Two computers of one group, played on one machine by two throw-away Unix users. Each user gets
// a home of its own, a protected-state stand-in of its own (a root folder it owns, with the
// user's own group as the protected group) and a runtime folder of its own, and runs the staged
// test-build app through setpriv, as that user and with exactly the environment given here.
// The stand-in relay runs in the test process on loopback; both users reach it at the relay base
// URL override and trust its certificate, which lies in a folder both can read.
//
// Making users takes root (CI runs the suite as root); elsewhere the test is skipped with the
// reason. setpriv keeps root's capabilities until its own exec, so it starts env, whose exec of
// the program is the user's own.
//
// seedOneGroupOfTwoParties() gives both registries one group, "Payments", of two parties: Alice
// with device A and Bob with device B. The device keys are the ones each user's own
// `Vantle --group-create` made, no public key is retained on any device row, and each registry
// file is that user's own 0600 file.

#include "Vantle/Groups/CustodyPairingStore.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleDeviceProtocol/CustodyPairingCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "standins/RelayStandIn.h"
#include "support/FileContents.h"
#include "support/GroupFixtures.h"
#include "support/SocketFiles.h"
#include "support/TemporaryFolder.h"
#include "support/TestSession.h"
#include "support/ThrowAwayUser.h"
#include "support/TrialInstallSettings.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::testing {

// The titles of the prompts the two apps open, as window name patterns: xdotool matches names
// byte by byte, so the dash of a secret request's title (three bytes) is matched loosely and the
// title is checked whole once found.
inline const std::string accessRequestedTitle = "^Access Requested$";
inline const std::string paymentsSecretRequestTitle = "^payments .* Secret Request$";

// What one run of a program as a device's user gave.
struct DeviceRun {
    int status = -1;  // exit status, or 128 + the signal
    std::string out, err;
};

// One of the two computers: its user and the folders that are its own.
class Device {
public:
    Device(const std::filesystem::path& base, const std::string& label) {
        if (!user_.made()) throw std::runtime_error("useradd did not make the user for " + label);
        folder_ = base / label;
        std::filesystem::create_directories(folder_);
        ::chmod(folder_.c_str(), 0755);
        // The computer's install settings live below a root of root's own (writeInstallSetting).
        std::filesystem::create_directories(installRoot());
        ::chmod(installRoot().c_str(), 0755);
        for (const std::filesystem::path& own : {home(), stateRoot(), runtimeRoot()}) {
            std::filesystem::create_directories(own);
            if (::chown(own.c_str(), user_.uid(), user_.gid()) != 0 || ::chmod(own.c_str(), 0700) != 0)
                throw std::runtime_error("could not hand " + own.string() + " to " + user_.name());
        }
    }
    ~Device() { stopApp(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const ThrowAwayUser& user() const { return user_; }
    std::filesystem::path home() const { return folder_ / "home"; }
    std::filesystem::path stateRoot() const { return folder_ / "state"; }
    std::filesystem::path runtimeRoot() const { return folder_ / "run"; }
    // The trial install root whose settings (relay server, connector host) this computer reads.
    std::filesystem::path installRoot() const { return folder_ / "install"; }
    // The user's folder of the protected state, and a store's folder in it (made by the app).
    std::filesystem::path protectedFolder() const { return stateRoot() / std::to_string(user_.uid()); }
    std::filesystem::path registryFolder() const { return protectedFolder() / "Groups/v1"; }
    std::filesystem::path pairingRecordsFolder() const { return protectedFolder() / "CustodyPairing/v1"; }
    std::filesystem::path defaultsFile() const { return home() / ".config/Vantle/defaults.json"; }
    std::filesystem::path presenceFolder() const { return home() / ".local/share/Vantle/Presence/v1"; }
    // The protected folders of the assist and outbound trust records, below the state root.
    std::filesystem::path assistRecordsFolder() const { return stateRoot() / std::to_string(user_.uid()) / "Assist/v1"; }
    std::filesystem::path peerSecretEntryFolder() const { return stateRoot() / std::to_string(user_.uid()) / "PeerSecretEntry/v1"; }

    // The key id this user's `Vantle --group-create` made, once seeded.
    const std::string& keyId() const { return keyId_; }
    void setKeyId(std::string keyId) { keyId_ = std::move(keyId); }

    // The running app (startApp), its display and the file its standard output and error go to.
    XvfbDisplay& display() { return display_; }
    std::optional<ChildProcess>& app() { return app_; }
    std::filesystem::path appLog() const { return folder_ / "app-stderr.log"; }

    void stopApp() {
        if (app_) {
            app_->terminate();
            app_->waitOrForceEnd(std::chrono::seconds(5));
            app_.reset();
        }
        display_.stop();
    }

private:
    ThrowAwayUser user_;
    std::filesystem::path folder_;
    std::string keyId_;
    XvfbDisplay display_;
    std::optional<ChildProcess> app_;
};

// A file of the device's protected state as the app's own stores write it: every folder from
// the user's folder down made the user's (of the user's group, the protected group here) 0700,
// the file the user's 0600.
inline void writeProtectedAsOwn(const Device& device, const std::filesystem::path& file, const std::string& bytes) {
    const std::filesystem::path relative = file.parent_path().lexically_relative(device.stateRoot());
    if (relative.empty() || relative.begin()->string() == "..") throw std::runtime_error(file.string() + " is not in the state root");
    std::filesystem::path at = device.stateRoot();
    for (const auto& part : relative) {
        at /= part;
        if (!std::filesystem::exists(at)) std::filesystem::create_directory(at);
        if (::chown(at.c_str(), device.user().uid(), device.user().gid()) != 0 || ::chmod(at.c_str(), 0700) != 0)
            throw std::runtime_error("could not hand " + at.string() + " to the user");
    }
    const std::filesystem::path temporary = file.parent_path() / ("." + file.filename().string() + ".seed");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) throw std::runtime_error("could not write " + temporary.string());
    }
    if (::chown(temporary.c_str(), device.user().uid(), device.user().gid()) != 0 || ::chmod(temporary.c_str(), 0600) != 0)
        throw std::runtime_error("could not hand " + temporary.string() + " to the user");
    std::filesystem::rename(temporary, file);
}

class TwoDeviceTest : public ::testing::Test {
protected:
    static inline const std::filesystem::path stagedBundle = VANTLE_BUNDLE_DIR;
    static inline const std::filesystem::path app = stagedBundle / "Contents/MacOS/Vantle";
    static inline const std::filesystem::path tool = stagedBundle / "Contents/MacOS/vantle";
    static inline const std::filesystem::path standInServiceStarter =
        std::filesystem::path(VANTLE_SOURCE_DIR) / "tests/standins/systemd-run";
    static inline const std::filesystem::path standInServiceControl = std::filesystem::path(VANTLE_SOURCE_DIR) / "tests/standins/systemctl";
    static inline const std::filesystem::path importTool = "/usr/bin/import";

    // Why this machine cannot run the two users, or "" when it can.
    static std::string whyNotHere() {
        if (::geteuid() != 0) return "makes two Unix users, so it runs as root (as CI does)";
        for (const char* program : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv", "/usr/bin/env"}) {
            if (::access(program, X_OK) != 0) return std::string("needs ") + program;
        }
        if (!std::filesystem::exists(app) || !std::filesystem::exists(tool)) return "the staged bundle is not built yet";
        // The users run the staged bundle, so every folder above it must let them pass.
        for (std::filesystem::path folder = stagedBundle; folder != folder.root_path(); folder = folder.parent_path()) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
                return folder.string() + " cannot be passed through by other users";
        }
        return "";
    }

    void SetUp() override {
        if (const std::string reason = whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
        base_.emplace("vt-two-devices", "/tmp");
        ::chmod(base_->path().c_str(), 0755);
        const std::filesystem::path relayFolder = base_->path() / "relay";
        std::filesystem::create_directories(relayFolder);
        ::chmod(relayFolder.c_str(), 0755);
        relay_ = std::make_unique<standins::RelayStandIn>(relayFolder);
        // The certificate is public; the users must read it to trust the relay.
        ::chmod(relay_->certificate().c_str(), 0644);
        a_ = std::make_unique<Device>(base_->path(), "a");
        b_ = std::make_unique<Device>(base_->path(), "b");
    }

    void TearDown() override {
        b_.reset();
        a_.reset();
        relay_.reset();
        base_.reset();
    }

    Device& a() { return *a_; }
    Device& b() { return *b_; }
    standins::RelayStandIn& relay() { return *relay_; }

    // The whole environment of a run as `device`'s user.
    std::vector<std::string> environmentOf(const Device& device) const {
        return {"VANTLE_TEST_HOME=" + device.home().string(),
                "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                "VANTLE_TEST_STATE_ROOT=" + device.stateRoot().string(),
                "VANTLE_TEST_INSTALL_ROOT=" + device.installRoot().string(),
                "VANTLE_TEST_GROUP=" + device.user().groupName(),
                "VANTLE_TEST_USER_RUNTIME_ROOT=" + device.runtimeRoot().string(),
                "VANTLE_TEST_SERVICE_STARTER=" + standInServiceStarter.string(),
                "VANTLE_TEST_RELAY_BASE_URL=" + relay_->baseURL(),
                "VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + relay_->certificate().string(),
                "PATH=/usr/bin:/bin"};
    }

    // setpriv, then env with exactly the device's environment (and `extra`), then the program.
    ChildProcessOptions asDevice(const Device& device, const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& extra = {}) const {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setpriv";
        options.arguments = {"--reuid=" + std::to_string(device.user().uid()),
                             "--regid=" + std::to_string(device.user().gid()),
                             "--clear-groups",
                             "--",
                             "/usr/bin/env",
                             "-i"};
        for (const auto& variable : environmentOf(device)) options.arguments.push_back(variable);
        std::vector<std::string> variables = extra;
        addNoSessionBus(variables, device.runtimeRoot());
        for (const auto& variable : variables) options.arguments.push_back(variable);
        options.arguments.push_back(program.string());
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.workingDirectory = device.home();
        return options;
    }

    // Runs the program as the device's user to its end (killed after `limit`).
    DeviceRun run(const Device& device, const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds limit = std::chrono::seconds(90), const std::vector<std::string>& extra = {}) const {
        try {
            const auto result = ChildProcess::run(asDevice(device, program, arguments, extra), {}, limit);
            return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                    stringOf(result.standardError)};
        } catch (const ChildProcessError& error) {
            return {-1, "", error.what()};
        }
    }

    // Starts the real app as the device's user, under an X server of the device's own, and waits
    // until it shows itself.
    void startApp(Device& device, const std::vector<std::string>& extra = {}) {
        using namespace std::chrono_literals;
        ASSERT_TRUE(XvfbDisplay::available() && XvfbDisplay::xdotoolAvailable()) << "needs Xvfb and xdotool (scripts/install-deps)";
        ASSERT_TRUE(device.display().start("1280x800x24")) << "Xvfb did not start";
        std::vector<std::string> variables = extra;
        variables.push_back("DISPLAY=" + device.display().name());
        ChildProcessOptions options = asDevice(device, app, {}, variables);
        const int log = ::open(device.appLog().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        options.standardOutput = ChildStream::fromDescriptor(log);
        options.standardError = ChildStream::fromDescriptor(log);
        device.app().emplace(ChildProcess::spawn(options));
        ::close(log);
        ASSERT_TRUE(eventually(60s, [&] { return !device.display().visibleWindows("^Vantle$").empty(); }))
            << "the app did not show itself\n"
            << readText(device.appLog());
    }

    // The device's user manager, played by the stand-ins: the runtime folder <runtime root>/<uid>,
    // the user's own and 0700, with the manager's socket systemd/private in it, and the environment
    // the desktop handed the manager at login, which names the device's display: a lane the user's
    // tool starts through the manager shows its window there, and a session bus where nothing
    // listens, as a real manager names one (a lane without one autolaunches a bus nothing ends).
    // Services such as the assist tunnel
    // daemon are "started" by the stand-in systemd-run, which only records the start, and never run
    // as detached processes of the test. Call it once the device's display runs (startApp).
    // Returns the variable the user's programs need for the stand-in systemctl.
    std::string giveUserManager(Device& device) const {
        const std::filesystem::path folder = device.runtimeRoot() / std::to_string(device.user().uid());
        std::filesystem::create_directories(folder / "systemd");
        const std::string environment = "DISPLAY=" + device.display().name() + "\nPATH=/usr/bin:/bin\nXDG_RUNTIME_DIR=" + folder.string() +
                                        "\nDBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "bus").string() + "\n";
        std::ofstream(folder / "manager.environment") << environment;
        if (!makeSocketFile(folder / "systemd/private")) throw std::runtime_error("could not make the manager's socket");
        for (const std::filesystem::path& own : {folder, folder / "systemd", folder / "systemd/private", folder / "manager.environment"}) {
            if (::chown(own.c_str(), device.user().uid(), device.user().gid()) != 0)
                throw std::runtime_error("could not hand " + own.string() + " to " + device.user().name());
        }
        ::chmod(folder.c_str(), 0700);
        ::chmod((folder / "systemd").c_str(), 0700);
        ::chmod((folder / "manager.environment").c_str(), 0600);
        return "VANTLE_TEST_SERVICE_CONTROL=" + standInServiceControl.string();
    }

    // Writes `bytes` to `file` as the device's user's own file of mode 0600: a temporary file in
    // the same folder, handed to the user, then renamed into place.
    static void writeAsOwn(const Device& device, const std::filesystem::path& file, const std::string& bytes) {
        ensureOwnFolder(device, file.parent_path());
        const std::filesystem::path temporary = file.parent_path() / ("." + file.filename().string() + ".seed");
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << bytes;
            if (!out) throw std::runtime_error("could not write " + temporary.string());
        }
        if (::chown(temporary.c_str(), device.user().uid(), device.user().gid()) != 0 || ::chmod(temporary.c_str(), 0600) != 0)
            throw std::runtime_error("could not hand " + temporary.string() + " to the user");
        std::filesystem::rename(temporary, file);
    }

    // The user's defaults file with exactly these settings.
    static void writeDefaults(const Device& device, const nlohmann::json& settings) {
        writeAsOwn(device, device.defaultsFile(), settings.dump());
    }

    // Makes each device's identity with `Vantle --group-create <displayName>` and then gives both
    // registries one group of two parties, Alice with A's device and Bob with B's, with no public
    // key retained. The group's id is the one A's create made. Returns the group.
    //
    // With `bKeyId`, B is played in the test process by an identity of the test's own: B's user
    // makes no identity, and B's device row names that key instead.
    SecretGroup seedOneGroupOfTwoParties(const std::string& displayName = "Payments",
                                         const std::optional<std::string>& bKeyId = std::nullopt) {
        if (bKeyId) b_->setKeyId(*bKeyId);
        for (Device* device : {a_.get(), b_.get()}) {
            if (device == b_.get() && bKeyId) continue;
            const DeviceRun created = run(*device, app, {"--group-create", displayName});
            if (created.status != 0) throw std::runtime_error("group create failed: " + created.out + created.err);
            device->setKeyId(nlohmann::json::parse(created.out).at("deviceKeyId").get<std::string>());
            // The create's own row holds the device's public key: kept for confirmBothDevicesInPerson.
            // The lane's list leaves keys out, so the file itself (root reads the user's 0600 file).
            const nlohmann::json stored = nlohmann::json::parse(readText(device->registryFolder() / "groups.json"));
            for (const nlohmann::json& element : stored.is_array() ? stored : stored.value("groups", nlohmann::json::array()))
                for (const Party& party : SecretGroup::decode(element).parties)
                    for (const DeviceKeyReference& row : party.devices)
                        if (row.id == device->keyId() && row.publicKey) createdPublicKeys_.insert_or_assign(row.id, *row.publicKey);
        }
        SecretGroup group = readRegistry(a()).front();
        const BridgeDate when = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        group.formation = Formation::dualPartyEqual;
        group.parties = {equalPartyOfOneDevice("party-alice", "Alice", a().keyId(), when),
                         equalPartyOfOneDevice("party-bob", "Bob", b().keyId(), when)};
        group.updatedAt = when;
        for (Device* device : {a_.get(), b_.get()}) writeRegistry(*device, {group});
        return group;
    }

    // Both device rows of the group as a finished custody pairing leaves them: each with the public
    // key its own create made and the time its six words were compared, written to both
    // registries; and the signed receipt of that pairing (A the initiator, B the responder, each
    // signing with its own device key) stored in both devices' pairing records, which is what
    // makes a row confirmed in person.
    SecretGroup confirmBothDevicesInPerson(SecretGroup group) {
        const DeviceIdentity initiator = deviceKeyOf(a());
        const DeviceIdentity responder = deviceKeyOf(b());
        const BridgeDate start =
            std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::seconds(2);
        const CustodyPairingOffer offer =
            CustodyPairingCeremony::makeOffer(group.id, initiator, b().keyId(), start, CustodyPairingCeremony::defaultTTL);
        const CustodyPairingResponderConfirmation confirmation =
            CustodyPairingCeremony::confirmAsResponder(offer, responder, group.id, start + std::chrono::seconds(1));
        const CustodyPairingReceipt receipt =
            CustodyPairingCeremony::finalizeAsInitiator(offer, confirmation, initiator, group.id, start + std::chrono::seconds(2));
        const BridgeDate when = receipt.finalizedAt;
        for (Party& party : group.parties) {
            for (DeviceKeyReference& row : party.devices) {
                const auto key = createdPublicKeys_.find(row.id);
                if (key == createdPublicKeys_.end()) throw std::runtime_error("no public key recorded for " + row.id);
                row.publicKey = key->second;
                row.custodyVerifiedAt = when;
            }
        }
        const Bytes record = CustodyPairingStore::fileForm(CustodyPairingStore::RecordKind::receipt, receipt.toJSON());
        for (Device* device : {a_.get(), b_.get()}) {
            writeRegistry(*device, {group});
            writeAsOwn(*device,
                       device->pairingRecordsFolder() /
                           CustodyPairingStore::recordName(CustodyPairingStore::RecordKind::receipt, offer.ceremonyId),
                       stringOf(record));
        }
        return group;
    }

    // The device key its user's app made: from the key file of the protected state when it lies
    // there (root reads the user's 0600 file), otherwise looked up, without making one, by a child
    // that becomes the user with the device's own settings, as the user's app would.
    static DeviceIdentity deviceKeyOf(const Device& device) {
        const std::string file = readText(device.protectedFolder() / "Device/v1/device.key");
        if (file.size() == 32) return DeviceIdentity(viewOf(file));
        int channel[2];
        if (::pipe(channel) != 0) throw std::runtime_error("no pipe");
        const pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("no fork");
        if (child == 0) {
            ::close(channel[0]);
            int status = 1;
            const uid_t uid = device.user().uid();
            const gid_t gid = device.user().gid();
            if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0) {
                try {
                    TestHooks::setHomeOverride(device.home());
                    TestHooks::setStateRootOverride(device.stateRoot());
                    TestHooks::setGroupOverride(device.user().groupName());
                    TestHooks::setInstalledAppOverride(stagedBundle);
                    TestHooks::setInstallRootOverride(device.installRoot());
                    if (const std::optional<LoadedDeviceIdentity> loaded = DeviceIdentityStore(stagedBundle).loadExistingWithProtection()) {
                        const ByteView key = loaded->identity->rawPrivateKey().exposedView();
                        if (::write(channel[1], key.data(), key.size()) == static_cast<ssize_t>(key.size())) status = 0;
                    }
                } catch (...) {
                }
            }
            ::_exit(status);
        }
        ::close(channel[1]);
        std::string raw;
        char buffer[64];
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) raw.append(buffer, static_cast<std::size_t>(got));
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || raw.size() != 32)
            throw std::runtime_error("no device key found for " + device.user().name());
        return DeviceIdentity(viewOf(raw));
    }

    // The device's registry as it stands, as the user's own `Vantle --group-list` reads it (the
    // registry refuses a folder of another user, root's reads included).
    std::vector<SecretGroup> readRegistry(const Device& device) const {
        const DeviceRun listed = run(device, app, {"--group-list"});
        if (listed.status != 0) throw std::runtime_error("group list failed: " + listed.out + listed.err);
        std::vector<SecretGroup> groups;
        for (const auto& element : nlohmann::json::parse(listed.out)) groups.push_back(SecretGroup::decode(element));
        return groups;
    }

    // Replaces the device's registry with exactly these groups, as the user's own 0600 file. The
    // bytes are the registry's own encoding, made in a scratch registry of the test's.
    void writeRegistry(const Device& device, const std::vector<SecretGroup>& groups) {
        writeAsOwn(device, device.registryFolder() / "groups.json", stringOf(BridgeJSON::encode(BridgeJSON::documentArray(groups))));
    }

    // With VANTLE_PROMPT_SCREENSHOTS set to a folder, saves the device's screen there as <name>.png
    // (ImageMagick's `import`), for a person to look at.
    static void screenshot(Device& device, const std::string& name) {
        const char* folder = std::getenv("VANTLE_PROMPT_SCREENSHOTS");
        if (folder == nullptr || !ChildProcess::canExecute(importTool)) return;
        ChildProcessOptions options;
        options.executable = importTool;
        options.arguments = {"-display", device.display().name(), "-window", "root",
                             (std::filesystem::path(folder) / (name + ".png")).string()};
        options.environment = {"DISPLAY=" + device.display().name(), "PATH=/usr/bin:/bin"};
        (void)ChildProcess::run(options, {}, std::chrono::seconds(20));
    }

    // Creates the missing folders from the device's home, or from its protected state root, down
    // to `folder`, each the user's own and 0700 (in the protected state, of the user's group, which
    // the stand-in makes the protected group).
    static void ensureOwnFolder(const Device& device, const std::filesystem::path& folder) {
        std::filesystem::path at = device.home();
        std::filesystem::path relative = folder.lexically_relative(at);
        if (relative.empty() || relative.begin()->string() == "..") {
            at = device.stateRoot();
            relative = folder.lexically_relative(at);
        }
        if (relative.empty() || relative.begin()->string() == "..") throw std::runtime_error(folder.string() + " is not the device's own");
        for (const auto& part : relative) {
            if (part == ".") continue;
            at /= part;
            if (std::filesystem::exists(at)) continue;
            std::filesystem::create_directory(at);
            if (::chown(at.c_str(), device.user().uid(), device.user().gid()) != 0 || ::chmod(at.c_str(), 0700) != 0)
                throw std::runtime_error("could not hand " + at.string() + " to the user");
        }
    }

private:
    std::optional<TemporaryFolder> base_;
    std::unique_ptr<standins::RelayStandIn> relay_;
    std::unique_ptr<Device> a_, b_;
    std::map<std::string, DevicePublicKey> createdPublicKeys_;
};

}  // namespace vantle::testing
