// Development keys over real registry and audit files in a temporary folder, with the Keychain
// and the device owner played by small stand-ins: registry rules, read, ingest, inventory and
// batch ingest.

#include "VantleProjectProtocol/ProjectKeyError.h"
#include "VantleProjectProtocol/ProjectKeyBatchIngest.h"
#include "VantleProjectProtocol/ProjectKeyIngest.h"
#include "VantleProjectProtocol/ProjectKeyInventory.h"
#include "VantleProjectProtocol/ProjectKeyRead.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::readText;

// A fixed instant, 10:00 UTC on 1 March 2026, which the registry writes as 2026-03-01T10:00:00Z.
// The byte-for-byte file comparisons below depend on it.
const BridgeDate firstDay = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{10};

// Copies the exposed bytes together with their length, so a NUL or a trailing line break survives
// into the comparison.
std::string text(const SecretBytes& value) {
    const auto bytes = value.exposedView();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs the body and returns the text of whatever standard exception it throws. If nothing is
// thrown, the marker returned matches no expected sentence, so a missing refusal fails the
// comparison. The exception's type is not checked; tests that care about the kind catch it
// themselves.
template <class Body>
std::string failure(Body body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no failure>";
}

// The Keychain items, by account; accounts listed in failWrites refuse to be written.
class Custody final : public OperatorCredentialReading, public OperatorCredentialWriting, public OperatorCredentialInspecting {
public:
    // Ignores the first argument and finds items by account alone. A missing item is an empty
    // result while a locked Keychain throws, which lets the tests tell "not stored" from "could
    // not be read".
    std::optional<SecretBytes> readOperatorCredential(std::string_view, std::string_view account) override {
        if (readFails) throw std::runtime_error("The Keychain is locked");
        auto found = items.find(std::string(account));
        if (found == items.end()) return std::nullopt;
        // The override takes effect only once an item has been found, so it can falsify what was
        // stored but cannot make an absent item appear.
        const std::string value = readBackOverride.value_or(found->second);
        return SecretBytes(viewOf(value));
    }
    void writeOperatorCredential(std::string_view, std::string_view account, ByteView value) override {
        // Thrown before the map is touched: a refused write leaves an earlier value of that
        // account in place.
        if (failWrites.contains(std::string(account))) throw std::runtime_error("The item could not be written");
        items[std::string(account)] = std::string(reinterpret_cast<const char*>(value.data()), value.size());
    }
    void removeOperatorCredential(std::string_view, std::string_view account) override { items.erase(std::string(account)); }
    OperatorCredentialStatus status(std::string_view, std::string_view account) override {
        ++statusCalls;
        return {items.contains(std::string(account)), std::nullopt, std::nullopt};
    }
    // Cannot throw, so an empty optional is how it says that listing is not possible. That differs
    // from an empty set, which means nothing is stored.
    std::optional<std::set<std::string>> storedAccounts(std::string_view) noexcept override {
        // Counted before the check below, so a listing that could not be done still counts as a
        // call.
        ++listCalls;
        if (!canList) return std::nullopt;
        std::set<std::string> accounts;
        // Only the account names are copied out; the values stay in the map.
        for (const auto& [account, value] : items) accounts.insert(account);
        return accounts;
    }

    std::map<std::string, std::string> items;
    std::set<std::string> failWrites;
    // When set, reads return this in place of the stored value, playing a store whose content does
    // not match what was just written.
    std::optional<std::string> readBackOverride;
    bool readFails = false;
    bool canList = true;
    int statusCalls = 0, listCalls = 0;
};

// Plays the device owner's prompt. It allows by default; with allow set to false it throws the
// refusal text, which the operations then either replace or pass on.
class Owner final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string& reason) override {
        // Recorded before the refusal, so an empty list proves that nobody was asked, and not
        // merely that nobody agreed.
        reasons.push_back(reason);
        if (!allow) throw std::runtime_error(refusal);
    }
    bool allow = true;
    std::string refusal = "The person cancelled";
    std::vector<std::string> reasons;
};

// Googletest builds a new fixture for each test, so the folder, items, prompts and journal start
// empty every time. The store works on real files below the temporary folder.
class ProjectKeys : public ::testing::Test {
protected:
    ProjectKeys() : store(folder.path() / "ProjectKeys" / "v1") {}

    // The same custody object is both reader and writer, so the read-back after a write sees the
    // item just stored. Audit entries go to the journal vector, where tests can count them and
    // look at their order.
    ProjectKeyIngestOperation ingestOperation() {
        return ProjectKeyIngestOperation(store, custody, custody, owner, [this](const OperatorAuditEntry& entry) {
            journal.push_back(entry);
            return true;
        });
    }
    // Builds a new operation for each call while the store, custody and owner keep their state.
    // The source is passed as a view, so the caller's string has to outlive the call, as the
    // literals and locals here do.
    ProjectKeyIngestReceipt ingest(const std::string& project, const std::string& field, std::string_view source,
                                   std::optional<std::string> pointer = std::nullopt, std::string caller = "agent") {
        return ingestOperation().ingest(project, field, viewOf(source), OperatorIngestSource::standardInput(pointer), caller);
    }

    // Declared before the store because members are built in declaration order and the constructor
    // takes the store's path from this folder. Moving it below would read an object that does not
    // exist yet.
    testing::TemporaryFolder folder;
    testing::ProtectedStateStandIn state;
    ProjectKeyStore store;
    OperatorAuditStore audit;
    Custody custody;
    Owner owner;
    std::vector<OperatorAuditEntry> journal;
};

// ---- Registry ----------------------------------------------------------------------------------

