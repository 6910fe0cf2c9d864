#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"

#include "VantleUI/Palette/CompositorSizing.h"
#include "VantleUI/Palette/DesktopPalette.h"

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessBoundary.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/PersonalChoiceBox.h"
#include "VantleUI/RecoveryHelper/PhraseGrids.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QUrl>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>
#include <QKeySequence>
#include <QScreen>
#include <QShowEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <optional>
#include <thread>

namespace vantle {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QPushButton* makePrimaryButton(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setDefault(true);
    button->setAutoDefault(true);
    return button;
}

// The text styles of the screens, as multiples of the body font.
QFont scaled(const QFont& base, double factor, QFont::Weight weight) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QLabel* styledLabel(const QString& text, QWidget* parent, double factor, QFont::Weight weight, const QString& objectName) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setFont(scaled(label->font(), factor, weight));
    return label;
}

// "Title 2, semibold": the title of every screen but the success screens.
QLabel* screenTitle(QWidget* parent) { return styledLabel(QString(), parent, 1.45, QFont::DemiBold, QStringLiteral("screenTitle")); }

// The headline line that names the project a phrase belongs to.
QLabel* projectLine(QWidget* parent) {
    auto* label = styledLabel(QString(), parent, 1.0, QFont::Bold, QStringLiteral("projectLine"));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A caption: smaller, secondary, wrapping.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = styledLabel(text, parent, 0.85, QFont::Normal, QStringLiteral("caption"));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Any X11 client of the person may capture an X11 window and read the keyboard; on Wayland a
// program of the person can stand in for the compositor's socket, in a folder the person owns,
// and receive every frame and key; and the desktop's own keyboard logger, where one runs, records
// every key. No code of the window closes any of these, and an agent whose terminal was closed
// may still run. So each screen that shows or takes the words says so in its captions, whatever
// the window system.
QLabel* exposureNotice(QWidget* parent) {
    auto* label = caption(QObject::tr("Programs running as you can still read this window and the keys you type: any program on X11, "
                                      "one standing in for the compositor on Wayland, and a keyboard logger of the desktop. Closing "
                                      "an agent's terminal does not end what it started: log out and back in, and start no agent, "
                                      "before the words show."),
                          parent);
    label->setObjectName(QStringLiteral("exposureNotice"));
    return label;
}

// The person's choice to have a screen reader read the words: off unless the window system's
// pointer or key turns it on (PersonalChoiceBox), for this screen. Off, the accessibility bus
// carries no word; on, every program of the person can read them there as text, beside the
// window's pixels, which the notice above says any of them can read anyway. On X11 the window
// system's keys are any program's to send, the accessibility registry's key generator among them,
// so the box says that too (decision UI-26).
PersonalChoiceBox* readableWordsChoice(QWidget* parent) {
    // On short lines, which a narrow window (a 2x scale) still shows whole; read as one sentence.
    auto* choice = new PersonalChoiceBox(QObject::tr("Let &screen readers read the words\n(any program you run can then read them as text "
                                                     "too)\nOn X11 any program you run can tick this box, also through the\n"
                                                     "accessibility bus's key generator"),
                                         parent);
    choice->setAccessibleName(
        QObject::tr("Let screen readers read the words (any program you run can then read them as text too). On "
                    "X11 any program you run can tick this box, also through the accessibility bus's key "
                    "generator"));
    choice->setObjectName(QStringLiteral("readableWordsChoice"));
    return choice;
}

// Beside the words, while the box is on: who reads them now.
QLabel* readableWordsNotice(QWidget* parent) {
    auto* label = new QLabel(QObject::tr("Screen readers can read these words now, and so can any program you run."), parent);
    label->setObjectName(QStringLiteral("readableWordsNotice"));
    label->setWordWrap(true);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setVisible(false);
    return label;
}

// The line that says which of the two sets of 24 words the screen is about, and under it the
// notice of who can read the screen.
QLabel* addWordsSetLine(QVBoxLayout* column, QWidget* page, const QString& text) {
    auto* line = caption(text, page);
    line->setObjectName(QStringLiteral("wordsSetLine"));
    column->addWidget(line);
    column->addWidget(exposureNotice(page));
    return line;
}

QString platformText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* explanation(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The status line: the model's text, shown verbatim (never as markup), and read by a screen reader
// through the accessible description, which follows the text.
QLabel* statusLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("statusLine"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(QObject::tr("Status"));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setFont(scaled(label->font(), 0.95, QFont::Normal));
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

// The screens' scroll area asks for the screens' whole size: centred at that size in a larger
// window, given what there is in a smaller one.
class ScreensScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override { return maximumSize(); }
};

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
    field->setMinimumHeight(24);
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
    QLabel* status;
    QProgressBar* progress;
    QPushButton* primary;
    QPushButton* close;
};

// The page's end: its status line, the room left, and the last line: Close on the left, the
// working indicator and the default button on the right. The caller connects the default button.
ActionBar addActionBar(QVBoxLayout* column, QWidget* page, QWidget* window, const QString& primaryTitle) {
    QLabel* status = statusLine(page);
    column->addWidget(status);
    column->addStretch(1);
    auto* bar = new QHBoxLayout;
    auto* close = new QPushButton(QObject::tr("Close"), page);
    QObject::connect(close, &QPushButton::clicked, window, [window] { window->close(); });
    bar->addWidget(close);
    bar->addStretch(1);
    ActionBar made{status, workingIndicator(page), nullptr, close};
    bar->addWidget(made.progress);
    made.primary = makePrimaryButton(primaryTitle, page);
    bar->addWidget(made.primary);
    column->addLayout(bar);
    return made;
}

}  // namespace

