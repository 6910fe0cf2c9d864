/*
 * Builds the onboarding window and controls when it appears and what it shows. A click on a card
 * changes the ticked set in the choices object, and the cards are then redrawn from that set.
 * Continue saves the profile and then calls the finished hook, which the presenter has pointed at
 * closing the window. The code entry hides the cards and puts a join view into the same column,
 * with no way back.
 */
#include "VantleUI/Windows/OnboardingView.h"
#include "VantleUI/Palette/CompositorSizing.h"

#include "Vantle/Groups/JoinGroupModel.h"
#include "VantleUI/Shell/UseProfileModel.h"
#include "VantleUI/Shell/VantleAppDelegate.h"
#include "VantleUI/Windows/JoinGroupView.h"
#include "VantleUI/Windows/NavigationPresentation.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace vantle {

namespace {

QString onboardingText(const std::string& value) { return QString::fromStdString(value); }

// One capability card: a checkable button holding its title, its detail and a mark, framed in
// the accent colour while ticked.
QPushButton* makeCard(const OnboardingChoices::Card& card, QWidget* parent) {
    auto* button = new QPushButton(parent);
    // The object name is the key by which refreshCards finds this button again, so both places
    // must build it the same way.
    button->setObjectName(QString("card-") + QString::fromUtf8(rawValue(card.capability).data()));
    button->setCheckable(true);
    button->setAccessibleName(onboardingText(card.title));
    button->setStyleSheet(
        "QPushButton { border: 1px solid rgba(128,128,128,0.3); border-radius: 10px; background: transparent; text-align: left; }"
        "QPushButton:checked { border: 1px solid palette(highlight); }");
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = new QLabel(onboardingText(card.title), button);
    WindowParts::embolden(title);
    auto* detail = new QLabel(onboardingText(card.detail), button);
    detail->setWordWrap(true);
    detail->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    auto* mark = new QLabel(QString::fromUtf8("\u25CB"), button);
    mark->setObjectName("card-mark");
    row->addWidget(mark, 0, Qt::AlignTop);
    // The labels lie on top of the button. Letting mouse events through makes a click on the text
    // or the mark count as a click on the card.
    for (QLabel* label : {title, detail, mark}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A push button takes its size hint from its own text and icon, not from a layout inside it,
    // so the height is worked out here. The detail wraps at 420 - 48 (window margins) - 24 (card
    // margins) - 12 (spacing) = 336, less the width of the mark.
    const int inner = OnboardingView::fixedWidth - 48 - 24 - 12 - mark->sizeHint().width();
    button->setFixedHeight(24 + title->sizeHint().height() + 4 + detail->heightForWidth(inner));
    // The toggled signal also fires when setChecked changes the state from code, so the mark
    // follows refreshCards as well as clicks.
    QObject::connect(button, &QPushButton::toggled, mark, [mark](bool on) {
        mark->setText(QString::fromUtf8(on ? "\u25C9" : "\u25CB"));
        mark->setStyleSheet(on ? "color: palette(highlight);" : "");
    });
    return button;
}

}  // namespace

OnboardingView::OnboardingView(UseProfileModel& profile, Lang lang, Hooks hooks, QWidget* parent)
    : QWidget(parent), profile_(profile), lang_(lang), hooks_(std::move(hooks)), choices_(lang) {
    setObjectName("onboarding");
    setWindowTitle(OnboardingChoices::windowTitle);
    // Closing only hides the window, so the ticks and an opened code entry are still there when
    // the presenter shows it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedWidth(fixedWidth);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(16);

    cards_ = new QWidget(this);
    auto* cards = new QVBoxLayout(cards_);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(16);
    auto* haveCode = new QPushButton(onboardingText(choices_.haveCodeTitle()), cards_);
    haveCode->setObjectName("onboarding-have-code");
    WindowParts::embolden(haveCode);
    connect(haveCode, &QPushButton::clicked, this, [this] { showCodeEntry(); });
    cards->addWidget(haveCode, 0, Qt::AlignLeft);
    for (const OnboardingChoices::Card& card : choices_.cards()) {
        QPushButton* button = makeCard(card, cards_);
        const UseCapability capability = card.capability;
        // This listens to clicked, not toggled: refreshCards calls setChecked, which emits
        // toggled, and would otherwise flip the choice a second time.
        connect(button, &QPushButton::clicked, this, [this, capability] {
            choices_.toggle(capability);
            refreshCards();
        });
        cards->addWidget(button);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* proceed = new QPushButton(onboardingText(choices_.continueTitle()), cards_);
    proceed->setObjectName("onboarding-continue");
    proceed->setDefault(true);
    connect(proceed, &QPushButton::clicked, this, [this] {
        // The profile is stored before the hook runs, because the hook closes the window.
        profile_.save(choices_.profile());
        if (hooks_.finished) hooks_.finished();
    });
    row->addWidget(proceed);
    cards->addLayout(row);
    column_->addWidget(cards_);
}

// The choices object decides what is ticked; the buttons' own checked state is overwritten from
// it.
void OnboardingView::refreshCards() {
    for (const OnboardingChoices::Card& card : choices_.cards()) {
        auto* button = cards_->findChild<QPushButton*>(QString("card-") + QString::fromUtf8(rawValue(card.capability).data()));
        if (button != nullptr) button->setChecked(choices_.isSelected(card.capability));
    }
}

void OnboardingView::showCodeEntry() {
    // A second request stops here, so the column never holds two join views.
    if (choices_.showingCodeEntry()) return;
    choices_.showCodeEntry();
    cards_->hide();
    // An unset hook and a hook that returns null both lead to a model built on the installed
    // ports.
    std::shared_ptr<JoinGroupModel> model = hooks_.makeJoinModel ? hooks_.makeJoinModel() : nullptr;
    if (!model) model = JoinGroupModel::make(JoinGroupModel::installedPorts());
    auto* join = new JoinGroupView(std::move(model), lang_, hooks_.setUpAccess, this);
    // The onboarding column gives the margins; the join view is as wide as the column.
    join->setFixedWidth(fixedWidth - 48);
    if (auto* layout = join->layout()) layout->setContentsMargins(0, 0, 0, 0);
    column_->addWidget(join);
    join->show();
    CompositorSizing::adjustSize(*this);
}

void OnboardingPresenter::present(bool endingLaunchSuppression) {
    if (endingLaunchSuppression) VantleAppDelegate::endLaunchSuppression();
    if (!window_) {
        OnboardingView::Hooks hooks = hooks_;
        // The window does not exist yet when its hook is written, so the hook captures the address
        // of the pointer and reads it when called. The presenter must therefore stay at the same
        // address while the window can still call back.
        QPointer<OnboardingView>* slot = &window_;
        hooks.finished = [slot] {
            if (*slot) (*slot)->close();
        };
        window_ = new OnboardingView(profile_, lang_, std::move(hooks));
        window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    }
    // Registration and placement run on every call, so a window that was closed or moved comes
    // back centred.
    if (VantleAppDelegate* delegate = VantleAppDelegate::shared()) delegate->registerPresentedOnPurpose(window_);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        CompositorSizing::adjustSize(*window_);
        // With an available area of 1920 by 1040 starting at 0, 0, a frame of 420 by 600 gets its
        // left edge near 750 and its top near 220.
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    frontWindow(window_);
}

}  // namespace vantle
