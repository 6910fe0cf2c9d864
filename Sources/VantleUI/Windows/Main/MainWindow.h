#pragma once

// The app's main working window, "Vantle". An administrator sees the projects sidebar (search,
// archive, runtime issues, activity) beside the detail of the selected project: the key/value
// editor for a production project, the development project view for a development one. A member
// sees the tenant view: a waiting screen that summarises the active request. All state is the
// vault model's; the window follows its change notices and refreshes in place.

#include "VantleUI/Windows/Main/DevelopmentProjectView.h"
#include "VantleUI/Windows/Main/MainViewModels.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace vantle {

class AgentRequestContext;
class KeyValueEditor;
class ShellEvents;
class VaultModel;

// What the window asks of the app beyond the vault model.
struct MainWindowHooks {
    // "Set Again" of the development project view; none leaves that button disabled.
    ProjectKeyEntryRequest requestProjectKeyEntry;
};

class TenantSecretsView final : public QWidget {
public:
    explicit TenantSecretsView(std::shared_ptr<VaultModel> model, QWidget* parent = nullptr);
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<VaultModel> model_;
    AgentRequestContext* header_;
};

class MainWindow final : public QWidget {
public:
    MainWindow(std::shared_ptr<VaultModel> model, ShellEvents& events, MainWindowHooks hooks, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Reads the model again now (the change notices schedule this on the next turn of the loop).
    void refresh();
    // The detail column's current content, for the views' tests.
    QWidget* detail() const { return detail_; }
    MainView::DetailContent::Kind detailKind() const { return detailKind_; }
    // Asks before deleting the project's local drafts (the project menu's item); Cancel is the default.
    void confirmDeleteDrafts(const std::string& project);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildOperatorBody(QWidget* body);
    void scheduleRefresh();
    void refreshSidebar();
    void refreshActivity();
    void refreshIssues();
    void refreshDetail();
    void refreshAlerts();
    void showProjectMenu(const QPoint& at);

    std::shared_ptr<VaultModel> model_;
    MainWindowHooks hooks_;
    bool refreshPending_ = false;

    QStackedWidget* bodies_;
    QWidget* operatorBody_;
    TenantSecretsView* tenant_;
    QLineEdit* search_;
    QCheckBox* includeArchived_;
    QListWidget* projects_;
    std::vector<MainView::ProjectRow> shownRows_;
    QPushButton* retry_;
    QWidget* activity_;
    QVBoxLayout* activityRows_;
    QScrollArea* activityScroll_;
    std::vector<std::pair<std::string, std::int64_t>> shownActivity_;
    QTimer* activityTick_;
    QWidget* issues_;
    QVBoxLayout* issueLines_;
    std::vector<std::string> shownIssues_;
    QWidget* issuesDivider_;
    QVBoxLayout* detailHost_;
    QWidget* detail_ = nullptr;
    MainView::DetailContent::Kind detailKind_ = MainView::DetailContent::Kind::selectProject;
    std::optional<std::string> detailProject_;
    QPointer<QMessageBox> alert_;
    std::optional<std::string> projectPendingDraftDeletion_;
};

}  // namespace vantle
