#include "VantleUI/Prompts/QtClipboard.h"

#include "VantleUI/Shell/QtWipe.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace vantle {

void QtClipboard::clearContents() { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }

void QtClipboard::setContents(const ClipboardContents& contents) {
    auto* data = new QMimeData;
    QByteArray text(reinterpret_cast<const char*>(contents.plainText.data()), static_cast<qsizetype>(contents.plainText.size()));
    data->setData("text/plain;charset=utf-8", text);
    data->setData("text/plain", text);
    wipeBytes(text);
    for (const auto& [type, value] : contents.markers) data->setData(QString::fromStdString(type), QByteArray::fromStdString(value));
    // The clipboard takes ownership of the offer.
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

std::optional<SecretBytes> QtClipboard::plainText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) return std::nullopt;
    QByteArray text = data->text().toUtf8();
    SecretBytes result(reinterpret_cast<const std::uint8_t*>(text.constData()), static_cast<std::size_t>(text.size()));
    wipeBytes(text);
    return result;
}

}  // namespace vantle
