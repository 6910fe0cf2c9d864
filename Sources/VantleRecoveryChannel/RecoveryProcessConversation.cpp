/*
 * Checks the messages of a run against a script chosen by its purpose. step looks up the script
 * and changes nothing; advance compares one message with the current step and moves on. sending
 * and received both call advance, with this side's role or the peer's, so one counter follows both
 * directions. expecting only looks ahead, so received must still follow it. A refused message
 * leaves the state unchanged.
 */
#include "VantleRecoveryChannel/RecoveryProcessConversation.h"

#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"

namespace vantle {

namespace {

using Kind = RecoveryProcessMessageKind;
using Result = RecoveryProcessCompletionResult;
using Role = RecoveryProcessRole;

RecoveryProcessChannelError unexpectedMessage() { return RecoveryProcessChannelError(RecoveryProcessChannelError::Case::invalidDocument); }

Role peerOf(Role role) { return role == Role::main ? Role::helper : Role::main; }

}  // namespace

std::optional<RecoveryProcessConversation::Step> RecoveryProcessConversation::step(std::size_t index) const noexcept {
    switch (purpose_) {
    case RecoveryIsolationPurpose::createPhrase:
    case RecoveryIsolationPurpose::recordPhrase: {
        // The two phrase purposes share one script and differ just in the result that closes it at
        // index 3.
        const Result finished = purpose_ == RecoveryIsolationPurpose::createPhrase ? Result::phraseCreated : Result::phraseRecorded;
        switch (index) {
        case 0: return Step{Role::main, Kind::phraseRequest, std::nullopt, std::nullopt};
        case 1: return Step{Role::helper, Kind::phraseRoot, std::nullopt, std::nullopt};
        case 2: return Step{Role::main, Kind::completion, Result::phraseStored, Result::writeRefused};
        case 3: return Step{Role::helper, Kind::completion, finished, std::nullopt};
        default: return std::nullopt;
        }
    }
    case RecoveryIsolationPurpose::enrollPersonal:
        switch (index) {
        case 0: return Step{Role::main, Kind::inventory, std::nullopt, std::nullopt};
        case 1: return Step{Role::helper, Kind::completion, Result::enrolled, std::nullopt};
        default: return std::nullopt;
        }
    case RecoveryIsolationPurpose::restorePersonal:
        switch (index) {
        case 0: return Step{Role::helper, Kind::capsule, std::nullopt, std::nullopt};
        case 1: return Step{Role::main, Kind::completion, Result::restored, Result::writeRefused};
        case 2: return Step{Role::helper, Kind::completion, Result::restored, std::nullopt};
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

bool RecoveryProcessConversation::mayCancel() const noexcept { return !finished_ && !restoreWritten_; }

void RecoveryProcessConversation::advance(Role from, Kind kind, std::optional<Result> result) {
    if (finished_) throw unexpectedMessage();
    // Tested before the script because a cancellation is no step of it and may arrive at any
    // index, even when the main side is due to send.
    if (from == Role::helper && kind == Kind::completion && result == Result::cancelled) {
        if (!mayCancel()) throw unexpectedMessage();
        finished_ = true;
        return;
    }
    const std::optional<Step> expected = step(next_);
    if (!expected || expected->from != from || expected->kind != kind) throw unexpectedMessage();
    if (kind == Kind::completion) {
        // Most steps have no ending result, so without has_value a completion that names no result
        // would equal that nullopt and end the run as if it were valid.
        if (result == expected->endingResult && result.has_value()) {
            finished_ = true;
            return;
        }
        if (result != expected->result) throw unexpectedMessage();
        if (from == Role::main && result == Result::restored) restoreWritten_ = true;
    }
    ++next_;
    // Ends the run when no step is left: after index 1 of enrollPersonal, next_ is 2 and step(2)
    // is empty.
    if (!step(next_)) finished_ = true;
}

void RecoveryProcessConversation::sending(Kind kind, std::optional<Result> result) { advance(role_, kind, result); }

void RecoveryProcessConversation::expecting(Kind kind) const {
    if (finished_) throw unexpectedMessage();
    const std::optional<Step> expected = step(next_);
    // The result is still sealed at this point, so a helper completion must pass while a
    // cancellation is possible; received later refuses it if it is neither cancelled nor the
    // scripted step.
    const bool cancellation = peerOf(role_) == Role::helper && kind == Kind::completion && mayCancel();
    if (cancellation) return;
    if (!expected || expected->from != peerOf(role_) || expected->kind != kind) throw unexpectedMessage();
}

void RecoveryProcessConversation::received(Kind kind, std::optional<Result> result) { advance(peerOf(role_), kind, result); }

}  // namespace vantle
