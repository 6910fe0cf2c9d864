// Operator transfer: the value reaches only a destination its catalog row declares, a file
// destination is replaced whole with mode 0600 (a write killed half-way leaves the old file or
// the new), a command destination must be absolute, root's, unreadable by the person and exit 0,
// and the receipt counts bytes without ever holding the value. The commands are copies installed
// below a trial install root, root's 0751, as an administrator installs a destination.

#include "Vantle/Operator/Transfer/OperatorTransfer.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantleDocuments/BridgeJSON.h"
#include "support/FileContents.h"
#include "support/OperatorReading.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"
#include "support/TrialInstallSettings.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantle {
namespace {

using testing::CountingReader;

namespace fs = std::filesystem;
using Kind = OperatorTransferDestination::Kind;

// The line feed written after the value makes 41 bytes, the number the receipts below carry.
const std::string transferredValue = "b2-SECRET-0123456789abcdefghijklmnopqrst";  // 40 bytes

// The length is passed along with the pointer, so the string's terminating zero is not part of the
// secret.
SecretBytes secret(const std::string& text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// Sorted, because a directory iterator gives no fixed order. It also lists names that start with a
// dot, so a temporary file left behind would show under whatever name it has.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An empty result means that nothing was thrown. An exception of another type passes through and
// fails the test, so a refusal has to be an OperatorTransferError to be compared here.
std::string transferFailureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const OperatorTransferError& error) {
        return error.what();
    }
    return "";
}

// Gives each test a trial install root with copied commands, a temporary folder for what gets
// written, and one credential with its declared destinations. Tests change the credential or the
// reader's values first and then call operation(), and read the outcome from the error text, the
// folder, the read count and the audit list.
class OperatorTransferFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here returns from SetUp before the root exists. GoogleTest then leaves out the
        // test body but still calls TearDown.
        if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
        // Held in an optional so that it is built only after the check above has passed.
        install.emplace();
        // The override belongs to the process and not to this fixture, so it would carry over into
        // later tests if TearDown did not clear it.
        TestHooks::setInstallRootOverride(install->root());
        // The first path is the place below the trial root and the second the system program that
        // is copied there. Here both are the same, so the destinations can name the usual paths.
        for (const char* command : {"/usr/bin/tee", "/usr/bin/false", "/usr/bin/dash"})
            testing::installTool(install->root(), command, command);
        credential.name = "offsite-key";
        credential.account = "operator:offsite:key";
        credential.displayLabel = "Off-site key";
        credential.deliveryClass = OperatorCredentialDeliveryClass::destinationBound();
        // Two destinations that work, one of each kind, and two that fail: a command that exits 1
        // and one without an absolute path. The tee command writes its input to the file named in
        // its arguments, which is how a test can see what the command received.
        credential.transferDestinations = {
            {"key-file", Kind{Kind::Case::file, (folder.path() / "offsite.key").string(), {}}, "Off-site key file"},
            {"key-import", Kind{Kind::Case::stdinCommand, {}, {"/usr/bin/tee", (folder.path() / "imported").string()}}, "Key import"},
            {"failing-import", Kind{Kind::Case::stdinCommand, {}, {"/usr/bin/false"}}, "An import that fails"},
            {"relative-import", Kind{Kind::Case::stdinCommand, {}, {"tee", "x"}}, "A relative import"},
        };
        // Values are stored under the credential's account, not its name.
        reader->values[credential.account] = transferredValue;
    }

    // Each call builds a new operation, but all of them share the fixture's reader and audit list,
    // so counts add up until a test resets them. The recorder holds a pointer to the fixture, so
    // an operation must not outlive the test.
    OperatorTransferOperation operation() {
        return OperatorTransferOperation(reader, std::make_shared<DefaultOperatorTransferDestinationWriter>(),
                                         [this](const OperatorAuditEntry& entry) {
                                             audit.push_back(entry);
                                             return true;
                                         });
    }

    void TearDown() override {
        // After a skipped SetUp there is no install and no override was set, so there is nothing
        // to undo.
        if (install) TestHooks::setInstallRootOverride(std::nullopt);
    }

    std::optional<testing::TrialInstallSettings> install;
    testing::TemporaryFolder folder{"vt-transfer"};
    OperatorCredential credential;
    // Shared with the operations built above, so a test can change the stored values and see how
    // often the store was read.
    std::shared_ptr<CountingReader> reader = std::make_shared<CountingReader>();
    std::vector<OperatorAuditEntry> audit;
};

