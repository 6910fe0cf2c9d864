/*
 * Builds the main window and keeps it in step with the vault model. Change notices from
 * ShellEvents are gathered by scheduleRefresh into one refresh on the next turn of the event loop;
 * refresh picks the administrator's or the member's body and brings its parts up to date. User
 * actions go the other way: the controls call the model, and the window changes when a later
 * refresh reads the result. The sidebar rows, activity, issues and detail each remember what they
 * last showed, so an unrelated notice does not rebuild them. Showing the window starts the runtime
 * and refreshes; hiding it clears the revealed fields and writes pending drafts.
 */
#include "VantleUI/Windows/Main/MainWindow.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/WindowParts.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Windows/Main/KeyValueEditor.h"
#include "VantleUI/Windows/Main/MainWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace vantle {

namespace {

// Builds a centred notice from an optional icon, a title and an optional description. An empty
// symbol or description adds no label at all, so it leaves no gap; refreshDetail uses this by
// passing an empty description. The texts are set as plain text so that markup in them is shown
// literally. The box belongs to parent, and name becomes its object name.
QWidget* placeholder(const std::string& title, const std::string& symbol, const std::string& description, QWidget* parent,
                     const char* name) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* layout = new QVBoxLayout(box);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(8);
    if (!symbol.empty()) {
        auto* icon = new QLabel(box);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(MainView::symbolIcon(symbol).pixmap(32, 32));
        layout->addWidget(icon);
    }
    auto* heading = new QLabel(MainView::fromStd(title), box);
    heading->setObjectName("placeholder-title");
    heading->setAlignment(Qt::AlignCenter);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(MainView::styledFont(MainView::TextStyle::title3, true));
    layout->addWidget(heading);
    if (!description.empty()) {
        auto* text = new QLabel(MainView::fromStd(description), box);
        text->setObjectName("placeholder-description");
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        text->setMinimumWidth(360);  // one calm line or two, not a narrow column
        MainView::setSecondary(text);
        layout->addWidget(text);
    }
    return box;
}

// Cuts a date down to whole seconds since the clock's epoch, so 12.9 s becomes 12. refreshActivity
// stores this number to tell whether an entry has changed.
std::int64_t secondsOf(BridgeDate date) { return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count(); }

}  // namespace

// ---- Tenant view --------------------------------------------------------------------------------

TenantSecretsView::TenantSecretsView(std::shared_ptr<VaultModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    setObjectName("tenant-secrets-view");
    setMinimumSize(420, 300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new AgentRequestContext(this, column);
    column->addWidget(placeholder("Nothing to enter", "key", MainView::tenantPlaceholderDescription, this, "tenant-placeholder"), 1);
    // The header must exist by now, because refresh goes straight to it.
    refresh();
}

// Hands the current intake desk to the header. MainWindow calls this from its own refresh while
// the member's body is shown.
void TenantSecretsView::refresh() { header_->follow(*model_->secretIntakeDesk()); }

void TenantSecretsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A member's window keeps the request polling alive; a second start does nothing.
    model_->startRuntime();
}

// ---- Main window --------------------------------------------------------------------------------

MainWindow::MainWindow(std::shared_ptr<VaultModel> model, ShellEvents& events, MainWindowHooks hooks, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), hooks_(std::move(hooks)) {
    setObjectName("secrets-window");
    setWindowTitle("Vantle");
    KeyboardAccess::installWindowRoles();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    bodies_ = new QStackedWidget(this);
    operatorBody_ = new QWidget(bodies_);
    operatorBody_->setObjectName("secrets-operator-body");
    // The controls are created here, before the first refresh below, which reads and writes them
    // without checking for null.
    buildOperatorBody(operatorBody_);
    tenant_ = new TenantSecretsView(model_, bodies_);
    bodies_->addWidget(operatorBody_);
    bodies_->addWidget(tenant_);
    column->addWidget(bodies_);

    // With this window as the context object, Qt drops the connection when the window is
    // destroyed, so a later notice cannot reach a dead window.
    QObject::connect(&events, &ShellEvents::vaultChanged, this, [this] { scheduleRefresh(); });
    refresh();
}

