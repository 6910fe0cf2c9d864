#include "VantlePlatform/TestHooks/TestHooks.h"

#if defined(VANTLE_TEST_HOOKS)

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace vantle::TestHooks {

namespace {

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

// An override set explicitly, else the environment variable, remembered once seen so that an
// environment scrub later in the run does not lose it.
class PathOverride {
public:
    explicit PathOverride(const char* variable) : variable_(variable) {}

    std::optional<std::filesystem::path> get() {
        std::lock_guard lock(mutex_);
        if (explicit_) return explicit_;
        if (const char* value = std::getenv(variable_); value != nullptr && value[0] == '/') remembered_ = std::filesystem::path(value);
        return remembered_;
    }
    void set(std::optional<std::filesystem::path> value) {
        std::lock_guard lock(mutex_);
        explicit_ = std::move(value);
    }

private:
    const char* variable_;
    std::mutex mutex_;
    std::optional<std::filesystem::path> explicit_;
    std::optional<std::filesystem::path> remembered_;
};

PathOverride& homeSetting() {
    static PathOverride setting(homeVariable);
    return setting;
}

PathOverride& installedAppSetting() {
    static PathOverride setting(installedAppVariable);
    return setting;
}

PathOverride& installRootSetting() {
    static PathOverride setting(installRootVariable);
    return setting;
}

PathOverride& stateRootSetting() {
    static PathOverride setting(stateRootVariable);
    return setting;
}

PathOverride& userRuntimeRootSetting() {
    static PathOverride setting("VANTLE_TEST_USER_RUNTIME_ROOT");
    return setting;
}

PathOverride& serviceStarterSetting() {
    static PathOverride setting("VANTLE_TEST_SERVICE_STARTER");
    return setting;
}

PathOverride& serviceControlSetting() {
    static PathOverride setting("VANTLE_TEST_SERVICE_CONTROL");
    return setting;
}

PathOverride& pamConfigurationSetting() {
    static PathOverride setting(pamConfigurationVariable);
    return setting;
}

PathOverride& deviceAuthenticationScriptSetting() {
    static PathOverride setting(deviceAuthenticationScriptVariable);
    return setting;
}

PathOverride& sshConfigSetting() {
    static PathOverride setting("VANTLE_TEST_SSH_CONFIG");
    return setting;
}

PathOverride& activityJournalSetting() {
    static PathOverride setting("VANTLE_TEST_ACTIVITY_JOURNAL");
    return setting;
}

PathOverride& promptResponderScriptSetting() {
    static PathOverride setting("VANTLE_TEST_PROMPT_SCRIPT");
    return setting;
}

PathOverride& httpsTrustAnchorsSetting() {
    static PathOverride setting(httpsTrustAnchorsVariable);
    return setting;
}

PathOverride& systemBusSocketSetting() {
    static PathOverride setting("VANTLE_TEST_SYSTEM_BUS_SOCKET");
    return setting;
}

std::mutex groupMutex;
std::optional<std::string> explicitGroup;
std::optional<std::string> rememberedGroup;
std::mutex relayMutex;
std::optional<std::string> explicitRelayBaseURL;
std::optional<std::string> rememberedRelayBaseURL;

}  // namespace

std::optional<std::filesystem::path> systemBusSocketOverride() { return systemBusSocketSetting().get(); }
void setSystemBusSocketOverride(std::optional<std::filesystem::path> socket) { systemBusSocketSetting().set(std::move(socket)); }

std::optional<std::filesystem::path> installRootOverride() { return installRootSetting().get(); }
void setInstallRootOverride(std::optional<std::filesystem::path> root) { installRootSetting().set(std::move(root)); }

std::optional<std::filesystem::path> stateRootOverride() { return stateRootSetting().get(); }
void setStateRootOverride(std::optional<std::filesystem::path> root) { stateRootSetting().set(std::move(root)); }

std::optional<std::string> groupOverride() {
    std::lock_guard lock(groupMutex);
    if (explicitGroup) return explicitGroup;
    if (const char* value = std::getenv(groupVariable); value != nullptr && value[0] != '\0') rememberedGroup = std::string(value);
    return rememberedGroup;
}
void setGroupOverride(std::optional<std::string> group) {
    std::lock_guard lock(groupMutex);
    explicitGroup = std::move(group);
}

namespace {

std::mutex hostMapMutex;
std::optional<std::vector<std::string>> explicitHostMap;
std::optional<std::vector<std::string>> rememberedHostMap;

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
    for (std::string_view port : {parts[1], parts[3]}) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    }
    return parts[0].find_first_of(",\r\n ") == std::string_view::npos;
}