TEST_F(OperatorTransferFixture, AFileDestinationHoldsTheValueWithMode0600AndTheReceiptCountsTheLineFeed) {
    const fs::path file = folder.path() / "offsite.key";
    std::ofstream(file) << "old contents\n";
    // The old file has mode 0644, so the 0600 expected below cannot have been kept from it by
    // chance.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    const OperatorTransferReceipt receipt = operation().transfer(credential, "key-file", "agent");
    // 40 bytes of value and one line feed.
    EXPECT_EQ(receipt, OperatorTransferReceipt(41, "key-file", "offsite-key"));
    EXPECT_EQ(testing::readText(file), transferredValue + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The folder holds the destination alone, with no temporary file left from replacing it.
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"offsite.key"}));

    const Bytes encoded = BridgeJSON::encode(receipt.toJSON());
    const std::string document(encoded.begin(), encoded.end());
    // The exact text fixes the order of the keys and shows that the receipt has no other field.
    EXPECT_EQ(document, R"({"bytes":41,"destination":"key-file","name":"offsite-key","status":"transferred"})");
    EXPECT_EQ(document.find(transferredValue), std::string::npos);
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit.front().lane, OperatorAuditLane::transfer);
    EXPECT_EQ(audit.front().outcome, OperatorAuditOutcome::success);
}

TEST_F(OperatorTransferFixture, RefusalsComeWithTheirSentenceAndAuditOutcome) {
    struct Case {
        const char* situation;
        std::string destination;
        std::string message;
        OperatorAuditOutcome outcome;
        int reads;  // reads of the store the refusal allowed
    };
    // The read counts show the order of the checks. An undeclared destination is refused before
    // the store is asked, with 0 reads, while a command's faults come up only once the value has
    // been read, with 1.
    std::vector<Case> cases = {
        {"an undeclared destination", "elsewhere", "The offsite-key credential has no declared transfer destination 'elsewhere'",
         OperatorAuditOutcome::policyRefused, 0},
        {"a destination id in another case", "KEY-FILE", "The offsite-key credential has no declared transfer destination 'KEY-FILE'",
         OperatorAuditOutcome::policyRefused, 0},
        {"a command that exits 1", "failing-import", "The declared destination command exited with status 1",
         OperatorAuditOutcome::destinationError, 1},
        {"a relative command", "relative-import", "The declared destination command must use an absolute executable path",
         OperatorAuditOutcome::destinationError, 1},
    };
    // A command the person's programs may read is not one root installed for the app alone.
    const fs::path readable = testing::installTool(install->root(), "/usr/bin/tac", "/usr/bin/tac");
    ::chmod(readable.c_str(), 0755);
    // Mode 0755 differs from the 0751 the message asks for only in the read bit for others, and
    // that bit is enough for the refusal.
    credential.transferDestinations.push_back({"readable-import", Kind{Kind::Case::stdinCommand, {}, {"/usr/bin/tac"}}, "Readable"});
    cases.push_back({"a command the person may read", "readable-import",
                     "The declared destination command /usr/bin/tac can be read by this user's programs, and only the app may. "
                     "Install it for the app alone to read: sudo install -o root -g " +
                         ProtectedGroup::name() + " -m 0751 <command> /usr/bin/tac",
                     OperatorAuditOutcome::destinationError, 1});
    for (const Case& row : cases) {
        SCOPED_TRACE(row.situation);
        // The list and the count are shared by all rows, so they are reset to make each row's
        // numbers its own.
        audit.clear();
        reader->reads = 0;
        EXPECT_EQ(transferFailureOf([&] { (void)operation().transfer(credential, row.destination, "agent"); }), row.message);
        EXPECT_EQ(reader->reads, row.reads);
        // A refusal leaves exactly one audit entry, just as a completed transfer does.
        ASSERT_EQ(audit.size(), 1u);
        EXPECT_EQ(audit.front().outcome, row.outcome);
    }
}

