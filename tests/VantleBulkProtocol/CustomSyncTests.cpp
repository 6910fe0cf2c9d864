// Custom sync: the manifest, destination and configuration rules with their messages, the resume
// plan, and whole runs of the engine on real folders (a second run copies nothing, a changed or
// corrupted object is copied again, links planted in the destination are refused, a run killed
// part-way leaves only whole objects and the next run finishes); and the records a run keeps in
// the protected state: an object whose file is unchanged is known by its record, unread, and any
// change of the file, even with its size and modification time put back, has it read again; the
// records' form on disk, and records of the earlier form read and replaced.

#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleBulkProtocol/CustomSyncEngine.h"
#include "VantleBulkProtocol/CustomSyncManifest.h"
#include "VantlePlatform/Base/WorkerThreads.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using Status = SyncObjectOutcome::Status;
using testing::readText;

std::string hashOf(std::string_view text) {
    const Sha256Digest digest = Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return Hex::encode(ByteView(digest.data(), digest.size()));
}

void writeFile(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string refusalOf(const std::function<void()>& check) {
    try {
        check();
    } catch (const BulkProtocolError& error) {
        return error.what();
    }
    return "<valid>";
}

SyncManifest manifestOf(std::vector<SyncObjectRef> objects) {
    return SyncManifest("archive", "laptop", BridgeDate{}, std::move(objects), {"drive"});
}

TEST(CustomSyncManifest, RefusesWithTheFirstBrokenRule) {
    const std::string hash = hashOf("x");
    const SyncObjectRef good{"a/b.bin", hash, 1};
    auto with = [&](std::function<void(SyncManifest&)> change) {
        SyncManifest manifest = manifestOf({good});
        change(manifest);
        return refusalOf([&] { manifest.validate(); });
    };
    struct Row {
        std::string situation;
        std::function<void(SyncManifest&)> change;
        std::string refusal;
    };
    const std::vector<Row> rows = {
        {"valid", [](SyncManifest&) {}, "<valid>"},
        {"no objects", [](SyncManifest& m) { m.objects.clear(); }, "<valid>"},
        {"another schema", [](SyncManifest& m) { m.schemaVersion = "vantle.custom-sync.manifest.v2"; }, "Unsupported sync manifest schema"},
        {"project", [](SyncManifest& m) { m.project = "-archive"; }, "The sync manifest project is invalid"},
        {"source id", [](SyncManifest& m) { m.sourceId = ""; }, "The sync manifest source id is invalid"},
        {"two empty keys: duplicates first",
         [&](SyncManifest& m) {
             m.objects = {{"", hash, 1}, {"", hash, 1}};
         },
         "The sync manifest has duplicate object keys"},
        {"1024 characters",
         [&](SyncManifest& m) {
             m.objects = {{std::string(1024, 'k'), hash, 1}};
         },
         "<valid>"},
        {"1025 characters",
         [&](SyncManifest& m) {
             m.objects = {{std::string(1025, 'k'), hash, 1}};
         },
         "A sync object key is invalid"},
        {"absolute key",
         [&](SyncManifest& m) {
             m.objects = {{"/a", hash, 1}};
         },
         "A sync object key is invalid"},
        {"dot-dot part",
         [&](SyncManifest& m) {
             m.objects = {{"a/../b", hash, 1}};
         },
         "A sync object key is invalid"},
        {"dot-dot inside a name",
         [&](SyncManifest& m) {
             m.objects = {{"a..b", hash, 1}};
         },
         "A sync object key is invalid"},
        {"empty part and single dot pass",
         [&](SyncManifest& m) {
             m.objects = {{"a//b", hash, 1}, {"./a", hash, 1}};
         },
         "<valid>"},
        {"upper-case hash digit",
         [&](SyncManifest& m) {
             m.objects = {{"a", "A" + hash.substr(1), 1}};
         },
         "A sync object content hash is invalid"},
        {"prefixed hash",
         [&](SyncManifest& m) {
             m.objects = {{"a", "sha256:" + hash, 1}};
         },
         "A sync object content hash is invalid"},
        {"negative size",
         [&](SyncManifest& m) {
             m.objects = {{"a", hash, -1}};
         },
         "A sync object size is invalid"},
        {"no destination ids", [](SyncManifest& m) { m.destinationIds.clear(); }, "The sync manifest destination ids are invalid"},
        {"a repeated id",
         [](SyncManifest& m) {
             m.destinationIds = {"a", "a"};
         },
         "The sync manifest destination ids are invalid"},
        {"an id beginning with -", [](SyncManifest& m) { m.destinationIds = {"-a"}; }, "The sync manifest destination ids are invalid"},
        {"an id of 65", [](SyncManifest& m) { m.destinationIds = {std::string(65, 'a')}; },
         "The sync manifest destination ids are invalid"},
    };
    for (const Row& row : rows) EXPECT_EQ(with(row.change), row.refusal) << row.situation;
}

TEST(CustomSyncManifest, DestinationsConfigurationsAndTheCatalog) {
    auto destinationRefusal = [](std::string id, std::string path, std::string label) {
        return refusalOf([&] { SyncDestination{id, SyncDestination::Kind{path}, label}.validate(); });
    };
    EXPECT_EQ(destinationRefusal("drive", "/", "Backup drive"), "<valid>");
    EXPECT_EQ(destinationRefusal("drive", "relative/dir", "Backup drive"),
              "A sync destination path must be an absolute, non-relative path");
    EXPECT_EQ(destinationRefusal("drive", "/a/../b", "Backup drive"), "A sync destination path must be an absolute, non-relative path");
    EXPECT_EQ(destinationRefusal("-drive", "/a", "Backup drive"), "A sync destination id is invalid");
    EXPECT_EQ(destinationRefusal("drive", "/a", " Backup"), "A sync destination label is invalid");
    EXPECT_EQ(destinationRefusal("drive", "/a", std::string(101, 'b')), "A sync destination label is invalid");

    const SyncDestination one{"a", SyncDestination::Kind{"/x"}, "A"};
    EXPECT_EQ(refusalOf([&] {
                  CustomSyncConfig{"c", "p", "Label", {one, one}}.validate();
              }),
              "A sync config has duplicate destination ids");
    EXPECT_EQ(refusalOf([&] { CustomSyncConfig{"c", "p", "Label", {}}.validate(); }), "<valid>");
    EXPECT_EQ(refusalOf([&] {
                  CustomSyncConfig{"c", "p", "Label", {SyncDestination{"a", SyncDestination::Kind{"x"}, "A"}}}.validate();
              }),
              "A sync destination path must be an absolute, non-relative path");
    EXPECT_EQ(CustomSyncConfig({"c", "p", "Label", {one}}).destination("a"), one);
    EXPECT_EQ(CustomSyncConfig({"c", "p", "Label", {one}}).destination("A"), std::nullopt);

    for (const CustomSyncConfig& config : CustomSyncCatalog::all()) EXPECT_EQ(refusalOf([&] { config.validate(); }), "<valid>");
    EXPECT_EQ(&CustomSyncCatalog::config(CustomSyncCatalog::builtInConfigID), &CustomSyncCatalog::all().front());
    EXPECT_EQ(refusalOf([] { (void)CustomSyncCatalog::config("Offsite"); }),
              "Unknown sync config 'Offsite'; expected one of: " + std::string(CustomSyncCatalog::builtInConfigID));

    // The kind is one key naming it; none or two keys do not decode.
    const SyncDestination decoded = SyncDestination::decode(BridgeJSON::decode(BridgeJSON::encodeString(one.toJSON())));
    EXPECT_EQ(decoded, one);
    EXPECT_EQ(BridgeJSON::encodeString(one.toJSON()), R"({"id":"a","kind":{"localDirectory":{"path":"\/x"}},"label":"A"})");
    EXPECT_THROW(SyncDestination::decode(BridgeJSON::decode(R"({"id":"a","kind":{},"label":"A"})")), DocumentError);
    EXPECT_THROW(SyncDestination::decode(BridgeJSON::decode(R"({"id":"a","kind":{"localDirectory":{"path":"/x"},"s3":{}},"label":"A"})")),
                 DocumentError);
}

TEST(CustomSyncManifest, TheResumePlanSortsKeysIntoCopyUpToDateAndMismatched) {
    const SyncManifest manifest = manifestOf({{"a", hashOf("a"), 1}, {"b", hashOf("b"), 1}, {"c", hashOf("c"), 1}});
    const SyncPlan plan = manifest.resumePlan({{"b", hashOf("b")}, {"c", hashOf("other")}});
    EXPECT_EQ(plan.upToDateKeys, std::vector<std::string>{"b"});
    EXPECT_EQ(plan.mismatchedKeys, std::vector<std::string>{"c"});
    ASSERT_EQ(plan.toCopy.size(), 2u);
    EXPECT_EQ(plan.toCopy[0].key, "a");
    EXPECT_EQ(plan.toCopy[1].key, "c");
    EXPECT_FALSE(manifest.resumePlan({}).isComplete());
    EXPECT_TRUE(manifestOf({}).resumePlan({}).isComplete());
}

// The records' form on disk: pinned, since a stored form that changes by accident leaves the next
// run reading every object again; texts with the form's own separators come back as they were;
// and any broken part has the whole file read as no records.
TEST(CustomSyncState, TheRecordsFormKeepsAwkwardTextsAndRefusesAnyBrokenPart) {
    const std::string hash = hashOf("x");
    const SyncDestinationState one{"drive", "/media/drive", {{"a/b.bin", hash, 10, 20, 30, 40, 50, 60}}};
    const std::string good = one.encoded();
    EXPECT_EQ(good, "vantle.custom-sync.state.v2\ndrive\n/media/drive\n" + hash + " 10 20 30 40 50 60 a/b.bin\n");
    EXPECT_EQ(SyncDestinationState::decoded(viewOf(good)), one);

    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const SyncDestinationState awkward{
        "drive",
        "/media/a \\ b\nc\\n",
        {{" back\\slash\\n, line\nfeed and  spaces ", hash, 0, -1, lowest, highest, 0, 0}, {"plain", hashOf("y"), 1, 2, 3, 4, 5, 6}}};
    const std::string text = awkward.encoded();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);  // a line each, whatever the texts hold
    EXPECT_EQ(SyncDestinationState::decoded(viewOf(text)), awkward);
    EXPECT_EQ(SyncDestinationState::decoded(viewOf(SyncDestinationState{"drive", "/media/drive", {}}.encoded())),
              (SyncDestinationState{"drive", "/media/drive", {}}));

    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string changed = good;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    struct Row {
        std::string situation;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"empty", ""},
        {"another form", replaced("state.v2", "state.v3")},
        {"no line feed after the last record", good.substr(0, good.size() - 1)},
        {"a record cut short", replaced(" 40 50 60 a/b.bin", "")},
        {"a hash in capitals", replaced(hash, "A" + hash.substr(1))},
        {"a short hash", replaced(hash, hash.substr(1))},
        {"a number with a sign", replaced(" 10 ", " +10 ")},
        {"a number with a letter", replaced(" 20 ", " 2x ")},
        {"two spaces", replaced(" 10 ", "  10 ")},
        {"a number past 64 bits", replaced(" 30 ", " 9223372036854775808 ")},
        {"an unknown escape", replaced("a/b.bin", "a\\tb")},
        {"an escape at a line's end", replaced("a/b.bin", "a\\")},
        {"an empty line after the records", good + "\n"},
        {"no folder line", "vantle.custom-sync.state.v2\ndrive\n"},
        {"JSON of another schema",
         R"({"destination":"drive","objects":[],"root":"/media/drive","schemaVersion":"vantle.custom-sync.state.v0"})"},
        {"JSON that does not parse", "{\"destination\":"},
    };
    for (const Row& row : rows) EXPECT_EQ(SyncDestinationState::decoded(viewOf(row.text)), std::nullopt) << row.situation;
}