TEST_F(ProjectKeys, RegistryReadsAbsentFileAsEmptyAndWritesSortedCompactRecords) {
    EXPECT_TRUE(store.projects().empty());
    EXPECT_FALSE(fs::exists(store.directoryPath())) << "a read of a missing registry makes no folder or lock";

    ProjectKeyRecord first = store.authorize("demo", "tester", "Demo keys", firstDay);
    // A second authorization keeps the first record, even with arguments that would not pass.
    EXPECT_EQ(store.authorize("demo", " bad ", "", firstDay + std::chrono::hours{1}), first);
    EXPECT_EQ(first.alreadyAuthorizedReceiptMessage(),
              "The demo project key store already exists \xE2\x80\x94 authorized 2026-03-01T10:00:00Z by tester. Nothing was created.");

    store.recordKeySet("demo", "A", "agent", firstDay);
    store.recordKeySet("demo", "B", "agent", firstDay);
    // Sets A again 90 seconds later under another name. The expected file then shows A with setAt
    // 10:01:30 and setBy "other", still ahead of B, and two entries instead of three.
    store.recordKeySet("demo", "A", "other", firstDay + std::chrono::seconds{90});
    const auto record = store.project("demo");
    ASSERT_TRUE(record);
    ASSERT_EQ(record->keys.size(), 2u);
    EXPECT_EQ(record->keys[0].field, "A") << "a key set again keeps its place";
    EXPECT_EQ(record->keys[0].setBy, "other");
    // Compared byte for byte, which fixes the sorted member names, the absence of spaces, and the
    // account built from the project and field, as in project:demo:A.
    EXPECT_EQ(readText(store.directoryPath() / "projects.json"),
              "[{\"authorizedAt\":\"2026-03-01T10:00:00Z\",\"authorizedBy\":\"tester\",\"id\":\"demo\",\"keys\":["
              "{\"account\":\"project:demo:A\",\"deliveryClass\":\"legacy-raw\",\"field\":\"A\",\"setAt\":\"2026-03-01T10:01:30Z\","
              "\"setBy\":\"other\"},{\"account\":\"project:demo:B\",\"deliveryClass\":\"legacy-raw\",\"field\":\"B\",\"setAt\":"
              "\"2026-03-01T10:00:00Z\",\"setBy\":\"agent\"}],\"reason\":\"Demo keys\",\"schemaVersion\":\"vantle.project-keys.v1\"}]");
    // Only the owner may read or write the file. The mask limits the comparison to the ordinary
    // permission bits.
    EXPECT_EQ(fs::status(store.directoryPath() / "projects.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const std::string before = readText(store.directoryPath() / "projects.json");
    // Removing something that is not there gives an empty result, for a missing field and for an
    // unknown project alike. recordKeySet, in contrast, throws for a project that was not
    // authorized.
    EXPECT_FALSE(store.removeKey("demo", "MISSING"));
    EXPECT_FALSE(store.removeKey("other", "A"));
    EXPECT_EQ(readText(store.directoryPath() / "projects.json"), before);
    // The removed entry is handed back, so a caller can still learn its account after the registry
    // has dropped it.
    EXPECT_EQ(store.removeKey("demo", "A")->field, "A");
    EXPECT_EQ(store.project("demo")->keys.size(), 1u);
}

// Covers bad arguments first and then a damaged file. Reading is more lenient than writing: some
// files can still be read although no change to them is accepted.
TEST_F(ProjectKeys, RegistryRefusals) {
    store.authorize("demo", "tester", "Demo keys", firstDay);
    EXPECT_EQ(failure([&] { store.recordKeySet("nope", "A", "agent", firstDay); }),
              "The nope project is not authorized for project keys; authorize it first");
    // A name that is too long and, below, one with a leading space get the same sentence, which
    // does not say which part was wrong.
    EXPECT_EQ(failure([&] { store.recordKeySet("demo", "A", std::string(101, 'x'), firstDay); }), "A project key entry is invalid");
    EXPECT_EQ(failure([&] { store.recordKeySet("demo", "A", " agent", firstDay); }), "A project key entry is invalid");

    // A hand-edited file: two records of one id read (the first wins), but no write passes; a
    // member the format does not name is read and dropped at the next write.
    const fs::path file = store.directoryPath() / "projects.json";
    const std::string record =
        R"({"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"x","id":"demo","keys":[],"reason":"r","schemaVersion":"vantle.project-keys.v1","note":"n"})";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the store reads it. A named stream still open here could leave part of it in the
    // buffer.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "[" << record << "," << record << "]";
    EXPECT_EQ(store.project("demo")->authorizedBy, "x");
    // The whole registry is checked on a write, so a duplicate id blocks the change although the
    // new entry itself is valid.
    EXPECT_EQ(failure([&] { store.recordKeySet("demo", "A", "agent", firstDay); }), "The project key registry has duplicate project ids");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "[" << record << "]";
    store.recordKeySet("demo", "A", "agent", firstDay);
    // The file is written again from the parsed records, so a member the record type does not hold
    // cannot survive.
    EXPECT_EQ(readText(file).find("note"), std::string::npos);

    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"x","id":"demo","keys":[],"reason":"r","schemaVersion":"vantle.project-keys.v2"}])";
    // An unknown record version already stops the read, unlike the extra member above.
    EXPECT_EQ(failure([&] { store.projects(); }), "Unsupported project key record schema");

    // A record that names one field twice is not read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "[" << record << "]";
    // Lets the store write one valid entry, which is then cut out and doubled, so the only thing
    // wrong with the file is the repeated field.
    store.recordKeySet("demo", "A", "agent", firstDay);
    std::string text = readText(file);
    // The searched text is 8 characters long, so this lands on the entry's opening brace.
    const std::size_t open = text.find("\"keys\":[") + 8;
    // Points just past the entry's closing brace and before the bracket that ends the array. The
    // text between the two positions is therefore one complete object, and joining two copies with
    // a comma keeps the JSON valid.
    const std::size_t close = text.find("}]", open) + 1;
    const std::string entry = text.substr(open, close - open);
    text.replace(open, close - open, entry + "," + entry);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(failure([&] { store.projects(); }), "A project key record has duplicate fields");
}