std::vector<std::string> loopbackEntries(std::string_view text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string_view entry = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (isLoopbackHostMapEntry(entry)) entries.emplace_back(entry);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return entries;
}

}  // namespace

std::vector<std::string> httpsHostMapOverride() {
    std::lock_guard lock(hostMapMutex);
    if (explicitHostMap) return *explicitHostMap;
    if (const char* value = std::getenv("VANTLE_TEST_HTTPS_HOST_MAP"); value != nullptr && value[0] != '\0')
        rememberedHostMap = loopbackEntries(value);
    return rememberedHostMap.value_or(std::vector<std::string>{});
}

void setHTTPSHostMapOverride(std::optional<std::vector<std::string>> entries) {
    std::lock_guard lock(hostMapMutex);
    if (entries) {
        std::string joined;
        for (const auto& entry : *entries) joined += (joined.empty() ? "" : ",") + entry;
        entries = loopbackEntries(joined);
    }
    explicitHostMap = std::move(entries);
}

std::optional<std::string> relayBaseURLOverride() {
    std::lock_guard lock(relayMutex);
    if (explicitRelayBaseURL) return explicitRelayBaseURL;
    if (const char* value = std::getenv("VANTLE_TEST_RELAY_BASE_URL"); value != nullptr && std::string_view(value).starts_with("https://"))
        rememberedRelayBaseURL = std::string(value);
    return rememberedRelayBaseURL;
}

void setRelayBaseURLOverride(std::optional<std::string> baseURL) {
    std::lock_guard lock(relayMutex);
    explicitRelayBaseURL = std::move(baseURL);
}

std::optional<std::filesystem::path> userRuntimeRootOverride() { return userRuntimeRootSetting().get(); }
void setUserRuntimeRootOverride(std::optional<std::filesystem::path> root) { userRuntimeRootSetting().set(std::move(root)); }

std::optional<std::filesystem::path> serviceStarterOverride() { return serviceStarterSetting().get(); }
void setServiceStarterOverride(std::optional<std::filesystem::path> program) { serviceStarterSetting().set(std::move(program)); }

std::optional<std::filesystem::path> serviceControlOverride() { return serviceControlSetting().get(); }
void setServiceControlOverride(std::optional<std::filesystem::path> program) { serviceControlSetting().set(std::move(program)); }

std::optional<std::filesystem::path> pamConfigurationOverride() { return pamConfigurationSetting().get(); }
void setPamConfigurationOverride(std::optional<std::filesystem::path> folder) { pamConfigurationSetting().set(std::move(folder)); }

std::optional<std::filesystem::path> homeOverride() { return homeSetting().get(); }
void setHomeOverride(std::optional<std::filesystem::path> home) { homeSetting().set(std::move(home)); }

std::optional<std::filesystem::path> installedAppOverride() { return installedAppSetting().get(); }
void setInstalledAppOverride(std::optional<std::filesystem::path> bundle) { installedAppSetting().set(std::move(bundle)); }

std::optional<std::filesystem::path> sshConfigOverride() { return sshConfigSetting().get(); }
void setSshConfigOverride(std::optional<std::filesystem::path> file) { sshConfigSetting().set(std::move(file)); }

std::optional<std::filesystem::path> activityJournalOverride() { return activityJournalSetting().get(); }
void setActivityJournalOverride(std::optional<std::filesystem::path> file) { activityJournalSetting().set(std::move(file)); }

void journalActivity(std::string_view kind, std::string_view line) noexcept {
    try {
        const auto journal = activityJournalOverride();
        if (!journal) return;
        const std::string text = std::string(kind) + ": " + std::string(line) + "\n";
        const int file = ::open(journal->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) return;
        (void)!::write(file, text.data(), text.size());
        ::close(file);
    } catch (...) {
        // A test seam never changes what the app does.
    }
}

