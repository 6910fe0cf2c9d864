#pragma once

// The recovery helper's one connection to the app that started it: the channel over its
// standard input and output, and the exchanges the helper's flows make on it. Each operation
// holds the connection's lock for the whole exchange, so a send and its answer are never
// interleaved with another exchange. Errors of the channel pass on unchanged; the helper adds
// the kind checks, the purpose guards and the result checks (RecoveryHelperProcessError).

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"
#include "VantleRecoveryCore/PersonalRecoveryStateWriting.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"
#include "VantleRecoveryProtocol/RecoveryDeviceIdentity.h"
#include "VantleRecoveryChannel/RecoveryIsolationPurpose.h"
#include "VantleRecoveryChannel/RecoveryProcessChannel.h"
#include "VantleRecoveryChannel/RecoveryProcessFraming.h"
#include "VantleRecoveryChannel/RecoveryProcessPayloads.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantle {

class RecoveryHelperProcessConnection {
public:
    // Takes both descriptors, reads the app's bootstrap (the only read of the handshake), answers
    // with the hello (the only write) and derives the helper's session. No time limit: a parent
    // that never writes keeps the helper waiting. The handshake's errors pass on.
    static std::shared_ptr<RecoveryHelperProcessConnection> connect(int input, int output);

    RecoveryHelperProcessConnection(const RecoveryHelperProcessConnection&) = delete;
    RecoveryHelperProcessConnection& operator=(const RecoveryHelperProcessConnection&) = delete;

    RecoveryIsolationPurpose purpose() const noexcept { return purpose_; }
    // A restore's: the newest head the app knows, which every open of that vault is checked by.
    const std::optional<RecoveryKnownVaultHead>& lastSeenHead() const noexcept { return channel_.session().bootstrap().lastSeenHead; }
    // The folder the person named for a restore, for the restore screen to show chosen.
    const std::optional<std::string>& chosenVault() const noexcept { return channel_.session().bootstrap().chosenVault; }

    // The app's inventory; after the first, the same one again without reading. It stays the
    // connection's for the rest of the run.
    const RecoveryProcessInventoryPayload& receiveInventory();
    // The domain whose root the app wants; only in a create-phrase or record-phrase run.
    RecoveryProcessPhraseRequestPayload receivePhraseRequest();
    // Hands the 32-byte root to the app and requires "phrase-stored"; only in a create-phrase or
    // record-phrase run. The copies made here are wiped on every way out.
    void storePhraseRoot(PhraseRootDomain domain, const SecretBytes& root);
    // Hands the restored records (ordered by source id, equal ones kept in the given order), the
    // new device key and the head they were read from to the app as one sealed message and
    // requires "restored".
    void writeRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records, const RecoveryDeviceIdentity& identity,
                            const std::optional<RecoveryKnownVaultHead>& head = std::nullopt,
                            const std::optional<RecoveryProcessRestorePayload::Source>& source = std::nullopt);
    // This run's one completion; nothing once one was sent. A failed send leaves the connection
    // unfinished.
    void finish(RecoveryProcessCompletionResult result);
    // The termination step: "cancelled" unless a completion was sent (its failure is dropped),
    // then the pipe is closed. Never throws.
    void cancelIfUnfinishedAndClose() noexcept;

    bool finished() const;

private:
    RecoveryHelperProcessConnection(std::unique_ptr<RecoveryProcessPipe> pipe, RecoveryProcessChannel channel);
    void requirePhraseExchange() const;
    void expectKind(RecoveryProcessMessageKind kind);
    void requireCompletion(RecoveryProcessCompletionResult expected);
    void finishLocked(RecoveryProcessCompletionResult result);

    std::unique_ptr<RecoveryProcessPipe> pipe_;
    RecoveryProcessChannel channel_;
    RecoveryIsolationPurpose purpose_;
    mutable std::mutex lock_;
    std::optional<RecoveryProcessInventoryPayload> inventory_;
    bool finished_ = false;
};

// The restore engine's writer in the helper: the app's writer checks and stores what arrives, so
// nothing is checked here before the write. `choice`, when given, is the engine's choice of folder
// (filled before the write), sent along for the app's receipt.
class RecoveryProcessStateWriter final : public PersonalRecoveryStateWriting {
public:
    explicit RecoveryProcessStateWriter(std::shared_ptr<RecoveryHelperProcessConnection> connection,
                                        const PersonalRecoveryRestoreChoice* choice = nullptr)
        : connection_(std::move(connection)), choice_(choice) {}
    void restoringFrom(const RecoveryKnownVaultHead& head) override { head_ = head; }
    void preflightRestoredState(const std::vector<RecoveryVaultRestoredRecord>&, const RecoveryDeviceIdentity&) override {}
    void writeRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records, const RecoveryDeviceIdentity& identity) override {
        std::optional<RecoveryProcessRestorePayload::Source> source;
        if (head_ && choice_ != nullptr && !choice_->folder.empty()) {
            source = RecoveryProcessRestorePayload::Source{choice_->folder.string(), std::nullopt};
            if (choice_->passedOver) source->passedOver = choice_->passedOver->string();
            // A folder name the document cannot carry (a control character, past 4096 bytes)
            // costs the receipt its names, never the restore.
            if (!RecoveryProcessRestorePayload::carries(*source)) source.reset();
        }
        connection_->writeRestoredState(records, identity, head_, source);
    }

private:
    std::shared_ptr<RecoveryHelperProcessConnection> connection_;
    const PersonalRecoveryRestoreChoice* choice_ = nullptr;
    std::optional<RecoveryKnownVaultHead> head_;
};

}  // namespace vantle
