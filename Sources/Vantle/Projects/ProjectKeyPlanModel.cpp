/*
 * Runs one sitting in which an operator approves a plan of project key rows (stores to create,
 * values to save or keys to rename) and closes it with one receipt. Typed or pasted values wait in
 * values_ until submit has authenticated the owner; runRows then passes the open rows to the
 * custody writer or the key store, and record notes each outcome in settled_ and rows_. finish
 * wipes leftover values and builds the receipt from settled_. The authenticating, submitting and
 * finished flags decide which calls are accepted, and a finished sitting does not reopen. The
 * keychain writer reads back what it writes before recording it.
 */
#include "Vantle/Projects/ProjectKeyPlanModel.h"

#include "Vantle/Operator/Credentials/FingerprintSaltStore.h"
#include "Vantle/Projects/ValuesOnlyPaste.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/JoinedText.h"

#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprint.h"
#include "Vantle/Projects/ProjectsError.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Base/Error.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

// Adds a plain 's', so it suits only words that form their plural that way: '1 key', '0 keys', '3
// project key stores'.
std::string plural(std::size_t count, const std::string& word) { return std::to_string(count) + " " + word + (count == 1 ? "" : "s"); }

// A row counts as landed when the wanted state is in place, even if this sitting did not create
// it, hence alreadyAuthorized and reused. The switch has no default, which lets a compiler warn
// when a new outcome is not placed here.
bool landed(ProjectKeyPlanRowOutcome outcome) {
    switch (outcome) {
    case ProjectKeyPlanRowOutcome::authorized:
    case ProjectKeyPlanRowOutcome::alreadyAuthorized:
    case ProjectKeyPlanRowOutcome::stored:
    case ProjectKeyPlanRowOutcome::renamed:
    case ProjectKeyPlanRowOutcome::reused: return true;
    case ProjectKeyPlanRowOutcome::pending:
    case ProjectKeyPlanRowOutcome::failed: return false;
    }
    return false;
}

}  // namespace

// ---- Fingerprint salt --------------------------------------------------------------------------

SecretBytes FingerprintSalt::read(KeychainStore& keychain) {
    // The one keeper of the salt; the store is the caller's, borrowed for this call.
    FingerprintSaltStore keeper(std::shared_ptr<KeychainStore>(std::shared_ptr<void>(), &keychain));
    // The pointer handed to the keeper has an empty owner, so destroying the keeper does not
    // delete the caller's store. A salt error is rethrown as a ProjectsError, the type this file
    // uses for its storage failures; other exceptions pass through unchanged.
    try {
        return keeper.fingerprintSalt();
    } catch (const FingerprintSaltError& error) {
        throw ProjectsError::io(error.message());
    }
}

std::string FingerprintSalt::fingerprint(ByteView value, const SecretBytes& salt) {
    return CredentialFingerprinter::fingerprint(value, salt).rawValue();
}

// ---- Keychain writer ---------------------------------------------------------------------------

KeychainProjectKeyCustodyWriter::KeychainProjectKeyCustodyWriter(std::shared_ptr<KeychainStore> keychain, ProjectKeyStore store, Salt salt,
                                                                 Clock now)
    : keychain_(std::move(keychain)), store_(std::move(store)), salt_(std::move(salt)), now_(std::move(now)) {}

// Normalizes, writes, reads back, and only then records the entry, so the key store does not list
// a key that failed its read-back. The comparison is with the normalized value, because that is
// what was written, not what was typed.
ProjectKeyPlanCustody::Stored KeychainProjectKeyCustodyWriter::storeProjectKey(const std::string& project, const std::string& field,
                                                                               const SecretBytes& value, const std::string& requester) {
    SecretBytes normalized = ProjectKeyCatalog::normalizeForStorage(exposedText(value));
    const std::string account = ProjectKeyCatalog::account(project, field);
    keychain_->set(exposedText(normalized), account);
    auto back = keychain_->value(account);
    if (!back || !back->equals(normalized)) throw ProjectsError::io("The " + field + " project key could not be read back after storing");
    ProjectKeyEntry entry = store_.recordKeySet(project, field, requester, now_());
    // The fingerprint is taken from the value read back, so it describes what the keychain
    // returned and not what was handed in.
    return Stored{std::move(entry), FingerprintSalt::fingerprint(back->exposedView(), salt_())};
}

