#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"

#include "VantleUI/Palette/DesktopPalette.h"

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessBoundary.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/PhraseGrids.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

namespace vantle {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QPushButton* primaryButton(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setDefault(true);
    button->setAutoDefault(true);
    return button;
}

QString platformText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* explanation(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* statusLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setAccessibleName(QObject::tr("Status"));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QProgressBar* workingIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(60, 10);
    bar->setAccessibleName(QObject::tr("Working"));
    bar->hide();
    return bar;
}

// The text a field holds, handed to the model; the temporary UTF-8 copies are wiped.
template <class Apply>
void withFieldText(const QString& text, Apply&& apply) {
    QByteArray bytes = text.toUtf8();
    std::string copy(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    wipeBytes(bytes.data(), static_cast<std::size_t>(bytes.size()));
    apply(copy);
    wipeBytes(copy);
}

// A page of the window: one column, flush with the window's own margins.
QVBoxLayout* pageColumn(QWidget* page, int spacing) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// The button that picks a place, and beside it the line that says what was picked. The caller
// connects the button.
QPushButton* addChooserRow(QVBoxLayout* column, QWidget* page, const QString& title, QLabel*& line) {
    auto* row = new QHBoxLayout;
    auto* button = new QPushButton(title, page);
    row->addWidget(button);
    line = new QLabel(page);
    line->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(line, 1);
    column->addLayout(row);
    return button;
}

// A field for the 24 words: what is typed reaches the model through wiped copies, and Return
// presses `submit` (a button made later) when it can be pressed.
ClipboardDeniedSecureTextField* phraseField(QWidget* parent, QObject* context, RecoveryHelperModel& model, QPushButton* const& submit,
                                            const QString& objectName, const QString& placeholder, const QString& accessibleName) {
    auto* field = new ClipboardDeniedSecureTextField(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setFixedHeight(24);
    field->setAccessibleName(accessibleName);
    QObject::connect(field, &QLineEdit::textEdited, context, [&model](const QString& text) {
        withFieldText(text, [&model](const std::string& typed) { model.setPhrase(typed); });
    });
    QObject::connect(field, &QLineEdit::returnPressed, context, [&submit] {
        if (submit->isEnabled()) submit->click();
    });
    return field;
}

struct ActionBar {
    QProgressBar* progress;
    QPushButton* primary;
};

// The page's last line: Close on the left, the working indicator and the default button on the
// right. The caller connects the default button.
ActionBar addActionBar(QVBoxLayout* column, QWidget* page, QWidget* window, const QString& primaryTitle) {
    auto* bar = new QHBoxLayout;
    auto* close = new QPushButton(QObject::tr("Close"), page);
    QObject::connect(close, &QPushButton::clicked, window, [window] { window->close(); });
    bar->addWidget(close);
    bar->addStretch(1);
    ActionBar made{workingIndicator(page), nullptr};
    bar->addWidget(made.progress);
    made.primary = primaryButton(primaryTitle, page);
    bar->addWidget(made.primary);
    column->addLayout(bar);
    return made;
}

QWidget* withTrailingButton(QWidget* content, QPushButton* button, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    column->addLayout(row);
    return page;
}

}  // namespace

RecoveryHelperWindow::RecoveryHelperWindow(RecoveryHelperModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setWindowTitle(tr("Vantle Recovery"));
    setObjectName(QStringLiteral("recoveryHelperWindow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);
    heading_ = new QLabel(this);
    QFont headingFont = heading_->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    headingFont.setBold(true);
    heading_->setFont(headingFont);
    column->addWidget(heading_);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setAccessibleName(tr("Status"));
    column->addWidget(status_);
    pages_ = new QStackedWidget(this);
    column->addWidget(pages_, 1);

    phrase_ = phrasePage();
    confirm_ = confirmPage();
    success_ = successPage();
    statusOnly_ = statusOnlyPage();
    enrollment_ = enrollmentPage();
    restore_ = restorePage();
    for (QWidget* page : {phrase_, confirm_, success_, statusOnly_, enrollment_, restore_}) pages_->addWidget(page);

    model_.onChange = [this] { refresh(); };
    model_.postToMainThread = [this](std::function<void()> task) { QTimer::singleShot(0, this, std::move(task)); };
    model_.openFolderPanel = [this](const RecoveryFolderPanelRequest& request,
                                    std::function<void(std::vector<std::filesystem::path>)> chosen) {
        openFolderPanel(request, std::move(chosen));
    };
    model_.terminate = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
    // A run its start already ended (an enrollment confirmed before an interruption) closes at once.
    if (model_.terminationRequested()) model_.terminate();
    refresh();
}

QWidget* RecoveryHelperWindow::openFolderPanel(const RecoveryFolderPanelRequest& request,
                                               std::function<void(std::vector<std::filesystem::path>)> chosen) {
    auto* dialog = new QFileDialog(this, fromUtf8(request.title));
    dialog->setObjectName(QStringLiteral("recoveryFolderPanel"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setDirectory(QDir::homePath());
    dialog->setLabelText(QFileDialog::Accept, fromUtf8(request.prompt));
    dialog->setWindowModality(Qt::WindowModal);
    if (request.allowsMultipleSelection) {
        for (auto* view : dialog->findChildren<QAbstractItemView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    if (!request.message.empty()) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            auto* message = new QLabel(fromUtf8(request.message), dialog);
            message->setWordWrap(true);
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    connect(dialog, &QFileDialog::filesSelected, this, [chosen = std::move(chosen)](const QStringList& files) {
        std::vector<std::filesystem::path> folders;
        for (const QString& file : files) folders.emplace_back(file.toStdString());
        if (!folders.empty()) chosen(folders);
    });
    dialog->open();
    return dialog;
}

QWidget* RecoveryHelperWindow::enrollmentPage() {
    auto* page = new QWidget(this);
    auto* column = pageColumn(page, 16);
    column->addWidget(explanation(
        tr("Vantle creates one local encrypted vault and two authenticated backup copies. One copy may be a folder inside %1; the "
           "other must be on a drive, so losing %1 never loses both. Vantle checks the bytes it wrote on %2 — uploading them is the "
           "sync service's job.")
            .arg(platformText(PlatformWords::cloudStorage), platformText(PlatformWords::thisComputer)),
        page));
    chooseFoldersButton_ = addChooserRow(column, page, tr("Choose Two Folders…"), foldersLine_);
    connect(chooseFoldersButton_, &QPushButton::clicked, this, [this] { model_.chooseReplicaRoots(); });

    enrollmentPhrase_ = new QWidget(page);
    auto* phraseColumn = new QVBoxLayout(enrollmentPhrase_);
    phraseColumn->setContentsMargins(0, 0, 0, 0);
    phraseColumn->setSpacing(10);
    auto* heading = new QLabel(tr("Write these words down once"), enrollmentPhrase_);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    phraseColumn->addWidget(heading);
    phraseBox_ = new QLabel(enrollmentPhrase_);
    phraseBox_->setObjectName(QStringLiteral("recoveryPhraseBox"));
    QFont boxFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    boxFont.setWeight(QFont::Medium);
    phraseBox_->setFont(boxFont);
    phraseBox_->setWordWrap(true);
    // Shown, never selectable: a selected word would reach the X selection.
    phraseBox_->setTextInteractionFlags(Qt::NoTextInteraction);
    phraseBox_->setAttribute(Qt::WA_StyledBackground, true);
    phraseBox_->setStyleSheet(
        QStringLiteral("#recoveryPhraseBox { padding: 12px; border-radius: 8px; background: rgba(128, 128, 128, 0.12); }"));
    phraseBox_->setAccessibleName(tr("Recovery Phrase"));
    phraseColumn->addWidget(phraseBox_);
    auto* caption = explanation(tr("Keep the words offline and separate from both encrypted copies. Never reuse a wallet phrase or a "
                                   "phrase from another system."),
                                enrollmentPhrase_);
    phraseColumn->addWidget(caption);
    writeDownField_ = phraseField(enrollmentPhrase_, this, model_, confirmSetupButton_, QStringLiteral("writeDownField"),
                                  tr("Type the 24 words again"), tr("Confirm 24-word recovery phrase"));
    phraseColumn->addWidget(writeDownField_);
    column->addWidget(enrollmentPhrase_);

    enrollmentStatus_ = statusLine(page);
    column->addWidget(enrollmentStatus_);
    column->addStretch(1);
    const ActionBar bar = addActionBar(column, page, this, tr("Confirm Setup"));
    enrollmentProgress_ = bar.progress;
    confirmSetupButton_ = bar.primary;
    connect(confirmSetupButton_, &QPushButton::clicked, this, [this] { model_.confirmEnrollmentWriteDown(); });
    return page;
}

QWidget* RecoveryHelperWindow::restorePage() {
    auto* page = new QWidget(this);
    auto* column = pageColumn(page, 20);
    column->addWidget(explanation(tr("Recovery requires both your 24-word phrase and one valid encrypted vault copy. The phrase is never "
                                     "sent to Vantle, the CLI, Vidaze, or the network."),
                                  page));
    chooseVaultButton_ = addChooserRow(column, page, tr("Choose Vault…"), vaultLine_);
    connect(chooseVaultButton_, &QPushButton::clicked, this, [this] { model_.chooseVault(); });
    restoreField_ = phraseField(page, this, model_, restoreButton_, QStringLiteral("restorePhraseField"), tr("24 recovery words"),
                                tr("24-word recovery phrase"));
    column->addWidget(restoreField_);
    restoreStatus_ = statusLine(page);
    column->addWidget(restoreStatus_);
    column->addStretch(1);
    const ActionBar bar = addActionBar(column, page, this, tr("Restore"));
    restoreProgress_ = bar.progress;
    restoreButton_ = bar.primary;
    connect(restoreButton_, &QPushButton::clicked, this, [this] { model_.restore(); });
    return page;
}

void RecoveryHelperWindow::refreshEnrollment(bool working) {
    const bool shown = model_.displayedPhrase().has_value();
    chooseFoldersButton_->setEnabled(!working && !shown);
    foldersLine_->setText(model_.selectedReplicaCount() == 2 ? tr("Two independent locations verified") : tr("No folders verified"));
    enrollmentPhrase_->setVisible(shown);
    if (shown && phraseBox_->text().isEmpty()) {
        phraseBox_->setText(fromUtf8(*model_.displayedPhrase()));
        writeDownField_->setFocus(Qt::OtherFocusReason);
    } else if (!shown && !phraseBox_->text().isEmpty()) {
        QString text = phraseBox_->text();
        text.fill(QChar(0));
        phraseBox_->setText(text);
        phraseBox_->clear();
    }
    if (model_.phrase().empty() && !writeDownField_->text().isEmpty()) writeDownField_->clear();
    enrollmentStatus_->setText(fromUtf8(model_.status()));
    enrollmentProgress_->setVisible(working);
    confirmSetupButton_->setEnabled(shown && !model_.phrase().empty() && !working);
}

void RecoveryHelperWindow::refreshRestore(bool working) {
    vaultLine_->setText(model_.selectedVault() ? tr("Vault selected") : tr("No vault selected"));
    if (model_.phrase().empty() && !restoreField_->text().isEmpty()) restoreField_->clear();
    restoreStatus_->setText(fromUtf8(model_.status()));
    restoreProgress_->setVisible(working);
    restoreButton_->setEnabled(model_.selectedVault().has_value() && !model_.phrase().empty() && !working);
}

void RecoveryHelperWindow::focusFirstMismatch() {
    const auto& marked = model_.confirmationMismatchIndexes();
    if (marked.empty()) return;
    confirmGrid_->field(*marked.begin())->setFocus(Qt::OtherFocusReason);
}

QWidget* RecoveryHelperWindow::phrasePage() {
    displayGrid_ = new RecoveryPhraseDisplayGrid;
    continueButton_ = primaryButton(tr("I've saved it — Continue"), nullptr);
    connect(continueButton_, &QPushButton::clicked, this, [this] { model_.beginPhraseConfirmation(); });
    return withTrailingButton(displayGrid_, continueButton_, this);
}

QWidget* RecoveryHelperWindow::confirmPage() {
    confirmGrid_ = new RecoveryPhraseConfirmationGrid;
    connect(confirmGrid_, &RecoveryPhraseConfirmationGrid::wordEdited, this, [this](int index, const QString& word) {
        QByteArray bytes = word.toUtf8();
        std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        wipeBytes(bytes.data(), static_cast<std::size_t>(bytes.size()));
        model_.setConfirmationWord(static_cast<std::size_t>(index), text);
        wipeBytes(text);
    });
    confirmButton_ = primaryButton(tr("Confirm Phrase"), nullptr);
    connect(confirmButton_, &QPushButton::clicked, this, [this] {
        if (model_.purpose() == RecoveryIsolationPurpose::createPhrase) {
            model_.confirmPhraseCreation();
        } else if (model_.phraseRecordingStep() == PhraseRecordingStep::enterPhrase) {
            model_.acceptFirstPhraseEntry();
        } else {
            model_.recordConfirmedPhrase();
        }
        // The button was disabled while the words were checked, which sent the focus on to the
        // first word; the person continues at the first word found wrong.
        focusFirstMismatch();
    });
    return withTrailingButton(confirmGrid_, confirmButton_, this);
}

QWidget* RecoveryHelperWindow::successPage() {
    auto* mark = new QLabel(QStringLiteral("✓"));
    QFont font = mark->font();
    font.setPointSizeF(font.pointSizeF() * 5);
    mark->setFont(font);
    mark->setAlignment(Qt::AlignCenter);
    mark->setStyleSheet(QStringLiteral("color: #1f9d3a;"));
    mark->setAccessibleName(QString());
    doneButton_ = primaryButton(tr("Done"), nullptr);
    connect(doneButton_, &QPushButton::clicked, this, [this] {
        if (model_.finishPhraseFlow()) close();
    });
    return withTrailingButton(mark, doneButton_, this);
}

QWidget* RecoveryHelperWindow::statusOnlyPage() { return new QWidget(this); }

void RecoveryHelperWindow::refresh() {
    status_->setText(fromUtf8(model_.status()));
    const bool working = model_.isWorking();
    QWidget* page = statusOnly_;
    switch (model_.purpose()) {
    case RecoveryIsolationPurpose::createPhrase:
        heading_->setText(tr("Create Your Recovery Phrase"));
        if (model_.phraseCreationStep() == PhraseCreationStep::displayPhrase && model_.displayedPhrase()) {
            page = phrase_;
            if (displayGrid_->wordCount() == 0) displayGrid_->setPhrase(fromUtf8(*model_.displayedPhrase()));
        } else if (model_.phraseCreationStep() == PhraseCreationStep::confirmPhrase) {
            page = confirm_;
            displayGrid_->setPhrase(QString());
            confirmButton_->setText(tr("Confirm Phrase"));
        } else if (model_.phraseCreationStep() == PhraseCreationStep::success) {
            page = success_;
        }
        break;
    case RecoveryIsolationPurpose::recordPhrase:
        heading_->setText(tr("Enter Your Recovery Phrase"));
        if (model_.phraseRecordingStep() == PhraseRecordingStep::success) {
            page = success_;
        } else {
            page = confirm_;
            confirmButton_->setText(model_.phraseRecordingStep() == PhraseRecordingStep::enterPhrase ? tr("Continue")
                                                                                                     : tr("Record Phrase"));
        }
        break;
    case RecoveryIsolationPurpose::enrollPersonal:
        heading_->setText(tr("Set up personal recovery"));
        page = enrollment_;
        refreshEnrollment(working);
        break;
    case RecoveryIsolationPurpose::restorePersonal:
        heading_->setText(tr("Restore on %1").arg(platformText(PlatformWords::thisComputer)));
        page = restore_;
        refreshRestore(working);
        break;
    }
    // These two screens show their status under their fields.
    status_->setVisible(page != enrollment_ && page != restore_);
    if (page == confirm_) {
        std::vector<QString> words;
        for (const auto& word : model_.confirmationWords()) words.push_back(fromUtf8(word));
        confirmGrid_->setWords(words);
        confirmGrid_->setMismatchIndexes(model_.confirmationMismatchIndexes());
        confirmButton_->setEnabled(!working && RecoveryHelperModel::isComplete(model_.confirmationWords()));
    }
    continueButton_->setEnabled(!working);
    const bool entering = pages_->currentWidget() != page;
    pages_->setCurrentWidget(page);
    // A new screen starts at its first control: the first word of a grid, or the screen's action.
    if (entering) {
        if (page == confirm_) {
            confirmGrid_->field(0)->setFocus(Qt::OtherFocusReason);
        } else if (page == phrase_) {
            continueButton_->setFocus(Qt::OtherFocusReason);
        } else if (page == success_) {
            doneButton_->setFocus(Qt::OtherFocusReason);
        } else if (page == enrollment_) {
            chooseFoldersButton_->setFocus(Qt::OtherFocusReason);
        } else if (page == restore_) {
            chooseVaultButton_->setFocus(Qt::OtherFocusReason);
        }
    }
}

int runRecoveryHelperWindow(RecoveryHelperModel& model) {
    static int argc = 1;
    static char name[] = "VantleRecoveryHelper";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QObject::tr("Vantle Recovery"));
    // The desktop's light or dark preference, as the app's windows follow it.
    DesktopPalette::apply(DesktopColorScheme::read());
    denyClipboardOwnership();
    RecoveryHelperWindow window(model);
    window.resize(760, 620);
    if (const QScreen* screen = window.screen()) {
        const QRect available = screen->availableGeometry();
        window.resize(std::min(760, available.width()), std::min(620, available.height()));
    }
    window.show();
    window.raise();
    window.activateWindow();
    // The app closing its end of the pipe ends the run as closing the window does.
    std::thread([] {
        Descriptors::waitForHangUp(standardInputDescriptor);
        QMetaObject::invokeMethod(
            qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    }).detach();
    const int status = QApplication::exec();
    model.scrubForTermination();
    model.onChange = nullptr;
    RecoveryHelperProcessBoundary::markCancelledIfNeeded();
    return status;
}

}  // namespace vantle
