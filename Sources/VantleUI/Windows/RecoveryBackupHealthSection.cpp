/*
 * Shows the backup health model as a column of labels under a fixed title. The constructor builds
 * the title and an empty row layout, subscribes to the model and draws once; each notification
 * then runs a full rebuild, which drops the old labels and writes new ones from the model's
 * current state.
 */
#include "VantleUI/Windows/RecoveryBackupHealthSection.h"

#include "VantleUI/Shell/WindowParts.h"

#include <QLabel>
#include <QLayoutItem>
#include <QVBoxLayout>

namespace vantle {

RecoveryBackupHealthSection::RecoveryBackupHealthSection(std::shared_ptr<RecoveryBackupHealthModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName("recovery-backup-health");
    auto* column = new QVBoxLayout(this);
    // Aligned with the page's other blocks, whose margins are the page's.
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Backup folders"), this);
    WindowParts::embolden(title);
    column->addWidget(title);
    rows_ = new QVBoxLayout();
    column->addLayout(rows_);
    // The observer holds a weak reference to a flag this widget owns, so a notification that comes
    // after the widget's end finds it expired and returns before `this` is used.
    std::weak_ptr<bool> alive = alive_;
    model_->addObserver([this, alive] {
        if (alive.lock()) rebuild();
    });
    rebuild();
}

void RecoveryBackupHealthSection::rebuild() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto line = [this](const std::string& text, const char* name) {
        auto* label = new QLabel(QString::fromStdString(text), this);
        label->setObjectName(QString::fromLatin1(name));
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        rows_->addWidget(label);
    };
    // A failure takes precedence over the other two notes, and any rows the model has are still
    // listed below it.
    if (model_->failure()) {
        line(*model_->failure(), "backup-health-failure");
    } else if (!model_->hasChecked()) {
        line("Checking the backup folders\xE2\x80\xA6", "backup-health-checking");
    } else if (model_->rows().empty()) {
        line("No backup folders are recorded on this computer yet.", "backup-health-none");
    }
    for (const RecoveryBackupHealthRow& row : model_->rows())
        line(row.sentence, row.needsAttention() ? "backup-health-attention" : "backup-health-row");
    setVisible(true);
}

}  // namespace vantle