// The alert is a child of the window, so Qt would otherwise delete it in the QWidget destructor,
// after model_ and alert_ are gone. Deleting it here keeps the members its handler uses alive
// until it has gone. Without an open alert the pointer is null and the delete does nothing.
MainWindow::~MainWindow() { delete alert_.data(); }

void MainWindow::buildOperatorBody(QWidget* body) {
    // The window's minimum is the presenter's (820 x 560), lowered on a screen too small for it.
    body->setMinimumSize(480, 320);
    auto* layout = new QHBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, body);
    split->setChildrenCollapsible(false);
    layout->addWidget(split);

    // Sidebar.
    auto* sidebar = new QWidget(split);
    sidebar->setObjectName("secrets-sidebar");
    sidebar->setMinimumWidth(170);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(8);
    auto* heading = new QLabel("Projects", sidebar);
    heading->setFont(MainView::styledFont(MainView::TextStyle::headline));
    heading->setContentsMargins(12, 10, 12, 0);
    side->addWidget(heading);
    search_ = new QLineEdit(sidebar);
    search_->setObjectName("secrets-search");
    search_->setPlaceholderText("Search projects and keys");
    search_->setAccessibleName("Search projects and keys");
    search_->setAccessibleDescription("Filters projects and their declared key names");
    search_->setClearButtonEnabled(true);
    // textEdited fires for the user's typing but not for setText, so when refreshSidebar writes
    // the model's search text into the field, it is not sent back to the model.
    QObject::connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setSearch(text.toStdString()); });
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 0, 12, 0);
    searchRow->addWidget(search_);
    side->addLayout(searchRow);
    includeArchived_ = new QCheckBox("Include archived", sidebar);
    includeArchived_->setObjectName("secrets-include-archived");
    includeArchived_->setFont(MainView::styledFont(MainView::TextStyle::caption));
    QObject::connect(includeArchived_, &QCheckBox::toggled, this, [this](bool on) { model_->setIncludeArchivedInSearch(on); });
    auto* archivedRow = new QHBoxLayout;
    archivedRow->setContentsMargins(12, 0, 12, 0);
    archivedRow->addWidget(includeArchived_);
    archivedRow->addStretch(1);
    side->addLayout(archivedRow);
    projects_ = new QListWidget(sidebar);
    projects_->setObjectName("secrets-project-list");
    projects_->setSelectionMode(QAbstractItemView::SingleSelection);
    projects_->setContextMenuPolicy(Qt::CustomContextMenu);
    projects_->setFrameShape(QFrame::NoFrame);
    // Every row one height, whatever size the theme's icons come in.
    projects_->setUniformItemSizes(true);
    projects_->setIconSize(QSize(16, 16));
    // Passes the user's choice to the model. refreshSidebar blocks the list's signals while it
    // rebuilds and reselects, so this runs for changes made outside a refresh. The project comes
    // from the item's user data, and choosing the project that is already selected stops before
    // the model is called.
    QObject::connect(projects_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = projects_->selectedItems();
        if (selected.isEmpty()) return;  // clearing the selection asks nothing of the model
        const std::string project = selected.front()->data(Qt::UserRole).toString().toStdString();
        if (model_->secretIntakeDesk()->selectedProject() == project) return;
        model_->select(project);
    });
    QObject::connect(projects_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showProjectMenu(at); });
    side->addWidget(projects_, 1);
    retry_ = new QPushButton("Retry Project Discovery", sidebar);
    retry_->setObjectName("secrets-retry-discovery");
    QObject::connect(retry_, &QPushButton::clicked, this, [this] { model_->start(); });
    auto* retryRow = new QHBoxLayout;
    retryRow->setContentsMargins(12, 0, 12, 8);
    retryRow->addWidget(retry_);
    side->addLayout(retryRow);

    activity_ = new QWidget(sidebar);
    activity_->setObjectName("secrets-activity");
    auto* activityColumn = new QVBoxLayout(activity_);
    activityColumn->setContentsMargins(0, 0, 0, 8);
    activityColumn->setSpacing(6);
    activityColumn->addWidget(MainView::divider(activity_));
    auto* activityTitle = new QLabel("Activity", activity_);
    activityTitle->setFont(MainView::styledFont(MainView::TextStyle::caption, true));
    activityTitle->setContentsMargins(12, 0, 12, 0);
    MainView::setSecondary(activityTitle);
    activityColumn->addWidget(activityTitle);
    activityScroll_ = new QScrollArea(activity_);
    auto* activityScroll = activityScroll_;
    activityScroll->setFrameShape(QFrame::NoFrame);
    activityScroll->setWidgetResizable(true);
    activityScroll->setMaximumHeight(180);
    activityScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    auto* activityHost = new QWidget;
    activityRows_ = new QVBoxLayout(activityHost);
    activityRows_->setContentsMargins(12, 0, 12, 0);
    activityRows_->setSpacing(8);
    // This stretch stays the last item of the layout. refreshActivity inserts rows before it and,
    // when clearing, stops as soon as one item is left.
    activityRows_->addStretch(1);
    activityScroll->setWidget(activityHost);
    activityColumn->addWidget(activityScroll);
    side->addWidget(activity_);
    // The age texts stay current without any change of the model.
    activityTick_ = new QTimer(this);
    activityTick_->setInterval(60'000);
    // Forgetting what was shown forces a rebuild. refreshActivity compares messages and
    // timestamps, and neither changes as time passes, so without the clear it would return early
    // and the ages would stand still. The interval is 60,000 ms, so an age text lags by about a
    // minute at most while the event loop runs.
    QObject::connect(activityTick_, &QTimer::timeout, this, [this] {
        shownActivity_.clear();
        refreshActivity();
    });
    activityTick_->start();

    // Detail.
    auto* detailColumn = new QWidget(split);
    detailColumn->setObjectName("secrets-detail");
    auto* detail = new QVBoxLayout(detailColumn);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(0);
    issues_ = new QWidget(detailColumn);
    issues_->setObjectName("secrets-runtime-issues");
    // A plain child widget does not paint its palette background by itself; without this the warm
    // tint set below would not show. The tint's alpha of 20 out of 255 is about 8 percent, so the
    // text stays readable over it.
    issues_->setAutoFillBackground(true);
    QPalette warm = issues_->palette();
    warm.setColor(QPalette::Window, QColor(255, 149, 0, 20));
    issues_->setPalette(warm);
    auto* issuesColumn = new QVBoxLayout(issues_);
    issuesColumn->setContentsMargins(16, 16, 16, 16);
    issuesColumn->setSpacing(8);
    // The issue rows get a layout of their own, so refreshIssues can empty it completely without
    // touching the Try Again button below it.
    issueLines_ = new QVBoxLayout;
    issueLines_->setSpacing(8);
    issuesColumn->addLayout(issueLines_);
    auto* tryAgain = new QPushButton("Try Again", issues_);
    tryAgain->setObjectName("secrets-try-again");
    QObject::connect(tryAgain, &QPushButton::clicked, this, [this] { model_->retryRuntimeIssues(); });
    auto* tryRow = new QHBoxLayout;
    tryRow->addWidget(tryAgain);
    tryRow->addStretch(1);
    issuesColumn->addLayout(tryRow);
    detail->addWidget(issues_);
    issuesDivider_ = MainView::divider(detailColumn);
    detail->addWidget(issuesDivider_);
    // Holds the one current detail view. refreshDetail swaps the widget in it, while the issues
    // strip above stays where it is.
    detailHost_ = new QVBoxLayout;
    detailHost_->setContentsMargins(0, 0, 0, 0);
    detail->addLayout(detailHost_, 1);

    split->addWidget(sidebar);
    split->addWidget(detailColumn);
    // Extra width goes to the detail column; the sidebar keeps its width when the window grows.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The sidebar is never narrower than its widest control: at a large desktop font "Retry
    // Project Discovery" needs more than the 170 and 210 a normal font leaves it.
    sidebar->setMinimumWidth(std::max(sidebar->minimumWidth(), side->minimumSize().width()));
    split->setSizes({std::max(210, sidebar->minimumWidth()), 770});
}