RecoveryHelperWindow::RecoveryHelperWindow(RecoveryHelperModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setWindowTitle(tr("Vantle Recovery"));
    setObjectName(QStringLiteral("recoveryHelperWindow"));
    // The window keeps its size, so it offers no maximize: a Wayland client draws its own title
    // bar, which shows the button unless the flags leave it out.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    // The screens scroll where the window is smaller than they are (a 2x scale, a large font on a
    // small screen), so that every word and button stays in reach; a larger window (a
    // compositor's maximize) keeps them at their own size, in its middle.
    scroll_ = new ScreensScrollArea(this);
    scroll_->setObjectName(QStringLiteral("recoveryHelperScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The focus goes from control to control, never to the area itself.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setMaximumSize(screensSize);
    pages_ = new QStackedWidget(scroll_);
    scroll_->setWidget(pages_);
    scroll_->viewport()->setAutoFillBackground(false);
    pages_->setAutoFillBackground(false);
    column->addWidget(scroll_, 1, Qt::AlignCenter);
    // What takes the focus (Tab, a screen's first control) is scrolled into view.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(application, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now == nullptr || !pages_->isAncestorOf(now)) return;
            // Once the screen is laid out: a field shown with the focus has no place before.
            QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(now)] {
                if (target != nullptr && target->hasFocus()) showWhole(target);
            });
        });
    }
    // A screen that grows as a part of it shows (the words) keeps the focused control in view.
    pages_->installEventFilter(this);

    phrase_ = phrasePage();
    confirm_ = confirmPage();
    success_ = successPage();
    statusOnly_ = statusOnlyPage();
    enrollment_ = enrollmentPage();
    restore_ = restorePage();
    for (QWidget* page : {phrase_, confirm_, success_, statusOnly_, enrollment_, restore_}) {
        pages_->addWidget(page);
        page->installEventFilter(this);
    }

    model_.onChange = [this] { refresh(); };
    model_.postToMainThread = [this](std::function<void()> task) { QTimer::singleShot(0, this, std::move(task)); };
    model_.openFolderPanel = [this](const RecoveryFolderPanelRequest& request,
                                    std::function<void(std::vector<std::filesystem::path>)> chosen) {
        openFolderPanel(request, std::move(chosen));
    };
    model_.terminate = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
    // Escape is "Close"; Return presses the screen's default button.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { close(); });
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        enter->setContext(Qt::WindowShortcut);
        connect(enter, &QShortcut::activated, this, [this] { pressPrimary(); });
    }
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
    // The home as the user database names it: an enrollment's HOME names no folder, so that the
    // window's libraries read none of the home's settings while it holds the protected group.
    const std::optional<std::filesystem::path> home = UserFolders::homeIfKnown();
    dialog->setDirectory(home ? QString::fromStdString(home->string()) : QDir::rootPath());
    // The panel's own places come from HOME too: the computer and the person's home as the user
    // database names it, never the enrollment's "/nonexistent".
    QList<QUrl> places{QUrl(QStringLiteral("file:"))};
    if (home) places.append(QUrl::fromLocalFile(QString::fromStdString(home->string())));
    dialog->setSidebarUrls(places);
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
    // No larger than the screen's free area, its title bar included, so that its bottom row (the
    // folder's name and the buttons) stays on the screen at any scale.
    if (const QScreen* shown = screen()) {
        const QSize room = (shown->availableGeometry().size() - QSize(8, 40)).expandedTo(QSize(1, 1));
        dialog->setMinimumSize(dialog->minimumSizeHint().boundedTo(room));
        dialog->resize(dialog->sizeHint().boundedTo(room));
    }
    dialog->open();
    // Its history is restored as it opens: that HOME, and any folder no longer there, leave it.
    const QString environmentHome = QDir::cleanPath(QString::fromLocal8Bit(qgetenv("HOME")));
    const QString personHome = home ? QDir::cleanPath(QString::fromStdString(home->string())) : QString();
    QStringList visited = dialog->history();
    visited.removeIf([&](const QString& folder) {
        return (!environmentHome.isEmpty() && environmentHome != personHome && QDir::cleanPath(folder) == environmentHome) ||
               !QFileInfo(folder).isDir();
    });
    dialog->setHistory(visited);
    return dialog;
}

