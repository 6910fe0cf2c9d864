/*
 * Shows a JoinGroupScreen and passes the person's input to the model. Typing and clicks call the
 * model, the model calls its observer, and refresh() computes the screen again and writes it to
 * the widgets. The widgets are all created once and then shown or hidden, so no screen has a tree
 * of its own. The view holds no state of the join itself, which lets it be built over a model that
 * is already under way.
 */
#include "VantleUI/Windows/JoinGroupView.h"
#include "VantleUI/Palette/CompositorSizing.h"

#include "VantleUI/Windows/JoinGroupScreen.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

namespace {

QString joinText(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

JoinGroupView::JoinGroupView(std::shared_ptr<JoinGroupModel> model, Lang lang, std::function<void()> setUpAccess, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), lang_(lang), setUpAccess_(std::move(setUpAccess)) {
    setObjectName("join-group-view");
    // The fixed width is what refresh() wraps the labels to, so the height is the only thing that
    // changes between screens.
    setFixedWidth(fixedWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    title_ = new QLabel(this);
    title_->setObjectName("join-title");
    WindowParts::embolden(title_);
    title_->setWordWrap(true);
    column->addWidget(title_);

    detail_ = new QLabel(this);
    detail_->setObjectName("join-detail");
    detail_->setWordWrap(true);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(detail_);

    code_ = new QLineEdit(this);
    code_->setObjectName("join-code");
    code_->setPlaceholderText(JoinGroupScreen::codePlaceholder);
    // The placeholder is not a name: a screen reader would otherwise say only "edit text".
    code_->setAccessibleName(joinText(JoinGroupScreen::codeFieldName(lang_)));
    code_->setAccessibleDescription(joinText(JoinGroupScreen::codePrompt(lang_)));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 1.6);
    code_->setFont(mono);
    column->addWidget(code_);

    note_ = new QLabel(this);
    note_->setObjectName("join-trust-note");
    note_->setWordWrap(true);
    column->addWidget(note_);

    error_ = new QLabel(this);
    error_->setObjectName("join-error");
    error_->setWordWrap(true);
    error_->setStyleSheet("color: #d70015;");
    QFont caption = error_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    error_->setFont(caption);
    column->addWidget(error_);

    auto* row = new QHBoxLayout;
    back_ = new QPushButton(joinText(JoinGroupScreen::back(lang_)), this);
    back_->setObjectName("join-back");
    row->addWidget(back_);
    row->addStretch(1);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("join-progress");
    // Equal minimum and maximum make Qt show a moving busy bar, as the join reports no percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 10);
    row->addWidget(progress_);
    primary_ = new QPushButton(this);
    primary_->setObjectName("join-primary");
    primary_->setDefault(true);
    row->addWidget(primary_);
    column->addLayout(row);

    // textEdited fires for the person's typing but not for setText(), so the text refresh() writes
    // into the field does not come back to the model as input.
    connect(code_, &QLineEdit::textEdited, this, [this](const QString& typed) { model_->setCode(typed.toStdString()); });
    connect(code_, &QLineEdit::returnPressed, this, [this] {
        // Return in the field does not go through primary(), so it needs this check of its own to
        // ignore an incomplete code or a lookup that cannot start.
        if (model_->canLookUp()) model_->lookUp();
    });
    connect(back_, &QPushButton::clicked, this, [this] { model_->reset(); });
    connect(primary_, &QPushButton::clicked, this, [this] { primary(); });
    // The model tells of every change on the main thread; the view follows while it lives.
    QPointer<JoinGroupView> self(this);
    model_->setObserver([self] {
        if (self) self->refresh();
    });
    // Setting the observer is not relied on to draw anything: this first call fills the widgets
    // from the state the model is already in.
    refresh();
}

// The model is shared and can outlive the view, so its observer is replaced by an empty one
// instead of staying behind.
JoinGroupView::~JoinGroupView() { model_->setObserver({}); }

// Computes the screen again at the moment of the click, so the action follows the model's present
// state rather than what was last drawn.
void JoinGroupView::primary() {
    const JoinGroupScreen screen = JoinGroupScreen::of(*model_, lang_);
    if (!screen.primaryEnabled) return;
    switch (screen.kind) {
    case JoinGroupScreen::Kind::entry: model_->lookUp(); return;
    case JoinGroupScreen::Kind::confirmation: model_->connect(); return;
    case JoinGroupScreen::Kind::success:
        // The callback is optional; without one the button does nothing.
        if (setUpAccess_) setUpAccess_();
        return;
    }
}

void JoinGroupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // On the next turn, once the window is up, the code field takes the keyboard.
    QPointer<QLineEdit> field(code_);
    // The timer is bound to the view and the field is guarded, so nothing happens if either is
    // gone by then. On the other screens the field is hidden and the focus stays where it is.
    QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible()) field->setFocus(Qt::OtherFocusReason);
    });
}

void JoinGroupView::refresh() {
    const JoinGroupScreen screen = JoinGroupScreen::of(*model_, lang_);
    title_->setText(joinText(screen.title));
    detail_->setText(joinText(screen.detail));
    const bool entry = screen.kind == JoinGroupScreen::Kind::entry;
    code_->setVisible(entry);
    // Written only when it differs, because setText() moves the cursor to the end, which would
    // disturb someone typing in the middle of the code. A difference arises when the model holds
    // another text than the field, for example after a reset.
    if (entry && code_->text().toStdString() != model_->code()) code_->setText(joinText(model_->code()));
    note_->setVisible(screen.trustNote.has_value());
    note_->setText(screen.trustNote ? joinText(*screen.trustNote) : QString());
    error_->setVisible(screen.error.has_value());
    error_->setText(screen.error ? joinText(*screen.error) : QString());
    back_->setVisible(screen.showsBack);
    progress_->setVisible(screen.showsProgress);
    primary_->setText(joinText(screen.primaryAction));
    primary_->setEnabled(screen.primaryEnabled);
    title_->setStyleSheet(screen.kind == JoinGroupScreen::Kind::success ? "color: #1f8f3a;" : "");
    // A wrapped label gets the height of its text at the column's width, so that a long note (the
    // six words and what they prove) shows whole; the window around the view grows with it.
    const QMargins margins = layout()->contentsMargins();
    // With margins of 24 on both sides this is the view's width less 48, the room a label really
    // has.
    const int inner = width() - margins.left() - margins.right();
    // A hidden label goes back to 0, so the height of a long note does not remain as a gap on a
    // screen without one.
    for (QLabel* label : {title_, detail_, note_, error_}) label->setMinimumHeight(label->isVisible() ? label->heightForWidth(inner) : 0);
    // The view is sized first and the window around it second, since the window's size follows
    // from the view's. The second call is skipped when the view is itself the window.
    CompositorSizing::adjustSize(*this);
    if (QWidget* top = window(); top != this) CompositorSizing::adjustSize(*top);
}

}  // namespace vantle