// Merges a burst of change notices: three in one turn of the loop lead to a single refresh. The
// zero timer also lets the code that raised the notice finish before the window reads the model.
// The window is the timer's context, so a pending refresh is dropped if the window is destroyed
// first.
void MainWindow::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before refreshing, so a change raised during the refresh queues another one
        // instead of being lost.
        refreshPending_ = false;
        refresh();
    });
}

// Reads the role afresh, so a change of role swaps the body without a new window. The steps for an
// administrator read the model directly, and the mnemonics come last because refreshDetail may
// just have created new controls.
void MainWindow::refresh() {
    const bool admin = model_->appRole() == AppRole::admin;
    bodies_->setCurrentWidget(admin ? static_cast<QWidget*>(operatorBody_) : tenant_);
    if (!admin) {
        tenant_->refresh();
        return;  // a member's window has no alert or confirmation of its own
    }
    refreshSidebar();
    refreshActivity();
    refreshIssues();
    refreshDetail();
    refreshAlerts();
    // Controls that came with the detail, or a title the refresh changed, get their mnemonics.
    KeyboardAccess::assignMnemonics(*this);
}

// Brings the search field, the archive box, the project list and the retry button in line with the
// model. The list items are recreated when the rows differ, while the selection is set again on
// each call.
void MainWindow::refreshSidebar() {
    const QString search = MainView::fromStd(model_->search());
    // Writing the text only when it differs leaves the cursor alone while the user types; setText
    // would move it to the end.
    if (search_->text() != search) search_->setText(search);
    if (includeArchived_->isChecked() != model_->includeArchivedInSearch()) {
        // setChecked emits toggled, which would send the value straight back to the model.
        QSignalBlocker quiet(includeArchived_);
        includeArchived_->setChecked(model_->includeArchivedInSearch());
    }

    std::vector<MainView::ProjectRow> rows;
    for (const std::string& project : model_->filteredProjects()) {
        rows.push_back(MainView::projectRow(project, model_->archivedProjects().contains(project), model_->hasProductionCatalog(project)));
    }
    // The menu is not compared, because showProjectMenu works out the row again when it opens.
    // Equal rows keep their items, so the list does not jump to the top on an unrelated notice.
    auto sameRow = [](const MainView::ProjectRow& a, const MainView::ProjectRow& b) {
        return a.project == b.project && a.symbol == b.symbol && a.tooltip == b.tooltip;
    };
    const bool same = rows.size() == shownRows_.size() && std::equal(rows.begin(), rows.end(), shownRows_.begin(), sameRow);
    // Stays in force to the end of the method. Clearing the list and restoring the selection would
    // otherwise emit itemSelectionChanged and call into the model in the middle of a refresh.
    QSignalBlocker quiet(projects_);
    if (!same) {
        projects_->clear();
        for (const MainView::ProjectRow& row : rows) {
            auto* item = new QListWidgetItem(MainView::symbolIcon(row.symbol), MainView::fromStd(row.project), projects_);
            item->setData(Qt::UserRole, MainView::fromStd(row.project));
            item->setToolTip(MainView::fromStd(row.tooltip));
            if (row.secondary) {
                QColor colour = projects_->palette().color(QPalette::Text);
                colour.setAlphaF(0.55);
                item->setForeground(colour);
            }
        }
        shownRows_ = std::move(rows);
    }
    // The model decides what is selected. If the search hides that project, no row is highlighted,
    // but the model's selection and the detail column stay as they are.
    const auto& selected = model_->secretIntakeDesk()->selectedProject();
    projects_->clearSelection();
    for (int i = 0; selected && i < projects_->count(); ++i) {
        if (projects_->item(i)->data(Qt::UserRole).toString().toStdString() == *selected) {
            projects_->item(i)->setSelected(true);
            // Moves the current row, from which the arrow keys continue, without altering the
            // selection made on the line above.
            projects_->setCurrentRow(i, QItemSelectionModel::NoUpdate);
        }
    }
    // The project cannot be switched from the list while an agent request is active.
    // showProjectMenu checks the same state, so the context menu is withheld too.
    projects_->setEnabled(!model_->isAgentRequestActive());
    retry_->setVisible(MainView::showsRetryProjectDiscovery(model_->hasLoadedCatalog(), model_->productionProjectOrder().empty()));
}

