#include "VantleUI/Prompts/QtClipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace vantle {

namespace {

// Qt's containers do not wipe what they held; each copy made here is overwritten before it goes.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) wipeBytes(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

void QtClipboard::clearContents() { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }

void QtClipboard::setContents(const ClipboardContents& contents) {
    auto* data = new QMimeData;
    QByteArray text(reinterpret_cast<const char*>(contents.plainText.data()), static_cast<qsizetype>(contents.plainText.size()));
    data->setData("text/plain;charset=utf-8", text);
    data->setData("text/plain", text);
    wipe(text);
    for (const auto& [type, value] : contents.markers)
        data->setData(QString::fromStdString(type), QByteArray::fromStdString(value));
    // The clipboard takes ownership of the offer.
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

std::optional<SecretBytes> QtClipboard::plainText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) return std::nullopt;
    QByteArray text = data->text().toUtf8();
    SecretBytes result(reinterpret_cast<const std::uint8_t*>(text.constData()), static_cast<std::size_t>(text.size()));
    wipe(text);
    return result;
}

}  // namespace vantle