class Approving final : public SyncAuthorizing {
public:
    void authorize(const std::string& reason) override {
        reasons.push_back(reason);
        if (refuse) throw std::runtime_error("the person said no");
    }
    std::vector<std::string> reasons;
    bool refuse = false;
};

class CustomSyncRun : public ::testing::Test {
protected:
    CustomSyncRun() : engine(authorizer, [this](const SyncRunReceipt& receipt) { journal.push_back(receipt); }) {}

    fs::path source() const { return folder.path() / "source"; }
    fs::path drive() const { return folder.path() / "drive" / "vantle"; }
    SyncDestination destination() const { return SyncDestination{"drive", SyncDestination::Kind{drive().string()}, "Backup drive"}; }

    // Objects at the source, named and filled from their index.
    SyncManifest planted(std::size_t count) {
        std::vector<SyncObjectRef> objects;
        for (std::size_t index = 0; index < count; ++index) {
            const std::string key = "objects/" + std::to_string(index % 10) + "/obj-" + std::to_string(index) + ".bin";
            const std::string bytes = "sealed object " + std::to_string(index) + std::string(index % 300, 'z');
            writeFile(source() / key, bytes);
            objects.push_back({key, hashOf(bytes), static_cast<std::int64_t>(bytes.size())});
        }
        return manifestOf(objects);
    }
    SyncRunReceipt run(const SyncManifest& manifest) { return engine.sync(manifest, source(), destination()); }

