/*
 * Turns the pairing model's current state into widgets and ends the window once. The constructor
 * builds the widgets, registers an observer on the model and draws the first state. After that, a
 * model notification runs refresh(), which takes a fresh CustodyPairingCeremonyViewState and
 * writes it to the labels and buttons. The primary button calls into the model, and its completion
 * callback and refresh() can both lead to finish(). The didFinish_ flag, shared by finish() and
 * closeSilently(), lets whichever comes first decide how the window ends.
 */
#include "VantleUI/Prompts/CustodyPairingCeremonyWindow.h"

#include "VantleUI/Shell/WindowParts.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vantle {

namespace {

using Stage = CustodyPairingCeremonyStage;

// The switch has no default, so a compiler can warn when a stage is added without an icon. The
// return after it covers a value outside the enumerators.
std::string iconNameOf(Stage phase) {
    switch (phase) {
    case Stage::blocked: return "exclamationmark.triangle";
    case Stage::loading:
    case Stage::readyToStart:
    case Stage::waitingForOther: return "person.2.badge.key";
    case Stage::compareWords:
    case Stage::finalizeWords: return "text.bubble";
    case Stage::completed:
    case Stage::alreadyReady: return "checkmark.seal.fill";
    }
    return "person.2.badge.key";
}

// Maps the symbol names to Qt's standard icons. A name without a line here, "person.2.badge.key"
// among them, gets the last icon, so a new name in iconNameOf needs a line here to look different.
QStyle::StandardPixmap pixmapOf(const std::string& iconName) {
    if (iconName == "exclamationmark.triangle") return QStyle::SP_MessageBoxWarning;
    if (iconName == "text.bubble") return QStyle::SP_MessageBoxInformation;
    if (iconName == "checkmark.seal.fill") return QStyle::SP_DialogApplyButton;
    return QStyle::SP_DialogYesButton;
}

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// The separator goes in only once something has been joined: {"a", "b"} gives "a  ·  b", one word
// stands alone, and an empty list gives an empty string.
std::string CustodyPairingCeremonyViewState::joinedWords(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) {
        if (!joined.empty()) joined += "  \u00B7  ";
        joined += word;
    }
    return joined;
}

CustodyPairingCeremonyViewState CustodyPairingCeremonyViewState::of(const CustodyPairingCeremonyModel& model) {
    CustodyPairingCeremonyViewState state;
    state.heading = model.title();
    state.iconName = iconNameOf(model.phase());
    state.body = model.bodyText();
    // Left unset when there are no words, which is what makes refresh() hide the whole box,
    // caption included.
    if (!model.sasWords().empty()) state.words = joinedWords(model.sasWords());
    state.status = model.statusMessage();
    state.error = model.errorMessage();
    state.showsPrimary = model.phase() != Stage::loading && model.phase() != Stage::blocked;
    state.primaryLabel = model.primaryLabel();
    // Busy disables the button but does not hide it: in compareWords with a run in flight,
    // showsPrimary is true, primaryEnabled false and showsProgress true.
    state.primaryEnabled = state.showsPrimary && !model.isBusy();
    state.showsProgress = model.isBusy();
    state.closeEnabled = true;  // closing is always possible, a run in flight included
    return state;
}

