#pragma once

// The Recovery window's content: one column that says whether this computer can recover what
// Vantle protects, lists the domains that need the person, shows every project's phrase status
// grouped by organization, and starts the ceremonies of the recovery helper through the personal
// recovery control model. Two sheets, modal to the window, record an existing phrase and explain
// a phrase mismatch. The column is rebuilt from the model after every change; what the person
// opened (the two disclosure groups) and the focused control stay.

#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"
#include "Vantle/Recovery/Window/RecoveryModel.h"
#include "Vantle/Recovery/Window/RecoveryRestoreReachModel.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace vantle {

class PersonalRecoveryControlModel;
class PresenceModel;
enum class RecoveryIsolationPurpose;

// What opened the record-phrase sheet: a row's domain, or none for the window as a whole.
struct RecordingTarget {
    std::optional<PhraseRootDomain> domain;
    // The domain's storage account, or "any".
    std::string id() const { return domain ? domain->storageAccount() : std::string("any"); }
};

// Picks the domain whose existing phrase the person holds and hands it on; never sees a word.
class RecordPhraseSheet : public QDialog {
public:
    RecordPhraseSheet(std::vector<RecoveryDomainRow> candidates, bool isCeremonyActive, QWidget* parent);

    // The row recording would use: the one candidate, or the picked one among several.
    std::optional<RecoveryDomainRow> chosen() const;
    // Told with the chosen row when "Enter Recovery Phrase…" is pressed (the sheet then closes).
    std::function<void(const RecoveryDomainRow&)> onRecord;

private:
    std::vector<RecoveryDomainRow> candidates_;
    QComboBox* picker_ = nullptr;
    QPushButton* enter_ = nullptr;
};

// Shows the two check codes of a row whose root here differs from the recorded one.
class MismatchExplanationSheet : public QDialog {
public:
    MismatchExplanationSheet(const RecoveryDomainRow& row, std::optional<std::string> localCode, std::optional<std::string> expectedCode,
                             QWidget* parent);
};

class RecoveryWindowContent : public QWidget {
public:
    // Opens another window of the app by id and title; "organization-admin" after the selection is set.
    using OpenWindow = std::function<void(std::string_view id, std::string_view title)>;

    RecoveryWindowContent(std::shared_ptr<RecoveryModel> model, std::shared_ptr<PersonalRecoveryControlModel> ceremony,
                          std::shared_ptr<PresenceModel> presence, OpenWindow openWindow, QWidget* parent = nullptr);

    RecoveryModel& model() const { return *model_; }
    // The sheet shown at the moment, if any (for the window's tests and their screenshots).
    QDialog* openSheet() const { return sheet_; }

    // Adds the backup folders' health rows to the window's column, after the backup's own words
    // and before Details, where they are read in order; checked each time the window is shown.
    void attachBackupHealth(std::shared_ptr<RecoveryBackupHealthModel> health);
    // Adds to Details what a restore brings back and which of the credentials stored here stay
    // behind; asked again each time the window is shown and when a ceremony ends.
    void attachRestoreReach(std::shared_ptr<RecoveryRestoreReachModel> reach);

    void showRecordSheet(const RecordingTarget& target);
    void showMismatchSheet(const RecoveryDomainRow& row);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void begin(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& domain);
    void ceremonyChanged();
    QWidget* exceptionRow(const RecoveryDomainRow& row, QWidget* parent);
    QWidget* quietRow(const RecoveryDomainRow& row, int indent, QWidget* parent);
    QWidget* allProjects(QWidget* parent);
    QWidget* detailsBody(QWidget* parent);

    std::shared_ptr<RecoveryModel> model_;
    std::shared_ptr<PersonalRecoveryControlModel> ceremony_;
    std::shared_ptr<PresenceModel> presence_;
    OpenWindow openWindow_;
    QVBoxLayout* outer_ = nullptr;
    QWidget* column_ = nullptr;
    QDialog* sheet_ = nullptr;
    bool detailsExpanded_ = false;
    bool allProjectsExpanded_ = false;
    bool wasActive_ = false;
    // Checked again when a ceremony ends: a setup or a restore changes what the folders hold.
    std::shared_ptr<RecoveryBackupHealthModel> backupHealth_;
    std::shared_ptr<RecoveryRestoreReachModel> restoreReach_;
    // Its rows: one section kept across rebuilds, moved into each new page.
    QWidget* backupSection_ = nullptr;
    bool alertShown_ = false;
    // The backup button's menu while it is open, and whether a rebuild waits for it to close: a
    // rebuild would delete the menu under the person's hand.
    QMenu* openMenu_ = nullptr;
    bool rebuildPending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantle
