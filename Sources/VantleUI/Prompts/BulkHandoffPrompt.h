#pragma once

// The bulk handoff prompt: the origin header, the dry-run and not-in-effect notices, the paste
// bar, one row per plan row that still takes a value (a masked input each), the settled rows
// with their states, the status line, Close and the submit button. The rows scroll, so a plan of
// many rows fits the screen. Every decision is the model's (BulkHandoffModel); values live only
// there, and the inputs are wiped when the window goes away.

#include "Vantle/Bulk/BulkHandoffModel.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QPointer>

#include <map>
#include <vector>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vantle {

class RequestOriginHeader;

namespace BulkHandoffPromptText {
std::string submitTitle(const BulkHandoffModel& model);
// A settled row's state, as the person reads it.
std::string label(const BulkHandoffModel::DisplayRow& row);
std::string notInEffectNotice(std::int64_t count);
inline constexpr std::string_view dryRunNotice = "Dry run \u2014 synthetic fields, no real destination. Nothing reaches production.";
}  // namespace BulkHandoffPromptText

class BulkHandoffPromptWindow final : public ActionPromptWindow {
public:
    BulkHandoffPromptWindow(std::shared_ptr<BulkHandoffModel> model, std::function<void()> onClose);
    ~BulkHandoffPromptWindow() override;
    void submitIfReady();
    void pasteValuesFromClipboard();

protected:
    void wipeSecretInput() override;

private:
    void rebuildRows();
    void refresh();

    std::weak_ptr<BulkHandoffModel> model_;
    RequestOriginHeader* header_ = nullptr;
    QLabel* notInEffect_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    std::map<std::string, QLineEdit*> inputs_;
    std::map<std::string, QPointer<QWidget>> openLines_;
    QPushButton* paste_ = nullptr;
    QLabel* status_ = nullptr;
    PromptWidgets::ButtonRow footer_{};  // Close, the busy indicator and the submit button
    QPointer<QMessageBox> alert_;
    std::size_t shownFillable_ = 0;
    std::size_t shownSettled_ = 0;
};

}  // namespace vantle