// Copies the value to the new account, checks the copy, records the new entry and removes the old
// key last. A failure before the removal therefore leaves the old key in place.
ProjectKeyPlanCustody::Renamed KeychainProjectKeyCustodyWriter::renameProjectKey(const std::string& project, const std::string& from,
                                                                                 const std::string& to, const std::string& requester) {
    const std::string fromAccount = ProjectKeyCatalog::account(project, from);
    const std::string toAccount = ProjectKeyCatalog::account(project, to);
    auto value = keychain_->value(fromAccount);
    // An empty value is treated like a missing one; there is nothing to carry over.
    if (!value || value->empty())
        throw ProjectsError::io("The " + from + " key for the " + project + " project is not stored on " +
                                std::string(PlatformWords::thisComputer));
    bool reused = false;
    auto target = keychain_->value(toAccount);
    // An empty target counts as free and is written. A target with other content leads to one of
    // the two branches below, neither of which overwrites it.
    if (!target || target->empty()) {
        keychain_->set(exposedText(*value), toAccount);
        auto back = keychain_->value(toAccount);
        if (!back || !back->equals(*value)) throw ProjectsError::io("The " + to + " project key could not be read back after storing");
    } else if (target->equals(*value)) {
        // The target already holds this very value, so no write is needed. This also lets a rename
        // that stopped after its copy be run again: the second run finds equal values and goes on
        // to the removal.
        reused = true;
    } else {
        throw ProjectsError::invalid("The " + to + " key for the " + project +
                                     " project already holds a different value. A rename never overwrites: retire or replace " + to +
                                     " first.");
    }
    // From here both branches agree: the new account holds the value. Recording it before the old
    // key goes means the value has an entry throughout.
    ProjectKeyEntry entry = store_.recordKeySet(project, to, requester, now_());
    keychain_->remove(fromAccount);
    store_.removeKey(project, from);
    if (keychain_->value(fromAccount)) throw ProjectsError::io("The " + from + " project key is still readable after removal");
    // The fingerprint can come from the source value held in memory, since the target was shown
    // equal to it in either branch.
    return Renamed{std::move(entry), FingerprintSalt::fingerprint(value->exposedView(), salt_()), reused};
}

// ---- The sitting -------------------------------------------------------------------------------

ProjectKeyPlanModel::ProjectKeyPlanModel(AgentSecretRequest request, ProjectKeyPlanResolution resolution, ProjectKeyStore store,
                                         std::shared_ptr<ProjectKeyPlanCustody> custody, Authenticate authenticate,
                                         std::function<void(const std::string&)> announce,
                                         std::function<void(const AgentSecretReceipt&)> onFinish, Clock now)
    : request_(std::move(request)), resolution_(std::move(resolution)), store_(std::move(store)), custody_(std::move(custody)),
      authenticate_(std::move(authenticate)), announce_(std::move(announce)), onFinish_(std::move(onFinish)), now_(std::move(now)) {
    // Reads resolution_ and not the parameter, which has been moved from.
    for (const ResolvedProjectKeyPlanRow& row : resolution_.rows) {
        DisplayRow display{row, std::nullopt, std::nullopt, std::nullopt};
        // A store that already exists needs no work, so its row is settled at once. Both places
        // must be set: the outcome in rows_ keeps the row from being offered, and the entry in
        // settled_ puts it in the summary and the receipt.
        if (kind() == ProjectKeyPlanKind::authorize && row.existing) {
            settled_[row.rowId] =
                ProjectKeyPlanRowResult(row.rowId, row.project, std::nullopt, std::nullopt, ProjectKeyPlanRowOutcome::alreadyAuthorized,
                                        std::nullopt, std::nullopt, "The " + row.project + " project key store already exists");
            display.outcome = ProjectKeyPlanRowOutcome::alreadyAuthorized;
            display.message = "already authorized";
        }
        rows_.push_back(std::move(display));
    }
}

// A row is open while it has no outcome, so a failed row is closed as well. The copies let a
// caller loop over them while record changes rows_.
std::vector<ProjectKeyPlanModel::DisplayRow> ProjectKeyPlanModel::fillableRows() const {
    std::vector<DisplayRow> open;
    for (const DisplayRow& row : rows_)
        if (!row.outcome) open.push_back(row);
    return open;
}

