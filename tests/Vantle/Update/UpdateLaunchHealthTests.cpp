// The launch-health request's rules and bytes, and the candidate's acknowledgement and refusal
// files in a real work folder.

#include "Vantle/Update/UpdateLaunchHealth.h"
#include "Vantle/Update/UpdateLaunchHealthRequest.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Hmac.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using HealthCase = UpdateLaunchHealthRequest::ValidationError::Case;

// The well-formed values these tests start from. The transaction is `upd_` and 32 lower-case hex
// digits; the refusal rows below break one rule of that form at a time, by case or by length.
const std::string transaction = "upd_0123456789abcdef0123456789abcdef";
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');
// `vt-update-` and a lower-case UUID. The parsing tests use it as text below /tmp and create
// nothing there; ArmedSession makes a real folder of that name inside its temporary folder.
const std::string workName = "vt-update-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

std::string ackPathIn(const fs::path& base) { return (base / workName / "launch-health.json").string(); }

// Gives nullopt both when the arguments parse and when they hold no request, because the parse
// result is dropped. Tests that care about the difference call parseIfPresent themselves. An
// exception of another type is not caught and fails the test.
std::optional<HealthCase> refusalOf(const std::vector<std::string>& arguments) {
    try {
        UpdateLaunchHealthRequest::parseIfPresent(arguments);
    } catch (const UpdateLaunchHealthRequest::ValidationError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(UpdateLaunchHealthRequest, RefusesEachMalformedArgumentInOrder) {
    const std::string ack = "/tmp/" + workName + "/launch-health.json";
    const std::vector<std::string> good{"--update-launch-health", transaction, "1.2.3", digestA, digestB, ack};
    // The base arguments have to pass first. Otherwise a row below could be refused for a fault in
    // the base and not for what it changes.
    EXPECT_FALSE(refusalOf(good));
    // Without the leading flag, or with no arguments, this is an ordinary launch: the result is
    // empty and nothing is thrown.
    EXPECT_FALSE(UpdateLaunchHealthRequest::parseIfPresent({"--background-update"}));
    EXPECT_FALSE(UpdateLaunchHealthRequest::parseIfPresent({}));

    struct Case {
        const char* situation;
        std::vector<std::string> arguments;
        HealthCase expected;
    };
    // The flag itself is index 0, so 1 is the transaction, 2 the version, 3 the artifact digest, 4
    // the target digest and 5 the acknowledgement path. `good` is copied, so rows do not affect
    // one another.
    auto with = [&](std::size_t index, std::string value) {
        auto arguments = good;
        arguments[index] = std::move(value);
        return arguments;
    };
    // Lengthens the six arguments of `good` to eight, the size of a request that carries a
    // migration proof. At that size the flag's text matters too, not just the count.
    auto withHmac = [&](std::string flag, std::string value) {
        auto arguments = good;
        arguments.push_back(std::move(flag));
        arguments.push_back(std::move(value));
        return arguments;
    };
    // Versions take two to four numeric parts: `1` has too few, `1.2.3.4.5` too many, and `01.2`
    // has a leading zero. Digests take exactly 64 lower-case hex digits, so 63 or capitals are
    // refused. The path must be absolute and already in its plain form, because `..` and `//` are
    // refused and not tidied up.
    const std::vector<Case> cases{
        {"five values", {good.begin(), good.end() - 1}, HealthCase::invalidArguments},
        {"seven values", withHmac(digestA, digestA), HealthCase::invalidArguments},
        {"eight values without the migration flag", withHmac("--other", digestA), HealthCase::invalidArguments},
        {"upper-case transaction", with(1, "upd_0123456789ABCDEF0123456789abcdef"), HealthCase::invalidTransaction},
        {"short transaction", with(1, "upd_0123"), HealthCase::invalidTransaction},
        {"single-number version", with(2, "1"), HealthCase::invalidVersion},
        {"five-part version", with(2, "1.2.3.4.5"), HealthCase::invalidVersion},
        {"leading zero", with(2, "01.2"), HealthCase::invalidVersion},
        {"empty part", with(2, "1..2"), HealthCase::invalidVersion},
        {"trailing dot", with(2, "1.2."), HealthCase::invalidVersion},
        {"letter in a part", with(2, "1.2b"), HealthCase::invalidVersion},
        {"63-digit artifact digest", with(3, std::string(63, 'a')), HealthCase::invalidDigest},
        {"upper-case target digest", with(4, std::string(64, 'A')), HealthCase::invalidDigest},
        {"bad migration HMAC", withHmac("--keychain-migration-hmac", "zz"), HealthCase::invalidDigest},
        {"relative acknowledgement", with(5, workName + "/launch-health.json"), HealthCase::invalidAcknowledgementPath},
        {"dot-dot component", with(5, "/tmp/x/../" + workName + "/launch-health.json"), HealthCase::invalidAcknowledgementPath},
        {"upper-case UUID folder", with(5, "/tmp/vt-update-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/launch-health.json"),
         HealthCase::invalidAcknowledgementPath},
        {"other file name", with(5, "/tmp/" + workName + "/health.json"), HealthCase::invalidAcknowledgementPath},
        {"doubled slash", with(5, "/tmp//" + workName + "/launch-health.json"), HealthCase::invalidAcknowledgementPath},
    };
    for (const auto& c : cases) EXPECT_EQ(refusalOf(c.arguments), c.expected) << c.situation;

    // The accepted side of the version rule: two parts and four parts are the ends of the range,
    // and a part that is just `0` does not count as a leading zero.
    for (const char* version : {"1.2", "1.2.3.4", "10.0.1", "0.9"})
        EXPECT_TRUE(UpdateLaunchHealthRequest::isCanonicalVersion(version)) << version;
}

TEST(UpdateLaunchHealthRequest, BindsTheFieldsInOneFixedLineAndRoundTripsItsArguments) {
    const std::string ack = "/tmp/" + workName + "/launch-health.json";
    auto request = UpdateLaunchHealthRequest::make(transaction, "2.0.1", digestA, digestB, ack);
    // What make() builds must survive being written as launch arguments and read back. An empty
    // parse result would compare unequal here, so this also shows that the request was recognised.
    EXPECT_EQ(UpdateLaunchHealthRequest::parseIfPresent(request.launchArguments()), request);
    // The exact bytes matter because the authentication code is computed over them: keys in
    // alphabetical order, no spaces, one newline at the end. The acknowledgement path is not part
    // of the line.
    EXPECT_EQ(stringOf(request.canonicalBinding()), "{\"artifactSha256\":\"" + digestA +
                                                        "\",\"schemaVersion\":\"vantle.update-launch-health.v1\",\"targetPathSha256\":\"" +
                                                        digestB + "\",\"transactionId\":\"" + transaction + "\",\"version\":\"2.0.1\"}\n");

    // The key is cloned for HmacKey so that `key` can still be handed to
    // authenticatedAcknowledgement below.
    const SecretBytes key(Bytes(32, 7));
    const auto code = HmacSha256::authenticationCode(request.canonicalBinding(), HmacKey(key.clone()));
    // The acknowledgement is the binding line with `authentication` put in its alphabetical place.
    // The code covers the line without that field, since a text cannot contain its own code.
    EXPECT_EQ(stringOf(request.authenticatedAcknowledgement(key)),
              "{\"artifactSha256\":\"" + digestA + "\",\"authentication\":\"" + Hex::encode(code) +
                  "\",\"schemaVersion\":\"vantle.update-launch-health.v1\",\"targetPathSha256\":\"" + digestB + "\",\"transactionId\":\"" +
                  transaction + "\",\"version\":\"2.0.1\"}\n");

    auto migrating = UpdateLaunchHealthRequest::make(transaction, "2.0.1", digestA, digestB, ack, std::string(64, 'c'));
    // The six basic arguments plus the migration flag and its value.
    EXPECT_EQ(migrating.launchArguments().size(), 8u);
    // The proof becomes part of the binding, in alphabetical order just before `schemaVersion`, so
    // the authentication code covers it as well.
    EXPECT_NE(stringOf(migrating.canonicalBinding()).find("\"keychainMigrationHmac\":\"" + std::string(64, 'c') + "\",\"schemaVersion\""),
              std::string::npos);
    // The digest of a path is that of its standardised text.
    EXPECT_EQ(UpdateLaunchHealthRequest::pathDigest("/opt/Vantle.app/"), UpdateLaunchHealthRequest::pathDigest("/opt/./Vantle.app"));
    // A path digest has the length that the request's digest fields demand, so it can be passed to
    // make() directly, as the fixture below does.
    EXPECT_EQ(UpdateLaunchHealthRequest::pathDigest("/opt/Vantle.app").size(), 64u);
}

// A work folder with a request armed against it, the key fed through a pipe.
class ArmedSession : public ::testing::Test {
protected:
    // The pending session is static state of UpdateLaunchHealth and would outlive a test in the
    // same process. It is therefore reset before the test and again in TearDown.
    void SetUp() override {
        UpdateLaunchHealth::resetForTesting();
        work = folder.path() / workName;
        // Group and others get no access. Writing into a folder with wider rights is refused, so a
        // looser mode here would fail the tests that expect a file.
        ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
        // The target digest is taken from the same path that armWith and the acknowledging calls
        // state. It is only compared as text; the fixture creates nothing below /opt.
        request = UpdateLaunchHealthRequest::make(transaction, "2.0.1", digestA, UpdateLaunchHealthRequest::pathDigest("/opt/Vantle.app"),
                                                  ackPathIn(folder.path()));
    }
    void TearDown() override { UpdateLaunchHealth::resetForTesting(); }

    // Arms with these challenge bytes and a parent check that passes or refuses.
    void armWith(const Bytes& challenge, bool parentTrusted = true) {
        // The pipe plays the supervisor's side. The bytes are written before anybody reads, which
        // works because a challenge this small fits in the pipe's buffer.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // The write end is closed before arming so that the reader meets the end of the data. Left
        // open, a reader that looks for a missing or surplus byte would wait forever.
        ASSERT_EQ(::write(ends[1], challenge.data(), challenge.size()), static_cast<ssize_t>(challenge.size()));
        ::close(ends[1]);
        try {
            // Arms for the target /opt/Vantle.app. The callback is told which executable the
            // parent must be: without a migration proof that is a copy in a hidden folder beside
            // the target, named after the transaction.
            UpdateLaunchHealth::arm(
                request, "/opt/Vantle.app",
                [&](const std::string& expected) {
                    EXPECT_EQ(expected, "/opt/.Vantle-" + transaction + "/Vantle.app/Contents/MacOS/Vantle");
                    // A plain runtime_error, not a ValidationError: arm() turns a failing parent
                    // check into its own `untrustedSupervisor` refusal, which the tests look for.
                    if (!parentTrusted) throw std::runtime_error("not the supervisor");
                },
                ends[0]);
        } catch (...) {
            ::close(ends[0]);
            // Passes the refusal on to `refusal` once the read end is closed, so repeated refused
            // attempts leak no descriptors.
            throw;
        }
        ::close(ends[0]);
    }

    // Unlike refusalOf, an action that goes through is itself a failure. The value returned after
    // ADD_FAILURE merely completes the function: a test expecting `invalidArguments` still fails.
    static HealthCase refusal(const std::function<void()>& action) {
        try {
            action();
        } catch (const UpdateLaunchHealthRequest::ValidationError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no refusal";
        return HealthCase::invalidArguments;
    }

    vantle::testing::TemporaryFolder folder{"vt-health"};
    fs::path work;
    // Tests may replace it before arming, as the legacy test does to add a proof.
    UpdateLaunchHealthRequest request;
};

TEST_F(ArmedSession, AcknowledgesOnceWithTheSupervisorsKeyPrivately) {
    // With no session armed the call answers false and does not throw, so an ordinary launch can
    // make it unconditionally.
    EXPECT_FALSE(UpdateLaunchHealth::acknowledgeIfPending("2.0.1", "/opt/Vantle.app", std::nullopt)) << "nothing armed";
    const Bytes key(32, 0x5a);
    armWith(key);
    ASSERT_TRUE(UpdateLaunchHealth::acknowledgeIfPending("2.0.1", "/opt/Vantle.app", std::nullopt));
    // Acknowledging uses up the session.
    EXPECT_FALSE(UpdateLaunchHealth::isPending());

    const fs::path ack = work / "launch-health.json";
    EXPECT_EQ(vantle::testing::readText(ack), stringOf(request.authenticatedAcknowledgement(SecretBytes(key))));
    // lstat does not follow a link, so a link under this name would show its own mode. The mask
    // 07777 drops the file type but keeps the special bits, so the mode must be exactly 0600.
    struct stat status {};
    ASSERT_EQ(::lstat(ack.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // A second acknowledgement, even under another key, must neither replace nor extend the first.
    // The content is compared again after the refusal to show it.
    const auto before = vantle::testing::readText(ack);
    EXPECT_EQ(refusal([&] { UpdateLaunchHealth::writeAcknowledgement(request, SecretBytes(Bytes(32, 1))); }),
              HealthCase::acknowledgementExists);
    EXPECT_EQ(vantle::testing::readText(ack), before);
}

TEST_F(ArmedSession, RefusesAndLeavesTheSessionPendingForItsFailureReceipt) {
    // One byte too many and one too few around the required 32. The third attempt has the right
    // length, so its refusal comes from the parent check. None of the three leaves a session
    // behind.
    EXPECT_EQ(refusal([&] { armWith(Bytes(33, 1)); }), HealthCase::invalidAuthenticationChallenge);
    EXPECT_EQ(refusal([&] { armWith(Bytes(31, 1)); }), HealthCase::invalidAuthenticationChallenge);
    EXPECT_EQ(refusal([&] { armWith(Bytes(32, 1), false); }), HealthCase::untrustedSupervisor);
    EXPECT_FALSE(UpdateLaunchHealth::isPending());

    armWith(Bytes(32, 1));
    // One session serves for this whole series because a refused acknowledgement does not use it
    // up. The third argument is a directive: an unknown one such as `keep` is refused, not
    // ignored.
    EXPECT_EQ(refusal([&] { UpdateLaunchHealth::acknowledgeIfPending("2.0.2", "/opt/Vantle.app", std::nullopt); }),
              HealthCase::versionMismatch);
    EXPECT_EQ(refusal([&] { UpdateLaunchHealth::acknowledgeIfPending("2.0.1", "/opt/Other.app", std::nullopt); }),
              HealthCase::targetPathMismatch);
    EXPECT_EQ(refusal([&] { UpdateLaunchHealth::acknowledgeIfPending("2.0.1", "/opt/Vantle.app", std::string("keep")); }),
              HealthCase::invalidArguments);
    // Keeps the exception beyond its catch block, so that failureCode can be asked about it later.
    std::exception_ptr forced;
    try {
        UpdateLaunchHealth::acknowledgeIfPending("2.0.1", "/opt/Vantle.app", std::string("force-rollback-v1"));
    } catch (...) {
        forced = std::current_exception();
    }
    // The receipt further down is written for a pending session, so going on without one would
    // test nothing.
    ASSERT_TRUE(UpdateLaunchHealth::isPending());
    // A known refusal has its own code. Any foreign exception is reduced to the general one, so
    // its text, here `x`, does not reach the receipt.
    EXPECT_EQ(UpdateLaunchHealth::failureCode(forced), "forced-rollback-acceptance");
    EXPECT_EQ(UpdateLaunchHealth::failureCode(std::make_exception_ptr(std::runtime_error("x"))), "candidate-startup-refused");

    // The receipt is one line: a fixed prefix, the code and a newline. A refused session leaves no
    // acknowledgement next to it.
    UpdateLaunchHealth::reportFailureIfPending(UpdateLaunchHealth::failureCode(forced));
    EXPECT_EQ(vantle::testing::readText(work / "candidate-health-error.txt"), "candidate-health-refused:forced-rollback-acceptance\n");
    EXPECT_FALSE(fs::exists(work / "launch-health.json"));
    // The receipt is written once.
    EXPECT_EQ(refusal([&] { UpdateLaunchHealth::writeFailureReceipt("other", request); }), HealthCase::acknowledgementWriteFailed);
    EXPECT_EQ(refusal([&] { UpdateLaunchHealth::writeFailureReceipt("Not A Code", request); }), HealthCase::acknowledgementWriteFailed);
}

TEST_F(ArmedSession, TheRunningAppsStepAcknowledgesOnlyAsItsOwnBundleAndEndsOnARefusal) {
    // False means the app carries on. With nothing armed the work folder must stay untouched as
    // well.
    EXPECT_FALSE(UpdateLaunchHealth::acknowledgeRunningApp()) << "an ordinary launch goes on";
    EXPECT_TRUE(fs::is_empty(work));
    // This test program is no bundle of version 2.0.1 at /opt/Vantle.app: the step refuses,
    // leaves the receipt for the supervisor and tells the app to end.
    armWith(Bytes(32, 1));
    // True tells the app to end; it does not say that the acknowledgement succeeded. The receipt
    // and the absent launch-health.json show that this one was refused.
    EXPECT_TRUE(UpdateLaunchHealth::acknowledgeRunningApp());
    EXPECT_TRUE(UpdateLaunchHealth::isPending());
    EXPECT_EQ(vantle::testing::readText(work / "candidate-health-error.txt"), "candidate-health-refused:version-mismatch\n");
    EXPECT_FALSE(fs::exists(work / "launch-health.json"));
}

// The legacy path's challenge: the authentication key, the migration key, the wire's length and
// the wire sealed under the migration key. The items reach the store before the session is armed,
// with the proof the request carries; a challenge that is cut, padded, says another length or was
// sealed under another key installs nothing and arms nothing.
TEST_F(ArmedSession, TheLegacyPathsChallengeInstallsTheItemsItCarriesBeforeArming) {
    // Added in the reverse of their alphabetical order, which the check of `installed` at the end
    // relies on.
    PrivateKeychainMigrationItems items;
    items.push_back({"brassfield.vantle.local-device-identity", "v1", SecretBytes(viewOf(std::string(32, 'k')))});
    items.push_back({"brassfield.quillmark.drafts", "payments/API_KEY", SecretBytes(viewOf(std::string("a draft")))});
    // Different from the authentication key, which is 32 times `a`, so a mix-up of the two keys
    // would show.
    const SecretBytes migrationKey(viewOf(std::string(32, 'm')));
    const SecretBytes otherKey(viewOf(std::string(32, 'o')));
    // The request must carry this proof, so the fixture's request is replaced. A request with a
    // proof is armed by other rules: a longer challenge and another expected parent.
    const std::string proof = PrivateKeychainMigrationInventory::authentication(items, migrationKey);
    request = UpdateLaunchHealthRequest::make(transaction, "2.0.1", digestA, UpdateLaunchHealthRequest::pathDigest("/opt/Vantle.app"),
                                              ackPathIn(folder.path()), proof);
    // Lays out 32 bytes of authentication key, 32 of migration key, the length as four bytes with
    // the highest first, then the wire. A length of 300 becomes 00 00 01 2C. The length is a
    // separate argument so that a row can state one that does not match.
    auto challengeOf = [&](const Bytes& wire, std::size_t statedLength) {
        Bytes challenge(32, 'a');
        challenge.insert(challenge.end(), migrationKey.data(), migrationKey.data() + 32);
        for (int shift = 24; shift >= 0; shift -= 8) challenge.push_back(static_cast<std::uint8_t>(statedLength >> shift));
        challenge.insert(challenge.end(), wire.begin(), wire.end());
        return challenge;
    };
    std::vector<std::string> installed;
    // As in armWith, the whole challenge is written before arm() reads, so it has to fit in the
    // pipe's buffer or the write would block.
    auto armLegacy = [&](const Bytes& challenge) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], challenge.data(), challenge.size()), static_cast<ssize_t>(challenge.size()));
        ::close(ends[1]);
        // Closes the read end whether arm() returns or throws, so no catch block is needed here.
        struct Close {
            int fd;
            ~Close() { ::close(fd); }
        } close{ends[0]};
        // With a proof the expected parent is the verifier inside the work folder, not the copy
        // beside the target.
        UpdateLaunchHealth::arm(
            request, "/opt/Vantle.app",
            [&](const std::string& expected) { EXPECT_EQ(expected, (work / "trusted-verifier.app/Contents/MacOS/Vantle").string()); },
            ends[0],
            [&](const PrivateKeychainMigrationItems& got, std::string_view gotProof, const SecretBytes& key) {
                // The installer receives the proof and the migration key along with the opened
                // items. Their names are noted in the order they arrive.
                EXPECT_EQ(gotProof, proof);
                EXPECT_TRUE(key.equals(migrationKey));
                for (const auto& item : got) installed.push_back(item.service + "/" + item.account);
            });
    };

    const Bytes wire = PrivateKeychainMigrationInventory::sealWire(items, migrationKey);
    Bytes padded = wire;
    padded.push_back(0);
    struct Row {
        std::string name;
        Bytes challenge;
    };
    // The first two rows state the true length but supply one byte less or more. The third keeps
    // the wire and overstates its length. The fourth has right lengths and fails on the key alone.
    // The last would satisfy a request without a proof, but not this one.
    const std::vector<Row> rows{
        {"cut short", challengeOf(Bytes(wire.begin(), wire.end() - 1), wire.size())},
        {"a byte after the wire", challengeOf(padded, wire.size())},
        {"a length over the limit", challengeOf(wire, PrivateKeychainMigrationInventory::largestSealedWire + 1)},
        {"sealed under another key", challengeOf(PrivateKeychainMigrationInventory::sealWire(items, otherKey), wire.size())},
        {"no wire at all", Bytes(32, 'a')},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(refusal([&] { armLegacy(row.challenge); }), HealthCase::invalidAuthenticationChallenge) << row.name;
        // `installed` is not cleared between rows, so one item from an earlier row would show up
        // here too.
        EXPECT_TRUE(installed.empty()) << row.name;
        EXPECT_FALSE(UpdateLaunchHealth::isPending()) << row.name;
    }

    armLegacy(challengeOf(wire, wire.size()));
    // The items arrive ordered by service name, `brassfield.quillmark` before `brassfield.vantle`,
    // although they were added the other way round.
    EXPECT_EQ(installed,
              (std::vector<std::string>{"brassfield.quillmark.drafts/payments/API_KEY", "brassfield.vantle.local-device-identity/v1"}));
    ASSERT_TRUE(UpdateLaunchHealth::isPending());
    // The session acknowledges under the authentication key, with the proof in its binding.
    ASSERT_TRUE(UpdateLaunchHealth::acknowledgeIfPending("2.0.1", "/opt/Vantle.app", std::nullopt));
    // Signed with the 32 bytes of `a` from the front of the challenge, not with the migration key
    // that follows them.
    EXPECT_EQ(vantle::testing::readText(request.acknowledgementPath),
              stringOf(request.authenticatedAcknowledgement(SecretBytes(Bytes(32, 'a')))));
}

TEST_F(ArmedSession, RefusesAWorkFolderThatIsNotPrivateOrIsALink) {
    // The folder now lets others read and enter it, which alone is enough for the refusal; the
    // request itself is valid.
    ASSERT_EQ(::chmod(work.c_str(), 0755), 0);
    EXPECT_EQ(refusal([&] { UpdateLaunchHealth::writeAcknowledgement(request, SecretBytes(Bytes(32, 1))); }),
              HealthCase::unsafeAcknowledgementDirectory);
    // The link leads to a folder with the right mode, so it is the link that gets refused and not
    // the rights behind it.
    const fs::path real = folder.path() / "real";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    // Removes only an empty folder and throws otherwise, so it also shows that the refused write
    // above left nothing behind.
    fs::remove(work);
    fs::create_directory_symlink(real, work);
    EXPECT_EQ(refusal([&] { UpdateLaunchHealth::writeFailureReceipt("version-mismatch", request); }),
              HealthCase::unsafeAcknowledgementDirectory);
    EXPECT_TRUE(fs::is_empty(real));
}

// The supervisor reads each file as soon as its name appears, so a name never shows a file being
// written: the kernel reports the name only as moved into place (never created, written or closed
// under it), and no staging file stays behind.
TEST_F(ArmedSession, EachFileTheSupervisorReadsAppearsWhole) {
    // Non-blocking, so that the reading loop below ends when the queue is empty and does not wait
    // for further events.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before the files are written, as inotify does not report
    // earlier changes. Creation, writing and closing are watched in order to show that they do not
    // occur under the final names.
    ASSERT_GE(::inotify_add_watch(watch, work.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    armWith(Bytes(32, 1));
    // Reporting a failure does not end the session, so the same session can still acknowledge and
    // both files appear in one run.
    UpdateLaunchHealth::reportFailureIfPending("version-mismatch");
    ASSERT_TRUE(UpdateLaunchHealth::acknowledgeIfPending("2.0.1", "/opt/Vantle.app", std::nullopt));

    std::map<std::string, std::vector<std::uint32_t>> events;
    // Aligned because the bytes are read as inotify_event structures in place.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An event without a name concerns the folder itself and is skipped. The mask removes
            // extra flags, so the stored values can be compared exactly.
            if (event->len > 0) events[event->name].push_back(event->mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO));
            // Events vary in size: a fixed head followed by `len` bytes of padded name. Stepping
            // by the head alone would land inside the name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    ::close(watch);
    for (const char* name : {"candidate-health-error.txt", "launch-health.json"}) {
        // Exactly one event, the move into place. Writing under a staging name is recorded under
        // that other name and does not disturb this check.
        EXPECT_EQ(events[name], std::vector<std::uint32_t>{IN_MOVED_TO}) << name;
        EXPECT_GT(fs::file_size(work / name), 0u) << name;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work)) left.push_back(entry.path().filename().string());
    // A directory_iterator gives entries in no particular order, so they are sorted before
    // comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"candidate-health-error.txt", "launch-health.json"}));
}

}  // namespace
}  // namespace vantle
