/*
 * Runs three separate commands: a status report, a plan of what a restore would place, and a
 * rehearsal on a throwaway vault. The first two share their argument parsing, the inspector's
 * vault facts and the bounded replication receipt, and count rows by destination. Status reports
 * on a missing vault as a normal document, whereas the plan stops there, and also stops at a
 * manifest it cannot match or a malformed row. The rehearsal takes no words and touches only its
 * own temporary folder, which it removes before printing. In each, the document goes out last and
 * the exit code follows from its result.
 */
#include "Vantle/Recovery/Lanes/RecoveryStatusLanes.h"

#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Recovery/Lanes/RecoveryVaultInspector.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRecoveryCore/RecoveryRehearsal.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <tuple>

namespace vantle {

namespace fs = std::filesystem;

namespace {

using namespace RecoveryLaneStatus;
// The size limit handed to RecoveryOpaqueJSON::read by both the status and the plan: 256 * 1024
// bytes.
constexpr std::size_t replicationReceiptMaximumBytes = 262144;

constexpr std::string_view vaultNote = "A vault exists. `recovery restore-plan` lists exactly what it holds.";
// The system's own sentence names the machine; PlatformWords gives "this computer".
constexpr std::string_view noVaultNote = "No vault exists on this computer, so no Recovery Phrase can open anything here yet.";
constexpr std::string_view planNote =
    "This plan is read from the vault's own manifest inventory, which is value-free. It is not proof the ciphertext opens: only "
    "`recovery restore` derives the root and authenticates the snapshot. Rows carrying `refusedReason` are ones this build cannot "
    "place; the rest still restore.";
constexpr std::string_view rehearsalNote =
    "A throwaway vault was built, sealed, reopened, and restored in a temporary directory, then removed. No live credential, key store "
    "item, registry, or recovery root was read or written.";

// `--recovery-rehearse`: what the throwaway vault sealed and what came back out of it.
struct RehearsalReceipt : RecoveryRehearsalOutcome {
    std::string schemaVersion = "vantle.recovery-rehearsal.v1";
    std::string status = "ok";
    std::string note{rehearsalNote};

    // Takes the outcome by value and moves it into the base part, so a caller that still needs its
    // outcome passes a copy.
    explicit RehearsalReceipt(RecoveryRehearsalOutcome outcome) : RecoveryRehearsalOutcome(std::move(outcome)) {}

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = RehearsalReceipt;
        using O = RecoveryRehearsalOutcome;
        // The outcome's members are named through pointers into the base type, which inherited<R>
        // adapts to the receipt. Joining three tuples puts them between the status and the note.
        return std::tuple_cat(std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status)),
                              DocumentFields::inherited<R>(
                                  std::make_tuple(field("syntheticVaultId", &O::syntheticVaultId), field("generation", &O::generation),
                                                  field("sourceIds", &O::sourceIds), field("restoredSourceIds", &O::restoredSourceIds),
                                                  field("roundTripMatched", &O::roundTripMatched))),
                              std::make_tuple(field("note", &R::note)));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// The lane's words after its flag; nothing once their usage error is written.
std::optional<RecoveryLaneArguments::Parsed> parsedOrUsageError(const std::vector<std::string>& arguments, std::string_view flag) {
    try {
        return RecoveryLaneArguments::parse(std::vector<std::string>(arguments.begin() + 1, arguments.end()), flag);
    } catch (const std::exception& error) {
        // The code returned here is dropped because each caller returns LaneExit::usage itself
        // when it gets nothing back.
        RecoveryLaneOutput::failWithError(error.what(), LaneExit::usage);
        return std::nullopt;
    }
}

using Counts = std::map<std::string, std::int64_t>;

// Hand-written: the counts are keyed by the destination names the rows carry, known only as the
// lane runs.
struct CountsByName {
    // Writes one member per name, in the map's key order. An empty map gives an empty object.
    static BridgeJSONValue write(const Counts& counts) {
        BridgeJSONValue object = BridgeJSONValue::object();
        for (const auto& [key, count] : counts) object.set(key, count);
        return object;
    }
};

// `--recovery-status`.
struct StatusReceipt {
    std::string schemaVersion = "vantle.recovery-status.v1";
    std::string status;
    RecoveryVaultFacts vault;
    std::string classificationDigest;
    std::vector<RecoveryCoverageRow> coverage;
    Counts counts;
    RecoveryOpaqueJSON replication;
    std::string note;

