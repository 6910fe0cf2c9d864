#pragma once

// `Vantle --private-keychain-migration-bridge <parent pid> <install location> <source> <upd_…>`:
// the short-lived child that hands the items of one inventory source to its parent, the build
// that receives them. It checks that its parent is the trusted main app, asks the device owner,
// reads the inventory, writes the ready byte "R", reads the parent's one-time 32-byte key from
// standard input to its end, checks the app at the install location and the signing leaf, and
// writes the 4-byte big-endian length of the sealed wire, the sealed wire, the 64-digit proof and
// a line feed. A refusal writes "Private Keychain migration refused: <why>" on standard error and
// exits 78 (standard output then holds at most the ready byte); a command line outside its
// grammar exits 64 with no output.

#include "Vantle/CodeIdentity/PrivateKeychainMigrationSource.h"
#include "Vantle/KeychainMigration/PrivateKeychainMigrationInventory.h"

#include "VantlePlatform/Process/ProcessIdentity.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::PrivateKeychainMigrationBridge {

inline constexpr std::string_view flag = "--private-keychain-migration-bridge";
inline constexpr std::uint8_t readyByte = 0x52;

struct Request {
    pid_t parentPID = 0;
    std::filesystem::path target;
    PrivateKeychainMigrationSource source = PrivateKeychainMigrationSource::tenantDeviceFile;
    std::string transactionId;

    // Exactly five arguments, the flag first; the pid (an optional sign, then digits, 32 bits) at
    // least 2 and `actualParent`; the install location exactly; a source name; "upd_" and 32
    // lower-case hex digits. PrivateKeychainMigrationError(invalidArguments) otherwise.
    static Request parse(const std::vector<std::string>& arguments, pid_t actualParent);
};

// What a run works with; the tests give their own.
struct Ports {
    std::function<void(pid_t parent)> verifyParent;  // throws: the parent is not the trusted main app
    std::function<void()> authenticate;              // throws: the device owner did not approve
    std::function<PrivateKeychainMigrationItems(PrivateKeychainMigrationSource)> readInventory;
    std::function<void(const std::filesystem::path& target)> verifyTarget;  // the installable app and the signing leaf
    int input = 0;
    int output = 1;
    int error = 2;

    static Ports ofThisProcess();
};

// 0 after the whole output, 78 on a refusal.
int run(const Request& request, const Ports& ports);

int lane(const std::vector<std::string>& arguments);

}  // namespace vantle::PrivateKeychainMigrationBridge
