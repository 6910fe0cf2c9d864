/*
 * Seals real folders into archives, restores them and compares the trees, then repeats this with
 * damaged files, changing sources, killed processes and altered recipients. An archive is read
 * here as an 8-byte magic, an 8-byte big-endian header length, the header, one record per chunk
 * and an 8-byte trailer, and many tests compute offsets from that layout. Refusals come as two
 * exception types, one for the archive and its files and one for the contract on roots, domains
 * and recipients. After nearly every refusal the folder's names are checked as well, since a
 * failed run must leave neither an output nor a hidden sibling. Each test works in a temporary
 * folder that its fixture makes.
 */
#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryPersistence/PhraseFolderArchive.h"

#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/PhraseFolderRecipientEnvelope.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"
#include "support/FileContents.h"
#include "support/GoldenDocument.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using FolderCase = PhraseFolderError::Case;
using ContractCase = PhraseFolderContractError::Case;
using testing::readBytes;

// Three roots of the 32 bytes the contract asks for. The owner's seals the archives; the other two
// act as further recipients or as outsiders, depending on the test.
const Bytes ownerRoot(32, 0x11);
const Bytes otherRoot(32, 0x22);
const Bytes strangerRoot(32, 0x33);
const PhraseRootDomain projectDomain("atlas");

// The mode is set after the temporary stream has closed the file, at the end of its statement.
// That makes it independent of the umask and lets a file end up read-only, such as 0444, and still
// receive its bytes.
void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file of `size` bytes that differ from position to position and from seed to seed.
void writePattern(const fs::path& path, std::size_t size, std::uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    // Unsigned arithmetic wraps by definition, so the same seed gives the same bytes in every run.
    // The state is not reset between blocks, which keeps one chunk of a file from equalling the
    // next; the swapped-chunks test relies on that.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t written = 0; written < size;) {
        // The last block may be short: 1048577 bytes are written as 1048576 and then 1.
        const std::size_t count = std::min(block.size(), size - written);
        for (std::size_t i = 0; i < count; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // cycles; the lowest one merely alternates.
            block[i] = static_cast<char>(state >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(count));
        written += count;
    }
}

// What a tree holds as the archive keeps it: each entry's kind, permission bits and, for a file,
// the digest of its bytes.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    struct stat rootStatus {};
    ::lstat(root.c_str(), &rootStatus);
    // The root has no relative path of its own, so it goes under the empty key. Modes are printed
    // in decimal after masking off the file type: 0750 appears as "root 488".
    tree[""] = "root " + std::to_string(rootStatus.st_mode & 07777);
    // The order of iteration does not matter, because the map sorts by relative path. Two trees
    // are equal when names, kinds, modes and contents agree; times are not compared.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        ::lstat(item.path().c_str(), &status);
        const std::string relative = item.path().lexically_relative(root).string();
        std::string description = std::to_string(status.st_mode & 07777);
        if (S_ISDIR(status.st_mode))
            description = "dir " + description;
        else
            description = "file " + description + " " + RecoveryVaultCrypto::digest(readBytes(item.path()));
        tree[relative] = description;
    }
    return tree;
}

// Every name of a folder, to show that an operation left nothing behind.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // Hidden names are listed too, which is what lets these checks see the siblings that begin
    // with a dot.
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    // Directory order is unspecified, so the names are sorted before tests compare them with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Expects this exception type with this exact case. An unrelated exception passes through and
// fails the test in the framework, so a crash inside the call cannot pass for a refusal.
template <class Call>
void expectFolderError(Call call, FolderCase expected) {
    try {
        call();
        ADD_FAILURE() << "expected the archive refusal " << PhraseFolderError(expected).what();
    } catch (const PhraseFolderError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
    }
}

// The counterpart for refusals of the contract, such as a root of the wrong length, a foreign
// domain or a root that is no recipient.
template <class Call>
void expectContractError(Call call, ContractCase expected) {
    try {
        call();
        ADD_FAILURE() << "expected the contract refusal " << PhraseFolderContractError(expected).what();
    } catch (const PhraseFolderContractError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
    }
}

// The manifest of an archive, opened with a phrase root.
PhraseFolderManifest manifestOf(const fs::path& archive, const Bytes& root) {
    const Bytes bytes = readBytes(archive);
    std::uint64_t length = 0;
    // The length is big-endian in bytes 8 to 15: a field ending in 01 02 gives 1 * 256 + 2 = 258.
    // The header then starts at byte 16.
    for (int i = 8; i < 16; ++i) length = (length << 8) | bytes[static_cast<std::size_t>(i)];
    const Bytes header(bytes.begin() + 16, bytes.begin() + 16 + static_cast<std::ptrdiff_t>(length));
    const auto decoded = PhraseFolderRecipientHeader::decodeCanonical(header);
    // The domain is taken from the header itself, so this helper opens an archive of any domain,
    // as long as `root` belongs to one of its recipients.
    return PhraseFolderRecipientCrypto::open(decoded, decoded.domain(), root).manifest;
}

// The offset of the first chunk record is 16 plus this value. It expects at least 16 bytes and
// does not check the magic.
std::size_t headerLengthOf(const Bytes& archive) {
    std::uint64_t length = 0;
    for (int i = 8; i < 16; ++i) length = (length << 8) | archive[static_cast<std::size_t>(i)];
    return static_cast<std::size_t>(length);
}

class PhraseFolderArchiveTest : public ::testing::Test {
protected:
    TemporaryFolder folder{"vt-archive"};
    PhraseFolderArchive archive;

    fs::path path(const std::string& name) const { return folder.path() / name; }

    // Seals as the owner in the project domain. The writer's own key need not be in `others`; the
    // archive includes it anyway.
    PhraseFolderReceipt seal(const fs::path& source, const fs::path& target, std::vector<RecipientPublicKey> others = {}) {
        return archive.encrypt(source, target, projectDomain, ownerRoot, others);
    }
};

