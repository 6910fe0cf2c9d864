/*
 * Shows a chooser of organizations and, for the selected one, an administration page in the same
 * stack. The shared selection drives the switch: a Manage button sets an id, its observer makes
 * the window build a page, and leaving the page clears the id and brings the chooser back. On the
 * page, edits and buttons call the model, and the model's observer calls render, which updates the
 * widgets and rebuilds the sections only when the data behind them has changed. Both observers
 * capture raw pointers, so each is cleared in the destructor of the widget that set it.
 */
#include "VantleUI/Windows/OrganizationsWindow.h"

#include "Vantle/Projects/OrganizationAdminModel.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

namespace {

QString organizationText(const std::string& text) { return QString::fromStdString(text); }

QLabel* secondaryOrganizationLabel(const QString& text, QWidget* parent, double scale = 0.92) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Plain text keeps a stored name that contains markup characters from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    // The scale applies to the inherited point size: 10 points at 0.92 become 9.2.
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* organizationHeadline(const QString& text, QWidget* parent, double scale = 1.0) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setAccessibleName(text);
    return label;
}

// One project gives "1 project", none gives "0 projects", and three in a retired organization give
// "3 projects · Retired".
QString projectSummary(const Organization& organization) {
    const std::size_t count = organization.projects.size();
    QString summary = count == 1 ? QStringLiteral("1 project") : QStringLiteral("%1 projects").arg(count);
    if (organization.isRetired()) summary += QString::fromUtf8(" \u00b7 Retired");
    return summary;
}

// The same trimming serves the comparison with the stored value and the text that is committed, so
// outer spaces neither count as a change nor get stored.
std::string trimmedDraft(const QString& text) { return text.trimmed().toStdString(); }

}  // namespace

// A one-line editor of a stored name: a label, the field, and "Save", which shows only when the
// trimmed text differs from the stored value.
class OrganizationNameEditor : public QWidget {
public:
    // The commit callback receives the trimmed draft. The editor does not take the draft over as
    // its stored value; that changes only when the owner calls setValue.
    OrganizationNameEditor(const QString& label, std::function<void(const std::string&)> commit, QWidget* parent)
        : QWidget(parent), label_(label), commit_(std::move(commit)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto* caption = new QLabel(label, this);
        caption->setForegroundRole(QPalette::PlaceholderText);
        // The read-only identifier row in buildProjectBlock uses the same width of 84, which keeps
        // its value in line with the edit fields.
        caption->setFixedWidth(84);
        row->addWidget(caption);
        field_ = new QLineEdit(this);
        field_->setPlaceholderText(label);
        field_->setAccessibleName(label);
        caption->setBuddy(field_);
        row->addWidget(field_, 1);
        save_ = new QPushButton(QStringLiteral("Save"), this);
        save_->setAccessibleName(QStringLiteral("Save ") + label);
        row->addWidget(save_);
        // The textEdited signal fires for typing but not for setText, which is why setValue calls
        // refresh itself.
        connect(field_, &QLineEdit::textEdited, this, [this] { refresh(); });
        connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
        connect(save_, &QPushButton::clicked, this, [this] { submit(); });
        refresh();
    }

    QLineEdit* field() const noexcept { return field_; }
    QPushButton* saveButton() const noexcept { return save_; }

    // A stored value that changes while the field is being typed in leaves the typed text.
    void setValue(const std::string& value) {
        // The first value is written even into a focused field, since nothing stored has been
        // shown there yet. Later values leave a focused field alone but still replace the value it
        // is compared with.
        const bool first = !shown_;
        value_ = value;
        shown_ = true;
        if (first || !field_->hasFocus()) field_->setText(organizationText(value));
        refresh();
    }
    void setBusy(bool busy) {
        busy_ = busy;
        refresh();
    }

private:
    // With "Acme" stored, "  Acme " is unchanged after trimming and "Acme Labs" is changed. An
    // empty or blank field counts as unchanged, so a name cannot be committed as empty.
    bool isChanged() const {
        const std::string draft = trimmedDraft(field_->text());
        return !draft.empty() && draft != value_;
    }
    void submit() {
        // Return arrives here even while Save is hidden, so the check is repeated rather than left
        // to the button.
        if (!isChanged()) return;
        const std::string draft = trimmedDraft(field_->text());
        // Focus is dropped before the commit because setValue does not overwrite a focused field.
        // The stored name that comes back can then be shown.
        field_->clearFocus();
        commit_(draft);
    }
    void refresh() {
        const bool changed = isChanged();
        save_->setEnabled(!busy_ && changed);
        // Shown only when there is something to save; it keeps its place so the row stays still.
        QSizePolicy policy = save_->sizePolicy();
        // Without the retained size, the field would widen and shrink each time Save disappeared
        // or came back.
        policy.setRetainSizeWhenHidden(true);
        save_->setSizePolicy(policy);
        save_->setVisible(changed);
    }

