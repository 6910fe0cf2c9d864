// The recovery helper's model: the phrase flows (creation, confirmation, the scrubbing of every
// word it held), then enroll-personal with its folders, then restore-personal.
//
// Where it would split: at "The folders of enroll-personal and restore-personal". The phrase
// flows above it stay here; the enrolment (its folders, preparation, resumption and write-down)
// would be RecoveryHelperEnrollment.cpp and the restore from its own marker
// RecoveryHelperRestore.cpp, each on the model's phrase and status members.

#include "VantleRecoveryHelper/RecoveryHelperModel.h"

#include "VantleRecoveryCore/PersonalRecoveryEngine.h"
#include "VantleRecoveryCore/PersonalRecoveryError.h"
#include "VantleRecoveryChannel/RecoveryIsolationLeaseError.h"
#include "VantleRecoveryProtocol/RecoveryStoreLocation.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentStore.h"
#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessError.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "VantleRecoveryPersistence/RecoveryReplicaError.h"
#include "VantleRecoveryPersistence/RecoveryVaultStoreError.h"
#include "VantleRecoveryProtocol/RecoveryClassification.h"
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <utility>

namespace vantle {

namespace {

// Overwrites text that held words with NULs, as many as its bytes, then empties it.
void scrubText(std::string& text) noexcept {
    // clear() only resets the length and leaves the old bytes in the buffer, so the overwrite has
    // to come first, while the size still covers them.
    wipeBytes(text);
    text.clear();
}

// Empties each word but keeps the vector's length; callers that want no slots left clear the
// vector themselves.
void scrubWords(std::vector<std::string>& words) noexcept {
    for (auto& word : words) scrubText(word);
}

// Owns temporary copies of words for the length of one operation.
struct ScrubbedWords {
    std::vector<std::string> words;
    ~ScrubbedWords() { scrubWords(words); }
};

// The same for one piece of text, such as a joined phrase. The destructor also runs when decoding
// or the channel throws, and a scrub by hand before it does no harm: the second one finds empty
// text.
struct ScrubbedText {
    std::string text;
    ~ScrubbedText() { scrubText(text); }
};

// Puts one space between words, the form in which the phrase goes to RecoveryMnemonic::decode.
std::string joinedWords(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

#ifdef VANTLE_TEST_HOOKS
// The test build's fixed personal recovery root: the first 32 bytes the engine draws for an
// enrollment after the vault id are its root, so a test playing the person knows the words the
// window shows. Every other draw is the kernel's.
class FixedRootEntropy final : public PersonalRecoveryEntropyProviding {
public:
    explicit FixedRootEntropy(SecretBytes root) : root_(std::move(root)) {}
    SecretBytes bytes(std::size_t count) override {
        // The flag makes this a single answer: a second draw of 32 bytes comes from system_, so no
        // later value repeats the root.
        if (count == root_.size() && !used_) {
            used_ = true;
            return root_.clone();
        }
        return system_.bytes(count);
    }

private:
    SecretBytes root_;
    bool used_ = false;
    SystemPersonalRecoveryEntropy system_;
};

std::optional<SecretBytes> fixedRoot() {
    const auto fixed = TestHooks::phraseEntropyOverride();
    // 64 hex digits make 32 bytes, two digits each: "0a" at the front gives a first byte of 10.
    // Text of another length counts as no override, and a pair that does not start with a hex
    // digit makes std::stoi throw.
    if (!fixed || fixed->size() != 64) return std::nullopt;
    SecretBytes root(std::size_t{32});
    for (std::size_t i = 0; i < 32; ++i) root[i] = static_cast<std::uint8_t>(std::stoi(fixed->substr(2 * i, 2), nullptr, 16));
    return root;
}
#endif

// The engine that prepares a fresh enrollment.
PersonalRecoveryEngine enrollmentEngine(std::shared_ptr<const RecoveryReplicaCoordinator> coordinator) {
#ifdef VANTLE_TEST_HOOKS
    if (auto root = fixedRoot())
        return PersonalRecoveryEngine(std::make_shared<FixedRootEntropy>(std::move(*root)), std::move(coordinator));
#endif
    return PersonalRecoveryEngine(std::move(coordinator));
}

// Runs of spaces and spaces at either end give no empty pieces: " a  b " yields "a" and "b". Other
// white space does not separate.
std::vector<std::string> splitAtSpaces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // start may equal the size after a trailing space; find then returns npos, nothing is added
    // and the loop ends.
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
    // Counts whole grapheme clusters, not bytes, so the cut cannot split a UTF-8 sequence or part
    // a letter from its combining accent. Text with no more than limit clusters comes back whole.
    for (const auto& character : Unicode::graphemeClusters(text)) {
        if (count++ == limit) break;
        cut += character;
    }
    return cut;
}

}  // namespace

// Prepares the state for the one purpose of this run. purpose_ reads the connection that
// connection_ then takes by move, so purpose_ must stay declared before connection_ in the class:
// members are initialized in that order, not in the order written here.
RecoveryHelperModel::RecoveryHelperModel(std::shared_ptr<RecoveryHelperProcessConnection> connection, RecoveryHelperModelServices services)
    : purpose_(connection->purpose()), connection_(std::move(connection)), services_(std::move(services)) {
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
            // The members are set only after receiving, generating and encoding have succeeded.
            // When one of those throws they stay empty, and the guards of
            // beginPhraseConfirmation() and confirmPhraseCreation() then return at once.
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
            RecoveryProcessPhraseRequestPayload request = connection_->receivePhraseRequest();
            // Copied before the next line moves the whole request away.
            phraseDomain_ = request.domain;
            phraseRequest_ = std::move(request);
            status_ = "Enter the 24 words from your written copy. Only the word you are editing is visible.";
        } catch (const std::exception&) {
            status_ = "Recovery Phrase entry could not start safely. Close and try again.";
        }
        break;
    case RecoveryIsolationPurpose::enrollPersonal:
        try {
            // A factory among the services takes the place of the system's store when one is
            // given.
            pendingEnrollmentStore_ =
                services_.makePendingStore ? services_.makePendingStore() : PersonalRecoveryPendingEnrollmentStore::system();
        } catch (const std::exception&) {
            // The status says so; the error itself tells the person nothing more.
            pendingEnrollmentStore_.reset();
        }
        if (pendingEnrollmentStore_) {
            // Set before the post: without a main-thread handler the resume runs at once, inside
            // this constructor, and puts its own status here.
            status_ = "Checking for an interrupted recovery setup…";
            post([this] { resumePendingEnrollmentIfPresent(); });
        } else {
            status_ = "The private recovery-resume boundary is unavailable. Close and relaunch Vantle.";
        }
        break;
    case RecoveryIsolationPurpose::restorePersonal:
        // Stays on screen when no vault was named; otherwise selectVaults() replaces it with the
        // request for the words.
        status_ = "Choose one authenticated recovery-vault folder.";
        // The folder the person named with "--vault", shown chosen as if chosen in the panel.
        if (const std::optional<std::string>& named = connection_->chosenVault()) selectVaults({std::filesystem::path(*named)});
        break;
    }
}