TEST_F(PhraseFolderArchiveTest, RestoresATreeByteForByteWithItsModes) {
    const fs::path source = path("Source Tree");
    fs::create_directories(source / "empty folder");
    fs::create_directories(source / "Ünïcode ✓ names" / "deeper");
    fs::create_directories(source / "closed");
    writeFile(source / "empty file", "");
    writeFile(source / ".hidden", "dot file", 0600);
    writeFile(source / "Ünïcode ✓ names" / "deeper" / "café notes.txt", "voilà", 0640);
    writeFile(source / "setuid tool", "#!/bin/sh\n", 04755);
    // Written before the folder is closed to 0500 further down, because an ordinary owner can add
    // nothing to a folder without write permission.
    writeFile(source / "closed" / "inside", "kept under a folder closed to writing", 0444);
    // The two patterns sit on either side of the chunk limit: 1048576 bytes fill one chunk, and
    // one byte more starts a second.
    writePattern(source / "exactly one chunk", 1048576, 1);
    writePattern(source / "one chunk and a byte", 1048577, 2);
    ::chmod((source / "closed").c_str(), 0500);
    ::chmod(source.c_str(), 0750);

    std::vector<std::int64_t> sealedProgress;
    const PhraseFolderReceipt sealed = archive.encrypt(source, path("tree.vtarchive"), projectDomain, ownerRoot, {},
                                                       [&](std::int64_t total) { sealedProgress.push_back(total); });
    EXPECT_EQ(sealed.schemaVersion, "vantle.phrase-folder-receipt.v2");
    EXPECT_EQ(sealed.operation, "encrypt");
    EXPECT_EQ(sealed.formatVersion, "vantle.phrase-folder.v2");
    EXPECT_TRUE(PhraseFolderProfile::validArchiveID(sealed.archiveId));
    EXPECT_EQ(sealed.domainKind, "project");
    EXPECT_EQ(sealed.domainIdentifier, "atlas");
    EXPECT_EQ(sealed.rootKeyId, PhraseFolderCrypto::rootKeyId(ownerRoot));
    EXPECT_EQ(sealed.recipientKeyIds, std::vector<std::string>{RecipientKeyCrypto::publicKey(ownerRoot).keyId()});
    // "sha256:" is 7 characters and the digest 64 hexadecimal digits, 71 in all.
    EXPECT_EQ(sealed.headerDigest.size(), 71u);
    EXPECT_EQ(sealed.fileCount, 7);
    // The empty folder, the two nested ones and the closed one; the root is not counted.
    EXPECT_EQ(sealed.directoryCount, 4);
    // The short files in bytes: 8 for ".hidden", 6 for "voilà" because its last letter takes two
    // in UTF-8, 10 for the script and 37 for the file in the closed folder.
    EXPECT_EQ(sealed.plaintextBytes, 1048576 + 1048577 + 8 + 6 + 10 + 37);
    // Progress is reported per chunk, not per file. The empty file has no chunk, five files have
    // one and the largest has two, which makes 7; that there are also 7 files is a coincidence.
    ASSERT_EQ(sealedProgress.size(), 7u);
    EXPECT_EQ(sealedProgress.back(), sealed.plaintextBytes);
    // The callback receives running totals, so they may never go down, and the last equals the
    // whole plaintext.
    EXPECT_TRUE(std::is_sorted(sealedProgress.begin(), sealedProgress.end()));

    std::int64_t lastRestored = 0;
    const PhraseFolderReceipt restored = archive.decrypt(path("tree.vtarchive"), path("Restored"), projectDomain, ownerRoot,
                                                         [&](std::int64_t total) { lastRestored = total; });
    EXPECT_EQ(lastRestored, sealed.plaintextBytes);
    EXPECT_EQ(restored.operation, "decrypt");
    EXPECT_EQ(restored.formatVersion, sealed.formatVersion);
    // The receipt of a restore must name the same archive as the receipt of its sealing, down to
    // the header digest.
    EXPECT_EQ(restored.archiveId, sealed.archiveId);
    EXPECT_EQ(restored.rootKeyId, sealed.rootKeyId);
    EXPECT_EQ(restored.headerDigest, sealed.headerDigest);
    EXPECT_EQ(restored.recipientKeyIds, sealed.recipientKeyIds);
    EXPECT_EQ(restored.fileCount, sealed.fileCount);
    EXPECT_EQ(restored.directoryCount, sealed.directoryCount);
    EXPECT_EQ(restored.plaintextBytes, sealed.plaintextBytes);

    std::map<std::string, std::string> expected = treeOf(source);
    // treeOf prints modes in decimal, so 04755 reads "file 2541 ...". The four digits after "file
    // " are replaced by 493, which is 0755.
    expected["setuid tool"].replace(5, 4, "493");  // 04755 is kept as 0755
    EXPECT_EQ(treeOf(path("Restored")), expected);
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"Restored", "Source Tree", "tree.vtarchive"}));
    ::chmod((source / "closed").c_str(), 0700);
    ::chmod((path("Restored") / "closed").c_str(), 0700);
}

