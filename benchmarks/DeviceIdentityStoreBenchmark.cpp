// The device identity store's costs that callers pay often: making a store (the storage posture
// is decided once per process, so this is the price of every later store) and a load answered by
// the process-wide cache, beside one read of the same key's item from the protected item store,
// which is what every load would cost without the cache.
//
// Runs over a private temporary protected-state root with this process's own group standing in
// for the protected group (the test build's overrides); a release build has no such seams and
// measures nothing.

#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Keychain/KeychainDeviceKeyStore.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <benchmark/benchmark.h>

#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace vantle;

#if defined(VANTLE_TEST_HOOKS)

// The stand-in's path, kept past the destruction of statics for the clean-up at exit.
std::string& cleanupPath() {
    static std::string* path = new std::string();
    return *path;
}

// A stand-in for the installed protected state, made once for the whole run.
const fs::path& standInRoot() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "vt-bench-state-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const struct group* own = ::getgrgid(::getegid());
        if (own == nullptr) std::abort();
        TestHooks::setStateRootOverride(fs::path(pattern));
        TestHooks::setGroupOverride(std::string(own->gr_name));
        cleanupPath() = pattern;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(cleanupPath(), ignored);
        });
        return fs::path(pattern);
    }();
    return root;
}

// A bundle folder that is no installation: the posture is `neither` and the custody record
// stays out of the way.
fs::path bundle() { return standInRoot() / "Vantle.app"; }

void BM_MakeStore(benchmark::State& state) {
    (void)DeviceIdentityStore(bundle());  // the posture, decided once per process
    for (auto _ : state) {
        DeviceIdentityStore store(bundle());
        benchmark::DoNotOptimize(store);
    }
}
BENCHMARK(BM_MakeStore);

void BM_CachedLoad(benchmark::State& state) {
    DeviceIdentityStore store(bundle());
    (void)store.loadOrCreateWithProtection();  // the first load fills the cache
    for (auto _ : state) benchmark::DoNotOptimize(store.loadOrCreateWithProtection());
}
BENCHMARK(BM_CachedLoad);

void BM_ItemStoreRead(benchmark::State& state) {
    (void)standInRoot();
    KeychainItems items;
    const std::string service(KeychainDeviceKeyStore::service);
    const std::string account(KeychainDeviceKeyStore::account);
    if (!items.exists(service, account)) items.add(service, account, DeviceIdentity().rawPrivateKey().exposedView());
    for (auto _ : state) benchmark::DoNotOptimize(items.data(service, account));
}
BENCHMARK(BM_ItemStoreRead);

#endif

}  // namespace

BENCHMARK_MAIN();
