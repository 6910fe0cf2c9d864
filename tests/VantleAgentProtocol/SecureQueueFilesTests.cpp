/*
 * Checks that queue folders and request files end up private, and that result documents reach a
 * descriptor byte for byte. The queue tests work inside a temporary folder and read modes with
 * lstat, so a link is seen as a link and not as its target. The output tests write to a pipe or a
 * plain file and compare with BridgeJSON::encodeString of the same document plus a line feed,
 * which makes the ordinary encoder the reference for the piecewise one. Refused input is checked
 * twice over: by the false result and by what reached the output.
 */
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleDocuments/SecureQueueFiles.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// lstat looks at the path itself, and the mask drops the file-type bits, so a private folder
// compares equal to 0700. If lstat fails, the expectation fails and the zeroed status gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(SecureQueueFiles, SecureDirectoryCreatesTightensAndKeeps) {
    TemporaryFolder temp{"vt-queue"};
    // None of the three folders exists yet, so the call has to create the parents as well as the
    // last one.
    const auto chain = temp.path() / "a" / "b" / "AgentBridge";
    SecureQueueFiles::secureDirectory(chain);
    EXPECT_EQ(modeOf(chain), 0700u);

    const auto wide = temp.path() / "wide";
    // create_directory is subject to the umask; the chmod after it gives exactly 0755 whatever the
    // umask of the test run.
    fs::create_directory(wide);
    ::chmod(wide.c_str(), 0755);
    SecureQueueFiles::secureDirectory(wide);
    EXPECT_EQ(modeOf(wide), 0700u);
    // A second call on a folder already at 0700 must succeed and leave the mode alone.
    SecureQueueFiles::secureDirectory(wide);
    EXPECT_EQ(modeOf(wide), 0700u);
}

TEST(SecureQueueFiles, SecureDirectoryRefusesLinksAndFiles) {
    TemporaryFolder temp{"vt-queue"};
    const auto real = temp.path() / "real";
    SecureQueueFiles::secureDirectory(real);
    const auto link = temp.path() / "link";
    const auto file = temp.path() / "file";
    // The link points at a folder that passes on its own, so a refusal can come from the link
    // alone.
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    SecureQueueFiles::writeSecure(viewOf("x"), file);
    for (const auto& path : {link, file}) {
        try {
            SecureQueueFiles::secureDirectory(path);
            ADD_FAILURE() << path;
        } catch (const DocumentRuleError& error) {
            EXPECT_EQ(error.kind(), DocumentRuleError::Case::io);
            // The message names the path as it was passed: the link, not its target.
            EXPECT_EQ(std::string(error.what()), "Agent bridge path is not a secure directory: " + path.string());
        }
    }
}

TEST(SecureQueueFiles, WriteSecureReplacesWholeAtSixHundred) {
    TemporaryFolder temp{"vt-queue"};
    const auto file = temp.path() / "request.json";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0666));
    ::chmod(file.c_str(), 0666);
    // The file stands at 0666 and first receives the longer text. A write that reused it without
    // truncating would leave the tail of that text behind the "{}", and one that kept the old mode
    // would fail the 0600 check.
    SecureQueueFiles::writeSecure(viewOf("a much longer first document"), file);
    SecureQueueFiles::writeSecure(viewOf("{}"), file);
    EXPECT_EQ(stringOf(PrivateFiles::read(file, 100)), "{}");
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(SecureQueueFiles, HoldsRequestLooksForVisibleJsonOnly) {
    TemporaryFolder temp{"vt-queue"};
    const auto hidden = temp.path() / "hidden";
    const auto upper = temp.path() / "upper";
    const auto visible = temp.path() / "visible";
    for (const auto& folder : {hidden, upper, visible}) fs::create_directory(folder);
    // Two near misses and one real request: a name that starts with a dot, an extension in
    // capitals, and a plain req.json.
    SecureQueueFiles::writeSecure(viewOf("{}"), hidden / ".pending.json");
    SecureQueueFiles::writeSecure(viewOf("{}"), upper / "req.JSON");
    SecureQueueFiles::writeSecure(viewOf("{}"), visible / "req.json");
    // A folder that does not exist counts as holding nothing and raises no error. Swapping the
    // last folder for the visible one turns the answer to true, so the search goes on past folders
    // without a match.
    EXPECT_FALSE(SecureQueueFiles::holdsRequest({temp.path() / "missing", hidden, upper}));
    EXPECT_TRUE(SecureQueueFiles::holdsRequest({temp.path() / "missing", hidden, visible}));
}

