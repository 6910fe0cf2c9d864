#include "VantleRecoveryHelper/RecoveryHelperModel.h"

#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessError.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"

#include <utility>

namespace vantle {

namespace {

// Overwrites text that held words with NULs, as many as its bytes, then empties it.
void scrubText(std::string& text) noexcept {
    wipeBytes(text);
    text.clear();
}

void scrubWords(std::vector<std::string>& words) noexcept {
    for (auto& word : words) scrubText(word);
}

// Owns temporary copies of words for the length of one operation.
struct ScrubbedWords {
    std::vector<std::string> words;
    ~ScrubbedWords() { scrubWords(words); }
};

struct ScrubbedText {
    std::string text;
    ~ScrubbedText() { scrubText(text); }
};

std::string joinedWords(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

std::vector<std::string> splitAtSpaces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(' ', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start) pieces.push_back(text.substr(start, stop - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

// The first `limit` user-perceived characters of a status text.
std::string cutTo(std::string_view text, std::size_t limit) {
    std::string cut;
    std::size_t count = 0;
    for (const auto& character : Unicode::graphemeClusters(text)) {
        if (count++ == limit) break;
        cut += character;
    }
    return cut;
}

}  // namespace

RecoveryHelperModel::RecoveryHelperModel(std::shared_ptr<RecoveryHelperProcessConnection> connection)
    : purpose_(connection->purpose()), connection_(std::move(connection)) {
    switch (purpose_) {
    case RecoveryIsolationPurpose::createPhrase:
        try {
            const auto request = connection_->receivePhraseRequest();
            SecretBytes root = RecoveryMnemonic::generate();
#ifdef VANTLE_TEST_HOOKS
            if (const auto fixed = TestHooks::phraseEntropyOverride(); fixed && fixed->size() == 64) {
                for (std::size_t i = 0; i < 32; ++i) root[i] = static_cast<std::uint8_t>(std::stoi(fixed->substr(2 * i, 2), nullptr, 16));
            }
#endif
            SecretBytes words = RecoveryMnemonic::encode(root.exposedView());
            phraseDomain_ = request.domain;
            phraseRoot_ = std::move(root);
            displayedPhrase_ = std::string(reinterpret_cast<const char*>(words.data()), words.size());
            status_ = "Write down all 24 words, then type them again to confirm.";
        } catch (const std::exception&) {
            status_ = "Recovery Phrase creation could not start safely. Close and try again.";
        }
        break;
    case RecoveryIsolationPurpose::recordPhrase:
        try {
            phraseDomain_ = connection_->receivePhraseRequest().domain;
            status_ = "Enter the 24 words from your written copy. Only the word you are editing is visible.";
        } catch (const std::exception&) {
            status_ = "Recovery Phrase entry could not start safely. Close and try again.";
        }
        break;
    case RecoveryIsolationPurpose::enrollPersonal:
        status_ = "The private recovery-resume boundary is unavailable. Close and relaunch Vantle.";
        break;
    case RecoveryIsolationPurpose::restorePersonal: status_ = "Choose one authenticated recovery-vault folder."; break;
    }
}

RecoveryHelperModel::~RecoveryHelperModel() { scrubForTermination(); }

void RecoveryHelperModel::changed() {
    if (onChange) onChange();
}

void RecoveryHelperModel::setStatusFromFailure(const std::exception& failure) { status_ = cutTo(failure.what(), statusLimit); }

std::vector<std::string> RecoveryHelperModel::normalized(const std::vector<std::string>& words) {
    std::vector<std::string> result;
    result.reserve(words.size());
    for (const auto& word : words) result.push_back(Unicode::lowercased(Unicode::trimmingWhitespaceAndNewlines(word)));
    return result;
}

bool RecoveryHelperModel::isComplete(const std::vector<std::string>& words) {
    if (words.size() != phraseWordCount) return false;
    for (const auto& word : words)
        if (Unicode::trimmingWhitespaceAndNewlines(word).empty()) return false;
    return true;
}

bool RecoveryHelperModel::constantTimeEqual(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

std::set<int> RecoveryHelperModel::mismatchPositions(const std::vector<std::string>& typed, const std::vector<std::string>& reference) {
    std::set<int> positions;
    for (std::size_t i = 0; i < typed.size(); ++i)
        if (i >= reference.size() || reference[i] != typed[i]) positions.insert(static_cast<int>(i));
    return positions;
}

std::string RecoveryHelperModel::mismatchMessage(const std::set<int>& positions) {
    std::string list;
    for (const int position : positions) {
        if (!list.empty()) list += ", ";
        list += std::to_string(position + 1);
    }
    return std::string("Check word") + (positions.size() == 1 ? "" : "s") + " " + list + ". Your entries were kept.";
}

void RecoveryHelperModel::setConfirmationWord(std::size_t index, const std::string& word) {
    if (index >= confirmationWords_.size()) return;
    scrubText(confirmationWords_[index]);
    confirmationWords_[index] = word;
    mismatches_.erase(static_cast<int>(index));
    changed();
}

void RecoveryHelperModel::beginPhraseConfirmation() {
    if (purpose_ != RecoveryIsolationPurpose::createPhrase || !displayedPhrase_ || creationStep_ != PhraseCreationStep::displayPhrase ||
        isWorking_)
        return;
    creationStep_ = PhraseCreationStep::confirmPhrase;
    mismatches_.clear();
    status_ = "Enter the 24 words from your saved copy. Only the word you are editing is visible.";
    changed();
}

void RecoveryHelperModel::confirmPhraseCreation() {
    if (!phraseDomain_ || !phraseRoot_ || creationStep_ != PhraseCreationStep::confirmPhrase || !isComplete(confirmationWords_) ||
        !displayedPhrase_)
        return;
    isWorking_ = true;
    status_ = "Confirming the written Recovery Phrase…";
    changed();
    ScrubbedWords typed{normalized(confirmationWords_)};
    ScrubbedWords reference{splitAtSpaces(*displayedPhrase_)};
    mismatches_ = mismatchPositions(typed.words, reference.words);
    if (!mismatches_.empty()) {
        status_ = mismatchMessage(mismatches_);
        isWorking_ = false;
        changed();
        return;
    }
    try {
        ScrubbedText joined{joinedWords(typed.words)};
        const SecretBytes root = RecoveryMnemonic::decode(joined.text);
        if (!constantTimeEqual(root.exposedView(), phraseRoot_->exposedView()))
            throw RecoveryHelperProcessError(RecoveryHelperProcessError::Case::phraseMismatch);
        connection_->storePhraseRoot(*phraseDomain_, *phraseRoot_);
        scrubDisplayedPhrase();
        scrubConfirmationWords();
        scrubPhraseRoot();
        connection_->finish(RecoveryProcessCompletionResult::phraseCreated);
        status_ = "Your Recovery Phrase is confirmed and active.";
        creationStep_ = PhraseCreationStep::success;
    } catch (const std::exception& failure) {
        setStatusFromFailure(failure);
    }
    isWorking_ = false;
    changed();
}

void RecoveryHelperModel::acceptFirstPhraseEntry() {
    if (purpose_ != RecoveryIsolationPurpose::recordPhrase || recordingStep_ != PhraseRecordingStep::enterPhrase || isWorking_ ||
        !isComplete(confirmationWords_))
        return;
    std::vector<std::string> first = normalized(confirmationWords_);
    ScrubbedText joined{joinedWords(first)};
    try {
        SecretBytes root = RecoveryMnemonic::decode(joined.text);
        root.wipe();
    } catch (const std::exception&) {
        scrubWords(first);
        mismatches_.clear();
        status_ = "That is not a complete 24-word Recovery Phrase. Check your written copy — every word must be spelled exactly, in order.";
        changed();
        return;
    }
    scrubRecordedWords();
    recordedWords_ = std::move(first);
    scrubConfirmationWords();
    confirmationWords_ = std::vector<std::string>(phraseWordCount);
    recordingStep_ = PhraseRecordingStep::confirmPhrase;
    status_ = "Enter the same 24 words again. Both entries must match before anything is stored.";
    changed();
}

void RecoveryHelperModel::recordConfirmedPhrase() {
    if (purpose_ != RecoveryIsolationPurpose::recordPhrase || !phraseDomain_ || recordingStep_ != PhraseRecordingStep::confirmPhrase ||
        !isComplete(confirmationWords_))
        return;
    isWorking_ = true;
    status_ = "Checking both entries…";
    changed();
    ScrubbedWords second{normalized(confirmationWords_)};
    mismatches_ = mismatchPositions(second.words, recordedWords_);
    if (!mismatches_.empty()) {
        status_ = mismatchMessage(mismatches_);
        isWorking_ = false;
        changed();
        return;
    }
    try {
        ScrubbedText joined{joinedWords(second.words)};
        const SecretBytes root = RecoveryMnemonic::decode(joined.text);
        connection_->storePhraseRoot(*phraseDomain_, root);
        scrubConfirmationWords();
        scrubRecordedWords();
        connection_->finish(RecoveryProcessCompletionResult::phraseRecorded);
        status_ = std::string(PlatformWords::thisComputerCapitalized) + " now holds that Recovery Phrase.";
        recordingStep_ = PhraseRecordingStep::success;
    } catch (const std::exception& failure) {
        setStatusFromFailure(failure);
    }
    isWorking_ = false;
    changed();
}

bool RecoveryHelperModel::finishPhraseFlow() const noexcept {
    return (purpose_ == RecoveryIsolationPurpose::createPhrase && creationStep_ == PhraseCreationStep::success) ||
           (purpose_ == RecoveryIsolationPurpose::recordPhrase && recordingStep_ == PhraseRecordingStep::success);
}

void RecoveryHelperModel::scrubDisplayedPhrase() noexcept {
    if (!displayedPhrase_) return;
    scrubText(*displayedPhrase_);
    displayedPhrase_.reset();
}

void RecoveryHelperModel::scrubConfirmationWords() noexcept {
    scrubWords(confirmationWords_);
    confirmationWords_.clear();
    mismatches_.clear();
}

void RecoveryHelperModel::scrubRecordedWords() noexcept {
    scrubWords(recordedWords_);
    recordedWords_.clear();
}

void RecoveryHelperModel::scrubPhraseRoot() noexcept {
    if (!phraseRoot_) return;
    phraseRoot_->wipe();
    phraseRoot_.reset();
}

void RecoveryHelperModel::scrubForTermination() noexcept {
    scrubDisplayedPhrase();
    scrubConfirmationWords();
    scrubRecordedWords();
    scrubPhraseRoot();
}

}  // namespace vantle