// The alive flag drops first, so that callbacks handed out through whileAlive see the model as
// gone before its members are scrubbed and destroyed.
RecoveryHelperModel::~RecoveryHelperModel() {
    *alive_ = false;
    scrubForTermination();
}

void RecoveryHelperModel::changed() {
    if (onChange) onChange();
}

// Without a postToMainThread handler the task runs before post() returns. Callers therefore set
// isWorking_ and the status first and make the post their last step; anything after it could
// overwrite the task's result.
void RecoveryHelperModel::post(std::function<void()> task) {
    auto guarded = whileAlive(std::move(task));
    if (postToMainThread) {
        postToMainThread(std::move(guarded));
    } else {
        guarded();
    }
}

// The flag is set first and stays set even when no terminate handler is attached.
void RecoveryHelperModel::requestTermination() {
    terminationRequested_ = true;
    if (terminate) terminate();
}

// Still names the folders after releaseHeldFolders(), which closes the handles and keeps the
// paths. confirmEnrollmentWriteDown() uses them for its last screen.
std::vector<std::filesystem::path> RecoveryHelperModel::accessedPaths() const {
    std::vector<std::filesystem::path> paths;
    for (const auto& access : accessed_) paths.push_back(access.path);
    return paths;
}

void RecoveryHelperModel::setStatusFromFailure(const std::exception& failure) {
    // A store refusal that names no folder (the setup's own copy on this computer) is said in the
    // person's words, never the store's.
    const auto* store = dynamic_cast<const RecoveryVaultStoreError*>(&failure);
    // A store message that begins with an opening curly quote already names its folder and is
    // shown as it is, through the last line of this method. Errors of other types make the cast
    // null and go the same way.
    if (store != nullptr && !std::string_view(store->what()).starts_with("\u201C")) {
        const bool restoring = purpose_ == RecoveryIsolationPurpose::restorePersonal;
        status_ = cutTo(
            (restoring ? std::string("The backup cannot be used: ")
                       : "The copy of the backup on " + std::string(PlatformWords::thisComputer) + " cannot be used: ") +
                store->meaningForFolder() +
                (restoring ? ". Choose another backup folder, then restore again." : ". Close this window, then run the setup again."),
            statusLimit);
        return;
    }
    status_ = cutTo(failure.what(), statusLimit);
}

// Makes typed words comparable: " Apple " becomes "apple". Count and order are kept, blank words
// included, so an index in the result is still the index of the entry field.
std::vector<std::string> RecoveryHelperModel::normalized(const std::vector<std::string>& words) {
    std::vector<std::string> result;
    result.reserve(words.size());
    for (const auto& word : words) result.push_back(Unicode::lowercased(Unicode::trimmingWhitespaceAndNewlines(word)));
    return result;
}

// Checks the count and that no word is blank, not whether the words are in the list. After
// scrubConfirmationWords() the vector is empty and this is false, which keeps a finished flow from
// being confirmed again.
bool RecoveryHelperModel::isComplete(const std::vector<std::string>& words) {
    if (words.size() != phraseWordCount) return false;
    for (const auto& word : words)
        if (Unicode::trimmingWhitespaceAndNewlines(word).empty()) return false;
    return true;
}