// The two sizes that stretch a restore: many small files, and one file of 200 chunks. They run in
// memory where the system has a shared-memory file system: a restore fsyncs every file, and ten
// thousand of those on a loaded disk would time this test, not the archive.
fs::path sizeTestBase() {
    std::error_code error;
    // The overload with an error code answers false when the path is missing or cannot be
    // examined, which leads to the ordinary temporary folder.
    return fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

class PhraseFolderArchiveSizeTest : public ::testing::TestWithParam<const char*> {
protected:
    TemporaryFolder folder{"vt-archive-size", sizeTestBase()};
    PhraseFolderArchive archive;
    fs::path path(const std::string& name) const { return folder.path() / name; }
    PhraseFolderReceipt seal(const fs::path& source, const fs::path& target) {
        return archive.encrypt(source, target, projectDomain, ownerRoot, {});
    }
};

TEST_P(PhraseFolderArchiveSizeTest, RestoresByteForByte) {
    const fs::path source = path("source");
    fs::create_directories(source / "inner");
    // The parameter is a C string, so it is turned into a std::string to compare the text and not
    // the pointers. Any other parameter takes the branch with the large file.
    if (std::string(GetParam()) == "ten thousand small files") {
        for (int i = 0; i < 10000; ++i)
            writeFile(source / "inner" / ("item " + std::to_string(i)), "small file " + std::to_string(i * 7919));
    } else {
        writePattern(source / "inner" / "large", 200u * 1048576u, 3);
    }
    const PhraseFolderReceipt sealed = seal(source, path("source.vtarchive"));
    const PhraseFolderReceipt restored = archive.decrypt(path("source.vtarchive"), path("restored"), projectDomain, ownerRoot);
    EXPECT_EQ(restored.plaintextBytes, sealed.plaintextBytes);
    // treeOf digests every file on both sides, so one wrong byte among the ten thousand files or
    // the 200 MiB would show.
    EXPECT_EQ(treeOf(path("restored")), treeOf(source));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PhraseFolderArchiveSizeTest, ::testing::Values("ten thousand small files", "a 200 MiB file"));

TEST_F(PhraseFolderArchiveTest, AnEmptyFolderIsHeaderAndTrailerAndRestoresItsRootMode) {
    fs::create_directories(path("empty"));
    ::chmod(path("empty").c_str(), 0710);
    // Shared by sealing and restoring: with no chunk to report, neither may call its progress
    // function.
    int calls = 0;
    const PhraseFolderReceipt receipt = archive.encrypt(path("empty"), path("empty.vtarchive"), PhraseRootDomain::personal(), ownerRoot, {},
                                                        [&](std::int64_t) { ++calls; });
    EXPECT_EQ(receipt.domainKind, "personal");
    EXPECT_EQ(receipt.domainIdentifier, "personal");
    // None of the three is negative, so a sum of zero shows that each is zero.
    EXPECT_EQ(receipt.fileCount + receipt.directoryCount + receipt.plaintextBytes, 0);
    const Bytes bytes = readBytes(path("empty.vtarchive"));
    // Prefix, header and trailer account for the whole file, so an empty folder contributes no
    // record to the body.
    EXPECT_EQ(bytes.size(), 16 + headerLengthOf(bytes) + 8);
    EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), bytesOf("VTPHEND1"));
    archive.decrypt(path("empty.vtarchive"), path("back"), PhraseRootDomain::personal(), ownerRoot, [&](std::int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::is_empty(path("back")));
    EXPECT_EQ(fs::status(path("back")).permissions(), static_cast<fs::perms>(0710));
}

TEST_F(PhraseFolderArchiveTest, NumbersEntriesByTheirBytesAndSizesChunksToTheMebibyte) {
    const fs::path source = path("order");
    fs::create_directories(source / "a");
    writeFile(source / "a" / "b", "inner");
    // "a-b" is there for its place in the order: "-" is byte 0x2D and "/" is 0x2F, so it sorts
    // before "a/b" although "a/b" lies in the folder "a". Walking folder by folder would give
    // another order.
    writeFile(source / "a-b", "beside");
    writePattern(source / "c", 1048577, 9);
    seal(source, path("order.vtarchive"));
    const PhraseFolderManifest manifest = manifestOf(path("order.vtarchive"), ownerRoot);
    ASSERT_EQ(manifest.entries().size(), 4u);
    EXPECT_EQ(manifest.entries()[0].path(), "a");
    EXPECT_EQ(manifest.entries()[1].path(), "a-b");
    EXPECT_EQ(manifest.entries()[2].path(), "a/b");
    // 1048577 bytes are one full chunk and a chunk of a single byte.
    EXPECT_EQ(manifest.entries()[3].chunkCount(), 2);
    const Bytes bytes = readBytes(path("order.vtarchive"));
    // Each chunk costs 40 bytes on top of its plaintext. The terms follow the manifest: "a-b" with
    // 6 bytes, "a/b" with 5, then the two chunks of "c". The folder "a" has no record.
    const std::size_t body = (40 + 6) + (40 + 5) + (40 + 1048576) + (40 + 1);
    EXPECT_EQ(bytes.size(), 16 + headerLengthOf(bytes) + body + 8);
    // Measuring the folder alone gives the same counts: three files, one folder and 5 + 6 +
    // 1048577 bytes.
    EXPECT_EQ(archive.measure(source), (PhraseFolderInventorySummary{3, 1, 11 + 1048577}));
}

TEST_F(PhraseFolderArchiveTest, WritingRefusesWhatItCannotSealSafely) {
    fs::create_directories(path("plain"));
    writeFile(path("plain") / "file", "x");
    fs::create_directories(path("linked"));
    fs::create_symlink("/etc/hostname", path("linked") / "link");
    fs::create_directories(path("dangling"));
    // The link's target does not exist, so this row shows that the link is refused for being one,
    // without its target being needed.
    fs::create_symlink("nowhere", path("dangling") / "link");
    fs::create_directories(path("hardlinked"));
    writeFile(path("hardlinked") / "one", "shared");
    fs::create_hard_link(path("hardlinked") / "one", path("hardlinked") / "two");
    fs::create_directory_symlink(path("plain"), path("folder link"));
    fs::create_directories(path("taken.vtarchive"));

    struct Row {
        const char* situation;
        fs::path source;
        fs::path target;
        FolderCase expected;
    };
    // A link in place of the source folder is an unsafe object, while a missing source or a plain
    // file is an unavailable one. An archive path counts as taken even when a folder holds it.
    const std::vector<Row> rows = {
        {"a link in the tree", path("linked"), path("a.vtarchive"), FolderCase::unsafeFilesystemObject},
        {"a dangling link in the tree", path("dangling"), path("b.vtarchive"), FolderCase::unsafeFilesystemObject},
        {"a file with a second hard link", path("hardlinked"), path("c.vtarchive"), FolderCase::unsafeFilesystemObject},
        {"a source folder that is a link", path("folder link"), path("d.vtarchive"), FolderCase::unsafeFilesystemObject},
        {"a missing source", path("missing"), path("e.vtarchive"), FolderCase::sourceUnavailable},
        {"a source that is a file", path("plain") / "file", path("f.vtarchive"), FolderCase::sourceUnavailable},
        {"an archive path already taken", path("plain"), path("taken.vtarchive"), FolderCase::outputExists},
        {"an archive path whose folder is missing", path("plain"), path("missing") / "g.vtarchive", FolderCase::ioFailure},
    };
    const std::vector<std::string> before = namesIn(folder.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        expectFolderError([&] { seal(row.source, row.target); }, row.expected);
    }
    // Compared once after all the rows, so a hidden sibling left by any of them would show.
    EXPECT_EQ(namesIn(folder.path()), before);
    // One byte short of a root. The refusal comes from the contract, unlike the ones in the table.
    expectContractError([&] { archive.encrypt(path("plain"), path("h.vtarchive"), projectDomain, Bytes(31, 1), {}); },
                        ContractCase::invalidRoot);
    fs::create_directories(path("bad name"));
    // Linux allows a line break in a file name, but the archive's document does not, so this too
    // is a refusal of the contract. The folder is made after the comparison of names above, which
    // would otherwise count it.
    writeFile(path("bad name") / "line\nbreak", "x");
    expectContractError([&] { seal(path("bad name"), path("i.vtarchive")); }, ContractCase::invalidDocument);
}