TEST_F(OperatorTransferFixture, AnEmptyValueIsNotStoredAndACatalogNameIsLookedUp) {
    // An empty value and a missing one get the same sentence and outcome, so the caller cannot
    // tell them apart.
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "an empty value" : "no value");
        audit.clear();
        if (present)
            reader->values[credential.account] = "";
        else
            reader->values.erase(credential.account);
        EXPECT_EQ(transferFailureOf([&] { (void)operation().transfer(credential, "key-file", "agent"); }),
                  "The offsite-key operator credential is not stored on this computer");
        // The refusal comes before the destination is touched, so no empty file is created.
        EXPECT_FALSE(fs::exists(folder.path() / "offsite.key"));
        ASSERT_EQ(audit.size(), 1u);
        EXPECT_EQ(audit.front().outcome, OperatorAuditOutcome::notStored);
    }

    // A store that fails is named as such, its reason cut, and nothing is written.
    struct FailingReader final : OperatorCredentialReading {
        std::optional<SecretBytes> readOperatorCredential(std::string_view, std::string_view) override {
            throw std::runtime_error("the custody broker is not running: " + std::string(300, 'x'));
        }
    };
    audit.clear();
    // Built by hand because operation() uses the fixture's reader. It still records into the same
    // audit list.
    const OperatorTransferOperation failing(std::make_shared<FailingReader>(), std::make_shared<DefaultOperatorTransferDestinationWriter>(),
                                            [this](const OperatorAuditEntry& entry) {
                                                audit.push_back(entry);
                                                return true;
                                            });
    const std::string message = transferFailureOf([&] { (void)failing.transfer(credential, "key-file", "agent"); });
    EXPECT_TRUE(message.starts_with("The operator credential could not be read: the custody broker is not running: xxx")) << message;
    // The reason is cut to 200 characters. The thrown text has 335, its opening 35 and 300 times
    // x, so 165 of the x remain after the cut.
    EXPECT_EQ(message.size(), std::string("The operator credential could not be read: ").size() + 200);
    EXPECT_FALSE(fs::exists(folder.path() / "offsite.key"));
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit.front().outcome, OperatorAuditOutcome::keychainError);

    audit.clear();
    // This overload takes a name and looks it up in the catalog. An unknown name is refused there,
    // and that refusal is audited too.
    EXPECT_TRUE(transferFailureOf([&] {
                    (void)operation().transfer("no-such-credential", "x", "agent");
                }).starts_with("Unknown operator credential 'no-such-credential'"));
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit.front().outcome, OperatorAuditOutcome::unknownCredential);

    // Another credential's declared destination is not this one's.
    EXPECT_EQ(transferFailureOf([&] { (void)operation().transfer("corbel-backup-passphrase", "state-store", "agent"); }),
              "The corbel-backup-passphrase credential has no declared transfer destination 'state-store'");
}