// Collects the differing bits of all bytes instead of stopping at the first, so the time does not
// tell where two roots part. 0x0f against 0x0d leaves 0x02 in the result, and later equal bytes
// cannot clear it. Only a difference in length returns early.
bool RecoveryHelperModel::constantTimeEqual(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// Positions count from 0. Only the places of typed are looked at, so words missing at its end are
// not reported; the callers make sure with isComplete() that it has the full count.
std::set<int> RecoveryHelperModel::mismatchPositions(const std::vector<std::string>& typed, const std::vector<std::string>& reference) {
    std::set<int> positions;
    for (std::size_t i = 0; i < typed.size(); ++i)
        if (i >= reference.size() || reference[i] != typed[i]) positions.insert(static_cast<int>(i));
    return positions;
}

// Turns positions into the numbers a person counts by: {2, 6} gives "Check words 3, 7. Your
// entries were kept." The set keeps them ascending.
std::string RecoveryHelperModel::mismatchMessage(const std::set<int>& positions) {
    std::string list;
    for (const int position : positions) {
        if (!list.empty()) list += ", ";
        list += std::to_string(position + 1);
    }
    return std::string("Check word") + (positions.size() == 1 ? "" : "s") + " " + list + ". Your entries were kept.";
}

// True means the caller must return: the status is set, the working state is ended and the view is
// told. On a full match it only leaves mismatches_ empty, and the caller goes on with isWorking_
// still true.
bool RecoveryHelperModel::publishMismatches(const std::vector<std::string>& typed, const std::vector<std::string>& reference) {
    mismatches_ = mismatchPositions(typed, reference);
    if (mismatches_.empty()) return false;
    status_ = mismatchMessage(mismatches_);
    isWorking_ = false;
    changed();
    return true;
}

// decision UI-08: a word outside the list is named by its position only.
std::string RecoveryHelperModel::unknownWordMessage(const std::string& typed) {
    // The position only: the misspelt word itself is close to a word of the phrase, and the status
    // line is read over the accessibility bus.
    const std::vector<std::string>& list = RecoveryMnemonic::wordlist();
    // Counted from 1 over the pieces between spaces, so a double space does not shift the number:
    // in "a  b" the second piece is word 2.
    std::size_t position = 0;
    for (const std::string& piece : splitAtSpaces(typed)) {
        ++position;
        std::string word = Unicode::lowercased(Unicode::trimmingWhitespaceAndNewlines(piece));
        // binary_search needs the word list in ascending byte order; in an unsorted list it could
        // call a known word unknown.
        const bool known = std::binary_search(list.begin(), list.end(), word);
        wipeBytes(word);
        if (!known)
            return "Word " + std::to_string(position) +
                   " is not one of the English words that the backup's words of personal recovery are drawn from. Check its "
                   "spelling against your written copy.";
    }
    // Reached when each piece is in the list by this method's own split and lower-casing, so there
    // is no position to name.
    return "The recovery phrase contains a word outside the pinned English list";
}

std::string RecoveryHelperModel::wrongWordsMessage(const PhraseRootDomain& domain) {
    if (domain.kind() == PhraseRootDomain::Kind::personal)
        return "These words do not open this archive, so nothing was stored. It opens with your Recovery Phrase: the 24 words "
               "written down when the phrase was set up in Recovery, not the backup's words of personal recovery.";
    return "These words do not open this archive, so nothing was stored. It opens with the Recovery Phrase of the project " +
           domain.identifier() + ".";
}

void RecoveryHelperModel::setConfirmationWord(std::size_t index, const std::string& word) {
    // Also covers the time after scrubConfirmationWords(), when there are no slots and an edit
    // arriving late has nowhere to go.
    if (index >= confirmationWords_.size()) return;
    wrongWords_ = false;
    // Overwritten before the assignment, which may shorten the text in place or free its buffer
    // and leave the old word's bytes behind.
    scrubText(confirmationWords_[index]);
    confirmationWords_[index] = word;
    // Only the edited position loses its mark; the other wrong words stay marked until they are
    // edited or checked again.
    mismatches_.erase(static_cast<int>(index));
    changed();
}

void RecoveryHelperModel::beginPhraseConfirmation() {
    if (purpose_ != RecoveryIsolationPurpose::createPhrase || !displayedPhrase_ || creationStep_ != PhraseCreationStep::displayPhrase ||
        isWorking_)
        return;
    // The displayed phrase stays in memory through this step, because confirmPhraseCreation()
    // compares the typed words with it.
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
    // Both lists are copies that scrub themselves on every return below. confirmationWords_ is
    // left alone, which is how a mismatch keeps the person's entries.
    ScrubbedWords typed{normalized(confirmationWords_)};
    ScrubbedWords reference{splitAtSpaces(*displayedPhrase_)};
    if (publishMismatches(typed.words, reference.words)) return;
    try {
        ScrubbedText joined{joinedWords(typed.words)};
        // The words already match the displayed text; decoding them again proves that what was
        // written down leads back to the very root about to be stored.
        const SecretBytes root = RecoveryMnemonic::decode(joined.text);
        if (!constantTimeEqual(root.exposedView(), phraseRoot_->exposedView()))
            throw RecoveryHelperProcessError(RecoveryHelperProcessError::Case::phraseMismatch);
        // Stored before anything is scrubbed: if this throws, the words, the root and the step are
        // still there and the person can confirm again. Once it has returned the secrets go, so a
        // failure of finish() cannot lead to a second store through the guard above.
        connection_->storePhraseRoot(*phraseDomain_, *phraseRoot_);
        scrubDisplayedPhrase();
        scrubConfirmationWords();
        scrubPhraseRoot();
        connection_->finish(RecoveryProcessCompletionResult::phraseCreated);
        status_ = "Your Recovery Phrase is confirmed and active.";
        // Set only after finish() has returned, because finishPhraseFlow() reads this step as the
        // end of the run.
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
    // Not a ScrubbedWords, because on success the list moves on into recordedWords_. Each refusal
    // below therefore has to scrub it by hand before it returns.
    std::vector<std::string> first = normalized(confirmationWords_);
    ScrubbedText joined{joinedWords(first)};
    bool opens = true;
    try {
        SecretBytes root = RecoveryMnemonic::decode(joined.text);
        // Without a request any phrase that decodes is taken; otherwise the request judges whether
        // this root belongs to its domain.
        opens = !phraseRequest_ || phraseRequest_->accepts(root.exposedView());
        root.wipe();
    } catch (const std::exception&) {
        // The entry fields are not touched by this refusal or the next, so the person can correct
        // single words instead of typing all of them again.
        scrubWords(first);
        mismatches_.clear();
        status_ = "That is not a complete 24-word Recovery Phrase. Check your written copy — every word must be spelled exactly, in order.";
        changed();
        return;
    }
    if (!opens) {
        // Words of another set (the backup's words, or another project's phrase) would be stored
        // as this domain's one root and then open nothing: they are refused before anything is.
        scrubWords(first);
        mismatches_.clear();
        wrongWords_ = true;
        status_ = wrongWordsMessage(*phraseDomain_);
        changed();
        return;
    }
    scrubRecordedWords();
    recordedWords_ = std::move(first);
    scrubConfirmationWords();
    // The scrub has removed the slots as well as the words; the second entry needs its full number
    // of empty ones, or setConfirmationWord() would ignore every edit.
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
    // recordedWords_ was normalized when it was accepted, so the two lists compare word for word.
    if (publishMismatches(second.words, recordedWords_)) return;
    try {
        ScrubbedText joined{joinedWords(second.words)};
        const SecretBytes root = RecoveryMnemonic::decode(joined.text);
        // The first entry passed this test and the second equals it; the root is still judged
        // again right before it is stored.
        if (phraseRequest_ && !phraseRequest_->accepts(root.exposedView())) {
            wrongWords_ = true;
            status_ = wrongWordsMessage(*phraseDomain_);
            isWorking_ = false;
            changed();
            return;
        }
        // As in phrase creation, the store comes before the scrubbing: when it fails, both entries
        // are kept and the person can try again.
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

// Changes nothing; it tells whether the run has reached its last screen. The two phrase flows show
// that by their step, enrollment and restore by having an outcome.
bool RecoveryHelperModel::finishPhraseFlow() const noexcept {
    return (purpose_ == RecoveryIsolationPurpose::createPhrase && creationStep_ == PhraseCreationStep::success) ||
           (purpose_ == RecoveryIsolationPurpose::recordPhrase && recordingStep_ == PhraseRecordingStep::success) || outcome_.has_value();
}

RecoveryHelperOutcome RecoveryHelperModel::enrollmentOutcome(const std::vector<std::filesystem::path>& folders,
                                                             const std::vector<std::string>& storedLeftBehind) {
    const std::string items(PlatformWords::thisComputers);
    // The general wording, kept when the list does not hold exactly two folders to name.
    std::string held = "Both backup folders hold " + items + " items";
    if (folders.size() == 2)
        held = "Both backup folders, \u201C" + elidedFolderPath(folders[0]) + "\u201D and \u201C" + elidedFolderPath(folders[1]) +
               "\u201D, hold " + items + " items";
    const std::optional<std::string> stored = RecoveryRestoreReach::storedLeftBehindSentence(storedLeftBehind);
    return {.title = "Personal recovery is set up",
            .line = held + "; keep the 24 words safe: they are the only way to open them.",
            .note = {},
            .reach = RecoveryRestoreReach::comesBackSentence() + " " + RecoveryRestoreReach::staysBehindSentence() +
                     (stored ? "\n\n" + *stored : std::string())};
}

RecoveryHelperOutcome RecoveryHelperModel::restoreOutcome(const std::vector<std::string>& restoredSourceIds) {
    // Counted as the app's receipt counts them, so both say the same number of the same things.
    const RecoveryRestoreReach::Restored back = RecoveryRestoreReach::restored(restoredSourceIds);
    // One item and nothing else takes the singular: items 1 without groups or organizations ends
    // in "is back.", items 1 with groups in "are back."
    const bool one = back.items == 1 && !back.groups && !back.organizations;
    const std::string computer(PlatformWords::thisComputerCapitalized);
    return {.title = computer + " is restored",
            .line = RecoveryRestoreReach::restoredPhrase(back) + (one ? " is back." : " are back."),
            .note = {},
            .reach = RecoveryRestoreReach::notBroughtBackSentence()};
}

// The text is overwritten before reset(), which would only free the buffer with the words still in
// it.
void RecoveryHelperModel::scrubDisplayedPhrase() noexcept {
    if (!displayedPhrase_) return;
    scrubText(*displayedPhrase_);
    displayedPhrase_.reset();
}

// Removes the slots along with the words. The marks go too, since they are indexes into this list.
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

// Closes the handles but keeps each entry with its path, which accessedPaths() still reports.
void RecoveryHelperModel::releaseHeldFolders() noexcept {
    for (auto& access : accessed_) access.folder.reset();
}

// Drops every secret the model holds, whatever step it has reached. It can run more than once,
// here and from the destructor, since each part copes with having nothing left to scrub.
void RecoveryHelperModel::scrubForTermination() noexcept {
    scrubText(phrase_);
    scrubDisplayedPhrase();
    scrubConfirmationWords();
    scrubRecordedWords();
    scrubPhraseRoot();
    enrollmentSession_.reset();
    releaseHeldFolders();
}

// ---- The folders of enroll-personal and restore-personal ----

namespace {

// The first line of a folder identity; pending files written before the type had its name carry it,
// so it stays as it was.
constexpr std::string_view folderIdentityLabel = "vantle-folder-bookmark.v1";
// Counted by cutTo in user-perceived characters and applied to the cause alone; the sentence in
// front of it comes on top.
constexpr std::size_t resumeDescriptionLimit = 400;

// The folder held open for the model: a directory, not reached through a link in its own place.
std::optional<RecoveryFolderAccess> startAccess(const std::filesystem::path& path) {
    auto folder = FolderHandle::open(path);
    // Not an error here: the enrollment paths count the folders they could open and refuse unless
    // there are two, while a restore goes on and leaves the judgment to the engine.
    if (!folder) return std::nullopt;
    return RecoveryFolderAccess{path, std::move(folder)};
}

std::int64_t systemNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

PersonalRecoveryPendingEnrollmentError invalidAuthority() {
    return PersonalRecoveryPendingEnrollmentError(PersonalRecoveryPendingEnrollmentError::Case::invalidAuthorityState);
}

}  // namespace

// Records which folder was chosen as four parts divided by newlines: label, device number, inode
// number, path. The numbers let resolve() notice another folder that has since taken the same
// path.
Bytes RecoveryFolderIdentity::make(const std::filesystem::path& folder) {
    const auto status = FileStatus::ofEntry(folder);
    if (!status || !status->isDirectory()) throw invalidAuthority();
    // The path comes last because a file name may itself contain a newline; resolve() cuts at the
    // first three newlines and takes the rest whole.
    const std::string text = std::string(folderIdentityLabel) + "\n" + std::to_string(status->device) + "\n" +
                             std::to_string(status->inode) + "\n" + folder.string();
    return Bytes(text.begin(), text.end());
}

// Reads back what make() wrote. Text of the wrong form throws; a well-formed identity whose folder
// is gone or replaced returns its path with stale set, so the caller must look at the flag before
// using the path.
std::filesystem::path RecoveryFolderIdentity::resolve(ByteView identity, bool& stale) {
    const std::string text(identity.begin(), identity.end());
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) throw invalidAuthority();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::filesystem::path folder = text.substr(start);
    // Refuses another label, a relative path, which would depend on the working directory, and a
    // NUL, at which the system's file calls would end the path early.
    if (parts[0] != folderIdentityLabel || !folder.is_absolute() || text.find('\0') != std::string::npos) throw invalidAuthority();
    const auto status = FileStatus::ofEntry(folder);
    // A folder deleted and made again under the same name, say inode 140 where 131 was recorded,
    // is stale, and so is one whose drive now has another device number. Comparing as text avoids
    // parsing the stored numbers.
    stale = !status || !status->isDirectory() || std::to_string(status->device) != parts[1] || std::to_string(status->inode) != parts[2];
    return folder;
}

// Created at first use and then kept, so admission, the engines and the later folder check of one
// run share a single coordinator.
std::shared_ptr<const RecoveryReplicaCoordinator> RecoveryHelperModel::coordinator() {
    if (!services_.coordinator) services_.coordinator = std::make_shared<const RecoveryReplicaCoordinator>();
    return services_.coordinator;
}

void RecoveryHelperModel::setPhrase(const std::string& text) {
    // Scrubbed on each edit, so that earlier, longer states of the typed phrase are not left
    // behind in the buffer.
    scrubText(phrase_);
    phrase_ = text;
    changed();
}

// Picks up where an earlier run stopped. With no entry it asks for two folders, with a confirmed
// entry it only finishes the closing steps, and with a prepared one it reopens the recorded
// folders and goes on to the display of the words.
void RecoveryHelperModel::resumePendingEnrollmentIfPresent() {
    if (!pendingEnrollmentStore_) return;
    isWorking_ = true;
    changed();
    std::vector<RecoveryFolderAccess> accessed;
    std::optional<PersonalRecoveryPendingEnrollmentState> state;
    try {
        state = pendingEnrollmentStore_->state();
        if (!state) {
            status_ = "Choose two empty recovery folders on independent drives.";
        } else if (state->kind == PersonalRecoveryPendingEnrollmentState::Kind::confirmed) {
            completeConfirmedEnrollment(*state);
        } else {
            // A reference into state, not a copy, so the scrub after the try block reaches this
            // same root.
            PersonalRecoveryPendingEnrollment& pending = state->enrollment.value();
            std::vector<std::filesystem::path> resolved;
            for (const Bytes& identity : pending.replicaFolderIdentities()) {
                bool stale = false;
                resolved.push_back(RecoveryFolderIdentity::resolve(identity, stale));
                // Caught below: the entry stays in its store, and when the person chooses the
                // folders again runPreparation() takes it up with the new identities.
                if (stale) throw invalidAuthority();
            }
            for (const auto& root : resolved)
                if (auto access = startAccess(root)) accessed.push_back(std::move(*access));
            if (accessed.size() != 2) throw invalidAuthority();
            const auto local = services_.localVaultPath ? services_.localVaultPath() : RecoveryStoreLocation::localVaultPath();
            if (!local) throw RecoveryIsolationLeaseError(RecoveryIsolationLeaseError::Case::unavailable);
            // Admission is judged afresh on every run and not read from the entry, since the
            // drives may have changed since the setup was prepared.
            const RecoveryReplicaAdmission admission = coordinator()->admit(*local, resolved);
            activateEnrollment(pending, admission, accessed);
        }
    } catch (const std::exception& failure) {
        // Closes whichever folders were opened before the failure; on success activateEnrollment()
        // has already taken them over.
        accessed.clear();
        status_ = "Recovery setup is preserved, but its exact folders could not be reopened. Choose the same two folders to continue. " +
                  cutTo(failure.what(), resumeDescriptionLimit);
    }
    // Runs after success and failure alike. A root already scrubbed by activateEnrollment() is
    // simply wiped again.
    if (state && state->enrollment) state->enrollment->scrub();
    isWorking_ = false;
    changed();
}

void RecoveryHelperModel::chooseReplicaRoots() {
    // An existing session means the words are already on display for one pair of folders, so no
    // other pair may be chosen.
    if (purpose_ != RecoveryIsolationPurpose::enrollPersonal || enrollmentSession_ || isWorking_ || !openFolderPanel) return;
    RecoveryFolderPanelRequest request{
        .title = "Choose Two Recovery Backup Folders",
        .prompt = "Choose Two Folders",
        .message = std::string("Choose two empty folders that cannot fail together: an external drive plus a folder inside ") +
                   std::string(PlatformWords::cloudStorage) + ", or two separate drives. At least one must not be in " +
                   std::string(PlatformWords::cloudStorage) +
                   ". Select both in the list: click one folder, then Ctrl+click the other; for folders on two drives, "
                   "type both paths, each in double quotes, in the Directory field.",
        .allowsMultipleSelection = true,
        .canCreateDirectories = true};
    // The panel can answer long after this call, so the callback is wrapped with whileAlive rather
    // than relying on the model still being there.
    openFolderPanel(request, whileAlive([this](std::vector<std::filesystem::path> chosen) { prepareOrResumeEnrollment(chosen); }));
}

// Checks the choice and shows the working state, then posts the slow part, so that a view with a
// main-thread handler can draw the status before the work starts.
void RecoveryHelperModel::prepareOrResumeEnrollment(const std::vector<std::filesystem::path>& selectedRoots) {
    if (purpose_ != RecoveryIsolationPurpose::enrollPersonal || enrollmentSession_) return;
    if (selectedRoots.size() != 2) {
        status_ = std::string(twoFoldersHint);
        changed();
        return;
    }
    if (!pendingEnrollmentStore_) {
        status_ = "The private recovery-resume boundary is unavailable. Close and relaunch Vantle.";
        changed();
        return;
    }
    isWorking_ = true;
    status_ = "Checking independent storage and preserving this exact recovery transaction…";
    changed();
    // The task takes its own copy of the paths; the caller's list may be gone by the time it runs.
    post([this, roots = selectedRoots] { runPreparation(roots); });
}

// Turns two chosen folders into an active enrollment. It prepares a new transaction when the store
// has none, ends a confirmed one, or binds a prepared one to the folders chosen now. The last two
// keep the stored transaction, so an interrupted setup does not get a second phrase.
void RecoveryHelperModel::runPreparation(std::vector<std::filesystem::path> roots) {
    std::vector<RecoveryFolderAccess> accessed;
    for (const auto& root : roots)
        if (auto access = startAccess(root)) accessed.push_back(std::move(*access));
    if (accessed.size() != 2) {
        accessed.clear();
        status_ = "Vantle could not obtain access to both selected folders.";
        isWorking_ = false;
        changed();
        return;
    }
    std::optional<PersonalRecoveryPendingEnrollment> pending;
    std::optional<PersonalRecoveryPendingEnrollmentState> state;
    try {
        const auto local = services_.localVaultPath ? services_.localVaultPath() : RecoveryStoreLocation::localVaultPath();
        if (!local) throw RecoveryIsolationLeaseError(RecoveryIsolationLeaseError::Case::unavailable);
        // Comes before any change to the pending entry: a pair of folders that is not admitted
        // leaves an earlier setup as it was.
        const RecoveryReplicaAdmission admission = coordinator()->admit(*local, roots);
        std::vector<Bytes> identities;
        for (const auto& root : roots) identities.push_back(RecoveryFolderIdentity::make(root));
        const PersonalRecoveryEngine engine = enrollmentEngine(coordinator());
        state = pendingEnrollmentStore_->state();
        if (!state) {
            // Needed here only for a fresh enrollment, since a stored one already contains its
            // sealed snapshot.
            const auto& inventory = connection_->receiveInventory();
            PersonalRecoveryPreparedEnrollment prepared =
                engine.prepareEnrollment(admission, inventory.items, services_.now ? services_.now() : systemNow());
            try {
                // The transaction is kept before activateEnrollment() copies anything to the
                // folders, so a run that ends in between can resume with the same root and
                // package.
                pending.emplace(pendingEnrollmentStore_->prepare(prepared, std::move(identities)));
            } catch (...) {
                // The store's failure goes on unchanged, but not before the root in this copy is
                // wiped.
                prepared.scrub();
                throw;
            }
            prepared.scrub();
        } else if (state->kind == PersonalRecoveryPendingEnrollmentState::Kind::confirmed) {
            completeConfirmedEnrollment(*state);
            accessed.clear();
            isWorking_ = false;
            changed();
            return;
        } else {
            PersonalRecoveryPendingEnrollment& stored = state->enrollment.value();
            // The stored package has to fit the new folders before their identities replace the
            // recorded ones; a refusal keeps the old identities in the entry.
            engine.validatePreparedEnrollment(stored.prepared(), admission);
            pending.emplace(
                pendingEnrollmentStore_->replaceReplicaFolderIdentities(stored.prepared().transactionId(), std::move(identities)));
            // pending now has its own copy of the enrollment, so the one read from the store is
            // wiped without waiting for the end.
            stored.scrub();
        }
        activateEnrollment(*pending, admission, accessed);
    } catch (const std::exception& failure) {
        accessed.clear();
        setStatusFromFailure(failure);
    }
    // Both may still hold a root when something above threw, so they are scrubbed here, after the
    // handler, and not inside the block.
    if (pending) pending->scrub();
    if (state && state->enrollment) state->enrollment->scrub();
    isWorking_ = false;
    changed();
}

// Brings a prepared enrollment to the point where its words are shown. The order is the rule: both
// folders are written and verified, a record of them is kept, the folders are checked once more,
// and only then is the phrase asked for. A throw on the way leaves the model without a session and
// the opened folders with the caller.
void RecoveryHelperModel::activateEnrollment(PersonalRecoveryPendingEnrollment& pending, const RecoveryReplicaAdmission& admission,
                                             std::vector<RecoveryFolderAccess>& accessed) {
    const PersonalRecoveryEngine engine(coordinator());
    PersonalRecoveryPendingEnrollmentStore* store = pendingEnrollmentStore_.get();
    // The callback captures the model and a plain pointer to its store. Both hold because the
    // model owns the session as well as the store and drops the session when it is scrubbed.
    auto session = engine.resumeEnrollment(pending.prepared(), admission, [this, store](const std::string& transactionId) {
        if (store == nullptr) throw PersonalRecoveryPendingEnrollmentError(PersonalRecoveryPendingEnrollmentError::Case::unavailable);
        // Comes first: if marking throws, the record of an earlier enrollment's folders is not
        // replaced.
        store->markConfirmed(transactionId);
        // The record goes with the confirmation: a run killed after it finds the same record
        // in the confirmed entry and writes it again.
        recordProvenBackupFolders();
    });
    const std::int64_t provenAt = services_.now ? services_.now() : systemNow();
    const RecoveryReplicationHealth health = session->replicateAndVerify(provenAt);
    // Words shown without two current copies could end up as the only trace of a backup that does
    // not exist, so this stops before any display.
    if (!health.replicationCurrent) throw PersonalRecoveryError(PersonalRecoveryError::Case::replicationRequired);
    // What both folders hold now, so the app can check them later without the words.
    provenBackupFolders_.reset();
    try {
        provenBackupFolders_ = RecoveryBackupFolders::measure(admission, health.vaultId,
                                                              RecoveryVaultHead{health.generation, health.manifestDigest}, provenAt);
    } catch (const std::exception&) {
        // The copies are proven all the same; the app then has no record to check them by.
    }
    if (provenBackupFolders_) {
        try {
            // Kept inside the pending entry as canonical JSON bytes, which
            // completeConfirmedEnrollment() parses when the run that confirmed could not write the
            // record itself.
            pendingEnrollmentStore_->recordProvenBackupFolders(pending.prepared().transactionId(),
                                                               DocumentFields::canonicalData(*provenBackupFolders_));
        } catch (const std::exception&) {
            // Kept by this run alone: only a run killed after the confirmation loses it.
        }
    }
    // decision REC-61: the words show only while both folders are still the ones admitted, on
    // their drives.
    coordinator()->requireAdmittedFolders(admission);
    // The session gives the phrase out for a single display, so the text kept in displayedPhrase_
    // is what the view shows from here on, and this buffer is wiped right after the copy.
    SecretBytes words = session->phraseForSingleDisplay();
    scrubDisplayedPhrase();
    displayedPhrase_ = std::string(reinterpret_cast<const char*>(words.data()), words.size());
    words.wipe();
    // From here on nothing is expected to fail: the model takes over the session and the open
    // folders together, so it does not hold one without the other.
    enrollmentSession_ = std::move(session);
    releaseHeldFolders();
    accessed_ = std::move(accessed);
    accessed.clear();
    selectedReplicaCount_ = 2;
    status_ = "Both encrypted copies authenticated. Write down the 24 words, then type them again to confirm.";
    // Last, because resumeEnrollment() and the folder record above still read from it.
    pending.scrub();
}

void RecoveryHelperModel::confirmEnrollmentWriteDown() {
    if (!enrollmentSession_ || phrase_.empty()) return;
    isWorking_ = true;
    status_ = "Confirming the written recovery phrase…";
    // Takes the phrase out of the entry field. After a mismatch it is gone and has to be typed
    // again in full, while the session stays and accepts another try.
    ScrubbedText typed{std::move(phrase_)};
    phrase_.clear();
    changed();
    try {
        (void)enrollmentSession_->confirmWriteDown(typed.text);
    } catch (const std::exception& failure) {
        scrubText(typed.text);
        setStatusFromFailure(failure);
        isWorking_ = false;
        changed();
        return;
    }
    scrubText(typed.text);
    const std::vector<std::filesystem::path> folders = accessedPaths();
    // Copied now, because the session that holds the id is dropped a few lines below and
    // removeConfirmed() still needs it.
    const std::string transactionId = enrollmentSession_->transactionId();
    scrubDisplayedPhrase();
    releaseHeldFolders();
    enrollmentSession_.reset();
    try {
        // Comes before the pending entry is removed: if the completion cannot be reported, the
        // confirmed entry stays and the next run ends it through completeConfirmedEnrollment().
        finishEnrollment();
    } catch (const std::exception&) {
        status_ = "Recovery was created, but secure teardown could not be recorded. Transports remain paused.";
        isWorking_ = false;
        changed();
        return;
    }
    if (pendingEnrollmentStore_) {
        try {
            pendingEnrollmentStore_->removeConfirmed(transactionId);
        } catch (const std::exception&) {
            // The next enrollment run finds the confirmed entry and ends it again.
        }
    }
    // The run ends on its last screen, with the person's "Done".
    // The app's inventory, already read by finishEnrollment, names what stays behind.
    std::vector<std::string> leftBehind;
    // The enrollment is complete at this point; a failure here only leaves the paragraph about
    // stored items out of the last screen.
    try {
        leftBehind = connection_->receiveInventory().leftBehind;
    } catch (const std::exception&) {
    }
    outcome_ = enrollmentOutcome(folders, leftBehind);
    status_ = outcome_->title + ". " + outcome_->line;
    isWorking_ = false;
    changed();
}

// The record of the confirmed enrollment's folders replaces that of an earlier one, and its head
// becomes the head this computer knows; a failure to keep them costs the later checks, never the
// enrollment.
bool RecoveryHelperModel::keepBackupFolders(const RecoveryBackupFolders& record) {
    // Reports a failure by its result instead of a throw, so no caller has to guard its own flow.
    // A service, when given, replaces both saves below, not only the first.
    try {
        if (services_.recordBackupFolders) {
            services_.recordBackupFolders(record);
        } else {
            RecoveryBackupFolders::save(record);
            // The head is taken from the same record, so vault id, generation and digest agree
            // between the two files.
            RecoveryKnownHeadRecord::save(
                RecoveryKnownVaultHead{record.vaultId, RecoveryVaultHead{record.generation, record.manifestDigest}}, record.recordedAt);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool RecoveryHelperModel::recordProvenBackupFolders() {
    // Having nothing to keep counts as success; that is the case when measuring the folders
    // failed.
    if (!provenBackupFolders_) return true;
    const bool kept = keepBackupFolders(*provenBackupFolders_);
    // Dropped whether or not the save worked, so a second call has no effect.
    provenBackupFolders_.reset();
    return kept;
}

// The channel's order puts the app's inventory before the completion; a run that needed none (a
// resumed or an already confirmed enrollment) reads it and leaves it unused.
void RecoveryHelperModel::finishEnrollment() {
    (void)connection_->receiveInventory();
    connection_->finish(RecoveryProcessCompletionResult::enrolled);
}

// Ends an enrollment the person has already confirmed, without the words: it keeps the folder
// record, promotes a staged local store, reports completion and removes the entry. The first two
// may fail without stopping the rest; a failed report returns early and leaves the entry for the
// next run.
void RecoveryHelperModel::completeConfirmedEnrollment(const PersonalRecoveryPendingEnrollmentState& state) {
    const std::string& transactionId = state.confirmedTransactionId();
    // The run that confirmed may have ended before it wrote the record of the new folders. A
    // record that cannot be kept costs the later checks, never the end of the entry: a confirmed
    // entry left for good would stop every later setup.
    if (state.provenBackupFolders) {
        // Bytes that do not parse or decode are passed over like a failed save.
        try {
            const Bytes& bytes = *state.provenBackupFolders;
            (void)keepBackupFolders(RecoveryBackupFolders::decode(nlohmann::json::parse(bytes.begin(), bytes.end())));
        } catch (const std::exception&) {
        }
    }
    // A confirmed new vault still staged beside the earlier one (the run ended between the
    // confirmation and the swap) takes the local store's place now.
    try {
        const auto local = services_.localVaultPath ? services_.localVaultPath() : RecoveryStoreLocation::localVaultPath();
        if (local) (void)PersonalRecoveryEngine::promoteStagedLocalStore(*local);
    } catch (const std::exception&) {
        // Tried again at the next confirmed run; the backups are whole either way.
    }
    try {
        // Has to succeed before the entry is removed, since the entry is what makes the next run
        // try again.
        finishEnrollment();
    } catch (const std::exception&) {
        status_ = "Recovery is confirmed, but secure teardown could not be recorded. Close and relaunch Vantle to finish.";
        return;
    }
    if (pendingEnrollmentStore_) {
        try {
            pendingEnrollmentStore_->removeConfirmed(transactionId);
        } catch (const std::exception&) {
            // Ended again by the next run.
        }
    }
    // There is no last screen on this path: the words were confirmed in an earlier run, so the
    // helper asks to be closed, even when removing the entry failed.
    requestTermination();
}

// ---- Restore-personal ----

void RecoveryHelperModel::chooseVault() {
    if (purpose_ != RecoveryIsolationPurpose::restorePersonal || !openFolderPanel) return;
    RecoveryFolderPanelRequest request{.title = "Choose Recovery Vault",
                                       .prompt = "Choose Vault",
                                       .message = "Choose one backup folder, or both: the restore then takes the newer copy.",
                                       .allowsMultipleSelection = true};
    openFolderPanel(request, whileAlive([this](std::vector<std::filesystem::path> chosen) { selectVaults(chosen); }));
}

void RecoveryHelperModel::selectVaults(const std::vector<std::filesystem::path>& chosen) {
    // An empty choice leaves the earlier selection and status as they were, and a running restore
    // keeps the folders it started with.
    if (purpose_ != RecoveryIsolationPurpose::restorePersonal || chosen.empty() || isWorking_) return;
    if (chosen.size() > 2) {
        status_ = "Choose one backup folder, or the two backup folders of one vault.";
        changed();
        return;
    }
    // The first folder doubles as the sign that something is chosen, which restore() tests; the
    // whole list is what gets restored from.
    selectedVault_ = chosen.front();
    selectedVaults_ = chosen;
    status_ = "Enter the 24 words exactly.";
    changed();
}

void RecoveryHelperModel::restore() {
    // isWorking_ in this guard keeps a second press from starting another restore while one is
    // posted or running.
    if (purpose_ != RecoveryIsolationPurpose::restorePersonal || !selectedVault_ || phrase_.empty() || isWorking_) return;
    isWorking_ = true;
    status_ = "Authenticating recovery ciphertext…";
    // The task's box holds the only copy from here on.
    auto typed = std::make_shared<std::string>(std::move(phrase_));
    // A moved-from string may hold anything, so it is emptied explicitly; the view then shows an
    // empty field.
    phrase_.clear();
    changed();
    std::vector<std::filesystem::path> vaults = selectedVaults_.empty() ? std::vector{*selectedVault_} : selectedVaults_;
    // The text travels in a shared box because std::function may copy its task: copies then point
    // at the one string that runRestore() scrubs, where a string captured by value would be
    // duplicated.
    post([this, vaults = std::move(vaults), typed] { runRestore(vaults, typed); });
}

// Restores from the chosen folders, reports the end over the channel and scrubs the typed words
// whatever the result. Errors from the restore itself and from reporting it are kept apart,
// because after the first the person may try again and after the second the values are already
// written.
void RecoveryHelperModel::runRestore(std::vector<std::filesystem::path> vaults, std::shared_ptr<std::string> typed) {
    // Held open for the length of the restore; the engine reaches each folder by its path.
    std::vector<RecoveryFolderAccess> accesses;
    try {
        // A folder with nothing in it is named by the engine's restore, which judges each folder.
        for (const std::filesystem::path& vault : vaults) {
            std::optional<RecoveryFolderAccess> access = startAccess(vault);
            // A folder that could not be opened is not refused here; its path still goes to the
            // engine with the others.
            if (access) accesses.push_back(std::move(*access));
        }
        const PersonalRecoveryEngine engine(coordinator());
        PersonalRecoveryRestoreChoice choice;
        // The writer is given the address of choice and the engine fills the same object, so
        // choice must be declared first and outlive both.
        RecoveryProcessStateWriter writer(connection_, &choice);
        const PersonalRecoveryRestoreReceipt receipt = engine.restore(vaults, *typed, writer, connection_->lastSeenHead(), choice);
        try {
            // In a try block of its own: by now the values are restored, and a failure to report
            // that must not read as a failed restore.
            connection_->finish(RecoveryProcessCompletionResult::restored);
            // The run ends on its last screen, with the person's "Done".
            outcome_ = restoreOutcome(receipt.sourceIds);
            // The engine's note about its choice of folder, when there is one, goes on the last
            // screen.
            if (choice.note) outcome_->note = *choice.note;
            status_ = outcome_->title + ": " + outcome_->line;
        } catch (const std::exception&) {
            status_ = "Restore completed, but secure teardown could not be recorded. Transports remain paused.";
        }
    } catch (const RecoveryMnemonicError& failure) {
        setStatusFromFailure(failure);
        // Replaces the general text set just above with the position of the unknown word. It needs
        // the typed words, which is why they are scrubbed only after the handlers.
        if (failure.kind() == RecoveryMnemonicError::Case::unknownWord) status_ = unknownWordMessage(*typed);
    } catch (const std::exception& failure) {
        setStatusFromFailure(failure);
    }
    scrubText(*typed);
    // Gives the buffer back after the overwrite; the other way round, the memory could be freed
    // with the words still in it.
    typed->shrink_to_fit();
    accesses.clear();
    isWorking_ = false;
    changed();
}

}  // namespace vantle