    std::string failureOf(const SyncManifest& manifest) {
        try {
            (void)run(manifest);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "<synced>";
    }

    TemporaryFolder folder{"vt-sync"};
    Approving authorizer;
    std::vector<SyncRunReceipt> journal;
    CustomSyncEngine engine;
};

TEST_F(CustomSyncRun, AThousandObjectsCopyOnceAndAChangedOrCorruptedOneIsCopiedAgain) {
    SyncManifest manifest = planted(1000);
    SyncRunReceipt first = run(manifest);
    EXPECT_EQ(first.copiedCount, 1000);
    EXPECT_EQ(authorizer.reasons, std::vector<std::string>{"Mirror 1000 encrypted objects to Backup drive"});
    for (const SyncObjectRef& object : manifest.objects) ASSERT_EQ(hashOf(readText(drive() / object.key)), object.contentHash);
    EXPECT_TRUE(std::is_sorted(first.objects.begin(), first.objects.end(), [](auto& a, auto& b) { return a.key < b.key; }));

    const SyncRunReceipt second = run(manifest);
    EXPECT_EQ(second.skippedCount, 1000);
    EXPECT_EQ(second.copiedCount + second.recopiedCount, 0);

    // One object changes at the source (the manifest with it), another is corrupted at the
    // destination by one byte, a third cannot be read there: each is written again.
    writeFile(source() / manifest.objects[5].key, "a new sealed object");
    manifest.objects[5].contentHash = hashOf("a new sealed object");
    std::string corrupted = readText(drive() / manifest.objects[7].key);
    corrupted[3] ^= 0x01;
    writeFile(drive() / manifest.objects[7].key, corrupted);
    fs::remove(drive() / manifest.objects[9].key);
    ASSERT_EQ(::mkfifo((drive() / manifest.objects[9].key).c_str(), 0600), 0);
    const SyncRunReceipt third = run(manifest);
    EXPECT_EQ(third.recopiedCount, 2);
    EXPECT_EQ(third.copiedCount, 1);
    EXPECT_EQ(third.skippedCount, 997);
    EXPECT_TRUE(fs::is_regular_file(drive() / manifest.objects[9].key));
    EXPECT_EQ(hashOf(readText(drive() / manifest.objects[5].key)), manifest.objects[5].contentHash);
    EXPECT_EQ(hashOf(readText(drive() / manifest.objects[7].key)), manifest.objects[7].contentHash);
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal.back(), third);
    // The receipt is value-free: keys, hashes and sizes, no bytes and no source path.
    const std::string receipt = BridgeJSON::encodeString(third.toJSON());
    EXPECT_EQ(receipt.find("sealed object"), std::string::npos);
    EXPECT_EQ(receipt.find(source().string()), std::string::npos);
    // No temporary file is left beside an object.
    for (const auto& entry : fs::recursive_directory_iterator(drive()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST_F(CustomSyncRun, RefusalsLeaveWhatTheyFound) {
    // No objects: a receipt of zeros, the journal told, the destination not made.
    const SyncRunReceipt empty = run(manifestOf({}));
    EXPECT_EQ(empty.copiedCount + empty.recopiedCount + empty.skippedCount, 0);
    EXPECT_EQ(empty.status, "synced");
    EXPECT_EQ(journal.size(), 1u);
    EXPECT_FALSE(fs::exists(drive()));

    SyncManifest manifest = planted(3);
    authorizer.refuse = true;
    EXPECT_EQ(failureOf(manifest), "Device authentication did not complete.");
    EXPECT_FALSE(fs::exists(drive()));
    authorizer.refuse = false;

    SyncManifest wrong = manifest;
    wrong.objects[1].contentHash = hashOf("something else");
    EXPECT_EQ(failureOf(wrong), "A source object does not match its manifest content hash: " + wrong.objects[1].key);
    EXPECT_TRUE(fs::exists(drive() / wrong.objects[0].key));  // what came before stays
    EXPECT_FALSE(fs::exists(drive() / wrong.objects[1].key));

    SyncManifest missing = manifest;
    missing.objects.push_back({"objects/absent.bin", hashOf("absent"), 6});
    EXPECT_EQ(failureOf(missing), "A declared sync object is missing at the source: objects/absent.bin");

    // A link at the source is no object: it could carry any file of the person's out.
    writeFile(folder.path() / "outside.txt", "not an object");
    fs::create_symlink(folder.path() / "outside.txt", source() / "linked.bin");
    EXPECT_EQ(failureOf(manifestOf({{"linked.bin", hashOf("not an object"), 13}})),
              "A declared sync object is missing at the source: linked.bin");
    EXPECT_EQ(journal.size(), 1u);  // only the empty run was journaled
}

TEST_F(CustomSyncRun, LinksPlantedInTheDestinationAreRefusedAndLeftAsTheyAre) {
    const SyncManifest manifest = planted(3);
    fs::create_directories(drive() / "objects");
    const fs::path outside = folder.path() / "elsewhere";
    fs::create_directories(outside);
    writeFile(outside / "kept.txt", "the person's own file");

    // A link in place of one of the key's folders.
    fs::create_symlink(outside, drive() / "objects" / "0");
    EXPECT_EQ(failureOf(manifest), "The sync destination object is a symlink; refusing to write: " + manifest.objects[0].key);
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "kept.txt");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    fs::remove(drive() / "objects" / "0");

    // A link in place of the object itself, even one to a file of the right contents.
    fs::create_directories(drive() / "objects" / "0");
    writeFile(outside / "same.bin", readText(source() / manifest.objects[0].key));
    fs::create_symlink(outside / "same.bin", drive() / manifest.objects[0].key);
    EXPECT_EQ(failureOf(manifest), "The sync destination object is a symlink; refusing to write: " + manifest.objects[0].key);
    EXPECT_TRUE(fs::is_symlink(drive() / manifest.objects[0].key));
    fs::remove(drive() / manifest.objects[0].key);

    // A folder where the object goes makes the rename fail, and the temporary file goes.
    fs::create_directories(drive() / manifest.objects[0].key / "inner");
    EXPECT_EQ(failureOf(manifest), "A sync object could not be written: " + manifest.objects[0].key);
    for (const auto& entry : fs::directory_iterator(drive() / "objects" / "0"))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    fs::remove_all(drive() / manifest.objects[0].key);

    // A root that is a file is no destination.
    fs::remove_all(drive());
    writeFile(drive(), "a file");
    EXPECT_EQ(failureOf(manifest), "The sync destination root is not a directory.");
}

TEST_F(CustomSyncRun, ARunKilledPartWayLeavesWholeObjectsAndTheNextRunFinishes) {
    // More objects than one batch puts in place at once, so that the run is killed between two.
    const SyncManifest manifest = planted(2500);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Approving approving;
        CustomSyncEngine own(approving, {});
        try {
            (void)own.sync(manifest, source(), destination());
        } catch (...) {
        }
        ::_exit(0);
    }
    // Killed once part of the objects are written.
    auto written = [&] {
        std::size_t count = 0;
        for (const SyncObjectRef& object : manifest.objects) count += fs::exists(drive() / object.key) ? 1 : 0;
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (written() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::size_t before = written();
    ASSERT_GE(before, 100u);

    // Every object there is whole: none has other bytes than its hash says.
    for (const SyncObjectRef& object : manifest.objects)
        if (fs::exists(drive() / object.key)) {
            ASSERT_EQ(hashOf(readText(drive() / object.key)), object.contentHash) << object.key;
        }
    const SyncRunReceipt next = run(manifest);
    EXPECT_EQ(next.skippedCount, static_cast<std::int64_t>(before));
    EXPECT_EQ(next.copiedCount, static_cast<std::int64_t>(manifest.objects.size() - before));
    for (const SyncObjectRef& object : manifest.objects) ASSERT_EQ(hashOf(readText(drive() / object.key)), object.contentHash);
}

// The engine with this thread allowed one processor, so that it hashes on this thread alone.
template <class Work>
auto onOneProcessor(Work&& work) {
    cpu_set_t all;
    CPU_ZERO(&all);
    EXPECT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    struct Restore {
        cpu_set_t mask;
        ~Restore() { (void)::sched_setaffinity(0, sizeof mask, &mask); }
    } restore{all};
    EXPECT_EQ(WorkerThreads::usableProcessors(), 1u);
    return work();
}

// The relative paths of the files below a folder.
std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// The objects are hashed on several threads; each run's receipt, what it leaves at the destination
// and the failure it stops at are those of the same run hashing on one.
TEST_F(CustomSyncRun, HashingOnSeveralThreadsGivesWhatOneThreadGives) {
    if (WorkerThreads::usableProcessors() < 2) GTEST_SKIP() << "one processor: nothing is hashed beside anything else";
    SyncManifest manifest = planted(600);
    const fs::path alone = folder.path() / "alone";
    const SyncDestination single{"drive", SyncDestination::Kind{alone.string()}, "Backup drive"};
    const auto both = [&](const SyncManifest& of) {
        std::pair<std::string, std::string> failures{"<synced>", "<synced>"};
        std::optional<SyncRunReceipt> several;
        std::optional<SyncRunReceipt> one;
        try {
            several = run(of);
        } catch (const std::exception& error) {
            failures.first = error.what();
        }
        try {
            one = onOneProcessor([&] { return engine.sync(of, source(), single); });
        } catch (const std::exception& error) {
            failures.second = error.what();
        }
        EXPECT_EQ(failures.first, failures.second);
        EXPECT_EQ(several, one);
        EXPECT_EQ(filesBelow(drive()), filesBelow(alone));
        return several;
    };

    // A first copy that stops at the first of two source objects that are not what the manifest
    // says: the objects before it are in place in both, none after it.
    SyncManifest broken = manifest;
    broken.objects[150].contentHash = hashOf("something else");
    const std::string removed = readText(source() / broken.objects[400].key);
    fs::remove(source() / broken.objects[400].key);
    EXPECT_FALSE(both(broken));
    EXPECT_EQ(filesBelow(drive()).size(), 150u);
    EXPECT_FALSE(fs::exists(drive() / manifest.objects[150].key));
    writeFile(source() / manifest.objects[400].key, removed);

    const std::optional<SyncRunReceipt> first = both(manifest);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->copiedCount, 450);
    EXPECT_EQ(first->skippedCount, 150);

    // Up to date, then two objects corrupted at each destination and a third gone.
    EXPECT_EQ(both(manifest)->skippedCount, 600);
    for (const fs::path& root : {drive(), alone}) {
        writeFile(root / manifest.objects[33].key, "corrupted");
        writeFile(root / manifest.objects[555].key, "corrupted too");
        fs::remove(root / manifest.objects[321].key);
    }
    const std::optional<SyncRunReceipt> mended = both(manifest);
    ASSERT_TRUE(mended);
    EXPECT_EQ(mended->recopiedCount, 2);
    EXPECT_EQ(mended->copiedCount, 1);
    for (const SyncObjectRef& object : manifest.objects) ASSERT_EQ(hashOf(readText(drive() / object.key)), object.contentHash);
}

#if defined(VANTLE_TEST_HOOKS)
// The data of every object is durable before its rename, and the renames before the run ends.
// Where the destination's file system can be flushed whole, no object is synchronised by itself:
// one sync of the file system per batch of at most 1024 objects before their renames, then the
// few folders they were renamed in, or one more sync of the file system for many or new folders.
TEST_F(CustomSyncRun, ObjectsAreDurableBeforeTheirRenamesAndTheRenamesBeforeTheRunEnds) {
    SyncManifest manifest = planted(1100);
    const auto change = [&](std::vector<std::size_t> indices) {
        for (const std::size_t index : indices) {
            const std::string bytes = "changed object " + std::to_string(index);
            writeFile(source() / manifest.objects[index].key, bytes);
            manifest.objects[index].contentHash = hashOf(bytes);
        }
    };
    const std::string whole = "file system synchronised";
    const std::vector<std::string> renamed(1, "renamed");
    const auto renames = [](std::size_t count) { return std::vector<std::string>(count, "renamed"); };
    const auto joined = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Row {
        std::string situation;
        std::vector<std::size_t> changed;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"a first copy into new folders, in two batches", {}, joined({{whole}, renames(1024), {whole}, renames(76), {whole}})},
        {"one object changed: its folder", {5}, joined({{whole}, renamed, {"folder synchronised"}})},
        {"four objects in four folders",
         {10, 11, 12, 13},
         joined({{whole}, renames(4), std::vector<std::string>(4, "folder synchronised")})},
        {"six objects in six folders: the file system", {20, 21, 22, 23, 24, 25}, joined({{whole}, renames(6), {whole}})},
        {"nothing changed: nothing synchronised", {}, {}},
    };
    fs::create_directories(drive());
    ASSERT_TRUE(FolderHandle::open(drive()));
    if (!FolderHandle::open(drive())->canSynchroniseFileSystem()) GTEST_SKIP() << "the test folder's file system is not flushed whole";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        change(row.changed);
        std::vector<std::string> events;
        TestHooks::setDurableWriteObserver(
            [&](std::string_view event) { events.emplace_back(event.starts_with("renamed ") ? std::string_view("renamed") : event); });
        (void)run(manifest);
        TestHooks::setDurableWriteObserver(nullptr);
        EXPECT_EQ(events, row.expected);
    }
    for (const SyncObjectRef& object : manifest.objects) ASSERT_EQ(hashOf(readText(drive() / object.key)), object.contentHash);
}
#endif