TEST_F(OperatorTransferFixture, ACommandDestinationGetsTheValueOnStdinAndNothingElse) {
    // The fixed path expected below names these five folders, so the test is skipped where one is
    // missing, is not owned by root, or can be written by group or others (022). A link such as
    // /bin is followed by stat and judged by the folder it leads to.
    for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        struct stat status {};
        if (::stat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != 0 || (status.st_mode & 022) != 0)
            GTEST_SKIP() << folder << " is not a folder of root's alone here, as Debian has it";
    }
    const OperatorTransferReceipt receipt = operation().transfer(credential, "key-import", "agent");
    EXPECT_EQ(receipt.bytes, 41);
    // tee's copy on its standard output went to the null device, not to this process.
    EXPECT_EQ(testing::readText(folder.path() / "imported"), transferredValue + "\n");

    // The command's environment is the fixed one, built from the user database, with nothing of
    // this process's own.
    ASSERT_EQ(::setenv("VANTLE_TRANSFER_PARENT_ONLY", "1", 1), 0);
    const fs::path seen = folder.path() / "environment";
    // With dash -c the first argument after the script becomes $0, so the script gets the output
    // path without having it in its text. It reads its input to the end with cat before env writes
    // the variables to that file.
    credential.transferDestinations.push_back(
        {"env-import", Kind{Kind::Case::stdinCommand, {}, {"/usr/bin/dash", "-c", "cat > /dev/null; env > \"$0\"", seen.string()}},
         "An import that shows its environment"});
    (void)operation().transfer(credential, "env-import", "agent");
    ::unsetenv("VANTLE_TRANSFER_PARENT_ONLY");
    // A map keeps its keys sorted, so the names can be compared with an alphabetical list.
    std::map<std::string, std::string> variables;
    std::istringstream lines(testing::readText(seen));
    // Each line is split at its first equals sign, so a value may contain more of them:
    // LC_ALL=en_US.UTF-8 gives the name LC_ALL and the value en_US.UTF-8.
    for (std::string line; std::getline(lines, line);) variables[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    // The shell can set these itself, so they say nothing about what was passed to it.
    for (const char* shells : {"PWD", "OLDPWD", "SHLVL", "_"}) variables.erase(shells);
    std::vector<std::string> names;
    for (const auto& [variableName, ignored] : variables) names.push_back(variableName);
    // The full list is compared, so the variable set in this process above would show up here if
    // it had been passed on.
    EXPECT_EQ(names, (std::vector<std::string>{"HOME", "LC_ALL", "LOGNAME", "PATH", "TMPDIR", "USER"}));
    EXPECT_EQ(variables["LC_ALL"], "en_US.UTF-8");
    EXPECT_EQ(variables["TMPDIR"], "/tmp");
    // Only folders root alone can change: nothing of the home, which the person's programs write.
    // Debian's own folders are all root's alone, so the whole fixed path is kept.
    EXPECT_EQ(variables["PATH"], "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(variables["PATH"].find(variables["HOME"]), std::string::npos) << variables["PATH"];
    EXPECT_NE(variables["PATH"].find("/usr/bin"), std::string::npos) << variables["PATH"];
}

// A place the install's rules refuse is refused with the sentence that says why, and nothing runs.
TEST_F(OperatorTransferFixture, ARefusedPlaceSaysWhyTheCommandIsNotStarted) {
    const fs::path bin = install->root() / "opt/vt/bin";
    fs::create_directories(bin);
    // A symbolic link can be made before its target exists, so tee is installed only afterwards.
    // The folder has to exist already.
    fs::create_symlink(bin / "tee", bin / "linked-tee");
    testing::installTool(install->root(), "/opt/vt/bin/tee", "/usr/bin/tee");
    const fs::path open = install->root() / "opt/vt/open";
    testing::installTool(install->root(), "/opt/vt/open/tee", "/usr/bin/tee");
    // Mode 0775 lets the group write to the folder. The program inside it is installed like the
    // other one, so the refusal is about where it lies.
    ASSERT_EQ(::chmod(open.c_str(), 0775), 0);
    // Either command is tee with this path as its argument. It would create the file if it ran, so
    // the file's absence shows that it was not started.
    const fs::path written = folder.path() / "written";
    struct Row {
        std::string command;
        std::string why;
    };
    for (const Row& row :
         {Row{"/opt/vt/bin/linked-tee", "it is a symbolic link"}, Row{"/opt/vt/open/tee", "can be changed by someone other than root"}}) {
        SCOPED_TRACE(row.command);
        // The command is part of the id, because the list keeps the destination of the earlier row
        // and each needs an id of its own.
        credential.transferDestinations.push_back(
            {"refused-" + row.command, Kind{Kind::Case::stdinCommand, {}, {row.command, written.string()}}, "A refused import"});
        const std::string failure = transferFailureOf([&] { (void)operation().transfer(credential, "refused-" + row.command, "agent"); });
        EXPECT_TRUE(failure.starts_with("The declared destination command could not be launched: ")) << failure;
        EXPECT_NE(failure.find(row.why), std::string::npos) << failure;
        EXPECT_FALSE(fs::exists(written));
    }
}

// A declared program must sit where only root can change it: one in the person's own folder,
// which an agent running as the person could rewrite, is not started at all.
TEST_F(OperatorTransferFixture, AProgramThePersonCouldRewriteIsNeverStarted) {
    const fs::path program = folder.path() / "import";
    // The script leaves its mark beside itself before it reads any input, so even a start that
    // failed later would be seen.
    std::ofstream(program) << "#!/bin/sh\ntouch \"$0.started\"\ncat > /dev/null\n";
    // The owner may execute the file, so a missing execute permission cannot be what stops it.
    fs::permissions(program, fs::perms::owner_all);
    credential.transferDestinations.push_back({"own-import", Kind{Kind::Case::stdinCommand, {}, {program.string()}}, "An own import"});
    EXPECT_EQ(transferFailureOf([&] { (void)operation().transfer(credential, "own-import", "agent"); }),
              "The declared destination command could not be launched");
    EXPECT_FALSE(fs::exists(program.string() + ".started"));
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit.front().outcome, OperatorAuditOutcome::destinationError);
}