std::vector<std::string> ProjectKeyPlanModel::filledRowIds() const {
    std::vector<std::string> filled;
    for (const DisplayRow& row : rows_)
        if (!row.outcome && hasValue(row.resolved.rowId)) filled.push_back(row.resolved.rowId);
    return filled;
}

bool ProjectKeyPlanModel::hasValue(const std::string& rowId) const {
    auto found = values_.find(rowId);
    // An empty value counts as none, which keeps a blank row out of the filled count and pending
    // in the receipt.
    return found != values_.end() && !found->second.empty();
}

// A set plan needs just one filled row, and the blank ones stay pending. An authorize plan whose
// stores all exist has no open row and cannot be submitted; it ends through cancel or end. An
// ingest plan is not submitted from this model.
bool ProjectKeyPlanModel::canSubmit() const {
    if (isSubmitting_ || isAuthenticating_ || isFinished_) return false;
    switch (kind()) {
    case ProjectKeyPlanKind::ingest: return false;
    case ProjectKeyPlanKind::set: return !filledRowIds().empty();
    case ProjectKeyPlanKind::authorize:
    case ProjectKeyPlanKind::rename: return !fillableRows().empty();
    }
    return false;
}

std::size_t ProjectKeyPlanModel::alreadyAuthorizedCount() const {
    // An outcome that is not set compares unequal to the enumerator, so open rows need no separate
    // test.
    return static_cast<std::size_t>(std::count_if(
        rows_.begin(), rows_.end(), [](const DisplayRow& row) { return row.outcome == ProjectKeyPlanRowOutcome::alreadyAuthorized; }));
}

// The set sorts the names and drops repeats. Projects a, b, c, d and e give 'a, b, c +2 more';
// exactly three give no suffix. Settled rows are included.
std::string ProjectKeyPlanModel::projectSummary() const {
    std::set<std::string> distinct;
    for (const auto& row : resolution_.rows) distinct.insert(row.project);
    std::vector<std::string> projects(distinct.begin(), distinct.end());
    std::string joined;
    for (std::size_t i = 0; i < projects.size() && i < 3; ++i) joined += (i ? ", " : "") + projects[i];
    if (projects.size() > 3) joined += " +" + std::to_string(projects.size() - 3) + " more";
    return joined;
}

// An authorize title counts the open rows, so four rows with one existing store read '3 projects';
// the other kinds count the whole plan.
std::string ProjectKeyPlanModel::title() const {
    switch (kind()) {
    case ProjectKeyPlanKind::authorize: return "Authorize Project Keys \u2014 " + plural(fillableRows().size(), "project");
    case ProjectKeyPlanKind::rename: return "Rename Project Keys \u2014 " + plural(rows_.size(), "key");
    case ProjectKeyPlanKind::set:
    case ProjectKeyPlanKind::ingest: return "Project Keys \u2014 " + plural(rows_.size(), "key");
    }
    return {};
}

// The number told to the owner is what the submission would work on: open rows for authorize and
// rename, filled rows for set. Blank rows of a set plan are left out, although the title counts
// them.
std::string ProjectKeyPlanModel::authenticationReason() const {
    switch (kind()) {
    case ProjectKeyPlanKind::authorize:
        return "Create " + plural(fillableRows().size(), "project key store") + " in Vantle for " + projectSummary();
    case ProjectKeyPlanKind::rename:
        return "Rename " + plural(fillableRows().size(), "development key") + " for " + projectSummary() + " in " +
               std::string(PlatformWords::thisComputers) + " device-only key store";
    case ProjectKeyPlanKind::set:
    case ProjectKeyPlanKind::ingest:
        return "Save " + plural(filledRowIds().size(), "development key") + " for " + projectSummary() + " in " +
               std::string(PlatformWords::thisComputers) + " device-only key store";
    }
    return {};
}

