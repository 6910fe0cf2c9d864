/*
 * Draws the encrypt and decrypt flow for folders and archives and supplies the Qt file dialogs and
 * thread hops behind it. Button clicks go to the shared model; the model's change callback and the
 * phrase ceremony's observer both come back to render(), which updates the fixed widgets in place
 * and rebuilds the modal sheet when the model's stage differs from the one last shown. The view
 * keeps no progress of its own beyond that copy of the stage and two flags, one for a running
 * ceremony and one for an alert that is up. Callbacks hold the view through a QPointer, because
 * the model and the ceremony are shared and may outlive it.
 */
#include "VantleUI/Windows/ProtectedFilesView.h"

#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleUI/Palette/CompositorSizing.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/QtText.h"
#include "VantleUI/Shell/ScreenFit.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

namespace vantle {

namespace fs = std::filesystem;

namespace {

// Background work runs on a thread of Qt's global pool, so it must not touch widgets; whatever it
// has to show goes back through postToMain.
class QtJobs final : public ProtectedFilesJobs {
public:
    void runInBackground(std::function<void()> work) override { QThreadPool::globalInstance()->start(std::move(work)); }
    void postToMain(std::function<void()> work) override {
        // The application object is the context, so the work runs on the thread that object lives
        // in. The queued connection makes it wait for the event loop even when the caller is
        // already on that thread, so it does not run inside the caller.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
};

// Both choosers set up Qt's own dialog, which is a plain widget that can be given a label and
// fitted to the screen, and leave the running and the reading of the result to chosen().
class QtChoosers final : public ProtectedFilesChoosers {
public:
    explicit QtChoosers(QWidget* parent) : parent_(parent) {}
    std::optional<fs::path> chooseFolder(const std::string& title, const std::string& prompt) override {
        QFileDialog dialog(parent_, QString::fromStdString(title));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
        return chosen(dialog);
    }
    std::optional<fs::path> chooseArchive(const std::string& title, const std::string& prompt,
                                          const std::vector<std::string>& extensions) override {
        QFileDialog dialog(parent_, QString::fromStdString(title));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setFileMode(QFileDialog::ExistingFile);
        QStringList patterns;
        // Extensions come without a dot: "abc" and "xyz" become "*.abc" and "*.xyz", joined as
        // "Encrypted archives (*.abc *.xyz)", the form Qt's name filters expect.
        for (const std::string& extension : extensions) patterns << QString::fromStdString("*." + extension);
        dialog.setNameFilter("Encrypted archives (" + patterns.join(' ') + ")");
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
        return chosen(dialog);
    }

private:
    // Runs the prepared dialog and turns its result into a path. Cancelling gives nothing, and so
    // does any selection that is not exactly one item.
    static std::optional<fs::path> chosen(QFileDialog& dialog) {
        // It opens at the person's home, and no larger than the screen's free area, so that its
        // bottom row (the name and the buttons) stays on the screen at any scale.
        if (const std::optional<fs::path> home = UserFolders::homeIfKnown()) dialog.setDirectory(QString::fromStdString(home->string()));
        ScreenFit::fit(dialog, dialog.sizeHint());
        // exec() blocks in a nested event loop, so other events, including changes to the view,
        // are handled before it returns.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().size() != 1) return std::nullopt;
        return fs::path(dialog.selectedFiles().front().toStdString());
    }
    // Goes null when the parent widget is destroyed; the choosers are handed out as a shared
    // pointer and can live longer than that widget, and a later dialog then has no parent.
    QPointer<QWidget> parent_;
};

// Uses powers of 1000 with one decimal, in English form whatever the system locale: 1500000 bytes
// read "1.5 MB".
QString bytesText(std::int64_t bytes) { return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

// Plain text is forced because the values include messages and titles made at run time; Qt's
// automatic detection could otherwise read a "<" in them as markup. The object name lets the label
// be found by name.
QLabel* wrapping(const QString& value, QWidget* parent, const char* name) {
    auto* label = new QLabel(value, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Changes the label it is given and returns the same pointer, so calls can be nested around
// wrapping(). The delta is added to the current size: with a 10 point font the default gives 9,
// and -2 gives 8.
QLabel* secondary(QLabel* label, int pointDelta = -1) {
    label->setStyleSheet("color: palette(placeholder-text);");
    QFont font = label->font();
    font.setPointSize(font.pointSize() + pointDelta);
    label->setFont(font);
    return label;
}

QLabel* headline(const QString& value, QWidget* parent, const char* name) {
    auto* label = wrapping(value, parent, name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A labelled row: the label on the leading side, its value as plain text. The accessible name is
// the label alone: values (folder names, sizes) are not carried into the accessibility tree's names.
QWidget* row(const QString& label, const QString& value, QWidget* parent, const char* name) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(label, line);
    // The picker's label in the encryption sheet has the same minimum width, so that the values
    // line up in one column while the captions are narrower than this.
    caption->setMinimumWidth(100);
    auto* shown = new QLabel(value, line);
    shown->setObjectName(name);
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setAccessibleName(label);
    layout->addWidget(caption);
    layout->addWidget(shown, 1);
    return line;
}

// Shows the last component alone: "/a/b/notes" reads "notes". The full path stays out of the
// sheet.
QString name(const fs::path& path) { return QString::fromStdString(path.filename().string()); }

}  // namespace

std::shared_ptr<ProtectedFilesJobs> makeQtProtectedFilesJobs() { return std::make_shared<QtJobs>(); }
std::shared_ptr<ProtectedFilesChoosers> makeQtProtectedFilesChoosers(QWidget* parent) { return std::make_shared<QtChoosers>(parent); }

// Builds the widgets that stay for the view's whole life, connects them and draws once. The model
// is used without a check and must not be null; the ceremony may be null, and then the sheet
// offers no button for entering a phrase.
ProtectedFilesView::ProtectedFilesView(std::shared_ptr<ProtectedFilesModel> model,
                                       std::shared_ptr<PersonalRecoveryControlModel> phraseCeremony,
                                       std::shared_ptr<PresenceModel> presence, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), phraseCeremony_(std::move(phraseCeremony)), presence_(std::move(presence)) {
    setObjectName("protected-files-view");
    setMinimumSize(460, 300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);
    auto* title = new QLabel("Protected Files", this);
    QFont titleFont = title->font();
    titleFont.setPointSize(titleFont.pointSize() + 5);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addWidget(
        secondary(wrapping("Encryption always writes a new archive beside the folder. The original folder is never moved, "
                           "changed or deleted, and an existing file is never replaced.",
                           this, "protected-files-explanation")));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    encryptButton_ = new QPushButton("&Encrypt Folder\u2026", this);
    encryptButton_->setObjectName("encrypt-folder");
    decryptButton_ = new QPushButton("&Decrypt Archive\u2026", this);
    decryptButton_->setObjectName("decrypt-archive");
    buttons->addWidget(encryptButton_);
    buttons->addWidget(decryptButton_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    noPhraseNotice_ = secondary(wrapping("No Recovery Phrase on " + qtText(PlatformWords::thisComputer) +
                                             " can protect a new folder yet. Set one up in Recovery, or restore an archive with the "
                                             "phrase you already wrote down.",
                                         this, "no-phrase-notice"));
    column->addWidget(noPhraseNotice_);
    detailsToggle_ = new QPushButton("Details", this);
    detailsToggle_->setObjectName("failure-details-toggle");
    // The toggle's checked state is the single record of whether the cause is unfolded; render()
    // reads it back instead of keeping a flag.
    detailsToggle_->setCheckable(true);
    detailsToggle_->setFlat(true);
    column->addWidget(detailsToggle_);
    details_ = secondary(wrapping("", this, "failure-details"));
    // The cause can be selected by mouse or keyboard, so that a person can copy it.
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details_->setAccessibleName("Details");
    column->addWidget(details_);
    column->addStretch(1);

    connect(encryptButton_, &QPushButton::clicked, this, [this] { model_->chooseFolderToEncrypt(); });
    connect(decryptButton_, &QPushButton::clicked, this, [this] { model_->chooseArchiveToDecrypt(); });
    connect(detailsToggle_, &QPushButton::toggled, this, [this](bool open) { details_->setVisible(open); });

    // One dialog serves all stages: rebuildSheet() swaps its content. Window modality blocks the
    // view's window and leaves unrelated windows usable.
    sheet_ = new QDialog(this);
    sheet_->setObjectName("protected-files-sheet");
    sheet_->setWindowTitle("Protected Files");
    sheet_->setWindowModality(Qt::WindowModal);
    // The fixed width is what makes the height computable: rebuildSheet() asks the column how tall
    // its wrapped texts are at exactly this width.
    sheet_->setFixedWidth(420);
    sheetColumn_ = new QVBoxLayout(sheet_);
    sheetColumn_->setContentsMargins(20, 20, 20, 20);
    sheetColumn_->setSpacing(14);
    // Closing the sheet from the interface (Escape, the close box) asks the model to cancel; the
    // model decides whether the stage ends.
    connect(sheet_, &QDialog::rejected, this, [this] {
        model_->cancel();
        // Queued, so that the view is redrawn after the dialog has finished closing and not from
        // inside its own signal.
        QMetaObject::invokeMethod(
            this, [this] { render(); }, Qt::QueuedConnection);
    });

    QPointer<ProtectedFilesView> self(this);
    model_->setOnChange([self] {
        if (self) self->render();
    });
    // The ceremony outlives no window of its own: its observer is dropped with the view's pointer.
    if (phraseCeremony_)
        phraseCeremony_->addObserver([self] {
            if (!self) return;
            // A helper run started from the sheet that has just ended may have recorded the
            // archive's phrase: the archive is read again (only while the sheet still asks for
            // the phrase), so the sheet does not keep asking for a phrase this computer now holds.
            if (self->awaitingCeremonyEnd_ && !self->phraseCeremony_->isActive()) {
                // Cleared before the retry, so that a ceremony notice arriving during the retry
                // does not start a second one.
                self->awaitingCeremonyEnd_ = false;
                self->model_->retryDecryptionAfterRecovery();
            }
            self->render();
        });
    // The first pass finds no shown stage, so it also runs rebuildSheet() and gives the notice and
    // the details their starting visibility.
    render();
}

// The model is shared and may live on, so it gives up the callback here. The ceremony's observer
// stays registered and returns early once its pointer is null.
ProtectedFilesView::~ProtectedFilesView() { model_->setOnChange({}); }

void ProtectedFilesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->refresh();
}

// Brings all widgets in line with the model. It may be called at any time and repeatedly: what has
// not changed is set to the same value, and the sheet is left alone while the stage compares
// equal, which keeps the focus and the picker as they are.
void ProtectedFilesView::render() {
    const bool working = model_->stage().kind == ProtectedFilesStage::Case::working;
    // Encrypting needs at least one domain to protect with; decrypting does not, since an archive
    // whose phrase is absent leads to the recovery sheet.
    encryptButton_->setEnabled(!model_->availableDomains().empty() && !working);
    decryptButton_->setEnabled(!working);
    noPhraseNotice_->setVisible(model_->availableDomains().empty());
    const bool hasCause = model_->failure() && model_->failure()->cause;
    // Folds the details when the cause is gone, so that the next failure starts folded.
    if (!hasCause) detailsToggle_->setChecked(false);
    detailsToggle_->setVisible(hasCause);
    // Unchecking the toggle above runs its own handler too; this line settles the visibility from
    // both conditions, cause and toggle.
    details_->setVisible(hasCause && detailsToggle_->isChecked());
    if (hasCause) details_->setText(QString::fromStdString(*model_->failure()->cause));

    // Progress does not need a rebuild: as long as the stage is equal, the new byte count just
    // replaces the text of the existing label. Rebuilding for each count would discard the widgets
    // while they are in use.
    if (!shownStage_ || !(*shownStage_ == model_->stage())) rebuildSheet();
    if (bytesLabel_) bytesLabel_->setText(bytesText(model_->completedBytes()));
    // The button exists only in branches that checked the ceremony for null, so the pointer can be
    // used here without another check. This is also what enables the button again after the
    // ceremony ends.
    if (setUpButton_) setUpButton_->setEnabled(!phraseCeremony_->isActive());
    showAlertIfNeeded();
}

// The helper records the phrase of exactly this archive's domain, and only words that open the
// archive (its recipients' key ids); once it has been started (or could not be), the archive is
// read again: a phrase recorded meanwhile opens it, else the sheet asks once more.
std::function<void()> ProtectedFilesView::recordingPhraseFor(const PhraseRootDomain& domain, const ProtectedFilesStage& stage,
                                                             bool replaceHeldRoot) {
    // The domain and the key ids are captured by value. The stage passed in is a reference to the
    // shown copy, which the next rebuild overwrites, while this action stays with its button.
    return [this, domain, openingKeyIds = stage.openingKeyIds, replaceHeldRoot] {
        QPointer<ProtectedFilesView> self(this);
        phraseCeremony_->begin(
            RecoveryIsolationPurpose::recordPhrase, domain, presence_,
            [self] {
                if (!self) return;
                // Still active: the helper runs, and its end reads the archive once more.
                self->awaitingCeremonyEnd_ = self->phraseCeremony_->isActive();
                // Reads the archive now in any case. With the helper still running the flag is
                // true, so the ceremony's observer reads it a second time when the helper ends;
                // with the helper not running the flag is false and this is the sole retry. The
                // flag is set first so that it is already right if the retry causes a notice.
                self->model_->retryDecryptionAfterRecovery();
            },
            openingKeyIds, replaceHeldRoot);
    };
}

// Replaces the sheet's content for the current stage, in a fixed order: copy the stage, forget and
// discard the old widgets, build the new ones, show them, measure, then open. Measuring before the
// children are shown would give too small a height. Showing skips children that are windows of
// their own, such as a combo box's popup list.
void ProtectedFilesView::rebuildSheet() {
    // A copy, so that the references taken from it below stay valid even if the model moves to
    // another stage meanwhile.
    shownStage_ = model_->stage();
    // Both pointers name widgets about to be discarded; cleared here, they keep render() from
    // touching them in stages that make no replacement.
    bytesLabel_ = nullptr;
    setUpButton_ = nullptr;
    // The old content leaves the sheet at once, so that only the new content is measured below.
    while (QLayoutItem* item = sheetColumn_->takeAt(0)) {
        // Taking an item out of a layout passes the item to the caller but leaves the widget with
        // its parent, so the two are disposed of separately.
        if (QWidget* widget = item->widget()) KeyboardAccess::discard(*widget);
        if (QLayout* layout = item->layout()) {
            // One level of nesting is enough: the layouts added directly are the picker's row and
            // the button row. Rows made by row() are widgets and take their contents with them.
            while (QLayoutItem* inner = layout->takeAt(0)) {
                if (inner->widget()) KeyboardAccess::discard(*inner->widget());
                delete inner;
            }
        }
        // For a nested layout the item is the layout object itself, so this deletes the layout as
        // well, after it has been emptied.
        delete item;
    }
    const ProtectedFilesStage& stage = *shownStage_;
    if (stage.kind == ProtectedFilesStage::Case::idle) {
        // hide() does not emit rejected(), so a sheet that goes because the stage ended does not
        // ask the model to cancel.
        if (sheet_->isVisible()) sheet_->hide();
        return;
    }
    auto* buttons = new QHBoxLayout;
    // Adds Cancel where a stage wants it. It goes through the same model call as Escape, and the
    // sheet closes when the model's stage becomes idle.
    auto addCancel = [this, buttons] {
        auto* cancel = new QPushButton("Cancel", sheet_);
        cancel->setObjectName("sheet-cancel");
        // Return stays with the sheet's default button even while Cancel has the focus; Escape
        // cancels.
        cancel->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, [this] { model_->cancel(); });
        buttons->addWidget(cancel);
    };
    QPushButton* primary = nullptr;
    // Makes the stage's default button and remembers it in primary, which receives the focus at
    // the end. Each stage calls this at most once, so there is a single default.
    auto prominent = [this, buttons, &primary](const QString& label, const char* name, std::function<void()> action) {
        auto* button = new QPushButton(label, sheet_);
        button->setObjectName(name);
        button->setDefault(true);
        button->setAutoDefault(true);
        connect(button, &QPushButton::clicked, this, std::move(action));
        buttons->addWidget(button);
        primary = button;
        return button;
    };
    switch (stage.kind) {
    case ProtectedFilesStage::Case::confirmEncryption: {
        // The stage kind decides which optional is filled: this case needs the encryption preview,
        // the next one the decryption preview, and the recovery case the domain. They are read
        // without a check.
        const ProtectedFilesEncryptionPreview& preview = *stage.encryption;
        sheetColumn_->addWidget(headline("Encrypt Folder", sheet_, "sheet-title"));
        sheetColumn_->addWidget(row("Folder", name(preview.source), sheet_, "preview-folder"));
        const std::size_t files = preview.summary.fileCount;
        // Three files of 1500000 bytes together read "3 files, 1.5 MB"; a count of one takes the
        // singular.
        sheetColumn_->addWidget(
            row("Contents", QString::number(files) + (files == 1 ? " file" : " files") + ", " + bytesText(preview.summary.plaintextBytes),
                sheet_, "preview-contents"));
        auto* picker = new QComboBox(sheet_);
        picker->setObjectName("protect-with");
        picker->setAccessibleName("Protect with");
        // Stays -1 when the model's chosen domain is not among the rows, which leaves the picker
        // blank instead of suggesting a wrong choice.
        int selected = -1;
        for (const ProtectedFilesDomainRow& domainRow : model_->availableDomains()) {
            picker->addItem(domainRow.domain.kind() == PhraseRootDomain::Kind::personal ? QString("Personal")
                                                                                        : QString::fromStdString(domainRow.title));
            if (domainRow.domain == model_->encryptionDomain()) selected = picker->count() - 1;
        }
        picker->setCurrentIndex(selected);
        // activated is emitted for a person's choice and not for setCurrentIndex(), so filling the
        // picker does not ask for a new preview.
        connect(picker, &QComboBox::activated, this, [this](int index) {
            const auto& rows = model_->availableDomains();
            // The rows are read again at the time of the choice, and the list may be shorter than
            // when the picker was filled; an index outside it is ignored.
            if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) return;
            // The domain is set first because the new preview is made for the selected domain.
            model_->setEncryptionDomain(rows[static_cast<std::size_t>(index)].domain);
            model_->rePreviewEncryptionForSelectedDomain();
        });
        auto* pickerRow = new QHBoxLayout;
        auto* pickerLabel = new QLabel("&Protect with", sheet_);
        pickerLabel->setBuddy(picker);
        pickerLabel->setMinimumWidth(100);
        pickerRow->addWidget(pickerLabel);
        pickerRow->addWidget(picker, 1);
        sheetColumn_->addLayout(pickerRow);
        sheetColumn_->addWidget(row("Openable by", QString::fromStdString(preview.openableByDescription()), sheet_, "preview-openable"));
        // At most one warning appears, the gravest first. Missing recipients and an unconfirmed
        // roster are orange and also disable Protect below; an unresolved membership is a quiet
        // note and leaves it enabled.
        if (!preview.expectedMissing.empty()) {
            // The error is built for its sentence alone and is not thrown.
            auto* warning = wrapping(ProtectedFilesError::rosterIncomplete(preview.domain.identifier(), preview.expectedMissing).what(),
                                     sheet_, "roster-warning");
            warning->setStyleSheet("color: #c25400;");
            sheetColumn_->addWidget(warning);
        } else if (!preview.rosterConfirmed) {
            auto* warning = wrapping(
                "Who can open these archives has changed since it was last confirmed. Review and confirm the "
                "recipients on this project before encrypting.",
                sheet_, "roster-warning");
            warning->setStyleSheet("color: #c25400;");
            sheetColumn_->addWidget(warning);
        } else if (preview.expectedUnknown) {
            // Capitalizes by overwriting the first character, so it relies on the word beginning
            // with "t".
            sheetColumn_->addWidget(secondary(wrapping(QString(PlatformWords::thisComputers.data()).replace(0, 1, "T") +
                                                           " membership could not be resolved, so this list could not be checked "
                                                           "against everyone the organization expects.",
                                                       sheet_, "roster-warning"),
                                              -2));
        }
        sheetColumn_->addWidget(row("New archive", name(preview.destination), sheet_, "preview-destination"));
        buttons->addStretch(1);
        addCancel();
        QPushButton* protect = prominent("Protect", "sheet-protect", [this] { model_->confirmEncryption(); });
        // Mirrors the first two warnings above. While disabled, the button is also passed over
        // when the focus is set at the end.
        protect->setEnabled(preview.rosterConfirmed && preview.expectedMissing.empty());
        break;
    }
    case ProtectedFilesStage::Case::confirmDecryption: {
        const ProtectedFilesDecryptionPreview& preview = *stage.decryption;
        sheetColumn_->addWidget(headline("Decrypt Archive", sheet_, "sheet-title"));
        sheetColumn_->addWidget(row("Archive", name(preview.archive), sheet_, "preview-archive"));
        sheetColumn_->addWidget(
            row("Opens with", QString::fromStdString(model_->custody().displayName(preview.domain)), sheet_, "preview-opens-with"));
        sheetColumn_->addWidget(row("Restore to", name(preview.destination), sheet_, "preview-restore-to"));
        buttons->addStretch(1);
        addCancel();
        prominent("Restore", "sheet-restore", [this] { model_->confirmDecryption(); });
        break;
    }
    case ProtectedFilesStage::Case::recoveryNeeded: {
        const PhraseRootDomain& domain = *stage.domain;
        const QString phraseName = domain.kind() == PhraseRootDomain::Kind::personal
                                       ? QString("your personal Recovery Phrase")
                                       : "the Recovery Phrase of " + QString::fromStdString(model_->custody().displayName(domain));
        // Three answers are possible. Empty means that no other words are in the way, and the
        // plain request further below is shown; true offers to replace the held words; false
        // explains why they are kept and leaves Cancel as the sole button.
        if (stage.heldRootReplaceable) {
            // This computer holds other words for the domain (recorded before they were checked
            // against an archive, or from the Recovery window): they may give way only when
            // nothing here was made with them.
            sheetColumn_->addWidget(headline(
                "The Recovery Phrase on " + qtText(PlatformWords::thisComputer) + " does not open this archive", sheet_, "sheet-title"));
            const QString body =
                *stage.heldRootReplaceable
                    ? qtText(PlatformWords::thisComputerCapitalized) + " holds other words as " + phraseName + ", and nothing on " +
                          qtText(PlatformWords::thisComputer) +
                          " was made with them. Enter the 24 words this archive opens with, after your password, and they "
                          "take the place of those words here."
                    : qtText(PlatformWords::thisComputerCapitalized) + " holds other words as " + phraseName +
                          ", and they already protect something here (an archive made on " + qtText(PlatformWords::thisComputer) +
                          ", or a project's recipients or custody), so they are kept. Restore this archive on a computer that "
                          "holds the words it opens with.";
            sheetColumn_->addWidget(secondary(wrapping(body, sheet_, "recovery-needed-body")));
            buttons->addStretch(1);
            addCancel();
            if (phraseCeremony_ && *stage.heldRootReplaceable) {
                // The last argument is the one difference from the plain set-up button: true tells
                // the ceremony that the held words may be replaced.
                setUpButton_ = prominent("Replace Recovery Phrase\u2026", "sheet-replace", recordingPhraseFor(domain, stage, true));
                setUpButton_->setEnabled(!phraseCeremony_->isActive());
            }
            // Leaves the switch, not the method: the button row, the measuring and the opening
            // after it still apply.
            break;
        }
        sheetColumn_->addWidget(headline(QString(PlatformWords::thisComputerCapitalized.data()) + " does not hold that Recovery Phrase yet",
                                         sheet_, "sheet-title"));
        const QString body = domain.kind() == PhraseRootDomain::Kind::personal
                                 ? "This archive opens with your personal Recovery Phrase: the 24 words written down when it was "
                                   "set up in Recovery, not the backup's words of personal recovery. Enter them on " +
                                       qtText(PlatformWords::thisComputer) + " and it will open here."
                                 : "This archive belongs to " + QString::fromStdString(model_->custody().displayName(domain)) +
                                       ". Enter that project's written 24 words on " + qtText(PlatformWords::thisComputer) +
                                       " and it will open here.";
        sheetColumn_->addWidget(secondary(wrapping(body, sheet_, "recovery-needed-body")));
        sheetColumn_->addWidget(secondary(wrapping("The words are typed into a separate window, Vantle Recovery. They never pass "
                                                   "through this app, the command line, an assist session, or the network; programs "
                                                   "running as you can still read that window and the keys you type.",
                                                   sheet_, "recovery-needed-note"),
                                          -2));
        buttons->addStretch(1);
        addCancel();
        if (phraseCeremony_) {
            setUpButton_ = prominent("Set up " + qtText(PlatformWords::thisComputer) + " from a Recovery Phrase", "sheet-set-up",
                                     recordingPhraseFor(domain, stage, false));
            // The ceremony may already be running when the sheet is built, so the state is set
            // here as well as in render().
            setUpButton_->setEnabled(!phraseCeremony_->isActive());
        }
        break;
    }
    case ProtectedFilesStage::Case::working: {
        sheetColumn_->addWidget(headline(QString::fromStdString(stage.text), sheet_, "sheet-title"));
        auto* bar = new QProgressBar(sheet_);
        bar->setObjectName("sheet-progress");
        bar->setAccessibleName("Progress");
        // An empty range turns the bar into a busy indicator; the amount done appears as text
        // beneath it. This stage adds no buttons, yet Escape still reaches the model's cancel().
        bar->setRange(0, 0);
        sheetColumn_->addWidget(bar);
        // Kept in a member so that render() can update the count without a rebuild.
        bytesLabel_ = secondary(wrapping(bytesText(model_->completedBytes()), sheet_, "sheet-bytes"), -2);
        bytesLabel_->setAccessibleName("Bytes done");
        sheetColumn_->addWidget(bytesLabel_);
        break;
    }
    case ProtectedFilesStage::Case::finished: {
        auto* title = headline("\u2714 " + QString::fromStdString(stage.text), sheet_, "sheet-title");
        title->setStyleSheet("color: #1f8a3b;");
        sheetColumn_->addWidget(title);
        sheetColumn_->addWidget(row("Location", name(stage.location), sheet_, "finished-location"));
        auto* reveal = new QPushButton("Show in File Manager", sheet_);
        reveal->setObjectName("sheet-reveal");
        // The item is asked for at the time of the click, and nothing happens if the model no
        // longer has one.
        connect(reveal, &QPushButton::clicked, this, [this] {
            // The file manager opens the folder that holds the new item; nothing runs through a shell.
            if (const auto item = model_->finishedItem())
                QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(item->parent_path().string())));
        });
        buttons->addWidget(reveal);
        buttons->addStretch(1);
        prominent("Done", "sheet-done", [this] { model_->finish(); });
        break;
    }
    case ProtectedFilesStage::Case::idle: break;
    }
    // Until here the button row has no parent layout; joining last puts it at the bottom in all
    // stages.
    sheetColumn_->addLayout(buttons);
    // Runs after the buttons and labels are in place, since it is handed the whole sheet.
    KeyboardAccess::assignMnemonics(*sheet_);
    // A text that wraps takes as many lines as the sheet's fixed width needs and is never cut
    // short: the new content is shown (a child added to an open sheet stays hidden until then, and
    // a hidden one takes no room), and the sheet is as tall as its column is at that width.
    for (QWidget* child : sheet_->findChildren<QWidget*>())
        if (child->window() == sheet_) child->setVisible(true);
    // Makes the layout take in the new content now; it would otherwise wait for a later event, and
    // the height below would be computed from stale sizes.
    sheetColumn_->activate();
    // The height follows from the fixed width of 420. It is left alone where the compositor holds
    // the window's size.
    if (!CompositorSizing::compositorHoldsSize(*sheet_)) sheet_->setFixedHeight(sheetColumn_->totalHeightForWidth(sheet_->width()));
    // open() returns at once. A sheet that is already up stays open from stage to stage and just
    // changes its content.
    if (!sheet_->isVisible()) sheet_->open();
    // The sheet opens at its default button ("Restore", "Set up this computer from a Recovery
    // Phrase", …), so that Return presses it.
    if (primary && primary->isEnabled()) primary->setFocus(Qt::OtherFocusReason);
}

// Shows one alert at a time for a failure of the model or the ceremony. render() calls this on
// every pass, so the flag is raised before the alert is queued; further passes then return early
// instead of stacking alerts.
void ProtectedFilesView::showAlertIfNeeded() {
    const bool ceremonyError = phraseCeremony_ && phraseCeremony_->errorMessage();
    if (alertUp_ || (!model_->failure() && !ceremonyError)) return;
    alertUp_ = true;
    QPointer<ProtectedFilesView> self(this);
    // Queued, so that the message box opens from the event loop and not inside the notice that led
    // to render().
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            // The model's sentence first, else the ceremony's; the cause stays under "Details".
            std::optional<std::string> message;
            // Read again here because the failure may have changed or been cleared while the call
            // was waiting.
            if (self->model_->failure())
                message = self->model_->failure()->sentence;
            else if (self->phraseCeremony_ && self->phraseCeremony_->errorMessage())
                message = *self->phraseCeremony_->errorMessage();
            if (!message) {
                // Nothing is left to say, so the flag is lowered; otherwise later failures would
                // show no alert.
                self->alertUp_ = false;
                return;
            }
            auto* alert = new QMessageBox(QMessageBox::NoIcon, "Protected Files", QString::fromStdString(*message), QMessageBox::Ok, self);
            alert->setObjectName("protected-files-alert");
            alert->setAttribute(Qt::WA_DeleteOnClose);
            // "OK" or any other dismissal clears both: the failure (its cause leaves "Details" with
            // it), then the ceremony's error.
            connect(alert, &QMessageBox::finished, self, [self] {
                if (!self) return;
                // Lowered before the clearing. If clearing the failure causes a render while the
                // ceremony's error is still set, another alert is queued; by the time that call
                // runs the error has been cleared too, so it finds no message and lowers the flag
                // again.
                self->alertUp_ = false;
                self->model_->clearFailure();
                if (self->phraseCeremony_) self->phraseCeremony_->clearErrorMessage();
            });
            alert->open();
        },
        Qt::QueuedConnection);
}

}  // namespace vantle
