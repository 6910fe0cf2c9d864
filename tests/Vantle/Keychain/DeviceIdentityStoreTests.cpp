// This machine's device identity store: resolution, migration and lookup over places that hold a
// key, refuse it or fail; the process-wide cache; the resolution lock over the protected-state
// stand-in; crashes in the middle of a migration; and processes racing the first resolution.

#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Keychain/DeviceIdentityStoreError.h"
#include "Vantle/Keychain/FileDeviceKeyStore.h"
#include "Vantle/Keychain/KeychainDeviceKeyStore.h"
#include "VantleDeviceProtocol/DeviceContinuityProtection.h"
#include "VantleDeviceProtocol/DeviceIdentityError.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using enum DeviceIdentityProtection;

// Copies the private key out of its secret wrapper into plain bytes, so that keys can be compared
// with == and outlive the identity they came from.
Bytes rawKeyOf(const DeviceIdentity& identity) {
    const ByteView view = identity.rawPrivateKey().exposedView();
    return Bytes(view.begin(), view.end());
}

// A fresh valid raw key.
Bytes freshKey() { return rawKeyOf(DeviceIdentity()); }

// A place in memory: what it holds, and how it misbehaves.
class MemoryPlace : public DeviceKeyStoring {
public:
    // Public, so a test can seed the place directly and inspect it afterwards without moving the
    // counters below.
    std::optional<Bytes> held;
    bool readFails = false;        // a read throws (a damaged item)
    bool saveFails = false;        // a save is refused
    bool readBackDiffers = false;  // after a save, reads see other bytes (a lost or mangled write)
    // Calls are counted on entry, before a refusal is thrown, so a failed attempt still shows up
    // as a touch.
    int reads = 0, saves = 0, deletes = 0;

    std::optional<SecretBytes> loadRawKey() override {
        ++reads;
        // Checked before held, so a place can hold a key and still refuse to show it. The rows
        // seeded with keyB and readFails rely on this.
        if (readFails) throw DeviceIdentityStoreError::readFailed(KeychainItems::statusDecode);
        if (!held) return std::nullopt;
        // Reads are faithful until the first save. Resolution therefore sees the seeded state at
        // first, and only the check after its own write meets different bytes.
        if (readBackDiffers && saves > 0) {
            // A new random key on each such read, so it matches neither the saved key nor the
            // seeded ones.
            Bytes other = freshKey();
            return SecretBytes(other);
        }
        return SecretBytes(*held);
    }
    void saveRawKey(const SecretBytes& rawKey) override {
        ++saves;
        // Thrown before held changes, so a refused save leaves the earlier contents in place.
        if (saveFails) throw DeviceIdentityStoreError::persistFailed(KeychainItems::statusNotAvailable);
        const ByteView view = rawKey.exposedView();
        // Holds exactly what was given even when readBackDiffers is set, because the mangling
        // happens on the read side. A row with a differing read-back can therefore still expect
        // the resolved key here.
        held = Bytes(view.begin(), view.end());
    }
    void deleteRawKey() override {
        ++deletes;
        held.reset();
    }
    // The sum lets a test show that a place was left alone altogether, reads included.
    int touches() const { return reads + saves + deletes; }
};

// The three places of one test. They are shared pointers, so the test keeps its handles to inspect
// while the store under test works on the same objects.
struct Places {
    std::shared_ptr<MemoryPlace> store = std::make_shared<MemoryPlace>();
    std::shared_ptr<MemoryPlace> record = std::make_shared<MemoryPlace>();
    std::shared_ptr<MemoryPlace> file = std::make_shared<MemoryPlace>();
    // The order matters: item store, custody record, file. All three have the same type, so the
    // compiler would not notice a swap.
    DeviceIdentityStore::Backends backends() const { return {store, record, file}; }
};

// ---- Resolution over injected places ----

enum class Holds { nothing, result, seeded };

// The starting state of one place in a table row. Designated initializers let a row name just what
// differs from an empty, well-behaved place.
struct Seed {
    Bytes bytes;  // empty: the place holds nothing
    bool readFails = false, saveFails = false, readBackDiffers = false;
    // Turns the empty-bytes convention into an absent optional, the form MemoryPlace keeps. It
    // also serves as the expected value when a place must be untouched.
    std::optional<Bytes> held() const { return bytes.empty() ? std::nullopt : std::optional<Bytes>(bytes); }
    // Sets the contents and all three failure switches but not the counters, so it belongs on a
    // newly made place.
    void apply(MemoryPlace& place) const {
        place.held = held();
        place.readFails = readFails;
        place.saveFails = saveFails;
        place.readBackDiffers = readBackDiffers;
    }
};

// Random for each run but fixed within it. These constants must stay above the tables that copy
// them, because globals in one source file are initialized from top to bottom.
const Bytes keyA = freshKey();
const Bytes keyB = freshKey();
// One byte short of the 32 a raw key has, so it must be refused for its length.
const Bytes shortKey(31, 0x11);
const Bytes zeroKey(32, 0x00);

// One row: the posture, the state of the three places before resolution, and the answer and
// contents expected after it.
struct ResolutionCase {
    const char* situation;
    // False in the rows that begin with "installed", true in those that begin with "neither". It
    // decides whether the file or the record is consulted first after the item store, and which
    // way a key migrates.
    bool prefersFile;
    Seed store, record, file;
    // Also selects the branch of the test: with no value, resolution must throw and the error text
    // is compared instead.
    std::optional<DeviceIdentityProtection> protection;  // nothing: an error
    bool wasCreated;
    // Left empty when a key is created, since a fresh random key cannot be known beforehand. The
    // Holds columns then tie it to the place that must have kept it.
    Bytes resultKey;  // the key resolution must give, when it is a stored one (empty: a fresh one)
    std::string error;
    // What each place holds afterwards: nothing, the key that resolution returned, or exactly what
    // the row seeded.
    Holds inStore, inRecord, inFile;
};

// The item store comes first in both postures. After it come record then file, or file then record
// when the file is preferred. Take the row with keyA only in the file and prefersFile false: the
// store and the record are empty, the file gives keyA, the key is saved to the record and read
// back, the file is deleted, and loginKeychain is reported. Had the read-back differed, the file
// would keep its key and fileFallback would be reported.
const std::vector<ResolutionCase> resolutionCases = {
    {"installed, nothing stored: created in the item store",
     false,
     {},
     {},
     {},
     dataProtectionKeychain,
     true,
     {},
     "",
     Holds::result,
     Holds::nothing,
     Holds::nothing},
    {"installed, the item store refuses the add: the custody record",
     false,
     {.saveFails = true},
     {},
     {},
     loginKeychain,
     true,
     {},
     "",
     Holds::nothing,
     Holds::result,
     Holds::nothing},
    {"installed, the item store and the broker refuse: the file as a fallback",
     false,
     {.saveFails = true},
     {.saveFails = true},
     {},
     fileFallback,
     true,
     {},
     "",
     Holds::nothing,
     Holds::nothing,
     Holds::result},
    {"installed, key only in the file: pushed into the record, file deleted",
     false,
     {},
     {},
     {.bytes = keyA},
     loginKeychain,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::result,
     Holds::nothing},
    {"installed, key only in the file, broker unavailable: the file stays",
     false,
     {},
     {.saveFails = true},
     {.bytes = keyA},
     fileFallback,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::nothing,
     Holds::seeded},
    {"installed, key only in the file, record read-back differs: the file stays",
     false,
     {},
     {.readBackDiffers = true},
     {.bytes = keyA},
     fileFallback,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::result,
     Holds::seeded},
    {"neither, nothing stored: created in the file",
     true,
     {},
     {},
     {},
     deviceOnlyFile,
     true,
     {},
     "",
     Holds::nothing,
     Holds::nothing,
     Holds::result},
    {"neither, key only in the record: pulled into the file, record deleted",
     true,
     {},
     {.bytes = keyA},
     {},
     deviceOnlyFile,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::nothing,
     Holds::result},
    {"neither, key only in the record, file read-back differs: record kept",
     true,
     {},
     {.bytes = keyA},
     {.readBackDiffers = true},
     loginKeychain,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::seeded,
     Holds::result},
    {"neither, key only in the record, the file refuses: record kept",
     true,
     {},
     {.bytes = keyA},
     {.saveFails = true},
     loginKeychain,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::seeded,
     Holds::nothing},
    // A place that could not be read may hold another key: a migration never writes over it.
    {"installed, key in the file, the record cannot be read: not pushed",
     false,
     {},
     {.bytes = keyB, .readFails = true},
     {.bytes = keyA},
     fileFallback,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::seeded,
     Holds::seeded},
    {"neither, key in the record, the file cannot be read: not pulled",
     true,
     {},
     {.bytes = keyA},
     {.bytes = keyB, .readFails = true},
     loginKeychain,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::seeded,
     Holds::seeded},
    {"installed, damaged item and nothing elsewhere: that error, nothing created",
     false,
     {.readFails = true},
     {},
     {},
     std::nullopt,
     false,
     {},
     "The device identity could not be read (-26275).",
     Holds::nothing,
     Holds::nothing,
     Holds::nothing},
    {"neither, damaged item and nothing elsewhere: that error, nothing created",
     true,
     {.readFails = true},
     {},
     {},
     std::nullopt,
     false,
     {},
     "The device identity could not be read (-26275).",
     Holds::nothing,
     Holds::nothing,
     Holds::nothing},
    {"installed, a record that cannot be read and nothing elsewhere: that error",
     false,
     {},
     {.readFails = true},
     {},
     std::nullopt,
     false,
     {},
     "The device identity could not be read (-26275).",
     Holds::nothing,
     Holds::nothing,
     Holds::nothing},
    {"installed, damaged item but a key in the file: the file's key is used",
     false,
     {.readFails = true},
     {},
     {.bytes = keyA},
     loginKeychain,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::result,
     Holds::nothing},
    {"installed, 31 bytes in the file: malformed, nothing moved",
     false,
     {},
     {},
     {.bytes = shortKey},
     std::nullopt,
     false,
     {},
     "The device public key is malformed.",
     Holds::nothing,
     Holds::nothing,
     Holds::seeded},
    {"neither, 32 zero bytes in the record: malformed, nothing moved",
     true,
     {},
     {.bytes = zeroKey},
     {},
     std::nullopt,
     false,
     {},
     "The device public key is malformed.",
     Holds::nothing,
     Holds::seeded,
     Holds::nothing},
    {"installed, 32 zero bytes in the item store: malformed, nothing created",
     false,
     {.bytes = zeroKey},
     {},
     {},
     std::nullopt,
     false,
     {},
     "The device public key is malformed.",
     Holds::seeded,
     Holds::nothing,
     Holds::nothing},
    {"installed, keys in the item store and the file: the item store wins",
     false,
     {.bytes = keyA},
     {},
     {.bytes = keyB},
     dataProtectionKeychain,
     false,
     keyA,
     "",
     Holds::seeded,
     Holds::nothing,
     Holds::seeded},
    {"installed, keys in the record and the file: the record wins, the file stays",
     false,
     {},
     {.bytes = keyA},
     {.bytes = keyB},
     loginKeychain,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::seeded,
     Holds::seeded},
    {"neither, keys in the item store and the file: the item store wins",
     true,
     {.bytes = keyA},
     {},
     {.bytes = keyB},
     dataProtectionKeychain,
     false,
     keyA,
     "",
     Holds::seeded,
     Holds::nothing,
     Holds::seeded},
    {"neither, keys in the file and the record: the file wins, the record stays",
     true,
     {},
     {.bytes = keyB},
     {.bytes = keyA},
     deviceOnlyFile,
     false,
     keyA,
     "",
     Holds::nothing,
     Holds::seeded,
     Holds::seeded},
};

// Compares the contents of one place with the row's expectation. It looks at held directly, so a
// place set to fail its reads can be checked too.
void expectHolds(const MemoryPlace& place, Holds holds, const Seed& seed, const std::optional<Bytes>& result, const char* which) {
    switch (holds) {
    case Holds::nothing: EXPECT_FALSE(place.held.has_value()) << which << " should hold nothing"; break;
    // Compared with the seed and not with the result, because the place may hold a different key
    // from the one that won, as keyB does when keyA is used.
    case Holds::seeded: EXPECT_EQ(place.held, seed.held()) << which << " should be untouched"; break;
    case Holds::result:
        // Stops this helper alone; the caller goes on to check the other places of the row.
        ASSERT_TRUE(place.held.has_value()) << which << " should hold the key";
        EXPECT_EQ(place.held, result) << which << " should hold the resolved key";
        break;
    }
}

// Runs the rows against places in memory and without a lock, so the outcome depends on the row
// alone.
TEST(DeviceIdentityResolution, TableOfPlacesAndPostures) {
    for (const ResolutionCase& row : resolutionCases) {
        // Adds the row's description to any failure inside the loop, which would otherwise show
        // the same source line for all rows.
        SCOPED_TRACE(row.situation);
        Places places;
        row.store.apply(*places.store);
        row.record.apply(*places.record);
        row.file.apply(*places.file);
        // A new cache for each row. A shared one would answer the second row with the first row's
        // identity and never look at its places.
        DeviceIdentityCache cache;
        DeviceIdentityStore store(places.backends(), cache, DeviceIdentityResolutionLock::none(), row.prefersFile);

        // Stays empty in the failing rows, none of which expects a place to hold the result.
        std::optional<Bytes> result;
        if (row.protection) {
            const LoadedDeviceIdentity loaded = store.loadOrCreateWithProtection();
            result = rawKeyOf(*loaded.identity);
            EXPECT_EQ(loaded.protection, *row.protection);
            EXPECT_EQ(loaded.wasCreated, row.wasCreated);
            if (!row.resultKey.empty()) {
                // Checked only for stored keys: the returned identity must be the seeded one, not
                // a new key reported under the right protection.
                EXPECT_EQ(result, row.resultKey);
            }
        } else {
            try {
                (void)store.loadOrCreateWithProtection();
                ADD_FAILURE() << "resolution should have failed";
            } catch (const std::exception& error) {
                // The whole sentence is compared. A damaged item must surface as its own read
                // error, with its status, and not as a refusal to create.
                EXPECT_EQ(std::string(error.what()), row.error);
            }
            // A cached failure would outlast its cause; with an empty cache a later load looks at
            // the places again.
            EXPECT_FALSE(cache.loaded().has_value()) << "a failure caches nothing";
        }
        // Runs for failing rows as well, which is how "nothing created" and "nothing moved" are
        // proved.
        expectHolds(*places.store, row.inStore, row.store, result, "the item store");
        expectHolds(*places.record, row.inRecord, row.record, result, "the custody record");
        expectHolds(*places.file, row.inFile, row.file, result, "the file");
    }
}

// With the file not preferred, creation tries the item store, then the record, then the file. When
// the last of them refuses too, it is the file's error that reaches the caller.
TEST(DeviceIdentityResolution, EverySaveFailingThrowsTheFilesError) {
    Places places;
    places.store->saveFails = places.record->saveFails = true;
    // The file's own error, distinguishable from the others.
    struct RefusingFile : MemoryPlace {
        // A plain runtime_error, whereas the other two places throw DeviceIdentityStoreError, so
        // the text shows whose refusal came through.
        void saveRawKey(const SecretBytes&) override { throw std::runtime_error("the file refused"); }
    };
    // Takes the place of places.file, which this test leaves unused.
    auto file = std::make_shared<RefusingFile>();
    DeviceIdentityCache cache;
    DeviceIdentityStore store({places.store, places.record, file}, cache, DeviceIdentityResolutionLock::none(), false);
    try {
        (void)store.loadOrCreate();
        ADD_FAILURE() << "creation should have failed";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "the file refused");
    }
    EXPECT_FALSE(cache.loaded().has_value());
}

// Two stores share one cache, as separate callers in a process would; the second must not reach
// the places at all.
TEST(DeviceIdentityResolution, TheCacheAnswersLaterLoadsWithoutTouchingAnyPlace) {
    Places places;
    DeviceIdentityCache cache;
    DeviceIdentityStore first(places.backends(), cache, DeviceIdentityResolutionLock::none(), false);
    const LoadedDeviceIdentity created = first.loadOrCreateWithProtection();
    EXPECT_TRUE(created.wasCreated);
    EXPECT_TRUE(DeviceIdentityProtections::custodyEligible(created.protection));

    // Taken after the first resolution, so that its own reads and save are not held against the
    // second store.
    const int before = places.store->touches() + places.record->touches() + places.file->touches();
    // A different store object, so an answer that comes without touches can only stem from the
    // shared cache.
    DeviceIdentityStore second(places.backends(), cache, DeviceIdentityResolutionLock::none(), false);
    const LoadedDeviceIdentity again = second.loadOrCreateWithProtection();
    EXPECT_EQ(again.identity->publicKey().keyID(), created.identity->publicKey().keyID());
    EXPECT_TRUE(again.wasCreated) << "the cache keeps what the first resolution reported";
    // Lookup and exists() must draw on the cache as well as resolution; the unchanged count below
    // covers all three calls.
    EXPECT_EQ(second.loadExistingWithProtection()->protection, dataProtectionKeychain);
    EXPECT_TRUE(second.exists());
    EXPECT_EQ(places.store->touches() + places.record->touches() + places.file->touches(), before);
}

// Pins the raw strings in both directions, so renaming an enumerator cannot silently change the
// text. Of the four protections, fileFallback alone is not eligible for custody.
TEST(DeviceIdentityResolution, ProtectionsAndTheirCustodyEligibility) {
    const std::vector<std::tuple<DeviceIdentityProtection, std::string_view, bool>> cases = {
        {dataProtectionKeychain, "data-protection-keychain", true},
        {loginKeychain, "login-keychain", true},
        {deviceOnlyFile, "device-only-file", true},
        {fileFallback, "file-fallback", false},
    };
    for (const auto& [protection, raw, eligible] : cases) {
        EXPECT_EQ(rawValue(protection), raw);
        EXPECT_EQ(fromRawValue<DeviceIdentityProtection>(raw), protection);
        EXPECT_EQ(DeviceIdentityProtections::custodyEligible(protection), eligible) << raw;
        // The continuity receipt reports the same place under the same raw value.
        const auto reported = fromRawValue<DeviceContinuityProtection>(raw);
        // Asserted before the dereference on the next line, which needs a value.
        ASSERT_TRUE(reported.has_value()) << raw;
        EXPECT_EQ(rawValue(*reported), raw);
    }
    // Matching is exact: neither other capitals nor the enumerator's own spelling is accepted.
    EXPECT_FALSE(fromRawValue<DeviceIdentityProtection>("Login-Keychain").has_value());
    EXPECT_FALSE(fromRawValue<DeviceIdentityProtection>("loginKeychain").has_value());
}

// ---- Lookup without creation ----

struct LookupCase {
    // Names the row in failure output.
    const char* situation;
    bool prefersFile;
    Seed store, record, file;
    std::optional<DeviceIdentityProtection> protection;  // nothing: no identity
    Bytes key;
};

// Unlike resolution, a lookup treats a place that cannot be read as holding nothing and moves on,
// so even three failing reads give no identity and no error.
TEST(DeviceIdentityLookup, TakesTheFirstKeyInResolutionOrderAndMovesNothing) {
    const std::vector<LookupCase> cases = {
        {"nothing anywhere", false, {}, {}, {}, std::nullopt, {}},
        {"nothing anywhere, file preferred", true, {}, {}, {}, std::nullopt, {}},
        // A file-preferring build whose key resolution keeps in the item store (a build whose
        // signing lapsed) must not be told it has none.
        {"file preferred, key only in the item store", true, {.bytes = keyA}, {}, {}, dataProtectionKeychain, keyA},
        {"file preferred, keys in the item store and the file", true, {.bytes = keyA}, {}, {.bytes = keyB}, dataProtectionKeychain, keyA},
        {"file preferred, keys in the file and the record", true, {}, {.bytes = keyB}, {.bytes = keyA}, deviceOnlyFile, keyA},
        {"file preferred, key only in the record: not pulled", true, {}, {.bytes = keyA}, {}, loginKeychain, keyA},
        {"installed, key only in the file: not pushed", false, {}, {}, {.bytes = keyA}, fileFallback, keyA},
        {"installed, keys in the record and the file", false, {}, {.bytes = keyA}, {.bytes = keyB}, loginKeychain, keyA},
        {"installed, a damaged item counts as none", false, {.readFails = true}, {}, {.bytes = keyA}, fileFallback, keyA},
        {"installed, every read failing is no identity",
         false,
         {.readFails = true},
         {.readFails = true},
         {.readFails = true},
         std::nullopt,
         {}},
    };
    for (const LookupCase& row : cases) {
        SCOPED_TRACE(row.situation);
        Places places;
        row.store.apply(*places.store);
        row.record.apply(*places.record);
        row.file.apply(*places.file);
        DeviceIdentityCache cache;
        DeviceIdentityStore store(places.backends(), cache, DeviceIdentityResolutionLock::none(), row.prefersFile);
        const auto found = store.loadExistingWithProtection();
        // Both sides must agree before the block below dereferences the protection.
        ASSERT_EQ(found.has_value(), row.protection.has_value());
        EXPECT_EQ(store.exists(), row.protection.has_value());
        if (found) {
            EXPECT_EQ(found->protection, *row.protection);
            EXPECT_EQ(rawKeyOf(*found->identity), row.key);
            // A lookup never creates a key, so what it finds is reported as already there.
            EXPECT_FALSE(found->wasCreated);
        }
        // Reads are left out of these sums because a lookup has to make them; saves and deletes
        // must stay at zero.
        EXPECT_EQ(places.store->saves + places.record->saves + places.file->saves, 0);
        EXPECT_EQ(places.store->deletes + places.record->deletes + places.file->deletes, 0);
        // Contents are compared as well as counts, so a key cannot have been changed by another
        // route.
        EXPECT_EQ(places.store->held, row.store.held());
        EXPECT_EQ(places.record->held, row.record.held());
        EXPECT_EQ(places.file->held, row.file.held());
    }
}