TEST_F(PhraseFolderArchiveTest, KeepsTheWritersKeyOnceAndAtMostSixtyFourRecipients) {
    fs::create_directories(path("src"));
    writeFile(path("src") / "f", "x");
    std::vector<RecipientPublicKey> others;
    // The fill bytes run from 0x40 to 0x7F, so the 64 keys are distinct and none comes from the
    // owner's root of 0x11 bytes.
    for (int i = 0; i < 64; ++i) others.push_back(RecipientKeyCrypto::publicKey(Bytes(32, static_cast<std::uint8_t>(0x40 + i))));
    const RecipientPublicKey own = RecipientKeyCrypto::publicKey(ownerRoot);
    std::vector<RecipientPublicKey> sixtyThree(others.begin(), others.begin() + 63);
    // The owner's key is passed explicitly here and also included by the sealing. It must count
    // once: 63 others and the owner make exactly 64.
    sixtyThree.push_back(own);
    EXPECT_EQ(seal(path("src"), path("full.vtarchive"), sixtyThree).recipientKeyIds.size(), 64u);
    // 64 others and the owner, whom nobody listed, make 65, one too many.
    expectFolderError([&] { seal(path("src"), path("over.vtarchive"), others); }, FolderCase::invalidArchive);
    EXPECT_FALSE(fs::exists(path("over.vtarchive")));
}

TEST_F(PhraseFolderArchiveTest, AFolderThatChangesWhileItIsSealedLeavesNoArchive) {
    const fs::path source = path("moving");
    fs::create_directories(source / "sub");
    writeFile(source / "a", "first");
    writeFile(source / "b", "second");
    writeFile(source / "sub" / "c", "third");
    // Every change hits something that comes after "a": a file that grows, a mode, a folder that
    // gains a name and a file that vanishes. The changes pile up from round to round, so a new one
    // must differ from the state the earlier ones left, or it changes nothing.
    const std::vector<std::function<void()>> changes = {
        [&] { std::ofstream(source / "b", std::ios::app) << "grown"; },
        [&] { ::chmod((source / "b").c_str(), 0600); },
        [&] { writeFile(source / "sub" / "new", "added"); },
        [&] { fs::remove(source / "sub" / "c"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        bool changed = false;
        expectFolderError(
            [&] {
                // The progress callback serves as a hook into the middle of a run. Its first call
                // follows the first chunk, which is that of "a", when the source has been listed
                // but "b" and "sub" are still to be read.
                archive.encrypt(source, path("moving.vtarchive"), projectDomain, ownerRoot, {}, [&](std::int64_t) {
                    if (!changed) changes[i]();
                    // Limits the change to the first chunk of a run; later calls leave the source
                    // alone.
                    changed = true;
                });
            },
            FolderCase::sourceChanged);
        // Neither the archive nor a hidden sibling may remain beside the source.
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"moving"});
        if (!fs::exists(source / "sub" / "c")) writeFile(source / "sub" / "c", "third");
    }
}

#if defined(VANTLE_TEST_HOOKS)
// Everything a restore wrote is durable before its rename, and the rename after it: where the
// file system can be flushed whole, by one sync of it and no file's or folder's own; elsewhere by
// each file's and folder's own.
TEST_F(PhraseFolderArchiveTest, ARestoreIsDurableWholeBeforeItsRenameAndTheRenameAfter) {
    const fs::path source = path("tree");
    fs::create_directories(source / "a" / "deeper");
    fs::create_directories(source / "b");
    for (const char* file : {"one", "a/two", "a/deeper/three", "b/four"}) writePattern(source / file, 70000, 3);
    ::chmod((source / "b").c_str(), 0500);
    seal(source, path("tree.vtarchive"));

    std::vector<std::string> events;
    // Installed after the sealing, so that only the events of the restore are recorded.
    TestHooks::setDurableWriteObserver([&](std::string_view event) { events.emplace_back(event); });
    archive.decrypt(path("tree.vtarchive"), path("restored"), projectDomain, ownerRoot);
    // The observer refers to the local `events`, so it must be removed before that goes out of
    // scope.
    TestHooks::setDurableWriteObserver(nullptr);
    EXPECT_EQ(treeOf(path("restored")), treeOf(source));

    std::vector<std::string> expected;
    // Asks the file system that the restore really writes to, since both outcomes are valid and
    // depend on the machine.
    if (FolderHandle::open(folder.path())->canSynchroniseFileSystem()) {
        expected = {"file system synchronised"};
    } else {
        expected.assign(4, "file synchronised");
        expected.insert(expected.end(), 4, "folder synchronised");  // a, a/deeper, b and the root
    }
    // The rename comes after everything it makes visible is flushed, and the folder holding the
    // new name is flushed last. That gives 3 events with a flush of the whole file system and 10
    // without.
    expected.insert(expected.end(), {"renamed restored", "folder synchronised"});
    EXPECT_EQ(events, expected);
}
#endif

