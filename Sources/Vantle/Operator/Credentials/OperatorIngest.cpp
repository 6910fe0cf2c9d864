/*
 * Stores one operator credential in the Keychain and proves the store by reading it back. The
 * ingest settles what needs no person first: the catalog row, the value's format and the state of
 * a bound incident. Then it asks the device owner, sets the present value aside, writes the new
 * one and compares what it reads back, restoring the earlier state if the write or the check
 * fails. Once the value is verified, a failed incident record or audit entry is reported in the
 * receipt and does not undo the store. A refusal is journalled with its outcome before it is
 * thrown.
 */
#include "Vantle/Operator/Credentials/OperatorIngest.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"

#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Operator/Credentials/OperatorError.h"
#include "Vantle/Operator/Credentials/OperatorLaneAudit.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include <chrono>

namespace vantle {

namespace {

// Longest text of a failed incident record that a receipt carries; the constructor below cuts it.
constexpr std::size_t bindingFailureCharacters = 400;

}  // namespace

KeychainOperatorCredentialWriter::KeychainOperatorCredentialWriter(KeychainBackend backend,
                                                                   std::shared_ptr<CustodyBrokerRequesting> custodyClient)
    : keychain_(backend, std::move(custodyClient)) {}

namespace {

// Runs one write of the door. The item store's failures keep this lane's sentence: the store's
// message for the code, else "Keychain status <n>"; the broker's pass unchanged.
template <class Body>
void itemWrite(KeychainBackend backend, Body&& body) {
    // Only a status error from the directly used item store is reworded as an OperatorError. With
    // loginKeychain, or for another kind of KeychainError, the bare throw passes the same
    // exception on, and exceptions of other types are not caught here.
    try {
        body();
    } catch (const KeychainError& error) {
        if (backend == KeychainBackend::loginKeychain || error.kind() != KeychainError::Case::status) throw;
        if (auto message = KeychainError::storeMessage(error.code())) throw OperatorError::io(*message);
        throw OperatorError::io("Key store status " + std::to_string(error.code()));
    }
}

}  // namespace

void KeychainOperatorCredentialWriter::writeOperatorCredential(std::string_view service, std::string_view account, ByteView value) {
    KeychainStore& store = keychain_.store(service);
    // A view over the caller's bytes, with no std::string made of the secret here; the bytes must
    // stay alive until the store's set returns.
    const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    itemWrite(keychain_.backend(), [&] { store.set(text, account); });
}

void KeychainOperatorCredentialWriter::removeOperatorCredential(std::string_view service, std::string_view account) {
    KeychainStore& store = keychain_.store(service);
    // Rollback in the ingest uses this removal when no value was stored before the write.
    itemWrite(keychain_.backend(), [&] { store.remove(account); });
}

OperatorIngestReceipt::OperatorIngestReceipt(std::int64_t bytes, std::string name, bool readBackVerified,
                                             std::optional<std::string> supersedesIncident, std::optional<bool> incidentSupersedeRecorded,
                                             std::optional<std::string> incidentBindingFailed)
    : bytes(bytes), name(std::move(name)), readBackVerified(readBackVerified), supersedesIncident(std::move(supersedesIncident)),
      incidentSupersedeRecorded(incidentSupersedeRecorded) {
    // The parameter hides the member of the same name, hence this->. With no failure given, the
    // member stays empty.
    if (incidentBindingFailed) this->incidentBindingFailed = OperatorTextCut::prefix(*incidentBindingFailed, bindingFailureCharacters);
}

OperatorIngestOperation::OperatorIngestOperation(std::shared_ptr<OperatorCredentialWriting> writer,
                                                 std::shared_ptr<OperatorCredentialReading> reader,
                                                 std::shared_ptr<DeviceAuthenticationEvaluating> authenticator, Journal journal)
    : writer_(std::move(writer)), reader_(std::move(reader)), authenticator_(std::move(authenticator)), journal_(std::move(journal)) {}

OperatorIngestReceipt OperatorIngestOperation::ingest(std::string_view name, ByteView sourceData, const OperatorIngestSource& source,
                                                      const std::string& caller,
                                                      const std::optional<OperatorIngestIncidentBinding>& binding) const {
    using Case = OperatorIngestError::Case;
    // The name used in audit entries: as typed until the catalog finds a row, then the row's own
    // name, so an unknown credential is still journalled under what the caller asked for.
    std::string audited(name);
    // Journals the refusal and returns the error instead of throwing it, so each use must be
    // written as throw fail(...). Whether the entry could be written is not looked at here: the
    // refusal reaches the caller either way.
    auto fail = [&](OperatorAuditOutcome outcome, Case c, const std::string& carried) -> OperatorIngestError {
        journal_(OperatorAuditEntry(caller, audited, OperatorAuditLane::ingest, outcome, Clock::system().now()));
        return OperatorIngestError(c, carried);
    };

    // 1, 2: the catalog row, and its leave to ingest.
    std::optional<OperatorCredential> found;
    try {
        found = OperatorCredentialCatalog::credential(name);
    } catch (const std::exception& error) {
        throw fail(OperatorAuditOutcome::unknownCredential, Case::unknownCredential,
                   OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters));
    }
    const OperatorCredential& credential = *found;
    audited = credential.name;
    // Checked before the source bytes are decoded, so a credential that may not be ingested is
    // refused whatever the source holds.
    if (!credential.allowIngest) throw fail(OperatorAuditOutcome::policyRefused, Case::ingestNotAllowed, credential.name);

