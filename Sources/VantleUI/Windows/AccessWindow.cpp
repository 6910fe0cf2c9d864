/*
 * Shows who has access now and which assist sessions took place, as two lists built from the
 * model. Showing the view reloads the grants, while the Refresh button asks for the session log
 * alone. Changes come back through the shell's vaultChanged signal, on which rebuild() discards
 * both lists and makes them again from the model's current state. The view holds the model weakly,
 * so each use locks it first and does nothing more with it once it is gone.
 */
#include "VantleUI/Windows/AccessWindow.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Session/LocalTimeText.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vantle {

namespace AccessWindowPresentation {

std::string durationText(double seconds) {
    const double rounded = std::round(seconds);  // halves away from zero
    const long long r = rounded > 0 ? static_cast<long long>(rounded) : 0;
    if (r < 60) return std::to_string(r) + "s";
    if (r < 3600) return std::to_string(r / 60) + "m";
    return std::to_string(r / 3600) + "h " + std::to_string((r / 60) % 60) + "m";
}

std::string sessionState(const AssistSessionLogEntry& entry, BridgeDate now) {
    // An interruption is tested first, so it hides a closing time if the entry has both.
    if (entry.interruptedAt) return "End time unavailable";
    if (!entry.closedAt) return "In progress";
    const BridgeDate end = entry.closedAt.value_or(now);
    const double seconds = std::chrono::duration<double>(end - entry.openedAt).count();
    // A wall clock set back during a session can put the end before the start; such a session
    // reads "0s".
    return durationText(std::max(seconds, 0.0));
}

// Kinds appear in the order given and repeats are kept: command then fileTransfer gives "Command ·
// File transfer".
std::string activityText(const std::vector<AssistSessionKind>& kinds) {
    if (kinds.empty()) return "Connected; no command or transfer recorded";
    std::string text;
    for (AssistSessionKind kind : kinds) {
        if (!text.empty()) text += " \u00b7 ";
        switch (kind) {
        case AssistSessionKind::command: text += "Command"; break;
        case AssistSessionKind::fileTransfer: text += "File transfer"; break;
        case AssistSessionKind::interactive: text += "Interactive"; break;
        }
    }
    return text;
}

std::string expiryText(BridgeDate expiresAt) { return "Access expires " + LocalTimeText::abbreviatedDateShortTime(expiresAt); }

std::string openedText(BridgeDate openedAt) { return LocalTimeText::abbreviatedDateShortTime(openedAt); }

}  // namespace AccessWindowPresentation

namespace {

QLabel* accessLabel(const std::string& text, QWidget* parent, const char* name) {
    auto* made = new QLabel(QString::fromStdString(text), parent);
    made->setObjectName(name);
    made->setWordWrap(true);
    return made;
}

QLabel* accessSecondary(const std::string& text, QWidget* parent, const char* name) {
    QLabel* made = accessLabel(text, parent, name);
    made->setForegroundRole(QPalette::PlaceholderText);
    return made;
}

// Empties a layout and everything nested in it, leaving the layout itself for reuse. Layouts do
// not own the widgets placed in them, so removing the items alone would leave the old labels and
// buttons on their parent.
void emptyAccessLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deletion waits for the event loop because a rebuild may be set off from within a click
        // on one of these very buttons.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        if (QLayout* inner = item->layout()) {
            emptyAccessLayout(static_cast<QVBoxLayout*>(inner));
            // A nested layout is its own layout item, so this frees the item too; falling through
            // to the delete below would free it twice.
            delete inner;
            continue;
        }
        delete item;
    }
}

}  // namespace

AccessView::AccessView(std::shared_ptr<VaultModel> model, ShellEvents& events, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("access-view");
    setMinimumSize(560, 420);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    column->addWidget(WindowParts::demiBoldLabel("Current access", content));
    // Only this layout and sessions_ are emptied by rebuild(); the headings, the divider and the
    // Refresh button are made once and stay.
    grants_ = new QVBoxLayout;
    grants_->setSpacing(6);
    column->addLayout(grants_);

    column->addWidget(WindowParts::sunkenDivider(content));

    auto* sessionsHeader = new QHBoxLayout;
    sessionsHeader->addWidget(WindowParts::demiBoldLabel("Recent sessions", content));
    sessionsHeader->addStretch(1);
    auto* refresh = new QPushButton("Refresh", content);
    refresh->setObjectName("access-refresh");
    refresh->setFlat(true);
    sessionsHeader->addWidget(refresh);
    column->addLayout(sessionsHeader);
    sessions_ = new QVBoxLayout;
    sessions_->setSpacing(8);
    column->addLayout(sessions_);
    // Takes up the spare height, so that short lists stay at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    QObject::connect(refresh, &QPushButton::clicked, this, [this] {
        // Nothing is redrawn here: the list changes when the model's news arrives as vaultChanged.
        if (auto held = model_.lock()) held->assistDesk()->refreshSessionLog();
    });
    QObject::connect(&events, &ShellEvents::vaultChanged, this, [this](const QString& property) {
        // Other properties are ignored, so unrelated changes do not tear down the rows. A new
        // source of data for rebuild() needs its property name added here.
        if (property == "activeAssistGrants" || property == "assistSessionLog" || property == "assistSessionLogIssue") rebuild();
    });
    // Fills the lists with whatever the model already holds; the grant store is not read until the
    // view is shown.
    rebuild();
}