// Counts plan rows by their entry in settled_; a row without one is pending. Two stored rows and
// one blank give '2 stored', a middle dot and '1 still pending'. The fixed order of the add calls
// keeps the wording stable.
std::string ProjectKeyPlanModel::summary() const {
    std::map<ProjectKeyPlanRowOutcome, std::size_t> counts;
    std::size_t pending = 0;
    for (const auto& row : resolution_.rows) {
        auto found = settled_.find(row.rowId);
        if (found == settled_.end()) {
            ++pending;
        } else {
            ++counts[found->second.outcome];
        }
    }
    std::vector<std::string> parts;
    auto add = [&](std::size_t count, const char* word) {
        if (count) parts.push_back(std::to_string(count) + " " + word);
    };
    add(counts[ProjectKeyPlanRowOutcome::authorized], "authorized");
    add(counts[ProjectKeyPlanRowOutcome::alreadyAuthorized], "already authorized");
    add(counts[ProjectKeyPlanRowOutcome::stored], "stored");
    add(counts[ProjectKeyPlanRowOutcome::renamed], "renamed");
    add(counts[ProjectKeyPlanRowOutcome::reused], "reused");
    add(pending, "still pending");
    add(counts[ProjectKeyPlanRowOutcome::failed], "failed");
    // A plan row raises one of the counts above, so this sentence belongs to a plan without rows.
    if (parts.empty()) return "Nothing was changed";
    return joined(parts, " \u00B7 ");
}

// The value is owned by this call, so a refused one is wiped here before it is dropped. Refusal is
// silent: another kind of plan, a running or finished sitting, an unknown row, or a row that
// already has its outcome.
void ProjectKeyPlanModel::setValue(SecretBytes value, const std::string& rowId) {
    if (kind() != ProjectKeyPlanKind::set || isSubmitting_ || isFinished_) return value.wipe();
    auto row = std::find_if(rows_.begin(), rows_.end(), [&](const DisplayRow& r) { return r.resolved.rowId == rowId; });
    if (row == rows_.end() || row->outcome) return value.wipe();
    // Clearing the field drops the earlier value, which makes the row blank again.
    if (value.empty()) {
        values_.erase(rowId);
    } else {
        values_[rowId] = std::move(value);
    }
    changed(Property::values);
}

// Unlike setValue, a paste at the wrong time throws, so the caller has an error to show.
std::size_t ProjectKeyPlanModel::pasteValuesInDisplayedOrder(std::string_view pasted) {
    if (kind() != ProjectKeyPlanKind::set || isSubmitting_ || isFinished_) throw ValuesOnlyPasteError::unavailable();
    const std::vector<DisplayRow> open = fillableRows();
    // The pasted text is split before the first value is replaced, so an exception from the split
    // leaves the earlier values alone. The loop indexes the open rows by piece and relies on
    // getting no more pieces than rows.
    const std::vector<std::string_view> pieces = ValuesOnlyPaste::pieces(pasted, static_cast<std::int64_t>(open.size()));
    for (std::size_t index = 0; index < pieces.size(); ++index)
        values_[open[index].resolved.rowId] =
            SecretBytes(reinterpret_cast<const std::uint8_t*>(pieces[index].data()), pieces[index].size());
    // The message carries a count and no part of the pasted text.
    statusMessage_ = "Pasted and masked " + std::to_string(pieces.size()) + (pieces.size() == 1 ? " value." : " values.");
    changed(Property::values);
    changed(Property::statusMessage);
    return pieces.size();
}

// Starts the owner's authentication and returns; the rows run in the callback. The model must be
// owned by a shared_ptr, since the callback reaches it through weak_from_this and would otherwise
// find nothing. If canSubmit says no, `done` is not called.
void ProjectKeyPlanModel::submit(std::function<void()> done) {
    if (!canSubmit()) return;
    errorMessage_.reset();
    changed(Property::errorMessage);
    // Set before authenticate_ is called, so an answer delivered within that call still clears it
    // afterwards and in the right order.
    isAuthenticating_ = true;
    std::weak_ptr<ProjectKeyPlanModel> weak = weak_from_this();
    authenticate_(authenticationReason(), [weak, done = std::move(done)](std::exception_ptr failure) {
        // The prompt can outlast the model. The weak pointer does not keep the model alive for it,
        // and if the model is gone neither the rows nor `done` run.
        auto self = weak.lock();
        if (!self) return;
        self->isAuthenticating_ = false;
        // end may have closed the sitting while the owner was being asked. Its receipt is already
        // out and the values are wiped, so even a successful answer must not start the rows.
        if (self->isFinished_) {
            if (done) done();
            return;
        }
        // A failed authentication leaves the sitting open with its values in place, so the
        // operator can submit again.
        if (failure) {
            switch (self->kind()) {
            case ProjectKeyPlanKind::authorize:
                self->errorMessage_ = "Device authentication did not complete; no project key store was created.";
                break;
            case ProjectKeyPlanKind::rename: self->errorMessage_ = "Device authentication did not complete; no key was renamed."; break;
            default: self->errorMessage_ = "Device authentication did not complete; nothing was stored."; break;
            }
            self->changed(Property::errorMessage);
        } else {
            self->runRows();
        }
        if (done) done();
    });
}