// Shows what is trimmed, kept and refused before a key is stored. Blanks and line breaks at the
// ends go, while those inside a JSON or PEM document stay. Nineteen characters are refused and
// twenty pass.
TEST(ProjectKeyCatalog, NormalizationForStorage) {
    const std::string tooShort =
        "Paste a valid key value \xE2\x80\x94 at least 20 characters and no control characters. JSON and PEM credentials are accepted.";
    const struct {
        const char* situation;
        // A std::string with its length, because the NUL case is 21 bytes long. Built from a plain
        // C string it would end after 10 characters and be refused for being short, proving
        // nothing about control characters.
        std::string value;
        std::optional<std::string> stored;  // nothing: refused with tooShort
    } cases[] = {
        {"19 characters", std::string(19, 'k'), std::nullopt},
        {"20 characters with surrounding blanks", "  \n" + std::string(20, 'k') + " \n", std::string(20, 'k')},
        {"a tab inside", "abcdefghij\tabcdefghij", "abcdefghij\tabcdefghij"},
        {"a NUL inside", std::string("abcdefghij\0abcdefghij", 21), std::nullopt},
        {"an escape inside",
         "abcdefghij\x1b"
         "abcdefghij",
         std::nullopt},
        {"a PEM block", "-----BEGIN KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASC\n-----END KEY-----\n",
         "-----BEGIN KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASC\n-----END KEY-----"},
        {"pretty JSON", "{\n  \"client_secret\": \"abcdefghijklmnop\"\n}", "{\n  \"client_secret\": \"abcdefghijklmnop\"\n}"},
    };
    for (const auto& c : cases) {
        if (c.stored)
            EXPECT_EQ(text(ProjectKeyCatalog::normalizeForStorage(c.value)), *c.stored) << c.situation;
        else
            EXPECT_EQ(failure([&] { ProjectKeyCatalog::normalizeForStorage(c.value); }), tooShort) << c.situation;
    }
    // A label on one line with the key on the next, as happens when both are pasted together. It
    // is long enough, and the line break is not refused as such, so it is the shape that fails and
    // another sentence results.
    const std::string labelled = failure([] { ProjectKeyCatalog::normalizeForStorage("API_KEY:\nsk-live-abcdefghijklmnopqrstuvwxyz"); });
    // Only the start is fixed; the remainder describes the shape found.
    EXPECT_TRUE(labelled.starts_with("A key that spans lines must be a JSON, PEM or base64 document; this one is ")) << labelled;
    EXPECT_EQ(labelled.find("sk-live"), std::string::npos) << "the sentence names the shape, never the value";
}

// ---- Read ---------------------------------------------------------------------------------------

TEST_F(ProjectKeys, ReadFindsTheValueOrSaysWhyNot) {
    store.authorize("demo", "tester", "Demo keys", firstDay);
    // Declaring a field in the registry and storing its item are separate steps. The test sets
    // them up separately to reach the states where one exists without the other.
    store.recordKeySet("demo", "TOKEN", "agent", firstDay);
    store.recordKeySet("demo", "EMPTY", "agent", firstDay);
    store.recordKeySet("demo", "LABELLED", "agent", firstDay);
    custody.items["project:demo:TOKEN"] = "abcdefghij0123456789\n";
    // An item that exists but is empty is reported as not stored, the same as if it were absent.
    custody.items["project:demo:EMPTY"] = "";
    custody.items["project:demo:LABELLED"] = "TOKEN:\nabcdefghij0123456789";
    // The item is present, yet the registry has no ghost project. The read must refuse on the
    // registry's word, or a leftover item would be enough to obtain a value.
    custody.items["project:ghost:TOKEN"] = "abcdefghij0123456789";
    ProjectKeyReadOperation read(store, custody);

    // The final line break is kept: trimming belongs to ingest, and a read does not repair or
    // alter the value.
    EXPECT_EQ(text(read.read("demo", "TOKEN")), "abcdefghij0123456789\n") << "returned exactly as stored";
    const struct {
        const char* situation;
        std::string project, field;
        ProjectKeyReadError::Case kind;
        std::string sentence;
    } cases[] = {
        {"a slash in the project", "de/mo", "TOKEN", ProjectKeyReadError::Case::invalidReference,
         "Project key names must be valid identifiers"},
        {"a project without a store, though an item exists", "ghost", "TOKEN", ProjectKeyReadError::Case::unauthorizedProject,
         "The ghost project is not authorized for project keys; run `vantle keys authorize ghost` first"},
        {"an undeclared key", "demo", "OTHER", ProjectKeyReadError::Case::undeclaredField,
         "No OTHER key is declared for the demo project on this computer"},
        {"an empty item", "demo", "EMPTY", ProjectKeyReadError::Case::notStored,
         "The EMPTY key for the demo project is not stored on this computer"},
    };
    for (const auto& c : cases) {
        try {
            read.read(c.project, c.field);
            // Marks a read that returned when it should have thrown. It is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.situation;
        } catch (const ProjectKeyReadError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.situation;
            EXPECT_EQ(std::string(error.what()), c.sentence) << c.situation;
        }
    }
    // The item is stored and declared, but holds a label line above the key. An ordinary read
    // refuses it and describes the shape without quoting the value.
    const std::string shape = failure([&] { read.read("demo", "LABELLED"); });
    EXPECT_TRUE(shape.starts_with("The LABELLED key for the demo project is stored in a shape no consumer can use (")) << shape;
    EXPECT_EQ(shape.find("abcdefghij"), std::string::npos);
    // The maintenance read returns the same item unchanged, so a badly shaped value can still be
    // reached by this one path.
    EXPECT_EQ(text(read.readForValuePrivateMaintenance("demo", "LABELLED")), "TOKEN:\nabcdefghij0123456789");

    custody.readFails = true;
    EXPECT_EQ(failure([&] { read.read("demo", "TOKEN"); }), "The project key could not be read: The Keychain is locked");
}

// ---- Ingest -------------------------------------------------------------------------------------

TEST(ProjectKeySaveReason, SaysWhereTheKeyGoesAndWhereItCameFrom) {
    // A project key is no operator credential: the person reads where it goes in their own words.
    struct Row {
        // When empty, the "from" part drops out of the sentence. Otherwise the text is inserted as
        // given, whether it is a path or "standard input".
        std::optional<std::string_view> source;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {std::nullopt, "Save API_KEY to the demo project's keys"},
        {"standard input", "Save API_KEY from standard input to the demo project's keys"},
        {"/home/ada/keys/api.txt", "Save API_KEY from /home/ada/keys/api.txt to the demo project's keys"},
    };
    for (const Row& row : rows) EXPECT_EQ(ProjectKeyCatalog::saveReason("demo", "API_KEY", row.source), row.reason);
}