TEST_F(PhraseFolderArchiveTest, ARestoreKilledMidwayLeavesNoDestination) {
    const fs::path source = path("big");
    fs::create_directories(source);
    for (int i = 0; i < 8; ++i) writePattern(source / ("part" + std::to_string(i)), 4u * 1048576u, static_cast<std::uint32_t>(i));
    seal(source, path("big.vtarchive"));
    // The restore runs in a child process because SIGKILL cannot be caught: no destructor or
    // handler gets to tidy up, as in a power cut or a forced stop.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must never return into the test framework, where it would go on with the tests and
    // tear down the parent's folder. So it swallows exceptions and leaves through _exit, which
    // skips destructors.
    if (child == 0) {
        try {
            archive.decrypt(path("big.vtarchive"), path("restored"), projectDomain, ownerRoot, [](std::int64_t total) {
                // The kill falls at 12 MiB of 32, so files have been written and more are still to
                // come.
                if (total >= 3 * 4 * 1048576) ::raise(SIGKILL);
            });
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A restore that ran to its end, or failed, would exit normally and be caught here.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_FALSE(fs::exists(path("restored")));
    // What the killed run left is a hidden sibling only, which a reader of the destination never sees.
    for (const std::string& name : namesIn(folder.path())) {
        if (name != "big" && name != "big.vtarchive") {
            EXPECT_TRUE(name.starts_with(".restored.vt-decrypt-")) << name;
        }
    }
}

// A run killed part way, encrypting or restoring: its hidden sibling (plaintext, for a restore)
// lies beside the target until the next run for the same target, which removes it before it
// makes its own and counts it. A sibling whose lock a live run holds stays, as does anything that
// only looks like one: another target's, another user's kind of entry (a link), or a name of
// another form.
TEST_F(PhraseFolderArchiveTest, TheNextRunRemovesWhatAKilledRunLeftAndNothingElse) {
    const fs::path source = path("big");
    fs::create_directories(source);
    for (int i = 0; i < 6; ++i) writePattern(source / ("part" + std::to_string(i)), 1048576u, static_cast<std::uint32_t>(i));
    seal(source, path("sealed.vtarchive"));
    // Runs `work` in a child that kills itself once 2 MiB of the 6 are done. It answers true only
    // if the child died of that signal, so a run that finished early cannot pass for a killed one.
    auto killedPartWay = [&](const std::function<void(const PhraseFolderArchive::Progress&)>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                work([](std::int64_t total) {
                    if (total >= 2 * 1048576) ::raise(SIGKILL);
                });
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        // `child > 0` is tested first: after a failed fork, waitpid(-1) would wait for any child
        // instead.
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    };
    auto siblingsOf = [&](const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& name : namesIn(folder.path()))
            if (name.starts_with(prefix)) found.push_back(name);
        return found;
    };

    struct Case {
        const char* name;
        std::string prefix;
        std::function<void(const PhraseFolderArchive::Progress&)> run;
        fs::path output;
    };
    // A sibling's name is a dot, the target's name, the kind of run and an identifier. Both kinds
    // go through the same steps below.
    const std::vector<Case> cases = {
        {"encrypt", ".out.vtarchive.vt-encrypt-",
         [&](const PhraseFolderArchive::Progress& progress) {
             archive.encrypt(source, path("out.vtarchive"), projectDomain, ownerRoot, {}, progress);
         },
         path("out.vtarchive")},
        {"decrypt", ".restored.vt-decrypt-",
         [&](const PhraseFolderArchive::Progress& progress) {
             archive.decrypt(path("sealed.vtarchive"), path("restored"), projectDomain, ownerRoot, progress);
         },
         path("restored")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(killedPartWay(c.run));
        // The repeat must clear up after the first run and then leave a sibling of its own.
        ASSERT_TRUE(killedPartWay(c.run));
        // The second killed run removed the first's before it was killed in turn: they never pile up.
        ASSERT_EQ(siblingsOf(c.prefix).size(), 1u);
        EXPECT_FALSE(fs::exists(c.output));

        // Look-alikes that are not a killed run's: a live run's (its lock held), a link, a name of
        // another form. A killed run's for another target, or of the other kind, goes too: the
        // next run may well be for another name.
        const std::string live = c.prefix + "0123ABCD-0000-4000-8000-00000000000A";
        const std::string link = c.prefix + "0123ABCD-0000-4000-8000-00000000000B";
        const std::string otherForm = c.prefix + "not-a-uuid";
        const std::string otherTarget = ".other.vt-decrypt-0123ABCD-0000-4000-8000-00000000000C";
        const std::string otherKind = ".Tree.vt-encrypt-0123ABCD-0000-4000-8000-00000000000D";
        for (const std::string& name : {live, otherForm, otherTarget, otherKind}) writePattern(path(name), 16, 1);
        // Has the full form of a sibling's name, but is a link to the source folder. Following it
        // while clearing up would reach the user's own files.
        fs::create_symlink(source, path(link));
        // The descriptor keeps the lock until this round ends, so the run below meets a sibling
        // that is in use.
        const FileDescriptor held = FolderHandle::openForReading(path(live));
        ASSERT_TRUE(held.isOpen());
        ASSERT_TRUE(FolderEntries::tryLockExclusive(held.get()));

        // An empty function stands for no progress reports, so this run is not killed and goes to
        // its end.
        ASSERT_NO_THROW(c.run({}));
        EXPECT_TRUE(fs::exists(c.output));
        const std::vector<std::string> left = siblingsOf(c.prefix);
        // The killed run's sibling is gone, and the three look-alikes with this prefix remain.
        std::vector<std::string> expected{live, link, otherForm};
        std::vector<std::string> sorted = left;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
        // These two have other prefixes, so siblingsOf does not list them. Both must be gone:
        // clearing up covers any target in the folder and both kinds, so an encryption also
        // removes what a restore left.
        EXPECT_FALSE(fs::exists(path(otherTarget)));
        EXPECT_FALSE(fs::exists(path(otherKind)));
        // Clears the look-alikes away, so that they cannot disturb the counts of the next round.
        // Removing the link leaves its target alone.
        for (const std::string& name : {live, link, otherForm}) fs::remove(path(name));
    }

    // The receipts count what was removed: one killed run's sibling, then none.
    ASSERT_TRUE(killedPartWay([&](const PhraseFolderArchive::Progress& progress) {
        archive.encrypt(source, path("counted.vtarchive"), projectDomain, ownerRoot, {}, progress);
    }));
    EXPECT_EQ(archive.encrypt(source, path("counted.vtarchive"), projectDomain, ownerRoot, {}).removedLeftovers, 1);
    // The archive has to go first, or the next run would be refused because its output exists.
    fs::remove(path("counted.vtarchive"));
    EXPECT_EQ(archive.encrypt(source, path("counted.vtarchive"), projectDomain, ownerRoot, {}).removedLeftovers, 0);
    ASSERT_TRUE(killedPartWay([&](const PhraseFolderArchive::Progress& progress) {
        archive.decrypt(path("sealed.vtarchive"), path("again"), projectDomain, ownerRoot, progress);
    }));
    EXPECT_EQ(archive.decrypt(path("sealed.vtarchive"), path("again"), projectDomain, ownerRoot).removedLeftovers, 1);

    // A decryption killed on its way to "Tree", then one to "Tree 2" (the first name is free, but
    // a person's second try is often given another): nothing of the first is left.
    ASSERT_TRUE(killedPartWay([&](const PhraseFolderArchive::Progress& progress) {
        archive.decrypt(path("sealed.vtarchive"), path("Tree"), projectDomain, ownerRoot, progress);
    }));
    // Makes sure there is something to remove, as the check after the next run would otherwise
    // pass for nothing.
    ASSERT_EQ(siblingsOf(".Tree.vt-decrypt-").size(), 1u);
    EXPECT_EQ(archive.decrypt(path("sealed.vtarchive"), path("Tree 2"), projectDomain, ownerRoot).removedLeftovers, 1);
    EXPECT_TRUE(siblingsOf(".Tree.vt-decrypt-").empty());
    EXPECT_TRUE(fs::exists(path("Tree 2")));

    // Opening the folder clears what a killed run left, before any run starts; a live run's stays.
    ASSERT_TRUE(killedPartWay([&](const PhraseFolderArchive::Progress& progress) {
        archive.decrypt(path("sealed.vtarchive"), path("Tree 3"), projectDomain, ownerRoot, progress);
    }));
    const std::string live = ".Tree 4.vt-decrypt-0123ABCD-0000-4000-8000-00000000000E";
    writePattern(path(live), 16, 1);
    const FileDescriptor held = FolderHandle::openForReading(path(live));
    ASSERT_TRUE(held.isOpen() && FolderEntries::tryLockExclusive(held.get()));
    // Works on a folder alone, without an archive or a root, and returns how many siblings it
    // removed. The locked one is neither removed nor counted.
    EXPECT_EQ(PhraseFolderArchive::removeLeftoversOfKilledRuns(folder.path()), 1);
    EXPECT_TRUE(siblingsOf(".Tree 3.vt-decrypt-").empty());
    EXPECT_TRUE(fs::exists(path(live)));
}

// One archive, damaged in one place per row; every row is refused with no folder left behind.
TEST_F(PhraseFolderArchiveTest, RefusesDamagedArchivesAndLeavesNothing) {
    const fs::path source = path("damaged source");
    fs::create_directories(source);
    // 2 MiB and 5 bytes make two full chunks and a short one. The names begin with "a" and "b" so
    // that this file's records come first in the body.
    writePattern(source / "a three chunks", 2u * 1048576u + 5u, 4);
    writeFile(source / "b small", "small");
    seal(source, path("good.vtarchive"));
    // The same source sealed a second time gives an archive of the same layout, from which a chunk
    // can be transplanted.
    seal(source, path("other.vtarchive"));
    const Bytes good = readBytes(path("good.vtarchive"));
    const Bytes other = readBytes(path("other.vtarchive"));
    const std::size_t body = 16 + headerLengthOf(good);
    const std::size_t fullRecord = 40 + 1048576;
    // Offsets into one archive are used on the other below, which works only if both bodies start
    // at the same place.
    ASSERT_EQ(body, 16 + headerLengthOf(other));

    // Flips the lowest bit of one byte in a fresh copy, so the damage of one row does not reach
    // the next.
    const auto flipped = [&](std::size_t at) {
        Bytes bytes = good;
        bytes[at] ^= 0x01;
        return bytes;
    };
    const std::string headerText(good.begin() + 16, good.begin() + static_cast<std::ptrdiff_t>(body));
    // The header starts at byte 16, and the 2 is the character at index 15 of "phrase-folder.v2".
    // Its flipped bit makes it a 3, a well-formed name of a schema that is not accepted.
    const std::size_t schemaDigit = 16 + headerText.find("phrase-folder.v2") + 15;
    // A character of the sealed manifest whose flipped bit is still a base64url character.
    std::size_t manifestByte = 16 + headerText.find("\"ciphertext\":\"") + 14 + 20;
    while (!std::isalnum(good[manifestByte]) || !std::isalnum(good[manifestByte] ^ 0x01)) ++manifestByte;

    struct Row {
        const char* situation;
        Bytes bytes;
        std::optional<FolderCase> expected;
    };
    // Damage to the structure, such as lengths, order, magic or trailer, is expected as an invalid
    // archive. Damage that leaves the structure whole and shows only in decryption is expected as
    // failed authentication.
    std::vector<Row> rows;
    rows.push_back({"a flipped bit in the magic", flipped(3), FolderCase::invalidArchive});
    rows.push_back({"a flipped bit in the header's schema", flipped(schemaDigit), FolderCase::invalidArchive});
    rows.push_back({"a flipped bit in the sealed manifest", flipped(manifestByte), FolderCase::authenticationFailed});
    rows.push_back({"a flipped bit in a chunk's ciphertext", flipped(body + 40 + 1000), FolderCase::authenticationFailed});
    // Byte 7 of a record is part of its index, and the flip makes the first chunk claim the wrong
    // place. The tag, by contrast, ends the record.
    rows.push_back({"a flipped bit in a chunk's index", flipped(body + 7), FolderCase::invalidArchive});
    rows.push_back({"a flipped bit in a chunk's tag", flipped(body + fullRecord - 1), FolderCase::authenticationFailed});
    rows.push_back({"a flipped bit in the trailer", flipped(good.size() - 2), FolderCase::invalidArchive});
    rows.push_back({"a file cut inside the body", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(body + 5000)),
                    FolderCase::invalidArchive});
    // 40 bytes are the 16 of the prefix and 24 of the header, far fewer than the stated length.
    rows.push_back({"a file cut inside the header", Bytes(good.begin(), good.begin() + 40), FolderCase::invalidArchive});
    rows.push_back({"a missing trailer", Bytes(good.begin(), good.end() - 8), FolderCase::invalidArchive});
    Bytes appended = good;
    appended.push_back(0);
    rows.push_back({"a byte after the trailer", appended, FolderCase::invalidArchive});
    Bytes swapped = good;
    // Both records are full, so swapping them moves nothing else. Each chunk is intact, but its
    // index no longer fits its place.
    std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(body), swapped.begin() + static_cast<std::ptrdiff_t>(body + fullRecord),
                     swapped.begin() + static_cast<std::ptrdiff_t>(body + fullRecord));
    rows.push_back({"two chunks of a file swapped", swapped, FolderCase::invalidArchive});
    Bytes foreign = good;
    // The transplanted chunk has the right index, size and even plaintext. Only decryption can
    // tell that it belongs to another archive.
    std::copy(other.begin() + static_cast<std::ptrdiff_t>(body), other.begin() + static_cast<std::ptrdiff_t>(body + fullRecord),
              foreign.begin() + static_cast<std::ptrdiff_t>(body));
    rows.push_back({"a chunk from another archive", foreign, FolderCase::authenticationFailed});
    Bytes oversized = good;
    // Sets the highest byte of the length, which makes it larger than any file could be.
    oversized[8] = 0x7f;
    rows.push_back({"a header length beyond 16 MiB", oversized, FolderCase::invalidArchive});
    // One byte over the limit, and every one of those bytes present: refused by its length before
    // a byte of it is read or parsed.
    Bytes justOver(good.begin(), good.begin() + 8);
    const std::uint64_t overLimit = static_cast<std::uint64_t>(PhraseFolderProfile::maximumHeaderBytes) + 1;
    // Pins the limit itself: 16 * 1024 * 1024 + 1. Raising the constant has to fail here and not
    // pass unnoticed.
    EXPECT_EQ(overLimit, 16'777'217u);
    // Writes the length as the reader expects it, most significant byte first, in 8 bytes.
    for (int shift = 56; shift >= 0; shift -= 8) justOver.push_back(static_cast<std::uint8_t>(overLimit >> shift));
    justOver.resize(justOver.size() + overLimit, ' ');
    rows.push_back({"a header length of 16 MiB and one byte", justOver, FolderCase::invalidArchive});

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].situation);
        const fs::path damaged = path("damaged-" + std::to_string(i) + ".vtarchive");
        writeBytes(damaged, rows[i].bytes);
        expectFolderError([&] { archive.decrypt(damaged, path("out"), projectDomain, ownerRoot); }, *rows[i].expected);
        // Checked after each row, because an output left behind would make the next row fail with
        // another reason.
        EXPECT_FALSE(fs::exists(path("out")));
        fs::remove(damaged);
    }
    // The archive is intact here and the caller is wrong, so the refusals come from the contract.
    expectContractError([&] { archive.decrypt(path("good.vtarchive"), path("out"), PhraseRootDomain("other"), ownerRoot); },
                        ContractCase::wrongDomain);
    expectContractError([&] { archive.decrypt(path("good.vtarchive"), path("out"), projectDomain, strangerRoot); },
                        ContractCase::notARecipient);
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"damaged source", "good.vtarchive", "other.vtarchive"}));
}