    QString label_;
    std::function<void(const std::string&)> commit_;
    QLineEdit* field_ = nullptr;
    QPushButton* save_ = nullptr;
    std::string value_;
    // Tells a value that was never set from a stored value that is empty.
    bool shown_ = false;
    bool busy_ = false;
};

// The administration page of one organization.
class OrganizationAdminPage : public QWidget {
public:
    // Takes ownership of the model. The header, scroll area and footer are built once and stay for
    // the page's life; the content of the scroll area is replaced by buildSections.
    OrganizationAdminPage(std::unique_ptr<OrganizationAdminModel> model, std::function<void()> onClose, QWidget* parent)
        : QWidget(parent), model_(std::move(model)), onClose_(std::move(onClose)) {
        setObjectName("organization-page");
        // Lets the page itself hold the keyboard focus, so that keyPressEvent can receive Return
        // when no child has it.
        setFocusPolicy(Qt::StrongFocus);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto* header = new QWidget(this);
        auto* headerColumn = new QVBoxLayout(header);
        headerColumn->setContentsMargins(20, 20, 20, 20);
        headerColumn->setSpacing(6);
        nameEditor_ = new OrganizationNameEditor(
            QStringLiteral("Organization"), [this](const std::string& name) { model_->renameOrganization(name); }, header);
        nameEditor_->setObjectName("organization-name");
        headerColumn->addWidget(nameEditor_);
        // The retired mark: a closed box (the style's closed folder) before its sentence.
        retiredMark_ = new QWidget(header);
        retiredMark_->setObjectName("organization-retired-mark");
        auto* markRow = new QHBoxLayout(retiredMark_);
        markRow->setContentsMargins(0, 0, 0, 0);
        markRow->setSpacing(6);
        auto* markIcon = new QLabel(retiredMark_);
        const int iconSize = fontMetrics().height();
        markIcon->setPixmap(style()->standardIcon(QStyle::SP_DirClosedIcon).pixmap(iconSize, iconSize));
        markRow->addWidget(markIcon);
        markRow->addWidget(secondaryOrganizationLabel(QString::fromUtf8("Retired — off the active list, everything kept"), retiredMark_),
                           1);
        headerColumn->addWidget(retiredMark_);
        column->addWidget(header);
        column->addWidget(WindowParts::sunkenDivider(this));

        scroll_ = WindowParts::downwardScroll(this, "organization-scroll");
        column->addWidget(scroll_, 1);
        column->addWidget(WindowParts::sunkenDivider(this));

        auto* footer = new QWidget(this);
        auto* footerRow = new QHBoxLayout(footer);
        footerRow->setContentsMargins(20, 20, 20, 20);
        status_ = secondaryOrganizationLabel(QString(), footer, 0.95);
        status_->setObjectName("organization-status");
        footerRow->addWidget(status_, 1);
        progress_ = new QProgressBar(footer);
        progress_->setObjectName("organization-progress");
        // A range from 0 to 0 makes Qt show a busy indicator without a percentage.
        progress_->setRange(0, 0);
        progress_->setTextVisible(false);
        progress_->setFixedWidth(48);
        progress_->setAccessibleName(QStringLiteral("Working"));
        footerRow->addWidget(progress_);
        done_ = new QPushButton(QStringLiteral("Done"), footer);
        done_->setObjectName("organization-done");
        done_->setDefault(true);
        done_->setAutoDefault(true);
        connect(done_, &QPushButton::clicked, this, [this] { onClose_(); });
        footerRow->addWidget(done_);
        column->addWidget(footer);

        // The order matters. The observer is in place before reload so that its results reach
        // render. The sections are built explicitly because render would skip them while the
        // model's data still equals the empty copies in the shown fields, and the scroll area
        // would stay without content.
        model_->setObserver([this] { render(); });
        buildSections();
        render();
        model_->reload();
    }

