/*
 * Keeps the test build's settings, which come from a setter in the process or from an environment
 * variable, and passes them on to child processes. A setting is usually a RememberedOverride at
 * namespace scope whose reader decides which values of the variable count; the public getters and
 * setters forward to it. The TPM's TCTI keeps its own variables because it follows another rule
 * for reading the environment. The two handOn functions turn current values back into NAME=value
 * entries, so that a child finds in its environment what its parent was given by either route.
 */
#include "VantlePlatform/TestHooks/TestHooks.h"

#if defined(VANTLE_TEST_HOOKS)

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace vantle::TestHooks {

namespace {

// These names serve both the setting and the entry handed to a child. Where a name is spelled out
// as a literal in both places instead, the two must stay equal, or the child looks for another
// variable.
constexpr const char* homeVariable = "VANTLE_TEST_HOME";
constexpr const char* installedAppVariable = "VANTLE_TEST_INSTALLED_APP";
constexpr const char* stateRootVariable = "VANTLE_TEST_STATE_ROOT";
constexpr const char* installRootVariable = "VANTLE_TEST_INSTALL_ROOT";
constexpr const char* groupVariable = "VANTLE_TEST_GROUP";
constexpr const char* deviceAuthenticationScriptVariable = "VANTLE_TEST_DEVICE_AUTH_SCRIPT";
constexpr const char* operatorReadBackFaultVariable = "VANTLE_TEST_OPERATOR_READBACK_FAULT";
constexpr const char* operatorTransferDestinationsVariable = "VANTLE_TEST_OPERATOR_TRANSFER_DESTINATIONS";
constexpr const char* httpsTrustAnchorsVariable = "VANTLE_TEST_HTTPS_TRUST_ANCHORS";
constexpr const char* pamConfigurationVariable = "VANTLE_TEST_PAM_CONFIGURATION";

// An override set explicitly, else what `read` takes of the environment variable, remembered
// once seen so that an environment scrub later in the run does not lose it; `read` gives nothing
// for a value it does not take, which leaves what was remembered.
template <typename Value>
class RememberedOverride {
public:
    using Reader = std::optional<Value> (*)(const char* value);

    // Being constexpr, this lets the settings below be constinit. It only stores the name and the
    // reader; the environment is first looked at in get().
    constexpr RememberedOverride(const char* variable, Reader read) : variable_(variable), read_(read) {}

    // The environment is asked again on each call without an explicit value, so a later accepted
    // value replaces the remembered one. For a path setting, "/a" gives "/a"; after the variable
    // is unset or becomes "b" the answer is still "/a"; after "/c" it is "/c". The result is a
    // copy made under the lock, so callers hold nothing that a later set() could change.
    std::optional<Value> get() {
        std::lock_guard lock(mutex_);
        if (explicit_) return explicit_;
        if (const char* value = std::getenv(variable_); value != nullptr) {
            if (auto taken = read_(value)) remembered_ = std::move(taken);
        }
        return remembered_;
    }
    // Nothing withdraws the explicit value and uncovers the variable's or the remembered one; it
    // does not switch the setting off. The reader is not applied here, so a setter that needs the
    // same filtering must do it first.
    void set(std::optional<Value> value) {
        std::lock_guard lock(mutex_);
        explicit_ = std::move(value);
    }

private:
    // Only the pointer is kept, so the name must live as long as the setting; string literals do.
    const char* variable_;
    Reader read_;
    std::mutex mutex_;
    std::optional<Value> explicit_;
    std::optional<Value> remembered_;
};

// Takes "/tmp/x" but neither "tmp/x" nor an empty value, whose first character is the terminator.
// Whether the path exists is not looked at.
std::optional<std::filesystem::path> absolutePath(const char* value) {
    if (value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// A variable set to an empty text counts as unset, so it cannot clear a value remembered earlier.
std::optional<std::string> nonEmptyText(const char* value) {
    if (value[0] == '\0') return std::nullopt;
    return std::string(value);
}

struct PathOverride : RememberedOverride<std::filesystem::path> {
    explicit constexpr PathOverride(const char* variable) : RememberedOverride(variable, absolutePath) {}
};

struct TextOverride : RememberedOverride<std::string> {
    explicit constexpr TextOverride(const char* variable) : RememberedOverride(variable, nonEmptyText) {}
};

// constinit makes the compiler refuse a setting that would need code to run at start, so these can
// be used from other static initializers regardless of their order.
constinit PathOverride homeSetting(homeVariable);
constinit PathOverride installedAppSetting(installedAppVariable);
constinit PathOverride installRootSetting(installRootVariable);
constinit PathOverride stateRootSetting(stateRootVariable);
constinit PathOverride userRuntimeRootSetting("VANTLE_TEST_USER_RUNTIME_ROOT");
constinit PathOverride serviceStarterSetting("VANTLE_TEST_SERVICE_STARTER");
constinit PathOverride serviceControlSetting("VANTLE_TEST_SERVICE_CONTROL");
constinit PathOverride pamConfigurationSetting(pamConfigurationVariable);
constinit PathOverride deviceAuthenticationScriptSetting(deviceAuthenticationScriptVariable);
constinit PathOverride sshConfigSetting("VANTLE_TEST_SSH_CONFIG");
constinit PathOverride activityJournalSetting("VANTLE_TEST_ACTIVITY_JOURNAL");
constinit PathOverride promptResponderScriptSetting("VANTLE_TEST_PROMPT_SCRIPT");
constinit PathOverride httpsTrustAnchorsSetting(httpsTrustAnchorsVariable);
constinit PathOverride systemBusSocketSetting("VANTLE_TEST_SYSTEM_BUS_SOCKET");
constinit PathOverride cgroupRootSetting("VANTLE_TEST_CGROUP_ROOT");

constinit TextOverride groupSetting(groupVariable);
constinit TextOverride assistDaemonTimingSetting("VANTLE_TEST_ASSIST_DAEMON_TIMING");
constinit TextOverride operatorTransferDestinationsSetting(operatorTransferDestinationsVariable);
constinit TextOverride appRoleSetting("VANTLE_TEST_APP_ROLE");
constinit RememberedOverride<std::string> relayBaseURLSetting("VANTLE_TEST_RELAY_BASE_URL", [](const char* value) {
    return std::string_view(value).starts_with("https://") ? std::optional<std::string>(value) : std::nullopt;
});
// Set by "1" alone.
constinit RememberedOverride<bool> operatorReadBackFaultSetting(operatorReadBackFaultVariable, [](const char* value) {
    // "0" and "true" give nothing rather than false, so they do not undo a "1" seen earlier; an
    // explicit false does.
    return std::string_view(value) == "1" ? std::optional<bool>(true) : std::nullopt;
});

}  // namespace

std::optional<std::filesystem::path> systemBusSocketOverride() { return systemBusSocketSetting.get(); }
std::optional<std::filesystem::path> cgroupRootOverride() { return cgroupRootSetting.get(); }
void setSystemBusSocketOverride(std::optional<std::filesystem::path> socket) { systemBusSocketSetting.set(std::move(socket)); }

std::optional<std::filesystem::path> installRootOverride() { return installRootSetting.get(); }
void setInstallRootOverride(std::optional<std::filesystem::path> root) { installRootSetting.set(std::move(root)); }

std::optional<std::filesystem::path> stateRootOverride() { return stateRootSetting.get(); }
void setStateRootOverride(std::optional<std::filesystem::path> root) { stateRootSetting.set(std::move(root)); }

std::optional<std::string> groupOverride() { return groupSetting.get(); }
void setGroupOverride(std::optional<std::string> group) { groupSetting.set(std::move(group)); }

namespace {

// Only an entry that leads to loopback: four parts, the last two 127.0.0.1 and a port.
bool isLoopbackHostMapEntry(std::string_view entry) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = entry.find(':', start);
        parts.push_back(entry.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() != 4 || parts[0].empty() || parts[1].empty() || parts[3].empty() || parts[2] != "127.0.0.1") return false;
    // Emptiness was ruled out above, so each port has one to five characters, all of them digits.
    for (std::string_view port : {parts[1], parts[3]}) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    }
    // The host may not hold a character that separates entries or lines, so an accepted entry
    // stays a single one when the list is joined with commas again.
    return parts[0].find_first_of(",\r\n ") == std::string_view::npos;
}

std::vector<std::string> loopbackEntries(std::string_view text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    // The comparison includes the end of the text: after a trailing comma one last empty entry is
    // looked at, refused, and the loop ends. Refused entries are left out without a report, while
    // the others keep their order and any duplicates.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string_view entry = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (isLoopbackHostMapEntry(entry)) entries.emplace_back(entry);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return entries;
}

constinit RememberedOverride<std::vector<std::string>> httpsHostMapSetting("VANTLE_TEST_HTTPS_HOST_MAP", [](const char* value) {
    // Any value that is not empty is taken, even when no entry in it passes. The result is then an
    // empty list, which replaces the one remembered before.
    return value[0] != '\0' ? std::optional(loopbackEntries(value)) : std::nullopt;
});

}  // namespace

// The caller cannot tell an unset map from one whose entries were all refused; both are an empty
// list.
std::vector<std::string> httpsHostMapOverride() { return httpsHostMapSetting.get().value_or(std::vector<std::string>{}); }

void setHTTPSHostMapOverride(std::optional<std::vector<std::string>> entries) {
    // Joining and splitting again puts explicit entries through the same loopback check as the
    // variable's. An entry that holds commas is therefore judged as several. If none passes, the
    // explicit empty list still hides the variable; passing nothing uncovers it.
    if (entries) {
        std::string joined;
        for (const auto& entry : *entries) joined += (joined.empty() ? "" : ",") + entry;
        entries = loopbackEntries(joined);
    }
    httpsHostMapSetting.set(std::move(entries));
}

std::optional<std::string> relayBaseURLOverride() { return relayBaseURLSetting.get(); }
void setRelayBaseURLOverride(std::optional<std::string> baseURL) { relayBaseURLSetting.set(std::move(baseURL)); }

std::optional<std::filesystem::path> userRuntimeRootOverride() { return userRuntimeRootSetting.get(); }
void setUserRuntimeRootOverride(std::optional<std::filesystem::path> root) { userRuntimeRootSetting.set(std::move(root)); }

std::optional<std::filesystem::path> serviceStarterOverride() { return serviceStarterSetting.get(); }
void setServiceStarterOverride(std::optional<std::filesystem::path> program) { serviceStarterSetting.set(std::move(program)); }

std::optional<std::filesystem::path> serviceControlOverride() { return serviceControlSetting.get(); }
void setServiceControlOverride(std::optional<std::filesystem::path> program) { serviceControlSetting.set(std::move(program)); }

std::optional<std::filesystem::path> pamConfigurationOverride() { return pamConfigurationSetting.get(); }
void setPamConfigurationOverride(std::optional<std::filesystem::path> folder) { pamConfigurationSetting.set(std::move(folder)); }

std::optional<std::filesystem::path> homeOverride() { return homeSetting.get(); }
void setHomeOverride(std::optional<std::filesystem::path> home) { homeSetting.set(std::move(home)); }

std::optional<std::filesystem::path> installedAppOverride() { return installedAppSetting.get(); }
void setInstalledAppOverride(std::optional<std::filesystem::path> bundle) { installedAppSetting.set(std::move(bundle)); }

std::optional<std::filesystem::path> sshConfigOverride() { return sshConfigSetting.get(); }
void setSshConfigOverride(std::optional<std::filesystem::path> file) { sshConfigSetting.set(std::move(file)); }

std::optional<std::filesystem::path> activityJournalOverride() { return activityJournalSetting.get(); }
void setActivityJournalOverride(std::optional<std::filesystem::path> file) { activityJournalSetting.set(std::move(file)); }

void journalActivity(std::string_view kind, std::string_view line) noexcept {
    try {
        const auto journal = activityJournalOverride();
        // Without a journal nothing is opened or written, so callers need not check for one first.
        if (!journal) return;
        const std::string text = std::string(kind) + ": " + std::string(line) + "\n";
        // With O_APPEND and the whole line in one write, lines from several processes go to the
        // file's end instead of over each other. A symbolic link as the last part of the path is
        // refused, and a new file is readable by its owner alone.
        const int file = ::open(journal->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) return;
        (void)!::write(file, text.data(), text.size());
        ::close(file);
    } catch (...) {
        // A test seam never changes what the app does.
    }
}

std::optional<std::filesystem::path> promptResponderScriptOverride() { return promptResponderScriptSetting.get(); }
void setPromptResponderScriptOverride(std::optional<std::filesystem::path> script) { promptResponderScriptSetting.set(std::move(script)); }

std::optional<std::filesystem::path> deviceAuthenticationScriptOverride() { return deviceAuthenticationScriptSetting.get(); }
void setDeviceAuthenticationScriptOverride(std::optional<std::filesystem::path> script) {
    deviceAuthenticationScriptSetting.set(std::move(script));
}

std::optional<std::filesystem::path> httpsTrustAnchorsOverride() { return httpsTrustAnchorsSetting.get(); }

// Fixed when the program is compiled; neither a setter nor the environment changes it.
std::filesystem::path buildTreeBundle() { return VANTLE_BUILD_TREE_BUNDLE; }
void setHTTPSTrustAnchorsOverride(std::optional<std::filesystem::path> anchors) { httpsTrustAnchorsSetting.set(std::move(anchors)); }

std::optional<std::string> assistDaemonTimingOverride() { return assistDaemonTimingSetting.get(); }
void setAssistDaemonTimingOverride(std::optional<std::string> timing) { assistDaemonTimingSetting.set(std::move(timing)); }

namespace {
// Guards the three variables below, which belong together: the explicit value, what the
// environment gave, and whether it has been asked.
std::mutex tpmTctiMutex;
std::optional<std::string> tpmTctiExplicit;
std::optional<std::string> tpmTctiRemembered;
bool tpmTctiRead = false;
}  // namespace

// Unlike RememberedOverride, this asks the environment once only. A variable set or changed after
// that first look is not seen. An explicit value returns before the look, which then waits for the
// first call without one.
std::optional<std::string> tpmTctiOverride() {
    std::lock_guard lock(tpmTctiMutex);
    if (tpmTctiExplicit) return tpmTctiExplicit;
    if (!tpmTctiRead) {
        // Marked before the variable is examined, so an unset or empty one also counts as read and
        // the answer stays nothing.
        tpmTctiRead = true;
        if (const char* value = std::getenv("VANTLE_TEST_TPM_TCTI"); value != nullptr && value[0] != '\0')
            tpmTctiRemembered = std::string(value);
    }
    return tpmTctiRemembered;
}

// Passing nothing uncovers the environment's value again; it does not make the environment be read
// anew.
void setTpmTctiOverride(std::optional<std::string> tcti) {
    std::lock_guard lock(tpmTctiMutex);
    tpmTctiExplicit = std::move(tcti);
}

// These three settings are not among those handOnToChild passes, so a daemon that needs both
// groups takes both calls. Entries are appended without looking for an earlier one of the same
// name.
void handOnAssistDaemonSeams(std::vector<std::string>& environment) {
    if (auto program = serviceControlOverride()) environment.push_back("VANTLE_TEST_SERVICE_CONTROL=" + program->string());
    if (auto timing = assistDaemonTimingOverride()) environment.push_back("VANTLE_TEST_ASSIST_DAEMON_TIMING=" + *timing);
    // The daemon's tunnels read the test's ssh client configuration, never the user's ~/.ssh.
    if (auto config = sshConfigOverride()) environment.push_back("VANTLE_TEST_SSH_CONFIG=" + config->string());
}

// Asking the getters rather than copying the environment carries explicit values too, and
// remembered ones that have since been scrubbed. The child applies its readers to what arrives: an
// explicit relative path, stored here as it is, would not be taken there. A new setting that
// children need must be added here by hand.
void handOnToChild(std::vector<std::string>& environment) {
    if (auto home = homeOverride()) environment.push_back(std::string(homeVariable) + "=" + home->string());
    if (auto bundle = installedAppOverride()) environment.push_back(std::string(installedAppVariable) + "=" + bundle->string());
    if (auto root = stateRootOverride()) environment.push_back(std::string(stateRootVariable) + "=" + root->string());
    if (auto root = installRootOverride()) environment.push_back(std::string(installRootVariable) + "=" + root->string());
    if (auto group = groupOverride()) environment.push_back(std::string(groupVariable) + "=" + *group);
    if (auto script = deviceAuthenticationScriptOverride())
        environment.push_back(std::string(deviceAuthenticationScriptVariable) + "=" + script->string());
    if (auto folder = pamConfigurationOverride()) environment.push_back(std::string(pamConfigurationVariable) + "=" + folder->string());
    // A lane's device-owner check asks the test's polkit, never the machine's.
    if (auto socket = systemBusSocketOverride()) environment.push_back("VANTLE_TEST_SYSTEM_BUS_SOCKET=" + socket->string());
    if (auto root = cgroupRootOverride()) environment.push_back("VANTLE_TEST_CGROUP_ROOT=" + root->string());
    // The stand-in user manager's runtime root: a child's entry keeps a runtime folder below it, so
    // that a lane started through that manager never falls back to one of its own in /tmp.
    if (auto root = userRuntimeRootOverride()) environment.push_back("VANTLE_TEST_USER_RUNTIME_ROOT=" + root->string());
    // The scripted person answers a lane's review as the app's prompts.
    if (auto script = promptResponderScriptOverride()) environment.push_back("VANTLE_TEST_PROMPT_SCRIPT=" + script->string());
    // Only true is passed on, as the "1" that the reader takes; false is the child's default and
    // needs no entry.
    if (operatorReadBackFault()) environment.push_back(std::string(operatorReadBackFaultVariable) + "=1");
    if (auto destinations = operatorTransferDestinationsOverride())
        environment.push_back(std::string(operatorTransferDestinationsVariable) + "=" + *destinations);
    // The child reads this variable once, so it has to be in the environment the child starts
    // with.
    if (auto tcti = tpmTctiOverride()) environment.push_back("VANTLE_TEST_TPM_TCTI=" + *tcti);
    if (auto anchors = httpsTrustAnchorsOverride()) environment.push_back(std::string(httpsTrustAnchorsVariable) + "=" + anchors->string());
    if (const auto map = httpsHostMapOverride(); !map.empty()) {
        std::string joined;
        for (const auto& entry : map) joined += (joined.empty() ? "" : ",") + entry;
        environment.push_back("VANTLE_TEST_HTTPS_HOST_MAP=" + joined);
    }
    if (auto role = appRoleOverride()) environment.push_back("VANTLE_TEST_APP_ROLE=" + *role);
    if (auto relay = relayBaseURLOverride()) environment.push_back("VANTLE_TEST_RELAY_BASE_URL=" + *relay);
    // crashPoint compares its name with this variable straight from the environment, so the entry
    // alone arms the child.
    if (auto point = crashPointOverride()) environment.push_back("VANTLE_TEST_CRASH_POINT=" + *point);
    if (auto journal = activityJournalOverride()) environment.push_back("VANTLE_TEST_ACTIVITY_JOURNAL=" + journal->string());
    // The root a create-phrase run of the recovery helper shows, handed on through the app.
    if (auto entropy = phraseEntropyOverride()) environment.push_back("VANTLE_TEST_PHRASE_ENTROPY=" + *entropy);
}

// Unset means no fault.
bool operatorReadBackFault() { return operatorReadBackFaultSetting.get().value_or(false); }
void setOperatorReadBackFaultOverride(std::optional<bool> fault) { operatorReadBackFaultSetting.set(fault); }

std::optional<std::string> operatorTransferDestinationsOverride() { return operatorTransferDestinationsSetting.get(); }
void setOperatorTransferDestinationsOverride(std::optional<std::string> destinations) {
    operatorTransferDestinationsSetting.set(std::move(destinations));
}

std::optional<std::string> appRoleOverride() { return appRoleSetting.get(); }
void setAppRoleOverride(std::optional<std::string> role) { appRoleSetting.set(std::move(role)); }

}  // namespace vantle::TestHooks

#endif
