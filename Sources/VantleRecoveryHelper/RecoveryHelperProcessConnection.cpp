/*
 * Carries the helper's side of the exchange with the app: it opens the channel over the two
 * descriptors, reads what the app sends and returns the run's results. The session's bootstrap
 * fixes the purpose, which decides whether the phrase messages are allowed. A store or restore
 * sends its payload and returns normally only once the app has answered with the expected
 * completion; the run's own completion goes out separately and at most once. One lock covers each
 * exchange from its first message to its last, so two threads cannot take each other's answers.
 */
#include "VantleRecoveryHelper/RecoveryHelperProcessConnection.h"

#include "VantleRecoveryHelper/RecoveryHelperProcessError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <algorithm>
#include <utility>

namespace vantle {

std::shared_ptr<RecoveryHelperProcessConnection> RecoveryHelperProcessConnection::connect(int input, int output) {
    // The pipe lives on the heap, so its address stays the same when its ownership moves into the
    // connection beside the channel opened over it.
    auto pipe = std::make_unique<RecoveryProcessPipe>(input, output);
    RecoveryProcessChannel channel = RecoveryProcessChannel::openAsHelper(*pipe);
    return std::shared_ptr<RecoveryHelperProcessConnection>(new RecoveryHelperProcessConnection(std::move(pipe), std::move(channel)));
}

// The purpose is read from the member channel_, as the parameter is already moved from; channel_
// must therefore be declared before purpose_ in the class.
RecoveryHelperProcessConnection::RecoveryHelperProcessConnection(std::unique_ptr<RecoveryProcessPipe> pipe, RecoveryProcessChannel channel)
    : pipe_(std::move(pipe)), channel_(std::move(channel)), purpose_(channel_.session().bootstrap().purpose) {}

void RecoveryHelperProcessConnection::requirePhraseExchange() const {
    if (purpose_ != RecoveryIsolationPurpose::createPhrase && purpose_ != RecoveryIsolationPurpose::recordPhrase)
        throw RecoveryHelperProcessError(RecoveryHelperProcessError::Case::wrongMessage);
}

// The envelope's kind is read before anything is opened: a message of another kind is refused
// without being decrypted.
void RecoveryHelperProcessConnection::expectKind(RecoveryProcessMessageKind kind) {
    if (channel_.peekKind() != kind) throw RecoveryHelperProcessError(RecoveryHelperProcessError::Case::wrongMessage);
}

// Called with lock_ held. Another kind of message throws wrongMessage, a completion with another
// result mainRefusedWrite.
void RecoveryHelperProcessConnection::requireCompletion(RecoveryProcessCompletionResult expected) {
    expectKind(RecoveryProcessMessageKind::completion);
    const auto answer = channel_.receive<RecoveryProcessCompletionPayload>();
    if (answer.result != expected) throw RecoveryHelperProcessError(RecoveryHelperProcessError::Case::mainRefusedWrite);
}

const RecoveryProcessInventoryPayload& RecoveryHelperProcessConnection::receiveInventory() {
    const std::lock_guard guard(lock_);
    // The first call consumes the message and later calls return the kept payload. A receive that
    // throws leaves inventory_ empty.
    if (!inventory_) {
        expectKind(RecoveryProcessMessageKind::inventory);
        inventory_ = channel_.receive<RecoveryProcessInventoryPayload>();
    }
    return *inventory_;
}

// Nothing is kept here: each successful call consumes one request from the channel.
RecoveryProcessPhraseRequestPayload RecoveryHelperProcessConnection::receivePhraseRequest() {
    const std::lock_guard guard(lock_);
    requirePhraseExchange();
    expectKind(RecoveryProcessMessageKind::phraseRequest);
    return channel_.receive<RecoveryProcessPhraseRequestPayload>();
}

void RecoveryHelperProcessConnection::storePhraseRoot(PhraseRootDomain domain, const SecretBytes& root) {
    const std::lock_guard guard(lock_);
    requirePhraseExchange();
    // The payload and its sealed plaintext hold the root in SecretBytes, wiped when they go.
    const auto payload = RecoveryProcessPhraseRootPayload::make(std::move(domain), root.clone());
    channel_.send(payload);
    requireCompletion(RecoveryProcessCompletionResult::phraseStored);
}

void RecoveryHelperProcessConnection::writeRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records,
                                                         const RecoveryDeviceIdentity& identity,
                                                         const std::optional<RecoveryKnownVaultHead>& head,
                                                         const std::optional<RecoveryProcessRestorePayload::Source>& source) {
    const std::lock_guard guard(lock_);
    // The caller's records stay untouched, so their values are cloned. The stable sort keeps
    // records with equal source ids in the order given: b, a1, a2 becomes a1, a2, b.
    std::vector<RecoveryVaultRestoredRecord> ordered;
    ordered.reserve(records.size());
    for (const auto& record : records)
        ordered.push_back({.sourceId = record.sourceId,
                           .recordId = record.recordId,
                           .classification = record.classification,
                           .value = record.value.clone()});
    // Source ids are the catalog's ASCII names, so byte order is the standard string order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.sourceId < b.sourceId; });
    const auto payload = RecoveryProcessRestorePayload::make(std::move(ordered), identity.rawPrivateKey().clone(), head, source);
    channel_.send(payload);
    VANTLE_CRASH_POINT("recovery-helper.after-records");
    requireCompletion(RecoveryProcessCompletionResult::restored);
}

// The caller holds lock_.
void RecoveryHelperProcessConnection::finishLocked(RecoveryProcessCompletionResult result) {
    if (finished_) return;
    channel_.send(RecoveryProcessCompletionPayload{.result = result});
    // Set only after the send, so a send that threw can be followed by another attempt. After
    // finish(restored), a later cancel sends nothing.
    finished_ = true;
}

void RecoveryHelperProcessConnection::finish(RecoveryProcessCompletionResult result) {
    const std::lock_guard guard(lock_);
    finishLocked(result);
}

void RecoveryHelperProcessConnection::cancelIfUnfinishedAndClose() noexcept {
    {
        const std::lock_guard guard(lock_);
        try {
            finishLocked(RecoveryProcessCompletionResult::cancelled);
        } catch (...) {
            // The pipe is closed and the process ends regardless; the app sees the closed pipe.
        }
    }
    // Reached whether the completion was sent now, earlier or not at all, and after the inner
    // scope has released lock_.
    pipe_->close();
}

bool RecoveryHelperProcessConnection::finished() const {
    const std::lock_guard guard(lock_);
    return finished_;
}

}  // namespace vantle
