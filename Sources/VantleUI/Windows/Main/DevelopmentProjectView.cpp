/*
 * Lays out one project's title, key list and footer, and swaps the list for a message when there
 * are no rows to show. The constructor builds the fixed widgets once, and refresh() fills them
 * from record_ and from the model's filtered keys. A new record comes in through setRecord(),
 * which refreshes by itself; after a change in the model alone, refresh() has to be called.
 * shownRows_ remembers what the present rows display, so that an unchanged refresh leaves them
 * standing. A press on a row's button goes out through requestKeyEntry_ with the project and
 * field.
 */
#include "VantleUI/Windows/Main/DevelopmentProjectView.h"

#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/Windows/Main/MainWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace vantle {

// The closing refresh() writes to the title, footer, message and list, so every one of them must
// exist before it runs.
DevelopmentProjectView::DevelopmentProjectView(std::shared_ptr<VaultModel> model, ProjectKeyRecord record,
                                               ProjectKeyEntryRequest requestKeyEntry, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), record_(std::move(record)), requestKeyEntry_(std::move(requestKeyEntry)) {
    setObjectName("development-project-view");
    setMinimumSize(400, 300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(20, 14, 20, 14);
    header->setSpacing(3);
    title_ = new QLabel(this);
    title_->setObjectName("development-title");
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(MainView::styledFont(MainView::TextStyle::title2, true));
    auto* subtitle = new QLabel(QString::fromStdString("Development keys on " + std::string(PlatformWords::thisComputer)), this);
    subtitle->setFont(MainView::styledFont(MainView::TextStyle::caption));
    MainView::setSecondary(subtitle);
    header->addWidget(title_);
    header->addWidget(subtitle);
    column->addLayout(header);
    column->addWidget(MainView::divider(this));

    // This box and the list below have the same stretch and take turns in the same space:
    // refresh() shows exactly one of them.
    empty_ = new QWidget(this);
    empty_->setObjectName("development-empty");
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setAlignment(Qt::AlignCenter);
    emptyIcon_ = new QLabel(empty_);
    emptyIcon_->setAlignment(Qt::AlignCenter);
    emptyTitle_ = new QLabel(empty_);
    emptyTitle_->setObjectName("development-empty-title");
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyTitle_->setFont(MainView::styledFont(MainView::TextStyle::title3, true));
    emptyDescription_ = new QLabel(empty_);
    emptyDescription_->setObjectName("development-empty-description");
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setWordWrap(true);
    emptyDescription_->setTextFormat(Qt::PlainText);
    MainView::setSecondary(emptyDescription_);
    for (QLabel* label : {emptyIcon_, emptyTitle_, emptyDescription_}) emptyLayout->addWidget(label);
    column->addWidget(empty_, 1);

    list_ = new QListWidget(this);
    list_->setObjectName("development-keys");
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    column->addWidget(list_, 1);
    column->addWidget(MainView::divider(this));

    auto* footerBox = new QWidget(this);
    footerBox->setFixedHeight(52);
    auto* footerRow = new QHBoxLayout(footerBox);
    footerRow->setContentsMargins(20, 0, 20, 0);
    footer_ = new QLabel(footerBox);
    footer_->setObjectName("development-footer");
    footer_->setTextFormat(Qt::PlainText);
    footer_->setFont(MainView::styledFont(MainView::TextStyle::caption));
    MainView::setSecondary(footer_);
    footerRow->addWidget(footer_, 1);
    column->addWidget(footerBox);
    refresh();
}

void DevelopmentProjectView::setRecord(ProjectKeyRecord record) {
    // An equal record returns early, so passing the same record again does not pick up changes in
    // the model's keys or search.
    if (record == record_) return;
    record_ = std::move(record);
    refresh();
}

void DevelopmentProjectView::refresh() {
    title_->setText(MainView::fromStd(record_.id));
    footer_->setText(MainView::fromStd(MainView::developmentFooter(record_)));
    const std::vector<ProjectKeyEntry> keys = model_->filteredProjectKeys(record_.id);
    const MainView::DevelopmentContent content = MainView::developmentContent(record_, keys.size(), model_->search());
    empty_->setVisible(content.kind != MainView::DevelopmentContent::Kind::rows);
    list_->setVisible(content.kind == MainView::DevelopmentContent::Kind::rows);
    if (content.kind != MainView::DevelopmentContent::Kind::rows) {
        emptyIcon_->setPixmap(MainView::symbolIcon(content.symbol).pixmap(32, 32));
        emptyTitle_->setText(MainView::fromStd(content.title));
        emptyDescription_->setText(MainView::fromStd(content.description));
        // Clearing the signature with the list forces a rebuild when rows return: a fresh
        // signature holds at least the enabled flag, so it cannot equal an empty one.
        list_->clear();
        shownRows_.clear();
        return;
    }

    const bool enabled = MainView::setAgainEnabled(model_->actionItems().size(), static_cast<bool>(requestKeyEntry_));
    // One instant serves both the signature and the labels, so the two cannot disagree about a
    // line that depends on the time.
    const BridgeDate now = Clock::system().now();
    // Rows are rebuilt only when what they show changed, so a press is never cut short by a redraw.
    std::vector<std::string> shown{enabled ? "enabled" : "disabled"};
    // The signature is the flag, then two strings for each key: two keys give five strings.
    // Anything new that a row displays must be added here, or a change to it will not redraw the
    // row.
    for (const ProjectKeyEntry& entry : keys) {
        shown.push_back(entry.field);
        shown.push_back(MainView::declaredByLine(entry, now));
    }
    if (shown == shownRows_ && list_->count() == static_cast<int>(keys.size())) return;
    shownRows_ = std::move(shown);
    list_->clear();
    for (const ProjectKeyEntry& entry : keys) {
        // Constructing the item with list_ appends it at once. The row widget starts without a
        // parent and passes to the list in setItemWidget().
        auto* item = new QListWidgetItem(list_);
        auto* row = new QWidget;
        row->setObjectName("development-key-row");
        row->setProperty("field", MainView::fromStd(entry.field));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(20, 4, 20, 4);
        layout->setSpacing(12);
        auto* icon = new QLabel(row);
        icon->setPixmap(MainView::symbolIcon("key.fill").pixmap(16, 16));
        layout->addWidget(icon);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* field = new QLabel(MainView::fromStd(entry.field), row);
        field->setTextFormat(Qt::PlainText);
        field->setFont(MainView::styledFont(MainView::TextStyle::body, false, true));
        auto* declared = new QLabel(MainView::fromStd(MainView::declaredByLine(entry, now)), row);
        declared->setTextFormat(Qt::PlainText);
        declared->setFont(MainView::styledFont(MainView::TextStyle::caption));
        MainView::setSecondary(declared);
        text->addWidget(field);
        text->addWidget(declared);
        layout->addLayout(text, 1);
        auto* setAgain = new QPushButton("Set Again", row);
        setAgain->setObjectName("development-set-again");
        setAgain->setToolTip(MainView::setAgainTooltip);
        setAgain->setEnabled(enabled);
        // The field is copied because `keys` is gone by the time of a press. The project is read
        // from record_ at the press instead: rows can outlive a setRecord() when both projects
        // show the same fields and lines, and must then act for the new one.
        QObject::connect(setAgain, &QPushButton::clicked, row, [this, field = entry.field] {
            // Checked again at the press: the list may be older than the pending requests.
            if (requestKeyEntry_ && MainView::setAgainEnabled(model_->actionItems().size(), true)) requestKeyEntry_(record_.id, field);
        });
        layout->addWidget(setAgain);
        // An item does not take its height from the widget placed on it, so the row's own size
        // hint is handed over.
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
}

}  // namespace vantle