// If a lookup took the places in another order than resolution, a caller could be shown one
// identity and later be given another.
TEST(DeviceIdentityLookup, AgreesWithResolutionOnEveryBuild) {
    for (const bool prefersFile : {false, true}) {
        Places places;
        places.store->held = keyA;
        // Separate caches, or resolution would simply repeat the lookup's answer and the
        // comparison would prove nothing.
        DeviceIdentityCache lookupCache, resolutionCache;
        // The lookup goes first, before resolution has had any chance to move a key.
        const auto found = DeviceIdentityStore(places.backends(), lookupCache, DeviceIdentityResolutionLock::none(), prefersFile)
                               .loadExistingWithProtection();
        const auto resolved = DeviceIdentityStore(places.backends(), resolutionCache, DeviceIdentityResolutionLock::none(), prefersFile)
                                  .loadOrCreateWithProtection();
        ASSERT_TRUE(found.has_value()) << "prefers the file: " << prefersFile;
        EXPECT_EQ(found->identity->publicKey().keyID(), resolved.identity->publicKey().keyID());
        EXPECT_EQ(found->protection, resolved.protection);
    }
}

// A malformed key is not the same as an absent one: the lookup throws, while exists() turns the
// same failure into false.
TEST(DeviceIdentityLookup, AMalformedKeyIsThrownAndExistsSaysNo) {
    Places places;
    places.file->held = shortKey;
    DeviceIdentityCache cache;
    DeviceIdentityStore store(places.backends(), cache, DeviceIdentityResolutionLock::none(), true);
    EXPECT_THROW((void)store.loadExistingWithProtection(), DeviceIdentityError);
    EXPECT_FALSE(store.exists());
    // The bad bytes stay where they are; a lookup neither repairs nor deletes them.
    EXPECT_EQ(places.file->held, shortKey);
}

// ---- The real places and the lock, over the protected-state stand-in ----

class DeviceIdentityOnDisk : public ::testing::Test {
protected:
    // Written out here instead of asked of the code under test, so a change to the real layout
    // makes these tests fail.
    fs::path deviceFolder() const { return state_.userFolder() / "Device/v1"; }
    fs::path keyFile() const { return deviceFolder() / "device.key"; }