QWidget* RecoveryHelperWindow::enrollmentPage() {
    auto* page = new QWidget(this);
    auto* column = pageColumn(page, 16);
    QLabel* title = screenTitle(page);
    title->setText(tr("Set up personal recovery"));
    column->addWidget(title);
    column->addWidget(explanation(
        tr("Vantle creates one local encrypted vault and two authenticated backup copies. One copy may be a folder inside %1; the "
           "other must be on a drive, so losing %1 never loses both. Vantle checks the bytes it wrote on %2 — uploading them is the "
           "sync service's job.")
            .arg(platformText(PlatformWords::cloudStorage), platformText(PlatformWords::thisComputer)),
        page));
    // Which of the two sets of 24 words this screen makes.
    addWordsSetLine(column, page,
                    tr("The 24 words this screen shows are the backup's words: with one encrypted copy they restore %1 "
                       "items. Archives and project custody open with your Recovery Phrase, a separate set made in Recovery.")
                        .arg(platformText(PlatformWords::thisComputers)));
    chooseFoldersButton_ = addChooserRow(column, page, tr("Choose &Two Folders…"), foldersLine_);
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
    QFont boxFont = wordsFont(phraseBox_->font());
    boxFont.setWeight(QFont::Medium);
    phraseBox_->setFont(boxFont);
    phraseBox_->setWordWrap(true);
    // Shown, never selectable: a selected word would reach the X selection.
    phraseBox_->setTextInteractionFlags(Qt::NoTextInteraction);
    phraseBox_->setAttribute(Qt::WA_StyledBackground, true);
    phraseBox_->setStyleSheet(
        QStringLiteral("#recoveryPhraseBox { padding: 12px; border-radius: 8px; background: rgba(128, 128, 128, 0.12); }"));
    // These are the backup's words, not a Recovery Phrase: a screen reader names them so too.
    phraseBox_->setAccessibleName(tr("The backup's words"));
    phraseColumn->addWidget(phraseBox_);
    QLabel* readableNotice = readableWordsNotice(enrollmentPhrase_);
    phraseColumn->addWidget(readableNotice);
    // As on the display step: the box reads its words only when the person chose it.
    enrollmentReadable_ = readableWordsChoice(enrollmentPhrase_);
    connect(enrollmentReadable_, &PersonalChoiceBox::chosen, this, [this, readableNotice](bool readable) {
        nameEnrollmentPhrase();
        readableNotice->setVisible(readable);
    });
    phraseColumn->addWidget(enrollmentReadable_);
    auto* caption = explanation(tr("Keep the words offline and separate from both encrypted copies. Never reuse a wallet phrase or a "
                                   "phrase from another system."),
                                enrollmentPhrase_);
    phraseColumn->addWidget(caption);
    writeDownField_ = phraseField(enrollmentPhrase_, this, model_, confirmSetupButton_, QStringLiteral("writeDownField"),
                                  tr("Type the 24 words again"), tr("Confirm the backup's 24 words"));
    phraseColumn->addWidget(writeDownField_);
    column->addWidget(enrollmentPhrase_);

    const ActionBar bar = addActionBar(column, page, this, tr("Confirm Setup"));
    enrollmentStatus_ = bar.status;
    enrollmentProgress_ = bar.progress;
    confirmSetupButton_ = bar.primary;
    connect(confirmSetupButton_, &QPushButton::clicked, this, [this] { model_.confirmEnrollmentWriteDown(); });
    return page;
}