// Follows one value through the whole ingest: trimmed, approved by the owner, written, read back,
// declared in the registry, and entered once in the journal.
TEST_F(ProjectKeys, IngestStoresReadsBackDeclaresAndAuditsOnce) {
    store.authorize("demo", "tester", "Demo keys", firstDay);
    const ProjectKeyIngestReceipt receipt = ingest("demo", "API_KEY", "\n  abcdefghij0123456789\xC3\xA9  \n\n");
    // Twenty ASCII characters plus the two bytes C3 A9 make 22; the blanks and line breaks around
    // them are not counted. Counting characters would give 21.
    EXPECT_EQ(receipt.bytes, 22) << "the trimmed value's UTF-8 bytes; a two-byte character counts two";
    // The receipt names the account and the size but carries no part of the value, so it can be
    // printed.
    EXPECT_EQ(
        BridgeJSON::encodeString(receipt.toJSON()),
        R"({"account":"project:demo:API_KEY","bytes":22,"field":"API_KEY","project":"demo","readBackVerified":true,"status":"stored"})");
    EXPECT_EQ(custody.items["project:demo:API_KEY"], "abcdefghij0123456789\xC3\xA9");
    EXPECT_EQ(owner.reasons, (std::vector<std::string>{"Save API_KEY from standard input to the demo project's keys"}));
    // The caller passed to ingest becomes the entry's setBy; the helper's default is "agent".
    EXPECT_EQ(store.project("demo")->keys.at(0).setBy, "agent");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(rawValue(journal[0].outcome), "success");
    EXPECT_EQ(rawValue(journal[0].lane), "ingest");

    // The pointer picks one nested string out of the document. The blanks inside its quotes are
    // trimmed as well, which leaves exactly 20 characters, the shortest length that passes.
    const std::string json = R"({"auth":{"token":"  zyxwvutsrqponmlkjihg "},"n":7})";
    ingest("demo", "FROM_JSON", json, "/auth/token");
    EXPECT_EQ(custody.items["project:demo:FROM_JSON"], "zyxwvutsrqponmlkjihg");
}

