/*
 * Holds the shared steps of the phrase lanes: turning words into a domain, checking for a held
 * root, and turning errors into a document and an exit status. Both output streams use the same
 * sorting of errors by type and differ only in the function that writes. Sentences of caught
 * errors are cut first; text given straight to the fail functions is not cut here.
 */
#include "Vantle/Recovery/Phrase/PhraseLaneSupport.h"

#include "Vantle/Recovery/Phrase/PhraseRootStore.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Recovery/Phrase/PhraseError.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"

namespace vantle::PhraseLaneSupport {

// Count and first word must both fit: {"--project", "alpha"} names that project, while
// {"--personal", "alpha"}, a lone "--project" or an empty list falls through to the usage error.
PhraseRootDomain parseDomain(const std::vector<std::string>& arguments, std::string_view flag) {
    if (arguments.size() == 1 && arguments[0] == "--personal") return PhraseRootDomain::personal();
    if (arguments.size() == 2 && arguments[0] == "--project") return PhraseRootDomain(arguments[1]);
    throw PhraseError::invalid("Usage: Vantle " + std::string(flag) + " (--personal | --project <name>)");
}

std::optional<PhraseRootDomain> laneDomain(const std::vector<std::string>& arguments, std::string_view flag) {
    try {
        // Skips the lane's flag, so the arguments must hold at least that word; an empty vector
        // would start past its end.
        return parseDomain({arguments.begin() + 1, arguments.end()}, flag);
    } catch (...) {
        (void)fail(sentence(std::current_exception()), LaneExit::usage);
        return std::nullopt;
    }
}

void emit(const BridgeJSONValue& document) { OperatorLaneOutput::emit(document); }

int fail(std::string_view sentence, int status) { return OperatorLaneOutput::fail(sentence, status); }

int failOnStandardError(std::string_view sentence, int status) {
    (void)ProtectedPipeWrite::writeResult(OperatorLaneOutput::encodedError(sentence), standardErrorDescriptor);
    return status;
}

std::string sentence(const std::exception_ptr& error) { return OperatorTextCut::prefix(describe(error), sentenceCharacters); }

namespace {

// Rethrows the error to sort it by type, so it must not be null. Handlers are tried in order,
// which is why the lane's own refusal stands above the general one.
int failCaughtWith(const std::exception_ptr& error, int (*failure)(std::string_view, int)) {
    try {
        std::rethrow_exception(error);
    } catch (const PhraseError& refusal) {
        return failure(OperatorTextCut::prefix(refusal.what(), sentenceCharacters), LaneExit::usage);
    } catch (const std::exception& other) {
        if (OperatorLaneOutput::isBridgeRefusal(other))
            return failure(OperatorTextCut::prefix(other.what(), sentenceCharacters), LaneExit::usage);
        return failure(sentence(error), LaneExit::failure);
    } catch (...) {
        return failure(sentence(error), LaneExit::failure);
    }
}

}  // namespace

int failCaught(const std::exception_ptr& error) { return failCaughtWith(error, &fail); }

int failCaughtOnStandardError(const std::exception_ptr& error) { return failCaughtWith(error, &failOnStandardError); }

void authenticate(const std::string& reason) { LaneDeviceOwner::approveOnThisThread<PhraseError>(reason); }

std::string_view kindText(const PhraseRootDomain& domain) noexcept {
    return domain.kind() == PhraseRootDomain::Kind::project ? "project" : "personal";
}

bool holdsRoot(PhraseRootStore& store, const PhraseRootDomain& domain) {
    try {
        SecretBytes held = store.load(domain);
        held.wipe();
        return true;
    } catch (const PhraseRootStoreError& error) {
        // Only notFound means absent. Passing on the rest keeps an unreadable root from counting
        // as no root, which would let the create lane go on to make another.
        if (error.kind() != PhraseRootStoreError::Case::notFound) throw;
        return false;
    }
}

}  // namespace vantle::PhraseLaneSupport
