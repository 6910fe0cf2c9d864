/*
 * Drives the helper's model for recovery phrases through its create and record flows, with the
 * test itself playing the app's end of the connection. Each flow test builds a run, which sends
 * the phrase request, then builds the model on the helper's end and types words into it. The final
 * confirm call exchanges messages with the app's end, so a second thread answers while the call
 * runs on the test thread. Status, step and mismatch state are checked between calls.
 */
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "support/RecoveryHelperAppEnd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <thread>

namespace vantle {
namespace {

using Result = RecoveryProcessCompletionResult;

// The app's end of one phrase run (the test plays it) and the helper's connection.
struct PhraseRun : testing::RecoveryHelperAppEnd {
    // Initialised before the constructor body sends it, and kept so that a test can check that the
    // root comes back for the same domain.
    const PhraseRootDomain domain{"acme-app"};

    // The request goes out while the run is being built, so it is sent before any model exists on
    // the helper's end.
    explicit PhraseRun(RecoveryIsolationPurpose purpose) : RecoveryHelperAppEnd(purpose) {
        main->send(RecoveryProcessPhraseRequestPayload{domain});
    }
};

// Splits on any run of whitespace, so extra spaces never yield empty words.
std::vector<std::string> wordsOf(const std::string& phrase) {
    std::istringstream in(phrase);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The encoded words are raw bytes, so the string is built with an explicit size instead of relying
// on a terminator. Each call starts from a newly generated root.
std::string freshPhrase() {
    const SecretBytes root = RecoveryMnemonic::generate();
    const SecretBytes words = RecoveryMnemonic::encode(root.exposedView());
    return std::string(reinterpret_cast<const char*>(words.data()), words.size());
}

// Sets one slot per word, starting at index 0. Passing all 24 words replaces an earlier entry
// completely, while a shorter list would leave the later slots as they were.
void typeWords(RecoveryHelperModel& model, const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) model.setConfirmationWord(i, words[i]);
}

TEST(RecoveryHelperModel, WordOperations) {
    EXPECT_EQ(RecoveryHelperModel::normalized({"  Abandon\n", "ÉCOLE", "able"}), (std::vector<std::string>{"abandon", "école", "able"}));
    std::vector<std::string> words(24, "able");
    EXPECT_TRUE(RecoveryHelperModel::isComplete(words));
    // The count is still 24 here, so the check fails only because a word made of whitespace counts
    // as blank.
    words[23] = " \t";
    EXPECT_FALSE(RecoveryHelperModel::isComplete(words));
    // This removes the blank word and leaves 23 filled ones, so now the count alone makes the
    // entry incomplete.
    words.pop_back();
    EXPECT_FALSE(RecoveryHelperModel::isComplete(words));
    EXPECT_EQ(RecoveryHelperModel::mismatchMessage({4}), "Check word 5. Your entries were kept.");
    // Positions are zero-based inside and one-based in the message, in ascending order: 6 and 2
    // become "3, 7".
    EXPECT_EQ(RecoveryHelperModel::mismatchMessage({6, 2}), "Check words 3, 7. Your entries were kept.");
    // Index 1 differs, and index 2 has no counterpart in the shorter list, which also counts as a
    // mismatch.
    EXPECT_EQ(RecoveryHelperModel::mismatchPositions({"a", "b", "c"}, {"a", "x"}), (std::set<int>{1, 2}));
    const Bytes a = {1, 2, 3}, b = {1, 2, 4};
    EXPECT_TRUE(RecoveryHelperModel::constantTimeEqual(a, a));
    EXPECT_FALSE(RecoveryHelperModel::constantTimeEqual(a, b));
    // The two bytes present agree, so only the length makes this unequal.
    EXPECT_FALSE(RecoveryHelperModel::constantTimeEqual(a, ByteView(a.data(), 2)));
}

TEST(RecoveryHelperModel, CreatePhraseHandsOnlyTheRootAfterTheWordsAreTypedBackRight) {
    PhraseRun run(RecoveryIsolationPurpose::createPhrase);
    RecoveryHelperModel model(run.helper);
    ASSERT_TRUE(model.displayedPhrase().has_value()) << model.status();
    EXPECT_EQ(model.status(), "Write down all 24 words, then type them again to confirm.");
    const std::vector<std::string> shown = wordsOf(*model.displayedPhrase());
    ASSERT_EQ(shown.size(), 24u);
    // Decoded now because a successful confirmation clears the displayed phrase, leaving nothing
    // to compare the received root with.
    SecretBytes expectedRoot = RecoveryMnemonic::decode(*model.displayedPhrase());

    model.beginPhraseConfirmation();
    EXPECT_EQ(model.phraseCreationStep(), PhraseCreationStep::confirmPhrase);
    // 23 words: nothing happens.
    std::vector<std::string> typed = shown;
    typed[23].clear();
    typeWords(model, typed);
    model.confirmPhraseCreation();
    EXPECT_EQ(model.phraseCreationStep(), PhraseCreationStep::confirmPhrase);
    EXPECT_FALSE(model.isWorking());

    // One wrong word at the fifth place, the rest typed with capitals and spaces.
    typed = shown;
    // The replacement must differ from the real word, so "abandon" steps in when the fifth word
    // already is "zoo".
    typed[4] = shown[4] == "zoo" ? "abandon" : "zoo";
    typed[0] = "  " + Unicode::uppercased(shown[0]) + " ";
    typeWords(model, typed);
    model.confirmPhraseCreation();
    EXPECT_EQ(model.status(), "Check word 5. Your entries were kept.");
    EXPECT_EQ(model.confirmationMismatchIndexes(), (std::set<int>{4}));
    EXPECT_EQ(model.confirmationWords()[4], typed[4]);
    EXPECT_FALSE(model.isWorking());

    // Correcting the word clears its mark at once, before another confirm. Word 1 keeps its
    // capitals and spaces, so the confirmation below must succeed on the normalized form.
    model.setConfirmationWord(4, shown[4]);
    EXPECT_TRUE(model.confirmationMismatchIndexes().empty());
    // The app's side of a successful store: receive the root, answer that it is stored, then
    // receive the helper's final result. It needs its own thread because the confirm call depends
    // on that answer to reach success.
    std::thread app([&run, &expectedRoot] {
        auto root = run.main->receive<RecoveryProcessPhraseRootPayload>();
        EXPECT_EQ(root.domain, run.domain);
        EXPECT_TRUE(root.root.equals(expectedRoot));
        run.main->send(RecoveryProcessCompletionPayload{Result::phraseStored});
        EXPECT_EQ(run.main->receive<RecoveryProcessCompletionPayload>().result, Result::phraseCreated);
    });
    model.confirmPhraseCreation();
    app.join();
    EXPECT_EQ(model.status(), "Your Recovery Phrase is confirmed and active.");
    EXPECT_EQ(model.phraseCreationStep(), PhraseCreationStep::success);
    EXPECT_FALSE(model.displayedPhrase().has_value());
    EXPECT_FALSE(model.holdsPhraseRoot());
    EXPECT_TRUE(model.confirmationWords().empty());
    EXPECT_TRUE(model.finishPhraseFlow());
}

TEST(RecoveryHelperModel, RecordPhraseNeedsAValidFirstEntryAndAMatchingSecond) {
    PhraseRun run(RecoveryIsolationPurpose::recordPhrase);
    RecoveryHelperModel model(run.helper);
    EXPECT_EQ(model.status(), "Enter the 24 words from your written copy. Only the word you are editing is visible.");
    const std::vector<std::string> phrase = wordsOf(freshPhrase());

    // Words of the list whose checksum does not hold (all-zero entropy ends in "art").
    typeWords(model, std::vector<std::string>(24, "abandon"));
    model.acceptFirstPhraseEntry();
    EXPECT_EQ(model.phraseRecordingStep(), PhraseRecordingStep::enterPhrase);
    EXPECT_EQ(model.status(),
              "That is not a complete 24-word Recovery Phrase. Check your written copy — every word must be "
              "spelled exactly, in order.");
    // A failed checksum condemns the phrase as a whole and cannot point at a word, so no positions
    // are marked.
    EXPECT_TRUE(model.confirmationMismatchIndexes().empty());
    EXPECT_EQ(model.confirmationWords()[0], "abandon");

    typeWords(model, phrase);
    model.acceptFirstPhraseEntry();
    ASSERT_EQ(model.phraseRecordingStep(), PhraseRecordingStep::confirmPhrase);
    // Copied here because success empties the recorded words, and both the retyping and the app
    // thread still need them.
    const std::vector<std::string> first = model.recordedWords();
    EXPECT_TRUE(model.confirmationWords()[0].empty());

    // Another valid phrase second: reported by positions, nothing stored.
    std::vector<std::string> other = wordsOf(freshPhrase());
    typeWords(model, other);
    model.recordConfirmedPhrase();
    EXPECT_FALSE(model.confirmationMismatchIndexes().empty());
    // Both phrases are random, so the differing positions are not known ahead and the expected
    // message is built from the reported ones.
    EXPECT_EQ(model.status(), RecoveryHelperModel::mismatchMessage(model.confirmationMismatchIndexes()));
    EXPECT_FALSE(model.isWorking());
    EXPECT_EQ(model.phraseRecordingStep(), PhraseRecordingStep::confirmPhrase);

    typeWords(model, first);
    std::thread app([&run, &first] {
        std::string joined;
        // The separator is added only once something has been joined, giving single spaces and
        // none at the start, ready for decoding.
        for (const auto& word : first) joined += (joined.empty() ? "" : " ") + word;
        auto root = run.main->receive<RecoveryProcessPhraseRootPayload>();
        EXPECT_TRUE(root.root.equals(RecoveryMnemonic::decode(joined)));
        run.main->send(RecoveryProcessCompletionPayload{Result::phraseStored});
        EXPECT_EQ(run.main->receive<RecoveryProcessCompletionPayload>().result, Result::phraseRecorded);
    });
    model.recordConfirmedPhrase();
    app.join();
    EXPECT_EQ(model.status(), "This computer now holds that Recovery Phrase.");
    EXPECT_EQ(model.phraseRecordingStep(), PhraseRecordingStep::success);
    EXPECT_TRUE(model.recordedWords().empty());
}

TEST(RecoveryHelperModel, ARefusedStoreShowsTheRefusalAndKeepsTheConfirmStep) {
    PhraseRun run(RecoveryIsolationPurpose::createPhrase);
    RecoveryHelperModel model(run.helper);
    // Fatal on failure, since the phrase is dereferenced below and reading an empty optional is
    // undefined.
    ASSERT_TRUE(model.displayedPhrase().has_value());
    model.beginPhraseConfirmation();
    typeWords(model, wordsOf(*model.displayedPhrase()));
    std::thread app([&run] {
        (void)run.main->receive<RecoveryProcessPhraseRootPayload>();
        // The refusal ends this exchange on the app's side: unlike after a successful store, no
        // final result is awaited.
        run.main->send(RecoveryProcessCompletionPayload{Result::writeRefused});
    });
    model.confirmPhraseCreation();
    app.join();
    EXPECT_EQ(model.status(), "Vantle refused the protected write transaction");
    EXPECT_EQ(model.phraseCreationStep(), PhraseCreationStep::confirmPhrase);
    EXPECT_FALSE(model.isWorking());
}

}  // namespace
}  // namespace vantle
