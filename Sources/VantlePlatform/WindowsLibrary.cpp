#include "VantlePlatform/WindowsLibrary.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/CodeSignatureCheck.h"

#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

namespace vantle::WindowsLibrary {

namespace {

// The bundle of the running app: what is left of the kernel's record of the running executable
// once the app's place inside a bundle is taken off. Nothing for any other executable.
std::optional<std::string> runningAppBundle() {
    std::error_code error;
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const std::string suffix = "/" + std::string(BundleLayout::appExecutable);
    if (error || executable.size() <= suffix.size() || !executable.ends_with(suffix)) return std::nullopt;
    return executable.substr(0, executable.size() - suffix.size());
}

std::optional<Entries> checkedAndLoaded() {
    const auto bundle = runningAppBundle();
    if (!bundle) return std::nullopt;
    try {
        // The trust is the running bundle's own resources, as for every running-code check.
        FileDescriptor file = CodeSignatureCheck::openSignedLibrary(*bundle, BundleLayout::windowsLibrary,
                                                                    CodeSigningTrust::ofRunningBundle(), CodeSigningClock::now());
        if (!file.isOpen()) return std::nullopt;
        // Never unloaded: the toolkit registers handlers and threads that outlive any one call.
        void* handle = ::dlopen(file.pathInThisProcess().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return std::nullopt;
        Entries entries;
        entries.guiMain = reinterpret_cast<int (*)(int, char**)>(::dlsym(handle, guiMainSymbol));
        entries.installLanePrompt = reinterpret_cast<void (*)()>(::dlsym(handle, lanePromptSymbol));
        if (entries.guiMain == nullptr || entries.installLanePrompt == nullptr) return std::nullopt;
        return entries;
    } catch (const std::exception&) {
        // An unreadable policy or manifest: refused like any other failed check.
        return std::nullopt;
    }
}

}  // namespace

std::optional<Entries> load() {
    static std::once_flag once;
    static std::optional<Entries> entries;
    std::call_once(once, [] { entries = checkedAndLoaded(); });
    return entries;
}

}  // namespace vantle::WindowsLibrary