QWidget* RecoveryHelperWindow::restorePage() {
    auto* page = new QWidget(this);
    auto* column = pageColumn(page, 20);
    QLabel* title = screenTitle(page);
    title->setText(tr("Restore on %1").arg(platformText(PlatformWords::thisComputer)));
    column->addWidget(title);
    column->addWidget(explanation(tr("Recovery requires both the backup's 24 words and one valid encrypted vault copy. The words are never "
                                     "sent to Vantle, the command line, an assist session, or the network."),
                                  page));
    addWordsSetLine(column, page,
                    tr("These are the backup's words of personal recovery, shown when it was set up. Your Recovery Phrase, which "
                       "opens archives, is a separate set and does not restore %1 items.")
                        .arg(platformText(PlatformWords::thisComputers)));
    chooseVaultButton_ = addChooserRow(column, page, tr("Choose &Vault…"), vaultLine_);
    connect(chooseVaultButton_, &QPushButton::clicked, this, [this] { model_.chooseVault(); });
    restoreField_ = phraseField(page, this, model_, restoreButton_, QStringLiteral("restorePhraseField"), tr("The backup's 24 words"),
                                tr("The backup's 24 words"));
    column->addWidget(restoreField_);
    const ActionBar bar = addActionBar(column, page, this, tr("Restore"));
    restoreStatus_ = bar.status;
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
        nameEnrollmentPhrase();
        writeDownField_->setFocus(Qt::OtherFocusReason);
    } else if (!shown && !phraseBox_->text().isEmpty()) {
        QString text = phraseBox_->text();
        text.fill(QChar(0));
        phraseBox_->setText(text);
        phraseBox_->clear();
        enrollmentReadable_->withdraw();
        nameEnrollmentPhrase();
    }
    if (model_.phrase().empty() && !writeDownField_->text().isEmpty()) writeDownField_->clear();
    showStatus(enrollmentStatus_, false);
    enrollmentProgress_->setVisible(working);
    confirmSetupButton_->setEnabled(shown && !model_.phrase().empty() && !working);
}

void RecoveryHelperWindow::nameEnrollmentPhrase() {
    // A label with a name of its own reads that name, not its text.
    const bool readable = enrollmentReadable_->isChecked() && !phraseBox_->text().isEmpty();
    phraseBox_->setAccessibleName(readable ? tr("The backup's words: %1").arg(phraseBox_->text()) : tr("The backup's words"));
}

void RecoveryHelperWindow::refreshRestore(bool working) {
    vaultLine_->setText(model_.selectedVault() ? tr("Vault selected") : tr("No vault selected"));
    if (model_.phrase().empty() && !restoreField_->text().isEmpty()) restoreField_->clear();
    showStatus(restoreStatus_, false);
    restoreProgress_->setVisible(working);
    restoreButton_->setEnabled(model_.selectedVault().has_value() && !model_.phrase().empty() && !working);
}

void RecoveryHelperWindow::focusFirstMismatch() {
    const auto& marked = model_.confirmationMismatchIndexes();
    if (marked.empty()) return;
    confirmGrid_->field(*marked.begin())->setFocus(Qt::OtherFocusReason);
}

QWidget* RecoveryHelperWindow::phrasePage() {
    auto* page = new QWidget(this);
    auto* column = pageColumn(page, 16);
    displayTitle_ = screenTitle(page);
    column->addWidget(displayTitle_);
    displayProject_ = projectLine(page);
    column->addWidget(displayProject_);
    QLabel* writeDown = explanation(tr("Write these 24 words down in order. Vantle will show a separate confirmation screen next."), page);
    column->addWidget(writeDown);
    // While the box is on, the line above the words says who reads them, in the instruction's
    // place (the status line below still asks for the words): the screen has no room for both.
    QLabel* readableNotice = readableWordsNotice(page);
    column->addWidget(readableNotice);
    displayGrid_ = new RecoveryPhraseDisplayGrid(page);
    column->addWidget(displayGrid_);
    column->addWidget(caption(tr("Keep the words offline. Never reuse a wallet phrase or a phrase from another system. Copy and paste are "
                                 "disabled so the phrase does not enter the system clipboard."),
                              page));
    column->addWidget(exposureNotice(page));
    displayReadable_ = readableWordsChoice(page);
    connect(displayReadable_, &PersonalChoiceBox::chosen, this, [this, readableNotice, writeDown](bool readable) {
        displayGrid_->setWordsReadable(readable);
        readableNotice->setVisible(readable);
        writeDown->setVisible(!readable);
    });
    column->addWidget(displayReadable_);
    const ActionBar bar = addActionBar(column, page, this, tr("I've saved it — Continue"));
    displayStatus_ = bar.status;
    // This screen shows no progress.
    bar.progress->setParent(nullptr);
    delete bar.progress;
    continueButton_ = bar.primary;
    connect(continueButton_, &QPushButton::clicked, this, [this] { model_.beginPhraseConfirmation(); });
    return page;
}