// Rebuilds the activity rows when a message or a timestamp differs from what is shown. The timer
// clears shownActivity_ first to force a rebuild with fresh ages. An empty feed hides the whole
// section.
void MainWindow::refreshActivity() {
    const std::vector<ActivityEntry> feed = model_->activityFeed();
    activity_->setVisible(!feed.empty());
    std::vector<std::pair<std::string, std::int64_t>> shown;
    for (const ActivityEntry& entry : feed) shown.emplace_back(entry.message, secondsOf(entry.timestamp));
    if (shown == shownActivity_) return;
    shownActivity_ = std::move(shown);
    // Removes the rows and leaves the trailing stretch. takeAt hands over the layout item but not
    // the widget, so the two are deleted separately, and the widget waits for the event loop in
    // case it is still handling an event.
    while (activityRows_->count() > 1) {
        QLayoutItem* item = activityRows_->takeAt(0);
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // Read once, so the ages in one rebuild are measured from the same moment.
    const BridgeDate now = Clock::system().now();
    int at = 0;
    for (const ActivityEntry& entry : feed) {
        auto* row = new QWidget;
        auto* rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(1);
        auto* message = new QLabel(MainView::fromStd(entry.message), row);
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        message->setFont(MainView::styledFont(MainView::TextStyle::caption));
        // Room for two lines and a small margin: with a line spacing of 14 the limit is 30. A
        // longer message is cut off there.
        message->setMaximumHeight(QFontMetrics(message->font()).lineSpacing() * 2 + 2);
        auto* age = new QLabel(MainView::fromStd(VaultModel::relativeAge(entry.timestamp, now)), row);
        age->setFont(MainView::styledFont(MainView::TextStyle::caption2));
        MainView::setSecondary(age);
        rowColumn->addWidget(message);
        rowColumn->addWidget(age);
        row->setAccessibleName(message->text() + ", " + age->text());
        activityRows_->insertWidget(at++, row);
        row->show();  // counted in the height below at once, not after the next turn of the loop
    }
    // As tall as its rows, up to 180 points; beyond that it scrolls.
    activityRows_->activate();
    // A content height of 96 gives a scroll area of 96; a height of 400 gives 180 and a scroll
    // bar. The layout is activated first so that the size hint counts the new rows.
    activityScroll_->setFixedHeight(std::min(180, activityScroll_->widget()->sizeHint().height()));
}

void MainWindow::refreshIssues() {
    const std::vector<std::string> lines = MainView::runtimeIssueLines(model_->runtimeIssues());
    issues_->setVisible(!lines.empty());
    issuesDivider_->setVisible(!lines.empty());
    // The visibility above is set on each call, but the rows are rebuilt only when the lines
    // differ.
    if (lines == shownIssues_) return;
    shownIssues_ = lines;
    // takeAt returns null once the layout is empty, which ends the loop. Unlike the activity rows,
    // this layout has no stretch to keep.
    while (QLayoutItem* item = issueLines_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (const std::string& line : lines) {
        auto* row = new QWidget(issues_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(row);
        icon->setPixmap(MainView::symbolIcon("exclamationmark.triangle").pixmap(16, 16));
        auto* text = new QLabel(MainView::fromStd(line), row);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(MainView::styledFont(MainView::TextStyle::callout));
        rowLayout->addWidget(icon, 0, Qt::AlignTop);
        rowLayout->addWidget(text, 1);
        issueLines_->addWidget(row);
    }
}

// Chooses the view for the selected project and keeps the existing one while both its kind and its
// project stay the same. Moving from one production project to another keeps the kind but changes
// the project, so a new editor is built.
void MainWindow::refreshDetail() {
    const std::optional<std::string>& selected = model_->secretIntakeDesk()->selectedProject();
    std::optional<ProjectKeyRecord> record;
    const bool production = selected && model_->hasProductionCatalog(*selected);
    // The record is looked up for a project without a production catalog. The development view
    // dereferences it, so detailContent must choose that kind only when it was told a record
    // exists.
    if (selected && !production) record = model_->projectKeyRecord(*selected);
    const MainView::DetailContent content = MainView::detailContent(selected, production, record.has_value(), model_->isBusy());

    const bool sameContent = detail_ != nullptr && content.kind == detailKind_ && selected == detailProject_;
    // Refreshing in place keeps the widget, and with it state such as the focus. Both casts fail
    // for a placeholder or the loading box, which then stay as they are.
    if (sameContent) {
        if (auto* editor = dynamic_cast<KeyValueEditor*>(detail_)) editor->refresh();
        if (auto* development = dynamic_cast<DevelopmentProjectView*>(detail_)) {
            // The new record goes in before the refresh, so the view redraws from current data.
            development->setRecord(*record);
            development->refresh();
        }
        return;
    }
    if (detail_) {
        // removeWidget takes the view out of the layout but does not delete it; the call below
        // disposes of it. detail_ is then set again in the switch.
        detailHost_->removeWidget(detail_);
        KeyboardAccess::discard(*detail_);
    }
    switch (content.kind) {
    case MainView::DetailContent::Kind::editor: detail_ = new KeyValueEditor(model_, *selected, this); break;
    case MainView::DetailContent::Kind::developmentProject:
        detail_ = new DevelopmentProjectView(model_, *record, hooks_.requestProjectKeyEntry, this);
        break;
    case MainView::DetailContent::Kind::unavailable:
        detail_ = placeholder(content.title, content.symbol, {}, this, "secrets-unavailable");
        break;
    case MainView::DetailContent::Kind::loading: {
        auto* box = new QWidget(this);
        box->setObjectName("secrets-loading");
        auto* layout = new QVBoxLayout(box);
        layout->setAlignment(Qt::AlignCenter);
        auto* bar = new QProgressBar(box);
        // A range of 0 to 0 makes Qt show a busy indicator rather than a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedWidth(160);
        auto* label = new QLabel(MainView::fromStd(content.title), box);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(bar, 0, Qt::AlignHCenter);
        layout->addWidget(label);
        detail_ = box;
        break;
    }
    case MainView::DetailContent::Kind::selectProject:
        detail_ = placeholder(content.title, content.symbol, {}, this, "secrets-select-project");
        break;
    }
    // Remembered for the next call's comparison. The project is copied, because selected refers to
    // the desk's own value, which may change before then.
    detailKind_ = content.kind;
    detailProject_ = selected;
    detailHost_->addWidget(detail_);
}

// Shows the model's error message in at most one alert. A new message replaces the text of an open
// alert, and a message cleared elsewhere closes it.
void MainWindow::refreshAlerts() {
    const std::optional<std::string>& message = model_->errorMessage();
    if (!message) {
        if (alert_) alert_->close();
        return;
    }
    // A hidden window (closed, or withdrawn by a prompt) leaves the message to the window in
    // front, which shows its own alert; showing it here too would put the same alert up twice.
    // The message still waits for this window when it is shown again.
    if (!isVisible()) return;
    if (alert_) {
        alert_->setText(MainView::fromStd(*message));
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, "Vantle", MainView::fromStd(*message), QMessageBox::Ok, this);
    box->setObjectName("secrets-error-alert");
    box->setTextFormat(Qt::PlainText);
    WindowParts::windowModal(*box);
    // The box deletes itself once closed, and alert_, a QPointer, then becomes null, so the next
    // message opens a new box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    KeyboardAccess::closeWithKeys(*box, [box] { box->reject(); });
    // Any dismissal clears the message.
    QObject::connect(box, &QMessageBox::finished, this, [this] { model_->dismissErrorMessage(); });
    alert_ = box;
    // open returns at once, unlike exec, so the refresh that called this can finish while the
    // alert is up.
    box->open();
}

// Opens the menu for the row under the pointer; a click on empty space has no item and does
// nothing. The name is copied out of the item first, because the menu runs its own event loop, in
// which a refresh may clear the list and delete the item.
void MainWindow::showProjectMenu(const QPoint& at) {
    QListWidgetItem* item = projects_->itemAt(at);
    if (item == nullptr || !projects_->isEnabled()) return;
    const std::string project = item->data(Qt::UserRole).toString().toStdString();
    const MainView::ProjectRow row =
        MainView::projectRow(project, model_->archivedProjects().contains(project), model_->hasProductionCatalog(project));
    QMenu menu(this);
    menu.setObjectName("secrets-project-menu");
    for (const MainView::ContextMenuItem& entry : row.menu) {
        if (entry.dividerBefore) menu.addSeparator();
        QAction* action = menu.addAction(KeyboardAccess::literal(MainView::fromStd(entry.title)));
        // The project and the action are captured by value, so the handler does not depend on the
        // entry it was made from.
        QObject::connect(action, &QAction::triggered, this, [this, project, kind = entry.action] {
            switch (kind) {
            case MainView::ContextMenuItem::Action::archive: model_->archive(project); break;
            case MainView::ContextMenuItem::Action::restore: model_->restore(project); break;
            case MainView::ContextMenuItem::Action::deleteLocalDrafts: confirmDeleteDrafts(project); break;
            }
        });
    }
    KeyboardAccess::assignMnemonics(menu);
    // The position is relative to the list's viewport, not its frame, so it has to be mapped from
    // there.
    menu.exec(projects_->viewport()->mapToGlobal(at));
}

// Asks in a modal box and waits for the answer. The name is kept in a member of its own while the
// box runs its event loop, so a change of selection meanwhile does not change which project's
// drafts are deleted.
void MainWindow::confirmDeleteDrafts(const std::string& project) {
    projectPendingDraftDeletion_ = project;
    QMessageBox box(QMessageBox::Warning, "Delete local drafts?",
                    MainView::fromStd(MainView::deleteDraftsMessage(projectPendingDraftDeletion_)), QMessageBox::NoButton, this);
    box.setObjectName("secrets-delete-drafts");
    box.setTextFormat(Qt::PlainText);
    QPushButton* remove = box.addButton("&Delete Local Drafts", QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
    // Return must never delete: Cancel is the default and the button Escape presses.
    remove->setAutoDefault(false);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    KeyboardAccess::assignMnemonics(box);
    KeyboardAccess::closeWithKeys(box, [&box] { box.reject(); });
    box.exec();
    // Deletes only if the delete button itself was pressed. Cancel or Escape gives another button
    // and falls through to the reset.
    if (box.clickedButton() == remove && projectPendingDraftDeletion_) model_->deleteLocalDrafts(*projectPendingDraftDeletion_);
    projectPendingDraftDeletion_.reset();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->startRuntime();
    // Catches up with the model and brings up an error message that refreshAlerts held back while
    // the window was hidden. Qt already counts the window as visible when this event arrives.
    refresh();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Off screen, nothing stays revealed, and the pending drafts are written.
    model_->secretIntakeDesk()->setVisibleFields({});
    model_->secretIntakeDesk()->flushPendingDraftWrites();
}

}  // namespace vantle
