#include "VantleUI/Windows/Main/DevelopmentProjectView.h"

#include "VantlePlatform/PlatformWords.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/Windows/Main/MainWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace vantle {

using namespace MainView;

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
    title_->setFont(styledFont(TextStyle::title2, true));
    auto* subtitle = new QLabel(QString::fromStdString("Development keys on " + std::string(PlatformWords::thisComputer)), this);
    subtitle->setFont(styledFont(TextStyle::caption));
    setSecondary(subtitle);
    header->addWidget(title_);
    header->addWidget(subtitle);
    column->addLayout(header);
    column->addWidget(divider(this));

    empty_ = new QWidget(this);
    empty_->setObjectName("development-empty");
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setAlignment(Qt::AlignCenter);
    emptyIcon_ = new QLabel(empty_);
    emptyIcon_->setAlignment(Qt::AlignCenter);
    emptyTitle_ = new QLabel(empty_);
    emptyTitle_->setObjectName("development-empty-title");
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyTitle_->setFont(styledFont(TextStyle::title3, true));
    emptyDescription_ = new QLabel(empty_);
    emptyDescription_->setObjectName("development-empty-description");
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setWordWrap(true);
    emptyDescription_->setTextFormat(Qt::PlainText);
    setSecondary(emptyDescription_);
    for (QLabel* label : {emptyIcon_, emptyTitle_, emptyDescription_}) emptyLayout->addWidget(label);
    column->addWidget(empty_, 1);

    list_ = new QListWidget(this);
    list_->setObjectName("development-keys");
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    column->addWidget(list_, 1);
    column->addWidget(divider(this));

    auto* footerBox = new QWidget(this);
    footerBox->setFixedHeight(52);
    auto* footerRow = new QHBoxLayout(footerBox);
    footerRow->setContentsMargins(20, 0, 20, 0);
    footer_ = new QLabel(footerBox);
    footer_->setObjectName("development-footer");
    footer_->setTextFormat(Qt::PlainText);
    footer_->setFont(styledFont(TextStyle::caption));
    setSecondary(footer_);
    footerRow->addWidget(footer_, 1);
    column->addWidget(footerBox);
    refresh();
}

void DevelopmentProjectView::setRecord(ProjectKeyRecord record) {
    if (record == record_) return;
    record_ = std::move(record);
    refresh();
}

void DevelopmentProjectView::refresh() {
    title_->setText(fromStd(record_.id));
    footer_->setText(fromStd(developmentFooter(record_)));
    const std::vector<ProjectKeyEntry> keys = model_->filteredProjectKeys(record_.id);
    const DevelopmentContent content = developmentContent(record_, keys.size(), model_->search());
    empty_->setVisible(content.kind != DevelopmentContent::Kind::rows);
    list_->setVisible(content.kind == DevelopmentContent::Kind::rows);
    if (content.kind != DevelopmentContent::Kind::rows) {
        emptyIcon_->setPixmap(symbolIcon(content.symbol).pixmap(32, 32));
        emptyTitle_->setText(fromStd(content.title));
        emptyDescription_->setText(fromStd(content.description));
        list_->clear();
        shownRows_.clear();
        return;
    }

    const bool enabled = setAgainEnabled(model_->actionItems().size(), static_cast<bool>(requestKeyEntry_));
    const BridgeDate now = std::chrono::system_clock::now();
    // Rows are rebuilt only when what they show changed, so a press is never cut short by a redraw.
    std::vector<std::string> shown{enabled ? "enabled" : "disabled"};
    for (const ProjectKeyEntry& entry : keys) {
        shown.push_back(entry.field);
        shown.push_back(declaredByLine(entry, now));
    }
    if (shown == shownRows_ && list_->count() == static_cast<int>(keys.size())) return;
    shownRows_ = std::move(shown);
    list_->clear();
    for (const ProjectKeyEntry& entry : keys) {
        auto* item = new QListWidgetItem(list_);
        auto* row = new QWidget;
        row->setObjectName("development-key-row");
        row->setProperty("field", fromStd(entry.field));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(20, 4, 20, 4);
        layout->setSpacing(12);
        auto* icon = new QLabel(row);
        icon->setPixmap(symbolIcon("key.fill").pixmap(16, 16));
        layout->addWidget(icon);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* field = new QLabel(fromStd(entry.field), row);
        field->setTextFormat(Qt::PlainText);
        field->setFont(styledFont(TextStyle::body, false, true));
        auto* declared = new QLabel(fromStd(declaredByLine(entry, now)), row);
        declared->setTextFormat(Qt::PlainText);
        declared->setFont(styledFont(TextStyle::caption));
        setSecondary(declared);
        text->addWidget(field);
        text->addWidget(declared);
        layout->addLayout(text, 1);
        auto* setAgain = new QPushButton("Set Again", row);
        setAgain->setObjectName("development-set-again");
        setAgain->setToolTip(setAgainTooltip);
        setAgain->setEnabled(enabled);
        QObject::connect(setAgain, &QPushButton::clicked, row, [this, field = entry.field] {
            // Checked again at the press: the list may be older than the pending requests.
            if (requestKeyEntry_ && setAgainEnabled(model_->actionItems().size(), true)) requestKeyEntry_(record_.id, field);
        });
        layout->addWidget(setAgain);
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
}

}  // namespace vantle