std::optional<std::filesystem::path> promptResponderScriptOverride() { return promptResponderScriptSetting().get(); }
void setPromptResponderScriptOverride(std::optional<std::filesystem::path> script) {
    promptResponderScriptSetting().set(std::move(script));
}

std::optional<std::filesystem::path> deviceAuthenticationScriptOverride() { return deviceAuthenticationScriptSetting().get(); }
void setDeviceAuthenticationScriptOverride(std::optional<std::filesystem::path> script) {
    deviceAuthenticationScriptSetting().set(std::move(script));
}

std::optional<std::filesystem::path> httpsTrustAnchorsOverride() { return httpsTrustAnchorsSetting().get(); }

std::filesystem::path buildTreeBundle() { return VANTLE_BUILD_TREE_BUNDLE; }
void setHTTPSTrustAnchorsOverride(std::optional<std::filesystem::path> anchors) { httpsTrustAnchorsSetting().set(std::move(anchors)); }

namespace {

std::mutex assistTimingMutex;
std::optional<std::string> assistTimingExplicit;
std::optional<std::string> assistTimingRemembered;

}  // namespace

std::optional<std::string> assistDaemonTimingOverride() {
    std::lock_guard lock(assistTimingMutex);
    if (assistTimingExplicit) return assistTimingExplicit;
    if (const char* value = std::getenv("VANTLE_TEST_ASSIST_DAEMON_TIMING"); value != nullptr && value[0] != '\0')
        assistTimingRemembered = std::string(value);
    return assistTimingRemembered;
}

void setAssistDaemonTimingOverride(std::optional<std::string> timing) {
    std::lock_guard lock(assistTimingMutex);
    assistTimingExplicit = std::move(timing);
}

namespace {
std::mutex tpmTctiMutex;
std::optional<std::string> tpmTctiExplicit;
std::optional<std::string> tpmTctiRemembered;
bool tpmTctiRead = false;
}  // namespace

std::optional<std::string> tpmTctiOverride() {
    std::lock_guard lock(tpmTctiMutex);
    if (tpmTctiExplicit) return tpmTctiExplicit;
    if (!tpmTctiRead) {
        tpmTctiRead = true;
        if (const char* value = std::getenv("VANTLE_TEST_TPM_TCTI"); value != nullptr && value[0] != '\0')
            tpmTctiRemembered = std::string(value);
    }
    return tpmTctiRemembered;
}

void setTpmTctiOverride(std::optional<std::string> tcti) {
    std::lock_guard lock(tpmTctiMutex);
    tpmTctiExplicit = std::move(tcti);
}

void handOnAssistDaemonSeams(std::vector<std::string>& environment) {
    if (auto root = userRuntimeRootOverride()) environment.push_back("VANTLE_TEST_USER_RUNTIME_ROOT=" + root->string());
    if (auto program = serviceControlOverride()) environment.push_back("VANTLE_TEST_SERVICE_CONTROL=" + program->string());
    if (auto socket = systemBusSocketOverride()) environment.push_back("VANTLE_TEST_SYSTEM_BUS_SOCKET=" + socket->string());
    if (auto timing = assistDaemonTimingOverride()) environment.push_back("VANTLE_TEST_ASSIST_DAEMON_TIMING=" + *timing);
    // The daemon's tunnels read the test's ssh client configuration, never the user's ~/.ssh.
    if (auto config = sshConfigOverride()) environment.push_back("VANTLE_TEST_SSH_CONFIG=" + config->string());
}

void handOnToChild(std::vector<std::string>& environment) {
    if (auto home = homeOverride()) environment.push_back(std::string(homeVariable) + "=" + home->string());
    if (auto bundle = installedAppOverride()) environment.push_back(std::string(installedAppVariable) + "=" + bundle->string());
    if (auto root = stateRootOverride()) environment.push_back(std::string(stateRootVariable) + "=" + root->string());
    if (auto root = installRootOverride()) environment.push_back(std::string(installRootVariable) + "=" + root->string());
    if (auto group = groupOverride()) environment.push_back(std::string(groupVariable) + "=" + *group);
    if (auto script = deviceAuthenticationScriptOverride())
        environment.push_back(std::string(deviceAuthenticationScriptVariable) + "=" + script->string());
    if (auto folder = pamConfigurationOverride()) environment.push_back(std::string(pamConfigurationVariable) + "=" + folder->string());
    if (operatorReadBackFault()) environment.push_back(std::string(operatorReadBackFaultVariable) + "=1");
    if (auto destinations = operatorTransferDestinationsOverride())
        environment.push_back(std::string(operatorTransferDestinationsVariable) + "=" + *destinations);
    if (auto tcti = tpmTctiOverride()) environment.push_back("VANTLE_TEST_TPM_TCTI=" + *tcti);
    if (auto anchors = httpsTrustAnchorsOverride()) environment.push_back(std::string(httpsTrustAnchorsVariable) + "=" + anchors->string());
    if (const auto map = httpsHostMapOverride(); !map.empty()) {
        std::string joined;
        for (const auto& entry : map) joined += (joined.empty() ? "" : ",") + entry;
        environment.push_back("VANTLE_TEST_HTTPS_HOST_MAP=" + joined);
    }
    if (auto role = appRoleOverride()) environment.push_back("VANTLE_TEST_APP_ROLE=" + *role);
    if (auto relay = relayBaseURLOverride()) environment.push_back("VANTLE_TEST_RELAY_BASE_URL=" + *relay);
    if (auto point = crashPointOverride()) environment.push_back("VANTLE_TEST_CRASH_POINT=" + *point);
    if (auto journal = activityJournalOverride()) environment.push_back("VANTLE_TEST_ACTIVITY_JOURNAL=" + journal->string());
    // The root a create-phrase run of the recovery helper shows, handed on through the app.
    if (auto entropy = phraseEntropyOverride()) environment.push_back("VANTLE_TEST_PHRASE_ENTROPY=" + *entropy);
}

namespace {

std::mutex readBackFaultMutex;
std::optional<bool> readBackFaultExplicit;
bool readBackFaultRemembered = false;

}  // namespace

bool operatorReadBackFault() {
    std::lock_guard lock(readBackFaultMutex);
    if (readBackFaultExplicit) return *readBackFaultExplicit;
    if (const char* value = std::getenv(operatorReadBackFaultVariable); value != nullptr && std::string_view(value) == "1")
        readBackFaultRemembered = true;
    return readBackFaultRemembered;
}

void setOperatorReadBackFaultOverride(std::optional<bool> fault) {
    std::lock_guard lock(readBackFaultMutex);
    readBackFaultExplicit = fault;
}

namespace {

std::mutex transferDestinationsMutex;
std::optional<std::string> transferDestinationsExplicit;
std::optional<std::string> transferDestinationsRemembered;

}  // namespace

std::optional<std::string> operatorTransferDestinationsOverride() {
    std::lock_guard lock(transferDestinationsMutex);
    if (transferDestinationsExplicit) return transferDestinationsExplicit;
    if (const char* value = std::getenv(operatorTransferDestinationsVariable); value != nullptr && value[0] != '\0')
        transferDestinationsRemembered = std::string(value);
    return transferDestinationsRemembered;
}

void setOperatorTransferDestinationsOverride(std::optional<std::string> destinations) {
    std::lock_guard lock(transferDestinationsMutex);
    transferDestinationsExplicit = std::move(destinations);
}

namespace {

std::mutex appRoleMutex;
std::optional<std::string> appRoleExplicit;
std::optional<std::string> appRoleRemembered;

}  // namespace

std::optional<std::string> appRoleOverride() {
    std::lock_guard lock(appRoleMutex);
    if (appRoleExplicit) return appRoleExplicit;
    if (const char* value = std::getenv("VANTLE_TEST_APP_ROLE"); value != nullptr && value[0] != '\0')
        appRoleRemembered = std::string(value);
    return appRoleRemembered;
}

void setAppRoleOverride(std::optional<std::string> role) {
    std::lock_guard lock(appRoleMutex);
    appRoleExplicit = std::move(role);
}

}  // namespace vantle::TestHooks

#endif
