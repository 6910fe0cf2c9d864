/*
 * Builds a widget tree once and then redraws its variable parts from the permission statuses.
 * Presenting the window, "Allow", "Request all now", "Re-check" and the app's return to the
 * foreground all go through refreshStatuses(), which stores the statuses and calls render().
 * render() has AssistSetupPresentation decide what to show and replaces the rows, while the header
 * and the policy section stay as built. The widgets that change are reached through guarded
 * pointers, which build() fills at its end.
 */
#include "VantleUI/Windows/AssistSetupPresenter.h"

#include "VantleUI/Settings/HumanAccessPolicyControl.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/ScreenFit.h"
#include "VantleUI/Shell/VantleAppDelegate.h"
#include "VantleUI/Shell/WindowParts.h"
#include "VantleUI/Windows/NavigationPresentation.h"
#include "VantleUI/Windows/SystemPermissions.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace vantle {

namespace {

// With `small` the label shrinks in proportion to its own font, so it follows the person's font
// size: 10 pt becomes 8.8 pt.
QLabel* setupSecondary(const QString& text, QWidget* parent, bool small = false) {
    QLabel* label = WindowParts::secondaryLabel(text, parent);
    if (small) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.88);
        label->setFont(font);
    }
    return label;
}

// Takes over `text`, whatever parent it was made with, and gives it all the width the icon leaves.
// `parent` must not be null, because the icon comes from its style.
QWidget* setupIconRow(QStyle::StandardPixmap icon, QLabel* text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* image = new QLabel(row);
    image->setPixmap(parent->style()->standardIcon(icon).pixmap(18, 18));
    layout->addWidget(image);
    text->setParent(row);
    layout->addWidget(text, 1);
    return row;
}

// Returns rich text, which QLabel detects by its tags; the color is part of the string, so the
// label needs no style sheet of its own.
QString setupStatusSymbol(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::granted: return "<span style=\"color:#2e7d32\">\u2714</span>";
    case PermissionStatus::needed: return "<span style=\"color:#ef6c00\">\u25CC</span>";
    case PermissionStatus::unknown: return "<span style=\"color:#808080\">?</span>";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can still warn when a new status is not handled.
    return "?";
}

}  // namespace

AssistSetupPresenter::AssistSetupPresenter(std::shared_ptr<HumanAccessSession> session, ShellEvents& events)
    : session_(std::move(session)), events_(events) {}

void AssistSetupPresenter::build() {
    auto* frame = new QWidget;
    frame->setObjectName("assist-setup");
    frame->setWindowTitle(title);
    // Closing must only hide the frame: the presenter keeps its pointers to these widgets, and
    // present() shows the same ones again.
    frame->setAttribute(Qt::WA_DeleteOnClose, false);
    KeyboardAccess::installWindowRoles();
    KeyboardAccess::closeWithKeys(*frame);
    auto* outer = new QVBoxLayout(frame);
    outer->setContentsMargins(0, 0, 0, 0);
    // A large font or scale can make the content taller than the screen: the window keeps to the
    // screen (present()) and the content scrolls.
    QScrollArea* scroll = WindowParts::downwardScroll(frame, "assist-setup-scroll");
    outer->addWidget(scroll);
    auto* window = new QWidget(scroll);
    window->setObjectName("assist-setup-content");
    scroll->setWidget(window);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(
        setupIconRow(QStyle::SP_FileDialogDetailedView, WindowParts::demiBoldLabel(AssistSetupPresentation::headerTitle, window), window));
    header->addWidget(setupSecondary(AssistSetupPresentation::headerText, window));
    auto* requestAll = new QPushButton(window->style()->standardIcon(QStyle::SP_DialogApplyButton), "Request all now", window);
    requestAll->setObjectName("assist-setup-request-all");
    requestAll->setToolTip("Fires each approval prompt in turn \u2014 click Allow on each.");
    // The `this->` is needed: the local button of the same name hides the method.
    QObject::connect(requestAll, &QPushButton::clicked, window, [this] { this->requestAll(); });
    header->addWidget(requestAll, 0, Qt::AlignLeft);
    column->addLayout(header);
    column->addWidget(WindowParts::sunkenDivider(window));

    auto* policy = new QVBoxLayout;
    policy->setSpacing(8);
    policy->addWidget(
        setupIconRow(QStyle::SP_VistaShield, WindowParts::demiBoldLabel(AssistSetupPresentation::policyTitle, window), window));
    policy->addWidget(setupSecondary(AssistSetupPresentation::policyText, window));
    // Without a session the section keeps its title and text but has no control to change the
    // policy.
    if (session_) policy->addWidget(new HumanAccessPolicyControl(session_, events_, window));
    column->addLayout(policy);
    column->addWidget(WindowParts::sunkenDivider(window));

    auto* rows = new QWidget(window);
    rows->setObjectName("assist-setup-rows");
    // The layout installs itself on `rows`, and render() later fetches it through rows_->layout(),
    // so it has to exist before the first render.
    new QVBoxLayout(rows);
    rows->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(rows);
    column->addWidget(WindowParts::sunkenDivider(window));

    auto* footerRow = new QHBoxLayout;
    auto* footer = new QLabel(window);
    footer->setObjectName("assist-setup-footer");
    footerRow->addWidget(footer);
    footerRow->addStretch(1);
    auto* recheck = new QPushButton("Re-check", window);
    recheck->setObjectName("assist-setup-recheck");
    QObject::connect(recheck, &QPushButton::clicked, window, [this] { refreshStatuses(); });
    footerRow->addWidget(recheck);
    column->addLayout(footerRow);

    // The person's answers to the system's dialogs show when the app becomes active again.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, frame, [this](Qt::ApplicationState state) {
        // This fires for the whole application, also while the window is closed, so the statuses
        // are read again only when someone can see them.
        if (state == Qt::ApplicationActive && window_ && window_->isVisible()) refreshStatuses();
    });

    // A set window_ is what tells present() that the window is built and lets render() work, so
    // the members are assigned once every widget exists.
    window_ = frame;
    content_ = window;
    requestAll_ = requestAll;
    recheck_ = recheck;
    rows_ = rows;
    footer_ = footer;
}

