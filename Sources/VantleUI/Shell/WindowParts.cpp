/*
 * Makes preconfigured Qt widgets and a blank pixmap without keeping any state. Each new widget
 * belongs to the parent passed in, or to the caller if that is null.
 */
#include "VantleUI/Shell/WindowParts.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QScrollArea>
#include <QSize>
#include <QString>
#include <QWidget>

namespace vantle::WindowParts {

QFrame* sunkenDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* demiBoldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

void embolden(QWidget* widget) {
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

QScrollArea* downwardScroll(QWidget* parent, const QString& objectName) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    // The content is resized with the viewport, so wrapped text reflows to its width. With the
    // horizontal bar off, content that cannot shrink that far is cut off at the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QPixmap transparentSquare(int side, qreal ratio) {
    // The pixmap is allocated in device pixels: side 20 at ratio 2 gives 40 by 40 pixels, painted
    // on as 20 by 20 units. A new pixmap's contents are undefined until the fill.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void windowModal(QMessageBox& box) {
    // QWidget's own, which leaves the box a dialog.
    box.QWidget::setWindowModality(Qt::WindowModal);
}

}  // namespace vantle::WindowParts