void AccessView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The grants too, not only the session log: nothing else loads the grant store into the model
    // before an approval or a revoke in this process, and the tunnel daemon and the relay's cuts
    // change the store from outside it. Reloading the grants reads the session log as well.
    if (auto held = model_.lock()) held->assistDesk()->reloadGrants(Clock::system().now());
    // Redraws even when the reload announces no change.
    rebuild();
}

// Both lists are emptied before the model is looked up, so a view that outlives its model shows
// its headings over empty sections.
void AccessView::rebuild() {
    emptyAccessLayout(grants_);
    emptyAccessLayout(sessions_);
    auto held = model_.lock();
    if (!held) return;
    // A nested layout reports the widget its outermost layout is installed on, here the scrolled
    // content. The rows must be children of that widget to scroll with it.
    QWidget* parent = grants_->parentWidget() ? grants_->parentWidget() : this;

    const std::vector<AssistGrantSummary> summaries = held->assistDesk()->grantSummaries();
    if (summaries.empty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* icon = new QLabel(parent);
        icon->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(20, 20));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        text->addWidget(accessLabel(AccessWindowPresentation::noAccessTitle, parent, "access-none"));
        text->addWidget(accessSecondary(AccessWindowPresentation::noAccessDetail, parent, "access-none-detail"));
        row->addLayout(text, 1);
        grants_->addLayout(row);
    }
    for (const AssistGrantSummary& summary : summaries) {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        auto* text = new QVBoxLayout;
        text->setSpacing(4);
        QLabel* name = WindowParts::demiBoldLabel(QString::fromStdString(summary.requesterName), parent);
        name->setObjectName("access-grant-name");
        text->addWidget(name);
        text->addWidget(accessSecondary(AccessWindowPresentation::expiryText(summary.expiresAt), parent, "access-grant-expiry"));
        row->addLayout(text, 1);
        auto* revoke = new QPushButton("Revoke access", parent);
        revoke->setObjectName("access-revoke");
        row->addWidget(revoke, 0, Qt::AlignVCenter);
        grants_->addLayout(row);
        // The summary is captured by value because the click comes long after the local list is
        // gone. The model is locked again at that point rather than kept alive by the button.
        QObject::connect(revoke, &QPushButton::clicked, this, [this, summary] {
            if (auto model = model_.lock()) model->accessApprovalDesk()->revokeAccess(summary);
        });
    }

    // An issue with the log takes the place of the whole list: the early return leaves out any
    // entries the model still has. The grants above are already built and stay visible.
    if (const auto& issue = held->assistDesk()->sessionLogIssue()) {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(parent);
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(18, 18));
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(accessLabel(*issue, parent, "access-sessions-issue"), 1);
        sessions_->addLayout(row);
        return;
    }
    if (held->assistDesk()->sessionLog().empty()) {
        sessions_->addWidget(accessSecondary(AccessWindowPresentation::noSessions, parent, "access-sessions-none"));
        return;
    }
    const BridgeDate now = Clock::system().now();
    // Each entry becomes a block of its own: the name with the state at the far right, then the
    // opening time, then the activity. Rows follow the order of the model's log, with no sorting
    // or limit applied here.
    for (const AssistSessionLogEntry& entry : held->assistDesk()->sessionLog()) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* top = new QHBoxLayout;
        QLabel* name = WindowParts::demiBoldLabel(QString::fromStdString(entry.requesterName), parent);
        name->setObjectName("access-session-name");
        top->addWidget(name);
        top->addStretch(1);
        top->addWidget(accessSecondary(AccessWindowPresentation::sessionState(entry, now), parent, "access-session-state"));
        block->addLayout(top);
        block->addWidget(accessSecondary(AccessWindowPresentation::openedText(entry.openedAt), parent, "access-session-opened"));
        block->addWidget(accessSecondary(AccessWindowPresentation::activityText(entry.kinds), parent, "access-session-activity"));
        sessions_->addLayout(block);
    }
}

}  // namespace vantle