// The order matters: the window has to exist before its rows can be filled, and the rows have to
// be filled before the height is measured, because their number and wrapped texts decide it.
void AssistSetupPresenter::present(bool endingLaunchSuppression) {
    if (endingLaunchSuppression) VantleAppDelegate::endLaunchSuppression();
    // The guarded pointer turns null if the frame is ever destroyed, in which case the window is
    // built anew.
    if (!window_) build();
    refreshStatuses();
    // Fixed width, height from the wrapped texts at that width: a min-and-max layout constraint
    // would replace the width by its own narrower minimum and clip the wrapped lines. Where the
    // screen is too small for that (a large font, a 125 % scale), the window keeps to the
    // screen's available area, title bar included, and the content scrolls.
    content_->layout()->activate();
    // `width` is the class's constant 500, not the window's current width. The height is taken
    // from the inner column rather than from the frame, whose scroll area would not report the
    // full content.
    const int needed =
        content_->layout()->hasHeightForWidth() ? content_->layout()->totalHeightForWidth(width) : content_->sizeHint().height();
    const QRect available = ScreenFit::availableFor(*window_);
    const QMargins frame = ScreenFit::assumedFrame();
    // An empty rectangle means there is no screen area to fit to, so the window gets its full
    // size.
    const QSize size = available.isEmpty() ? QSize(width, needed) : ScreenFit::fittedSize(QSize(width, needed), available, frame);
    ScreenFit::fixSize(*window_, size);
    // Only a window that is not showing yet is centered. One already on screen stays where the
    // person put it, apart from being brought inside the screen.
    if (!available.isEmpty() && !window_->isVisible()) {
        // The centering counts the assumed title bar and borders as well, since the system adds
        // them around `size`; otherwise they could end up past the screen's edge.
        QRect outer = QRect(QPoint(0, 0), size).marginsAdded(frame);
        outer.moveCenter(available.center());
        window_->move(ScreenFit::keptInside(outer, available));
    } else {
        ScreenFit::keepInside(*window_);
    }
    frontWindow(window_);
}

// The statuses are stored first because render() reads them from the member; calling render()
// alone would redraw the old ones.
void AssistSetupPresenter::refreshStatuses() {
    statuses_ = SystemPermissions::statuses(SystemPermissions::assistChecklist());
    render();
}

// Skips what the last refresh found granted; a permission with no stored status counts as not
// granted and is requested. The statuses are read again once, after the last request, so the rows
// are not rebuilt between two requests.
void AssistSetupPresenter::requestAll() {
    for (const PermissionRequirement& requirement : SystemPermissions::assistChecklist()) {
        const auto found = statuses_.find(requirement.id);
        if (found != statuses_.end() && found->second == PermissionStatus::granted) continue;
        (void)SystemPermissions::request(requirement);
    }
    refreshStatuses();
}