    // Uses lstat, so a link is reported as itself and not as its target. The mask drops the file
    // type: a regular file with mode 0100600 gives 0600.
    static mode_t modeOf(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    // Made anew for each test, so no key or lock file carries over from one to the next.
    testing::ProtectedStateStandIn state_;
};

TEST_F(DeviceIdentityOnDisk, TheFileLivesInTheProtectedFolderPrivately) {
    // Spells the path from the root and the user ID, which also checks that the per-user folder is
    // named by the number.
    EXPECT_EQ(FileDeviceKeyStore::deviceKeyPath(), state_.root() / std::to_string(::getuid()) / "Device/v1/device.key");
    FileDeviceKeyStore file;
    // Before the first save the folders may not exist either; that must read as no key, not as an
    // error.
    EXPECT_FALSE(file.loadRawKey().has_value());
    const SecretBytes key(keyA);
    file.saveRawKey(key);
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(modeOf(deviceFolder()), 0700u);
    // The parent folder is made on the way and must be as private as the one that holds the key.
    EXPECT_EQ(modeOf(state_.userFolder() / "Device"), 0700u);
    ASSERT_TRUE(file.loadRawKey().has_value());
    EXPECT_TRUE(file.loadRawKey()->equals(key));
    for (const auto& entry : fs::directory_iterator(deviceFolder()))
        EXPECT_EQ(entry.path().filename(), "device.key") << "no temporary left";
    file.deleteRawKey();
    EXPECT_FALSE(fs::exists(keyFile()));
    // Deleting an absent key succeeds, so a delete can be repeated after an interruption.
    EXPECT_NO_THROW(file.deleteRawKey());

    // A link in the key's place is never read through.
    const fs::path elsewhere = state_.root() / "elsewhere.key";
    // 32 bytes, the length of a real key, so the refusal below cannot be put down to a wrong size.
    std::ofstream(elsewhere, std::ios::binary) << std::string(32, 'k');
    // The name is free because the key was deleted above.
    fs::create_symlink(elsewhere, keyFile());
    EXPECT_ANY_THROW((void)file.loadRawKey());
}

TEST_F(DeviceIdentityOnDisk, TheItemStoreItemReadsSavesAndReportsADamagedItem) {
    // Shared with the store, so the test can ask for the path of the very item the store wrote.
    auto items = std::make_shared<KeychainItems>();
    KeychainDeviceKeyStore store(items);
    EXPECT_FALSE(store.loadRawKey().has_value());
    store.saveRawKey(SecretBytes(keyA));
    // A second save must overwrite. The load below then gives keyB, not a duplicate error or the
    // old key.
    store.saveRawKey(SecretBytes(keyB));  // replaces
    ASSERT_TRUE(store.loadRawKey().has_value());
    EXPECT_TRUE(store.loadRawKey()->equals(keyB));
    store.deleteRawKey();
    EXPECT_TRUE(store.loadRawKey().has_value()) << "nothing takes a key out of the item store";

    // Overwrites the item in place. The temporary stream is closed at the end of the statement, so
    // the bytes are on disk before the load.
    std::ofstream(items->itemPath(KeychainDeviceKeyStore::service, KeychainDeviceKeyStore::account), std::ios::binary | std::ios::trunc)
        << "not a sealed item";
    try {
        (void)store.loadRawKey();
        ADD_FAILURE() << "a damaged item must not read as absent";
    } catch (const DeviceIdentityStoreError& error) {
        // If damage read as absence, resolution could create a new key and the device would change
        // its identity.
        EXPECT_EQ(error.kind(), DeviceIdentityStoreError::Case::readFailed);
        EXPECT_STREQ(error.what(), "The device identity could not be read (-26275).");
    }
}

// The errno that opening a link as a folder without following it gives on this system.
int errnoOfOpeningALinkAsAFolder(const fs::path& link) {
    // Systems may report ELOOP or ENOTDIR for this combination of flags. Asking the running one
    // keeps the expected sentence right on both.
    const int fd = ::open(link.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    EXPECT_LT(fd, 0);
    if (fd >= 0) ::close(fd);
    return errno;
}

// One store and one set of places go through three refusals in a row, then succeed, which shows
// that a refusal leaves nothing behind that blocks a later try.
TEST_F(DeviceIdentityOnDisk, TheLockRefusesLinkedFoldersAndASecondHardLink) {
    Places places;
    DeviceIdentityCache cache;
    DeviceIdentityStore store(places.backends(), cache, DeviceIdentityResolutionLock::application(), false);
    EXPECT_EQ(DeviceIdentityResolutionLock::application().lockFilePath(), deviceFolder() / "identity.lock");
    (void)ProtectedState::openUserFolder();  // the user's folder, as the store makes it
    // A real folder inside the user's own, so the links below lead somewhere that exists and could
    // be written to.
    const fs::path other = state_.userFolder() / "other";
    fs::create_directory(other);

    // Resolves and compares the error sentence, which differs between a folder that cannot be
    // opened and a lock file with a second link.
    const auto expectLockError = [&](const std::string& sentence) {
        try {
            (void)store.loadOrCreateWithProtection();
            ADD_FAILURE() << "the lock should have refused";
        } catch (const DeviceIdentityResolutionLockError& error) {
            EXPECT_EQ(std::string(error.what()), sentence);
        }
        // The lock comes before any read. The counters run on across the three refusals, so a
        // touch in an earlier one would show here too.
        EXPECT_EQ(places.store->touches() + places.record->touches() + places.file->touches(), 0) << "no place is touched";
    };

    // "Device" itself a link.
    fs::create_directory_symlink(other, state_.userFolder() / "Device");
    expectLockError("The device-identity migration lock is unavailable (" +
                    std::to_string(errnoOfOpeningALinkAsAFolder(state_.userFolder() / "Device")) + ").");
    fs::remove(state_.userFolder() / "Device");

    // "v1" a link inside a real "Device".
    fs::create_directory(state_.userFolder() / "Device");
    // Each component must be checked, not just the first: here "Device" is real and the link sits
    // one level down.
    fs::create_directory_symlink(other, deviceFolder());
    expectLockError("The device-identity migration lock is unavailable (" + std::to_string(errnoOfOpeningALinkAsAFolder(deviceFolder())) +
                    ").");
    // Had the link been followed, the lock file would have appeared in the target folder.
    EXPECT_FALSE(fs::exists(other / "identity.lock")) << "nothing is made through the link";
    fs::remove(deviceFolder());

    // A second hard link to the lock file.
    fs::create_directory(deviceFolder());
    std::ofstream(deviceFolder() / "identity.lock").close();
    // Raises the file's link count to 2, so the same file can be reached under another name
    // outside the lock's folder.
    fs::create_hard_link(deviceFolder() / "identity.lock", other / "identity.lock");
    expectLockError("The device-identity migration lock path is unsafe.");
    fs::remove(other / "identity.lock");

    // With the link gone the same store resolves, and leaves the folder and lock file private.
    EXPECT_TRUE(store.loadOrCreateWithProtection().wasCreated);
    // The test itself made the folder and the file with default modes, for example 0755 and 0644
    // under a umask of 022. Private modes here mean the lock tightens what it finds as well as
    // what it makes.
    EXPECT_EQ(modeOf(deviceFolder()), 0700u);
    EXPECT_EQ(modeOf(deviceFolder() / "identity.lock"), 0600u);
}

// Uses the lookup instead of creation, which shows that reading an identity also goes through the
// lock.
TEST_F(DeviceIdentityOnDisk, WithoutTheProtectedGroupTheLockRefusesBeforeAnyPlace) {
    // Set once the fixture is built, and before the store's first call.
    TestHooks::setGroupOverride("nogroup");
    Places places;
    DeviceIdentityCache cache;
    DeviceIdentityStore store(places.backends(), cache, DeviceIdentityResolutionLock::application(), true);
    try {
        (void)store.loadExistingWithProtection();
        ADD_FAILURE() << "a copy without the group must be refused";
    } catch (const ProtectedStateError& error) {
        // The error of the protected state comes through as it is, not wrapped in the lock's own
        // error type.
        EXPECT_EQ(std::string(error.what()), ProtectedState::notInstalledSentence);
    }
    // exists() answers no here instead of throwing, as it does for a malformed key.
    EXPECT_FALSE(store.exists());
    EXPECT_EQ(places.store->touches() + places.record->touches() + places.file->touches(), 0);
    // The refusal must come before the user's folder is made, so a refused copy leaves no trace on
    // disk.
    EXPECT_FALSE(fs::exists(state_.userFolder()));
}

// ---- Crashes in the middle of a migration ----

// A custody record that outlives a process: one file of a test folder.
class RecordFile : public DeviceKeyStoring {
public:
    // Keeps just the path and no state in memory, so an object in another process, or one made
    // later, sees the same record.
    explicit RecordFile(fs::path path) : path_(std::move(path)) {}
    std::optional<SecretBytes> loadRawKey() override {
        // Without a file there is no key, as the interface expects of an empty place.
        if (!fs::exists(path_)) return std::nullopt;
        Bytes bytes = testing::readBytes(path_);
        return SecretBytes::adopt(bytes);
    }
    void saveRawKey(const SecretBytes& rawKey) override {
        // Written beside the target and then renamed over it. A kill during the write leaves the
        // old record or none, never half a key that would later read as malformed.
        const fs::path temporary = path_.string() + ".tmp";
        std::ofstream(temporary, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(rawKey.data()), static_cast<std::streamsize>(rawKey.size()));
        fs::rename(temporary, path_);
    }
    // Removing an absent file is no error, which lets the crash test clear the record before each
    // pass.
    void deleteRawKey() override { fs::remove(path_); }

private:
    fs::path path_;
};

// An item store that holds nothing and takes nothing, so that the key only moves between the
// record and the file.
class EmptyRefusingStore : public DeviceKeyStoring {
public:
    std::optional<SecretBytes> loadRawKey() override { return std::nullopt; }
    // Refusing the save makes creation fall through to the next place. The race test uses this
    // class in the record's position for the same reason.
    void saveRawKey(const SecretBytes&) override { throw DeviceIdentityStoreError::persistFailed(KeychainItems::statusNotAvailable); }
    void deleteRawKey() override {}
};

// Adds a record that survives a process to the real file store, so a killed child's progress can
// be examined from the parent.
class DeviceIdentityCrashes : public DeviceIdentityOnDisk {
protected:
    // Builds new place objects on each call; everything they share is on disk. The cache belongs
    // to the caller and must outlive the returned store.
    DeviceIdentityStore storeWith(DeviceIdentityCache& cache, bool prefersFile) {
        return DeviceIdentityStore({std::make_shared<EmptyRefusingStore>(), std::make_shared<RecordFile>(record_.path() / "record"),
                                    std::make_shared<FileDeviceKeyStore>()},
                                   cache, DeviceIdentityResolutionLock::application(), prefersFile);
    }

    // Which of the two places hold exactly the key.
    std::set<std::string> holders(const Bytes& key) {
        // A set, because between the copy and the delete both places hold the key, and either or
        // both is acceptable after a kill.
        std::set<std::string> found;
        // Compares the whole key, so a different or partial one does not count as a holder.
        if (auto bytes = RecordFile(record_.path() / "record").loadRawKey(); bytes && bytes->equals(key)) found.insert("record");
        if (auto bytes = FileDeviceKeyStore().loadRawKey(); bytes && bytes->equals(key)) found.insert("file");
        return found;
    }

    // Runs one resolution in a child that is to kill itself at the named point. The point is set
    // in the child's environment alone, so the parent's later recovery runs through.
    void crashAt(const char* point, bool prefersFile) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("VANTLE_TEST_CRASH_POINT", point, 1);
            // The child must end in _exit on every path. Returning would run the rest of the test
            // twice, and the inherited fixture's destructors could remove folders the parent still
            // needs.
            try {
                DeviceIdentityCache cache;
                (void)storeWith(cache, prefersFile).loadOrCreateWithProtection();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // An exit status of 0 or 3 would mean that resolution finished or threw before the point;
        // only SIGKILL shows that the intended step was interrupted.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " was not reached";
    }

    // Apart from the protected state, so the record and the file never share a folder.
    testing::TemporaryFolder record_{"vt-device-record"};
};

// Covers three points in each direction: after the save, after the read-back and after the delete.
// The source may go only once the copy has been confirmed, so at none of them may the key be
// absent from both places.
TEST_F(DeviceIdentityCrashes, AKillAtAnyStepOfEitherMigrationKeepsTheKey) {
    struct Point {
        const char* name;
        bool prefersFile;  // pull (record into file) or push (file into record)
    };
    const std::vector<Point> points = {
        {"device-identity.pull.saved", true},  {"device-identity.pull.read-back", true},  {"device-identity.pull.deleted", true},
        {"device-identity.push.saved", false}, {"device-identity.push.read-back", false}, {"device-identity.push.deleted", false},
    };
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        // A new key for each pass, so one left over from the pass before cannot be taken for this
        // one.
        const Bytes key = freshKey();
        // Noted before the crash, so the recovered identity can be compared with the original.
        const std::string keyID = DeviceIdentity(key).publicKey().keyID();
        // The pass before ends with its key in one of the places; both are cleared so that the
        // migration starts from a single holder.
        FileDeviceKeyStore().deleteRawKey();
        RecordFile(record_.path() / "record").deleteRawKey();
        if (point.prefersFile) {
            // A pull needs the key in the record and an empty file; a push, below, needs the
            // reverse.
            RecordFile(record_.path() / "record").saveRawKey(SecretBytes(key));
        } else {
            FileDeviceKeyStore().saveRawKey(SecretBytes(key));
        }

        crashAt(point.name, point.prefersFile);
        // Checked before anything else resolves, because the next load may move the key and hide a
        // loss.
        EXPECT_FALSE(holders(key).empty()) << "the key is gone from every place";

        // Stands for the next process, which starts with an empty cache and has to work from what
        // is on disk.
        DeviceIdentityCache cache;
        // Uses the same lock as the killed child, so getting through also shows that the kill did
        // not leave it held.
        const LoadedDeviceIdentity next = storeWith(cache, point.prefersFile).loadOrCreateWithProtection();
        EXPECT_EQ(next.identity->publicKey().keyID(), keyID);
        // The key must be recognised as an existing one; a true here would mean a replacement had
        // been made.
        EXPECT_FALSE(next.wasCreated);
        EXPECT_FALSE(holders(key).empty());
    }
}

// ---- Processes racing the first resolution ----

TEST_F(DeviceIdentityOnDisk, EightProcessesRacingTheFirstResolutionMakeOneKey) {
    // Enough processes for several to find no key at the same moment unless the lock makes them
    // take turns.
    constexpr int racers = 8;
    // One pipe holds the racers back until all exist; the other carries their answers to the
    // parent.
    int start[2], results[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int index = 0; index < racers; ++index) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            // No byte is ever sent. The read ends at end of file, which comes once the parent and
            // all the children have closed their copies of the write end, so no racer starts
            // before the last one is forked.
            char go = 0;
            (void)::read(start[0], &go, 1);  // every racer waits for the same start
            // Each racer sends one short line in a single write. Pipe writes of up to PIPE_BUF
            // bytes are atomic, so lines from different racers do not mix.
            std::string line = "error\n";
            try {
                // Each process has its own cache, so agreement on the key can only come through
                // the disk and the lock.
                DeviceIdentityCache cache;
                // The item store and the file are the real ones, and the record takes nothing, so
                // all racers compete to create the key in the same item store.
                DeviceIdentityStore store({std::make_shared<KeychainDeviceKeyStore>(), std::make_shared<EmptyRefusingStore>(),
                                           std::make_shared<FileDeviceKeyStore>()},
                                          cache, DeviceIdentityResolutionLock::application(), false);
                const LoadedDeviceIdentity loaded = store.loadOrCreateWithProtection();
                line = loaded.identity->publicKey().keyID() + (loaded.wasCreated ? " created\n" : " loaded\n");
            } catch (const std::exception& error) {
                // The reason travels to the parent, where the prefix check below prints it.
                line = std::string("error ") + error.what() + "\n";
            }
            (void)::write(results[1], line.data(), line.size());
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(results[1]);
    ::close(start[1]);  // go
    // Waiting before reading is fine because eight short lines fit in the pipe's buffer, so no
    // child blocks on its write.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string all;
    char buffer[512];
    // Ends when read returns 0: the parent has closed its own write end and the children, the last
    // to hold one, have exited.
    for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    ::close(results[0]);

    std::set<std::string> keyIDs;
    int created = 0, lines = 0;
    // Splits on newlines. From "devkey_ab created" the set takes "devkey_ab" and the created count
    // goes up by one; "devkey_ab loaded" adds nothing to either.
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at);
        const std::string line = all.substr(at, end - at);
        at = end + 1;
        ++lines;
        // A racer that failed sends a line starting with "error", which stops the test here with
        // its message.
        ASSERT_TRUE(line.starts_with("devkey_")) << line;
        keyIDs.insert(line.substr(0, line.find(' ')));
        if (line.ends_with(" created")) ++created;
    }
    // One line from each racer, so a process that died without an answer is noticed.
    EXPECT_EQ(lines, racers);
    EXPECT_EQ(keyIDs.size(), 1u) << all;
    // One racer created the key and the other seven loaded it. Two creations would mean that one
    // key had been written over another.
    EXPECT_EQ(created, 1) << all;
}

}  // namespace
}  // namespace vantle