TEST_F(PhraseFolderArchiveTest, RestoringRefusesTakenDestinationsAndUnsafeArchives) {
    fs::create_directories(path("src"));
    writeFile(path("src") / "f", "x");
    seal(path("src"), path("a.vtarchive"));
    fs::create_directories(path("existing"));
    // A dangling link still occupies the name, although fs::exists, which follows links, would say
    // that nothing is there.
    fs::create_symlink("nowhere", path("dangling"));
    fs::create_symlink(path("a.vtarchive"), path("link.vtarchive"));
    ::mkfifo(path("fifo.vtarchive").c_str(), 0600);
    // Long enough for the magic to be read, so it is refused for its content and not for being
    // short.
    writeFile(path("not an archive"), "plain text that is long enough to hold a magic");
    expectFolderError([&] { archive.decrypt(path("a.vtarchive"), path("existing"), projectDomain, ownerRoot); }, FolderCase::outputExists);
    expectFolderError([&] { archive.decrypt(path("a.vtarchive"), path("dangling"), projectDomain, ownerRoot); }, FolderCase::outputExists);
    expectFolderError([&] { archive.decrypt(path("link.vtarchive"), path("o"), projectDomain, ownerRoot); }, FolderCase::sourceUnavailable);
    // Opening a FIFO for reading normally blocks until a writer comes, so an archive opened
    // without care would hang this test instead of failing it.
    expectFolderError([&] { archive.decrypt(path("fifo.vtarchive"), path("o"), projectDomain, ownerRoot); },
                      FolderCase::unsafeFilesystemObject);
    expectFolderError([&] { archive.decrypt(path("src"), path("o"), projectDomain, ownerRoot); }, FolderCase::unsafeFilesystemObject);
    expectFolderError([&] { archive.inspectDomain(path("not an archive")); }, FolderCase::invalidArchive);
    // One byte more than a root has; the shorter case is covered on the writing side.
    expectContractError([&] { archive.decrypt(path("a.vtarchive"), path("o"), projectDomain, Bytes(33, 0)); }, ContractCase::invalidRoot);
    EXPECT_FALSE(fs::exists(path("o")));
    // The domain can be read without any root.
    EXPECT_EQ(archive.inspectDomain(path("a.vtarchive")), projectDomain);
}