    // The observer captures this page. It is cleared while the page is still whole, so that the
    // model cannot call render during or after the destruction of the members.
    ~OrganizationAdminPage() override { model_->setObserver(nullptr); }

    OrganizationAdminModel* model() const noexcept { return model_.get(); }

protected:
    // "Done" is the page's default action: Return that no field took (a name field submits its
    // own) leaves the page. A button of a plain window lets Return pass up to here.
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // Return pressed with a modifier, or while a line edit holds the focus, goes to the base
        // class and does not leave the page.
        if (enter && event->modifiers() == Qt::NoModifier && qobject_cast<QLineEdit*>(QApplication::focusWidget()) == nullptr) {
            onClose_();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // Pairs a button with whether the model's facts refuse its action. Render needs this to avoid
    // enabling a refused button when the busy state ends.
    struct ChangeButton {
        QPushButton* button;
        bool refused;
    };

    // Creates a button and enters it in buttons_, from which render sets its enabled state. A
    // button made without this helper would stay clickable while the model is busy.
    QPushButton* changeButton(const QString& text, QWidget* parent, bool refused, std::function<void()> action) {
        auto* button = new QPushButton(text, parent);
        button->setAccessibleName(text);
        connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        buttons_.push_back({button, refused});
        return button;
    }

    // Adds one member: name and role, the button that changes the role, a line for a second
    // machine where there is one, and the refusal sentence if the role change is not allowed.
    void buildMemberLine(QVBoxLayout* section, QWidget* parent, const OrganizationMemberRow& row) {
        auto* block = new QWidget(parent);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        auto* name = new QLabel(organizationText(row.displayName), block);
        name->setTextFormat(Qt::PlainText);
        top->addWidget(name);
        // A role that is neither admin nor custodian is shown as a scoped member.
        QString role = row.role == OrganizationRole::admin       ? QStringLiteral("Admin")
                       : row.role == OrganizationRole::custodian ? QStringLiteral("Custodian")
                                                                 : QStringLiteral("Scoped member");
        if (row.isOriginator) role += QString::fromUtf8(" \u00b7 originator");
        top->addWidget(secondaryOrganizationLabel(role, block, 0.85));
        top->addStretch(1);
        top->addSpacing(12);
        const bool admin = row.role == OrganizationRole::admin;
        // The refusal must match the button on offer: an admin can only be demoted here and
        // everybody else only promoted, so the other refusal would explain a button that is not
        // shown.
        const std::optional<std::string>& refusal = admin ? row.demotionRefusal : row.promotionRefusal;
        // Copied because the click handlers outlive the row reference, which is only good while
        // the sections are being built.
        const std::string member = row.displayName;
        QPushButton* roleButton = changeButton(admin ? QStringLiteral("Remove admin") : QStringLiteral("Make admin"), block,
                                               refusal.has_value(), [this, admin, member] {
                                                   if (admin) {
                                                       model_->demote(member);
                                                   } else {
                                                       model_->promote(member);
                                                   }
                                               });
        roleButton->setObjectName(QString::fromStdString("member-role-" + row.id));
        roleButton->setAccessibleName(roleButton->text() + " " + organizationText(row.displayName));
        top->addWidget(roleButton);
        lines->addLayout(top);
        if (row.secondMachineOf) {
            auto* second = new QHBoxLayout;
            second->setSpacing(8);
            second->addWidget(
                secondaryOrganizationLabel(organizationText("Counted as " + *row.secondMachineOf + "'s second machine."), block, 0.85), 1);
            // The handler passes the member's own name for both arguments, so the member is
            // identified as themselves and not as the other person named on the button.
            QPushButton* notThem = changeButton(organizationText("Not " + *row.secondMachineOf), block, false,
                                                [this, member] { model_->identify(member, member); });
            notThem->setFlat(true);
            notThem->setObjectName(QString::fromStdString("member-not-" + row.id));
            second->addWidget(notThem);
            second->addStretch(1);
            lines->addLayout(second);
        }
        // The sentence under the line tells why the role button above it is disabled.
        if (refusal) lines->addWidget(secondaryOrganizationLabel(organizationText(*refusal), block, 0.85));
        section->addWidget(block);
    }

    // Adds one project: its name editor, its identifier, the lifecycle and delete buttons, and
    // sentences on what depends on it. The handlers address the project by its identifier, not by
    // its display name.
    void buildProjectBlock(QVBoxLayout* section, QWidget* parent, const ProjectLifecycleFacts& facts) {
        auto* block = new QWidget(parent);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 4);
        lines->setSpacing(6);
        // A copy of the identifier, captured by value in the handlers below because the facts may
        // be replaced before a click.
        const std::string project = facts.project;
        auto* name = new OrganizationNameEditor(
            QStringLiteral("Name"), [this, project](const std::string& text) { model_->renameProject(project, text); }, block);
        name->setValue(facts.displayName);
        // Listed so that render can pass the busy state on. The organization's own name editor is
        // not in this list; it sits in the header and is updated separately.
        editors_.push_back(name);
        lines->addWidget(name);
        // The identifier is editable only when the facts allow the change. Otherwise the same text
        // appears as a label that can still be selected and copied.
        if (facts.allows(ProjectLifecycleOperation::changeIdentifier)) {
            auto* identifier = new OrganizationNameEditor(
                QStringLiteral("Identifier"), [this, project](const std::string& text) { model_->changeProjectIdentifier(project, text); },
                block);
            identifier->setValue(project);
            editors_.push_back(identifier);
            lines->addWidget(identifier);
        } else {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            auto* caption = new QLabel(QStringLiteral("Identifier"), block);
            caption->setForegroundRole(QPalette::PlaceholderText);
            caption->setFixedWidth(84);
            row->addWidget(caption);
            auto* value = new QLabel(organizationText(project), block);
            value->setTextFormat(Qt::PlainText);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            value->setAccessibleName(QStringLiteral("Identifier ") + organizationText(project));
            row->addWidget(value, 1);
            lines->addLayout(row);
        }
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(12);
        buttons->addStretch(1);
        QPushButton* lifecycle =
            facts.isRetired ? changeButton(QStringLiteral("Restore"), block, false, [this, project] { model_->restoreProject(project); })
                            : changeButton(QStringLiteral("Retire"), block, false, [this, project] { model_->retireProject(project); });
        lifecycle->setObjectName(QString::fromStdString("project-lifecycle-" + project));
        lifecycle->setAccessibleName(lifecycle->text() + " " + organizationText(facts.displayName));
        buttons->addWidget(lifecycle);
        // One optional drives two things: its presence disables Delete, and its text is printed
        // below the buttons.
        const std::optional<std::string> deleteRefusal = facts.refusal(ProjectLifecycleOperation::delete_);
        QPushButton* remove =
            changeButton(QStringLiteral("Delete"), block, deleteRefusal.has_value(), [this, project] { model_->deleteProject(project); });
        remove->setObjectName(QString::fromStdString("project-delete-" + project));
        remove->setAccessibleName(QStringLiteral("Delete ") + organizationText(facts.displayName));
        // The red applies only to the enabled state, so a refused Delete keeps the usual disabled
        // look.
        remove->setStyleSheet(QStringLiteral("QPushButton:enabled { color: #c0392b; }"));
        buttons->addWidget(remove);
        buttons->addStretch(1);
        lines->addLayout(buttons);
        // The dependencies are listed whether or not deletion is refused; a project without
        // dependencies gets no such line.
        std::vector<std::string> sentences;
        for (const ProjectDependency& dependency : facts.dependencies()) sentences.push_back(dependency.sentence());
        if (!sentences.empty())
            lines->addWidget(secondaryOrganizationLabel(organizationText("Depends on it: " + ProjectLifecycleFacts::list(sentences) + "."),
                                                        block, 0.85));
        if (deleteRefusal) lines->addWidget(secondaryOrganizationLabel(organizationText(*deleteRefusal), block, 0.85));
        section->addWidget(block);
    }

