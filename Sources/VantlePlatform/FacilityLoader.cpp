#include "VantlePlatform/FacilityLoader.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Crypto/CryptoStartup.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantle::FacilityLoader {

namespace {

// The bundle of the running executable, when it runs from a bundle's executables folder: what is
// left of the kernel's record of it once Contents/MacOS/<name> is taken off.
std::optional<std::string> runningExecutableBundle() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    const std::string folder = executable.parent_path().string();
    const std::string suffix = "/" + std::string(BundleLayout::executablesFolder);
    if (folder.size() <= suffix.size() || !folder.ends_with(suffix)) return std::nullopt;
    return folder.substr(0, folder.size() - suffix.size());
}

// The file's descriptor as a path this process can load, loaded with its symbols kept its own
// (RTLD_LOCAL). Never unloaded: what a library starts (libcurl's global state) outlives any call.
void* loadDescriptor(const FileDescriptor& file) {
    // A facility may bring libcrypto with it (the HTTP library's libcurl does): it is started as
    // ours first, so that the facility's own start of it reads no configuration file either. In
    // a program that opens libcrypto on its first call, this is that call.
    CryptoStartup::initialize();
    if (!file.isOpen()) return nullptr;
    return ::dlopen(file.pathInThisProcess().c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* checkedAndLoaded(std::string_view relativePath) {
    const auto bundle = runningExecutableBundle();
    if (bundle) {
        try {
            // The trust is the running bundle's own resources, as for every running-code check.
            FileDescriptor file =
                CodeSignatureCheck::openSignedLibrary(*bundle, relativePath, CodeSigningTrust::ofRunningBundle(), CodeSigningClock::now());
            if (file.isOpen()) return loadDescriptor(file);
        } catch (const std::exception&) {
            // An unreadable policy or manifest: refused like any other failed check.
        }
    }
#if defined(VANTLE_TEST_HOOKS)
    // The build tree's bundle is its builder's: the test programs and the bundle's executables run
    // from there before anything is installed. An installed bundle whose library failed its check
    // gets nothing, as in a release.
    if (!bundle || !CodeSignatureCheck::isProtectedInstall(*bundle)) {
        const std::string path = BundleLayout::pathIn(TestHooks::buildTreeBundle().string(), relativePath);
        return loadDescriptor(FileDescriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)));
    }
#endif
    return nullptr;
}

}  // namespace

void* entry(std::string_view relativePath, const char* symbol) {
    static std::mutex mutex;
    static std::map<std::string, void*, std::less<>> handles;
    void* handle = nullptr;
    {
        std::lock_guard lock(mutex);
        auto found = handles.find(relativePath);
        if (found == handles.end()) found = handles.emplace(std::string(relativePath), checkedAndLoaded(relativePath)).first;
        handle = found->second;
    }
    return handle == nullptr ? nullptr : ::dlsym(handle, symbol);
}

}  // namespace vantle::FacilityLoader