TEST_F(PhraseFolderArchiveTest, GrantingAccessRewrapsTheHeaderAndCopiesTheBodyUntouched) {
    fs::create_directories(path("shared") / "docs");
    writeFile(path("shared") / "docs" / "plan", "the plan");
    writePattern(path("shared") / "data", 3u * 1048576u + 17u, 5);
    const RecipientPublicKey owner = RecipientKeyCrypto::publicKey(ownerRoot);
    const RecipientPublicKey newcomer = RecipientKeyCrypto::publicKey(otherRoot);
    const RecipientPublicKey leaving = RecipientKeyCrypto::publicKey(strangerRoot);
    // The later leaver is a recipient of the first archive, so the grant has someone to drop.
    seal(path("shared"), path("old.vtarchive"), {leaving});
    const Bytes before = readBytes(path("old.vtarchive"));

    const PhraseFolderGrantReceipt receipt =
        archive.grantAccess(path("old.vtarchive"), path("new.vtarchive"), ownerRoot, {newcomer, owner});
    // A grant writes a new archive and must leave the old one as it was.
    EXPECT_EQ(readBytes(path("old.vtarchive")), before);
    const Bytes after = readBytes(path("new.vtarchive"));
    const std::size_t oldBody = 16 + headerLengthOf(before);
    const std::size_t newBody = 16 + headerLengthOf(after);
    // The two headers may differ in length, so each body is taken from its own offset. Equal
    // bodies, trailer included, show that no chunk was encrypted again.
    EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(newBody), after.end()),
              Bytes(before.begin() + static_cast<std::ptrdiff_t>(oldBody), before.end()));
    EXPECT_EQ(receipt.schemaVersion, "vantle.phrase-folder-grant-receipt.v1");
    EXPECT_EQ(receipt.unchangedBodyBytes, static_cast<std::int64_t>(before.size() - oldBody));
    // The list given is the complete new set, not an addition: whoever is missing from it loses
    // access. The owner is named in it and counts once.
    EXPECT_EQ(receipt.recipientKeyIds.size(), 2u);
    EXPECT_EQ(receipt.addedRecipientKeyIds, std::vector<std::string>{newcomer.keyId()});
    EXPECT_EQ(receipt.removedRecipientKeyIds, std::vector<std::string>{leaving.keyId()});
    EXPECT_EQ(archive.inspectRecipients(path("new.vtarchive")), receipt.recipientKeyIds);

    archive.decrypt(path("new.vtarchive"), path("by newcomer"), projectDomain, otherRoot);
    EXPECT_EQ(treeOf(path("by newcomer")), treeOf(path("shared")));
    expectContractError([&] { archive.decrypt(path("new.vtarchive"), path("by leaver"), projectDomain, strangerRoot); },
                        ContractCase::notARecipient);
    // The old archive still opens for the one who was dropped, since a grant cannot take back
    // copies that already exist.
    archive.decrypt(path("old.vtarchive"), path("by leaver"), projectDomain, strangerRoot);

    // An empty list leaves the writer alone, so nobody can lock themselves out by a grant.
    const PhraseFolderGrantReceipt alone = archive.grantAccess(path("new.vtarchive"), path("alone.vtarchive"), ownerRoot, {});
    EXPECT_EQ(alone.recipientKeyIds, std::vector<std::string>{owner.keyId()});
    EXPECT_EQ(alone.removedRecipientKeyIds, std::vector<std::string>{newcomer.keyId()});

    // Taken after the successful grants, so that only the refused ones below are measured. The
    // text file added later is removed before the comparison.
    const std::vector<std::string> names = namesIn(folder.path());
    expectContractError([&] { archive.grantAccess(path("alone.vtarchive"), path("x.vtarchive"), otherRoot, {}); },
                        ContractCase::notARecipient);
    expectFolderError([&] { archive.grantAccess(path("old.vtarchive"), path("new.vtarchive"), ownerRoot, {}); }, FolderCase::outputExists);
    writeFile(path("text.vtarchive"), "no archive at all");
    expectFolderError([&] { archive.grantAccess(path("text.vtarchive"), path("y.vtarchive"), ownerRoot, {}); }, FolderCase::invalidArchive);
    fs::remove(path("text.vtarchive"));
    EXPECT_EQ(namesIn(folder.path()), names);
}