// Each refusal in the table leaves one journal entry, asks nobody and writes nothing. The second
// part lets the request reach the owner, who declines, and shows that the write comes after the
// prompt.
TEST_F(ProjectKeys, IngestRefusalsAskNoOneAndStoreNothingBeforeTheWrite) {
    store.authorize("demo", "tester", "Demo keys", firstDay);
    const struct {
        const char* situation;
        std::string project, source;
        std::optional<std::string> pointer;
        std::string sentence, outcome;
    } cases[] = {
        {"an unauthorized project", "ghost", "abcdefghij0123456789", std::nullopt,
         "The ghost project is not authorized for project keys; run `vantle keys authorize ghost` first", "policy-refused"},
        {"a short value", "demo", "short-value", std::nullopt,
         "The ingested value does not meet the project key format rules for K in the demo project", "invalid-value"},
        {"a pointer to a number", "demo", R"({"token":42})", "/token", "The JSON pointer does not resolve to a string", "source-error"},
        {"no JSON", "demo", "not json", "/token", "The ingest source is not valid JSON", "source-error"},
        {"not UTF-8", "demo",
         "abcdefghij\xFF"
         "0123456789",
         std::nullopt, "The ingest source is not valid UTF-8", "source-error"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the size of 1 below counts this attempt alone.
        journal.clear();
        EXPECT_EQ(failure([&] { ingest(c.project, "K", c.source, c.pointer); }), c.sentence) << c.situation;
        ASSERT_EQ(journal.size(), 1u) << c.situation;
        EXPECT_EQ(rawValue(journal[0].outcome), c.outcome) << c.situation;
        // The account is formed from the names in the request, so even an attempt on an
        // unauthorized project can be traced, here as project:ghost:K.
        EXPECT_EQ(journal[0].credential, "project:" + c.project + ":K") << c.situation;
    }
    // Checked after the loop, so one line covers all the cases: any prompt during any of them
    // would still be in the list.
    EXPECT_TRUE(owner.reasons.empty());
    EXPECT_TRUE(custody.items.empty());

    owner.allow = false;
    journal.clear();
    // The owner's own message is replaced by a general sentence; only the refusal set below is
    // passed on word for word.
    EXPECT_EQ(failure([&] { ingest("demo", "K", "abcdefghij0123456789"); }), "Device authentication failed or was cancelled");
    // A refusal that tells the person what to do keeps its sentence.
    owner.refusal = DeviceOwnerRefusal::slotTaken;
    EXPECT_EQ(failure([&] { ingest("demo", "K", "abcdefghij0123456789"); }), DeviceOwnerRefusal::slotTaken);
    owner.refusal = "The person cancelled";
    EXPECT_TRUE(custody.items.empty());
    // Nothing is declared either, so a cancelled request leaves the registry as it was.
    EXPECT_TRUE(store.project("demo")->keys.empty());
    // The journal holds both declined attempts by now; this looks at the first.
    EXPECT_EQ(rawValue(journal.at(0).outcome), "authentication-failed");
}

// Ingest writes the item first and declares it afterwards, so a failure in between leaves a stored
// value that the registry does not list. The write is not undone, and the sentence says so.
TEST_F(ProjectKeys, IngestWhoseDeclarationFailsLeavesTheValueStoredAndSaysSo) {
    store.authorize("demo", "tester", "Demo keys", firstDay);
    // A caller of 101 characters is what makes the declaration fail: the registry refuses such an
    // entry, but only after the item has been written.
    const std::string sentence = failure([&] { ingest("demo", "K", "abcdefghij0123456789", std::nullopt, std::string(101, 'c')); });
    EXPECT_TRUE(sentence.starts_with("The K value was stored in the key store but could not be declared in the demo project registry"));
    EXPECT_EQ(custody.items["project:demo:K"], "abcdefghij0123456789");
    EXPECT_TRUE(store.project("demo")->keys.empty());
    // The write itself succeeded, yet the entry is a keychain-error, so that outcome does not tell
    // a failed write from a failed declaration.
    EXPECT_EQ(rawValue(journal.at(0).outcome), "keychain-error");

    // The write goes through but the read-back returns other bytes. The ingest must then fail,
    // since the value in the store is not known to be the one supplied.
    custody.readBackOverride = "something else entirely!";
    EXPECT_EQ(failure([&] { ingest("demo", "K2", "abcdefghij0123456789"); }),
              "The project key could not be stored: The key could not be read back after storing");
}

// ---- Inventory ----------------------------------------------------------------------------------

TEST_F(ProjectKeys, InventoryIsValueFreeAndFindsRecentReadsOfLongAccounts) {
    // A custody with its own counters, so the check below sees only this call. With no projects in
    // the registry there is nothing to ask the Keychain.
    Custody unused;
    EXPECT_EQ(BridgeJSON::encodeString(ProjectKeyInventoryBuilder::build(store, unused, audit, std::nullopt).toJSON()),
              R"({"projects":[],"schemaVersion":"vantle.project-keys-inventory.v1","status":"ok"})");
    EXPECT_EQ(unused.listCalls + unused.statusCalls, 0);

    const std::string longProject(60, 'p');
    store.authorize("demo", "tester", "Demo keys", firstDay);
    store.authorize(longProject, "tester", "Long names", firstDay);
    store.authorize("empty", "tester", "No keys yet", firstDay);
    store.recordKeySet("demo", "K", "agent", firstDay);
    // Declared without an item, to show that a key whose value has gone is still listed, marked as
    // not stored.
    store.recordKeySet("demo", "GONE", "agent", firstDay);
    store.recordKeySet(longProject, "LONG_FIELD_NAME", "agent", firstDay);
    custody.items["project:demo:K"] = "abcdefghij0123456789";
    custody.items["project:" + longProject + ":LONG_FIELD_NAME"] = "abcdefghij0123456789";

    // Seven entries a minute apart, alternating between the ingest lane for even numbers and the
    // read lane for odd ones.
    for (int i = 0; i < 7; ++i)
        audit.append(OperatorAuditEntry("agent-" + std::to_string(i), "project:demo:K",
                                        i % 2 ? OperatorAuditLane::read : OperatorAuditLane::ingest, OperatorAuditOutcome::success,
                                        firstDay + std::chrono::minutes{i}));
    // The audit keeps 64 characters of this 79-character account.
    audit.append(OperatorAuditEntry("agent", "project:" + longProject + ":LONG_FIELD_NAME", OperatorAuditLane::read,
                                    OperatorAuditOutcome::notStored, firstDay));

    const ProjectKeyInventory inventory = ProjectKeyInventoryBuilder::build(store, custody, audit, std::nullopt);
    // Projects keep the order in which they were authorized: demo, the long name, then empty.
    // Alphabetical order would put empty second, and the indexes below would be wrong.
    ASSERT_EQ(inventory.projects.size(), 3u);
    const auto& demo = inventory.projects[0].keys;
    ASSERT_EQ(demo.size(), 2u);
    EXPECT_TRUE(demo[0].stored);
    EXPECT_FALSE(demo[1].stored) << "a declared key whose item is gone";
    // Only five of the seven are kept, newest first, from agent-6 back to agent-2. Even numbers
    // came from the ingest lane, so the list also includes entries that are not reads.
    ASSERT_EQ(demo[0].recentReads.size(), 5u);
    EXPECT_EQ(demo[0].recentReads.front().caller, "agent-6");
    EXPECT_EQ(demo[0].recentReads.back().caller, "agent-2");
    ASSERT_EQ(inventory.projects[1].keys.at(0).recentReads.size(), 1u) << "an account over 64 characters still shows its reads";
    EXPECT_EQ(rawValue(inventory.projects[1].keys.at(0).recentReads[0].outcome), "not-stored");
    EXPECT_TRUE(inventory.projects[2].keys.empty());
    // One listing answers for all three keys, and no key is asked for by itself.
    EXPECT_EQ(custody.listCalls, 1);
    EXPECT_EQ(custody.statusCalls, 0);
    EXPECT_EQ(BridgeJSON::encodeString(inventory.toJSON()).find("abcdefghij"), std::string::npos);

    custody.canList = false;
    EXPECT_EQ(ProjectKeyInventoryBuilder::build(store, custody, audit, std::string("demo")).projects.size(), 1u);
    // The demo project has two declared keys, K and GONE, which makes two calls. The filter keeps
    // the long-named project's key from being asked for as well.
    EXPECT_EQ(custody.statusCalls, 2) << "an inspector that cannot list is asked once per key";
    // A filter that matches no project gives an empty inventory, not an error.
    EXPECT_TRUE(ProjectKeyInventoryBuilder::build(store, custody, audit, std::string("absent")).projects.empty());
}

// A key's promptless read stays in `keys list` however many other lines come after it: shown
// while the file holds it, counted once a trim takes it out.
TEST_F(ProjectKeys, AKeysReadsAreShownOrCountedHoweverManyLinesFollow) {
    store.authorize("demo", "tester", "Demo keys", firstDay);
    store.recordKeySet("demo", "K", "agent", firstDay);
    custody.items["project:demo:K"] = "abcdefghij0123456789";
    // Describes one flood of entries and where the single real read must turn up afterwards: in
    // the recent list, in the key's own count, or in the count merged over many names.
    struct Case {
        const char* what;
        // The number of entries written after the read, each for a project name of its own.
        int junk;
        OperatorAuditOutcome outcome;
        bool shown;
        bool counted;
        bool merged;
    };
    // Outside the loop, so times keep rising from case to case. The first junk entry falls at
    // minute 2, later than the read at minute 0, which is therefore the oldest line in each case.
    int minute = 1;
    // A trim comes with the 150th line. One read and 105 others make 106 lines, so nothing is cut;
    // with 150 others the threshold is reached and the oldest line goes. The two cases of 400
    // differ only in outcome: unknown names leave the key its own count, while policy refusals
    // push it into the merged one.
    for (const Case& c : {
             Case{"105 reads of made-up names: the file still holds the read", 105, OperatorAuditOutcome::unknownCredential, true, false,
                  false},
             Case{"a trim of made-up names: the read is counted", 400, OperatorAuditOutcome::unknownCredential, false, true, false},
             Case{"a trim of other names refused by policy", 150, OperatorAuditOutcome::policyRefused, false, true, false},
             Case{"more other names than the counts keep: the merged count is said", 400, OperatorAuditOutcome::policyRefused, false, false,
                  true},
         }) {
        SCOPED_TRACE(c.what);
        // State and audit store are new for each case. Lines or counts left over from one case
        // would bring the trim forward in the next.
        testing::ProtectedStateStandIn fresh;
        OperatorAuditStore own;
        const auto ownRead = [&](const std::string& account, int at, OperatorAuditOutcome outcome) {
            own.append(OperatorAuditEntry("agent", account, OperatorAuditLane::read, outcome, firstDay + std::chrono::minutes{at}));
        };
        ownRead("project:demo:K", 0, OperatorAuditOutcome::success);
        for (int junk = 0; junk < c.junk; ++junk) ownRead("project:junk" + std::to_string(junk) + ":K", ++minute, c.outcome);
        const ProjectKeyInventory inventory = ProjectKeyInventoryBuilder::build(store, custody, own, std::nullopt);
        const ProjectKeyInventory::KeyEntry& key = inventory.projects.at(0).keys.at(0);
        EXPECT_EQ(key.recentReads.size(), c.shown ? 1u : 0u);
        EXPECT_EQ(key.earlierReads.has_value(), c.counted);
        if (c.counted) {
            // The date goes through the same formatter as the product text. A count of 1 with the
            // date of the read shows that it was neither lost nor counted twice.
            EXPECT_TRUE(key.earlierReads->starts_with("1 earlier read, first " + BridgeJSON::formatDate(firstDay))) << *key.earlierReads;
        }
        EXPECT_EQ(inventory.mergedEarlierReads.has_value(), c.merged);
        // The rule behind all four rows, checked apart from the expected columns: wherever the
        // read ends up, one of the three places must still speak of it.
        EXPECT_TRUE(c.shown || key.earlierReads || inventory.mergedEarlierReads) << "the read vanished";
    }
}

TEST_F(ProjectKeys, AuditLogStaysBoundedAndSkipsBrokenLines) {
    // The 150th line brings the file to its threshold and trims it to the newest 100, with a count
    // line for each of the 50 keys whose line it took out.
    for (int i = 0; i < 150; ++i)
        audit.append(OperatorAuditEntry("a", "c" + std::to_string(i), OperatorAuditLane::read, OperatorAuditOutcome::success, firstDay));
    const std::string log = readText(audit.filePath());
    // One hundred entries and fifty count lines. The trimmed file has as many lines as before, so
    // its length alone does not show that a trim took place.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 150);
    EXPECT_EQ(audit.summary().trimmed.size(), 50u);
    // Appended directly to the file, as a damaged write might leave it. Reading has to pass over
    // the line and still return the rest.
    std::ofstream(audit.filePath(), std::ios::app) << "not json\n";
    const auto entries = audit.entries();
    // Neither the fifty count lines nor the broken line appears among the entries.
    ASSERT_EQ(entries.size(), 100u);
    // All entries have the same time, so newest first must come from their position in the file
    // and not from sorting by date.
    EXPECT_EQ(entries.front().credential, "c149");
}

// ---- Batch ingest -------------------------------------------------------------------------------

ProjectKeyPlan ingestPlan(std::vector<std::pair<std::string, std::string>> rows) {
    std::vector<ProjectKeyPlanRow> planRows;
    // Rows are named by their position, the first being row-001, so the order of the pairs decides
    // which id an envelope must use for each key.
    for (auto& [project, field] : rows) planRows.push_back({project, field, std::nullopt});
    return ProjectKeyPlan(ProjectKeyPlanKind::ingest, "Rotate the test keys", "Local AI agent", std::move(planRows), std::nullopt);
}

// Writes an envelope with any digest and any rows, matching a plan or not, so that tests can make
// well-formed envelopes that are wrong in one respect. A map cannot hold a key twice, so the
// repeated-key case is written by hand instead.
Bytes envelopeBytes(const std::string& digest, const std::map<std::string, std::string>& values) {
    BridgeJSONValue valueObject = BridgeJSONValue::object();
    for (const auto& [row, value] : values) valueObject.set(row, value);
    BridgeJSONValue envelope = BridgeJSONValue::object();
    envelope.set("schemaVersion", "vantle.project-key-ingest-envelope.v1");
    envelope.set("planDigest", digest);
    envelope.set("values", std::move(valueObject));
    return BridgeJSON::encode(envelope);
}

// The first two texts hold the same plan with different member order and spacing and must share a
// digest. It is thus taken over the parsed content, not the bytes received. The third changes
// field A to B and must differ.
TEST(ProjectKeyPlanDigest, SurvivesKeyOrderAndSpacingButNotAnEdit) {
    const std::string compact =
        R"({"kind":"ingest","reason":"Rotate","requester":"agent","rows":[{"field":"A","project":"demo"}],"schemaVersion":"vantle.project-key-plan.v1"})";
    const std::string reordered =
        "{\n  \"schemaVersion\" : \"vantle.project-key-plan.v1\",\n  \"rows\" : [ { \"project\" : \"demo\", \"field\" : \"A\" } ],\n"
        "  \"requester\" : \"agent\",\n  \"reason\" : \"Rotate\",\n  \"kind\" : \"ingest\"\n}\n";
    const std::string edited =
        R"({"kind":"ingest","reason":"Rotate","requester":"agent","rows":[{"field":"B","project":"demo"}],"schemaVersion":"vantle.project-key-plan.v1"})";
    const std::string digest = ProjectKeyPlan::parse(viewOf(compact)).digest();
    EXPECT_EQ(ProjectKeyPlan::parse(viewOf(reordered)).digest(), digest);
    EXPECT_NE(ProjectKeyPlan::parse(viewOf(edited)).digest(), digest);
}

// Covers two stages: parse() judges the envelope by itself, and validate() compares it with the
// plan. The plan has two rows, row-001 and row-002, and cases past the digest check need exactly
// those ids.
TEST_F(ProjectKeys, EnvelopeRefusals) {
    const ProjectKeyPlan plan = ingestPlan({{"demo", "A"}, {"demo", "B"}});
    const std::string digest = plan.digest();
    const std::string value = "abcdefghij0123456789";
    // Runs both stages in one call, so a case need not say which of them refuses; the sentence
    // tells.
    const auto parseAndBind = [&](const std::string& bytes) {
        return failure([&] { ProjectKeyBatchIngestEnvelope::parse(viewOf(bytes)).validate(plan); });
    };
    const auto asText = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    // Stops right after the "values" name, so each case supplies the value and the closing brace.
    // The digest in it is the correct one, which leaves the handwritten part as the cause of the
    // refusal.
    const std::string head = R"({"schemaVersion":"vantle.project-key-ingest-envelope.v1","planDigest":")" + digest + R"(","values":)";
    const struct {
        const char* situation;
        std::string bytes;
        // Where an envelope has several faults, the sentence is still predictable: of the unknown
        // keys zeta and alpha, the refusal names alpha although zeta comes first in the text.
        std::string sentence;
    } cases[] = {
        {"an array", "[1]", "The project key ingest envelope is not valid JSON"},
        {"a repeated key", head + R"({"row-001":"x","row-001":"y"}})", "The project key ingest envelope is not valid JSON"},
        {"two unknown keys", R"({"zeta":1,"alpha":2,"values":{}})", "The project key ingest envelope declares an unknown property 'alpha'"},
        {"a number value", head + R"({"row-001":5}})", "The project key ingest envelope has an invalid shape"},
        {"no values", head + "{}}", "The project key ingest envelope has invalid row ids"},
        {"a row id with a space", head + R"({"row 001":"x"}})", "The project key ingest envelope has invalid row ids"},
        {"an upper-case digest", asText(envelopeBytes("sha256:" + std::string(64, 'A'), {{"row-001", value}})),
         "A project key plan digest is sha256:<64 hexadecimal characters>"},
        {"another plan's digest", asText(envelopeBytes("sha256:" + std::string(64, 'a'), {{"row-001", value}, {"row-002", value}})),
         "The project key ingest envelope does not match the plan digest"},
        {"rows not the plan's", asText(envelopeBytes(digest, {{"row-001", value}, {"row-003", value}})),
         "The project key ingest envelope rows do not match the plan (missing row-002; unexpected row-003)"},
        {"a value that fails the format", asText(envelopeBytes(digest, {{"row-001", value}, {"row-002", "short"}})),
         "The value for row-002 does not meet the project key format rules"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseAndBind(c.bytes), c.sentence) << c.situation;

    // Nesting as deep as the size limit allows is parsed, wiped and freed without recursing per
    // level (the wipe of the parsed tree once did, and ended the process).
    const std::size_t depth = 900000;
    EXPECT_EQ(parseAndBind(head + std::string(depth, '[') + std::string(depth, ']') + "}"),
              "The project key ingest envelope has an invalid shape");

    std::map<std::string, std::string> many;
    // Twenty-six well-formed ids are too many. The refusal concerns the ids themselves and comes
    // before any comparison with the plan's two rows.
    for (int n = 1; n <= 26; ++n) many[ProjectKeyPlan::rowId(n)] = value;
    EXPECT_EQ(parseAndBind(asText(envelopeBytes(digest, many))), "The project key ingest envelope has invalid row ids");
    // One byte over the limit and made of spaces only, which is not valid JSON either. Getting the
    // size sentence proves that the length is checked before any parsing.
    EXPECT_EQ(parseAndBind(std::string(ProjectKeyBatchIngestEnvelope::maximumBytes + 1, ' ')),
              "The project key ingest envelope exceeds its size limit");

    // Digest and row both agree with this plan, so its kind is the only thing left to refuse.
    const ProjectKeyPlan setPlan(ProjectKeyPlanKind::set, "r", "agent", {{"demo", "A", std::nullopt}}, std::nullopt);
    EXPECT_EQ(failure([&] {
                  ProjectKeyBatchIngestEnvelope::parse(envelopeBytes(setPlan.digest(), {{"row-001", value}})).validate(setPlan);
              }),
              "A batch ingest envelope requires an ingest plan");
}

// One envelope is ingested five times under different conditions. A row that fails does not stop
// the rows after it, and the overall status is derived from the row outcomes.
TEST_F(ProjectKeys, BatchAttemptsEveryRowAndReportsEachOne) {
    store.authorize("demo", "tester", "Demo keys", firstDay);
    const ProjectKeyPlan plan = ingestPlan({{"demo", "A"}, {"demo", "B"}, {"demo", "C"}});
    const std::string value = "abcdefghij0123456789";
    const auto envelope =
        ProjectKeyBatchIngestEnvelope::parse(envelopeBytes(plan.digest(), {{"row-001", value}, {"row-002", value}, {"row-003", value}}));
    ProjectKeyBatchIngestOperation batch(store, custody, custody, owner, [this](const OperatorAuditEntry& entry) {
        journal.push_back(entry);
        return true;
    });

    // The middle row is the one made to fail, so the outcome of the third shows whether the batch
    // goes on.
    custody.failWrites = {"project:demo:B"};
    const ProjectKeyBatchIngestReceipt partial = batch.ingest(plan, envelope, "agent");
    EXPECT_EQ(partial.status, "partial");
    ASSERT_EQ(partial.rows.size(), 3u);
    EXPECT_EQ(partial.rows[0].outcome, ProjectKeyBatchIngestRowOutcome::stored);
    EXPECT_EQ(partial.rows[1].outcome, ProjectKeyBatchIngestRowOutcome::failed);
    // A failed row has neither a size nor a verified read-back, so the receipt does not suggest
    // that anything was stored.
    EXPECT_FALSE(partial.rows[1].bytes);
    EXPECT_FALSE(partial.rows[1].readBackVerified);
    EXPECT_EQ(partial.rows[2].outcome, ProjectKeyBatchIngestRowOutcome::stored);
    EXPECT_EQ(custody.items.count("project:demo:C"), 1u);
    // One prompt covers the whole batch and states the number of keys. It is checked before the
    // later runs add their own prompts.
    EXPECT_EQ(owner.reasons, (std::vector<std::string>{"Ingest 3 generated development keys for demo"}));
    // One entry for each row, in plan order, so index 1 is the row that failed.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(rawValue(journal[1].outcome), "keychain-error");
    const std::string json = BridgeJSON::encodeString(partial.toJSON());
    EXPECT_EQ(json.find(value), std::string::npos);
    EXPECT_NE(
        json.find(
            R"({"account":"project:demo:A","bytes":20,"field":"A","outcome":"stored","project":"demo","readBackVerified":true,"rowId":"row-001"})"),
        std::string::npos)
        << json;

    // With every write refused the status is "rejected", even though A and C still hold their
    // values from the first run. The status speaks of this attempt, not of what the store
    // contains.
    custody.failWrites = {"project:demo:A", "project:demo:B", "project:demo:C"};
    EXPECT_EQ(batch.ingest(plan, envelope, "agent").status, "rejected");
    custody.failWrites.clear();
    EXPECT_EQ(batch.ingest(plan, envelope, "agent").status, "completed");
    custody.readBackOverride = "a different value entirely";
    const auto indeterminate = batch.ingest(plan, envelope, "agent");
    // The write was accepted but the read-back differs, so the row counts neither as stored nor as
    // failed. It still reports its 20 bytes.
    EXPECT_EQ(indeterminate.rows[0].outcome, ProjectKeyBatchIngestRowOutcome::indeterminate);
    EXPECT_EQ(indeterminate.rows[0].bytes, 20);
    // All three rows are in doubt, yet the status is "partial" and not "rejected": something may
    // have been written.
    EXPECT_EQ(indeterminate.status, "partial");
    // Reset first, or the read-back would fail again and hide the outcome of the next line, where
    // the value is stored and only the declaration is refused because of the long caller.
    custody.readBackOverride.reset();
    EXPECT_EQ(batch.ingest(plan, envelope, std::string(101, 'c')).rows[0].outcome, ProjectKeyBatchIngestRowOutcome::storedUndeclared);
}

// The batch checks authorization for all its projects before it prompts, so a plan with one
// unauthorized project does not store the others.
TEST_F(ProjectKeys, BatchRefusesBeforeAskingAnyone) {
    // beta comes before alpha here, while the sentence below lists them as alpha, beta: names are
    // sorted for the message, not taken in plan order.
    const ProjectKeyPlan plan = ingestPlan({{"beta", "A"}, {"alpha", "B"}});
    const std::string value = "abcdefghij0123456789";
    const auto envelope = ProjectKeyBatchIngestEnvelope::parse(envelopeBytes(plan.digest(), {{"row-001", value}, {"row-002", value}}));
    ProjectKeyBatchIngestOperation batch(store, custody, custody, owner, [this](const OperatorAuditEntry& entry) {
        journal.push_back(entry);
        return true;
    });
    EXPECT_EQ(failure([&] { batch.ingest(plan, envelope, "agent"); }),
              "The alpha, beta project is not authorized for project keys; run `vantle keys authorize alpha, beta` first");
    EXPECT_TRUE(owner.reasons.empty());
    // Unlike a single ingest, which journals an unauthorized project as policy-refused, the batch
    // leaves no entry at this stage.
    EXPECT_TRUE(journal.empty());

    store.authorize("alpha", "tester", "Keys", firstDay);
    store.authorize("beta", "tester", "Keys", firstDay);
    owner.allow = false;
    EXPECT_EQ(failure([&] { batch.ingest(plan, envelope, "agent"); }), "Device authentication failed or was cancelled");
    // One declined prompt gives two entries, one for each row, so the record shows every key the
    // request was for.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(rawValue(journal[0].outcome), "authentication-failed");
    // As with a single ingest, this refusal tells the person what to do and reaches the caller
    // unchanged.
    owner.refusal = DeviceOwnerRefusal::slotTaken;
    EXPECT_EQ(failure([&] { batch.ingest(plan, envelope, "agent"); }), DeviceOwnerRefusal::slotTaken);
    owner.refusal = "The person cancelled";
    EXPECT_TRUE(custody.items.empty());

    EXPECT_EQ(ProjectKeyBatchIngestOperation::authenticationReason(ingestPlan({{"p", "A"}})), "Ingest 1 generated development key for p");
    // Six rows but five projects, since a appears twice. The number counts keys, while the list
    // counts projects: sorted, the first three are named and the other two become "+2 more".
    EXPECT_EQ(ProjectKeyBatchIngestOperation::authenticationReason(
                  ingestPlan({{"e", "A"}, {"d", "A"}, {"c", "A"}, {"b", "A"}, {"a", "A"}, {"a", "B"}})),
              "Ingest 6 generated development keys for a, b, c +2 more");
    // Four projects are already shortened; three are not.
    EXPECT_EQ(ProjectKeyBatchIngestOperation::authenticationReason(ingestPlan({{"d", "A"}, {"c", "A"}, {"b", "A"}, {"a", "A"}})),
              "Ingest 4 generated development keys for a, b, c +1 more");
    EXPECT_EQ(ProjectKeyBatchIngestOperation::authenticationReason(ingestPlan({{"c", "A"}, {"b", "A"}, {"a", "A"}})),
              "Ingest 3 generated development keys for a, b, c");
}

}  // namespace
}  // namespace vantle