QWidget* RecoveryHelperWindow::confirmPage() {
    auto* page = new QWidget(this);
    auto* column = pageColumn(page, 14);
    wordsTitle_ = screenTitle(page);
    column->addWidget(wordsTitle_);
    wordsProject_ = projectLine(page);
    column->addWidget(wordsProject_);
    wordsExplanation_ = explanation(QString(), page);
    column->addWidget(wordsExplanation_);
    // Which of the two sets of 24 words these are.
    wordsSet_ = addWordsSetLine(column, page, QString());
    confirmGrid_ = new RecoveryPhraseConfirmationGrid(page);
    connect(confirmGrid_, &RecoveryPhraseConfirmationGrid::wordEdited, this, [this](int index, const QString& word) {
        QByteArray bytes = word.toUtf8();
        std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        wipeBytes(bytes.data(), static_cast<std::size_t>(bytes.size()));
        model_.setConfirmationWord(static_cast<std::size_t>(index), text);
        wipeBytes(text);
    });
    column->addWidget(confirmGrid_);
    const ActionBar bar = addActionBar(column, page, this, tr("Confirm Phrase"));
    wordsStatus_ = bar.status;
    wordsProgress_ = bar.progress;
    confirmButton_ = bar.primary;
    // From the last word the focus goes on to the screen's action, then to "Close".
    QWidget::setTabOrder(confirmGrid_->field(RecoveryPhraseConfirmationGrid::wordCount - 1), confirmButton_);
    QWidget::setTabOrder(confirmButton_, bar.close);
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
    return page;
}

QWidget* RecoveryHelperWindow::successPage() {
    auto* page = new QWidget(this);
    auto* column = pageColumn(page, 18);
    column->addStretch(1);
    auto* mark = new QLabel(QStringLiteral("✓"), page);
    mark->setObjectName(QStringLiteral("successMark"));
    QFont font = mark->font();
    font.setPointSizeF(font.pointSizeF() * 5);
    mark->setFont(font);
    mark->setAlignment(Qt::AlignCenter);
    mark->setStyleSheet(QStringLiteral("color: #1f9d3a;"));
    mark->setAccessibleName(QString());
    column->addWidget(mark);
    successTitle_ = styledLabel(QString(), page, 1.7, QFont::DemiBold, QStringLiteral("successTitle"));
    successTitle_->setAlignment(Qt::AlignCenter);
    column->addWidget(successTitle_);
    successLine_ = styledLabel(QString(), page, 1.2, QFont::Normal, QStringLiteral("successLine"));
    successLine_->setAlignment(Qt::AlignCenter);
    // It names folders: shown verbatim, never as markup.
    successLine_->setTextFormat(Qt::PlainText);
    column->addWidget(successLine_);
    auto* note = explanation(QString(), page);
    note->setObjectName(QStringLiteral("successNote"));
    note->setTextFormat(Qt::PlainText);
    successNote_ = note;
    note->setAlignment(Qt::AlignCenter);
    // At most 448 wide, centred, narrower in a narrow window (a 2x scale); a wrapping label
    // takes as many lines as its width needs.
    note->setMaximumWidth(448);
    note->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* noteRow = new QHBoxLayout;
    noteRow->addStretch(1);
    noteRow->addWidget(note, 100);
    noteRow->addStretch(1);
    column->addLayout(noteRow);
    // Left-aligned and wider than the note: a paragraph of names reads badly centred.
    auto* reach = explanation(QString(), page);
    reach->setObjectName(QStringLiteral("successReach"));
    reach->setTextFormat(Qt::PlainText);
    reach->setMaximumWidth(640);
    reach->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    reach->hide();
    successReach_ = reach;
    auto* reachRow = new QHBoxLayout;
    reachRow->addStretch(1);
    reachRow->addWidget(reach, 100);
    reachRow->addStretch(1);
    column->addLayout(reachRow);
    column->addStretch(1);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    doneButton_ = makePrimaryButton(tr("Done"), page);
    connect(doneButton_, &QPushButton::clicked, this, [this] {
        if (model_.finishPhraseFlow()) close();
    });
    bar->addWidget(doneButton_);
    column->addLayout(bar);
    return page;
}