// The recipients' key entries are not bound to one another: an archive whose other recipient's
// entry is damaged still opens for its writer and no longer for that recipient, and a grant by
// the writer wraps every entry afresh, which mends it.
TEST_F(PhraseFolderArchiveTest, ADamagedEntryOfAnotherRecipientIsMendedByAGrant) {
    fs::create_directories(path("shared"));
    writeFile(path("shared") / "plan", "the plan");
    const RecipientPublicKey other = RecipientKeyCrypto::publicKey(otherRoot);
    seal(path("shared"), path("sealed.vtarchive"), {other});
    Bytes damaged = readBytes(path("sealed.vtarchive"));
    const std::string header(damaged.begin() + 16, damaged.begin() + 16 + static_cast<std::ptrdiff_t>(headerLengthOf(damaged)));
    // Finds the entry by its text, which works because the header is written without spaces and
    // the tag directly follows the key's identifier.
    const std::string marker = "\"recipientKeyId\":\"" + other.keyId() + "\",\"tag\":\"";
    const std::size_t at = header.find(marker);
    ASSERT_NE(at, std::string::npos);
    std::uint8_t& tagCharacter = damaged[16 + at + marker.size()];
    // Whichever letter is there, it is replaced by a different one that is also valid base64url.
    // The header therefore still parses, and the damage shows only when the entry is opened.
    tagCharacter = tagCharacter == 'A' ? 'B' : 'A';
    writeBytes(path("damaged.vtarchive"), damaged);

    archive.decrypt(path("damaged.vtarchive"), path("by writer"), projectDomain, ownerRoot);
    EXPECT_EQ(treeOf(path("by writer")), treeOf(path("shared")));
    // The entry is still found by its identifier, so the answer is failed authentication and not
    // that this root is no recipient.
    expectFolderError([&] { archive.decrypt(path("damaged.vtarchive"), path("by other"), projectDomain, otherRoot); },
                      FolderCase::authenticationFailed);

    // The writer's own entry is enough to open the damaged archive, and the recipient's public key
    // is enough to wrap a new entry for it.
    archive.grantAccess(path("damaged.vtarchive"), path("mended.vtarchive"), ownerRoot, {other});
    archive.decrypt(path("mended.vtarchive"), path("by other"), projectDomain, otherRoot);
    EXPECT_EQ(treeOf(path("by other")), treeOf(path("shared")));
}

// Every value is fixed, so the documents come out the same in each run and can be compared with
// stored ones. A changed field name, order or format shows up here.
TEST(PhraseFolderReceipts, KeepTheirDocumentBytes) {
    PhraseFolderReceipt receipt;
    receipt.operation = "encrypt";
    receipt.formatVersion = "vantle.phrase-folder.v2";
    receipt.archiveId = "archive_00112233445566778899aabbccddeeff";
    receipt.domainKind = "project";
    receipt.domainIdentifier = "atlas";
    receipt.rootKeyId = "sha256:" + std::string(64, 'a');
    receipt.recipientKeyIds = {"sha256:" + std::string(64, 'b'), "sha256:" + std::string(64, 'c')};
    receipt.headerDigest = "sha256:" + std::string(64, 'd');
    receipt.fileCount = 3;
    receipt.directoryCount = 1;
    receipt.plaintextBytes = 1048577;
    testing::expectGolden("VantleRecoveryPersistence/PhraseFolderReceipt", receipt);

    // The two lists share the key of "b" and differ in "c" and "e", so the document has one key on
    // each side of the difference.
    const PhraseFolderGrantReceipt grant =
        PhraseFolderGrantReceipt::make(receipt.archiveId, {"sha256:" + std::string(64, 'b'), "sha256:" + std::string(64, 'c')},
                                       {"sha256:" + std::string(64, 'b'), "sha256:" + std::string(64, 'e')}, 2097232);
    testing::expectGolden("VantleRecoveryPersistence/PhraseFolderGrantReceipt", grant);
}

}  // namespace
}  // namespace vantle
