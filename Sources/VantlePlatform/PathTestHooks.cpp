/*
 * Lets a run replace the home folder, the installed app, the state root and the group, in builds
 * that define VANTLE_TEST_HOOKS; without it the file compiles to nothing. Each setting resolves in
 * the same order: a value set in the process, else the environment variable, else the value that
 * variable last gave. Paths go through one PathOverride per setting and the group through plain
 * globals, each setting under its own mutex. childEnvironment turns the settings in effect back
 * into variables, explicit ones included, so that a child can resolve the same values.
 */
#include "VantlePlatform/TestHooks.h"

#if defined(VANTLE_TEST_HOOKS)

#include <cstdlib>
#include <mutex>

namespace vantle::TestHooks {

namespace {

// An override set explicitly, else the environment variable, remembered once seen so that an
// environment scrub later in the run does not lose it.
class PathOverride {
public:
    explicit PathOverride(const char* variable) : variable_(variable) {}

    // A value that is not an absolute path is ignored. After "/tmp/h" has been seen once, get
    // still returns it when the variable is unset or changed to "tmp/h". The lock is needed
    // because reading also writes the remembered value.
    std::optional<std::filesystem::path> get() {
        std::lock_guard lock(mutex_);
        if (explicit_) return explicit_;
        if (const char* value = std::getenv(variable_); value != nullptr && value[0] == '/')
            remembered_ = std::filesystem::path(value);
        return remembered_;
    }
    // Setting nothing drops the explicit value, and the environment or the remembered value counts
    // again.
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
    static PathOverride setting("VANTLE_TEST_HOME");
    return setting;
}

PathOverride& installedAppSetting() {
    static PathOverride setting("VANTLE_TEST_INSTALLED_APP");
    return setting;
}

PathOverride& stateRootSetting() {
    static PathOverride setting("VANTLE_TEST_STATE_ROOT");
    return setting;
}

std::mutex groupMutex;
std::optional<std::string> explicitGroup;
std::optional<std::string> rememberedGroup;

}  // namespace

std::optional<std::filesystem::path> stateRootOverride() { return stateRootSetting().get(); }
void setStateRootOverride(std::optional<std::filesystem::path> root) { stateRootSetting().set(std::move(root)); }

// Follows the same order as the paths, but takes every non-empty text.
std::optional<std::string> groupOverride() {
    std::lock_guard lock(groupMutex);
    if (explicitGroup) return explicitGroup;
    if (const char* value = std::getenv("VANTLE_TEST_GROUP"); value != nullptr && value[0] != '\0')
        rememberedGroup = std::string(value);
    return rememberedGroup;
}
void setGroupOverride(std::optional<std::string> group) {
    std::lock_guard lock(groupMutex);
    explicitGroup = std::move(group);
}

std::vector<std::pair<std::string, std::string>> childEnvironment() {
    std::vector<std::pair<std::string, std::string>> variables;
    if (auto home = homeOverride()) variables.emplace_back("VANTLE_TEST_HOME", home->string());
    if (auto app = installedAppOverride()) variables.emplace_back("VANTLE_TEST_INSTALLED_APP", app->string());
    if (auto root = stateRootOverride()) variables.emplace_back("VANTLE_TEST_STATE_ROOT", root->string());
    if (auto group = groupOverride()) variables.emplace_back("VANTLE_TEST_GROUP", *group);
    return variables;
}

std::optional<std::filesystem::path> homeOverride() { return homeSetting().get(); }
void setHomeOverride(std::optional<std::filesystem::path> home) { homeSetting().set(std::move(home)); }

std::optional<std::filesystem::path> installedAppOverride() { return installedAppSetting().get(); }
void setInstalledAppOverride(std::optional<std::filesystem::path> bundle) { installedAppSetting().set(std::move(bundle)); }

}  // namespace vantle::TestHooks

#endif
