#pragma once

// The one state object of the recovery helper's window: it runs the purpose the app started the
// helper for, holds what the screens show, and owns the helper's side of the channel. Everything
// runs on the main thread; a change of the published state is announced through onChange.
//
// This holds the phrase flows (create-phrase, record-phrase): the words never leave the helper,
// only the root with its domain goes to the app, and each copy of words or root made here is
// overwritten before it is released.

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessConnection.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantle {

enum class PhraseCreationStep { displayPhrase, confirmPhrase, success };
enum class PhraseRecordingStep { enterPhrase, confirmPhrase, success };

class RecoveryHelperModel {
public:
    static constexpr std::size_t phraseWordCount = 24;
    static constexpr std::size_t statusLimit = 240;

    // Sets the first status of the run's purpose; a phrase run receives the app's request (and
    // create-phrase generates its root) here.
    explicit RecoveryHelperModel(std::shared_ptr<RecoveryHelperProcessConnection> connection);
    ~RecoveryHelperModel();
    RecoveryHelperModel(const RecoveryHelperModel&) = delete;
    RecoveryHelperModel& operator=(const RecoveryHelperModel&) = delete;

    RecoveryIsolationPurpose purpose() const noexcept { return purpose_; }
    const std::optional<std::string>& displayedPhrase() const noexcept { return displayedPhrase_; }
    PhraseCreationStep phraseCreationStep() const noexcept { return creationStep_; }
    PhraseRecordingStep phraseRecordingStep() const noexcept { return recordingStep_; }
    const std::vector<std::string>& confirmationWords() const noexcept { return confirmationWords_; }
    const std::vector<std::string>& recordedWords() const noexcept { return recordedWords_; }
    const std::set<int>& confirmationMismatchIndexes() const noexcept { return mismatches_; }
    const std::string& status() const noexcept { return status_; }
    bool isWorking() const noexcept { return isWorking_; }
    bool holdsPhraseRoot() const noexcept { return phraseRoot_.has_value(); }
    RecoveryHelperProcessConnection& connection() const noexcept { return *connection_; }

    // The grid's edit of one position; a position outside the slots is ignored, and an edit
    // takes the position's mismatch mark away.
    void setConfirmationWord(std::size_t index, const std::string& word);

    void beginPhraseConfirmation();
    void confirmPhraseCreation();
    void acceptFirstPhraseEntry();
    void recordConfirmedPhrase();
    // Whether the run is over and the application may end ("Done").
    bool finishPhraseFlow() const noexcept;

    void scrubDisplayedPhrase() noexcept;
    void scrubConfirmationWords() noexcept;
    void scrubRecordedWords() noexcept;
    void scrubPhraseRoot() noexcept;
    void scrubForTermination() noexcept;

    // Called after every change of the published state.
    std::function<void()> onChange;

    // Word operations.
    static std::vector<std::string> normalized(const std::vector<std::string>& words);
    static bool isComplete(const std::vector<std::string>& words);
    static bool constantTimeEqual(ByteView a, ByteView b) noexcept;
    static std::set<int> mismatchPositions(const std::vector<std::string>& typed, const std::vector<std::string>& reference);
    static std::string mismatchMessage(const std::set<int>& positions);

private:
    void changed();
    void setStatusFromFailure(const std::exception& failure);

    RecoveryIsolationPurpose purpose_;
    std::shared_ptr<RecoveryHelperProcessConnection> connection_;
    std::optional<std::string> displayedPhrase_;
    PhraseCreationStep creationStep_ = PhraseCreationStep::displayPhrase;
    PhraseRecordingStep recordingStep_ = PhraseRecordingStep::enterPhrase;
    std::vector<std::string> confirmationWords_ = std::vector<std::string>(phraseWordCount);
    std::vector<std::string> recordedWords_ = std::vector<std::string>(phraseWordCount);
    std::set<int> mismatches_;
    std::string status_;
    bool isWorking_ = false;
    std::optional<SecretBytes> phraseRoot_;
    std::optional<PhraseRootDomain> phraseDomain_;
};

}  // namespace vantle
