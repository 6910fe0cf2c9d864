#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessBoundary.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/PhraseGrids.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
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
    for (QWidget* page : {phrase_, confirm_, success_, statusOnly_}) pages_->addWidget(page);

    model_.onChange = [this] { refresh(); };
    refresh();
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
    case RecoveryIsolationPurpose::enrollPersonal: heading_->setText(tr("Set Up Personal Recovery")); break;
    case RecoveryIsolationPurpose::restorePersonal: heading_->setText(tr("Restore From Personal Recovery")); break;
    }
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
        }
    }
}

int runRecoveryHelperWindow(RecoveryHelperModel& model) {
    static int argc = 1;
    static char name[] = "VantleRecoveryHelper";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QObject::tr("Vantle Recovery"));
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