    // Replaces the whole scroll content with widgets made from the model's current data, then
    // records that data for the next comparison in render. It does not set the buttons' enabled
    // state, so render has to follow.
    void buildSections() {
        // Both lists hold plain pointers into the old content and must be emptied before new
        // widgets are added, or render would go on to touch widgets that have been deleted.
        buttons_.clear();
        editors_.clear();
        auto* content = new QWidget;
        content->setObjectName("organization-content");
        auto* sections = new QVBoxLayout(content);
        sections->setContentsMargins(20, 20, 20, 20);
        sections->setSpacing(20);

        auto* administration = new QVBoxLayout;
        administration->setSpacing(12);
        administration->addWidget(organizationHeadline(QStringLiteral("Who can administer"), content));
        administration->addWidget(secondaryOrganizationLabel(
            QString::fromUtf8("Whoever creates an organization is its originator and its first admin. An admin decides who joins, who "
                              "leaves, and who else administers. No admin — including the originator — can read another person's files "
                              "or recreate their Recovery Phrase, because every phrase is independently random. The power stops at the "
                              "roster.\n\nOne admin is a complete arrangement: every custodian opens every archive with their own phrase, "
                              "so no data waits on an admin being available. Make someone else an admin whenever you want them editing "
                              "the roster too."),
            content));
        for (const OrganizationMemberRow& row : model_->members()) buildMemberLine(administration, content, row);
        sections->addLayout(administration);
        sections->addWidget(WindowParts::sunkenDivider(content));

        auto* projects = new QVBoxLayout;
        projects->setSpacing(14);
        projects->addWidget(organizationHeadline(QStringLiteral("Projects"), content));
        for (const ProjectLifecycleFacts& facts : model_->projects()) buildProjectBlock(projects, content, facts);
        sections->addLayout(projects);
        sections->addWidget(WindowParts::sunkenDivider(content));

        auto* organization = new QVBoxLayout;
        organization->setSpacing(8);
        organization->addWidget(organizationHeadline(QStringLiteral("This organization"), content));
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(12);
        buttons->addStretch(1);
        // An organization that the model has not supplied counts as not retired, so the button
        // then reads Retire.
        const bool retired = model_->organization() && model_->organization()->isRetired();
        QPushButton* lifecycle = retired
                                     ? changeButton(QStringLiteral("Restore"), content, false, [this] { model_->restoreOrganization(); })
                                     : changeButton(QStringLiteral("Retire"), content, false, [this] { model_->retireOrganization(); });
        lifecycle->setObjectName("organization-lifecycle");
        lifecycle->setAccessibleName(lifecycle->text() + QStringLiteral(" this organization"));
        buttons->addWidget(lifecycle);
        // The blockers decide both the Delete button and the note below it: with none the button
        // is enabled and the note says deletion is possible, otherwise the note lists them.
        const std::vector<std::string>& blockers = model_->deletionBlockers();
        QPushButton* remove = changeButton(QStringLiteral("Delete"), content, !blockers.empty(),
                                           [this] { model_->deleteOrganization([this] { onClose_(); }); });
        remove->setObjectName("organization-delete");
        remove->setAccessibleName(QStringLiteral("Delete this organization"));
        remove->setStyleSheet(QStringLiteral("QPushButton:enabled { color: #c0392b; }"));
        buttons->addWidget(remove);
        buttons->addStretch(1);
        organization->addLayout(buttons);
        auto* note = secondaryOrganizationLabel(
            blockers.empty()
                ? QStringLiteral("Nothing depends on this organization yet, so it can still be deleted outright. Deleting removes "
                                 "its group as well.")
                : organizationText("It cannot be deleted because " + ProjectLifecycleFacts::list(blockers) +
                                   ". Retiring takes it off the active list and keeps every one of them."),
            content, 0.85);
        note->setObjectName("organization-delete-note");
        organization->addWidget(note);
        sections->addLayout(organization);
        sections->addStretch(1);

        // The old content is taken out first because setWidget would delete it at once. A rebuild
        // can start from a click on a button inside that content, so the deletion waits for the
        // event loop.
        QWidget* old = scroll_->takeWidget();
        scroll_->setWidget(content);
        if (old != nullptr) old->deleteLater();
        // Runs after the swap, when the old content no longer belongs to the page and only the new
        // buttons are found below it.
        KeyboardAccess::assignMnemonics(*this);

        // These four copies must cover the model data that buildSections draws from. Data that is
        // drawn but not compared would stay outdated on the screen until something else changed.
        shownOrganization_ = model_->organization();
        shownMembers_ = model_->members();
        shownProjects_ = model_->projects();
        shownBlockers_ = model_->deletionBlockers();
    }