TEST(LaneResultOutput, WritesOneEncodedDocumentAndALineFeed) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The document is far smaller than a pipe's buffer, so the write completes although nothing is
    // reading yet.
    EXPECT_TRUE(LaneResultOutput::write(BridgeJSONValue::object().set("ok", true).set("path", "/a"), ends[1]));
    ::close(ends[1]);
    char buffer[64] = {};
    ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    ::close(ends[0]);
    // The encoder writes a slash as \/. A failed read gives an empty string here instead of a
    // negative length.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "{\"ok\":true,\"path\":\"\\/a\"}\n");
}

// What a descriptor received, read to its end from a file the writer wrote.
std::string listedOutput(const BridgeJSONValue& head, std::string_view key, const std::vector<BridgeJSONValue>& elements,
                         std::size_t pieceBytes, bool* answered) {
    // A new folder for each call means the file starts out empty, so opening it needs no O_TRUNC.
    TemporaryFolder temp{"vt-listed"};
    const fs::path file = temp.path() / "out";
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The ASSERT macros return without a value, so a function that returns a string has to use
    // EXPECT.
    EXPECT_GE(descriptor, 0);
    *answered = LaneResultOutput::writeListed(
        head, key, elements.size(), [&](std::size_t index) { return elements.at(index); }, descriptor, pieceBytes);
    ::close(descriptor);
    return testing::readText(file);
}

// The listed document is byte for byte the whole one, wherever its list's key sorts among the
// other members, however small the pieces and whether the list is empty; a head that is no
// object, or that holds the key, and an element that cannot be encoded are refused.
TEST(LaneResultOutput, AListedDocumentIsTheWholeDocumentsBytesPieceByPiece) {
    std::vector<BridgeJSONValue> elements;
    for (int n = 0; n < 40; ++n)
        elements.push_back(BridgeJSONValue::object().set("id", "inc-" + std::to_string(n)).set("at", n).set("path", "/é\"\n"));
    const BridgeJSONValue head = BridgeJSONValue::object().set("count", 40).set("riskFileSource", "none").set("status", "ok");
    // Against the head's count, riskFileSource and status, "a" sorts before them all, "count0"
    // right after count, "incidents" before riskFileSource and "zz" last. Five keys, three piece
    // sizes and three lengths give 45 documents.
    for (const std::string key : {"a", "incidents", "zz", "count0", ""}) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{100}, LaneResultOutput::listPieceBytes}) {
            for (const std::size_t length : {std::size_t{0}, std::size_t{1}, elements.size()}) {
                const std::vector<BridgeJSONValue> listed(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(length));
                // The reference is built with the ordinary set, so the place of the list among the
                // members is the encoder's own and not assumed here.
                BridgeJSONValue whole = head;
                whole.set(key, BridgeJSONValue(listed));
                bool answered = false;
                EXPECT_EQ(listedOutput(head, key, listed, piece, &answered), BridgeJSON::encodeString(whole) + "\n")
                    << "key " << key << ", piece " << piece << ", " << length << " elements";
                EXPECT_TRUE(answered);
            }
        }
    }
    bool answered = true;
    EXPECT_EQ(listedOutput(BridgeJSONValue::array(), "incidents", elements, 100, &answered), "");
    EXPECT_FALSE(answered);
    EXPECT_EQ(listedOutput(head, "count", elements, 100, &answered), "");
    EXPECT_FALSE(answered);
    // Text that is not UTF-8 in an element: within the first piece nothing is written; past it,
    // the document is cut short before that element, never closed.
    std::vector<BridgeJSONValue> broken = elements;
    // The byte 0xff cannot occur in UTF-8, so this element fails to encode. It is the last of 40,
    // which leaves 39 good ones before it.
    broken.back() = BridgeJSONValue(std::string("\xff"));
    EXPECT_EQ(listedOutput(head, "incidents", broken, LaneResultOutput::listPieceBytes, &answered), "");
    EXPECT_FALSE(answered);
    // The 39 good elements take over 30 bytes each, far more than one piece of 100 bytes, so part
    // of the document has gone out before the bad one is reached.
    const std::string cut = listedOutput(head, "incidents", broken, 100, &answered);
    EXPECT_FALSE(answered);
    BridgeJSONValue whole = head;
    whole.set("incidents", BridgeJSONValue(elements));
    const std::string full = BridgeJSON::encodeString(whole) + "\n";
    EXPECT_FALSE(cut.empty());
    // The last element, the members after the list and the closing characters come to about 80
    // bytes, so a properly cut text is more than 64 bytes short. What was written must still match
    // the good document from its first byte.
    EXPECT_LT(cut.size(), full.size() - 64);
    EXPECT_TRUE(full.starts_with(cut));
}