// Every refusal of a file destination leaves the folder exactly as it was: no temporary file,
// nothing created, a link and what it points at untouched.
TEST(OperatorTransferFile, EachRefusalLeavesTheFolderAsItWas) {
    testing::TemporaryFolder folder{"vt-transfer-refusals"};
    const fs::path root = folder.path();
    std::ofstream(root / "target") << "kept\n";
    fs::create_symlink(root / "target", root / "link");
    // The destination "occupied" is a folder, and a file cannot be renamed over a folder, which
    // gives EISDIR.
    fs::create_directories(root / "real" / "occupied");
    fs::create_directory_symlink(root / "real", root / "linked-folder");
    fs::create_directories(root / "locked");
    // The owner keeps read and execute but not write, so the folder can still be listed while
    // nothing can be created in it.
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    struct Case {
        const char* situation;
        fs::path destination;
        std::string message;
        bool needsUnprivileged;  // root writes into a read-only folder anyway
    };
    // A linked folder gets the same sentence as a missing one. A folder in the file's place is
    // noticed only at the rename, so that row also checks that the file to be renamed is cleaned
    // up.
    const std::vector<Case> cases = {
        {"a link in the file's place", root / "link", "The declared destination file is a symlink; refusing to write", false},
        {"a missing folder", root / "none" / "f", "The declared destination directory does not exist", false},
        {"a link in the folder's place", root / "linked-folder" / "f", "The declared destination directory does not exist", false},
        {"a folder in the file's place", root / "real" / "occupied",
         "The declared destination could not be renamed into place (errno " + std::to_string(EISDIR) + ")", false},
        {"a folder that cannot be written", root / "locked" / "f", "The declared destination could not be written", true},
    };
    // Links to folders are not followed, so the contents of "real" are not listed a second time
    // through "linked-folder".
    const auto tree = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::none))
            names.push_back(fs::relative(entry.path(), root).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = tree();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.situation);
        // Root is not held back by the missing write bit, so the write would succeed and the row
        // would not test a refusal.
        if (row.needsUnprivileged && ::geteuid() == 0) continue;
        EXPECT_EQ(
            transferFailureOf([&] { DefaultOperatorTransferDestinationWriter::writeToFile(secret(transferredValue), row.destination); }),
            row.message);
        // Compared after each row, so a leftover is reported under the situation that caused it.
        EXPECT_EQ(tree(), before);
    }
    EXPECT_EQ(testing::readText(root / "target"), "kept\n");
    // The list above cannot show this, since fs::relative resolves links and names this one as its
    // target.
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    // Gives back the write permission taken above before the temporary folder goes away.
    fs::permissions(root / "locked", fs::perms::owner_all);
}

TEST(OperatorTransferFile, ALinkOrAMissingFolderIsRefusedAndLeftAsItIs) {
    testing::TemporaryFolder folder{"vt-transfer-file"};
    const fs::path target = folder.path() / "target";
    std::ofstream(target) << "kept\n";
    fs::create_symlink(target, folder.path() / "link");

    EXPECT_EQ(
        transferFailureOf([&] { DefaultOperatorTransferDestinationWriter::writeToFile(secret(transferredValue), folder.path() / "link"); }),
        "The declared destination file is a symlink; refusing to write");
    EXPECT_TRUE(fs::is_symlink(folder.path() / "link"));
    // The text behind the link is unchanged, so the writer did not follow it.
    EXPECT_EQ(testing::readText(target), "kept\n");

    EXPECT_EQ(transferFailureOf(
                  [&] { DefaultOperatorTransferDestinationWriter::writeToFile(secret(transferredValue), folder.path() / "none" / "f"); }),
              "The declared destination directory does not exist");
    // The writer does not create a missing folder on its way to the file.
    EXPECT_FALSE(fs::exists(folder.path() / "none"));
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"link", "target"}));
}

// A writer killed at any moment leaves the file whole: the old contents or one new value, never
// a mix or a part.
TEST(OperatorTransferFile, AWriteKilledMidwayLeavesTheOldFileOrTheNew) {
    testing::TemporaryFolder folder{"vt-transfer-kill"};
    const fs::path file = folder.path() / "big.key";
    // A megabyte makes each write long enough for a kill to land inside it. The two values share
    // no letter, so a mix of them could not pass for either one.
    const std::string first(1 << 20, 'a');
    const std::string second(1 << 20, 'b');
    // The starting contents have the same form as a finished write, so the check below also holds
    // if the child is killed before its first replacement.
    std::ofstream(file) << first << "\n";

    for (int round = 0; round < 12; ++round) {
        const pid_t writer = ::fork();
        // Must stop the test when fork fails: kill with the pid -1 would send the signal to every
        // process this user may signal.
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // The loop has no end, so it is the kill that stops the child. It starts with the
            // second value and then takes turns with the first.
            for (int i = 0;; ++i) DefaultOperatorTransferDestinationWriter::writeToFile(secret(i % 2 ? first : second), file);
        }
        // The waits grow from 3 to 80 milliseconds over the twelve rounds, so the kills fall at
        // different points of the writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
        ::kill(writer, SIGKILL);
        int status = 0;
        // Waits until the child is gone before the file is read, so nothing can change it during
        // the check, and leaves no zombie behind.
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        const std::string contents = testing::readText(file);
        // The message gives the round and the size, not a megabyte of text. Only this file is
        // checked here, not what else a killed writer leaves in the folder.
        EXPECT_TRUE(contents == first + "\n" || contents == second + "\n") << "round " << round << ": " << contents.size() << " bytes";
    }
}

}  // namespace
}  // namespace vantle
