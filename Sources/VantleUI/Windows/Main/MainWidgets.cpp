/*
 * Resolves symbol names to icons and supplies the fonts, colours and eliding label for the main
 * window's text. An icon comes from the desktop theme if it has one, otherwise from the style or
 * from a line drawing painted here, and applySymbol turns a failed lookup into button text. The
 * icon and font helpers ask QApplication for its style, palette and font, so an application object
 * must exist before they are called. ElidedLabel keeps the full text beside the shortened one and
 * cuts it afresh when the text or the width changes.
 */
#include "VantleUI/Windows/Main/MainWidgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStyle>

#include <map>
#include <utility>

namespace vantle::MainView {

namespace {

// Line drawings for the symbols that icon themes rarely carry and the style has no likeness of.
QIcon drawnSymbol(const std::string& symbol) {
    // The coordinates below belong to this 32 by 32 grid; another size needs them scaled as well.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is baked into the pixmap, so after a palette change the symbol has to be
    // requested again to match.
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    painter.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (symbol == "key" || symbol == "key.fill") {
        painter.setBrush(symbol == "key.fill" ? ink : Qt::transparent);
        painter.drawEllipse(QRectF(3, 9, 13, 13));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(16, 15.5), QPointF(29, 15.5));
        painter.drawLine(QPointF(25, 15.5), QPointF(25, 21));
        painter.drawLine(QPointF(21, 15.5), QPointF(21, 20));
    } else if (symbol == "eye" || symbol == "eye.slash") {
        QPainterPath outline;
        outline.moveTo(3, 16);
        outline.quadTo(16, 3, 29, 16);
        outline.quadTo(16, 29, 3, 16);
        painter.drawPath(outline);
        // The brush is set only after the outline is drawn, which leaves the eye hollow and fills
        // just the pupil.
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(16, 16), 3.5, 3.5);
        if (symbol == "eye.slash") painter.drawLine(QPointF(6, 27), QPointF(26, 5));
    } else if (symbol == "doc.on.doc") {
        painter.drawRoundedRect(QRectF(5, 9, 15, 19), 2.5, 2.5);
        painter.drawLine(QPointF(11, 5), QPointF(24, 5));
        painter.drawLine(QPointF(26, 7), QPointF(26, 22));
    } else if (symbol == "folder.badge.gearshape") {
        // A folder with a code mark on it.
        QPainterPath folder;
        folder.moveTo(3, 8);
        folder.lineTo(12, 8);
        folder.lineTo(15, 11);
        folder.lineTo(29, 11);
        folder.lineTo(29, 27);
        folder.lineTo(3, 27);
        folder.closeSubpath();
        painter.drawPath(folder);
        painter.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(12, 15), QPointF(8.5, 19), QPointF(12, 23)}));
        painter.drawPolyline(QPolygonF({QPointF(20, 15), QPointF(23.5, 19), QPointF(20, 23)}));
        painter.drawLine(QPointF(17.5, 14.5), QPointF(14.5, 23.5));
    } else if (symbol == "archivebox.fill") {
        // A filled box under its lid, with a handle slot.
        painter.setBrush(ink);
        painter.drawRoundedRect(QRectF(3, 6, 26, 6), 1.5, 1.5);
        painter.drawRoundedRect(QRectF(5, 13, 22, 15), 1.5, 1.5);
        // Drawn in the Base colour over the filled box, so the slot looks cut out.
        painter.setPen(QPen(QApplication::palette().color(QPalette::Base), 2.4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(12.5, 18), QPointF(19.5, 18));
    } else {
        return {};
    }
    // Painting ends before the icon takes the pixmap, so the icon holds the finished drawing.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

QIcon symbolIcon(const std::string& symbol) {
    // Each symbol: the freedesktop icon name, then the style's icon that reads the same.
    static const std::map<std::string, std::pair<const char*, QStyle::StandardPixmap>> names = {
        {"folder", {"folder", QStyle::SP_DirIcon}},
        // The style's own likenesses (a linked folder, a disk) do not read as development or
        // archived: without a theme icon these two are drawn.
        {"folder.badge.gearshape", {"folder-development", QStyle::SP_CustomBase}},
        {"archivebox.fill", {"folder-archive", QStyle::SP_CustomBase}},
        {"exclamationmark.triangle", {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {"key", {"dialog-password", QStyle::SP_CustomBase}},
        {"key.fill", {"dialog-password", QStyle::SP_CustomBase}},
        {"doc.on.clipboard", {"edit-paste", QStyle::SP_FileDialogNewFolder}},
        {"tray", {"mail-folder-inbox", QStyle::SP_DirOpenIcon}},
        {"magnifyingglass", {"edit-find", QStyle::SP_FileDialogContentsView}},
        {"sparkles", {"dialog-information", QStyle::SP_MessageBoxInformation}},
        {"wand.and.stars", {"tools-wizard", QStyle::SP_BrowserReload}},
        {"eye", {"view-visible", QStyle::SP_CustomBase}},
        {"eye.slash", {"view-hidden", QStyle::SP_CustomBase}},
        {"doc.on.doc", {"edit-copy", QStyle::SP_CustomBase}},
    };
    auto found = names.find(symbol);
    // A name outside the table, such as a row's "circle.dashed", gives a null icon that the caller
    // has to handle.
    if (found == names.end()) return {};
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(found->second.first));
    // The theme wins whenever it has the icon. "key" and "key.fill" share one theme name, so they
    // differ only when drawn.
    if (!icon.isNull()) return icon;
    // SP_CustomBase serves as the mark for "no likeness in the style". An entry that carries it
    // needs a branch in drawnSymbol, or its icon is null on themes without it.
    if (found->second.second == QStyle::SP_CustomBase) return drawnSymbol(symbol);
    return QApplication::style()->standardIcon(found->second.second);
}

// Both branches set icon and text, so a button that changes symbol, as from "eye" to "eye.slash",
// keeps nothing of its former look.
void applySymbol(QAbstractButton* button, const std::string& symbol, const QString& fallbackText) {
    QIcon icon = symbolIcon(symbol);
    if (icon.isNull()) {
        button->setIcon({});
        button->setText(fallbackText);
    } else {
        button->setIcon(icon);
        button->setText({});
    }
}

QFrame* divider(QWidget* parent, bool vertical) {
    auto* line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame paints its line in the foreground role, so this gives a muted line that
    // follows the palette.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// The length is passed along, so a null byte inside the text does not cut it short.
QString fromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont styledFont(TextStyle style, bool semibold, bool monospaced) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    // pointSizeF is negative for a font sized in pixels; 10 points then stand in. The base is the
    // application font's even for monospaced text, so both scale alike: at 10 points, title2 is 16
    // and caption 8.5.
    const qreal base = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10.0;
    qreal factor = 1.0;
    switch (style) {
    case TextStyle::title2: factor = 1.6; break;
    case TextStyle::title3: factor = 1.4; break;
    case TextStyle::headline:
        factor = 1.0;
        // Overrides the argument: a headline is semibold even when the caller passes false.
        semibold = true;
        break;
    case TextStyle::body: factor = 1.0; break;
    case TextStyle::callout: factor = 0.95; break;
    case TextStyle::caption: factor = 0.85; break;
    case TextStyle::caption2: factor = 0.8; break;
    }
    font.setPointSizeF(base * factor);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

// The opacity is set, not multiplied, so a repeated call does not fade the text further.
// WindowText and Text both change because widgets differ in which role they draw their text with.
void setSecondary(QWidget* widget, bool tertiary) {
    QPalette palette = widget->palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(tertiary ? 0.45 : 0.65);
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// Text has to come in through here: a direct setText would be overwritten from full_ at the next
// resize. Unchanged text returns early, which spares repeated refreshes the work.
void ElidedLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setToolTip(text);
    elide();
}

// A zero minimum width lets a layout squeeze the label; QLabel's own hint would hold out for the
// text's width.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

// Measured from the full text, not the shown one. Otherwise a label once shortened would ask only
// for its shortened width and not grow back.
QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

// Cuts from full_ each time, so widening the label restores characters that an earlier cut
// removed.
void ElidedLabel::elide() { setText(fontMetrics().elidedText(full_, mode_, qMax(0, width()))); }

}  // namespace vantle::MainView