// A failed list says whether any of it went out, so that its writer can end the output with an
// error document of its own: alone when nothing was written, on a line after the cut document
// otherwise, with the encoder's sentence for an element that cannot be encoded.
TEST(LaneResultOutput, AFailedListSaysWhetherAnyOfItWentOutAndWhy) {
    std::vector<BridgeJSONValue> elements(40, BridgeJSONValue::object().set("id", "inc-0000000000"));
    elements.back() = BridgeJSONValue(std::string("\xff"));
    std::string sentence;
    // The expected sentence is taken from the encoder at run time, so a change of its wording does
    // not break this test.
    try {
        (void)BridgeJSON::encodeString(elements.back());
    } catch (const std::exception& error) {
        sentence = error.what();
    }
    // An empty sentence would mean that the encoder accepted the element, and the comparisons
    // below would prove nothing.
    ASSERT_FALSE(sentence.empty());
    const BridgeJSONValue head = BridgeJSONValue::object().set("status", "ok");
    TemporaryFolder temp{"vt-listed-failure"};
    const fs::path file = temp.path() / "out";
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    const auto element = [&](std::size_t index) { return elements.at(index); };
    // The list is the same in both rounds and the piece size decides. A good element is 23 bytes,
    // 24 with its comma, so 39 of them make 936 bytes: many pieces of 100, but less than the first
    // piece of listPieceBytes.
    for (const auto& [piece, begun] : {std::pair{LaneResultOutput::listPieceBytes, false}, std::pair{std::size_t{100}, true}}) {
        LaneResultOutput::ListedFailure failure;
        EXPECT_FALSE(LaneResultOutput::writeListed(head, "incidents", elements.size(), element, failure, descriptor, piece));
        EXPECT_EQ(failure.begun, begun) << "pieces of " << piece;
        EXPECT_EQ(failure.message, sentence);
    }
    // The record is filled with old values first: a refusal must overwrite both fields, or a
    // caller that reuses the record would report the earlier failure.
    LaneResultOutput::ListedFailure refused{.begun = true, .message = "left over"};
    EXPECT_FALSE(LaneResultOutput::writeListed(BridgeJSONValue::array(), "incidents", 0, element, refused, descriptor));
    EXPECT_FALSE(refused.begun);
    EXPECT_EQ(refused.message, "The listed document's head is not an object without its list");
    ::close(descriptor);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    LaneResultOutput::ListedFailure gone;
    EXPECT_FALSE(LaneResultOutput::writeListed(
        head, "list", 3, [](std::size_t index) { return BridgeJSONValue(index); }, gone, ends[1], 1));
    ::close(ends[1]);
    // No reader can have received a byte, yet begun is true: it tells that output was started, not
    // that it arrived.
    EXPECT_TRUE(gone.begun);
    EXPECT_EQ(gone.message, "The listed document could not be written in full");
}