// Works through the open rows one by one. Custody and store errors become a failed result for
// their row, so the rows after it still get their turn, and the sitting ends when the loop is
// done.
void ProjectKeyPlanModel::runRows() {
    isSubmitting_ = true;
    changed(Property::isSubmitting);
    // A snapshot is needed, since record changes rows_ while the loop runs.
    const std::vector<DisplayRow> open = fillableRows();
    const std::string& requester = resolution_.plan.requester;
    for (const DisplayRow& row : open) {
        const ResolvedProjectKeyPlanRow& r = row.resolved;
        submittingRowId_ = r.rowId;
        changed(Property::submittingRowId);
        switch (kind()) {
        case ProjectKeyPlanKind::rename: {
            // Both names are optional in the row type, so they are tested before being
            // dereferenced.
            if (!r.field || !r.to) {
                record(ProjectKeyPlanRowResult(r.rowId, r.project, r.field, r.to, ProjectKeyPlanRowOutcome::failed, std::nullopt,
                                               std::nullopt, "The row lost its field names"));
                break;
            }
            try {
                auto renamed = custody_->renameProjectKey(r.project, *r.field, *r.to, requester);
                std::optional<std::string> message;
                // Tells the operator why nothing was written under the new name in this case.
                if (renamed.reused) message = *r.to + " already held the same value; only " + *r.field + " was removed";
                record(ProjectKeyPlanRowResult(r.rowId, r.project, r.field, r.to,
                                               renamed.reused ? ProjectKeyPlanRowOutcome::reused : ProjectKeyPlanRowOutcome::renamed,
                                               renamed.entry.account, renamed.fingerprint, message));
            } catch (...) {
                record(ProjectKeyPlanRowResult(r.rowId, r.project, r.field, r.to, ProjectKeyPlanRowOutcome::failed, std::nullopt,
                                               std::nullopt, describe(std::current_exception())));
            }
            break;
        }
        case ProjectKeyPlanKind::authorize: {
            try {
                // Creating a store involves no secret value, so this goes straight to the key
                // store and not through the custody writer.
                store_.authorize(r.project, requester, resolution_.plan.reason, now_());
                record(ProjectKeyPlanRowResult(r.rowId, r.project, std::nullopt, std::nullopt, ProjectKeyPlanRowOutcome::authorized,
                                               std::nullopt, std::nullopt, std::nullopt));
            } catch (...) {
                record(ProjectKeyPlanRowResult(r.rowId, r.project, std::nullopt, std::nullopt, ProjectKeyPlanRowOutcome::failed,
                                               std::nullopt, std::nullopt, describe(std::current_exception())));
            }
            break;
        }
        case ProjectKeyPlanKind::set:
        case ProjectKeyPlanKind::ingest: {
            auto value = values_.find(r.rowId);
            // The break leaves the switch, not the loop. The blank row gets no result, so finish
            // reports it as pending.
            if (value == values_.end() || value->second.empty()) break;
            if (!r.field) {
                record(ProjectKeyPlanRowResult(r.rowId, r.project, std::nullopt, std::nullopt, ProjectKeyPlanRowOutcome::failed,
                                               std::nullopt, std::nullopt, "The row lost its field name"));
            } else {
                try {
                    auto stored = custody_->storeProjectKey(r.project, *r.field, value->second, requester);
                    record(ProjectKeyPlanRowResult(r.rowId, r.project, r.field, std::nullopt, ProjectKeyPlanRowOutcome::stored,
                                                   stored.entry.account, stored.fingerprint, std::nullopt));
                } catch (...) {
                    record(ProjectKeyPlanRowResult(r.rowId, r.project, r.field, std::nullopt, ProjectKeyPlanRowOutcome::failed,
                                                   std::nullopt, std::nullopt, describe(std::current_exception())));
                }
            }
            // The value is dropped whether it was stored or failed, as the row now has an outcome
            // and will not be tried again.
            values_.erase(r.rowId);
            changed(Property::values);
            break;
        }
        }
    }
    statusMessage_ = summary();
    changed(Property::statusMessage);
    // The sitting ends with the submission; the flags drop before the receipt is handed over so
    // that its close is not refused as "busy".
    isSubmitting_ = false;
    submittingRowId_.reset();
    changed(Property::isSubmitting);
    // No reason is given, so finish uses the summary as the message unless the plan was completed.
    finish(std::nullopt);
}