// The model must not be null. Its title is read for the base class before the parameter is moved
// into model_, because bases are initialised before members.
CustodyPairingCeremonyWindow::CustodyPairingCeremonyWindow(std::shared_ptr<CustodyPairingCeremonyModel> model,
                                                           std::function<void()> onClose)
    : ActionPromptWindow(text(model->windowTitle()), [this] { finish(); }), model_(std::move(model)), onClose_(std::move(onClose)) {
    setObjectName("prompt-custodyPairing");
    // Title bar with its close box only: no minimise, no zoom.
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    setWindowFlag(Qt::WindowCloseButtonHint, true);
    auto* column = PromptWidgets::column(this, 14, fixedWidth);

    auto* headingRow = new QHBoxLayout;
    icon_ = PromptWidgets::label(this, "custody-icon");
    heading_ = PromptWidgets::label(this, "custody-heading");
    heading_->setWordWrap(true);
    WindowParts::embolden(heading_);
    headingRow->addWidget(icon_, 0, Qt::AlignTop);
    headingRow->addWidget(heading_, 1);
    column->addLayout(headingRow);

    body_ = PromptWidgets::label(this, "custody-body");
    body_->setWordWrap(true);
    PromptWidgets::setSecondary(body_);
    column->addWidget(body_);

    wordsBox_ = new QWidget(this);
    auto* wordsColumn = new QVBoxLayout(wordsBox_);
    wordsColumn->setContentsMargins(0, 0, 0, 0);
    wordsColumn->setSpacing(6);
    auto* caption = PromptWidgets::label(wordsBox_, {}, "Six words to compare");
    QFont captionFont = PromptWidgets::caption(caption->font());
    captionFont.setWeight(QFont::DemiBold);
    caption->setFont(captionFont);
    PromptWidgets::setSecondary(caption);
    words_ = PromptWidgets::label(wordsBox_, "custody-words");
    words_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    words_->setWordWrap(true);
    QFont wordsFont = PromptWidgets::monospaced(words_->font(), QFont::DemiBold);
    wordsFont.setPointSizeF(wordsFont.pointSizeF() * 1.25);
    words_->setFont(wordsFont);
    words_->setMargin(12);
    words_->setStyleSheet("QLabel#custody-words { background: rgba(127,127,127,0.12); border-radius: 10px; }");
    wordsColumn->addWidget(caption);
    wordsColumn->addWidget(words_);
    column->addWidget(wordsBox_);

    status_ = PromptWidgets::label(this, "custody-status");
    status_->setWordWrap(true);
    status_->setFont(PromptWidgets::caption(status_->font()));
    PromptWidgets::setSecondary(status_);
    column->addWidget(status_);
    error_ = PromptWidgets::label(this, "custody-error");
    error_->setWordWrap(true);
    error_->setFont(PromptWidgets::caption(error_->font()));
    error_->setStyleSheet("color: #d70015;");
    column->addWidget(error_);

    buttons_ = PromptWidgets::buttonRow(this, "Close", QString(), "custody-close", "custody-primary");
    column->addLayout(buttons_.row);
    QObject::connect(buttons_.cancel, &QPushButton::clicked, this, [this] { requestCancel(); });
    QObject::connect(buttons_.primary, &PersonalPushButton::chosen, this, [this] {
        // The model may call back after the window is gone; the QPointer is null by then and
        // nothing happens.
        QPointer<CustodyPairingCeremonyWindow> window(this);
        model_->performPrimary([window] {
            if (window && window->model_->completed()) window->finish();
        });
    });

    QPointer<CustodyPairingCeremonyWindow> window(this);
    model_->addObserver([window] {
        if (window) window->refresh();
    });
    // Recorded before the first refresh(), so a window opened on a completed ceremony stays up for
    // the person to read and does not close itself.
    wasCompleted_ = model_->completed();
    refresh();
}

void CustodyPairingCeremonyWindow::refresh() {
    const CustodyPairingCeremonyViewState state = CustodyPairingCeremonyViewState::of(*model_);
    setWindowTitle(text(model_->windowTitle()));
    icon_->setPixmap(style()->standardIcon(pixmapOf(state.iconName)).pixmap(20, 20));
    heading_->setText(text(state.heading));
    body_->setText(text(state.body));
    wordsBox_->setVisible(state.words.has_value());
    // Hidden labels are emptied too, so earlier words do not linger in the widget.
    words_->setText(text(state.words.value_or("")));
    status_->setVisible(state.status.has_value());
    status_->setText(text(state.status.value_or("")));
    error_->setVisible(state.error.has_value());
    error_->setText(text(state.error.value_or("")));
    buttons_.primary->setText(text(state.primaryLabel));
    PromptWidgets::showButtons(buttons_, state.primaryEnabled, state.closeEnabled, state.showsProgress);
    // showButtons is not given showsPrimary, so the button's visibility is set separately.
    buttons_.primary->setVisible(state.showsPrimary);
    // The window's size is fixed to its content when shown; the words box, the status and the
    // error come and go with the phase, so a shown window fits itself again (and keeps its corner).
    if (isVisible()) {
        ActionPromptPresentation::sizeToFitContent(*this);
        ActionPromptPlacement::positionTopRight(*this);
    }
    // A ceremony that completes inside the model ends the window by itself.
    if (model_->completed() && !wasCompleted_) {
        // Set before queueing, so further notifications do not queue a second finish.
        wasCompleted_ = true;
        QPointer<CustodyPairingCeremonyWindow> window(this);
        // Queued because finish() may lead the owner to destroy the window, which must not happen
        // while refresh() or the model's notification is still running.
        QMetaObject::invokeMethod(
            this,
            [window] {
                if (window) window->finish();
            },
            Qt::QueuedConnection);
    }
}

void CustodyPairingCeremonyWindow::finish() {
    if (didFinish_) return;
    // Set before anything is called, so that a dismissal or an owner's close that leads back here
    // returns at once.
    didFinish_ = true;
    if (!model_->completed()) model_->dismiss();
    if (onClose_) {
        // Moved to a local first: the callback may destroy this window, and the function being run
        // must outlive it. No member is touched after the call.
        auto notify = std::move(onClose_);
        onClose_ = nullptr;
        notify();
    }
}

// Marks the window finished before closing it, so a finish() set off by the close, or one still
// queued, neither dismisses the model nor notifies the owner.
void CustodyPairingCeremonyWindow::closeSilently() {
    didFinish_ = true;
    onClose_ = nullptr;
    closeProgrammatically();
}

}  // namespace vantle
