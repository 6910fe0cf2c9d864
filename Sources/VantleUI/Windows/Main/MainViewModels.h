#pragma once

// What the main window shows, decided without a toolkit: the editor's footer and title block,
// the request header's lines, a row's state and tools, the sidebar rows, the detail choice and
// the development view's texts. The widgets only copy these values onto their controls, so the
// rules are tested here, away from pixels. Nothing here ever holds a secret value: the row reads
// only whether its value is empty.

#include "Vantle/Catalog/SecretCatalogField.h"

#include "VantlePlatform/Text/PlatformWords.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"

#include <optional>
#include <string>
#include <vector>

namespace vantle::MainView {

// ---- Agent request header -----------------------------------------------------------------------

// The header's text lines, top to bottom: who asks, why, where and which keys, and the key id
// being replaced when the request names one.
struct RequestHeaderLines {
    std::string headline;
    std::string reason;
    std::string target;
    std::optional<std::string> currentKeyId;
};
RequestHeaderLines requestHeader(const AgentSecretRequest& request, const std::vector<std::string>& keys);

// ---- Key/value editor ---------------------------------------------------------------------------

// The state of the model that the footer reads.
struct EditorFooterInputs {
    std::optional<AgentRequestKind> agentRequestKind;  // the agent request's kind; none without one
    bool isAgentRequestActive = false;                 // an agent or an operator credential request
    bool isBusy = false;
    std::optional<std::string> statusMessage;
    std::string operatorID;
    bool canSubmit = false;
};

// What the footer's two buttons do. With only an operator credential request active, both act
// on that request: Cancel cancels it and Continue brings its own prompt forward; the project
// form is never submitted then.
enum class FooterAction { none, submitForm, cancelAgentRequest, cancelActiveRequest, presentActivePrompt };

struct EditorFooter {
    bool showsCancel = false;
    FooterAction cancelAction = FooterAction::none;
    bool showsProgress = false;
    std::string status;
    std::string primaryTitle;
    bool primaryEnabled = false;
    FooterAction primaryAction = FooterAction::none;
};
EditorFooter editorFooter(const EditorFooterInputs& inputs);
EditorFooterInputs footerInputs(const VaultModel& model);

// The title block: the project verbatim, and the automatic prefix's line when there is one.
struct EditorTitle {
    std::string project;
    std::optional<std::string> prefixLine;
};
EditorTitle editorTitle(const std::string& project, const std::optional<std::string>& automaticPrefix);

// The list area: exactly one of the two empty states, or the rows.
struct EditorListState {
    enum class Kind { noDeclaredKeys, noMatchingKeys, rows } kind = Kind::rows;
    std::string title;
    std::string description;
    std::optional<std::string> note;  // the declaration note under "No keys declared"
};
EditorListState editorList(const std::string& project, std::size_t selectedFieldCount, std::size_t filteredFieldCount,
                           const std::string& searchQuery);

// ---- Key/value row ------------------------------------------------------------------------------

enum class StateColour { orange, green, secondary };

struct KeyValueRowState {
    std::string displayedKey;
    bool isOptional = false;
    std::string stateText;
    std::string stateSymbol;
    StateColour stateColour = StateColour::secondary;
    bool isShown = false;
    std::string placeholder;
    bool hasGenerate = false;
    std::string generateAccessibility;
    bool toolsEnabled = false;  // the eye and copy buttons
    std::string eyeSymbol;
    std::string eyeTooltip;
    std::string eyeAccessibility;
    std::string copyAccessibility;
};
struct KeyValueRowInputs {
    SecretCatalogField field;
    std::optional<std::string> automaticPrefix;
    SecretIntakeDesk::KeyState state = SecretIntakeDesk::KeyState::missing;
    bool isEmpty = true;
    bool isShown = false;
    bool isInProduction = false;  // production reports the key as present
    bool isLoadingDrafts = false;
};
KeyValueRowState keyValueRow(const KeyValueRowInputs& inputs);
KeyValueRowInputs rowInputs(const VaultModel& model, const SecretCatalogField& field);

inline const std::string generateTooltip =
    "Create a strong random value on " + std::string(PlatformWords::thisComputer) + ". Nothing is sent anywhere until you save.";
inline const std::string copyTooltip =
    "Copy the value you entered, after you enter " + std::string(PlatformWords::yourPassword) + ". The clipboard clears after 30 seconds.";
inline constexpr const char* pasteRowsTooltip =
    "Paste .env, export KEY=value, or tab-separated rows; comments and project prefixes are optional";

// ---- Main window --------------------------------------------------------------------------------

struct ContextMenuItem {
    enum class Action { archive, restore, deleteLocalDrafts } action;
    std::string title;
    bool destructive = false;
    bool dividerBefore = false;
};

struct ProjectRow {
    std::string project;
    std::string symbol;
    bool secondary = false;
    std::string tooltip;
    std::vector<ContextMenuItem> menu;
};
ProjectRow projectRow(const std::string& project, bool archived, bool production);

// What the detail column shows for the selection.
struct DetailContent {
    enum class Kind { editor, developmentProject, unavailable, loading, selectProject } kind = Kind::selectProject;
    std::string title;   // the placeholder's or the progress indicator's text
    std::string symbol;  // the placeholder's symbol
};
DetailContent detailContent(const std::optional<std::string>& selectedProject, bool hasProductionCatalog, bool hasProjectKeyRecord,
                            bool isBusy);

bool showsRetryProjectDiscovery(bool hasLoadedCatalog, bool productionProjectOrderIsEmpty);
// The runtime issues' messages in ascending order of their area names.
std::vector<std::string> runtimeIssueLines(const std::map<std::string, std::string>& issues);
std::string deleteDraftsMessage(const std::optional<std::string>& pendingProject);

// ---- Development project view -------------------------------------------------------------------

struct DevelopmentContent {
    enum class Kind { noKeys, noMatchingKeys, rows } kind = Kind::rows;
    std::string title;
    std::string symbol;
    std::string description;
};
DevelopmentContent developmentContent(const ProjectKeyRecord& record, std::size_t filteredCount, const std::string& searchQuery);
std::string developmentFooter(const ProjectKeyRecord& record);
std::string declaredByLine(const ProjectKeyEntry& entry, BridgeDate now);
// "Set Again" offers itself only when nothing waits for the person and the app can raise the prompt.
bool setAgainEnabled(std::size_t actionItemCount, bool canRequestKeyEntry);
inline constexpr const char* setAgainTooltip = "Enter a replacement key through Vantle's authenticated prompt";

// A relative date with named presentation and wide units ("yesterday", "3 hours ago").
std::string namedRelativeDate(BridgeDate date, BridgeDate now);

// ---- Tenant view --------------------------------------------------------------------------------

inline constexpr const char* tenantPlaceholderTitle = "Nothing to enter";
inline constexpr const char* tenantPlaceholderDescription = "Vantle will show a request here when someone needs a value from you.";

}  // namespace vantle::MainView
