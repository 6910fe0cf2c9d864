#include "VantleUI/Prompts/PromptWidgets.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Session/LocalTimeText.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/WindowParts.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace vantle::PromptWidgets {

QLabel* label(QWidget* parent, const QString& objectName, const QString& text) {
    auto* made = new QLabel(parent);
    made->setTextFormat(Qt::PlainText);
    if (!objectName.isEmpty()) made->setObjectName(objectName);
    if (!text.isEmpty()) made->setText(text);
    return made;
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    // Escaped inside a paragraph of its own: shown as rich text whose characters are the text's
    // own, line breaks kept.
    return "<p style=\"white-space:pre-wrap\">" + text.toHtmlEscaped() + "</p>";
}

std::string displayCut(const std::string& text, int limit) {
    const QString whole = QString::fromStdString(text);
    if (limit <= 0) return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
    // The end of the (limit - 1)th cluster, where a cut text stops before its ellipsis.
    qsizetype keep = 0;
    int counted = 0;
    for (qsizetype next = graphemes.toNextBoundary(); next != -1; next = graphemes.toNextBoundary()) {
        ++counted;
        if (counted == limit - 1) keep = next;
        if (counted > limit) return whole.left(keep).toStdString() + "\u2026";
    }
    return text;
}

std::string respondByLine(std::chrono::system_clock::time_point deadline) {
    return "Respond by " + LocalTimeText::inPersonsLocale(deadline) + ".";
}

QVBoxLayout* column(QWidget* window, int spacing, int width) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    window->setFixedWidth(width);
    return layout;
}

ButtonRow buttonRow(QWidget* window, const QString& cancelTitle, const QString& primaryTitle, const QString& cancelName,
                    const QString& primaryName) {
    ButtonRow buttons{};
    buttons.row = new QHBoxLayout;
    buttons.row->setSpacing(12);
    buttons.cancel = new QPushButton(cancelTitle, window);
    buttons.cancel->setObjectName(cancelName);
    buttons.cancel->setAutoDefault(false);
    buttons.progress = new QProgressBar(window);
    buttons.progress->setRange(0, 0);  // busy, no amount
    buttons.progress->setTextVisible(false);
    buttons.progress->setFixedSize(48, 8);
    buttons.progress->setVisible(false);
    buttons.primary = new PersonalPushButton(primaryTitle, window);
    buttons.primary->setObjectName(primaryName);
    buttons.primary->setDefault(true);
    buttons.row->addWidget(buttons.cancel);
    buttons.row->addStretch(1);
    buttons.row->addWidget(buttons.progress, 0, Qt::AlignVCenter);
    buttons.row->addWidget(buttons.primary);
    return buttons;
}

QFont monospaced(const QFont& base, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF());
    font.setWeight(weight);
    return font;
}

QFont caption(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.9);
    return font;
}

QFont smallCaption(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.82);
    return font;
}

void setSecondary(QLabel* label, double alpha) {
    QPalette palette = label->palette();
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(static_cast<float>(alpha));
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
}

SecretTextField* makeSecretInput(QWidget* parent) {
    auto* input = new SecretTextField(parent);
    input->setContextMenuPolicy(Qt::NoContextMenu);
    input->setDragEnabled(false);
    input->setClearButtonEnabled(false);
    return input;
}

void wipe(QLineEdit& input) {
    const qsizetype length = input.text().size();
    // Replace the held text by as many blanks first, so the old characters are overwritten
    // where the buffer is reused, then empty it.
    if (length > 0) input.setText(QString(length, QChar(u' ')));
    input.clear();
}

SecretBytes secretBytes(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    SecretBytes bytes(reinterpret_cast<const std::uint8_t*>(utf8.constData()), static_cast<std::size_t>(utf8.size()));
    utf8.fill('\0');
    return bytes;
}

QMessageBox* alert(QWidget* parent, const std::string& message, std::function<void()> dismissed) {
    auto* box = new QMessageBox(QMessageBox::Warning, "Vantle", QString::fromStdString(message), QMessageBox::Ok, parent);
    box->setObjectName("prompt-alert");
    // The message may quote what an agent or a peer sent.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    WindowParts::windowModal(*box);
    KeyboardAccess::closeWithKeys(*box, [box] { box->reject(); });
    QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) {
        if (dismissed) dismissed();
    });
    box->open();
    return box;
}

Heading heading(QWidget* window, QVBoxLayout* column, const QString& subjectName) {
    Heading heading{new RequestOriginHeader(window), new ElidedLabel(Qt::ElideMiddle, 1, window)};
    column->addWidget(heading.header);
    heading.subject->setObjectName(subjectName);
    heading.subject->setFont(monospaced(window->font(), QFont::Medium));
    column->addWidget(heading.subject);
    return heading;
}

