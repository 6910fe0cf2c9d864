/*
 * Checks the 24-word recovery phrase codec: a 32-byte root is encoded to words and decoded back,
 * bad input is matched to a specific error case, and the bundled word list is held to its
 * integrity contract. Refusals go through mnemonicErrorOf, which turns a thrown error into a value
 * that can be compared. Because a process keeps its first verdict on the list, a bad list is tried
 * in a separate process: runAlteredResourceProcess copies this executable next to a changed
 * resource folder and runs the disabled test there, and the exit status carries the result back.
 */
#include "VantleRecoveryProtocol/MnemonicRecovery.h"

#include "VantlePlatform/Files/BundleResources.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vantle;
using Case = RecoveryMnemonicError::Case;

namespace {

std::string phraseOf(ByteView root) {
    const SecretBytes phrase = RecoveryMnemonic::encode(root);
    return stringOf(phrase.exposedView());
}

// Gives the error case, or nullopt when nothing was thrown, so a missing refusal shows up as a
// failed comparison. Exceptions of another type pass through and fail the calling test.
template <typename F>
std::optional<Case> mnemonicErrorOf(F&& operation) {
    try {
        operation();
    } catch (const RecoveryMnemonicError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Stream extraction skips runs of whitespace, so leading, trailing and doubled spaces vanish here.
// Phrases that are wrong in their spacing must therefore be built as text and not by way of split.
std::vector<std::string> split(const std::string& phrase) {
    std::vector<std::string> words;
    std::istringstream in(phrase);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// Reads the list from the source tree and not from the bundle, so it stays the true list even in
// the child process whose bundled copy was altered.
Bytes shippedWordlist() { return vantle::testing::readBytes(std::filesystem::path(VANTLE_SOURCE_DIR) / "Resources" / "bip39-english.txt"); }

}  // namespace

TEST(RecoveryMnemonic, EncodesTheReferenceVectors) {
    // Published BIP-39 English vectors for 256-bit entropy.
    const std::vector<std::pair<std::uint8_t, std::string>> vectors = {
        {0x00,
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art"},
        {0x7f,
         "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful "
         "legal winner thank year wave sausage worth title"},
        {0x80,
         "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor "
         "acoustic avoid letter advice cage absurd amount doctor acoustic bless"},
        {0xff, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote"},
    };
    for (const auto& [fill, phrase] : vectors) {
        const Bytes root(32, fill);
        EXPECT_EQ(phraseOf(root), phrase) << int(fill);
        EXPECT_TRUE(RecoveryMnemonic::decode(phrase).equals(root)) << int(fill);
    }
    // Ties the first vector to the list: 24 words of 11 bits hold 256 root bits and 8 checksum
    // bits, so the last word is 3 root bits followed by the checksum. For the zero root those 3
    // bits are 0, which makes the word's index, 102, the checksum byte itself.
    EXPECT_EQ(RecoveryMnemonic::wordlist()[102], "art");
}

TEST(RecoveryMnemonic, DecodingTheEncodingGivesTheRootBack) {
    for (int i = 0; i < 200; ++i) {
        const SecretBytes root = RecoveryMnemonic::generate();
        ASSERT_EQ(root.size(), 32u);
        const std::string phrase = phraseOf(root.exposedView());
        EXPECT_EQ(split(phrase).size(), 24u);
        EXPECT_TRUE(RecoveryMnemonic::decode(phrase).equals(root));
    }
}

TEST(RecoveryMnemonic, GenerateGivesDifferentRoots) {
    const SecretBytes a = RecoveryMnemonic::generate();
    const SecretBytes b = RecoveryMnemonic::generate();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_FALSE(a.equals(b));
}

// The 16-byte length is a valid entropy size in BIP-39 but is refused here, because this protocol
// accepts 32-byte roots only. 31 and 33 are the nearest misses on each side.
TEST(RecoveryMnemonic, EncodeRefusesRootsThatAreNot32Bytes) {
    for (std::size_t length : {0u, 16u, 31u, 33u, 64u}) {
        const Bytes root(length, 1);
        EXPECT_EQ(mnemonicErrorOf([&] { RecoveryMnemonic::encode(root); }), Case::entropyLength) << length;
    }
}

// Pins the order of the checks: the shape of the text first, then the lookup of each word, then
// the checksum. Each row passes the checks before the one it is meant to trip.
TEST(RecoveryMnemonic, DecodeRefusalsComeInTheirOrder) {
    const std::string valid = phraseOf(Bytes(32, 0x7f));
    std::vector<std::string> words = split(valid);

    // These variants start from "legal winner thank year wave sausage ...", so index 3 is "year"
    // and index 5 is "sausage". "vantle" is lower-case ASCII, which lets it pass the shape check
    // and fail only at lookup.
    std::vector<std::string> upper = words;
    upper[3] = "YEAR";
    std::vector<std::string> unknown = words;
    unknown[5] = "vantle";
    std::vector<std::string> twentyThree(words.begin(), words.begin() + 23);
    std::vector<std::string> changedLast = words;
    changedLast[23] = "abandon";

    struct Row {
        std::string situation;
        std::string phrase;
        Case expected;
    };
    // Position 5 is the space after "legal". Doubling it in the 23-word phrase gives 24 pieces,
    // one of them empty, so the count is right and the empty piece is reported as an unknown word.
    // A line feed or digit at the end leaves 24 pieces, so the character rule has to catch those.
    const std::vector<Row> rows = {
        {"one word in upper case", join(upper), Case::nonCanonicalPhrase},
        {"trailing line feed", valid + "\n", Case::nonCanonicalPhrase},
        {"trailing space gives 25 pieces", valid + " ", Case::nonCanonicalPhrase},
        {"leading space gives 25 pieces", " " + valid, Case::nonCanonicalPhrase},
        {"tab between words", join(words).replace(5, 1, "\t"), Case::nonCanonicalPhrase},
        {"digit", valid + "1", Case::nonCanonicalPhrase},
        {"non-ASCII letter", valid.substr(0, valid.size() - 1) + "\xc3\xa9", Case::nonCanonicalPhrase},
        {"twenty-three words", join(twentyThree), Case::nonCanonicalPhrase},
        {"twenty-five words", valid + " legal", Case::nonCanonicalPhrase},
        {"empty text", "", Case::nonCanonicalPhrase},
        {"twenty-three words with one doubled space", join(twentyThree).replace(5, 1, "  "), Case::unknownWord},
        {"a word outside the list", join(unknown), Case::unknownWord},
        {"a prefix of a list word", join(words).replace(0, 5, "lega"), Case::unknownWord},
        {"last word changed to another list word", join(changedLast), Case::checksum},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(mnemonicErrorOf([&] { RecoveryMnemonic::decode(row.phrase); }), row.expected) << row.situation;
    }
}

TEST(RecoveryMnemonic, ChecksumCatchesMostSingleWordChanges) {
    // The last word carries 3 bits of root and 8 bits of checksum: of its 2048 replacements
    // exactly 8 (one per root-bit value) decode, and only the original gives this root.
    const Bytes root(32, 0x80);
    std::vector<std::string> words = split(phraseOf(root));
    int decoded = 0;
    for (const std::string& candidate : RecoveryMnemonic::wordlist()) {
        words[23] = candidate;
        try {
            const SecretBytes other = RecoveryMnemonic::decode(join(words));
            ++decoded;
            // The eight phrases that decode differ in the last 3 root bits. The root ends in 0x80,
            // whose low 3 bits are 000, and "bless" is the word that carries them with the right
            // checksum.
            EXPECT_EQ(other.equals(root), candidate == "bless");
        } catch (const RecoveryMnemonicError& error) {
            EXPECT_EQ(error.kind(), Case::checksum);
        }
    }
    EXPECT_EQ(decoded, 8);
}

TEST(RecoveryMnemonic, ErrorSentences) {
    const std::vector<std::pair<Case, std::string>> sentences = {
        {Case::entropyLength, "Recovery roots must contain exactly 32 bytes"},
        {Case::nonCanonicalPhrase, "A v1 recovery phrase must be exactly 24 canonical English words"},
        {Case::unknownWord, "The recovery phrase contains a word outside the pinned English list"},
        {Case::checksum, "The recovery phrase checksum is invalid"},
        {Case::wordlist, "The bundled recovery word list failed its integrity contract"},
    };
    for (const auto& [kind, sentence] : sentences) EXPECT_EQ(RecoveryMnemonicError(kind).what(), sentence);
}

TEST(RecoveryMnemonicWordlist, IsLoadedOncePerProcessFromAnyThread) {
    std::vector<const std::vector<std::string>*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector is never resized meanwhile, so no lock
    // is needed; the joins below make the slots readable. Equal addresses show that the callers
    // share one list object.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &RecoveryMnemonic::wordlist(); });
    for (std::thread& thread : threads) thread.join();
    for (const auto* list : seen) EXPECT_EQ(list, seen[0]);
    ASSERT_EQ(seen[0]->size(), 2048u);
    EXPECT_EQ(seen[0]->front(), "abandon");
    EXPECT_EQ(seen[0]->back(), "zoo");
}

TEST(RecoveryMnemonicWordlist, IntegrityContractRefusesAlteredLists) {
    const Bytes shipped = shippedWordlist();
    ASSERT_EQ(RecoveryMnemonic::detail::validatedWordlist(shipped).size(), 2048u);

    const std::string text = stringOf(shipped);
    std::string oneLineChanged = text;
    // "abandom" has the same length as "abandon" and still sorts first, so size, word count and
    // order are unchanged and only a check of the content can notice it. The extra word "zzz"
    // likewise sorts after "zoo".
    oneLineChanged.replace(0, 7, "abandom");
    std::string noFinalLineFeed = text.substr(0, text.size() - 1);
    std::string crlf;
    for (char c : text) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);

    const std::vector<std::pair<std::string, std::string>> altered = {
        {"one line changed", oneLineChanged},
        {"no final line feed", noFinalLineFeed},
        {"CRLF line ends", crlf},
        {"extra word", text + "zzz\n"},
        {"empty", ""},
    };
    for (const auto& [situation, bytes] : altered) {
        EXPECT_EQ(mnemonicErrorOf([&] { RecoveryMnemonic::detail::validatedWordlist(bytesOf(bytes)); }), Case::wordlist) << situation;
    }
}

// Runs only inside a copy of this executable whose bundle resources were altered (see below).
TEST(RecoveryMnemonicWordlistProcess, DISABLED_EveryCallFailsAndTheLoadIsNotRetried) {
    // This is the valid phrase of the zero root, so a refusal can only come from the list. It
    // cannot be made with phraseOf, since encode needs the list and throws in this process.
    const SecretBytes phrase = [] {
        // A phrase typed by hand: nothing needs the list to build it.
        std::string text;
        for (int i = 0; i < 23; ++i) text += "abandon ";
        text += "art";
        return SecretBytes(bytesOf(text));
    }();
    EXPECT_EQ(mnemonicErrorOf([] { RecoveryMnemonic::wordlist(); }), Case::wordlist);
    EXPECT_EQ(mnemonicErrorOf([] { RecoveryMnemonic::encode(Bytes(32, 0)); }), Case::wordlist);
    EXPECT_EQ(mnemonicErrorOf([&] { RecoveryMnemonic::decode(stringOf(phrase.exposedView())); }), Case::wordlist);
    // Argument checks that come before the list still answer first.
    EXPECT_EQ(mnemonicErrorOf([] { RecoveryMnemonic::encode(Bytes(31, 0)); }), Case::entropyLength);
    EXPECT_EQ(mnemonicErrorOf([] { RecoveryMnemonic::decode("Abandon"); }), Case::nonCanonicalPhrase);

    // Put the true list in place: the process keeps its first verdict.
    const Bytes shipped = shippedWordlist();
    // Creates the file when it was missing and replaces it when it was altered. The temporary
    // stream closes at the end of the statement, so the true list is on disk before the next call.
    // The failures that follow show that the failed load is remembered; a plain function-local
    // static would run its initializer again after an exception.
    std::ofstream(BundleResources::path(RecoveryMnemonic::wordlistResourceName), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(shipped.data()), static_cast<std::streamsize>(shipped.size()));
    EXPECT_EQ(mnemonicErrorOf([] { RecoveryMnemonic::encode(Bytes(32, 0)); }), Case::wordlist);
    EXPECT_EQ(mnemonicErrorOf([] { RecoveryMnemonic::wordlist(); }), Case::wordlist);
}

namespace {

// Copies this test executable into a fresh bundle-like tree (bin/ and Resources/), lets
// `prepare` set up the resources, and runs the disabled test above there. True when it passed.
bool runAlteredResourceProcess(const std::function<void(const std::filesystem::path&)>& prepare) {
    const vantle::testing::TemporaryFolder temporary("vantle-mnemonic");
    const std::filesystem::path& root = temporary.path();
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "Resources");
    const std::filesystem::path executable = root / "bin" / "MnemonicRecoveryTests";
    // Copying the real file gives the child its own /proc/self/exe path inside the temporary tree,
    // next to the prepared Resources folder.
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), executable);
    prepare(root / "Resources");

    // A new program image is needed because this process may already hold a loaded list. If execve
    // fails, the child leaves through _exit, which skips the parent's exit handlers and buffered
    // output, and 127 counts as a failure.
    const pid_t child = ::fork();
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        // The filter must match the disabled test's full name, because googletest by default
        // reports success when a filter selects nothing.
        const char* argv[] = {executable.c_str(), "--gtest_also_run_disabled_tests",
                              "--gtest_filter=RecoveryMnemonicWordlistProcess.DISABLED_EveryCallFailsAndTheLoadIsNotRetried", nullptr};
        // The empty environment keeps googletest variables of the outer run, such as filters,
        // sharding or output files, from changing what the child does.
        const char* envp[] = {nullptr};
        ::execve(executable.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(127);
    }
    int status = 0;
    // A failed fork gives -1 and yields false without waiting. A child ended by a signal also
    // yields false, since WIFEXITED does not hold for it.
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(RecoveryMnemonicWordlist, AlteredResourceFailsEveryCallOfTheProcess) {
    EXPECT_TRUE(runAlteredResourceProcess([](const std::filesystem::path& resources) {
        std::string text = stringOf(shippedWordlist());
        // The line feeds around "art" make the search match the whole line and not the end of a
        // longer word; the + 1 steps over the first one. The replacement keeps the file size the
        // same.
        text.replace(text.find("\nart\n") + 1, 3, "arx");
        std::ofstream(resources / "bip39-english.txt", std::ios::binary) << text;
    }));
}

TEST(RecoveryMnemonicWordlist, MissingResourceFailsEveryCallOfTheProcess) {
    // With nothing prepared, the Resources folder stays empty, and a list that cannot be read must
    // give the same error case as one with wrong content.
    EXPECT_TRUE(runAlteredResourceProcess([](const std::filesystem::path&) {}));
}