    // 3, 4: the value, normalised by the credential's format rules.
    SecretBytes value;
    try {
        SecretBytes extracted = OperatorIngestExtraction::extract(sourceData, source.jsonPointer);
        // The inner try separates a value that breaks the format rules from a source that cannot
        // be decoded. Its sentence is fixed and leaves out the normaliser's own message.
        try {
            value = credential.normalizeForStorage(extracted.exposedView());
        } catch (const std::exception&) {
            throw fail(OperatorAuditOutcome::invalidValue, Case::invalidValue,
                       "The ingested value does not meet the " + credential.displayLabel + " format rules");
        }
    } catch (const OperatorIngestError& error) {
        // The error thrown by the inner catch lands here too and has its audit entry already;
        // passing it on unchanged avoids a second entry with the outcome sourceError.
        if (error.kind() == Case::invalidValue) throw;
        throw fail(OperatorAuditOutcome::sourceError, error.kind(), error.what());
    } catch (const std::exception&) {
        throw fail(OperatorAuditOutcome::sourceError, Case::extraction, "The ingest source could not be decoded");
    }

    // 5: the incident the value replaces must be open.
    std::optional<OperatorIngestIncident> incident;
    // Without a binding this step is skipped and incident stays empty, which also leaves the
    // replacement clause out of the owner's prompt. Being ahead of the prompt and the write, a
    // missing or closed incident costs no authentication and changes nothing in the Keychain.
    if (binding) {
        try {
            incident = binding->lookup(binding->incidentId);
        } catch (const std::exception& error) {
            throw fail(OperatorAuditOutcome::policyRefused, Case::incidentBinding,
                       "The incident register could not be read: " +
                           OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters));
        }
        if (!incident)
            throw fail(OperatorAuditOutcome::policyRefused, Case::incidentBinding,
                       "No incident " + binding->incidentId + " has been opened in the register, so this store cannot supersede it");
        if (incident->isResolved)
            throw fail(OperatorAuditOutcome::policyRefused, Case::incidentBinding,
                       "Incident " + binding->incidentId + " is already closed; a resolved incident does not take a replacement record");
    }

    // 6: the device owner.
    std::string reason = "Store the " + credential.displayLabel + " (" + credential.name + ") from " + source.sourceDescription() +
                         " in the operator " + std::string(PlatformWords::keyStore);
    if (incident)
        reason += ", and record it as the replacement for the " + incident->credentialKey + " credential on incident " + incident->id;
    // A normal return is the owner's consent; refusal arrives as an exception. The Keychain is
    // neither read nor written by this operation before this point.
    try {
        authenticator_->evaluateDeviceOwner(reason);
    } catch (const std::exception& error) {
        throw fail(OperatorAuditOutcome::authenticationFailed, Case::authenticationFailed,
                   DeviceOwnerRefusal::toKeep(error).value_or("Device authentication failed or was cancelled"));
    }

    const std::string service(OperatorCredentialCatalog::service);
    // The value that works now is kept aside until the new one has read back: a Keychain that
    // loses or mangles the write must not cost the person the credential they had.
    std::optional<SecretBytes> previous;
    // An empty result means nothing was stored, and rollback will then remove instead of write. A
    // read that throws ends the ingest before the write, since the earlier state would be unknown
    // and could not be put back.
    try {
        previous = reader_->readOperatorCredential(service, credential.account);
    } catch (const std::exception& error) {
        throw fail(OperatorAuditOutcome::keychainError, Case::keychainFailure,
                   OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters));
    }
    // Puts the previous state back and says what the Keychain holds now.
    auto restored = [&](const std::string& failure) -> std::string {
        // May run after a write that threw, so it assumes nothing about what is stored: it writes
        // or removes, then reads again. Its own exceptions become part of the sentence, so the
        // first failure is still the one reported.
        try {
            if (previous)
                writer_->writeOperatorCredential(service, credential.account, previous->exposedView());
            else
                writer_->removeOperatorCredential(service, credential.account);
            auto now = reader_->readOperatorCredential(service, credential.account);
            // With an earlier value, the item must exist and equal it; without one, the item must
            // be absent. An item still found after the removal therefore counts as not put back.
            const bool back = previous ? (now && now->equals(*previous)) : !now.has_value();
            if (back) return failure + (previous ? "; the previous value is back in place" : "; no value is stored for it now");
            return failure + "; the previous value could not be put back";
        } catch (const std::exception& error) {
            return failure + "; the previous value could not be put back: " +
                   OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters);
        }
    };

    // 7: the write. A write that failed may still have landed, so the previous state is put back.
    try {
        writer_->writeOperatorCredential(service, credential.account, value.exposedView());
    } catch (const std::exception& error) {
        const std::string failure = OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters);
        // restored runs while the arguments are evaluated, so the Keychain is put back before fail
        // writes the audit entry, and the error's sentence tells how that went.
        throw fail(OperatorAuditOutcome::keychainError, Case::keychainFailure, restored(failure));
    }

    // 8: the read-back.
    std::optional<SecretBytes> readBack;
    try {
        readBack = reader_->readOperatorCredential(service, credential.account);
    } catch (const std::exception& error) {
        const std::string failure = OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters);
        throw fail(OperatorAuditOutcome::keychainError, Case::keychainFailure, restored(failure));
    }
