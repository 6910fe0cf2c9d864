/*
 * Maps the vault model's state to the strings, flags and enum choices that the main window shows.
 * For the editor's footer and rows the work has two steps: footerInputs and rowInputs read the
 * model into a plain struct, then editorFooter and keyValueRow decide from that struct alone. The
 * other functions take their facts straight as arguments. Nothing is kept between calls, so a
 * result describes the moment it was computed and must be computed again after a change. Where
 * several conditions can hold at once, the order of the tests decides which text wins.
 */
#include "VantleUI/Windows/Main/MainViewModels.h"

#include "VantlePlatform/Text/JoinedText.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include "Vantle/Requests/RequestedFieldResolver.h"

#include <chrono>

namespace vantle::MainView {

namespace {

// Adds a plain "s" for every count but one: 0 gives "0 keys", 1 gives "1 key". Only nouns with a
// regular plural fit.
std::string plural(std::size_t count, const std::string& noun) { return std::to_string(count) + " " + noun + (count == 1 ? "" : "s"); }

}  // namespace

// The kind is tested before the number of keys, so a replacement keeps its singular headline
// whatever the list holds. For other kinds one key gives "needs a secret", while an empty list
// reads as the plural.
RequestHeaderLines requestHeader(const AgentSecretRequest& request, const std::vector<std::string>& keys) {
    RequestHeaderLines lines;
    if (request.kind == AgentRequestKind::secretReplacement) {
        lines.headline = request.requester + " needs to replace a secret";
    } else if (keys.size() == 1) {
        lines.headline = request.requester + " needs a secret";
    } else {
        lines.headline = request.requester + " needs secrets";
    }
    lines.reason = request.reason;
    lines.target = request.project + " \u00B7 " + joined(keys, ", ");
    if (request.expectedKeyId) lines.currentKeyId = "Current key ID " + *request.expectedKeyId;
    return lines;
}

// Three situations are told apart: no request, an agent request with a kind, and an active request
// without one. Cancel, the status, the title and the primary action must agree on which it is, so
// both flags are worked out once at the top.
EditorFooter editorFooter(const EditorFooterInputs& in) {
    EditorFooter footer;
    const bool replacement = in.agentRequestKind == AgentRequestKind::secretReplacement;
    // The kind comes only from the intake desk's request, so an active request without a kind is
    // the operator credential's.
    const bool operatorOnly = in.isAgentRequestActive && !in.agentRequestKind;

    footer.showsCancel = in.isAgentRequestActive;
    if (footer.showsCancel) footer.cancelAction = operatorOnly ? FooterAction::cancelActiveRequest : FooterAction::cancelAgentRequest;
    footer.showsProgress = in.isBusy;

    // A status message replaces the standing text even during a request. The test is whether one
    // is set, so a set but empty message leaves the status blank.
    if (in.statusMessage) {
        footer.status = *in.statusMessage;
    } else if (in.isAgentRequestActive) {
        footer.status = replacement ? "Replace compares the current key identity, then returns a value-free receipt"
                                    : "Continue saves to production and returns a value-free receipt";
    } else {
        footer.status = "Changes are attributed to " + in.operatorID;
    }

    if (replacement) {
        footer.primaryTitle = "Replace";
    } else if (in.isAgentRequestActive) {
        footer.primaryTitle = "Continue";
    } else {
        footer.primaryTitle = "Save to Production";
    }

    if (operatorOnly) {
        // The operator credential's value is entered in its own prompt; the form here is not it.
        footer.primaryAction = FooterAction::presentActivePrompt;
        // canSubmit describes the project form, which plays no part in this case; only a busy
        // model holds the prompt back.
        footer.primaryEnabled = !in.isBusy;
    } else {
        footer.primaryAction = FooterAction::submitForm;
        footer.primaryEnabled = in.canSubmit;
    }
    return footer;
}

// The request's kind is read from the desk and its activity from the model. Keep the two apart:
// editorFooter recognises an operator credential request by activity without a kind.
EditorFooterInputs footerInputs(const VaultModel& model) {
    EditorFooterInputs in;
    if (model.secretIntakeDesk()->request()) in.agentRequestKind = model.secretIntakeDesk()->request()->kind;
    in.isAgentRequestActive = model.isAgentRequestActive();
    in.isBusy = model.isBusy();
    in.statusMessage = model.statusMessage();
    in.operatorID = model.operatorID();
    in.canSubmit = model.secretIntakeDesk()->canSubmit();
    return in;
}

EditorTitle editorTitle(const std::string& project, const std::optional<std::string>& automaticPrefix) {
    EditorTitle title{project, std::nullopt};
    if (automaticPrefix) title.prefixLine = *automaticPrefix + " is applied automatically";
    return title;
}

// The declared count must be tested first. A project without keys also has a filtered count of
// zero, and the other order would tell the person to clear a search that hides nothing. With 5
// declared keys and no match the text ends "to see all 5 keys."; otherwise the kind stays rows and
// the texts stay empty.
EditorListState editorList(const std::string& project, std::size_t selectedFieldCount, std::size_t filteredFieldCount,
                           const std::string& searchQuery) {
    EditorListState state;
    if (selectedFieldCount == 0) {
        state.kind = EditorListState::Kind::noDeclaredKeys;
        state.title = "No keys declared";
        state.description = project + " does not declare any secrets yet. Keys appear here once the project's contract declares them.";
        state.note = std::string(SecretFieldRemediation::panelDeclarationNote);
    } else if (filteredFieldCount == 0) {
        state.kind = EditorListState::Kind::noMatchingKeys;
        state.title = "No matching keys";
        state.description = "No declared key in " + project + " contains \u201C" + searchQuery + "\u201D. Clear the search to see all " +
                            plural(selectedFieldCount, "key") + ".";
    }
    return state;
}

KeyValueRowState keyValueRow(const KeyValueRowInputs& in) {
    KeyValueRowState row;
    const std::string& key = in.field.key;
    row.displayedKey = key;
    // Only the displayed name is shortened: with the prefix "APP_", "APP_TOKEN" shows as "TOKEN",
    // and a key without the prefix stays whole. The accessibility texts below keep the full key.
    if (in.automaticPrefix && !in.automaticPrefix->empty() && key.starts_with(*in.automaticPrefix)) {
        row.displayedKey = key.substr(in.automaticPrefix->size());
    }
    row.isOptional = in.field.optional;
    // There is no default case, so a compiler can warn when a new KeyState lacks its texts.
    // Checking and missing set no colour and keep the secondary one from the struct.
    switch (in.state) {
    case SecretIntakeDesk::KeyState::drafted:
        row.stateText = "Draft \u2014 not yet saved";
        row.stateSymbol = "pencil.circle.fill";
        row.stateColour = StateColour::orange;
        break;
    case SecretIntakeDesk::KeyState::present:
        row.stateText = "In production";
        row.stateSymbol = "checkmark.circle.fill";
        row.stateColour = StateColour::green;
        break;
    case SecretIntakeDesk::KeyState::checking:
        row.stateText = "Checking\u2026";
        row.stateSymbol = "ellipsis.circle";
        break;
    case SecretIntakeDesk::KeyState::missing:
        row.stateText = "Not set";
        row.stateSymbol = "circle.dashed";
        break;
    }
    row.isShown = in.isShown;
    // Follows production presence, not the state above: a drafted row whose key is already in
    // production still says "Replace value".
    row.placeholder = in.isInProduction ? "Replace value" : "Paste value";
    row.hasGenerate = in.field.generation.has_value();
    row.generateAccessibility = "Generate a value for " + key + " on " + std::string(PlatformWords::thisComputer);
    row.toolsEnabled = !in.isEmpty && !in.isLoadingDrafts;
    row.eyeSymbol = in.isShown ? "eye.slash" : "eye";
    row.eyeTooltip = in.isEmpty ? "Nothing to show \u2014 this box is empty. Vantle never reads a saved value back."
                                : "Show the value you entered, after you enter " + std::string(PlatformWords::yourPassword);
    row.eyeAccessibility = (in.isShown ? "Hide " : "Show ") + key;
    row.copyAccessibility = "Copy " + key;
    return row;
}

// The desk's collections are keyed differently: values and visible fields by the field's id,
// production presence by its key. Swapping them would compile but look up the wrong thing.
KeyValueRowInputs rowInputs(const VaultModel& model, const SecretCatalogField& field) {
    KeyValueRowInputs in;
    in.field = field;
    in.automaticPrefix = model.secretIntakeDesk()->automaticPrefix();
    in.state = model.secretIntakeDesk()->state(field);
    auto value = model.secretIntakeDesk()->values().find(field.id);
    // A field without an entry and one with an empty entry both count as empty. The end test comes
    // first because an end iterator must not be dereferenced.
    in.isEmpty = value == model.secretIntakeDesk()->values().end() || value->second.empty();
    in.isShown = model.secretIntakeDesk()->visibleFields().contains(field.id);
    in.isInProduction = model.secretIntakeDesk()->productionPresentKeys().contains(field.key);
    in.isLoadingDrafts = model.secretIntakeDesk()->isLoadingDrafts();
    return in;
}

// Archived outranks production for the symbol, while the tooltip depends on production alone. An
// archived production project thus shows the archive box, the "Production project" tooltip, and a
// menu of Restore Project followed by Delete Local Drafts.
ProjectRow projectRow(const std::string& project, bool archived, bool production) {
    ProjectRow row;
    row.project = project;
    row.symbol = archived ? "archivebox.fill" : production ? "folder" : "folder.badge.gearshape";
    row.secondary = archived;
    row.tooltip = production ? "Production project" : "Development project authorized on " + std::string(PlatformWords::thisComputer);
    if (archived) {
        row.menu.push_back({ContextMenuItem::Action::restore, "Restore Project", false, false});
    } else {
        row.menu.push_back({ContextMenuItem::Action::archive, "Archive Project", false, false});
    }
    // The two flags are destructive and dividerBefore, in that order.
    if (production) row.menu.push_back({ContextMenuItem::Action::deleteLocalDrafts, "Delete Local Drafts\u2026", true, true});
    return row;
}

// The selection is settled before isBusy is looked at, so background work never replaces a
// selected project with the loading text. A project with both a catalog and a key record opens in
// the editor; one with neither is unavailable, even while busy.
DetailContent detailContent(const std::optional<std::string>& selectedProject, bool hasProductionCatalog, bool hasProjectKeyRecord,
                            bool isBusy) {
    if (selectedProject) {
        if (hasProductionCatalog) return {DetailContent::Kind::editor, {}, {}};
        if (hasProjectKeyRecord) return {DetailContent::Kind::developmentProject, {}, {}};
        return {DetailContent::Kind::unavailable, "Project unavailable", "exclamationmark.triangle"};
    }
    if (isBusy) return {DetailContent::Kind::loading, "Loading project contracts\u2026", {}};
    return {DetailContent::Kind::selectProject, "Select a project", "key"};
}

// An empty project order means something only once the catalog has loaded; before that no retry is
// offered.
bool showsRetryProjectDiscovery(bool hasLoadedCatalog, bool productionProjectOrderIsEmpty) {
    return hasLoadedCatalog && productionProjectOrderIsEmpty;
}

std::vector<std::string> runtimeIssueLines(const std::map<std::string, std::string>& issues) {
    // std::map keeps its areas in ascending plain byte order already.
    std::vector<std::string> lines;
    // The area names serve only to order the lines and are dropped; two areas with the same
    // message give two lines.
    for (const auto& [area, message] : issues) lines.push_back(message);
    return lines;
}

std::string deleteDraftsMessage(const std::optional<std::string>& pendingProject) {
    return "This removes unfinished key store drafts for " + pendingProject.value_or("this project") +
           ". Production secrets and project configuration are not changed.";
}

// As in editorList, the record's own emptiness is tested before the filtered count, which is zero
// for an empty record too.
DevelopmentContent developmentContent(const ProjectKeyRecord& record, std::size_t filteredCount, const std::string& searchQuery) {
    if (record.keys.empty()) {
        return {DevelopmentContent::Kind::noKeys, "No development keys", "key",
                "The " + record.id + " project key store is authorized on " + std::string(PlatformWords::thisComputer) +
                    ". Keys appear here after they are set or ingested."};
    }
    if (filteredCount == 0) {
        return {DevelopmentContent::Kind::noMatchingKeys, "No matching keys", "magnifyingglass",
                "No development key in " + record.id + " contains \u201C" + searchQuery + "\u201D."};
    }
    return {DevelopmentContent::Kind::rows, {}, {}, {}};
}

std::string developmentFooter(const ProjectKeyRecord& record) {
    return "Authorized by " + record.authorizedBy + " for device-only development custody";
}

std::string declaredByLine(const ProjectKeyEntry& entry, BridgeDate now) {
    return "Declared by " + entry.setBy + " \u00B7 " + namedRelativeDate(entry.setAt, now);
}

bool setAgainEnabled(std::size_t actionItemCount, bool canRequestKeyEntry) { return actionItemCount == 0 && canRequestKeyEntry; }

// Counts elapsed time in fixed units, not calendar days: 23 hours back is "23 hours ago" even
// across midnight, and 25 hours back is "yesterday". A month is 30 days and a year 365. Each test
// relies on the ones above it having returned, so their ascending order matters.
std::string namedRelativeDate(BridgeDate date, BridgeDate now) {
    using namespace std::chrono;
    // A positive delta lies in the past, a negative one in the future. The sign is kept in the
    // flag so that one set of thresholds serves both directions.
    const long long delta = duration_cast<seconds>(now - date).count();
    const bool future = delta < 0;
    const long long s = future ? -delta : delta;
    // Applies on both sides, so a date up to 59 seconds ahead also reads "now".
    if (s < 60) return "now";
    auto phrase = [future](long long count, const char* unit) {
        const std::string amount = std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
        return future ? "in " + amount : amount + " ago";
    };
    // Division drops the remainder: 7199 seconds is "1 hour ago", and 10800 seconds ahead is "in 3
    // hours".
    if (s < 3600) return phrase(s / 60, "minute");
    if (s < 86400) return phrase(s / 3600, "hour");
    const long long days = s / 86400;
    if (days == 1) return future ? "tomorrow" : "yesterday";
    // The named forms take every count of one from a day upwards, so phrase gets at least 2 from
    // here on: 14 days gives 2 weeks, 60 days 2 months, 730 days 2 years. The upper ends are 29
    // days as "4 weeks ago" and 364 days as "12 months ago".
    if (days < 7) return phrase(days, "day");
    if (days < 14) return future ? "next week" : "last week";
    if (days < 30) return phrase(days / 7, "week");
    if (days < 60) return future ? "next month" : "last month";
    if (days < 365) return phrase(days / 30, "month");
    if (days < 730) return future ? "next year" : "last year";
    return phrase(days / 365, "year");
}

}  // namespace vantle::MainView
