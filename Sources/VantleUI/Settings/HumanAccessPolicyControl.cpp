/*
 * Shows the authentication frequencies as radio buttons and carries a choice to the session. A
 * click goes through select to apply, which hands the policy to the session and finishes in a
 * callback; refresh redraws the widgets from selection_ and isApplying_. The session's policy is
 * the authority: selection_ may run ahead of it while a change is pending and is read back from it
 * when the change ends. isApplying_ admits one change at a time.
 */
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Settings/HumanAccessPolicyControl.h"

#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Settings/SettingsCaption.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vantle {

std::string HumanAccessPolicyControl::title(HumanAccessPolicy policy) {
    switch (policy) {
    case HumanAccessPolicy::everyTime: return "Every time";
    case HumanAccessPolicy::fiveMinutes: return "5 minutes";
    case HumanAccessPolicy::fifteenMinutes: return "15 minutes";
    case HumanAccessPolicy::thirtyMinutes: return "30 minutes";
    }
    return {};
}

std::string HumanAccessPolicyControl::description(HumanAccessPolicy policy) {
    switch (policy) {
    case HumanAccessPolicy::everyTime: return "Authenticate for each reveal or copy.";
    case HumanAccessPolicy::fiveMinutes: return "A short window for occasional secret work.";
    case HumanAccessPolicy::fifteenMinutes: return "Balanced protection and usability. Recommended.";
    case HumanAccessPolicy::thirtyMinutes: return "Fewer prompts during a longer focused session.";
    }
    return {};
}

// The first selection is read through session_, because the parameter has already been moved from;
// this needs session_ to be declared before selection_.
HumanAccessPolicyControl::HumanAccessPolicyControl(std::shared_ptr<HumanAccessSession> session, ShellEvents& events, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), selection_(session_->policy()) {
    setObjectName("human-access-policy-control");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* heading = new QHBoxLayout;
    auto* headline = new QLabel("Ask again to show or copy secrets", this);
    WindowParts::embolden(headline);
    heading->addWidget(headline);
    heading->addStretch(1);
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName("human-access-policy-progress");
    spinner_->setRange(0, 0);  // busy: it spins rather than counts
    spinner_->setFixedWidth(48);
    spinner_->setTextVisible(false);
    heading->addWidget(spinner_);
    column->addLayout(heading);

    auto* picker = new QWidget(this);
    picker->setObjectName("human-access-policy-picker");
    picker->setAccessibleName("Authentication frequency");
    auto* radios = new QVBoxLayout(picker);
    radios->setContentsMargins(0, 0, 0, 0);
    choices_ = new QButtonGroup(this);
    for (HumanAccessPolicy policy : HumanAccessPolicies::allCases) {
        auto* radio = new QRadioButton(QString::fromStdString(title(policy)), picker);
        radio->setObjectName(QString("human-access-policy-") + QString::fromUtf8(rawValue(policy).data()));
        // The policy's integer value is the button's id: the click handler casts it back, and
        // refresh finds the button by it.
        choices_->addButton(radio, static_cast<int>(policy));
        radios->addWidget(radio);
    }
    column->addWidget(picker);
    // idClicked reports a person's click and not setChecked, so the redraw in refresh cannot start
    // another change.
    connect(choices_, &QButtonGroup::idClicked, this, [this](int id) { select(static_cast<HumanAccessPolicy>(id)); });

    description_ = settingsCaption({}, this);
    description_->setObjectName("human-access-policy-description");
    column->addWidget(description_);

    useSetting_ = new QPushButton("Use this setting", this);
    useSetting_->setObjectName("human-access-use-setting");
    useSetting_->setDefault(true);
    connect(useSetting_, &QPushButton::clicked, this, [this] { apply(selection_); });
    column->addWidget(useSetting_, 0, Qt::AlignLeft);

    column->addWidget(settingsCaption("A longer window asks for device authentication and applies to the next session.", this));

    connect(&events, &ShellEvents::sessionChanged, this, [this](const QString& property) {
        // During a change the callback in apply settles the selection; taking the session's policy
        // here would move the radio button before the outcome is known.
        if (property == "policy" && !isApplying_) selection_ = session_->policy();
        refresh();
    });
    refresh();
}

void HumanAccessPolicyControl::select(HumanAccessPolicy policy) {
    if (isApplying_) return;
    selection_ = policy;
    refresh();
    // Choosing the policy already in force ends with the redraw. The "Use this setting" button can
    // still apply it, since it calls apply directly.
    if (policy != session_->policy()) apply(policy);
}

void HumanAccessPolicyControl::apply(HumanAccessPolicy policy) {
    if (isApplying_) return;
    isApplying_ = true;
    refresh();
    // The answer may arrive after the control is destroyed, so the callback holds a guarded
    // pointer instead of this.
    QPointer<HumanAccessPolicyControl> self(this);
    session_->changePolicy(policy, [self](std::exception_ptr error) {
        if (!self) return;
        std::optional<std::string> message;
        if (error) {
            HumanAccessVerdict verdict = HumanAccessSession::verdictOf(error);
            // Cancellations and the session's own refusals show nothing.
            if (verdict.kind == HumanAccessVerdict::Kind::failed) message = verdict.failure;
        }
        // Success and failure share this step. If 30 minutes was chosen and the session still
        // reports 5 after a cancelled prompt, selection_ goes from 30 back to 5 and refresh moves
        // the radio button with it.
        self->selection_ = self->session_->policy();
        self->isApplying_ = false;
        self->refresh();
        if (message) self->showError(*message);
    });
}

void HumanAccessPolicyControl::refresh() {
    if (QAbstractButton* chosen = choices_->button(static_cast<int>(selection_))) chosen->setChecked(true);
    for (QAbstractButton* radio : choices_->buttons()) radio->setEnabled(!isApplying_);
    description_->setText(QString::fromStdString(description(selection_)));
    spinner_->setVisible(isApplying_);
    // Offered until the session has a stored policy, so that the preselected choice can be
    // confirmed as it stands.
    useSetting_->setVisible(!session_->hasPersistedPolicy());
    useSetting_->setEnabled(!isApplying_);
}

void HumanAccessPolicyControl::showError(const std::string& message) {
    // open() returns at once, so the alert lives on the heap and deletes itself when closed.
    auto* alert = new QMessageBox(QMessageBox::Warning, "Security", QString::fromStdString(message), QMessageBox::Ok, this);
    alert->setObjectName("human-access-policy-error");
    alert->setAttribute(Qt::WA_DeleteOnClose);
    KeyboardAccess::closeWithKeys(*alert, [alert] { alert->reject(); });
    alert->open();
}

}  // namespace vantle