// Keeps the two views of a row in step: settled_ feeds the summary and the receipt, rows_ feeds
// the display and decides what is still open. A second result for the same id replaces the first.
void ProjectKeyPlanModel::record(const ProjectKeyPlanRowResult& result) {
    settled_[result.rowId] = result;
    for (DisplayRow& row : rows_) {
        if (row.resolved.rowId != result.rowId) continue;
        row.outcome = result.outcome;
        row.message = result.message;
        row.fingerprint = result.fingerprint;
    }
    changed(Property::rows);
}

// Refused while the owner is being asked or rows are running; end differs in that it may close the
// sitting during authentication.
void ProjectKeyPlanModel::cancel() {
    if (isSubmitting_ || isAuthenticating_ || isFinished_) return;
    switch (kind()) {
    case ProjectKeyPlanKind::authorize: return finish("The operator closed the window; no project key store was created");
    case ProjectKeyPlanKind::rename: return finish("The operator closed the window; no key was renamed");
    default: return finish("The operator closed the window; nothing further was stored");
    }
}

void ProjectKeyPlanModel::end(const std::string& reason) {
    // While the owner is asked this submission has written nothing: the rows settled so far are
    // the receipt's, and the owner's later answer finds the sitting finished.
    if (isSubmitting_) return;
    finish(reason);
}

// Closes the sitting once. The flag is set before the callbacks run, so a receipt handler that
// calls cancel or end gets no second receipt.
void ProjectKeyPlanModel::finish(std::optional<std::string> reason) {
    if (isFinished_) return;
    isFinished_ = true;
    // Each value is wiped in place before the map lets go of it.
    for (auto& [id, value] : values_) value.wipe();
    values_.clear();
    changed(Property::values);

    std::vector<ProjectKeyPlanRowResult> results;
    std::size_t landedCount = 0;
    for (const auto& row : resolution_.rows) {
        auto found = settled_.find(row.rowId);
        if (found != settled_.end()) {
            results.push_back(found->second);
            if (landed(found->second.outcome)) ++landedCount;
        } else {
            results.emplace_back(row.rowId, row.project, row.field, row.to, ProjectKeyPlanRowOutcome::pending, std::nullopt, std::nullopt,
                                 "Left blank; the row is still pending");
        }
    }
    // With three rows: three landed is completed, one or two is partial, none landed but some
    // failed is rejected, and none settled is cancelled. Closing an authorize plan in which one of
    // two stores already existed gives partial. A plan without rows compares 0 with 0 and is
    // completed.
    AgentRequestTerminalStatus status = AgentRequestTerminalStatus::partial;
    if (landedCount == results.size()) {
        status = AgentRequestTerminalStatus::completed;
    } else if (landedCount == 0) {
        status = settled_.empty() ? AgentRequestTerminalStatus::cancelled : AgentRequestTerminalStatus::rejected;
    }
    const std::string summaryText = summary();
    std::optional<std::string> message = reason;
    // A given reason takes precedence, even for a completed plan; without one, a completed receipt
    // has no message.
    if (!message && status != AgentRequestTerminalStatus::completed) message = summaryText;
    std::optional<std::vector<ProjectKeyPlanRowResult>> projectKeyResults;
    // A cancelled sitting settled no row, so the list of pending rows is left out of its receipt.
    if (status != AgentRequestTerminalStatus::cancelled) projectKeyResults = results;
    const AgentSecretReceipt receipt = ReceiptBuilder(request_, status).message(message).projectKeyResults(projectKeyResults).build(now_());
    if (onFinish_) onFinish_(receipt);
    std::string prefix = kind() == ProjectKeyPlanKind::authorize ? "Project key authorization"
                         : kind() == ProjectKeyPlanKind::rename  ? "Project key rename"
                                                                 : "Project key custody";
    // The announcement follows the receipt and contains counts and outcome words, with no project
    // names or fingerprints.
    if (announce_) {
        announce_(prefix + ": " + std::to_string(landedCount) + " of " + std::to_string(results.size()) + " row(s) \u2014 " + summaryText);
    }
}

}  // namespace vantle