#if defined(VANTLE_TEST_HOOKS)
    if (readBack && TestHooks::operatorReadBackFault()) readBack->wipe();
#endif
    // Success needs the stored item to equal the normalised value, not the source bytes. A missing
    // item and a differing one take the same path back.
    if (!readBack || !readBack->equals(value))
        throw fail(OperatorAuditOutcome::keychainError, Case::keychainFailure,
                   restored("The credential could not be read back after storing"));
    // Both copies have done their work once the comparison holds; they are released here, before
    // the incident callback and the journal run.
    readBack.reset();
    previous.reset();

    // 9: the incident's replacement record; its failure is reported, not fatal.
    std::optional<bool> recorded;
    // The outcome has three states: recorded is empty without a binding, true when the record was
    // made, and false with the reason in bindingFailed when it threw.
    std::optional<std::string> bindingFailed;
    if (binding) {
        try {
            // Comes after the read-back, so an incident is not marked as superseded by a value
            // that was rolled back.
            binding->recordSuperseded(binding->incidentId, value.exposedView());
            recorded = true;
        } catch (const std::exception& error) {
            recorded = false;
            bindingFailed = error.what();
        }
    }

    // 10, 11.
    const bool kept = journal_(
        OperatorAuditEntry(caller, credential.name, OperatorAuditLane::ingest, OperatorAuditOutcome::success, Clock::system().now()));
    // The byte count is that of the normalised value, so it can differ from the source's size. The
    // literal true holds because a failed read-back has thrown above.
    OperatorIngestReceipt receipt(static_cast<std::int64_t>(value.size()), credential.name, true,
                                  binding ? std::optional(binding->incidentId) : std::nullopt, recorded, bindingFailed);
    // The credential is already stored and verified, so a lost success entry becomes a note in the
    // receipt instead of an error.
    if (!kept) receipt.auditNote = OperatorAuditStore::notRecordedNote("ingest");
    return receipt;
}

// A source that cannot be read never reaches the ingest and its journal, so the failure is audited
// here and the same exception passed on. A successful read writes no entry here, leaving the
// outcome to the ingest.
OperatorIngestRead readIngestSource(const OperatorIngestSource& source, const OperatorLaneAudit& audit) {
    try {
        return DefaultOperatorIngestSourceReader().readNamingFile(source);
    } catch (const std::exception&) {
        audit.record(OperatorAuditOutcome::sourceError);
        throw;
    }
}

}  // namespace vantle