    static constexpr auto fields() {
        using namespace DocumentFields;
        using R = StatusReceipt;
        return std::make_tuple(
            field("schemaVersion", &R::schemaVersion), field("status", &R::status),
            field("vault", &R::vault, OneWayDocument<RecoveryVaultFacts>{}), field("classificationDigest", &R::classificationDigest),
            field("coverage", &R::coverage, OneWayList<RecoveryCoverageRow>{}), field("counts", &R::counts, CountsByName{}),
            field("replication", &R::replication, OneWayDocument<RecoveryOpaqueJSON>{}), field("note", &R::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// `--recovery-restore-plan`.
struct PlanReceipt {
    std::string schemaVersion = "vantle.recovery-restore-plan.v1";
    std::string status;
    RecoveryVaultFacts vault;
    // Nothing in the plan sets this to true: the manifest is matched against a digest, but no
    // phrase is asked for and no snapshot is opened.
    bool manifestAuthenticated = false;
    std::vector<RecoveryPlanRow> rows;
    Counts counts;
    RecoveryOpaqueJSON replication;
    std::string note{planNote};

    static constexpr auto fields() {
        using namespace DocumentFields;
        using R = PlanReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status),
                               field("vault", &R::vault, OneWayDocument<RecoveryVaultFacts>{}),
                               field("manifestAuthenticated", &R::manifestAuthenticated),
                               field("rows", &R::rows, OneWayList<RecoveryPlanRow>{}), field("counts", &R::counts, CountsByName{}),
                               field("replication", &R::replication, OneWayDocument<RecoveryOpaqueJSON>{}), field("note", &R::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

}  // namespace

namespace RecoveryStatusLane {

// Prints a full document whether or not a vault exists. Only the status, the note, the vault facts
// and the exit code tell the two cases apart; the coverage rows do not depend on the vault.
int run(const std::vector<std::string>& arguments) {
    const std::optional<RecoveryLaneArguments::Parsed> parsed = parsedOrUsageError(arguments, flag);
    if (!parsed) return LaneExit::usage;
    const RecoveryVaultFacts facts = RecoveryVaultInspector::facts(parsed->vault);
    try {
        StatusReceipt receipt;
        receipt.status = facts.present ? "ok" : "no-vault";
        receipt.vault = facts;
        receipt.coverage = RecoveryCoverage::rows();
        // A new key starts at 0, so destinations A, A, B give {A: 2, B: 1}. A destination without
        // rows has no entry.
        for (const RecoveryCoverageRow& row : receipt.coverage) ++receipt.counts[row.destination];
        receipt.classificationDigest = RecoveryClassificationCatalog::document().digest();
        receipt.replication = RecoveryOpaqueJSON::read(parsed->replicationReceipt, replicationReceiptMaximumBytes);
        receipt.note = facts.present ? vaultNote : noVaultNote;
        RecoveryLaneOutput::emit(receipt.toJSON());
    } catch (const std::exception& error) {
        return RecoveryLaneOutput::failWithError(error.what(), LaneExit::failure);
    }
    // Without a vault the document has already been written by now, so a caller can get both valid
    // output and a nonzero code.
    return facts.present ? LaneExit::success : exitNoVault;
}

}  // namespace RecoveryStatusLane

namespace RecoveryRestorePlanLane {

// Nothing is printed as a plan until every row has been read, so a failure never leaves a partial
// list on standard output.
int run(const std::vector<std::string>& arguments) {
    const std::optional<RecoveryLaneArguments::Parsed> parsed = parsedOrUsageError(arguments, flag);
    if (!parsed) return LaneExit::usage;
    const RecoveryOpaqueJSON replication = RecoveryOpaqueJSON::read(parsed->replicationReceipt, replicationReceiptMaximumBytes);
    const RecoveryVaultFacts facts = RecoveryVaultInspector::facts(parsed->vault);
    // Unlike the status, a missing vault is a failure here, since there is no inventory to list.
    if (!facts.present) return RecoveryLaneOutput::fail("No recovery vault exists at " + facts.path, exitNoVault);

    const std::optional<nlohmann::json> manifest =
        RecoveryVaultInspector::headManifest(parsed->vault, facts.generation, facts.manifestDigest);
    // An absent manifest and a manifest without a usable inventory both become null and share the
    // message below. An inventory that is present but empty passes, and gives a plan with no rows.
    const nlohmann::json* inventory = manifest ? RecoveryPlanRows::inventory(*manifest) : nullptr;
    if (inventory == nullptr)
        return RecoveryLaneOutput::fail("The recovery vault's head manifest does not match the digest its descriptor names",
                                        LaneExit::failure);

    std::vector<RecoveryPlanRow> rows;
    try {
        // strict() throws on a malformed entry and so ends the whole plan, where the restore's dry
        // run skips such an entry. A plan that is printed therefore accounts for every entry in
        // the inventory.
        for (const nlohmann::json& entry : *inventory) rows.push_back(RecoveryPlanRows::strict(entry));
    } catch (const std::exception& error) {
        return RecoveryLaneOutput::failWithError(error.what(), LaneExit::failure);
    }

    Counts counts;
    std::int64_t refused = 0;
    for (const RecoveryPlanRow& row : rows) {
        // A refused row is counted under its destination and again under "refused". Three rows for
        // X, X and Y with one X refused give {X: 2, Y: 1, refused: 1}, so the values can add up to
        // more than the number of rows.
        ++counts[row.destination];
        if (row.refusedReason) ++refused;
    }
    // Set even when it is 0, so the key is present in every plan.
    counts["refused"] = refused;
    // Orders the rows by the bytes of their ids, whatever order the manifest had. Rows with the
    // same id keep their manifest order.
    std::stable_sort(rows.begin(), rows.end(), [](const RecoveryPlanRow& a, const RecoveryPlanRow& b) { return a.sourceId < b.sourceId; });

    try {
        PlanReceipt receipt;
        receipt.status = refused > 0 ? "partial" : "ok";
        receipt.vault = facts;
        // The rows and counts are moved out here. The exit code below therefore relies on the
        // separate refused number and not on either container.
        receipt.rows = std::move(rows);
        receipt.counts = std::move(counts);
        receipt.replication = replication;
        RecoveryLaneOutput::emit(receipt.toJSON());
    } catch (const std::exception& error) {
        return RecoveryLaneOutput::failWithError(error.what(), LaneExit::failure);
    }
    return refused > 0 ? exitPartial : LaneExit::success;
}

}  // namespace RecoveryRestorePlanLane

namespace RecoveryRehearsalLane {

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() > 1) return RecoveryLaneOutput::fail("Usage: Vantle --recovery-rehearse", LaneExit::usage);

    // A folder of this run's own, which the rehearsal creates (0700) and this lane removes on
    // every path: the rehearsal's throwaway secrets never outlive the run.
    fs::path folder;
    try {
        // Only the path is composed here. The random part keeps runs at the same time out of each
        // other's folders, and looking up the temporary directory can throw, hence the try.
        folder = fs::temp_directory_path() / ("vantle-recovery-rehearsal-" + Uuid::randomUppercase());
    } catch (const std::exception& error) {
        return RecoveryLaneOutput::failWithError(error.what(), LaneExit::failure);
    }
    // The error_code overload does not throw on a file system error, so a failed removal cannot
    // replace the rehearsal's own result. A folder that was never created is no error for
    // remove_all.
    const auto removeFolder = [&folder] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    };

    RecoveryRehearsalOutcome outcome;
    try {
        outcome = RecoveryRehearsal::run(folder);
    } catch (const std::exception& error) {
        // The rehearsal may have failed halfway, with part of the vault already on disk.
        removeFolder();
        return RecoveryLaneOutput::failWithError(error.what(), LaneExit::failure);
    }
    // Removed before the receipt is encoded, so an error while printing leaves no folder behind.
    removeFolder();

    try {
        // The receipt is built from a copy, because the return below still reads the outcome.
        RecoveryLaneOutput::emit(RehearsalReceipt(outcome).toJSON());
    } catch (const std::exception& error) {
        return RecoveryLaneOutput::failWithError(error.what(), LaneExit::failure);
    }
    // A rehearsal that ran but whose contents did not match still prints its document, with
    // roundTripMatched false, and then returns failure.
    return outcome.roundTripMatched ? LaneExit::success : LaneExit::failure;
}

}  // namespace RecoveryRehearsalLane

}  // namespace vantle
