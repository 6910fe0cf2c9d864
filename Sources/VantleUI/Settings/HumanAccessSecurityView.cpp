/*
 * Lays out the security settings and keeps a status row in step with the session. The session is
 * shared with the embedded policy control, so a policy change and a lock act on the same object.
 * The row is drawn by refreshStatus from the text of sessionStatus, which reads the session afresh
 * on each call. Session notices and a one-second timer both lead there, and nothing about the
 * session's state is cached here.
 */
#include "VantleUI/Settings/HumanAccessSecurityView.h"

#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Shell/WindowParts.h"
#include "VantleUI/Settings/HumanAccessPolicyControl.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace vantle {

HumanAccessSecurityView::HumanAccessSecurityView(std::shared_ptr<HumanAccessSession> session, ShellEvents& events, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    setObjectName("human-access-security-view");
    // 520 wide by default; narrower where the screen is, with its texts wrapped.
    setMinimumWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* title = new QLabel("Security", this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addWidget(WindowParts::secondaryLabel("Choose how often you authenticate when you personally reveal or copy a secret.", this));
    column->addLayout(header);
    column->addWidget(WindowParts::sunkenDivider(this));
    // The parameter was moved into session_ above, so the control is given the member.
    column->addWidget(new HumanAccessPolicyControl(session_, events, this));
    column->addWidget(WindowParts::sunkenDivider(this));

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(12);
    status_ = new QLabel(this);
    status_->setObjectName("human-access-status");
    statusRow->addWidget(status_);
    statusRow->addStretch(1);
    auto* lockNow = new QPushButton("Lock Now", this);
    lockNow->setObjectName("human-access-lock-now");
    lockNow->setToolTip("Ctrl+Shift+L");
    connect(lockNow, &QPushButton::clicked, this, [this] { session_->lock(); });
    // A second way to the button's action, active while this window has the focus. Neither handler
    // redraws the row: a session notice or the next tick does that.
    auto* shortcut = new QShortcut(QKeySequence("Ctrl+Shift+L"), this);
    connect(shortcut, &QShortcut::activated, this, [this] { session_->lock(); });
    statusRow->addWidget(lockNow);
    column->addLayout(statusRow);

    auto* footer = new QVBoxLayout;
    footer->setSpacing(6);
    footer->addWidget(
        WindowParts::secondaryLabel("Ends the session: Lock Now, screen lock, sleep, fast user switching, logout, or quitting "
                                    "Vantle. Closing Secrets hides revealed values, and an unchanged copied value clears after "
                                    "30 seconds.",
                                    this));
    footer->addWidget(
        WindowParts::secondaryLabel("Never unlocked by it: agents, writes, deletion, provider actions, recovery, assist, "
                                    "infrastructure control, and internal signing. Each keeps its own purpose-bound "
                                    "authorization.",
                                    this));
    column->addLayout(footer);
    column->addStretch(1);

    connect(&events, &ShellEvents::sessionChanged, this, [this] { refreshStatus(); });
    // The window ends without a notice when its deadline passes: the row is redrawn each second.
    auto* ticker = new QTimer(this);
    connect(ticker, &QTimer::timeout, this, [this] { refreshStatus(); });
    ticker->start(1000);
    // Fills the row now; otherwise it would stay empty until the first notice or tick.
    refreshStatus();
}

// A time is shown when a deadline exists, an expiration can be displayed and the session reports
// itself open. If one of these is missing the answer is "Locked", and the expiration is not
// dereferenced.
std::string HumanAccessSecurityView::sessionStatus() const {
    const auto expiration = session_->displayExpiration();
    if (!session_->deadlineUptime() || !expiration || !session_->isOpen()) return "Locked";
    // Whole seconds are enough for a clock time: an expiration at 1000.9 seconds becomes 1000.
    // QDateTime then converts it to the computer's local time.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(expiration->time_since_epoch()).count();
    const QTime time = QDateTime::fromSecsSinceEpoch(seconds).time();
    return "Available until " + QLocale().toString(time, QLocale::ShortFormat).toStdString();
}

void HumanAccessSecurityView::refreshStatus() {
    const std::string status = sessionStatus();
    status_->setText(QString::fromStdString(status));
    // The word doubles as the state marker, so a new wording in sessionStatus must be matched
    // here.
    const bool open = status != "Locked";
    // The style sheet's green wins over the palette role while open. The empty sheet removes it
    // when locked, which lets the placeholder colour set below show through.
    status_->setStyleSheet(open ? "color: #1a8f3a;" : QString());
    status_->setForegroundRole(open ? QPalette::WindowText : QPalette::PlaceholderText);
}

}  // namespace vantle
