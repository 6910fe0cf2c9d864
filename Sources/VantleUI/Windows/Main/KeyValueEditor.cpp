/*
 * Builds the editing pane for a project's secret fields: an optional request header, a title, one
 * row for each filtered field and a footer with the actions. The model's secretIntakeDesk() holds
 * the values, and the widgets are a view of it. Typing and button presses go to the desk, and the
 * result appears when KeyValueEditor::refresh() next runs. That refresh passes down to the header
 * and rows, and replaces the rows only when the fields themselves differ. Text taken out of a box
 * as UTF-8 is wiped as soon as it has been compared or handed on.
 */
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Windows/Main/KeyValueEditor.h"

#include "Vantle/Requests/RequestedFieldResolver.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleUI/Shell/QtWipe.h"
#include "VantleUI/Windows/Main/MainWidgets.h"

#include <QByteArray>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

namespace vantle {

namespace {

// Whether the box already shows the model's value, so that a refresh leaves the person's cursor be.
bool sameText(const QString& shown, const SecretBytes* value) {
    // The comparison is on UTF-8 bytes, not characters: "é" is one character in the box but two
    // bytes here. A missing value counts as empty, so a null pointer and a zero-length value both
    // match an empty box.
    QByteArray bytes = shown.toUtf8();
    const std::size_t size = value ? value->size() : 0;
    // The size test comes first and guards the rest: `value` can be null only when size is 0, and
    // then neither data() nor memcmp is reached.
    const bool same =
        static_cast<std::size_t>(bytes.size()) == size && (size == 0 || std::memcmp(bytes.constData(), value->data(), size) == 0);
    // The temporary copy holds the secret in plain form, so it is wiped on both outcomes, which is
    // why the result is stored before returning.
    wipeBytes(bytes);
    return same;
}

// Orange and green are fixed, while secondary leaves the switch and is derived from the palette's
// text colour at 65% opacity, so it follows a light or dark theme.
QColor stateColour(MainView::StateColour colour, const QPalette& palette) {
    switch (colour) {
    case MainView::StateColour::orange: return QColor(0xD9, 0x6C, 0x00);
    case MainView::StateColour::green: return QColor(0x1E, 0x8E, 0x3E);
    case MainView::StateColour::secondary: break;
    }
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(0.65);
    return text;
}

// Turns a symbol name into a text character that can sit in a label and take its colour. A name
// not listed here falls through to the last glyph, so a new state symbol needs its own line to
// look different.
QString stateGlyph(const std::string& symbol) {
    if (symbol == "pencil.circle.fill") return QString::fromUtf8("\u25CF");
    if (symbol == "checkmark.circle.fill") return QString::fromUtf8("\u2714");
    if (symbol == "ellipsis.circle") return QString::fromUtf8("\u22EF");
    return QString::fromUtf8("\u25CC");
}

// Plain text matters for the request's headline, reason and target: markup inside them is
// displayed as typed and not interpreted by QLabel.
QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// ---- Request header -----------------------------------------------------------------------------

AgentRequestContext::AgentRequestContext(QWidget* parent) : QWidget(parent) {
    // The tint is the highlight colour at 8% opacity, set as this widget's Window colour. It is
    // painted only because autoFillBackground is on.
    setObjectName("agent-request-context");
    setAutoFillBackground(true);
    QPalette tinted = palette();
    QColor tint = palette().color(QPalette::Highlight);
    tint.setAlphaF(0.08);
    tinted.setColor(QPalette::Window, tint);
    setPalette(tinted);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    const int side = QFontMetrics(MainView::styledFont(MainView::TextStyle::title3)).height();
    icon->setPixmap(MainView::symbolIcon("sparkles").pixmap(side, side));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    headline_ = wrappedLabel({}, this);
    headline_->setObjectName("request-header-headline");
    headline_->setFont(MainView::styledFont(MainView::TextStyle::headline));
    reason_ = wrappedLabel({}, this);
    reason_->setObjectName("request-header-reason");
    reason_->setFont(MainView::styledFont(MainView::TextStyle::callout));
    target_ = wrappedLabel({}, this);
    target_->setObjectName("request-header-target");
    target_->setFont(MainView::styledFont(MainView::TextStyle::caption, false, true));
    MainView::setSecondary(target_);
    keyId_ = wrappedLabel({}, this);
    keyId_->setObjectName("request-header-key-id");
    keyId_->setFont(MainView::styledFont(MainView::TextStyle::caption, false, true));
    MainView::setSecondary(keyId_);
    for (QLabel* label : {headline_, reason_, target_, keyId_}) column->addWidget(label);
    row->addLayout(column, 1);
}

// Places the header and a divider below it straight into the caller's column. The divider is a
// sibling and not a child, so hiding the header does not hide it; follow() has to switch both.
AgentRequestContext::AgentRequestContext(QWidget* view, QVBoxLayout* column) : AgentRequestContext(view) {
    column->addWidget(this);
    divider_ = MainView::divider(view);
    column->addWidget(divider_);
}

// Without a request the header hides and returns early, leaving the old texts in the hidden
// labels; show() overwrites them before they are seen again. The keys come from the selected
// fields, not the filtered ones that the rows use.
void AgentRequestContext::follow(const SecretIntakeDesk& desk) {
    const auto& request = desk.request();
    setVisible(request.has_value());
    if (divider_) divider_->setVisible(request.has_value());
    if (!request) return;
    std::vector<std::string> keys;
    for (const SecretCatalogField& field : desk.selectedFields()) keys.push_back(field.key);
    show(*request, keys);
}

// The key id line is optional: without one its label is hidden and emptied, and the spoken summary
// ends at the target. With lines A, B, C and id D the summary reads "A. B. C. D".
void AgentRequestContext::show(const AgentSecretRequest& request, const std::vector<std::string>& keys) {
    lines_ = MainView::requestHeader(request, keys);
    headline_->setText(MainView::fromStd(lines_.headline));
    reason_->setText(MainView::fromStd(lines_.reason));
    target_->setText(MainView::fromStd(lines_.target));
    keyId_->setVisible(lines_.currentKeyId.has_value());
    keyId_->setText(MainView::fromStd(lines_.currentKeyId.value_or("")));
    // One element for assistive technology, reading the lines in order.
    QString summary = MainView::fromStd(lines_.headline + ". " + lines_.reason + ". " + lines_.target);
    if (lines_.currentKeyId) summary += ". " + MainView::fromStd(*lines_.currentKeyId);
    setAccessibleName(summary);
}

// ---- Secret box ---------------------------------------------------------------------------------

SecretLineEdit::SecretLineEdit(QWidget* parent) : SecretTextField(parent) {
    // A box starts masked, with the context menu and text dragging turned off, which closes two
    // ways for the text to leave it. Showing the text is left to setShown().
    setEchoMode(QLineEdit::Password);
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(false);
    // A shown value is plain text, and selecting plain text would hand it to the X selection
    // (which any client may read); selection is undone as soon as it begins.
    QObject::connect(this, &QLineEdit::selectionChanged, this, [this] {
        // deselect() emits selectionChanged again, but by then nothing is selected, so the second
        // call does nothing and the recursion ends. A selection in a masked box is left alone.
        if (echoMode() == QLineEdit::Normal && hasSelectedText()) deselect();
    });
}

void SecretLineEdit::setShown(bool shown) {
    const EchoMode mode = shown ? QLineEdit::Normal : QLineEdit::Password;
    // Refreshes call this repeatedly with the same state. Returning here keeps them from dropping
    // a selection the person has made in a masked box.
    if (echoMode() == mode) return;
    // The selection must go before the mode changes. One made while masked would otherwise stay
    // selected as the text becomes plain, and the selectionChanged handler would not run because
    // the selection itself had not changed.
    deselect();
    setEchoMode(mode);
}

// ---- Row ----------------------------------------------------------------------------------------

KeyValueRow::KeyValueRow(std::shared_ptr<VaultModel> model, SecretCatalogField field, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), field_(std::move(field)) {
    // The row keeps its own copy of the field, and the button handlers and refresh() look
    // everything up through it. A changed field therefore needs a new row, which the editor's
    // refresh() takes care of.
    setObjectName("key-value-row");
    setProperty("fieldId", MainView::fromStd(field_.id));
    setFixedHeight(56);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* keyColumn = new QWidget(this);
    // The 320 width here and the 14 left margin of the value column match the KEY and VALUE TO
    // SEND headings in the editor; change them together or the columns no longer line up.
    keyColumn->setFixedWidth(320);
    auto* keyLayout = new QVBoxLayout(keyColumn);
    keyLayout->setContentsMargins(0, 0, 8, 0);
    keyLayout->setSpacing(2);
    auto* keyLine = new QHBoxLayout;
    keyLine->setSpacing(8);
    key_ = new MainView::ElidedLabel(Qt::ElideMiddle, keyColumn);
    key_->setObjectName("row-key");
    key_->setFont(MainView::styledFont(MainView::TextStyle::body, false, true));
    optional_ = new QLabel("optional", keyColumn);
    optional_->setObjectName("row-optional");
    optional_->setFont(MainView::styledFont(MainView::TextStyle::caption2));
    MainView::setSecondary(optional_, true);
    keyLine->addWidget(key_, 0);
    keyLine->addWidget(optional_);
    keyLine->addStretch(1);
    keyLayout->addLayout(keyLine);
    auto* stateLine = new QHBoxLayout;
    stateLine->setSpacing(4);
    stateGlyph_ = new QLabel(keyColumn);
    stateGlyph_->setFont(MainView::styledFont(MainView::TextStyle::caption2));
    stateText_ = new QLabel(keyColumn);
    stateText_->setObjectName("row-state");
    stateText_->setFont(MainView::styledFont(MainView::TextStyle::caption2));
    stateLine->addWidget(stateGlyph_);
    stateLine->addWidget(stateText_);
    stateLine->addStretch(1);
    keyLayout->addLayout(stateLine);
    row->addWidget(keyColumn);
    row->addWidget(MainView::divider(this, true));

    auto* valueColumn = new QHBoxLayout;
    valueColumn->setContentsMargins(14, 0, 0, 0);
    valueColumn->setSpacing(10);
    value_ = new SecretLineEdit(this);
    value_->setObjectName("row-value");
    value_->setAccessibleName(MainView::fromStd(field_.key + " value"));
    value_->setMinimumWidth(60);
    // textEdited fires for the person's edits but not for setText(). With textChanged, the
    // setText() in refresh() would send the model's own value back to it.
    QObject::connect(value_, &QLineEdit::textEdited, this, [this](const QString& text) { edited(text); });
    valueColumn->addWidget(value_, 1);

    generate_ = new QPushButton("Generate", this);
    generate_->setObjectName("row-generate");
    generate_->setIcon(MainView::symbolIcon("wand.and.stars"));
    generate_->setToolTip(QString::fromStdString(MainView::generateTooltip));
    generate_->setFont(MainView::styledFont(MainView::TextStyle::caption));
    generate_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Generate, Reveal and Copy only call the desk. The row does not touch its own box or icons
    // here; they change when refresh() reads the desk again.
    QObject::connect(generate_, &QPushButton::clicked, this, [this] { model_->secretIntakeDesk()->generate(field_); });
    valueColumn->addWidget(generate_);

    // Reveal, Copy and the footer's Save or Send take only the person's own pointer or key.
    eye_ = new PersonalToolButton(this);
    eye_->setObjectName("row-reveal");
    eye_->setAutoRaise(true);
    QObject::connect(eye_, &PersonalToolButton::chosen, this, [this] { model_->secretIntakeDesk()->toggleReveal(field_); });
    valueColumn->addWidget(eye_);

    copy_ = new PersonalToolButton(this);
    copy_->setObjectName("row-copy");
    copy_->setAutoRaise(true);
    copy_->setToolTip(QString::fromStdString(MainView::copyTooltip));
    MainView::applySymbol(copy_, "doc.on.doc", "Copy");
    // The icon buttons are read out with the key they act on.
    copy_->setAccessibleName(MainView::fromStd("Copy " + field_.key));
    QObject::connect(copy_, &PersonalToolButton::chosen, this, [this] { model_->secretIntakeDesk()->copy(field_); });
    valueColumn->addWidget(copy_);
    row->addLayout(valueColumn, 1);
    refresh();
}

// Moves typed text into the desk as SecretBytes. The UTF-8 copy is wiped before setValue() runs,
// so it is not left in memory during whatever that call sets off. An emptied box sends a
// zero-length value and does not remove the entry.
void KeyValueRow::edited(const QString& text) {
    QByteArray bytes = text.toUtf8();
    SecretBytes value(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    wipeBytes(bytes);
    model_->secretIntakeDesk()->setValue(std::move(value), field_);
}

void KeyValueRow::refresh() {
    // All display decisions for the row come from this one computed state; the code below applies
    // it and decides only whether the text in the box must be replaced.
    state_ = MainView::keyValueRow(MainView::rowInputs(*model_, field_));
    key_->setFullText(MainView::fromStd(state_.displayedKey));
    optional_->setVisible(state_.isOptional);
    const QColor colour = stateColour(state_.stateColour, palette());
    // Each label's own palette is copied and just the text colour changed, so the glyph and the
    // state text match and their other colours stay.
    for (QLabel* label : {stateGlyph_, stateText_}) {
        QPalette tinted = label->palette();
        tinted.setColor(QPalette::WindowText, colour);
        label->setPalette(tinted);
    }
    stateGlyph_->setText(stateGlyph(state_.stateSymbol));
    stateText_->setText(MainView::fromStd(state_.stateText));

    // The echo mode is set before the text, so a value arriving along with a switch to hidden is
    // masked from the moment it enters the box.
    value_->setShown(state_.isShown);
    value_->setPlaceholderText(MainView::fromStd(state_.placeholder));
    // A field without an entry gives a null pointer, which sameText() and the setText() below
    // treat as an empty box. The pointer refers into the desk's values, so it must not be kept
    // beyond this call.
    auto found = model_->secretIntakeDesk()->values().find(field_.id);
    const SecretBytes* current = found == model_->secretIntakeDesk()->values().end() ? nullptr : &found->second;
    // setText() moves the cursor to the end, so it runs only on a real difference. After typing
    // "abc", edited() has given the desk those three bytes, the comparison matches and the cursor
    // stays where it was.
    if (!sameText(value_->text(), current)) {
        // Pasted rows, a generated value or a loaded draft: the box follows the model.
        value_->setText(current ? QString::fromUtf8(reinterpret_cast<const char*>(current->data()), static_cast<qsizetype>(current->size()))
                                : QString());
    }

    generate_->setVisible(state_.hasGenerate);
    generate_->setAccessibleName(MainView::fromStd(state_.generateAccessibility));
    MainView::applySymbol(eye_, state_.eyeSymbol, state_.isShown ? "Hide" : "Show");
    eye_->setEnabled(state_.toolsEnabled);
    eye_->setToolTip(MainView::fromStd(state_.eyeTooltip));
    eye_->setAccessibleName(MainView::fromStd(state_.eyeAccessibility));
    copy_->setEnabled(state_.toolsEnabled);
    // The names set in the constructor are starting values; from the first refresh on, the
    // computed state supplies them.
    copy_->setAccessibleName(MainView::fromStd(state_.copyAccessibility));
}

// ---- Editor -------------------------------------------------------------------------------------

KeyValueEditor::KeyValueEditor(std::shared_ptr<VaultModel> model, std::string project, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), project_(std::move(project)) {
    setObjectName("key-value-editor");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header joins the column first, so it and its divider sit above the title. Both stay
    // hidden until the desk has a request.
    header_ = new AgentRequestContext(this, column);

    auto* titleBlock = new QHBoxLayout;
    titleBlock->setContentsMargins(20, 14, 20, 14);
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName("editor-title");
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(MainView::styledFont(MainView::TextStyle::title2, true));
    prefix_ = new QLabel(this);
    prefix_->setObjectName("editor-prefix");
    prefix_->setTextFormat(Qt::PlainText);
    prefix_->setFont(MainView::styledFont(MainView::TextStyle::caption));
    MainView::setSecondary(prefix_);
    titleColumn->addWidget(title_);
    titleColumn->addWidget(prefix_);
    titleBlock->addLayout(titleColumn, 1);
    auto* paste = paste_ = new QPushButton(MainView::symbolIcon("doc.on.clipboard"), "Paste Rows", this);
    paste->setObjectName("editor-paste-rows");
    paste->setToolTip(MainView::pasteRowsTooltip);
    QObject::connect(paste, &QPushButton::clicked, this, [this] { model_->secretIntakeDesk()->pasteRowsFromClipboard(); });
    titleBlock->addWidget(paste, 0, Qt::AlignVCenter);
    column->addLayout(titleBlock);
    column->addWidget(MainView::divider(this));

    auto* columnHeader = new QWidget(this);
    columnHeader->setFixedHeight(34);
    auto* headerRow = new QHBoxLayout(columnHeader);
    headerRow->setContentsMargins(20, 0, 20, 0);
    headerRow->setSpacing(0);
    auto* keyHeading = new QLabel("KEY", columnHeader);
    keyHeading->setFixedWidth(320);
    auto* valueHeading = new QLabel("VALUE TO SEND", columnHeader);
    valueHeading->setContentsMargins(14, 0, 0, 0);
    for (QLabel* heading : {keyHeading, valueHeading}) {
        heading->setFont(MainView::styledFont(MainView::TextStyle::caption, true));
        MainView::setSecondary(heading);
    }
    headerRow->addWidget(keyHeading);
    headerRow->addWidget(MainView::divider(columnHeader, true));
    headerRow->addWidget(valueHeading);
    headerRow->addStretch(1);
    column->addWidget(columnHeader);
    column->addWidget(MainView::divider(this));

    // Builds the frame shared by the two empty states. The description label is returned through
    // the reference, so that refresh() can fill it later, and the layout is returned so that the
    // caller can add to it and finish with a stretch.
    auto emptyState = [this](const char* name, const char* symbol, const char* heading, QLabel*& description) {
        auto* box = new QWidget(this);
        box->setObjectName(name);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(20, 18, 20, 0);
        layout->setSpacing(8);
        auto* headingRow = new QHBoxLayout;
        auto* icon = new QLabel(box);
        icon->setPixmap(MainView::symbolIcon(symbol).pixmap(16, 16));
        auto* text = new QLabel(heading, box);
        text->setFont(MainView::styledFont(MainView::TextStyle::headline));
        headingRow->addWidget(icon);
        headingRow->addWidget(text);
        headingRow->addStretch(1);
        layout->addLayout(headingRow);
        description = wrappedLabel({}, box);
        description->setFont(MainView::styledFont(MainView::TextStyle::callout));
        MainView::setSecondary(description);
        layout->addWidget(description);
        return std::make_pair(box, layout);
    };
    auto [noKeys, noKeysLayout] = emptyState("editor-no-keys", "tray", "No keys declared", noKeysText_);
    auto* note = wrappedLabel(MainView::fromStd(std::string(SecretFieldRemediation::panelDeclarationNote)), noKeys);
    note->setObjectName("secrets-declaration-note");
    note->setFont(MainView::styledFont(MainView::TextStyle::caption));
    MainView::setSecondary(note, true);
    noKeysLayout->addWidget(note);
    noKeysLayout->addStretch(1);
    noKeys_ = noKeys;
    auto [noMatch, noMatchLayout] = emptyState("editor-no-matching-keys", "magnifyingglass", "No matching keys", noMatchText_);
    noMatchLayout->addStretch(1);
    noMatch_ = noMatch;
    // These two boxes and the scroll area share the space between the column headings and the
    // footer. Each has stretch 1, and refresh() shows the one that fits the list's kind.
    column->addWidget(noKeys_, 1);
    column->addWidget(noMatch_, 1);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("editor-rows");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The rows fit the width: the value box gives way, never the tools at the end of a row.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The host is created without a parent because setWidget() makes the scroll area its owner.
    rowsHost_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(20, 0, 20, 0);
    rowsLayout_->setSpacing(0);
    // This stretch keeps a short list at the top. rebuildRows() relies on it being the last item
    // in the layout and leaves it in place.
    rowsLayout_->addStretch(1);
    scroll_->setWidget(rowsHost_);
    column->addWidget(scroll_, 1);
    column->addWidget(MainView::divider(this));

    auto* footer = new QWidget(this);
    footer->setObjectName("editor-footer");
    footer->setFixedHeight(54);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 0, 20, 0);
    footerRow->setSpacing(12);
    cancel_ = new QPushButton("Cancel Request", footer);
    cancel_->setObjectName("editor-cancel-request");
    // The action is read from footer_ at the press and not captured here, so one connection serves
    // whichever action the latest refresh chose. The primary button works the same way.
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { runFooterAction(footer_.cancelAction); });
    progress_ = new QProgressBar(footer);
    progress_->setObjectName("editor-progress");
    // A range from 0 to 0 makes QProgressBar a busy indicator, since there is no measured progress
    // to report.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 10);
    status_ = new MainView::ElidedLabel(Qt::ElideRight, footer);
    status_->setObjectName("editor-status");
    status_->setFont(MainView::styledFont(MainView::TextStyle::callout));
    setSecondary(status_);
    primary_ = new PersonalPushButton(QString(), footer);
    primary_->setObjectName("editor-primary");
    primary_->setDefault(true);
    QObject::connect(primary_, &PersonalPushButton::chosen, this, [this] { runFooterAction(footer_.primaryAction); });
    footerRow->addWidget(cancel_);
    footerRow->addWidget(progress_);
    footerRow->addWidget(status_, 1);
    footerRow->addWidget(primary_);
    column->addWidget(footer);
    refresh();
}

// Both footer buttons end here, and the action decides who is called: the desk for the form and
// its request, the model itself for the active request and its prompt.
void KeyValueEditor::runFooterAction(MainView::FooterAction action) {
    switch (action) {
    case MainView::FooterAction::none: return;
    case MainView::FooterAction::submitForm:
        // The model refuses a form it would not enable; the button's state already follows it.
        if (model_->secretIntakeDesk()->canSubmit()) model_->secretIntakeDesk()->submit();
        return;
    case MainView::FooterAction::cancelAgentRequest: model_->secretIntakeDesk()->cancel(); return;
    case MainView::FooterAction::cancelActiveRequest: model_->cancelActiveRequest(); return;
    case MainView::FooterAction::presentActivePrompt: model_->showAgentPromptIfActive(); return;
    }
}

void KeyValueEditor::rebuildRows(const std::vector<SecretCatalogField>& fields) {
    // deleteLater() lets a row survive until control returns to the event loop. If a signal from
    // that row led to this rebuild, its handler can still finish on a live object.
    for (KeyValueRow* row : rows_) row->deleteLater();
    rows_.clear();
    // Takes items from the front until just the closing stretch is left: two rows with their
    // dividers and the stretch make five items, of which four go. The rows are already scheduled
    // for deletion above, so only the dividers are scheduled here; the layout items themselves
    // belong to this code once taken.
    while (rowsLayout_->count() > 1) {
        QLayoutItem* item = rowsLayout_->takeAt(0);
        if (item->widget() != nullptr && dynamic_cast<KeyValueRow*>(item->widget()) == nullptr) item->widget()->deleteLater();
        delete item;
    }
    // `at` advances by two for each field, so row i lands at index 2i with its divider after it.
    // Three fields fill 0 to 5 and push the stretch to 6.
    int at = 0;
    for (const SecretCatalogField& field : fields) {
        auto* row = new KeyValueRow(model_, field, rowsHost_);
        rowsLayout_->insertWidget(at++, row);
        rowsLayout_->insertWidget(at++, MainView::divider(rowsHost_));
        rows_.push_back(row);
    }
    // The rows are made after the footer: Tab still goes from Paste Rows through the rows, top to
    // bottom, to the footer's buttons.
    std::vector<QWidget*> order{paste_};
    // The chain must be built again on each rebuild, as Qt puts newly created widgets at the end
    // of the tab order.
    for (KeyValueRow* row : rows_)
        for (QWidget* stop : KeyboardAccess::tabStops(*row)) order.push_back(stop);
    order.push_back(cancel_);
    order.push_back(primary_);
    KeyboardAccess::chainTabs(order);
}

// Brings the whole pane in line with the model, from the header down to the footer. It is called
// once by the constructor and must be called again after the model changes, because nothing in
// this class subscribes to it.
void KeyValueEditor::refresh() {
    header_->follow(*model_->secretIntakeDesk());

    const MainView::EditorTitle title = MainView::editorTitle(project_, model_->secretIntakeDesk()->automaticPrefix());
    title_->setText(MainView::fromStd(title.project));
    prefix_->setVisible(title.prefixLine.has_value());
    prefix_->setText(MainView::fromStd(title.prefixLine.value_or("")));

    // Rows follow the filtered fields, but the count of selected fields is passed as well, so that
    // a project without keys can be told apart from a search that finds none.
    const std::vector<SecretCatalogField> fields = model_->secretIntakeDesk()->filteredFields();
    const MainView::EditorListState list =
        MainView::editorList(project_, model_->secretIntakeDesk()->selectedFields().size(), fields.size(), model_->searchQuery());
    noKeys_->setVisible(list.kind == MainView::EditorListState::Kind::noDeclaredKeys);
    noMatch_->setVisible(list.kind == MainView::EditorListState::Kind::noMatchingKeys);
    scroll_->setVisible(list.kind == MainView::EditorListState::Kind::rows);
    if (list.kind == MainView::EditorListState::Kind::noDeclaredKeys) noKeysText_->setText(MainView::fromStd(list.description));
    if (list.kind == MainView::EditorListState::Kind::noMatchingKeys) noMatchText_->setText(MainView::fromStd(list.description));

    std::vector<std::string> ids;
    for (const SecretCatalogField& field : fields) ids.push_back(field.id);
    // Ids are compared in order, so the same fields in a new order also count as a change. The
    // size check keeps rows_[i] in range in the loop below, which catches a field that kept its id
    // but differs in something else.
    bool sameFields = ids == rowIds_ && rows_.size() == fields.size();
    for (std::size_t i = 0; sameFields && i < fields.size(); ++i) sameFields = rows_[i]->field() == fields[i];
    if (!sameFields) {
        // New rows refresh themselves in their constructor, so this branch needs no further call.
        rebuildRows(fields);
        rowIds_ = ids;
    } else {
        // Refreshing the existing widgets in place keeps the focus and cursor in the box being
        // typed into, which a rebuild would lose.
        for (KeyValueRow* row : rows_) row->refresh();
    }

    // The result is stored in the member because the button handlers read their actions from it;
    // titles, enabled state and actions thus come from the same computation.
    footer_ = MainView::editorFooter(MainView::footerInputs(*model_));
    cancel_->setVisible(footer_.showsCancel);
    progress_->setVisible(footer_.showsProgress);
    status_->setFullText(MainView::fromStd(footer_.status));
    primary_->setText(MainView::fromStd(footer_.primaryTitle));
    primary_->setEnabled(footer_.primaryEnabled);
}

}  // namespace vantle
