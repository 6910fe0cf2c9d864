#pragma once

// The plan prompt of a project-key plan sitting: the origin header, the consent notice, one row
// per plan row (a masked input per open row of a store plan), the settled rows with their
// outcomes, the sitting's status, Close and the submit button. Every decision is the sitting's
// (ProjectKeyPlanModel); values live only there, and the inputs are wiped when the window goes away.

#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "VantleDocuments/RequestOriginRenderer.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace vantle {

class RequestOriginHeader;

namespace ProjectKeyPlanPromptText {
std::string consentNotice(ProjectKeyPlanKind kind, std::size_t alreadyAuthorized);
std::string footerHint(ProjectKeyPlanKind kind);
std::string submitTitle(const ProjectKeyPlanModel& model);
// The settled row's outcome label, with " · <fingerprint>" where one applies.
std::string outcomeLabel(const ProjectKeyPlanModel::DisplayRow& row);
// The settled row's symbol by outcome ("checkmark.circle.fill", "equal.circle.fill",
// "exclamationmark.triangle.fill" or "circle.dotted") and the colour it is drawn in.
struct OutcomeSymbol {
    std::string name;
    enum class Tint { green, secondary, red } tint;
};
OutcomeSymbol outcomeSymbol(const std::optional<ProjectKeyPlanRowOutcome>& outcome);
// The opacity of an open row: 0.6 while the sitting works on it, else 1.
double rowOpacity(const ProjectKeyPlanModel& model, const std::string& rowId);
// The header over the row list: "Project", then "Rename", "Key" and "Value", or "Key store" by kind.
QWidget* columnHeader(ProjectKeyPlanKind kind, QWidget* parent);
}  // namespace ProjectKeyPlanPromptText

class ProjectKeyPlanPromptWindow final : public ActionPromptWindow {
public:
    ProjectKeyPlanPromptWindow(std::shared_ptr<ProjectKeyPlanModel> model, std::function<void()> onClose);
    ~ProjectKeyPlanPromptWindow() override;
    void submitIfReady();

protected:
    void wipeSecretInput() override;

private:
    void rebuildRows();
    void pasteValuesFromClipboard();
    void refresh();

    std::weak_ptr<ProjectKeyPlanModel> model_;
    Subscription following_;
    RequestOriginHeader* header_ = nullptr;
    QLabel* consent_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    std::map<std::string, QLineEdit*> inputs_;
    QPushButton* paste_ = nullptr;
    // The open rows' lines, dimmed while the sitting works on their row.
    std::map<std::string, QPointer<QWidget>> openLines_;
    QLabel* status_ = nullptr;
    PromptWidgets::ButtonRow footer_{};  // Close, the busy indicator and the submit button
    QPointer<QMessageBox> alert_;
};

}  // namespace vantle