    // Runs on each notification from the model. Comparing first means that a change of status or
    // busy state alone leaves the sections standing, along with a half-typed project name.
    void render() {
        if (shownOrganization_ != model_->organization() || shownMembers_ != model_->members() || shownProjects_ != model_->projects() ||
            shownBlockers_ != model_->deletionBlockers())
            buildSections();
        const bool busy = model_->isBusy();
        // This goes through setValue, so a name being typed in the header survives the
        // notification.
        nameEditor_->setValue(model_->organization() ? model_->organization()->displayName : std::string());
        nameEditor_->setBusy(busy);
        for (OrganizationNameEditor* editor : editors_) editor->setBusy(busy);
        // While the model is busy every listed button is disabled. Afterwards a button with
        // refused set to false becomes clickable and one with refused set to true stays disabled.
        for (const ChangeButton& entry : buttons_) entry.button->setEnabled(!busy && !entry.refused);
        retiredMark_->setVisible(model_->organization() && model_->organization()->isRetired());
        status_->setText(model_->statusMessage() ? organizationText(*model_->statusMessage()) : QString());
        progress_->setVisible(busy);
        // The model may notify again while its error is still set; the check on alert_ keeps a
        // second box from opening over the first.
        if (model_->errorMessage() && alert_ == nullptr) showAlert(organizationText(*model_->errorMessage()));
    }

