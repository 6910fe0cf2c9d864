// The migration bridge's run in strict turns with its parent: the ready byte, the parent's key to
// the end of its input, then the length, the sealed wire and the proof of exactly the inventory;
// every refusal is one sentence on standard error and status 78, with at most the ready byte out.

#include "Vantle/KeychainMigration/PrivateKeychainMigrationBridge.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Files/BundleLayout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

namespace vantle::testing {
namespace {

namespace Bridge = PrivateKeychainMigrationBridge;
namespace Inventory = PrivateKeychainMigrationInventory;
using Case = PrivateKeychainMigrationError::Case;

// Reads until `read` returns zero, which happens only once every write end of the pipe is closed,
// so runBridge closes its write ends before it calls this. Bytes are appended by count and not as
// a C string, so zero bytes in the sealed wire survive.
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// Builds a fresh but equal list on each call, so a test can recompute the expected wire and proof
// without sharing anything with the bridge's run. The device identity stands before the draft,
// which is not canonical order.
PrivateKeychainMigrationItems items() {
    PrivateKeychainMigrationItems list;
    list.push_back({"brassfield.vantle.local-device-identity", "v1", SecretBytes(viewOf(std::string(32, 'k')))});
    list.push_back({"brassfield.quillmark.drafts", "payments/API_KEY", SecretBytes(viewOf("a draft"))});
    return list;
}

// Tells how far a run got as well as how it ended: `inventoryRead` is set inside the inventory
// port, so a refusal before that step leaves it false.
struct Outcome {
    int status = -1;
    std::string out, err;
    bool inventoryRead = false;
};

// Runs the bridge to its end on this one thread and reads its pipes only afterwards. That works
// while the output fits in the pipe's buffer, as this small inventory does; a much larger one
// would block the bridge's write with nobody reading.
Outcome runBridge(const std::string& challenge, const std::function<void(Bridge::Ports&)>& change = {}) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    // The whole key is in the pipe before the run, and closing the write end gives the bridge its
    // end of input. Left open, a bridge that reads to the end would wait forever.
    EXPECT_EQ(::write(in[1], challenge.data(), challenge.size()), static_cast<ssize_t>(challenge.size()));
    ::close(in[1]);
    Outcome outcome;
    Bridge::Ports ports;
    // By default each check passes, so a refusal comes from the one port a row replaces or from
    // the challenge itself.
    ports.verifyParent = [](pid_t) {};
    ports.authenticate = [] {};
    ports.readInventory = [&](PrivateKeychainMigrationSource) {
        outcome.inventoryRead = true;
        return items();
    };
    ports.verifyTarget = [](const std::filesystem::path&) {};
    ports.input = in[0];
    ports.output = out[1];
    ports.error = err[1];
    // Applied after the defaults, so a change overrides just the ports it names. A row's nullptr
    // makes an empty function, which tests false here.
    if (change) change(ports);
    Bridge::Request request;
    // The request is built directly, without Request::parse, and the stub for the parent check
    // ignores this process number.
    request.parentPID = 2;
    request.transactionId = "upd_" + std::string(32, 'a');
    outcome.status = Bridge::run(request, ports);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    outcome.out = readAll(out[0]);
    outcome.err = readAll(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    return outcome;
}

TEST(KeychainMigrationBridge, HandsTheSealedProvedInventoryToItsParentInTurns) {
    const SecretBytes key = SecureRandom::secretBytes(32);
    const Outcome outcome = runBridge(std::string(exposedText(key)));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // The smallest possible answer is 70 bytes: ready byte, length, 64-character proof and
    // newline. Asserted first, so that the indexing below stays in range.
    ASSERT_GE(outcome.out.size(), 1u + 4 + 64 + 1);
    EXPECT_EQ(outcome.out[0], 'R');
    std::size_t length = 0;
    // The length is big-endian: 00 00 01 2C gives 0, 0, 1, then (1 << 8) | 0x2C = 300. The cast to
    // unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits.
    for (int i = 1; i <= 4; ++i) length = (length << 8) | static_cast<unsigned char>(outcome.out[static_cast<std::size_t>(i)]);
    // Equality and not a minimum: with a length of 300 the output must be exactly 370 bytes, so
    // nothing extra can follow the newline.
    ASSERT_EQ(outcome.out.size(), 1 + 4 + length + 64 + 1);
    const std::string sealed = outcome.out.substr(5, length);
    const std::string proof = outcome.out.substr(5 + length, 64);
    EXPECT_EQ(outcome.out.back(), '\n');
    EXPECT_EQ(Inventory::openWire(viewOf(sealed), key), Inventory::canonicalize(items()));
    EXPECT_EQ(proof, Inventory::authentication(items(), key));
}

TEST(KeychainMigrationBridge, EachRefusalIsOneSentenceAndAtMostTheReadyByte) {
    struct Row {
        std::string name;
        std::string challenge;
        std::function<void(Bridge::Ports&)> change;
        std::string sentence;
        std::string out;
        bool inventoryRead;
    };
    // The text "no" must not reach standard error: for the parent and the approval the bridge puts
    // its own sentence in place of the exception's. The install location row differs, as its
    // exception's text is the sentence shown.
    const auto throwing = [] { throw std::runtime_error("no"); };
    // The last two fields fix the order of the steps. Parent and approval are refused with no
    // output and the inventory unread; a bad key or install location is found only after the
    // inventory was read and the ready byte sent.
    const std::vector<Row> rows{
        {"an untrusted parent", std::string(32, 'c'), [&](Bridge::Ports& p) { p.verifyParent = [&](pid_t) { throwing(); }; },
         "The private key store migration parent is untrusted.", "", false},
        {"no approval", std::string(32, 'c'), [&](Bridge::Ports& p) { p.authenticate = throwing; },
         "Device-owner authentication for private key store migration failed.", "", false},
        {"a key of 31 bytes", std::string(31, 'c'), nullptr, "The private key store migration challenge is invalid.", "R", true},
        {"a key of 33 bytes", std::string(33, 'c'), nullptr, "The private key store migration challenge is invalid.", "R", true},
        {"no key", "", nullptr, "The private key store migration challenge is invalid.", "R", true},
        {"an install location that is not the app", std::string(32, 'c'),
         [&](Bridge::Ports& p) { p.verifyTarget = [](const std::filesystem::path&) { throw std::runtime_error("not installable"); }; },
         "not installable", "R", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = runBridge(row.challenge, row.change);
        EXPECT_EQ(outcome.status, 78);
        EXPECT_EQ(outcome.err, "Private key store migration refused: " + row.sentence + "\n");
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.inventoryRead, row.inventoryRead);
    }
}

TEST(KeychainMigrationBridge, TakesOnlyItsExactCommandLine) {
    const pid_t parent = 4242;
    const std::string target = Locations::installedApp();
    const std::string id = "upd_" + std::string(32, 'f');
    const auto good = std::vector<std::string>{std::string(Bridge::flag), "4242", target, "tenant-device-file", id};
    const auto request = Bridge::Request::parse(good, parent);
    EXPECT_EQ(request.parentPID, parent);
    EXPECT_EQ(request.source, PrivateKeychainMigrationSource::tenantDeviceFile);
    // A leading plus sign is accepted in the process number, while trailing text such as "4242x"
    // is refused below.
    EXPECT_EQ(Bridge::Request::parse({std::string(Bridge::flag), "+4242", target, "operator-data-protection", id}, parent).source,
              PrivateKeychainMigrationSource::operatorDataProtection);
    // Each row departs from the good command line in one argument, so no other argument can
    // account for its refusal.
    const std::vector<std::vector<std::string>> refused{
        {std::string(Bridge::flag), "4242", target, "tenant-device-file"},
        {std::string(Bridge::flag), "1", target, "tenant-device-file", id},
        {std::string(Bridge::flag), "4243", target, "tenant-device-file", id},
        {std::string(Bridge::flag), "4242", "/Applications/Vantle.app", "tenant-device-file", id},
        {std::string(Bridge::flag), "4242", target, "login-keychain", id},
        {std::string(Bridge::flag), "4242", target, "tenant-device-file", "upd_" + std::string(32, 'F')},
        {std::string(Bridge::flag), "4242", target, "tenant-device-file", "upd_" + std::string(31, 'f')},
        {std::string(Bridge::flag), "4242x", target, "tenant-device-file", id},
    };
    for (const auto& arguments : refused) {
        try {
            (void)Bridge::Request::parse(arguments, parent);
            // The row without a transaction id has four arguments, so 4 % 4 prints the flag again
            // instead of reading past the end; rows of five print their id.
            ADD_FAILURE() << arguments[1] << " " << arguments[2] << " " << arguments[3] << " " << arguments[4 % arguments.size()];
        } catch (const PrivateKeychainMigrationError& error) {
            EXPECT_EQ(error.kind(), Case::invalidArguments);
        }
    }
}

}  // namespace
}  // namespace vantle::testing
