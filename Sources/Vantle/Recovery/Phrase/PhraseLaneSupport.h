#pragma once

// What the phrase lanes share: the domain words (`--personal` or `--project <name>`), the one
// result document on standard output, the error document with its sentence cut to 500
// characters, and the device owner's check before a root is created or received.

#include "Vantle/Lanes/LaneExit.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {
class PhraseRootStore;
}

namespace vantle::PhraseLaneSupport {

inline constexpr std::size_t sentenceCharacters = 500;

// The words after the flag: exactly "--personal", or exactly "--project" and a name. Anything
// else throws PhraseError::invalid("Usage: Vantle <flag> (--personal | --project <name>)");
// a refused name throws PhraseRootDomainError.
PhraseRootDomain parseDomain(const std::vector<std::string>& arguments, std::string_view flag);
// The domain of a lane's arguments (its flag first); nothing when parseDomain refuses them, after
// the refusal's error document is written, for the lane to answer LaneExit::usage.
std::optional<PhraseRootDomain> laneDomain(const std::vector<std::string>& arguments, std::string_view flag);

// The bridge encoding of the document and a line feed, written whole to standard output (a
// failed write is ignored). An encoding failure is thrown.
void emit(const BridgeJSONValue& document);
// The error document of the sentence on standard output (or standard error); gives the status.
int fail(std::string_view sentence, int status);
int failOnStandardError(std::string_view sentence, int status);
// The sentence of a caught error, cut to its first 500 characters.
std::string sentence(const std::exception_ptr& error);
// The error document of a caught failure, and the lane's status: the lane's own refusals (a
// PhraseError) and the agent bridge's are answered as usage (64), anything else as failed (1).
int failCaught(const std::exception_ptr& error);
int failCaughtOnStandardError(const std::exception_ptr& error);

// The device owner's check with the reason; throws the authenticator's error.
void authenticate(const std::string& reason);

// Whether this computer holds the domain's root (the root read is wiped at once); a read that
// fails other than with "not found" is thrown. A lane refuses such a domain with the sentence.
inline constexpr std::string_view rootAlreadyHeldSentence = "A Recovery Phrase root already exists for this domain; it was not changed";
bool holdsRoot(PhraseRootStore& store, const PhraseRootDomain& domain);

// "personal" or "project".
std::string_view kindText(const PhraseRootDomain& domain) noexcept;

}  // namespace vantle::PhraseLaneSupport