    void showAlert(const QString& text) {
        alert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Organization"), text, QMessageBox::NoButton, this);
        alert_->setObjectName("organization-alert");
        alert_->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        // The box deletes itself on closing, so alert_ is only a borrowed pointer and has to be
        // reset in the finished handler.
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        connect(alert_, &QMessageBox::finished, this, [this] {
            // Reset before the error is cleared, so that if clearing it leads to another render, a
            // new error can open its own box.
            alert_ = nullptr;
            model_->clearErrorMessage();
        });
        // Opens the box modal to this window and returns at once, so render is not held up until
        // the person answers.
        alert_->open();
    }

    std::unique_ptr<OrganizationAdminModel> model_;
    // Called by Done, by Return on the page and after a deletion. It clears the shared selection,
    // which makes the window schedule this page for deletion, so callers touch no members after
    // it.
    std::function<void()> onClose_;
    OrganizationNameEditor* nameEditor_ = nullptr;
    QWidget* retiredMark_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* done_ = nullptr;
    QMessageBox* alert_ = nullptr;
    std::vector<ChangeButton> buttons_;
    std::vector<OrganizationNameEditor*> editors_;
    // What the sections on screen were built from, as copies, since the model's own data changes
    // underneath.
    std::optional<Organization> shownOrganization_;
    std::vector<OrganizationMemberRow> shownMembers_;
    std::vector<ProjectLifecycleFacts> shownProjects_;
    std::vector<std::string> shownBlockers_;
};

// Created on the first call and shared by the whole process, so an organization can be selected
// before the window exists.
OrganizationAdminSelection& OrganizationAdminSelection::shared() {
    static OrganizationAdminSelection selection;
    return selection;
}

// Notifies even when the id is the same as before; showSelection is the one that ignores a
// repeated id. The new id is stored first because the observer reads it back.
void OrganizationAdminSelection::setOrganizationId(std::optional<std::string> id) {
    organizationId_ = std::move(id);
    if (observer_) observer_();
}

// Builds the chooser once, with an empty column that buildChooser fills. The closing showSelection
// picks up an id that was set before this window was made, in which case it opens on that
// organization's page.
OrganizationsWindow::OrganizationsWindow(ModelMaker makeModel, Listing listing, QWidget* parent)
    : QWidget(parent), makeModel_(std::move(makeModel)), listing_(std::move(listing)) {
    setObjectName("organizations-content");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    faces_ = new QStackedWidget(this);
    column->addWidget(faces_);
    chooser_ = new QWidget(faces_);
    chooser_->setObjectName("organization-chooser");
    chooser_->setMinimumSize(460, 300);
    auto* chooserColumn = new QVBoxLayout(chooser_);
    chooserColumn->setContentsMargins(20, 20, 20, 20);
    chooserColumn->setSpacing(14);
    chooserColumn->addWidget(organizationHeadline(QStringLiteral("Organizations"), chooser_, 1.4));
    chooserColumn->addWidget(secondaryOrganizationLabel(
        QStringLiteral("Who can administer an organization, what its projects are called, and what may still be done to them."), chooser_));
    auto* rows = new QWidget(chooser_);
    chooserRows_ = new QVBoxLayout(rows);
    chooserRows_->setContentsMargins(0, 0, 0, 0);
    chooserRows_->setSpacing(14);
    chooserColumn->addWidget(rows);
    chooserColumn->addStretch(1);
    faces_->addWidget(chooser_);
    OrganizationAdminSelection::shared().setObserver([this] { showSelection(); });
    loadOrganizations();
    showSelection();
}