// A document with several lists is the whole document's bytes too, whichever order the lists are
// given in and wherever their keys sort among the head's members (two lists side by side among
// them, one before all and one after all); a head holding a list's key, or two lists of one key,
// are refused before anything is written.
TEST(LaneResultOutput, ADocumentWithSeveralListsIsTheWholeDocumentsBytes) {
    const BridgeJSONValue head = BridgeJSONValue::object().set("counts", 3).set("note", "n").set("status", "ok");
    // Makes count objects with ids from base upwards. The first list gets 0 to 19 and the second
    // 100 to 102, so elements put into the wrong list would show.
    const auto numbers = [](std::size_t count, int base) {
        std::vector<BridgeJSONValue> items;
        for (std::size_t n = 0; n < count; ++n) items.push_back(BridgeJSONValue::object().set("id", base + static_cast<int>(n)));
        return items;
    };
    TemporaryFolder temp{"vt-listed-several"};
    const auto written = [&](const std::vector<LaneResultOutput::Listed>& lists, bool& answered) {
        const fs::path file = temp.path() / "out";
        std::error_code ignored;
        // The path is used again for each document. Without the removal, the tail of a longer
        // earlier document would stay behind a shorter one, and a refused document would seem to
        // have written something.
        fs::remove(file, ignored);
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(descriptor, 0);
        LaneResultOutput::ListedFailure failure;
        // The 20 elements of the first list take 190 bytes with their commas, so with pieces of 64
        // bytes one list spans several pieces.
        answered = LaneResultOutput::writeListed(head, lists, failure, descriptor, 64);
        ::close(descriptor);
        return testing::readText(file);
    };
    for (const auto& keys :
         std::vector<std::vector<std::string>>{{"liveLeaks", "unresolved"}, {"unresolved", "liveLeaks"}, {"a", "zz"}, {"nota", "notb"}}) {
        std::vector<std::vector<BridgeJSONValue>> elements;
        std::vector<LaneResultOutput::Listed> lists;
        BridgeJSONValue whole = head;
        for (std::size_t at = 0; at < keys.size(); ++at) elements.push_back(numbers(at == 0 ? 20 : 3, static_cast<int>(at) * 100));
        for (std::size_t at = 0; at < keys.size(); ++at) {
            whole.set(keys[at], BridgeJSONValue(elements[at]));
            // The lambda holds a reference to elements and its own copy of at. The vector is
            // declared outside this loop, so it is still alive when written calls the lambdas.
            lists.push_back({keys[at], elements[at].size(), [&elements, at](std::size_t index) { return elements[at].at(index); }});
        }
        bool answered = false;
        EXPECT_EQ(written(lists, answered), BridgeJSON::encodeString(whole) + "\n") << keys[0] << ", " << keys[1];
        EXPECT_TRUE(answered);
    }
    const auto none = [](std::size_t) { return BridgeJSONValue(0); };
    // The callback could deliver its element, so the refusal rests on the keys: note is already in
    // the head, and list is given twice.
    for (const auto& keys : std::vector<std::vector<std::string_view>>{{"a", "note"}, {"list", "list"}}) {
        bool answered = true;
        EXPECT_EQ(written({{keys[0], 1, none}, {keys[1], 1, none}}, answered), "") << keys[0] << ", " << keys[1];
        EXPECT_FALSE(answered);
    }
}

TEST(LaneResultOutput, AClosedReaderIsAFailureNotASignal) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // A write to a pipe without a reader raises SIGPIPE, which by default ends the process.
    // Reaching the result at all shows that the writer turned it into a plain failure.
    EXPECT_FALSE(LaneResultOutput::write(BridgeJSONValue::object(), ends[1]));
    EXPECT_FALSE(LaneResultOutput::writeListed(
        BridgeJSONValue::object(), "list", 3, [](std::size_t index) { return BridgeJSONValue(index); }, ends[1], 1));
    ::close(ends[1]);
}

}  // namespace
}  // namespace vantle
