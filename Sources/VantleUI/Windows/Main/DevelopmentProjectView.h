#pragma once

// The detail of a development project authorized on this computer: its device-only keys with who
// declared each and when, and "Set Again" to raise the app's own prompt for a replacement. The
// view never shows or touches a key's value.

#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantleUI/Windows/Main/MainViewModels.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QListWidget;

namespace vantle {

class VaultModel;

// Raises the project-key prompt for one field of a project (the vault model's key entry). The
// app installs it; until then "Set Again" stays disabled.
using ProjectKeyEntryRequest = std::function<void(const std::string& project, const std::string& field)>;

class DevelopmentProjectView final : public QWidget {
public:
    DevelopmentProjectView(std::shared_ptr<VaultModel> model, ProjectKeyRecord record, ProjectKeyEntryRequest requestKeyEntry,
                           QWidget* parent = nullptr);
    void setRecord(ProjectKeyRecord record);
    const ProjectKeyRecord& record() const { return record_; }
    void refresh();

private:
    std::shared_ptr<VaultModel> model_;
    ProjectKeyRecord record_;
    ProjectKeyEntryRequest requestKeyEntry_;
    QLabel* title_;
    QLabel* footer_;
    QWidget* empty_;
    QLabel* emptyIcon_;
    QLabel* emptyTitle_;
    QLabel* emptyDescription_;
    QListWidget* list_;
    std::vector<std::string> shownRows_;
};

}  // namespace vantle