// The selection outlives the window, and its observer captures this window.
OrganizationsWindow::~OrganizationsWindow() { OrganizationAdminSelection::shared().setObserver(nullptr); }

// Null while the chooser is showing.
OrganizationAdminModel* OrganizationsWindow::pageModel() const { return page_ != nullptr ? page_->model() : nullptr; }

// The list is read again at each show, because organizations may have changed while the window was
// hidden.
void OrganizationsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadOrganizations();
}

void OrganizationsWindow::loadOrganizations() {
    // A listing that is unset or throws leaves the list empty, and the chooser then shows its
    // sentence for no organizations. Catching here also keeps the exception from travelling up
    // through Qt's event handling, since showEvent calls this.
    try {
        organizations_ = listing_ ? listing_() : std::vector<Organization>();
    } catch (...) {
        organizations_.clear();
    }
    buildChooser();
}

void OrganizationsWindow::buildChooser() {
    // Taking item 0 until none is left empties the column. Deleting a layout item does not delete
    // its widget, so the widget is dealt with separately before the item goes.
    while (QLayoutItem* item = chooserRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) KeyboardAccess::discard(*widget);
        delete item;
    }
    QWidget* parent = chooserRows_->parentWidget();
    if (organizations_.empty()) {
        auto* empty = secondaryOrganizationLabel(
            organizationText("No organization exists on " + std::string(PlatformWords::thisComputer) + " yet."), parent);
        empty->setObjectName("organization-chooser-empty");
        chooserRows_->addWidget(empty);
    }
    for (const Organization& organization : organizations_) {
        auto* line = new QWidget(parent);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new QLabel(organizationText(organization.displayName), line);
        name->setTextFormat(Qt::PlainText);
        texts->addWidget(name);
        texts->addWidget(secondaryOrganizationLabel(projectSummary(organization), line, 0.85));
        row->addLayout(texts, 1);
        row->addSpacing(12);
        auto* manage = new QPushButton(QString::fromUtf8("Manage…"), line);
        manage->setObjectName(QString::fromStdString("manage-" + organization.id));
        manage->setAccessibleName(QString::fromUtf8("Manage ") + organizationText(organization.displayName));
        // The handler keeps its own copy of the id, as organizations_ is replaced at every load.
        const std::string id = organization.id;
        connect(manage, &QPushButton::clicked, this, [id] { OrganizationAdminSelection::shared().setOrganizationId(id); });
        row->addWidget(manage);
        chooserRows_->addWidget(line);
    }
    // Assigned anew after each rebuild, because the Manage buttons are new widgets.
    KeyboardAccess::assignMnemonics(*chooser_);
}

// Does nothing without a page. Removing a widget from the stack does not delete it, hence the
// separate deletion.
void OrganizationsWindow::leavePage() {
    if (page_ == nullptr) return;
    faces_->removeWidget(page_);
    // The page may be running the callback that leads here.
    page_->deleteLater();
    page_ = nullptr;
    pageFor_.reset();
}

// Brings the stack in line with the shared selection. For example, Manage sets an id and a page is
// made for it; Done clears the id, the page is dropped and the chooser returns.
void OrganizationsWindow::showSelection() {
    const std::optional<std::string>& selected = OrganizationAdminSelection::shared().organizationId();
    if (!selected) {
        const bool hadPage = page_ != nullptr;
        leavePage();
        // Read again only when a page was really left, since its edits may have renamed, retired
        // or deleted something. In the constructor the list has just been loaded and no page
        // exists, so a second load is spared.
        if (hadPage) loadOrganizations();
        faces_->setCurrentWidget(chooser_);
        return;
    }
    // Selecting the organization already on screen keeps its page, with its scroll position and
    // typed text.
    if (page_ != nullptr && pageFor_ == selected) return;
    leavePage();
    pageFor_ = selected;
    // A different id gets a fresh page and model; leavePage has already taken the previous page
    // out of the stack.
    page_ = new OrganizationAdminPage(
        makeModel_(*selected), [] { OrganizationAdminSelection::shared().setOrganizationId(std::nullopt); }, faces_);
    faces_->addWidget(page_);
    faces_->setCurrentWidget(page_);
    // Gives the new page the focus, so that Return works as Done before anything has been clicked.
    page_->setFocus();
}

}  // namespace vantle