QLabel* notice(QWidget* window, QVBoxLayout* column, const QString& objectName) {
    auto* label = PromptWidgets::label(window, objectName);
    label->setFont(caption(window->font()));
    label->setWordWrap(true);
    setSecondary(label);
    column->addWidget(label);
    return label;
}

ElidedLabel* iconHeadline(QWidget* window, QVBoxLayout* column, QStyle::StandardPixmap icon, const QString& objectName) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* iconLabel = label(window);
    iconLabel->setPixmap(window->style()->standardIcon(icon).pixmap(20, 20));
    iconLabel->setAlignment(Qt::AlignTop);
    auto* headline = new ElidedLabel(Qt::ElideRight, 2, window);
    headline->setObjectName(objectName);
    QFont bold = window->font();
    bold.setWeight(QFont::DemiBold);
    headline->setFont(bold);
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    row->addWidget(headline, 1);
    column->addLayout(row);
    return headline;
}

QLabel* secondaryText(QWidget* window, QVBoxLayout* column, const QString& objectName) {
    auto* label = PromptWidgets::label(window, objectName);
    label->setWordWrap(true);
    setSecondary(label);
    column->addWidget(label);
    return label;
}

QLabel* errorText(QWidget* window, QVBoxLayout* column, const QString& objectName) {
    auto* label = PromptWidgets::label(window, objectName);
    label->setFont(caption(window->font()));
    label->setWordWrap(true);
    label->setStyleSheet("color: #c62828;");
    column->addWidget(label);
    return label;
}

SecretTextField* secretInput(QWidget* window, QVBoxLayout* column, const QString& objectName, const QString& placeholder) {
    auto* input = makeSecretInput(window);
    input->setObjectName(objectName);
    if (!placeholder.isEmpty()) input->setPlaceholderText(placeholder);
    column->addWidget(input);
    return input;
}

void connectButtons(QWidget* window, const ButtonRow& buttons, std::function<void()> submit, std::function<void()> cancel) {
    QObject::connect(buttons.primary, &PersonalPushButton::chosen, window, [submit] { submit(); });
    QObject::connect(buttons.cancel, &QPushButton::clicked, window, [cancel = std::move(cancel)] { cancel(); });
}

void showButtons(const ButtonRow& buttons, bool primaryEnabled, bool cancelEnabled, bool showsProgress) {
    buttons.primary->setEnabled(primaryEnabled);
    buttons.cancel->setEnabled(cancelEnabled);
    buttons.progress->setVisible(showsProgress);
    // A title the refresh changed gets its mnemonic again.
    KeyboardAccess::assignMnemonics(*buttons.primary->window());
}

void focusSoon(QLineEdit* input) {
    QTimer::singleShot(0, input, [input] { input->setFocus(Qt::OtherFocusReason); });
}

bool looksEmpty(const QLineEdit* shown) { return shown != nullptr && !shown->isHidden() && shown->text().isEmpty(); }

void submitSoon(QObject* context, std::function<bool()> canSubmit, std::function<void()> submit, const QLineEdit* shown) {
    if (!canSubmit() || looksEmpty(shown)) return;
    QPointer<const QLineEdit> input(shown);
    const bool watched = shown != nullptr;
    QTimer::singleShot(0, context, [canSubmit = std::move(canSubmit), submit = std::move(submit), input, watched] {
        if (watched && (!input || looksEmpty(input.data()))) return;
        if (canSubmit()) submit();
    });
}

void mirror(QLineEdit& input, const SecretBytes& held) {
    SecretBytes shown = secretBytes(input.text());
    const bool same = shown.size() == held.size() && std::equal(shown.data(), shown.data() + shown.size(), held.data());
    shown.wipe();
    if (same) return;
    wipe(input);
    if (held.empty()) return;
    input.setText(QString::fromUtf8(reinterpret_cast<const char*>(held.data()), static_cast<qsizetype>(held.size())));
}

void showError(QLabel& line, const std::optional<std::string>& message) {
    line.setVisible(message.has_value());
    line.setText(QString::fromStdString(message.value_or("")));
}

void followAlert(QWidget* parent, QPointer<QMessageBox>& alert, const std::optional<std::string>& message, std::function<void()> dismiss) {
    if (message && !alert) {
        alert = PromptWidgets::alert(parent, *message, std::move(dismiss));
    } else if (!message && alert) {
        // Let go of it now: it is deleted only later, and a message that comes back before then
        // needs an alert of its own.
        QPointer<QMessageBox> closing = alert;
        alert = nullptr;
        closing->close();
    }
}

}  // namespace vantle::PromptWidgets
