// Operator ingest: the JSON pointer, the extraction of the value, the source reader's limits
// (files and standard input alike), and the operation over an in-memory Keychain, above all that
// a value which does not read back never costs the previous one.

#include "Vantle/Operator/Credentials/OperatorIngest.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The operation is called with the first name and the in-memory Keychain files the value under the
// second, so a lookup by account also checks how a name maps to its account.
constexpr const char* credentialName = "hetzner-cloud-token";
constexpr const char* account = "operator:hetzner:cloud-token";
// Both values are 27 bytes long and differ in three letters, so a test that compares them tells
// which one is stored, not merely that something is. They are long enough for the format rules,
// unlike the value "short" used further down.
const std::string newValue = "hcloud-NEW-0123456789abcdef";
const std::string oldValue = "hcloud-OLD-0123456789abcdef";

// Copies by explicit length, so the bytes need no terminator and the string stays usable after a
// temporary SecretBytes is gone.
std::string text(const SecretBytes& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

// Turns a throwing call into a comparable sentence. An empty result means the body returned
// normally, so one equality check covers both success and the exact failure. Anything not derived
// from std::exception passes through to the test framework.
std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(OperatorJSONPointer, ResolvesByRFC6901AndRefusesWhatItCannotName) {
    // The keys hold the two characters a pointer has to escape, '/' and '~', and one key is the
    // empty string, which tells "/" (a member with an empty name) apart from "" (the whole
    // document).
    const nlohmann::json document = nlohmann::json::parse(R"({"a/b":{"~x":"tilde"},"list":["zero","one"],"":"empty-name","n":5})");
    struct Case {
        const char* pointer;
        std::string found;    // the string named, or
        std::string failure;  // the sentence
    };
    // In "/a~1b/~0x" the segments decode to "a/b" and "~x". "~01x" must decode to "~1x": replacing
    // ~0 before ~1 would turn it into "/x", and the failure quotes the decoded segment. The list
    // has a valid index 1, yet "01" and "+1" are refused, because an index has exactly one
    // spelling. "-" stands for the place after the last element, which holds nothing to read. The
    // long run of nines exceeds 64 bits and must fail, not wrap round to a valid index.
    const std::vector<Case> cases = {
        {"/a~1b/~0x", "tilde", ""},
        {"/list/1", "one", ""},
        {"/", "empty-name", ""},
        {"/a~1b/~01x", "", "The JSON pointer does not resolve at segment '~1x'"},
        {"/list/01", "", "The JSON pointer does not resolve at segment '01'"},
        {"/list/+1", "", "The JSON pointer does not resolve at segment '+1'"},
        {"/list/-1", "", "The JSON pointer does not resolve at segment '-1'"},
        {"/list/2", "", "The JSON pointer does not resolve at segment '2'"},
        {"/list/-", "", "The JSON pointer does not resolve at segment '-'"},
        {"/list/99999999999999999999999", "", "The JSON pointer does not resolve at segment '99999999999999999999999'"},
        {"list", "", "A JSON pointer must be empty or start with '/'"},
    };
    for (const Case& c : cases) {
        std::string found;
        // When resolve throws, the assignment does not happen and found stays empty, so the two
        // checks below prove that each row gives either a value or a sentence and not both.
        const std::string failure = failureOf([&] { found = OperatorJSONPointer::resolve(c.pointer, document).get<std::string>(); });
        EXPECT_EQ(found, c.found) << c.pointer;
        EXPECT_EQ(failure, c.failure) << c.pointer;
    }
    // Comparing addresses shows that the empty pointer hands back the document itself by
    // reference, not a copy of it.
    EXPECT_EQ(&OperatorJSONPointer::resolve("", document), &document);
    EXPECT_EQ(failureOf([] { (void)OperatorJSONPointer::resolve("/", nlohmann::json::object()); }),
              "The JSON pointer does not resolve at segment ''");
}

TEST(OperatorIngestExtraction, TrimsTheEndsAndPicksStringsOutOfDocuments) {
    struct Case {
        const char* situation;
        std::string source;
        // Absent and empty differ: without a pointer the source is taken as plain text, while an
        // empty pointer still demands JSON and names its root.
        std::optional<std::string> pointer;
        std::string value;
        std::string failure;
    };
    // White space goes from the ends and stays inside, and the same trimming applies to a string
    // picked out of JSON, where "  abc \n" becomes "abc". A source of blanks gives an empty value
    // without failing here, so judging the value is left to a later step. A number is not
    // converted to text. A bare JSON string at the top level is refused as a document, so the
    // empty pointer cannot be used to unwrap it.
    const std::vector<Case> cases = {
        {"a trailing newline", "value with inner  blanks\n", std::nullopt, "value with inner  blanks", ""},
        {"blanks and a carriage return", "  \tvalue\r\n", std::nullopt, "value", ""},
        {"white space only", " \n ", std::nullopt, "", ""},
        {"bytes that are not UTF-8", "\xff\xfe", std::nullopt, "", "The ingest source is not valid UTF-8"},
        {"a string member", R"({"token":"  abc \n"})", "/token", "abc", ""},
        {"a number member", R"({"token":5})", "/token", "", "The JSON pointer does not resolve to a string"},
        {"the empty pointer on an object", R"({"token":"x"})", "", "", "The JSON pointer does not resolve to a string"},
        {"a document that is a bare string", R"("x")", "", "", "The ingest source is not valid JSON"},
        {"text that is no JSON", "token=x", "/token", "", "The ingest source is not valid JSON"},
        {"a pointer without its slash", R"({"token":"x"})", "token", "", "A JSON pointer must be empty or start with '/'"},
        {"a pointer that names nothing", R"({"token":"x"})", "/other", "", "The JSON pointer does not resolve at segment 'other'"},
        // The parsed document is wiped without recursing per level of nesting.
        {"nesting nine hundred thousand arrays deep", R"({"values":)" + std::string(900000, '[') + std::string(900000, ']') + "}",
         "/values", "", "The JSON pointer does not resolve to a string"},
    };
    for (const Case& c : cases) {
        std::string value;
        const std::string failure = failureOf([&] { value = text(OperatorIngestExtraction::extract(bytesOf(c.source), c.pointer)); });
        EXPECT_EQ(value, c.value) << c.situation;
        EXPECT_EQ(failure, c.failure) << c.situation;
    }
}

class SourceReaderTest : public ::testing::Test {
protected:
    // Writes a file of exactly the given size in blocks of 64 KiB; 65537 bytes, for instance,
    // become one full block and one single byte. The size is part of the name, so files of
    // different sizes do not overwrite each other. The stream closes when the function returns, so
    // the content is flushed before a test reads it.
    fs::path fileOf(std::size_t size) {
        const fs::path file = folder_.path() / ("source-" + std::to_string(size));
        std::ofstream out(file, std::ios::binary);
        const std::string block(65536, 'v');
        for (std::size_t left = size; left > 0; left -= std::min(left, block.size())) out.write(block.data(), std::min(left, block.size()));
        return file;
    }
    testing::TemporaryFolder folder_{"vt-ingest-source"};
};

TEST_F(SourceReaderTest, TheFileReadIsNamedByItsOwnAbsolutePath) {
    // The caller's relative path and its link name neither: the person is shown the file whose
    // content is about to be stored.
    const fs::path keys = folder_.path() / "keys";
    fs::create_directories(keys);
    // The temporary stream closes at the end of this statement, leaving 21 bytes on disk: twenty
    // characters and the newline.
    std::ofstream(keys / "api.txt") << "abcdefghij0123456789\n";
    fs::create_symlink(keys / "api.txt", folder_.path() / "innocent.txt");
    // The temporary folder may itself lie behind a link, so the expected path has to be resolved
    // as well before it can be compared exactly.
    const fs::path target = fs::canonical(keys / "api.txt");
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so it is put back after the loop. The
    // loop uses EXPECT, which carries on after a mismatch and still reaches that line.
    fs::current_path(folder_.path());
    struct Row {
        const char* situation;
        std::string path;
    };
    const std::vector<Row> rows = {{"relative", "keys/api.txt"},
                                   {"through a link", "innocent.txt"},
                                   {"with dot-dot", "keys/../keys/./api.txt"},
                                   {"absolute", target.string()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        OperatorIngestRead read = DefaultOperatorIngestSourceReader().readNamingFile(OperatorIngestSource::file(row.path, "/token"));
        // The pointer comes back unchanged and the size below is that of the whole file: reading
        // replaces the path but neither applies the pointer nor trims the newline.
        EXPECT_EQ(read.source, OperatorIngestSource::file(target.string(), "/token"));
        EXPECT_EQ(read.data.size(), 21u);
    }
    fs::current_path(before);

    auto pipe = FileDescriptor::makePipe();
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(ProtectedPipeWrite::writeResult(bytesOf(std::string("value")), pipe->writeEnd.get()));
    // The reader waits for the end of input, which a pipe reports once its write end is closed.
    // Five bytes fit the pipe's buffer, so writing them before anyone reads does not block.
    pipe->writeEnd.reset();
    OperatorIngestRead fromInput =
        DefaultOperatorIngestSourceReader(pipe->readEnd.get()).readNamingFile(OperatorIngestSource::standardInput());
    EXPECT_EQ(fromInput.source.sourceDescription(), "standard input");
    EXPECT_EQ(fromInput.data.size(), 5u);
}

TEST_F(SourceReaderTest, FilesAndStandardInputStopAtSixteenMebibytes) {
    // The limit is inclusive. A file of exactly this size is read whole; one more byte raises an
    // error instead of giving a shortened value, which could otherwise be stored as if it were
    // complete.
    constexpr std::size_t limit = DefaultOperatorIngestSourceReader::maximumSourceBytes;
    DefaultOperatorIngestSourceReader reader;
    const fs::path exact = fileOf(limit);
    EXPECT_EQ(reader.readIngestSource(OperatorIngestSource::file(exact.string())).size(), limit);
    const fs::path over = fileOf(limit + 1);
    EXPECT_EQ(failureOf([&] { (void)reader.readIngestSource(OperatorIngestSource::file(over.string())); }),
              "The ingest source exceeds the size limit: " + over.string());
    // A link is followed to its file.
    fs::create_symlink(exact, folder_.path() / "link");
    EXPECT_EQ(reader.readIngestSource(OperatorIngestSource::file((folder_.path() / "link").string())).size(), limit);
    // A folder and a path that does not exist get the same sentence, each with the path as the
    // caller gave it.
    for (const fs::path& path : {folder_.path(), folder_.path() / "missing"}) {
        EXPECT_EQ(failureOf([&] { (void)reader.readIngestSource(OperatorIngestSource::file(path.string())); }),
                  "The ingest source is not a readable file: " + path.string());
    }

    // Standard input that never ends is not read past the limit.
    auto pipe = FileDescriptor::makePipe();
    ASSERT_TRUE(pipe);
    // The writer needs its own thread: a pipe holds far less than the limit, so writing and
    // reading on one thread would block as soon as the buffer is full.
    std::thread writer([&] {
        // Written without the broken-pipe signal: the reader stops reading and closes its end.
        const std::string block(65536, 's');
        // Runs until a write fails, which happens once the read end is closed. No end of input is
        // ever sent while the reader is at work, so the reader has to stop by its own count.
        while (ProtectedPipeWrite::writeResult(bytesOf(block), pipe->writeEnd.get())) {
        }
    });
    EXPECT_EQ(failureOf([&] {
                  (void)DefaultOperatorIngestSourceReader(pipe->readEnd.get()).readIngestSource(OperatorIngestSource::standardInput());
              }),
              "The ingest source exceeds the size limit: standard input");
    // This must come before the join. The writer may be blocked on a full pipe, and closing the
    // read end is what makes its write fail and its loop finish; joining first would wait for
    // ever.
    pipe->readEnd.reset();
    writer.join();
}

TEST_F(SourceReaderTest, StandardInputIsReadToItsEnd) {
    auto pipe = FileDescriptor::makePipe();
    ASSERT_TRUE(pipe);
    const std::string value = "  " + newValue + "\n";
    // The value is 30 bytes: two blanks, 27 characters and a newline. One write takes it whole,
    // and the count is checked so that a short write is not mistaken for a reader that loses
    // bytes.
    ASSERT_EQ(Descriptors::writeOnce(pipe->writeEnd.get(), value.data(), value.size()), static_cast<ssize_t>(value.size()));
    pipe->writeEnd.reset();
    // The blanks and the newline are still there, because the reader returns the raw bytes and
    // trimming belongs to the extraction.
    EXPECT_EQ(text(DefaultOperatorIngestSourceReader(pipe->readEnd.get()).readIngestSource(OperatorIngestSource::standardInput())), value);
}

// An in-memory Keychain of one service; a fault can make the next read-back see another value.
class MemoryKeychain final : public OperatorCredentialReading, public OperatorCredentialWriting {
public:
    // Keyed by account alone; the service argument is ignored by the methods below.
    std::map<std::string, std::string> items;
    bool manglesNextWrite = false;  // the next write lands changed, as a broken store would keep it
    // Counts attempts to write, mangled ones included, but not removals. Looking at the items
    // alone would not reveal a write that was undone again.
    int writes = 0;

    std::optional<SecretBytes> readOperatorCredential(std::string_view, std::string_view account) override {
        auto found = items.find(std::string(account));
        if (found == items.end()) return std::nullopt;
        return SecretBytes(bytesOf(found->second));
    }
    void writeOperatorCredential(std::string_view, std::string_view account, ByteView value) override {
        ++writes;
        std::string stored(reinterpret_cast<const char*>(value.data()), value.size());
        if (manglesNextWrite) {
            // The fault clears itself before the value is stored, so a write that puts the
            // previous value back lands unchanged. If it stayed set, the restored value would be
            // mangled as well.
            manglesNextWrite = false;
            stored += "-mangled";
        }
        items[std::string(account)] = stored;
    }
    // Removing an account that holds nothing does nothing and raises no error.
    void removeOperatorCredential(std::string_view, std::string_view account) override { items.erase(std::string(account)); }
};

class ScriptedAuthenticator final : public DeviceAuthenticationEvaluating {
public:
    bool allow = true;
    std::string refusal = "The person cancelled";
    std::vector<std::string> reasons;
    void evaluateDeviceOwner(const std::string& reason) override {
        // The reason is noted before a refusal is thrown, so a refused prompt still counts as one
        // that was shown.
        reasons.push_back(reason);
        if (!allow) throw AgentBridgeError::io(refusal);
    }
};

class IngestOperationTest : public ::testing::Test {
protected:
    // Passes the source on untrimmed and fixes the rest: standard input as the source and "zsh" as
    // the caller, both of which turn up again in the prompt and the journal.
    OperatorIngestReceipt ingest(std::string_view name, const std::string& source,
                                 const std::optional<OperatorIngestIncidentBinding>& binding = std::nullopt) {
        return operation_.ingest(name, bytesOf(source), OperatorIngestSource::standardInput(), "zsh", binding);
    }
    std::string failedIngest(std::string_view name, const std::string& source,
                             const std::optional<OperatorIngestIncidentBinding>& binding = std::nullopt) {
        return failureOf([&] { (void)ingest(name, source, binding); });
    }

    std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
    std::shared_ptr<ScriptedAuthenticator> authenticator_ = std::make_shared<ScriptedAuthenticator>();
    std::vector<OperatorAuditEntry> journal_;
    // The same Keychain object serves as reader and writer, so a read-back sees what was really
    // stored. This member comes after the three it uses: members are built in order of declaration
    // and destroyed in reverse, so the journal exists for as long as the callback that appends to
    // it.
    OperatorIngestOperation operation_{keychain_, keychain_, authenticator_, [this](const OperatorAuditEntry& entry) {
                                           journal_.push_back(entry);
                                           return true;
                                       }};
};

TEST_F(IngestOperationTest, StoresTheTrimmedValueAfterAuthenticationAndAnswersWithAValueFreeReceipt) {
    const OperatorIngestReceipt receipt = ingest(credentialName, "  " + newValue + "\n");
    // The whole text is compared, so an added field would be noticed, above all one that carries
    // the value. The byte count is that of the trimmed value, 27, not the 30 bytes handed in.
    EXPECT_EQ(BridgeJSON::encodeString(receipt.toJSON()),
              "{\"bytes\":" + std::to_string(newValue.size()) +
                  ",\"name\":\"hetzner-cloud-token\",\"readBackVerified\":true,\"status\":\"stored\"}");
    EXPECT_EQ(keychain_->items.at(account), newValue);
    // One store asks for authentication once. The check is an ASSERT because the next line reads
    // the first element.
    ASSERT_EQ(authenticator_->reasons.size(), 1u);
    // The prompt names the credential, its catalog name and where the value comes from, so the
    // person can tell what they are approving.
    EXPECT_EQ(authenticator_->reasons[0],
              "Store the Hetzner Cloud API token (hetzner-cloud-token) from standard input in the operator key store");
    ASSERT_EQ(journal_.size(), 1u);
    EXPECT_EQ(journal_[0].outcome, OperatorAuditOutcome::success);
    EXPECT_EQ(journal_[0].lane, OperatorAuditLane::ingest);
    EXPECT_EQ(journal_[0].caller, "zsh");
}

TEST_F(IngestOperationTest, AValueThatDoesNotReadBackLeavesThePreviousValueInPlace) {
    keychain_->items[account] = oldValue;
    // The new value lands with "-mangled" appended, the read-back differs, and the old value is
    // written back through the same Keychain, by then without the fault.
    keychain_->manglesNextWrite = true;
    EXPECT_EQ(failedIngest(credentialName, newValue),
              "The operator credential could not be stored: The credential could not be read back after storing; the previous value "
              "is back in place");
    EXPECT_EQ(keychain_->items.at(account), oldValue);
    // The failed write and the restoring one together leave a single journal entry, with the
    // failure as its outcome.
    ASSERT_EQ(journal_.size(), 1u);
    EXPECT_EQ(journal_[0].outcome, OperatorAuditOutcome::keychainError);
}

TEST_F(IngestOperationTest, AValueThatDoesNotReadBackIsRemovedWhenNothingWasStoredBefore) {
    keychain_->manglesNextWrite = true;
    EXPECT_EQ(failedIngest(credentialName, newValue),
              "The operator credential could not be stored: The credential could not be read back after storing; no value is "
              "stored for it now");
    // With no earlier value to restore, the mangled one has to be removed; otherwise later reads
    // would return a credential that was reported as not stored.
    EXPECT_TRUE(keychain_->items.empty());
}

TEST_F(IngestOperationTest, RefusalsBeforeTheStoreTouchNothingAndAuditOnce) {
    struct Case {
        const char* situation;
        std::string name;
        std::string source;
        bool allow;
        std::optional<OperatorIngestIncidentBinding> binding;
        std::string failure;
        OperatorAuditOutcome outcome;
        // Whether the device-owner check is reached. The rows that fail earlier allow
        // authentication, so an unset flag here shows that the refusal came before the prompt and
        // the person was not disturbed for a store that could not succeed.
        bool asked;
        // What the device-owner check throws when it does not allow.
        std::string refusal = "The person cancelled";
    };
    // Builds a binding whose lookup gives the incident, gives nothing for one the register does
    // not know, or throws when the register is unreadable. The lookup captures by copy because it
    // outlives this call and its arguments. The recorder does nothing, as these rows end before a
    // value is stored.
    auto binding = [](std::optional<OperatorIngestIncident> incident, bool readable = true) {
        return OperatorIngestIncidentBinding{"inc-20260817-7b9056af",
                                             [=](const std::string&) -> std::optional<OperatorIngestIncident> {
                                                 if (!readable) throw AgentBridgeError::io("The register is damaged");
                                                 return incident;
                                             },
                                             [](const std::string&, ByteView) {}};
    };
    // Each row breaks one condition and leaves the others in order, so the sentence and the
    // outcome can be traced to that condition. The unreadable register keeps its cause in the
    // sentence, while "The person cancelled" is replaced by a general one.
    const std::vector<Case> cases = {
        {"an unknown name", "nope", newValue, true, std::nullopt,
         "Unknown operator credential 'nope'; expected one of: ", OperatorAuditOutcome::unknownCredential, false},
        {"a credential not declared ingestible", "release-signing", newValue, true, std::nullopt,
         "The release-signing operator credential is not declared ingestible in the catalog", OperatorAuditOutcome::policyRefused, false},
        {"a value too short for the format", credentialName, "short", true, std::nullopt,
         "The ingested value does not meet the Hetzner Cloud API token format rules", OperatorAuditOutcome::invalidValue, false},
        {"a source that is not UTF-8", credentialName, "\xff", true, std::nullopt, "The ingest source is not valid UTF-8",
         OperatorAuditOutcome::sourceError, false},
        {"an unknown incident", credentialName, newValue, true, binding(std::nullopt),
         "No incident inc-20260817-7b9056af has been opened in the register, so this store cannot supersede it",
         OperatorAuditOutcome::policyRefused, false},
        {"a resolved incident", credentialName, newValue, true, binding(OperatorIngestIncident{"inc-20260817-7b9056af", "HCLOUD", true}),
         "Incident inc-20260817-7b9056af is already closed; a resolved incident does not take a replacement record",
         OperatorAuditOutcome::policyRefused, false},
        {"an unreadable register", credentialName, newValue, true, binding(std::nullopt, false),
         "The incident register could not be read: The register is damaged", OperatorAuditOutcome::policyRefused, false},
        {"a cancelled authentication", credentialName, newValue, false, std::nullopt, "Device authentication failed or was cancelled",
         OperatorAuditOutcome::authenticationFailed, true},
        // A refusal that tells the person what to do keeps its sentence.
        {"another program in the agent's place", credentialName, newValue, false, std::nullopt, DeviceOwnerRefusal::slotTaken,
         OperatorAuditOutcome::authenticationFailed, true, DeviceOwnerRefusal::slotTaken},
    };
    for (const Case& c : cases) {
        // The rows share one fixture, so what the previous row left behind is cleared first; a
        // leftover journal entry or prompt would be counted against the next row.
        keychain_->items.clear();
        keychain_->writes = 0;
        journal_.clear();
        authenticator_->reasons.clear();
        authenticator_->allow = c.allow;
        authenticator_->refusal = c.refusal;
        const std::string failure = failedIngest(c.name, c.source, c.binding);
        // A prefix is compared because the sentence for an unknown name goes on with the list of
        // expected names.
        EXPECT_TRUE(failure.starts_with(c.failure)) << c.situation << ": " << failure;
        EXPECT_EQ(keychain_->writes, 0) << c.situation;
        // Exactly one entry, even for a refusal. ASSERT ends the test here, since the next line
        // would otherwise read from an empty journal.
        ASSERT_EQ(journal_.size(), 1u) << c.situation;
        EXPECT_EQ(journal_[0].outcome, c.outcome) << c.situation;
        EXPECT_EQ(authenticator_->reasons.empty(), !c.asked) << c.situation;
    }
}

TEST_F(IngestOperationTest, AnOpenIncidentIsNamedInThePromptAndAFailedRecordIsReportedNotFatal) {
    std::string recordedId;
    OperatorIngestIncidentBinding binding{"inc-20260817-7b9056af",
                                          [](const std::string& id) -> std::optional<OperatorIngestIncident> {
                                              return OperatorIngestIncident{id, "HCLOUD_TOKEN", false};
                                          },
                                          [&](const std::string& id, ByteView) {
                                              recordedId = id;
                                              throw AgentBridgeError::io(std::string(450, 'r'));
                                          }};
    // The call returns a receipt instead of throwing: by the time the record fails the value is
    // already stored, and an error would suggest that it is not.
    const OperatorIngestReceipt receipt = ingest(credentialName, newValue, binding);
    EXPECT_TRUE(authenticator_->reasons.at(0).ends_with(
        ", and record it as the replacement for the HCLOUD_TOKEN credential on incident inc-20260817-7b9056af"));
    EXPECT_EQ(recordedId, "inc-20260817-7b9056af");
    EXPECT_EQ(receipt.supersedesIncident, "inc-20260817-7b9056af");
    EXPECT_EQ(receipt.incidentSupersedeRecorded, false);
    // The 450 characters of the error are cut to 400, so a long failure text cannot swell the
    // receipt.
    EXPECT_EQ(receipt.incidentBindingFailed, std::string(400, 'r'));
    // The failed record does not undo the store; the new value stays in the Keychain.
    EXPECT_EQ(keychain_->items.at(account), newValue);
}

}  // namespace
}  // namespace vantle
