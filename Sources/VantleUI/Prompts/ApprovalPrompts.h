#pragma once

// The prompts in which the person approves or declines an agent's request to mint values it never
// sees: a credential plan (several rows, Cancel and Approve) and a generated secret (one
// credential, Cancel and Create or Replace). The request has been resolved before the prompt
// opens; the prompt only lists where each value goes. The presentation types hold what the
// windows show as plain values, tested without pixels.
//
// The resolution is handed in as the lines its placements show ("This computer only · payments",
// "Production · payments/API_TOKEN — replaces the current value"), plus whether a current
// production value is replaced.

#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleCredentialProofs/Plans/CredentialPlan.h"
#include "VantleDocuments/RequestOriginRenderer.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"

#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vantle {

class ElidedLabel;
class RequestOriginHeader;

// The state both prompts read.
struct ApprovalPromptCommon {
    std::optional<AgentSecretRequest> request;
    bool isBusy = false;
    bool canApprove = false;
    std::optional<std::string> errorMessage;
};

// ---- Credential plan ------------------------------------------------------------------------------

struct ResolvedCredentialPlanRow {
    CredentialPlanRow row;
    std::vector<std::string> placementLines;  // in placement order
};

struct CredentialPlanPromptState : ApprovalPromptCommon {
    std::optional<std::vector<ResolvedCredentialPlanRow>> resolution;
};

struct CredentialPlanPromptPresentation {
    struct Row {
        bool destructive = false;
        std::string headline;      // "<verb> <name>"
        std::string destinations;  // placement lines joined by "  ·  "
    };
    std::optional<RequestOriginDisplay> header;
    std::vector<Row> rows;
    std::optional<std::string> disclosure;
    bool approveEnabled = false;
    bool showsProgress = false;
    std::optional<std::string> alert;

    static CredentialPlanPromptPresentation of(const CredentialPlanPromptState& state, BridgeDate now);
    // "Vantle — <n> Credential", plural unless exactly one; n is 0 without a resolution.
    static std::string windowTitle(std::size_t resolvedRows);
    // The name a row shows: from the first destination it declares.
    static std::string rowName(const CredentialPlanRow& row);
};

// ---- Generated secret -------------------------------------------------------------------------------

struct ResolvedGeneratedSecretLines {
    std::vector<std::string> placementLines;
    std::optional<std::string> supersededKeyId;
};

struct GeneratedSecretPromptState : ApprovalPromptCommon {
    std::optional<ResolvedGeneratedSecretLines> resolution;
};

struct GeneratedSecretPromptPresentation {
    std::optional<RequestOriginDisplay> header;
    std::optional<std::string> credentialName;
    std::vector<std::string> destinations;
    std::optional<std::string> disclosure;
    std::string approveTitle;  // "Create" or "Replace"
    bool approveEnabled = false;
    bool showsProgress = false;
    std::optional<std::string> alert;

    static GeneratedSecretPromptPresentation of(const GeneratedSecretPromptState& state, BridgeDate now);
    // "<project> — New Credential" or "… — Replace Credential"; "Project" without a request.
    static std::string windowTitle(const std::optional<AgentSecretRequest>& request,
                                   const std::optional<ResolvedGeneratedSecretLines>& resolution);
};

// ---- Windows ------------------------------------------------------------------------------------------

// The shared frame: an origin header, the prompt's own rows, a disclosure, Cancel and the
// approve button. `approve` runs only while the presentation allows it; `dismissError` runs when
// the person closes the error alert.
class ApprovalPromptWindow : public ActionPromptWindow {
public:
    ApprovalPromptWindow(const QString& title, int width, std::function<void()> onCancel, std::function<void()> approve,
                         std::function<void()> dismissError, const QString& approveName, const QString& objectPrefix);

protected:
    void showCommon(const std::optional<RequestOriginDisplay>& header, const std::optional<std::string>& disclosure,
                    const std::string& approveTitle, bool approveEnabled, bool progress, const std::optional<std::string>& alert);
    void approveIfReady();
    QVBoxLayout* rows_;
    QWidget* rowsHolder_;

private:
    std::function<void()> approve_;
    std::function<void()> dismissError_;
    bool approveEnabled_ = false;
    RequestOriginHeader* header_;
    QLabel* disclosure_;
    QProgressBar* progress_;
    QPushButton* approveButton_;
    QPointer<QMessageBox> alert_;
};

class CredentialPlanPromptWindow final : public ApprovalPromptWindow {
public:
    CredentialPlanPromptWindow(const CredentialPlanPromptState& initial, std::function<void()> onCancel, std::function<void()> approve,
                               std::function<void()> dismissError);
    void refresh(const CredentialPlanPromptState& state);
};

class GeneratedSecretPromptWindow final : public ApprovalPromptWindow {
public:
    GeneratedSecretPromptWindow(const GeneratedSecretPromptState& initial, std::function<void()> onCancel, std::function<void()> approve,
                                std::function<void()> dismissError);
    void refresh(const GeneratedSecretPromptState& state);

private:
    ElidedLabel* name_;
};

}  // namespace vantle
