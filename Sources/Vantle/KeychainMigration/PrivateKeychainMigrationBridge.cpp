/*
 * Checks a strict command line, then runs a one-shot exchange over standard input and output that
 * ends with sealed items and a proof. lane parses the arguments into a Request and hands it to run
 * together with the ports of this process. run keeps a fixed order: parent, device owner,
 * inventory, ready byte, key, target, output. The ports signal refusal by throwing, and run turns
 * an exception into one line on the error descriptor and status 78.
 */
#include "Vantle/KeychainMigration/PrivateKeychainMigrationBridge.h"

#include "Vantle/CodeIdentity/PrivateCodeSigningPolicy.h"
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "Vantle/Keychain/CustodyKeychainValues.h"
#include "Vantle/Keychain/FileDeviceKeyStore.h"
#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace vantle::PrivateKeychainMigrationBridge {

namespace {

using Case = PrivateKeychainMigrationError::Case;
namespace Inventory = PrivateKeychainMigrationInventory;

[[noreturn]] void refuse(Case c) { throw PrivateKeychainMigrationError(c); }

constexpr const char* approvalReason = "Prepare Vantle's one-time private key store migration";

// A short write advances the offset and the loop sends the rest. An interrupted write is retried,
// while a write of zero bytes counts as a failure, so the loop cannot spin without progress.
void writeAll(int descriptor, ByteView bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = Descriptors::writeOnce(descriptor, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) refuse(Case::protocolFailure);
        written += static_cast<std::size_t>(put);
    }
}

// Exactly the key, then the end of the input.
SecretBytes readChallenge(int descriptor) {
    // The buffer has room for one byte more than the key, so input that is too long shows itself:
    // with a 32-byte key, 33 bytes give a total of 33 and are refused, as are 31 bytes and then
    // the end. After exactly 32 bytes the loop reads once more and waits for the end of input, so
    // the parent must close its side.
    SecretBytes challenge(Inventory::challengeBytes + 1);
    std::size_t total = 0;
    while (total < challenge.size()) {
        const ssize_t got = Descriptors::readSome(descriptor, challenge.data() + total, challenge.size() - total);
        if (got < 0) refuse(Case::protocolFailure);
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    if (total != Inventory::challengeBytes) refuse(Case::invalidChallenge);
    return SecretBytes(challenge.exposedView().first(Inventory::challengeBytes));
}

}  // namespace

