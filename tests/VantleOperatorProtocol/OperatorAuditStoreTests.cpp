// The operator audit: its line form, its bound (the 150th line trims to the newest 100), its
// tolerance of damaged lines, its refusal of a linked directory, concurrent appends from two
// processes, and the naming of the calling program.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::readText;

const BridgeDate someTime = BridgeDate(std::chrono::seconds(1'780'000'000));

OperatorAuditEntry entry(const std::string& credential, int second = 0, OperatorAuditOutcome outcome = OperatorAuditOutcome::success) {
    return OperatorAuditEntry("zsh", credential, OperatorAuditLane::read, outcome, someTime + std::chrono::seconds(second));
}

// A stream onto a new file of the user's own, closed to others as the store's files are.
struct PrivateTextFile : std::ofstream {
    explicit PrivateTextFile(const fs::path& file) : std::ofstream(file) {
        fs::permissions(file, fs::perms(0600), fs::perm_options::replace);
    }
};

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The file's lines that are not counts of trimmed lines or gaps.
std::vector<std::string> entryLinesOf(const fs::path& file) {
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(file))
        if (!OperatorAuditTrimmed::fromLine(line) && !OperatorAuditGap::fromLine(line) && !OperatorAuditUnstored::fromLine(line))
            lines.push_back(line);
    return lines;
}

class OperatorAuditStoreTest : public ::testing::Test {
protected:
    testing::ProtectedStateStandIn state_;
    fs::path directory_ = "Audit/v1";
};

TEST_F(OperatorAuditStoreTest, AnEntryIsOneSortedLineWithRawTextsAndAWholeSecondDate) {
    OperatorAuditStore store(directory_);
    store.append(OperatorAuditEntry("claude/agent", "hetzner-cloud-token", OperatorAuditLane::internalOperation,
                                    OperatorAuditOutcome::policyRefused, someTime + std::chrono::milliseconds(900)));
    EXPECT_EQ(readText(store.filePath()),
              "{\"caller\":\"claude\\/agent\",\"credential\":\"hetzner-cloud-token\",\"lane\":\"internal-operation\","
              "\"outcome\":\"policy-refused\",\"timestamp\":\"2026-05-28T20:26:40Z\"}\n");
    struct stat info {};
    ASSERT_EQ(::stat(store.filePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(store.directoryPath(), state_.userFolder() / "Audit/v1") << "the audit lies in the protected state";
    ASSERT_EQ(::stat(store.directoryPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(OperatorAuditEntry("x", std::string(65, 'c'), OperatorAuditLane::read, OperatorAuditOutcome::success, someTime).credential,
              std::string(64, 'c'));
}

TEST_F(OperatorAuditStoreTest, TheHundredAndFiftiethLineTrimsToTheNewestHundredOldestFirst) {
    OperatorAuditStore store(directory_);
    EXPECT_EQ(store.trimThreshold(), 150u);
    for (int index = 0; index < 149; ++index) store.append(entry("c" + std::to_string(index), index));
    EXPECT_EQ(linesOf(store.filePath()).size(), 149u);
    store.append(entry("c149", 149));

    const auto lines = entryLinesOf(store.filePath());
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(OperatorAuditEntry::fromLine(lines.front())->credential, "c50");
    EXPECT_EQ(OperatorAuditEntry::fromLine(lines.back())->credential, "c149");
    EXPECT_EQ(linesOf(store.filePath()).size(), 150u) << "each of the 50 credentials trimmed keeps a count line";
    const auto entries = store.entries();
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries.front(), entry("c149", 149));
    EXPECT_EQ(entries.back(), entry("c50", 50));
}

TEST_F(OperatorAuditStoreTest, AThresholdBelowTheLimitIsRaisedToIt) {
    EXPECT_EQ(OperatorAuditStore(directory_, 100, 10).trimThreshold(), 100u);
    EXPECT_EQ(OperatorAuditStore(directory_, 100, 120).trimThreshold(), 120u);
    EXPECT_EQ(OperatorAuditStore(directory_, 7).trimThreshold(), 10u);
}

TEST_F(OperatorAuditStoreTest, DamagedLinesAreSkippedOnReadAndDroppedByTheNextTrim) {
    (void)ProtectedFolder::open(directory_);
    OperatorAuditStore store(directory_, 3, 5);
    PrivateTextFile(store.filePath())
        << BridgeJSON::encodeString(entry("first", 1).toJSON()) << "\n"
        << "not json\n"
        << "{\"caller\":\"a\",\"credential\":\"b\",\"lane\":\"teleport\",\"outcome\":\"success\",\"timestamp\":\"2026-05-28T20:26:40Z\"}\n"
        << "{\"caller\":\"a\",\"credential\":\"no-lane\",\"outcome\":\"not-stored\",\"timestamp\":\"2026-05-28T20:26:40Z\"}\n";
    auto entries = store.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].credential, "no-lane");
    EXPECT_EQ(entries[0].lane, OperatorAuditLane::read);
    EXPECT_EQ(entries[1].credential, "first");

    store.append(entry("fifth", 5));  // the fifth line: trimmed to the newest three that decode
    const auto lines = linesOf(store.filePath());
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_TRUE(OperatorAuditEntry::fromLine(line).has_value()) << line;
}

TEST_F(OperatorAuditStoreTest, AMissingFileReadsEmptyAndCreatesNothing) {
    EXPECT_TRUE(OperatorAuditStore(directory_).entries().empty());
    EXPECT_FALSE(fs::exists(OperatorAuditStore(directory_).directoryPath()));
}

TEST_F(OperatorAuditStoreTest, ALinkOrAFileInPlaceOfTheDirectoryIsRefused) {
    const fs::path real = ProtectedFolder::open("real").path();
    fs::create_directory_symlink(real, state_.userFolder() / "linked");
    std::ofstream(state_.userFolder() / "plain") << "x";
    for (const fs::path& path : {fs::path("linked"), fs::path("plain")}) {
        EXPECT_THROW(OperatorAuditStore(path).append(entry("x")), ProtectedFolderError) << path;
        EXPECT_FALSE(OperatorAuditStore(path).appendIgnoringFailure(entry("x"))) << path << ": the lanes can say so";
    }
    EXPECT_TRUE(fs::is_empty(real));
}

TEST_F(OperatorAuditStoreTest, TwoProcessesAppendingAtOnceLoseNoLine) {
    // 2 x 173 appends with the default bound: without a lost line the file ends at
    // 100 + (346 - 150) mod 50 = 146 lines, the newest appends of the two processes.
    constexpr int perProcess = 173;
    std::vector<pid_t> children;
    for (const char* tag : {"a", "b"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                OperatorAuditStore store(directory_);
                for (int index = 0; index < perProcess; ++index) store.append(entry(std::string(tag) + std::to_string(index), index));
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const OperatorAuditStore store(directory_);
    const auto lines = entryLinesOf(store.filePath());
    EXPECT_EQ(lines.size(), 146u);
    std::set<std::string> credentials;
    for (const auto& line : lines) {
        auto decoded = OperatorAuditEntry::fromLine(line);
        ASSERT_TRUE(decoded) << line;
        credentials.insert(decoded->credential);
    }
    EXPECT_EQ(credentials.size(), lines.size());
    // The file holds the newest appends of both processes, however the two were scheduled: the
    // very last append is there, and what is kept of each process is an unbroken run up to its
    // last entry, so no line between two kept ones went missing.
    EXPECT_TRUE(credentials.contains("a172") || credentials.contains("b172"));
    for (const std::string tag : {"a", "b"}) {
        int oldest = perProcess;
        while (oldest > 0 && credentials.contains(tag + std::to_string(oldest - 1))) --oldest;
        int kept = 0;
        for (const auto& credential : credentials) kept += credential.starts_with(tag) ? 1 : 0;
        EXPECT_EQ(kept, perProcess - oldest) << "the entries kept of " << tag << " have a gap";
    }
}

// One credential's lines cannot be spent by another's: what a trim takes out of a credential is
// counted with its first and last time, and the counts outlive every later trim.
TEST_F(OperatorAuditStoreTest, ReadsOfOneCredentialLeaveACountOfAnothersTrimmedLines) {
    OperatorAuditStore store(directory_);
    store.append(OperatorAuditEntry("zsh", "victim", OperatorAuditLane::ingest, OperatorAuditOutcome::success, someTime));
    store.append(entry("victim", 1));
    store.append(entry("victim", 2, OperatorAuditOutcome::notStored));
    for (int index = 0; index < 160; ++index) store.append(entry("harmless", 10 + index));
    for (const OperatorAuditEntry& kept : store.entries()) EXPECT_EQ(kept.credential, "harmless");

    OperatorAuditSummary summary = store.summary();
    const OperatorAuditTrimmed* victim = summary.trimmedOf("victim");
    ASSERT_NE(victim, nullptr);
    EXPECT_EQ(*victim, (OperatorAuditTrimmed{"victim", 3, someTime, someTime + std::chrono::seconds(2)}));
    EXPECT_EQ(victim->sentence(), "3 earlier reads, first 2026-05-28T20:26:40Z, last 2026-05-28T20:26:42Z");
    ASSERT_NE(summary.trimmedOf("harmless"), nullptr);
    EXPECT_EQ(summary.trimmedOf("harmless")->count, 47u) << "the 150th line trimmed 50, three of them the victim's";

    for (int index = 0; index < 300; ++index) store.append(entry("harmless", 200 + index));
    summary = store.summary();
    ASSERT_NE(summary.trimmedOf("victim"), nullptr) << "a later trim keeps the count";
    EXPECT_EQ(summary.trimmedOf("victim")->count, 3u);
    EXPECT_EQ(summary.trimmedOf("harmless")->count, 347u);
    EXPECT_EQ(entryLinesOf(store.filePath()).size(), 113u) << "the bound is as it was: 100 after a trim and the appends since";
}

// Names made up by the hundred cannot push the counts out either: past the limit of counted
// credentials, the ones trimmed longest ago merge into one count without a name.
TEST_F(OperatorAuditStoreTest, CountsPastTheLimitMergeInsteadOfGrowingTheFile) {
    OperatorAuditStore store(directory_, 3);
    for (int index = 0; index < 40; ++index) store.append(entry("name" + std::to_string(index), index));
    const OperatorAuditSummary summary = store.summary();
    ASSERT_EQ(summary.trimmed.size(), 3u);
    std::uint64_t counted = 0;
    for (const auto& count : summary.trimmed) counted += count.count;
    EXPECT_EQ(counted + store.entries().size(), 40u) << "every line is either kept or counted";
    EXPECT_EQ(summary.trimmed.front().credential, "") << "the merged count sorts first";
}

// A catalog credential's count survives any number of other names: names refused as unknown
// are one count beside it, and other names past the limit merge among themselves.
TEST_F(OperatorAuditStoreTest, MadeUpNamesNeverPushACatalogCredentialsCountOut) {
    const std::string real = OperatorCredentialCatalog::all().at(0).name;
    for (const OperatorAuditOutcome outcome : {OperatorAuditOutcome::unknownCredential, OperatorAuditOutcome::success}) {
        SCOPED_TRACE(std::string(rawValue(outcome)));
        const fs::path directory = directory_ / std::string(rawValue(outcome));
        OperatorAuditStore store(directory);
        store.append(entry(real, 0));
        store.append(entry(real, 1));
        for (int index = 0; index < 320; ++index) store.append(entry("junk-" + std::to_string(index), 10 + index, outcome));

        const OperatorAuditSummary summary = store.summary();
        const OperatorAuditTrimmed* counted = summary.trimmedOf(real);
        ASSERT_NE(counted, nullptr);
        EXPECT_EQ(*counted, (OperatorAuditTrimmed{real, 2, someTime, someTime + std::chrono::seconds(1)}));
        std::uint64_t junk = 0;
        for (const auto& count : summary.trimmed) junk += count.credential == real ? 0 : count.count;
        if (outcome == OperatorAuditOutcome::unknownCredential) {
            EXPECT_EQ(summary.trimmed.size(), 1u) << "unknown names take no place of their own";
            ASSERT_TRUE(summary.unstored.has_value());
            junk += summary.unstored->count;
            EXPECT_EQ(summary.unstored->first, someTime + std::chrono::seconds(10));
            EXPECT_EQ(summary.unstored->sentence(),
                      std::to_string(summary.unstored->count) + " reads of names that are not stored, first " +
                          BridgeJSON::formatDate(summary.unstored->first) + ", last " + BridgeJSON::formatDate(summary.unstored->last));
        } else {
            EXPECT_FALSE(summary.unstored.has_value());
            EXPECT_LE(summary.trimmed.size(), OperatorAuditStore::defaultLimit + 1) << "other names stay bounded";
        }
        EXPECT_EQ(junk + entryLinesOf(store.filePath()).size(), 320u) << "every made-up line is either kept or counted";
    }
}

// An agent that fills the file system cannot silence the audit: each append refused for want of
// space is counted in place, and the first append once there is space again writes the gap.
TEST_F(OperatorAuditStoreTest, AppendsRefusedByAFullDiskShowAsAGapOnceItIsFreed) {
    if (::geteuid() != 0 || ::getegid() != 0) GTEST_SKIP() << "needs root to mount a small disk as the state root";
    testing::SmallDisk disk(state_.root());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    OperatorAuditStore store(directory_);
    store.append(entry("before", 0));
    disk.fill();

    // The file's last page still takes a few lines; from the first refusal on, nothing is written.
    int second = 1;
    while (second < 200 && store.appendIgnoringFailure(entry("filling", second))) ++second;
    ASSERT_LT(second, 200) << "a full disk took every line";
    const int firstRefused = second;
    EXPECT_FALSE(store.appendIgnoringFailure(entry("lost", ++second)));
    EXPECT_FALSE(store.appendIgnoringFailure(entry("lost", ++second)));
    EXPECT_TRUE(store.summary().gaps.empty()) << "nothing can be written while the disk is full";

    disk.free();
    store.append(entry("after", 500));
    const OperatorAuditSummary summary = store.summary();
    ASSERT_EQ(summary.gaps.size(), 1u);
    EXPECT_EQ(summary.gaps[0],
              (OperatorAuditGap{3, someTime + std::chrono::seconds(firstRefused), someTime + std::chrono::seconds(second)}));
    EXPECT_EQ(summary.gaps[0].sentence(), "3 operations went unrecorded by the operator audit between " +
                                              BridgeJSON::formatDate(summary.gaps[0].first) + " and " +
                                              BridgeJSON::formatDate(summary.gaps[0].last));
    EXPECT_EQ(store.entries().front(), entry("after", 500));
    store.append(entry("later", 501));
    EXPECT_EQ(store.summary().gaps.size(), 1u) << "the gap is written once";
}

// The gap names what went out while the disk was full: an agent that pads it with reads of
// made-up names adds nothing to its count, and a real credential's read and a project key's are
// named in it.
TEST_F(OperatorAuditStoreTest, AGapNamesTheCatalogCredentialsAndTheProjectKeyAmongItsOperations) {
    if (::geteuid() != 0 || ::getegid() != 0) GTEST_SKIP() << "needs root to mount a small disk as the state root";
    testing::SmallDisk disk(state_.root());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    OperatorAuditStore store(directory_);
    store.append(entry("before", 0));
    disk.fill();
    int second = 1;
    while (second < 200 && store.appendIgnoringFailure(entry("filling", second))) ++second;
    ASSERT_LT(second, 200) << "a full disk took every line";
    const int firstRefused = second;
    const auto junk = [&](int reads) {
        for (int read = 0; read < reads; ++read)
            EXPECT_FALSE(
                store.appendIgnoringFailure(entry("made-up-" + std::to_string(read), ++second, OperatorAuditOutcome::unknownCredential)));
    };
    junk(5);
    EXPECT_FALSE(store.appendIgnoringFailure(entry("hetzner-cloud-token", ++second)));
    const int credentialRead = second;
    junk(5);
    EXPECT_FALSE(store.appendIgnoringFailure(entry("project:web:API_KEY", ++second)));
    const int keyRead = second;
    junk(5);
    EXPECT_FALSE(store.appendIgnoringFailure(entry("npm-publish-token", ++second, OperatorAuditOutcome::policyRefused)));
    const int lastCounted = second;
    junk(5);

    disk.free();
    store.append(entry("after", 500));
    const OperatorAuditSummary summary = store.summary();
    ASSERT_EQ(summary.gaps.size(), 1u);
    const OperatorAuditGap& gap = summary.gaps[0];
    EXPECT_EQ(gap.count, 4u) << "the refused line that emptied the disk, the two reads and the refusal; no made-up name";
    EXPECT_EQ(gap.first, someTime + std::chrono::seconds(firstRefused));
    EXPECT_EQ(gap.last, someTime + std::chrono::seconds(lastCounted));
    EXPECT_LT(gap.first, someTime + std::chrono::seconds(credentialRead));
    EXPECT_LT(someTime + std::chrono::seconds(keyRead), gap.last);
    EXPECT_EQ(gap.credentials, (std::vector<std::string>{"hetzner-cloud-token", "npm-publish-token"}));
    EXPECT_TRUE(gap.projectKey);
    EXPECT_EQ(gap.sentence(), "4 operations went unrecorded by the operator audit between " + BridgeJSON::formatDate(gap.first) + " and " +
                                  BridgeJSON::formatDate(gap.last) +
                                  ", among them reads of hetzner-cloud-token, npm-publish-token and a project key");
}

// FNV-1a, the check of the lock file's gap record.
std::uint64_t fnv(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hexOf(std::uint64_t value) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

// A gap record is read only when its check holds, in the layout of this version or of the ones
// before; a record whose fields were changed or cut reads as none.
TEST_F(OperatorAuditStoreTest, AGapRecordIsReadOnlyWhenItsCheckHolds) {
    const std::string fields = "unrecorded 00000000000000000003 00000000001780000010 00000000001780000020";
    const std::string earlier = fields + std::string(80 - 1 - fields.size(), ' ') + "\n";
    std::string checked = fields + " " + hexOf(fnv(fields));
    checked += std::string(95 - checked.size(), ' ') + "\n";
    const std::string names = "hetzner-cloud-token";
    const std::string current = [&] {
        std::string record = "unrecorded2 00000000000000000003 00000000001780000010 00000000001780000020 1 " + names;
        record.resize(1024 - 18, ' ');
        record += " " + hexOf(fnv(record)) + "\n";
        return record;
    }();
    std::string changedCount = current;
    changedCount[31] = '4';
    std::string changedName = current;
    changedName[77] = 'x';
    std::string changedOld = checked;
    changedOld[30] = '4';
    const struct {
        const char* what;
        std::string record;
        bool read;
        std::vector<std::string> credentials;
    } cases[] = {
        {"this version's record", current, true, {"hetzner-cloud-token"}},
        {"the checked record of the version before", checked, true, {}},
        {"the record of the versions before that", earlier, true, {}},
        {"this version's record with its count changed", changedCount, false, {}},
        {"this version's record with a name changed", changedName, false, {}},
        {"the checked record with its count changed", changedOld, false, {}},
        {"this version's record cut short", current.substr(0, 512), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ProtectedStateStandIn state;
        OperatorAuditStore store(directory_);
        store.append(entry("before", 0));
        {
            std::ofstream lock(store.directoryPath() / OperatorAuditStore::lockFileName, std::ios::trunc | std::ios::binary);
            lock << c.record;
        }
        store.append(entry("after", 100));
        const OperatorAuditSummary summary = store.summary();
        if (!c.read) {
            EXPECT_TRUE(summary.gaps.empty());
            continue;
        }
        ASSERT_EQ(summary.gaps.size(), 1u);
        EXPECT_EQ(summary.gaps[0].count, 3u);
        EXPECT_EQ(summary.gaps[0].first, BridgeDate(std::chrono::seconds(1'780'000'010)));
        EXPECT_EQ(summary.gaps[0].credentials, c.credentials);
        EXPECT_EQ(summary.gaps[0].projectKey, !c.credentials.empty());
    }
}

// A line that fits in the file's last page is recorded even when the trim's rewrite finds no room:
// the append says so, and the trim comes with the next append once there is room.
TEST_F(OperatorAuditStoreTest, ALineWrittenOnAFullDiskIsRecordedAndItsTrimWaitsForRoom) {
    if (::geteuid() != 0 || ::getegid() != 0) GTEST_SKIP() << "needs root to mount a small disk as the state root";
    testing::SmallDisk disk(state_.root());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    OperatorAuditStore store(directory_, 3, 5);
    for (int second = 0; second < 4; ++second) store.append(entry("before", second));
    disk.fill();

    // The fifth line reaches the trim's threshold, and the rewrite has no room.
    EXPECT_TRUE(store.appendIgnoringFailure(entry("full", 10))) << "the line was written, so the append says so";
    EXPECT_EQ(store.entries().front(), entry("full", 10));
    EXPECT_TRUE(store.summary().gaps.empty()) << "nothing went unrecorded";
    EXPECT_TRUE(store.summary().trimmed.empty()) << "no trim while the disk is full";

    disk.free();
    store.append(entry("after", 11));
    EXPECT_EQ(store.entries(), (std::vector<OperatorAuditEntry>{entry("after", 11), entry("full", 10), entry("before", 3)}));
    EXPECT_FALSE(store.summary().trimmed.empty()) << "the trim came with the next append";
    EXPECT_TRUE(store.summary().gaps.empty());
}

// Appends in a child process under a file-size limit, SIGXFSZ ignored as a lane's caller may
// leave it: whether the line was written, or nothing when the child did not end as it should.
std::optional<bool> appendUnderFileSizeLimit(const OperatorAuditStore& store, const OperatorAuditEntry& line, rlim_t limit) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        const struct rlimit bound { limit, limit };
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &bound) != 0) ::_exit(3);
        ::_exit(store.appendIgnoringFailure(line) ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

// Every line of the file is an entry or a summary: nothing a cut-short write left.
void expectWholeLines(const fs::path& file) {
    const std::string text = readText(file);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
    for (const std::string& line : linesOf(file))
        EXPECT_TRUE(OperatorAuditEntry::fromLine(line) || OperatorAuditTrimmed::fromLine(line) || OperatorAuditGap::fromLine(line)) << line;
}

// A file-size limit cuts the audit's writes short at any byte: a line goes in whole or not at
// all, and the count of what went unrecorded is never torn; each refused append says so and the
// gap the first append after writes lies within the refused ones.
TEST_F(OperatorAuditStoreTest, AFileSizeLimitLeavesWholeLinesAndAWholeGapRecord) {
    OperatorAuditStore store(directory_);
    // A first line cut short on an empty file leaves nothing.
    ASSERT_EQ(appendUnderFileSizeLimit(store, entry("cut", 0), 60), std::optional<bool>(false));
    EXPECT_TRUE(store.entries().empty());
    expectWholeLines(store.filePath());

    for (int second = 1; second <= 60; ++second) store.append(entry("before", second));
    ASSERT_GT(fs::file_size(store.filePath()), 4096u);
    // Limits below, at and past the lock file's record, and one past it that the audit file's
    // own size still refuses.
    const std::vector<rlim_t> limits = {4096, 0, 1, 32, 40, 72, 79, 80, 81, 95, 96, 97, 100, 4096, 50};
    int second = 100;
    for (const rlim_t limit : limits) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(appendUnderFileSizeLimit(store, entry("limited", ++second), limit), std::optional<bool>(false))
            << "the lane learns that its line was not written";
        expectWholeLines(store.filePath());
    }
    EXPECT_TRUE(store.summary().gaps.empty());

    store.append(entry("after", 500));
    expectWholeLines(store.filePath());
    const OperatorAuditSummary summary = store.summary();
    ASSERT_EQ(summary.gaps.size(), 1u);
    const OperatorAuditGap& gap = summary.gaps[0];
    EXPECT_GE(gap.count, 2u) << "the refusals with room for the count are counted";
    EXPECT_LE(gap.count, limits.size());
    EXPECT_EQ(gap.first, someTime + std::chrono::seconds(101)) << "the first refusal had room for its count";
    EXPECT_GE(gap.last, gap.first);
    EXPECT_LE(gap.last, someTime + std::chrono::seconds(second));
    EXPECT_EQ(store.entries().front(), entry("after", 500));
    EXPECT_EQ(store.entries().size(), 61u);
}

// Every catalog name fits in the gap record at once.
TEST(OperatorAuditGapRecord, HoldsTheWholeCatalog) {
    testing::ProtectedStateStandIn state;
    OperatorAuditStore store("Audit/v1");
    store.append(entry("before", 0));
    const std::string lock = store.directoryPath() / OperatorAuditStore::lockFileName;
    std::string names;
    for (const OperatorCredential& credential : OperatorCredentialCatalog::all()) names += (names.empty() ? "" : ",") + credential.name;
    EXPECT_LE(names.size(), 1024u - 76 - 1 - 17 - 1);
    // A full record of every name, made through a file-size limit the line cannot pass.
    for (int second = 1; second <= 60; ++second) store.append(entry("filler", second));
    int second = 100;
    for (const OperatorCredential& credential : OperatorCredentialCatalog::all())
        ASSERT_EQ(appendUnderFileSizeLimit(store, entry(credential.name, ++second), 4096), std::optional<bool>(false));
    store.append(entry("after", 500));
    const OperatorAuditSummary summary = store.summary();
    ASSERT_EQ(summary.gaps.size(), 1u);
    EXPECT_EQ(summary.gaps[0].count, OperatorCredentialCatalog::all().size());
    EXPECT_EQ(summary.gaps[0].credentials.size(), OperatorCredentialCatalog::all().size());
}

TEST(ParentChainCallerNamer, NamesTheFirstAncestorThatIsNeitherTheAppNorTheTool) {
    // pid -> (parent, name)
    const std::map<pid_t, std::pair<pid_t, std::string>> tree = {
        {100, {90, "Vantle"}}, {90, {80, "vantle"}}, {80, {70, "zsh"}}, {70, {1, "login"}}, {60, {50, "Vantle"}}, {50, {1, "vantle"}},
    };
    auto namer = [&](pid_t self, int hops) {
        ParentChainCallerNamer result(self, hops);
        result.parentPID = [&](pid_t pid) -> std::optional<pid_t> {
            auto found = tree.find(pid);
            return found == tree.end() ? std::nullopt : std::optional(found->second.first);
        };
        result.processName = [&](pid_t pid) -> std::optional<std::string> {
            auto found = tree.find(pid);
            return found == tree.end() ? std::nullopt : std::optional(found->second.second);
        };
        return result.callerName();
    };
    // The lane (pid 100) under the tool (90) under a shell (80): the shell is named.
    EXPECT_EQ(namer(100, 4), "zsh");
    EXPECT_EQ(namer(110, 4), "vantle");  // no parent known
    EXPECT_EQ(namer(100, 1), "vantle");  // only the tool is examined
    EXPECT_EQ(namer(100, 0), "vantle");
    EXPECT_EQ(namer(60, 4), "vantle");  // every ancestor is ours, then process 1
}

TEST(ParentChainCallerNamer, TheRealChainNamesThisTestsParent) {
    const std::string caller = ParentChainCallerNamer(::getpid(), 4).callerName();
    EXPECT_FALSE(caller.empty());
    EXPECT_EQ(caller.find('/'), std::string::npos);
}

}  // namespace
}  // namespace vantle
