#include "VantleUI/Prompts/PromptWidgets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace vantle::PromptWidgets {

QVBoxLayout* column(QWidget* window, int spacing, int width) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    window->setFixedWidth(width);
    return layout;
}

ButtonRow buttonRow(QWidget* window, const QString& cancelTitle, const QString& primaryTitle) {
    ButtonRow buttons{};
    buttons.row = new QHBoxLayout;
    buttons.row->setSpacing(12);
    buttons.cancel = new QPushButton(cancelTitle, window);
    buttons.cancel->setAutoDefault(false);
    buttons.progress = new QProgressBar(window);
    buttons.progress->setRange(0, 0);  // busy, no amount
    buttons.progress->setTextVisible(false);
    buttons.progress->setFixedSize(48, 8);
    buttons.progress->setVisible(false);
    buttons.primary = new QPushButton(primaryTitle, window);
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

void makeSecretInput(QLineEdit& input) {
    input.setEchoMode(QLineEdit::Password);
    input.setContextMenuPolicy(Qt::NoContextMenu);
    input.setDragEnabled(false);
    input.setAttribute(Qt::WA_InputMethodEnabled, false);
    input.setClearButtonEnabled(false);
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
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) {
        if (dismissed) dismissed();
    });
    box->open();
    return box;
}

}  // namespace vantle::PromptWidgets