QWidget* RecoveryHelperWindow::statusOnlyPage() {
    auto* page = new QWidget(this);
    auto* column = pageColumn(page, 16);
    auto* status = statusLine(page);
    status->setObjectName(QStringLiteral("statusOnlyLine"));
    column->addWidget(status);
    column->addStretch(1);
    auto* bar = new QHBoxLayout;
    auto* close = new QPushButton(tr("Close"), page);
    connect(close, &QPushButton::clicked, this, [this] { this->close(); });
    bar->addWidget(close);
    bar->addStretch(1);
    column->addLayout(bar);
    return page;
}

QWidget* RecoveryHelperWindow::currentPage() const { return pages_->currentWidget(); }

QPushButton* RecoveryHelperWindow::primaryButton() const {
    QWidget* page = pages_->currentWidget();
    if (page == phrase_) return continueButton_;
    if (page == confirm_) return confirmButton_;
    if (page == success_) return doneButton_;
    if (page == enrollment_) return confirmSetupButton_;
    if (page == restore_) return restoreButton_;
    return nullptr;
}

// Return is the screen's default button wherever the focus is (Space presses the button that has
// it), so that Return never closes the window by way of a focused "Close".
void RecoveryHelperWindow::pressPrimary() {
    if (QPushButton* primary = primaryButton(); primary && primary->isEnabled() && primary->isVisible()) primary->click();
}

void RecoveryHelperWindow::applyWindowSize() {
    QSize size = windowSize;
    const bool wayland = CompositorSizing::onWayland();
    if (const QScreen* shown = screen()) {
        // Within the screen's free area, the window manager's title bar and border included. On
        // Wayland the window draws none, but Qt there knows no panel: room for one is left.
        const QSize frame = wayland ? QSize(0, 48) : QSize(8, 40);
        size = size.boundedTo(shown->availableGeometry().size() - frame).expandedTo(QSize(1, 1));
    }
    if (wayland) {
        // Frameless alone: Qt drops the hint beside any title-bar button hint.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        // Any size the compositor sets is taken, a maximized one under a panel included: a
        // window that keeps a size of its own there is ended by weston.
        if (layout() != nullptr) layout()->setSizeConstraint(QLayout::SetNoConstraint);
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(size);
    } else {
        setFixedSize(size);
    }
}

// Without a title bar (Wayland), a press on the window's background moves it.
void RecoveryHelperWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && windowFlags().testFlag(Qt::FramelessWindowHint) && windowHandle() != nullptr &&
        windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

bool RecoveryHelperWindow::eventFilter(QObject* watched, QEvent* event) {
    const bool screenChanged = watched != pages_ && event->type() == QEvent::LayoutRequest;
    if ((watched == pages_ && event->type() == QEvent::Resize) || screenChanged) {
        // Once the scroll area has taken the new size (its range follows the resize).
        QTimer::singleShot(0, this, [this] {
            fitScreenHeight();
            showWhole(QApplication::focusWidget());
        });
    }
    return QWidget::eventFilter(watched, event);
}

// The whole control in view, not only its text cursor (what the scroll area's own ensure takes
// for a field).
void RecoveryHelperWindow::showWhole(QWidget* control) {
    if (control == nullptr || !pages_->isAncestorOf(control)) return;
    const QRect place(control->mapTo(pages_, QPoint(0, 0)), control->size());
    scroll_->ensureVisible(place.center().x(), place.center().y(), place.width() / 2 + 8, place.height() / 2 + 8);
}