Request Request::parse(const std::vector<std::string>& arguments, pid_t actualParent) {
    const PrivateKeychainMigrationError invalid(Case::invalidArguments);
    if (arguments.size() != 5 || arguments[0] != flag) throw invalid;
    Request request;
    std::string_view pid = arguments[1];
    // from_chars accepts a minus sign but no plus sign, so a leading plus is removed here. A minus
    // stays: "-5" parses to -5 and then fails the lower bound of 2.
    if (!pid.empty() && (pid.front() == '+' || pid.front() == '-')) pid.remove_prefix(pid.front() == '+' ? 1 : 0);
    std::int32_t value = 0;
    const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // The end pointer must reach the end of the text, so "12x" is refused although 12 parses. A
    // number beyond 32 bits sets ec and is refused too.
    if (pid.empty() || parsed.ec != std::errc() || parsed.ptr != pid.data() + pid.size() || value < 2 || value != actualParent)
        throw invalid;
    request.parentPID = value;
    if (arguments[2] != Locations::installedApp()) throw invalid;
    request.target = arguments[2];
    if (arguments[3] == "operator-data-protection")
        request.source = PrivateKeychainMigrationSource::operatorDataProtection;
    else if (arguments[3] == "tenant-device-file")
        request.source = PrivateKeychainMigrationSource::tenantDeviceFile;
    else
        throw invalid;
    const std::string& id = arguments[4];
    // 36 is the 4 characters of the prefix plus 32 hex digits. The length is checked first, so
    // begin() + 4 stays within the string.
    if (id.size() != 36 || !id.starts_with("upd_") ||
        !std::all_of(id.begin() + 4, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        throw invalid;
    request.transactionId = id;
    return request;
}

int run(const Request& request, const Ports& ports) {
    try {
        // These two ports may throw anything; each failure is replaced by one fixed case. Errors
        // from the later steps keep their own text.
        try {
            ports.verifyParent(request.parentPID);
        } catch (...) {
            refuse(Case::untrustedParent);
        }
        try {
            ports.authenticate();
        } catch (...) {
            refuse(Case::authenticationFailed);
        }
        // The inventory is read before the ready byte goes out, so a parent that sees the byte
        // knows the items are in hand, and a failed read leaves the output empty.
        const PrivateKeychainMigrationItems items = ports.readInventory(request.source);
        writeAll(ports.output, ByteView(&readyByte, 1));
        const SecretBytes key = readChallenge(ports.input);
        // This check comes before sealing, so a refused target leaves nothing but the ready byte
        // on the output.
        ports.verifyTarget(request.target);
        const Bytes sealed = Inventory::sealWire(items, key);
        const std::string proof = Inventory::authentication(items, key);
        Bytes out;
        // The length goes out high byte first, the cast keeping the low 8 bits of each shift: a
        // size of 4660 (0x1234) gives 00 00 12 34.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sealed.size() >> shift));
        out.insert(out.end(), sealed.begin(), sealed.end());
        out.insert(out.end(), proof.begin(), proof.end());
        out.push_back('\n');
        writeAll(ports.output, out);
        return 0;
    } catch (const std::exception& error) {
        // The reason is cut to 1000 bytes and written with a single attempt whose result is
        // ignored, so a closed error descriptor does not change the status.
        const std::string line = "Private key store migration refused: " + std::string(error.what()).substr(0, 1000) + "\n";
        (void)Descriptors::writeOnce(ports.error, line.data(), line.size());
        return 78;
    }
}

Ports Ports::ofThisProcess() {
    Ports ports;
    // The parent is the installed app; where the kernel hides its executable, the installed one is
    // checked in its place, as for the broker.
    ports.verifyParent = [](pid_t parent) {
        if (!PrivateCodeVerifier::verifyParentProcess(parent, PrivateCodeVerifier::shownExecutableOrInstalledApp(parent),
                                                      PrivateCodeSigningPolicy::ofThisBundle()))
            refuse(Case::untrustedParent);
    };
    ports.authenticate = [] {
        // run replaces this reason with authenticationFailed, so its text does not reach the error
        // line.
        if (const auto reason = LaneDeviceOwner::unavailableReason()) throw std::runtime_error(*reason);
        LaneDeviceOwner::authenticator()->evaluateDeviceOwner(approvalReason);
    };
    ports.readInventory = [](PrivateKeychainMigrationSource source) {
        if (source == PrivateKeychainMigrationSource::tenantDeviceFile)
            return Inventory::readTenantDeviceItems(FileDeviceKeyStore::deviceKeyPath());
        // The protected store's items of the table, through the installed app's broker.
        try {
            CustodyKeychainValues store(std::make_shared<FrozenCustodyBrokerClient>(std::filesystem::path(Locations::installedApp()),
                                                                                    CustodyGeneration::defaultPath(UserFolders::home())));
            PrivateKeychainMigrationItems items;
            for (const auto& row : Inventory::selectors()) {
                std::vector<std::string> accounts;
                // A row that names its accounts is asked for exactly those; for any other row the
                // store lists the accounts it holds under the service.
                if (row.allowedAccounts)
                    accounts.assign(row.allowedAccounts->begin(), row.allowedAccounts->end());
                else
                    accounts = store.accounts(row.sourceService);
                for (const auto& account : accounts) {
                    auto value = store.read(row.sourceService, account);
                    // A named account need not exist, so a missing value is skipped and is no
                    // error.
                    if (!value) continue;
                    // Tested before the push, so the list never exceeds the limit; one item too
                    // many refuses the whole inventory instead of shortening it.
                    if (items.size() >= Inventory::largestItemCount) refuse(Case::invalidItem);
                    items.push_back({row.destinationService, row.destinationAccountOf(account), std::move(*value)});
                }
            }
            return Inventory::canonicalize(std::move(items));
        } catch (const PrivateKeychainMigrationError&) {
            // This handler must stand before the general one, or the invalidItem raised above
            // would be reported as a read failure.
            throw;
        } catch (const std::exception&) {
            throw PrivateKeychainMigrationError(Case::keychainReadFailed, -25291);
        }
    };
    ports.verifyTarget = [](const std::filesystem::path& target) {
        const auto policy = PrivateCodeSigningPolicy::ofThisBundle();
        PrivateCodeVerifier::verifyInstallableApp(target.string(), policy, PrivateCodeVerifier::Clock::now());
        PrivateCodeVerifier::verifyActiveLeafCodeSigningTrust(policy);
    };
    return ports;
}

int lane(const std::vector<std::string>& arguments) {
    std::optional<Request> request;
    try {
        request = Request::parse(arguments, ProcessIdentity::parentProcess());
    } catch (...) {
        // Nothing has been written at this point, and the separate status tells a bad command line
        // from a refusal by run.
        return 64;
    }
    return run(*request, Ports::ofThisProcess());
}

}  // namespace vantle::PrivateKeychainMigrationBridge