// Runs that keep their records in a stand-in protected state.
class CustomSyncRecords : public CustomSyncRun {
protected:
    CustomSyncRecords()
        : recording(
              authorizer, [this](const SyncRunReceipt& receipt) { journal.push_back(receipt); }, &store) {}

    SyncRunReceipt runRecorded(const SyncManifest& manifest) { return recording.sync(manifest, source(), destination()); }
    fs::path recordsFile() const {
        return ProtectedFolder::pathOf(CustomSyncStateStore::defaultFolder) / CustomSyncStateStore::fileNameFor(destination());
    }
    SyncDestinationState records() const {
        std::optional<SyncDestinationState> state = SyncDestinationState::decoded(bytesOf(readText(recordsFile())));
        if (!state) throw std::runtime_error("the records do not decode");
        return std::move(*state);
    }
    void rewriteRecords(const std::function<void(SyncObjectState&)>& change, const std::string& key) {
        SyncDestinationState state = records();
        for (SyncObjectState& record : state.objects)
            if (record.key == key) change(record);
        writeFile(recordsFile(), state.encoded());
    }
    // Until a file made now in the destination has a later status-change time than every object
    // there: the file system's clock has moved on from the run's writes.
    void waitForTheClockToPass(const SyncManifest& manifest) {
        std::int64_t latest = 0;
        for (const SyncObjectRef& object : manifest.objects) {
            struct stat status {};
            ASSERT_EQ(::lstat((drive() / object.key).c_str(), &status), 0);
            latest = std::max<std::int64_t>(latest, status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            writeFile(folder.path() / "clock", "tick");
            struct stat status {};
            ASSERT_EQ(::lstat((folder.path() / "clock").c_str(), &status), 0);
            if (status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec > latest) return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Writes other bytes of the same length into the object's own file, then puts its
    // modification time back: only its status-change time tells.
    void overwriteKeepingSizeAndTime(const fs::path& file) {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        std::string bytes = readText(file);
        bytes[0] ^= 0x20;
        {
            std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    testing::ProtectedStateStandIn state;
    CustomSyncStateStore store;
    CustomSyncEngine recording;
};

TEST_F(CustomSyncRecords, UnchangedFilesAreKnownByTheirRecordsAndAnyChangeHasThemReadAgain) {
    const SyncManifest manifest = planted(40);
    EXPECT_EQ(runRecorded(manifest).copiedCount, 40);
    // Records of objects the clock had not yet passed are not trusted; the next run reads them
    // and records them again, now settled.
    waitForTheClockToPass(manifest);
    EXPECT_EQ(runRecorded(manifest).skippedCount, 40);
    const SyncDestinationState settled = records();
    ASSERT_EQ(settled.objects.size(), 40u);
    for (const SyncObjectState& record : settled.objects) EXPECT_LT(record.changed, record.settledBefore) << record.key;
    struct stat recordsStatus {};
    ASSERT_EQ(::stat(recordsFile().c_str(), &recordsStatus), 0);
    EXPECT_EQ(recordsStatus.st_mode & 0777, 0600u);

    const auto key = [&](std::size_t index) { return manifest.objects[index].key; };
    // A record that claims another hash for an unchanged file is believed: the file is not read,
    // and the object is written again. This is how the test sees that the record spared the read.
    rewriteRecords([](SyncObjectState& r) { r.contentHash = hashOf("what the record says"); }, key(1));
    // The same claim in a record made in the clock tick of the file's last change is not: the
    // file is read, found right, and skipped.
    rewriteRecords(
        [](SyncObjectState& r) {
            r.contentHash = hashOf("what the record says");
            r.settledBefore = r.changed;
        },
        key(2));
    // Other bytes of the same size with the modification time put back; a new file of the same
    // size and time renamed over the name; a link in its place; the object removed.
    overwriteKeepingSizeAndTime(drive() / key(3));
    {
        struct stat before {};
        ASSERT_EQ(::stat((drive() / key(4)).c_str(), &before), 0);
        std::string bytes = readText(drive() / key(4));
        bytes[1] ^= 0x20;
        writeFile(drive() / (key(4) + ".new"), bytes);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, (drive() / (key(4) + ".new")).c_str(), times, 0), 0);
        fs::rename(drive() / (key(4) + ".new"), drive() / key(4));
    }
    fs::remove(drive() / key(6));

    const SyncRunReceipt third = runRecorded(manifest);
    std::map<std::string, Status> statusOf;
    for (const SyncObjectOutcome& outcome : third.objects) statusOf[outcome.key] = outcome.status;
    EXPECT_EQ(statusOf[key(1)], Status::recopied);
    EXPECT_EQ(statusOf[key(2)], Status::skipped);
    EXPECT_EQ(statusOf[key(3)], Status::recopied);
    EXPECT_EQ(statusOf[key(4)], Status::recopied);
    EXPECT_EQ(statusOf[key(6)], Status::copied);
    EXPECT_EQ(third.skippedCount, 36);
    for (const SyncObjectRef& object : manifest.objects) ASSERT_EQ(hashOf(readText(drive() / object.key)), object.contentHash);

    // A link planted where an object was is refused as before, whatever its record says.
    fs::remove(drive() / key(5));
    fs::create_symlink(source() / key(5), drive() / key(5));
    EXPECT_THROW((void)runRecorded(manifest), CustomSyncError);
    fs::remove(drive() / key(5));

    // Records that do not decode, or that name another folder, are as none: every object is read.
    writeFile(recordsFile(), "not a record");
    EXPECT_EQ(runRecorded(manifest).copiedCount, 1);
    SyncDestinationState elsewhere = records();
    elsewhere.root = folder.path().string();
    for (SyncObjectState& record : elsewhere.objects) record.contentHash = hashOf("what the record says");
    writeFile(recordsFile(), elsewhere.encoded());
    EXPECT_EQ(runRecorded(manifest).skippedCount, 40);
    // No clock file is left in the destination.
    for (const auto& entry : fs::recursive_directory_iterator(drive()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// Keys with empty and "." parts, and keys holding the records' separators, are found again by
// their records: each record below claims another hash for an unchanged file and is believed.
TEST_F(CustomSyncRecords, KeysWithEmptyDotAndAwkwardPartsAreFoundByTheirRecords) {
    const std::vector<std::string> keys = {"objects//double.bin", "./dot.bin",          "objects/1/./inner.bin",
                                           "objects/./1//x.bin",  "objects/1/same.bin", "back\\slash\\n and\nline feed.bin",
                                           " spaced /name "};
    std::vector<SyncObjectRef> objects;
    for (const std::string& key : keys) {
        writeFile(source() / key, "sealed " + key);
        objects.push_back({key, hashOf("sealed " + key), static_cast<std::int64_t>(key.size() + 7)});
    }
    const SyncManifest manifest = manifestOf(objects);
    EXPECT_EQ(runRecorded(manifest).copiedCount, 7);
    waitForTheClockToPass(manifest);
    EXPECT_EQ(runRecorded(manifest).skippedCount, 7);
    ASSERT_EQ(records().objects.size(), 7u);

    for (const std::string& key : keys) rewriteRecords([](SyncObjectState& r) { r.contentHash = hashOf("what the record says"); }, key);
    const SyncRunReceipt believed = runRecorded(manifest);
    EXPECT_EQ(believed.recopiedCount, 7);
    for (const SyncObjectRef& object : manifest.objects) EXPECT_EQ(hashOf(readText(drive() / object.key)), object.contentHash);
}

// Records in the earlier form, one JSON document in "<id>.json", are read as the new form's are,
// and give way to the new form once a run saves.
TEST_F(CustomSyncRecords, RecordsInTheEarlierFormAreReadAndReplaced) {
    const SyncManifest manifest = planted(20);
    (void)runRecorded(manifest);
    waitForTheClockToPass(manifest);
    EXPECT_EQ(runRecorded(manifest).skippedCount, 20);

    BridgeJSONValue::Array objects;
    for (SyncObjectState record : records().objects) {
        if (record.key == manifest.objects[3].key) record.contentHash = hashOf("what the record says");
        objects.push_back(record.toJSON());
    }
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("destination", BridgeJSONValue(destination().id));
    document.set("root", BridgeJSONValue(drive().string()));
    document.set("objects", BridgeJSONValue(std::move(objects)));
    document.set("schemaVersion", BridgeJSONValue("vantle.custom-sync.state.v1"));
    const fs::path earlier = recordsFile().parent_path() / CustomSyncStateStore::earlierFileNameFor(destination());
    fs::remove(recordsFile());
    writeFile(earlier, BridgeJSON::encodeString(document));
    fs::permissions(earlier, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    const SyncRunReceipt run = runRecorded(manifest);
    EXPECT_EQ(run.recopiedCount, 1);
    EXPECT_EQ(run.skippedCount, 19);
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_EQ(records().objects.size(), 20u);
}

}  // namespace
}  // namespace vantle