// The stack does not pass on its screens' height for their width: the screen shown is as tall as
// its wrapped lines are at the width it has, and the area scrolls beyond that.
void RecoveryHelperWindow::fitScreenHeight() {
    QWidget* page = pages_->currentWidget();
    if (page == nullptr || page->layout() == nullptr || !page->layout()->hasHeightForWidth()) return;
    const int needed = page->layout()->totalHeightForWidth(scroll_->viewport()->width());
    if (pages_->minimumHeight() != needed) pages_->setMinimumHeight(needed);
}

void RecoveryHelperWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted() && onClosed) onClosed();
}

void RecoveryHelperWindow::showStatus(QLabel* line, bool alert) {
    const QString text = fromUtf8(model_.status());
    if (line->text() != text) {
        line->setText(text);
        line->setAccessibleDescription(text);
    }
    const QString sheet =
        alert ? QStringLiteral("color: %1;")
                    .arg(palette().color(QPalette::Window).lightness() < 128 ? QStringLiteral("#ff6961") : QStringLiteral("#c4121a"))
              : QString();
    if (line->styleSheet() != sheet) line->setStyleSheet(sheet);
    // A style sheet's colour gives the placeholder role only half of it: the red line is drawn in
    // the text role, at full strength.
    line->setForegroundRole(alert ? QPalette::WindowText : QPalette::PlaceholderText);
}

