/*
 * Two command-line lanes that print what this computer knows of its phrase roots as one JSON
 * document. The status lane lists the stored roots; the receipt lane can first record an expected
 * root key id, then sets each project's local id beside the expected one. Both turn every
 * exception into a sentence and an exit code. The receipt lane joins two sources by project
 * identifier, the root store and the receipt store, and reports a mismatch in the document as well
 * as in its exit code.
 */
#include "Vantle/Recovery/Phrase/PhraseLanes.h"
#include "Vantle/Recovery/Phrase/PhraseLaneSupport.h"
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/Recovery/Phrase/ProjectRootReceipt.h"
#include "Vantle/Recovery/Phrase/PhraseError.h"
#include "Vantle/Recovery/Window/RecoveryCheckCode.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Clock.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace vantle {

namespace {

using namespace PhraseLaneSupport;

constexpr std::string_view receiptUsage = "Usage: Vantle --phrase-receipt [--project <name>] [--expect <sha256:...>]";

// `--phrase-status`: the value-free status of every root this computer holds.
struct StatusDocument {
    std::string schemaVersion = "vantle.phrase-status.v1";
    std::string status = "ok";
    std::vector<PhraseRootStatus> roots;

    static constexpr auto fields() {
        using DocumentFields::field;
        using D = StatusDocument;
        return std::make_tuple(field("schemaVersion", &D::schemaVersion), field("status", &D::status),
                               field("roots", &D::roots, DocumentFields::OneWayList<PhraseRootStatus>{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

struct ReceiptArguments {
    std::optional<std::string> project;
    std::optional<std::string> expect;
};

// The first word is the lane's own flag, so pairs start at 1: in {--phrase-receipt, --project,
// atlas} the loop reads words 1 and 2 and ends at 3. The pairs may come in either order.
ReceiptArguments parseReceipt(const std::vector<std::string>& words) {
    ReceiptArguments parsed;
    for (std::size_t index = 1; index < words.size(); index += 2) {
        // A flag as the last word has no value; this test also keeps the read of index + 1 inside
        // the list.
        if (index + 1 >= words.size()) throw PhraseError::invalid(std::string(receiptUsage));
        std::optional<std::string>* slot = words[index] == "--project"  ? &parsed.project
                                           : words[index] == "--expect" ? &parsed.expect
                                                                        : nullptr;
        // An unknown flag has no slot, and a repeated one finds its slot filled, so a second value
        // never silently replaces the first.
        if (slot == nullptr || slot->has_value()) throw PhraseError::invalid(std::string(receiptUsage));
        *slot = words[index + 1];
    }
    // Built only for what its constructor may throw: such an error then ends the run as a usage
    // error, before a receipt is recorded.
    if (parsed.project) (void)PhraseRootDomain(*parsed.project);
    return parsed;
}

// Hand-written: a custody row writes null for each root key id, check code and source it does not
// know, where the field-list kit leaves an absent member out.
BridgeJSONValue optionalText(const std::optional<std::string>& text) { return text ? BridgeJSONValue(*text) : BridgeJSONValue(nullptr); }

BridgeJSONValue row(std::string project, const std::optional<std::string>& local, const std::optional<ProjectRootReceipt>& receipt,
                    std::string_view state) {
    // The expected id comes from the receipt alone, so a row without one, such as the personal
    // row, writes null for expected id, check code and source.
    const std::optional<std::string> expected = receipt ? std::optional(receipt->rootKeyId) : std::nullopt;
    BridgeJSONValue value = BridgeJSONValue::object();
    value.set("project", std::move(project));
    value.set("localRootKeyId", optionalText(local));
    value.set("localCheckCode", optionalText(local ? RecoveryCheckCode::code(*local) : std::nullopt));
    value.set("expectedRootKeyId", optionalText(expected));
    value.set("expectedCheckCode", optionalText(expected ? RecoveryCheckCode::code(*expected) : std::nullopt));
    value.set("expectedSource", receipt ? BridgeJSONValue(rawValue(receipt->source)) : BridgeJSONValue(nullptr));
    value.set("state", state);
    // True whenever a receipt exists, even when the ids differ; whether they agree is told by the
    // state.
    value.set("corroborated", expected.has_value());
    return value;
}

}  // namespace

int PhraseStatusLane::run(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return fail("Usage: Vantle --phrase-status", LaneExit::usage);
    try {
        PhraseRootStore store;
        // The statuses are gathered before anything is emitted, so a store that fails leaves only
        // the error.
        emit(StatusDocument{.roots = store.statuses()}.toJSON());
        return 0;
    } catch (...) {
        return fail(sentence(std::current_exception()), LaneExit::failure);
    }
}

int PhraseReceiptLane::run(const std::vector<std::string>& arguments) {
    ReceiptArguments parsed;
    try {
        // Parsing has its own try block so that bad arguments exit with the usage code, and
        // everything later with the failure code.
        parsed = parseReceipt(arguments);
    } catch (...) {
        return fail(sentence(std::current_exception()), LaneExit::usage);
    }
    try {
        ProjectRootReceiptStore receipts;
        if (parsed.expect) {
            if (!parsed.project) return fail("Recording an expected root key ID requires --project", LaneExit::failure);
            // Recorded before the receipts are read below, so the rows already compare with the
            // new id. The receipt stays recorded when this run then reports a mismatch.
            receipts.record({*parsed.project, *parsed.expect, ProjectRootReceiptSource::custodian, Clock::system().now()});
        }
        PhraseRootStore store;
        const std::vector<PhraseRootStatus> statuses = store.statuses();
        const std::vector<ProjectRootReceipt> stored = receipts.receipts();

        std::optional<std::string> personal;
        std::map<std::string, std::string> local;
        for (const PhraseRootStatus& status : statuses) {
            if (status.domainKind == "personal")
                personal = status.rootKeyId;
            else
                local[status.domainIdentifier] = status.rootKeyId;
        }
        std::map<std::string, ProjectRootReceipt> expected;
        // emplace keeps the first receipt when a project has several.
        for (const ProjectRootReceipt& receipt : stored) expected.emplace(receipt.project, receipt);

        // The union of both sides, sorted and without repeats: local {a, b} and expected {b, c}
        // give rows for a, b and c, so a project known to one side only still shows.
        std::set<std::string> projects;
        for (const auto& [project, _] : local) projects.insert(project);
        for (const auto& [project, _] : expected) projects.insert(project);
        bool personalRow = true;
        if (parsed.project) {
            if (!AgentGrammar::isIdentifier(*parsed.project, 128)) throw PhraseError::invalid("The project identifier is invalid");
            // The name "personal" selects the personal row alone. Any other name drops that row
            // and gives exactly one project row, even when neither side knows the project; its ids
            // are then null.
            if (*parsed.project == "personal") {
                projects.clear();
            } else {
                personalRow = false;
                projects = {*parsed.project};
            }
        }

        BridgeJSONValue rows = BridgeJSONValue::array();
        bool mismatch = false;
        if (personalRow) rows.append(row("personal", personal, std::nullopt, personal ? "ready" : "not-set-up"));
        for (const std::string& project : projects) {
            const auto localId = local.find(project);
            const auto receipt = expected.find(project);
            const std::optional<std::string> localKey = localId == local.end() ? std::nullopt : std::optional(localId->second);
            const std::optional<ProjectRootReceipt> found = receipt == expected.end() ? std::nullopt : std::optional(receipt->second);
            const ProjectRootCustodyState state =
                ProjectRootCustodyState::derive(localKey, found ? std::optional(found->rootKeyId) : std::nullopt);
            // One mismatch among the rows is enough to mark the whole document.
            mismatch = mismatch || state.kind == ProjectRootCustodyState::Case::mismatch;
            rows.append(row(project, localKey, found, state.label()));
        }
        BridgeJSONValue document = BridgeJSONValue::object();
        document.set("schemaVersion", "vantle.phrase-receipt.v1");
        document.set("status", mismatch ? "mismatch" : "ok");
        document.set("rows", std::move(rows));
        emit(document);
        // The document is printed either way; 2 lets a script tell a mismatch from a clean run (0)
        // without parsing it.
        return mismatch ? 2 : 0;
    } catch (...) {
        return fail(sentence(std::current_exception()), LaneExit::failure);
    }
}

}  // namespace vantle
