/*
 * Builds the Recovery window's page and its two sheets from the recovery model. rebuild() replaces
 * the whole page whenever the recovery, ceremony, backup or restore model notifies, so what must
 * outlast a page, such as the expansion flags and the backup section, is kept in members. Buttons
 * lead to begin(), which starts a ceremony, or to a sheet; the recording sheet comes back to
 * begin() through its callback. When a ceremony ends, ceremonyChanged() refreshes the model and
 * starts the two checks again. The model observers hold a weak reference and do nothing once its
 * owner is gone.
 */
#include "VantleUI/Windows/RecoveryWindow.h"

#include "VantleUI/Shell/QtText.h"
#include "VantleUI/Windows/RecoveryBackupHealthSection.h"

#include "Vantle/Recovery/Launch/PersonalRecoveryControlModel.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleRecoveryChannel/RecoveryIsolationPurpose.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/WindowParts.h"
#include "VantleUI/Windows/OrganizationsWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

namespace {

const QColor attentionOrange(222, 120, 20);
const QColor readyGreen(40, 160, 70);

// A fixed text around this platform's word for the machine the app runs on.
QString onThisComputer(std::string_view before, std::string_view after = {}) {
    return qtText(before) + qtText(PlatformWords::thisComputer) + qtText(after);
}

QLabel* plain(const QString& value, QWidget* parent, double scale = 1.0, bool secondary = false, bool wraps = true) {
    auto* label = new QLabel(value, parent);
    // Titles and failure texts come from the models, so the format is fixed to plain text. With
    // QLabel's automatic detection, a title holding tags would be drawn as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    if (scale != 1.0) {
        // The factor applies to the font the label has at creation: 0.85 on a 10 point font gives
        // 8.5. At 1.0 the font is not touched, so the label goes on inheriting its size.
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    // The accessible name starts out as the text itself; a caller that needs another one, such as
    // the record sheet's single candidate, sets it afterwards.
    label->setAccessibleName(value);
    return label;
}

QLabel* bold(const QString& value, QWidget* parent, double scale) {
    QLabel* label = plain(value, parent, scale);
    // The weight goes onto a copy of the font that plain() has already scaled, so the size is
    // kept.
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Sets both roles because a label draws its text with WindowText and a push button with
// ButtonText; the same call thus serves the mismatch button, the mismatch sheet's title and the
// failure sentence.
void tint(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// The filled round badge of the verdict: a check on green, or an exclamation mark on orange.
QPixmap badge(bool ready, int size, qreal ratio) {
    QPixmap pixmap = WindowParts::transparentSquare(size, ratio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ready ? readyGreen : attentionOrange);
    // Half a pixel of inset keeps the antialiased edge inside the pixmap: at size 22 the disc runs
    // from 0.5 to 21.5.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    // The pen and the points are fractions of the size, so the mark keeps its proportions at any
    // size. At 22 the pen is about 2.4 wide, and the check goes from about (6.2, 11.4) down to
    // (9.7, 15.0) and up to (15.8, 7.5).
    QPen pen(Qt::white, size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    if (ready) {
        painter.drawPolyline(
            QPolygonF({QPointF(size * 0.28, size * 0.52), QPointF(size * 0.44, size * 0.68), QPointF(size * 0.72, size * 0.34)}));
    } else {
        painter.drawLine(QPointF(size * 0.5, size * 0.26), QPointF(size * 0.5, size * 0.56));
        // With round caps a single point is drawn as a disc as wide as the pen, which makes the
        // dot of the exclamation mark.
        painter.drawPoint(QPointF(size * 0.5, size * 0.72));
    }
    return pixmap;
}

// A warning triangle for the mismatch button and sheet.
QIcon warningIcon(int size, qreal ratio) {
    QPixmap pixmap = WindowParts::transparentSquare(size, ratio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(attentionOrange);
    // The tip is at the top middle and the base just inside the lower edge: at size 18 the corners
    // are (9, 1), (17, 16.5) and (1, 16.5).
    painter.drawPolygon(QPolygonF({QPointF(size * 0.5, 1), QPointF(size - 1, size - 1.5), QPointF(1, size - 1.5)}));
    painter.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(size * 0.5, size * 0.38), QPointF(size * 0.5, size * 0.62));
    painter.drawPoint(QPointF(size * 0.5, size * 0.8));
    return QIcon(pixmap);
}

QPushButton* button(const QString& title, QWidget* parent, bool small = false) {
    auto* pushButton = new QPushButton(title, parent);
    pushButton->setAccessibleName(title);
    // Qt turns autoDefault on for push buttons inside a dialog, which would let a focused Cancel
    // become the button Return presses. It is off here, and each sheet turns it on again for its
    // one default button.
    pushButton->setAutoDefault(false);
    if (small) {
        QFont font = pushButton->font();
        font.setPointSizeF(font.pointSizeF() * 0.92);
        pushButton->setFont(font);
    }
    return pushButton;
}

// A title on the left, one trailing element after a stretch of at least 12 points.
// The column of `widget`, flush with its edges, `spacing` px between its lines.
QVBoxLayout* flushColumn(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// Stretch 1 against 0 gives the spare width to the leading widget and so pushes the trailing one
// to the right edge. Top alignment keeps a status beside the first line of a title that wraps. The
// returned layout has no parent yet: the caller must install it in a widget or add it to another
// layout.
QHBoxLayout* trailingRow(QWidget* leading, QWidget* trailing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(leading, 1, Qt::AlignTop);
    row->addWidget(trailing, 0, Qt::AlignTop);
    return row;
}

// A disclosure group: an arrow button that shows or hides its content.
QWidget* disclosure(const QString& title, bool& expanded, QWidget* content, QWidget* parent, const QString& objectName) {
    // The click handler keeps `expanded` by reference, so the flag must outlive the group. Callers
    // pass members of the window's content, which is also why an open group is still open after
    // rebuild() has made a new page.
    auto* group = new QWidget(parent);
    auto* column = flushColumn(group, 8);
    auto* toggle = new QToolButton(group);
    toggle->setObjectName(objectName);
    toggle->setText(title);
    toggle->setAccessibleName(title);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setAutoRaise(true);
    toggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    toggle->setFocusPolicy(Qt::StrongFocus);
    toggle->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(toggle, 0, Qt::AlignLeft);
    // setParent() hides the widget it moves, so the visibility has to be set after it and not
    // before.
    content->setParent(group);
    content->setVisible(expanded);
    column->addWidget(content);
    // The group's state is its arrow and its content; the button itself is not left pressed.
    QObject::connect(toggle, &QToolButton::clicked, group, [&expanded, toggle, content] {
        // A click changes the flag, the arrow and the content in place, without a rebuild; the
        // next rebuild reads the flag and draws the same state.
        const bool on = !expanded;
        expanded = on;
        toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(on);
    });
    return group;
}

// Empty in two cases, when there is no key id and when no code can be made from the one given. The
// mismatch sheet prints both as "unavailable".
std::optional<std::string> codeOf(const std::optional<std::string>& rootKeyId) {
    return rootKeyId ? RecoveryCheckCode::code(*rootKeyId) : std::nullopt;
}

QVBoxLayout* sheetColumn(QDialog* sheet) {
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedWidth(460);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    // Ties the dialog to its layout's size hint: it cannot be resized by hand, and its height
    // follows the text it holds.
    column->setSizeConstraint(QLayout::SetFixedSize);
    return column;
}

QLabel* sheetParagraph(const QString& value, QDialog* sheet, double scale, bool secondary) {
    QLabel* label = plain(value, sheet, scale, secondary);
    // The sheet's width of 460 less a margin of 20 on either side leaves 420. With its width
    // fixed, the wrapped label can report the height it really needs to the sheet's layout.
    label->setFixedWidth(420);
    return label;
}

}  // namespace

// ---- Record-phrase sheet

RecordPhraseSheet::RecordPhraseSheet(std::vector<RecoveryDomainRow> candidates, bool isCeremonyActive, QWidget* parent)
    : QDialog(parent), candidates_(std::move(candidates)) {
    setObjectName("record-phrase-sheet");
    setWindowTitle(QStringLiteral("Set up ") + qtText(PlatformWords::thisComputer) + QStringLiteral(" from a Recovery Phrase"));
    QVBoxLayout* column = sheetColumn(this);
    column->addWidget(bold(windowTitle(), this, 1.08));
    column->addWidget(sheetParagraph(
        onThisComputer("Enter the 24 words you already wrote down. Vantle creates nothing here \u2014 the words are the authority, and ",
                       " becomes able to open that domain's archives again."),
        this, 0.95, true));

    auto* choice = new QFormLayout;
    choice->setContentsMargins(0, 0, 0, 0);
    const QString forLabel = QStringLiteral("Recovery Phrase for");
    // One candidate is named in a plain label, and no picker is built. None or several lead to the
    // picker; when it is empty, chosen() has no value and the Enter button stays disabled.
    if (candidates_.size() == 1) {
        QLabel* value = plain(qtText(candidates_[0].title), this);
        value->setObjectName("record-phrase-domain");
        value->setAccessibleName(forLabel);
        choice->addRow(plain(forLabel, this), value);
    } else {
        picker_ = new QComboBox(this);
        picker_->setObjectName("record-phrase-picker");
        picker_->setAccessibleName(forLabel);
        // The id travels as the item's data because chosen() finds the row by it, so the lookup
        // does not depend on titles being distinct.
        for (const RecoveryDomainRow& row : candidates_) picker_->addItem(qtText(row.title), qtText(row.id()));
        // The first candidate is chosen when the sheet opens.
        if (!candidates_.empty()) picker_->setCurrentIndex(0);
        QLabel* label = plain(forLabel, this, 1.0, false, false);
        label->setBuddy(picker_);
        choice->addRow(label, picker_);
    }
    column->addLayout(choice);
    column->addWidget(
        sheetParagraph(QStringLiteral("The words are typed into a separate window, Vantle Recovery, that this app does not read. "
                                      "They never pass through the command line, an assist session, the clipboard, or the "
                                      "network; programs running as you can still read that window and the keys you type."),
                       this, 0.85, true));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = button(QStringLiteral("Cancel"), this);
    cancel->setObjectName("record-phrase-cancel");
    enter_ = button(QString::fromUtf8("Enter Recovery Phrase\u2026"), this);
    enter_->setObjectName("record-phrase-enter");
    enter_->setDefault(true);
    enter_->setAutoDefault(true);
    // Read once, while the sheet is built: Enter needs a candidate and no ceremony already
    // running.
    enter_->setEnabled(chosen().has_value() && !isCeremonyActive);
    buttons->addWidget(cancel);
    buttons->addWidget(enter_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(enter_, &QPushButton::clicked, this, [this] {
        // The row is copied before accept() closes the sheet, and the callback comes last, so the
        // content's finished handler has already reset its sheet pointer when the ceremony begins.
        // Deletion on close is deferred to the event loop, which is why onRecord can still be read
        // after accept().
        const std::optional<RecoveryDomainRow> row = chosen();
        if (!row) return;
        accept();
        if (onRecord) onRecord(*row);
    });
    KeyboardAccess::assignMnemonics(*this);
}

// A single candidate is returned directly, since no picker exists for it. Otherwise the picker's
// current id is looked up among the candidates; an id that matches no row gives an empty result,
// and the Enter handler then does nothing.
std::optional<RecoveryDomainRow> RecordPhraseSheet::chosen() const {
    if (candidates_.empty()) return std::nullopt;
    if (candidates_.size() == 1) return candidates_[0];
    const QString selected = picker_ != nullptr ? picker_->currentData().toString() : QString();
    for (const RecoveryDomainRow& row : candidates_)
        if (qtText(row.id()) == selected) return row;
    return std::nullopt;
}

// ---- Mismatch sheet

MismatchExplanationSheet::MismatchExplanationSheet(const RecoveryDomainRow& row, std::optional<std::string> localCode,
                                                   std::optional<std::string> expectedCode, QWidget* parent)
    : QDialog(parent) {
    setObjectName("mismatch-sheet");
    setWindowTitle(QStringLiteral("Phrase mismatch"));
    QVBoxLayout* column = sheetColumn(this);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* icon = new QLabel(this);
    // The icon is drawn for the screen's pixel ratio but laid out at 18 by 18, so it stays sharp
    // beside the heading on a dense display.
    icon->setPixmap(warningIcon(18, devicePixelRatioF()).pixmap(18, 18));
    QLabel* title = bold(QStringLiteral("Phrase mismatch"), this, 1.08);
    tint(title, attentionOrange);
    heading->addWidget(icon);
    heading->addWidget(title);
    heading->addStretch(1);
    column->addLayout(heading);

    const QString name = qtText(row.title);
    column->addWidget(sheetParagraph(QStringLiteral("The Recovery Phrase on ") + qtText(PlatformWords::thisComputer) +
                                         QStringLiteral(" is not the one ") + name +
                                         QStringLiteral("'s custodians recorded. Archives already made here still open here, but no new "
                                                        "ones can be made under ") +
                                         name + QStringLiteral(" until the phrases agree."),
                                     this, 1.0, false));
    column->addWidget(sheetParagraph(QStringLiteral("Creating another phrase never fixes this \u2014 it is what caused it. Compare the two "
                                                    "codes below with the other custodian: the computer whose code does not match the one "
                                                    "they all recorded is the one holding the wrong phrase."),
                                     this, 0.95, true));

    auto* codes = new QVBoxLayout;
    codes->setSpacing(6);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.95);
    // Puts the label, two spaces and the code into one selectable line. A missing code is written
    // as "unavailable", so both lines are present even when only one side is known, and nobody
    // takes a single code for the pair.
    auto codeLine = [&](const QString& label, const std::optional<std::string>& code, const char* objectName) {
        const QString line = label + QStringLiteral("  ") + (code ? qtText(*code) : QStringLiteral("unavailable"));
        QLabel* value = plain(line, this, 1.0, false, false);
        value->setObjectName(objectName);
        value->setFont(mono);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        codes->addWidget(value);
    };
    codeLine(QStringLiteral("On ") + qtText(PlatformWords::thisComputer), localCode, "mismatch-local-code");
    codeLine(QStringLiteral("Recorded by custodians"), expectedCode, "mismatch-expected-code");
    column->addLayout(codes);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* done = button(QStringLiteral("Done"), this);
    done->setObjectName("mismatch-done");
    done->setDefault(true);
    done->setAutoDefault(true);
    buttons->addWidget(done);
    column->addLayout(buttons);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    KeyboardAccess::assignMnemonics(*this);
}

// ---- The window's column

RecoveryWindowContent::RecoveryWindowContent(std::shared_ptr<RecoveryModel> model, std::shared_ptr<PersonalRecoveryControlModel> ceremony,
                                             std::shared_ptr<PresenceModel> presence, OpenWindow openWindow, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), ceremony_(std::move(ceremony)), presence_(std::move(presence)),
      openWindow_(std::move(openWindow)) {
    setObjectName("recovery-content");
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);
    // The models are shared and may outlive this widget. Each observer locks this reference before
    // it touches `this`, so a late notification returns without effect.
    std::weak_ptr<bool> alive = alive_;
    model_->addObserver([this, alive] {
        if (alive.lock()) rebuild();
    });
    // A null ceremony is accepted: begin() then returns at once, and the page treats no ceremony
    // as active.
    if (ceremony_)
        ceremony_->addObserver([this, alive] {
            if (alive.lock()) ceremonyChanged();
        });
    // A phrase recorded or created from another window (Protected Files) shows here at once.
    PersonalRecoveryControlModel::addRunEndObserver(alive_, [model = std::weak_ptr<RecoveryModel>(model_)] {
        // This observer is registered with the class and not with one ceremony object, which is
        // how it hears of runs started elsewhere. It holds the model weakly, so the registration
        // does not keep the model alive.
        if (const auto shown = model.lock()) shown->refresh();
    });
    // The first page is drawn here from whatever the model holds now; without it the widget would
    // stay empty until the first notification.
    rebuild();
}

void RecoveryWindowContent::attachBackupHealth(std::shared_ptr<RecoveryBackupHealthModel> health) {
    // Without a health model the page has no backup rows, and the headline keeps the verdict's own
    // words.
    if (!health) return;
    backupHealth_ = health;
    // The headline follows each check; a rebuild of the page starts none.
    std::weak_ptr<bool> alive = alive_;
    health->addObserver([this, alive] {
        if (alive.lock()) rebuild();
    });
    // Hidden until the next page takes it in: each check's rebuild does.
    backupSection_ = new RecoveryBackupHealthSection(health, this);
    backupSection_->hide();
    // Attached to a window already shown: its show's check has passed.
    if (isVisible()) health->check();
}

void RecoveryWindowContent::attachRestoreReach(std::shared_ptr<RecoveryRestoreReachModel> reach) {
    if (!reach) return;
    restoreReach_ = reach;
    std::weak_ptr<bool> alive = alive_;
    reach->addObserver([this, alive] {
        if (alive.lock()) rebuild();
    });
    // What a restore brings back and leaves behind can be shown as soon as the model is attached,
    // so the page is redrawn before any check. The check itself starts here only if the window is
    // visible; otherwise showEvent() starts it.
    rebuild();
    if (isVisible()) reach->check();
}

// Each show asks the attached models to look again, and their observers redraw the page, so
// rebuild() is not called here. Qt also sends a show event when a minimized window is restored, so
// this can run more than once for one opening.
void RecoveryWindowContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->refresh();
    if (backupHealth_) backupHealth_->check();
    if (restoreReach_) restoreReach_->check();
}

void RecoveryWindowContent::begin(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& domain) {
    if (!ceremony_) return;
    // Each ceremony this page starts comes through here and is given the same presence model. The
    // domain is empty for setting up and restoring personal recovery, and names the chosen row's
    // domain for creating or recording a phrase.
    ceremony_->begin(purpose, domain, presence_);
    // A ceremony that did not start ends here; one that did is refreshed for when it ends.
    if (!ceremony_->isActive()) model_->refresh();
}

void RecoveryWindowContent::ceremonyChanged() {
    const bool active = ceremony_->isActive();
    // Only the step from active to inactive counts as an end, because the ceremony may notify many
    // times during a run. Calls that see active, active, inactive refresh once, on the third.
    if (wasActive_ && !active) {
        model_->refresh();
        if (backupHealth_) backupHealth_->check();
        if (restoreReach_) restoreReach_->check();
    }
    wasActive_ = active;
    // Redrawn on each notification, not just at the end: the enabled state of the action buttons
    // and the status line under Details are both read from the ceremony.
    rebuild();
    // The flag allows one alert at a time. The error message stays set until the alert is
    // dismissed, so without the flag each further notification meanwhile would open another alert
    // on top.
    if (ceremony_->errorMessage() && !alertShown_) {
        alertShown_ = true;
        auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Recovery"), qtText(*ceremony_->errorMessage()),
                                      QMessageBox::NoButton, this);
        alert->setObjectName("recovery-alert");
        alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        WindowParts::windowModal(*alert);
        std::weak_ptr<bool> alive = alive_;
        connect(alert, &QMessageBox::finished, this, [this, alive] {
            if (!alive.lock()) return;
            alertShown_ = false;
            // Dismissing the alert clears the message it showed.
            if (ceremony_) ceremony_->clearErrorMessage();
        });
        alert->open();
    }
}

void RecoveryWindowContent::showRecordSheet(const RecordingTarget& target) {
    std::vector<RecoveryDomainRow> candidates;
    // A domain the model still knows gives exactly one candidate, so the sheet names it. With no
    // domain, or one whose row is no longer there, the sheet offers the domains that have no local
    // root.
    std::optional<RecoveryDomainRow> row = target.domain ? model_->row(*target.domain) : std::nullopt;
    if (row)
        candidates.push_back(*row);
    else
        candidates = model_->domainsWithoutLocalRoot();
    // The sheet's parent is this widget and not the page, so a rebuild while it is open leaves it
    // in place.
    auto* sheet = new RecordPhraseSheet(std::move(candidates), ceremony_ && ceremony_->isActive(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<bool> alive = alive_;
    sheet->onRecord = [this, alive](const RecoveryDomainRow& chosen) {
        if (alive.lock()) begin(RecoveryIsolationPurpose::recordPhrase, chosen.domain);
    };
    connect(sheet, &QDialog::finished, this, [this, alive] {
        if (alive.lock()) sheet_ = nullptr;
    });
    // open() returns at once and the answer comes through the callbacks, so they capture what they
    // need by value. The finished handler resets this pointer because the sheet deletes itself
    // once closed.
    sheet_ = sheet;
    sheet->open();
}

void RecoveryWindowContent::showMismatchSheet(const RecoveryDomainRow& row) {
    std::optional<std::string> local;
    std::optional<std::string> expected;
    // A mismatch supplies both codes and a ready row the local one alone. For any other kind both
    // stay empty, and the sheet then writes "unavailable" for them.
    if (row.custody.kind == RecoveryCustody::Case::mismatch) {
        local = codeOf(row.custody.local);
        expected = codeOf(row.custody.expected);
    } else if (row.custody.kind == RecoveryCustody::Case::ready) {
        local = codeOf(row.custody.local);
    }
    auto* sheet = new MismatchExplanationSheet(row, local, expected, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<bool> alive = alive_;
    connect(sheet, &QDialog::finished, this, [this, alive] {
        if (alive.lock()) sheet_ = nullptr;
    });
    sheet_ = sheet;
    sheet->open();
}

QWidget* RecoveryWindowContent::exceptionRow(const RecoveryDomainRow& row, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* names = new QWidget(line);
    auto* nameColumn = flushColumn(names, 1);
    nameColumn->addWidget(plain(qtText(row.title), names));
    if (row.organizationName) nameColumn->addWidget(plain(qtText(*row.organizationName), names, 0.85, true));

    const bool active = ceremony_ && ceremony_->isActive();
    QWidget* trailing = nullptr;
    const QString name = qtText(row.title);
    // The order of these tests decides what is shown: a retired row reads "Retired" whatever its
    // custody is. The last branch takes all that is left, including a domain that is not set up
    // but may not create a phrase; recording an existing one is then the only offer.
    if (row.isRetired) {
        trailing = plain(QStringLiteral("Retired"), line, 1.0, true, false);
    } else if (row.custody.kind == RecoveryCustody::Case::ready) {
        trailing = plain(QStringLiteral("Ready"), line, 1.0, true, false);
    } else if (row.custody.kind == RecoveryCustody::Case::mismatch) {
        QPushButton* mismatch = button(QStringLiteral("Phrase mismatch"), line);
        mismatch->setIcon(warningIcon(16, devicePixelRatioF()));
        tint(mismatch, attentionOrange);
        mismatch->setAccessibleName(QStringLiteral("Phrase mismatch, ") + name);
        // The row is captured by value, because the click comes long after rebuild() has returned
        // and the list it was read from is gone.
        connect(mismatch, &QPushButton::clicked, this, [this, row] { showMismatchSheet(row); });
        trailing = mismatch;
    } else if (row.custody.kind == RecoveryCustody::Case::notSetUp && row.mayCreate) {
        QPushButton* create = button(QStringLiteral("Set up phrase"), line);
        create->setAccessibleName(QStringLiteral("Set up phrase, ") + name);
        // Disabled while a ceremony runs. The ceremony's next notification after the end rebuilds
        // the page, and the new button is enabled again.
        create->setEnabled(!active);
        connect(create, &QPushButton::clicked, this,
                [this, domain = row.domain] { begin(RecoveryIsolationPurpose::createPhrase, domain); });
        trailing = create;
    } else {
        QPushButton* record = button(QStringLiteral("Record existing phrase"), line);
        record->setAccessibleName(QStringLiteral("Record existing phrase, ") + name);
        record->setEnabled(!active);
        connect(record, &QPushButton::clicked, this, [this, domain = row.domain] { showRecordSheet(RecordingTarget{domain}); });
        trailing = record;
    }
    // The name is built from the row's id, so it is the same on the next page and rebuild() can
    // find the control again. For a row with id "x" it is "exception-x", whichever of the branches
    // made the widget.
    trailing->setObjectName(qtText("exception-" + row.id()));
    auto* layout = trailingRow(names, trailing);
    line->setLayout(layout);
    return line;
}

QWidget* RecoveryWindowContent::quietRow(const RecoveryDomainRow& row, int indent, QWidget* parent) {
    auto* line = new QWidget(parent);
    QLabel* title = plain(qtText(row.title), line, 1.0, row.isRetired);
    QLabel* status = plain(qtText(row.statusText()), line, 1.0, true, false);
    status->setObjectName(qtText("status-" + row.id()));
    auto* layout = trailingRow(title, status);
    // Replaces the zero margins that trailingRow() set: a project under an organization's heading
    // is given 16, every other row 0.
    layout->setContentsMargins(indent, 0, 0, 0);
    line->setLayout(layout);
    // Names the whole line, for example "Title: status", so that assistive tools can read the two
    // labels as one fact.
    line->setAccessibleName(qtText(row.title) + QStringLiteral(": ") + qtText(row.statusText()));
    return line;
}

QWidget* RecoveryWindowContent::allProjects(QWidget* parent) {
    auto* body = new QWidget(parent);
    auto* column = flushColumn(body, 12);
    column->addWidget(quietRow(model_->personalRow(), 0, body));

    const auto sections = model_->organizationSections();
    for (const RecoveryOrganizationRow& section : sections) {
        auto* block = new QWidget(body);
        auto* blockColumn = flushColumn(block, 6);
        QPushButton* manage = button(QString::fromUtf8("Manage\u2026"), block, true);
        manage->setAccessibleName(QString::fromUtf8("Manage\u2026 ") + qtText(section.title));
        // The id is captured by value, since `section` belongs to a list local to this call. The
        // shared selection is set before the window is opened, so the organization is already
        // chosen when it appears.
        connect(manage, &QPushButton::clicked, this, [this, id = section.id] {
            OrganizationAdminSelection::shared().setOrganizationId(id);
            if (openWindow_) openWindow_("organization-admin", "Organizations");
        });
        auto* heading = trailingRow(bold(qtText(section.title), block, 1.0), manage);
        blockColumn->addLayout(heading);
        for (const RecoveryDomainRow& row : section.projectRows) blockColumn->addWidget(quietRow(row, 16, block));
        column->addWidget(block);
    }
    // A block of rows under its heading (none without a title), left out when it has no rows.
    auto addRows = [&](const std::vector<RecoveryDomainRow>& rows, const QString& title, bool dimmed) {
        if (rows.empty()) return;
        auto* block = new QWidget(body);
        auto* blockColumn = flushColumn(block, 6);
        if (!title.isEmpty()) {
            QLabel* heading = bold(title, block, 1.0);
            if (dimmed) heading->setForegroundRole(QPalette::PlaceholderText);
            blockColumn->addWidget(heading);
        }
        for (const RecoveryDomainRow& row : rows) blockColumn->addWidget(quietRow(row, 0, block));
        column->addWidget(block);
    };
    // Without organization sections there is nothing these rows could be "other" than, so the
    // title is empty and addRows() leaves the heading out.
    addRows(model_->unownedSectionRows(), sections.empty() ? QString() : QStringLiteral("Other projects"), false);
    addRows(model_->retiredRows(), QStringLiteral("Retired"), true);
    return body;
}

QWidget* RecoveryWindowContent::detailsBody(QWidget* parent) {
    auto* body = new QWidget(parent);
    auto* column = flushColumn(body, 8);
    const double callout = 0.95;
    column->addWidget(plain(QStringLiteral("Your Recovery Phrase protects your own files. A Project Recovery Phrase is shared by that "
                                           "project's equal custodians and protects only that project's files. They are independent."),
                            body, callout, true));
    // The introduction and the list stand or fall together: with no codes neither is added, so no
    // heading is left over an empty list.
    const auto codes = model_->checkCodeRows();
    if (!codes.empty()) {
        auto* list = new QVBoxLayout;
        list->setSpacing(2);
        list->addWidget(plain(QString::fromUtf8("Check codes \u2014 read one out to confirm two computers hold the same phrase."), body,
                              callout, true));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(font().pointSizeF() * callout);
        for (const RecoveryCheckCodeRow& code : codes) {
            QLabel* line = plain(qtText(code.title) + QStringLiteral("  ") + qtText(code.code), body, 1.0, true, false);
            line->setFont(mono);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            list->addWidget(line);
        }
        column->addLayout(list);
    }
    // The failure's sentence stands under the headline, where it is seen without opening anything;
    // only the cause, when there is one, goes here.
    if (const auto& failure = model_->inventoryFailure(); failure && failure->cause) {
        QLabel* cause = plain(QStringLiteral("Phrase records could not be read: ") + qtText(*failure->cause), body, callout, true);
        cause->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(cause);
    }
    // What a restore brings back, and the credentials stored here that it would leave behind.
    if (restoreReach_) {
        QLabel* back = plain(qtText(RecoveryRestoreReachModel::comesBack()), body, callout, true);
        back->setObjectName("recovery-restore-brings-back");
        column->addWidget(back);
        QLabel* behind = plain(qtText(RecoveryRestoreReachModel::staysBehind()), body, callout, true);
        behind->setObjectName("recovery-restore-stays-behind");
        column->addWidget(behind);
        // Left out when the model names no stored credentials. Unlike the two general texts above
        // it, this line is not dimmed, as it speaks of what is actually on this computer.
        if (const auto& stored = restoreReach_->storedLeftBehind()) {
            QLabel* named = plain(qtText(*stored), body, callout, false);
            named->setObjectName("recovery-restore-stored-behind");
            column->addWidget(named);
        }
    }
    if (ceremony_ && ceremony_->statusMessage()) {
        QLabel* status = plain(qtText(*ceremony_->statusMessage()), body, callout, true);
        status->setObjectName("recovery-ceremony-status");
        column->addWidget(status);
    }
    return body;
}

void RecoveryWindowContent::rebuild() {
    // A refresh that lands while the backup menu is open waits for it: rebuilt now, the menu would
    // vanish and the key meant for it would reach whatever control has the focus then.
    if (openMenu_ != nullptr && openMenu_->isVisible()) {
        rebuildPending_ = true;
        return;
    }
    // However many calls were put off, one rebuild answers them all, because the page is drawn
    // from the models' present state and not from what each notification brought.
    rebuildPending_ = false;
    // The focused control is found again by its object name and accessible name after the rebuild.
    QString focusedName;
    QString focusedAccessible;
    // Only a focus inside the old page is remembered. If it is in a sheet or another window, both
    // names stay empty and the search at the end is skipped, so the rebuild does not pull the
    // focus away.
    if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && column_ != nullptr && column_->isAncestorOf(focused)) {
        focusedName = focused->objectName();
        focusedAccessible = focused->accessibleName();
    }
    // The backup section outlives the page it sits in.
    if (backupSection_ != nullptr && backupSection_->parentWidget() != this) {
        // Taken back before the old page is dropped: left as its child, the section would be
        // deleted with it while backupSection_ still pointed there.
        backupSection_->hide();
        backupSection_->setParent(this);
    }
    if (column_ != nullptr) {
        outer_->removeWidget(column_);
        // Deferred because rebuild() can run inside a click handler of this very page: a button
        // calls begin(), the ceremony notifies, and ceremonyChanged() comes here before the
        // handler has returned. Deleting at once would destroy the button in the middle of its own
        // signal.
        column_->deleteLater();
    }
    QScrollArea* scroll = WindowParts::downwardScroll(this, "recovery-scroll");
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    const bool active = ceremony_ && ceremony_->isActive();
    const RecoveryVerdict verdict = model_->verdict();

    // Verdict.
    auto* verdictBox = new QVBoxLayout;
    verdictBox->setSpacing(4);
    verdictBox->addWidget(plain(QStringLiteral("Recovery"), page, 0.95, true));
    auto* headlineRow = new QHBoxLayout;
    headlineRow->setSpacing(8);
    auto* mark = new QLabel(page);
    mark->setObjectName("recovery-verdict-mark");
    // Personal recovery's folders are no Recovery Phrase, but a computer whose items they hold is
    // not one on which recovery is not set up; its mark is the good one while nothing needs doing.
    std::string headlineText = verdict.headline();
    bool good = verdict.kind == RecoveryVerdict::Case::recoverable;
    // Only a "not set up" verdict can give way to the backup's headline. Any other verdict keeps
    // its own words and mark, and so does this one when setUpHeadline() is empty.
    if (verdict.kind == RecoveryVerdict::Case::notSetUp && backupHealth_) {
        if (const std::optional<std::string> personal = backupHealth_->setUpHeadline()) {
            headlineText = *personal;
            good = backupHealth_->isSetUpAndWhole();
        }
    }
    mark->setPixmap(badge(good, 22, devicePixelRatioF()));
    QLabel* headline = bold(qtText(headlineText), page, 1.4);
    headline->setObjectName("recovery-headline");
    headlineRow->addWidget(mark, 0, Qt::AlignVCenter);
    headlineRow->addWidget(headline, 1);
    verdictBox->addLayout(headlineRow);
    if (const auto& failure = model_->inventoryFailure()) {
        QLabel* sentence = plain(qtText(failure->sentence), page, 0.95);
        tint(sentence, attentionOrange);
        verdictBox->addWidget(sentence);
    }
    column->addLayout(verdictBox);

    // Exceptions.
    const auto exceptions = model_->exceptionRows();
    if (!exceptions.empty()) {
        auto* list = new QVBoxLayout;
        list->setSpacing(8);
        for (const RecoveryDomainRow& row : exceptions) list->addWidget(exceptionRow(row, page));
        column->addLayout(list);
    }

    // Recording an existing phrase, from the window as a whole.
    if (!model_->domainsWithoutLocalRoot().empty()) {
        QPushButton* setUp =
            button(QStringLiteral("Set up ") + qtText(PlatformWords::thisComputer) + QString::fromUtf8(" from a Recovery Phrase\u2026"),
                   page, true);
        setUp->setObjectName("recovery-set-up-from-phrase");
        // The empty target carries no domain, so the sheet offers the domains without a local
        // root, read from the model at the moment of the click.
        connect(setUp, &QPushButton::clicked, this, [this] { showRecordSheet(RecordingTarget{}); });
        column->addWidget(setUp, 0, Qt::AlignLeft);
    }

    // All projects.
    if (!model_->projectRows().empty()) {
        // The count covers projectRows() alone: with three of them it reads "All projects (3)",
        // and the personal line at the top of the group is not counted.
        const QString label = QStringLiteral("All projects (%1)").arg(model_->projectRows().size());
        column->addWidget(disclosure(label, allProjectsExpanded_, allProjects(page), page, "recovery-all-projects"));
    }

    // Takes up the spare height, so the actions and everything after them sit at the bottom when
    // the page is taller than its content.
    column->addStretch(1);

    // Actions.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    QPushButton* files = button(QString::fromUtf8("Protected Files\u2026"), page);
    files->setObjectName("recovery-protected-files");
    connect(files, &QPushButton::clicked, this, [this] {
        if (openWindow_) openWindow_("protected-files", "Protected Files");
    });
    QPushButton* organizations = button(QString::fromUtf8("Organizations\u2026"), page);
    organizations->setObjectName("recovery-organizations");
    connect(organizations, &QPushButton::clicked, this, [this] {
        // Clears the shared selection first. Otherwise the organization chosen by an earlier
        // "Manage…" click would still be selected when the window opens from here.
        OrganizationAdminSelection::shared().setOrganizationId(std::nullopt);
        if (openWindow_) openWindow_("organization-admin", "Organizations");
    });
    QPushButton* backup = button(QStringLiteral("Recovery backup"), page);
    backup->setObjectName("recovery-backup");
    auto* menu = new QMenu(backup);
    menu->addAction(QString::fromUtf8("Set Up Personal Recovery\u2026"), this,
                    [this] { begin(RecoveryIsolationPurpose::enrollPersonal, std::nullopt); });
    menu->addAction(QStringLiteral("Restore ") + qtText(PlatformWords::thisComputer) + QString::fromUtf8("\u2026"), this,
                    [this] { begin(RecoveryIsolationPurpose::restorePersonal, std::nullopt); });
    KeyboardAccess::assignMnemonics(*menu);
    backup->setMenu(menu);
    std::weak_ptr<bool> menuAlive = alive_;
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        openMenu_ = menu;
        // It opens at its first entry, so that the arrows and Return work at once.
        if (!menu->actions().isEmpty()) menu->setActiveAction(menu->actions().first());
    });
    connect(menu, &QMenu::aboutToHide, this, [this, menuAlive] {
        // Cleared at once, so that a rebuild caused by the chosen entry itself is carried out and
        // not put off again.
        openMenu_ = nullptr;
        // After the chosen entry has run: the menu hides before its action triggers.
        QTimer::singleShot(0, this, [this, menuAlive] {
            // The chosen entry may already have rebuilt the page and thereby cleared the flag;
            // this then does nothing. The widget is also this timer's context, so the call is
            // dropped if it is destroyed first.
            if (menuAlive.lock() && rebuildPending_) rebuild();
        });
    });
    // Both entries of the menu start a ceremony, so the whole button is disabled while one is
    // running.
    backup->setEnabled(!active);
    actions->addWidget(files);
    actions->addWidget(organizations);
    actions->addStretch(1);
    actions->addWidget(backup);
    column->addLayout(actions);
    // The two sets of 24 words, told apart where a person chooses between them.
    QLabel* wordSets = plain(QStringLiteral("Recovery backup makes its own 24 words, the backup's words: with an encrypted copy they "
                                            "restore ") +
                                 qtText(PlatformWords::thisComputers) +
                                 QStringLiteral(" items. A Recovery Phrase (\u201cSet up phrase\u201d) is another set: it opens "
                                                "archives and project custody. Neither opens what the other does."),
                             page, 0.9, true);
    wordSets->setObjectName("recovery-word-sets");
    column->addWidget(wordSets);
    // A second setup replaces this computer's vault: say what becomes of the earlier words.
    QLabel* renewal = plain(qtText(RecoveryModel::personalRenewalNote), page, 0.92, true);
    renewal->setObjectName("recovery-backup-renewal");
    column->addWidget(renewal);

    // The backup folders' rows, inside the page and read in its order.
    if (backupSection_ != nullptr) {
        // Adding the section to this layout makes it a child of the new page. It was hidden
        // explicitly when it was attached or taken back, so it has to be shown explicitly as well.
        column->addWidget(backupSection_);
        backupSection_->show();
    }

    // Details.
    column->addWidget(disclosure(QStringLiteral("Details"), detailsExpanded_, detailsBody(page), page, "recovery-details"));

    // The scroll area owns the page from here on, so deleting column_ at the next rebuild also
    // deletes the page and its controls.
    scroll->setWidget(page);
    column_ = scroll;
    outer_->insertWidget(0, scroll);
    KeyboardAccess::assignMnemonics(*page);

    // The focus returns only to an enabled control whose two names both match. The "Manage…"
    // buttons have no object name and are told apart by the accessible name alone. If a row's
    // button has turned from "Set up phrase" into "Phrase mismatch", its object name still matches
    // but its accessible name does not, so a key press meant for the old action does not reach the
    // new one.
    if (!focusedName.isEmpty() || !focusedAccessible.isEmpty()) {
        for (QWidget* candidate : page->findChildren<QWidget*>())
            if (candidate->objectName() == focusedName && candidate->accessibleName() == focusedAccessible && candidate->isEnabled()) {
                candidate->setFocus();
                break;
            }
    }
}

}  // namespace vantle