void RecoveryHelperWindow::refresh() {
    const bool working = model_.isWorking();
    const std::optional<PhraseRootDomain>& domain = model_.phraseDomain();
    // The personal texts only for a personal domain; an absent domain reads as a project's.
    const bool personal = domain && domain->kind() == PhraseRootDomain::Kind::personal;
    const QString project =
        domain && domain->kind() == PhraseRootDomain::Kind::project ? tr("Project: ") + fromUtf8(domain->identifier()) : QString();
    const QString computer = platformText(PlatformWords::thisComputer);
    const QString phraseSet = personal ? tr("These are the words of your Recovery Phrase: they open your archives and project custody. "
                                            "They are not the backup's words of personal recovery, which restore %1 items.")
                                             .arg(platformText(PlatformWords::thisComputers))
                                       : QString();
    QWidget* page = statusOnly_;
    switch (model_.purpose()) {
    case RecoveryIsolationPurpose::createPhrase:
        if (model_.phraseCreationStep() == PhraseCreationStep::displayPhrase) {
            page = phrase_;
            displayTitle_->setText(personal ? tr("Save your Recovery Phrase") : tr("Save the project Recovery Phrase"));
            displayProject_->setText(project);
            displayProject_->setVisible(!project.isEmpty());
            if (model_.displayedPhrase() && displayGrid_->wordCount() == 0) displayGrid_->setPhrase(fromUtf8(*model_.displayedPhrase()));
            displayGrid_->setVisible(model_.displayedPhrase().has_value());
            showStatus(displayStatus_, false);
            continueButton_->setEnabled(model_.displayedPhrase().has_value() && !working);
        } else if (model_.phraseCreationStep() == PhraseCreationStep::confirmPhrase) {
            page = confirm_;
            if (displayGrid_->wordCount() != 0) displayGrid_->setPhrase(QString());
            displayReadable_->withdraw();
            wordsTitle_->setText(tr("Confirm your Recovery Phrase"));
            wordsExplanation_->setText(
                tr("Using only your saved copy, enter each word in order. The word you are editing is visible; it "
                   "masks when you move to the next field. The phrase from the first screen is no longer shown."));
            confirmButton_->setText(tr("Confirm Phrase"));
        } else {
            page = success_;
            successTitle_->setText(tr("Recovery Phrase confirmed"));
        }
        break;
    case RecoveryIsolationPurpose::recordPhrase:
        if (model_.phraseRecordingStep() == PhraseRecordingStep::success) {
            page = success_;
            successTitle_->setText(tr("Recovery Phrase recorded"));
        } else if (model_.phraseRecordingStep() == PhraseRecordingStep::enterPhrase) {
            page = confirm_;
            wordsTitle_->setText(personal ? tr("Set up %1 from your Recovery Phrase").arg(computer)
                                          : tr("Record the project Recovery Phrase"));
            wordsExplanation_->setText(
                tr("Enter the 24 words from your written copy, in order. Vantle creates nothing here — these words "
                   "are the authority."));
            confirmButton_->setText(tr("Continue"));
        } else {
            page = confirm_;
            wordsTitle_->setText(tr("Enter the phrase again"));
            wordsExplanation_->setText(tr("Type the same 24 words a second time. Nothing is stored until both entries match exactly."));
            confirmButton_->setText(tr("Record Phrase"));
        }
        break;
    case RecoveryIsolationPurpose::enrollPersonal:
        page = model_.outcome() ? success_ : enrollment_;
        refreshEnrollment(working);
        break;
    case RecoveryIsolationPurpose::restorePersonal:
        page = model_.outcome() ? success_ : restore_;
        refreshRestore(working);
        break;
    }
    if (page == confirm_) {
        wordsProject_->setText(project);
        wordsProject_->setVisible(!project.isEmpty());
        wordsSet_->setText(phraseSet);
        wordsSet_->setVisible(!phraseSet.isEmpty());
        std::vector<QString> words;
        for (const auto& word : model_.confirmationWords()) words.push_back(fromUtf8(word));
        confirmGrid_->setWords(words);
        confirmGrid_->setMismatchIndexes(model_.confirmationMismatchIndexes());
        showStatus(wordsStatus_, model_.statusIsAlert());
        wordsProgress_->setVisible(working);
        confirmButton_->setEnabled(!working && RecoveryHelperModel::isComplete(model_.confirmationWords()));
    } else if (page == success_ && model_.outcome()) {
        // The end of an enrollment or a restore: what now holds.
        const RecoveryHelperOutcome& outcome = *model_.outcome();
        successTitle_->setText(fromUtf8(outcome.title));
        successLine_->setText(fromUtf8(outcome.line));
        // The words of an enrollment or a restore are the backup's, not a Recovery Phrase.
        successNote_->setText(outcome.note.empty()
                                  ? tr("Keep the backup's 24 words offline. Vantle does not store or show the words again.")
                                  : fromUtf8(outcome.note));
        successReach_->setText(fromUtf8(outcome.reach));
        successReach_->setAccessibleName(fromUtf8(outcome.reach));
        successReach_->setVisible(!outcome.reach.empty());
    } else if (page == success_) {
        successReach_->hide();
        successLine_->setText(personal ? tr("Your personal recovery root is active on %1.").arg(computer)
                                       : tr("The project recovery root is active on %1.").arg(computer));
        successNote_->setText(tr("Keep your written 24-word copy offline. Vantle does not store or show the words again."));
    } else if (page == statusOnly_) {
        showStatus(statusOnly_->findChild<QLabel*>(QStringLiteral("statusOnlyLine")), false);
    }
    const bool entering = pages_->currentWidget() != page;
    pages_->setCurrentWidget(page);
    fitScreenHeight();
    // A new screen starts at its first control; the second entry is a new screen on the same page.
    const bool secondEntry = page == confirm_ && model_.purpose() == RecoveryIsolationPurpose::recordPhrase &&
                             model_.phraseRecordingStep() == PhraseRecordingStep::confirmPhrase && shownRecordingStep_ != 1;
    if (model_.purpose() == RecoveryIsolationPurpose::recordPhrase)
        shownRecordingStep_ = model_.phraseRecordingStep() == PhraseRecordingStep::enterPhrase ? 0 : 1;
    if (entering || secondEntry) focusScreenStart();
}

void RecoveryHelperWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    focusScreenStart();
}

void RecoveryHelperWindow::focusScreenStart() {
    // The first word of a grid, or the screen's action.
    QWidget* page = pages_->currentWidget();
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

bool chooseWaylandOnAWaylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland == nullptr || *wayland == '\0') return false;
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so");
    if (!QFileInfo(plugin).isFile()) return false;
    ::unsetenv("DISPLAY");
    ::unsetenv("XAUTHORITY");
    // The platform is the helper's own choice: the caller's QT_QPA_PLATFORM went with the rest of
    // its environment.
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    return true;
}

int runRecoveryHelperWindow(RecoveryHelperModel& model) {
    chooseWaylandOnAWaylandSession();
    static int argc = 1;
    static char name[] = "VantleRecoveryHelper";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QObject::tr("Vantle Recovery"));
    // The desktop's light or dark preference, as the app's windows follow it.
    DesktopPalette::apply(DesktopColorScheme::read());
    denyClipboardOwnership();
    RecoveryHelperWindow window(model);
    window.applyWindowSize();
    // The run ends with its window, whatever other window (a folder panel) is still open.
    window.onClosed = [] { QTimer::singleShot(0, qApp, [] { QApplication::quit(); }); };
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