// Replaces every row instead of updating it, so a row never keeps a button from an earlier status.
// It does nothing until build() has run.
void AssistSetupPresenter::render() {
    if (!window_ || !rows_) return;
    const auto checklist = SystemPermissions::assistChecklist();
    const AssistSetupPresentation view =
        AssistSetupPresentation::of(checklist, statuses_, SystemPermissions::canAsk, SystemPermissions::canOpenSettings);
    requestAll_->setVisible(view.showsRequestAll);
    recheck_->setVisible(!view.nothingToGrant);
    footer_->setText(QString::fromStdString(view.footer));
    footer_->setStyleSheet(view.allSet ? "color: #2e7d32;" : "");
    footer_->setForegroundRole(view.allSet ? QPalette::WindowText : QPalette::PlaceholderText);

    QLayout* layout = rows_->layout();
    // takeAt() hands over the layout item, which has to be deleted here, and returns null once the
    // layout is empty. The widgets go through deleteLater() because this can run inside the click
    // of an "Allow" button in one of these rows: deleting it at once would destroy the button
    // while it is still emitting its signal.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    if (view.nothingToGrant) {
        auto* none = setupSecondary(AssistSetupPresentation::nothingToGrantText, rows_);
        none->setObjectName("assist-setup-nothing-to-grant");
        // Gives the sentence the normal text color in place of the muted one, as it is the whole
        // content of this section.
        none->setForegroundRole(QPalette::WindowText);
        layout->addWidget(none);
    }
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
        const AssistSetupPresentation::Row& row = view.rows[i];
        // The index fits both lists because AssistSetupPresentation::of() adds one row per
        // requirement, in order. This is a copy, since the click handlers below capture it and run
        // long after `checklist` is gone.
        const PermissionRequirement requirement = checklist[i];
        auto* line = new QWidget(rows_);
        line->setObjectName(QString::fromStdString("assist-permission-" + row.id));
        auto* horizontal = new QHBoxLayout(line);
        horizontal->setContentsMargins(0, 4, 0, 4);
        horizontal->setSpacing(12);
        auto* symbol = new QLabel(setupStatusSymbol(row.status), line);
        symbol->setObjectName("assist-permission-status");
        symbol->setFixedWidth(20);
        symbol->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        symbol->setToolTip(QString::fromStdString(SystemPermissions::displayText(row.status)));
        horizontal->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        auto* titleLabel = new QLabel(QString::fromStdString(row.title), line);
        QFont medium = titleLabel->font();
        medium.setWeight(QFont::Medium);
        titleLabel->setFont(medium);
        titleRow->addWidget(titleLabel);
        if (row.required) {
            auto* tag = new QLabel("Required", line);
            tag->setObjectName("assist-permission-required");
            tag->setStyleSheet("padding: 1px 6px; border-radius: 7px; background: rgba(25,118,210,46); color: #1976d2;");
            titleRow->addWidget(tag);
        }
        titleRow->addStretch(1);
        texts->addLayout(titleRow);
        texts->addWidget(setupSecondary(QString::fromStdString(row.purpose), line, true));
        horizontal->addLayout(texts, 1);
        horizontal->addSpacing(8);
        // Each row gets at most one control, at its right edge, chosen by the offer alone; the
        // status itself is not looked at again.
        switch (row.offer) {
        case AssistSetupPresentation::Offer::granted: {
            auto* granted = new QLabel("Granted", line);
            granted->setStyleSheet("color: #2e7d32;");
            horizontal->addWidget(granted, 0, Qt::AlignTop);
            break;
        }
        case AssistSetupPresentation::Offer::allow: {
            auto* allow = new QPushButton("Allow", line);
            allow->setObjectName("assist-permission-allow");
            // The refresh that follows the request rebuilds the rows and so removes this very
            // button. Its handler must not touch `line` or `allow` after that call.
            QObject::connect(allow, &QPushButton::clicked, line, [this, requirement] {
                (void)SystemPermissions::request(requirement);
                refreshStatuses();
            });
            horizontal->addWidget(allow, 0, Qt::AlignTop);
            break;
        }
        case AssistSetupPresentation::Offer::openList: {
            auto* open = new QPushButton("Open list & add\u2026", line);
            open->setObjectName("assist-permission-open");
            open->setToolTip("Opens the Full Disk Access list. Click + / \u2295, choose Vantle, turn it on.");
            // Nothing is refreshed here, as the person still has to act in the opened list; the
            // handler for the app becoming active reads the statuses when they come back.
            QObject::connect(open, &QPushButton::clicked, line, [requirement] { (void)SystemPermissions::request(requirement); });
            horizontal->addWidget(open, 0, Qt::AlignTop);
            break;
        }
        case AssistSetupPresentation::Offer::nothing: break;
        }
        layout->addWidget(line);
        if (row.dividerAfter) layout->addWidget(WindowParts::sunkenDivider(rows_));
    }
}

}  // namespace vantle
