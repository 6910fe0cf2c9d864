#include "VantleUI/Tray/TrayIconRenderer.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace vantle::TrayIconRenderer {

namespace {

// The padlock's two tones: a dark lock inside a light rim, each visible on the other's panel.
const QColor lockColour(0x20, 0x20, 0x22);
const QColor rimColour(0xF4, 0xF4, 0xF6);

// The padlock within a square of `side` pixels: a shackle over a rounded body, `grow` pixels
// wider on every side (the rim is the same padlock grown and drawn first).
void drawPadlock(QPainter& painter, qreal side, const QColor& colour, qreal grow = 0) {
    const qreal stroke = side * 0.11 + 2 * grow;
    QPen pen(colour, stroke);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF shackle(side * 0.30, side * 0.10, side * 0.40, side * 0.50);
    QPainterPath arc;
    arc.moveTo(shackle.left(), side * 0.48);
    arc.lineTo(shackle.left(), shackle.top() + shackle.width() / 2);
    arc.arcTo(QRectF(shackle.left(), shackle.top(), shackle.width(), shackle.width()), 180, -180);
    arc.lineTo(shackle.right(), side * 0.48);
    painter.drawPath(arc);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(side * 0.18, side * 0.44, side * 0.64, side * 0.48).adjusted(-grow, -grow, grow, grow),
                            side * 0.08 + grow, side * 0.08 + grow);
}

QPixmap render(int side, int actionCount, int updateCount) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const Badge kind = badge(actionCount, updateCount);
    // The padlock leaves the top-right corner to the badge.
    const qreal diameter = kind == Badge::updateCount ? side * 0.55 : side * 0.32;
    const qreal lockSide = kind == Badge::none ? side : side - diameter * 0.5 - 1;
    painter.save();
    // Shrunk by the rim on each side, so the rim stays inside the square.
    const qreal rim = std::max<qreal>(1.0, side / 16.0);
    const qreal innerSide = lockSide - 2 * rim;
    painter.translate(rim, side - lockSide + rim);
    drawPadlock(painter, innerSide, rimColour, rim);
    drawPadlock(painter, innerSide, lockColour);
    painter.restore();
    if (kind == Badge::none) return pixmap;

    const QRectF badgeRect(side - diameter, 0, diameter, diameter);
    // A ring of the background's colour parts the badge from the padlock.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setBrush(Qt::black);
    painter.drawEllipse(badgeRect.adjusted(-1, -1, 1, 1));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(kind == Badge::updateCount ? QColor(0x0A, 0x84, 0xFF) : QColor(0xFF, 0x3B, 0x30));
    painter.drawEllipse(badgeRect);
    if (kind == Badge::updateCount) {
        QFont font;
        font.setBold(true);
        font.setPixelSize(std::max(6, static_cast<int>(diameter * 0.72)));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(badgeRect, Qt::AlignCenter, QString::fromStdString(badgeText(updateCount)));
    }
    return pixmap;
}

}  // namespace

std::string description(int actionCount, int updateCount) {
    switch (badge(actionCount, updateCount)) {
    case Badge::none: return "Vantle";
    case Badge::actionDot: return "Vantle — action needed";
    case Badge::updateCount: return "Vantle — update available";
    }
    return "Vantle";
}

Badge badge(int actionCount, int updateCount) {
    if (updateCount > 0) return Badge::updateCount;
    if (actionCount > 0) return Badge::actionDot;
    return Badge::none;
}

std::string badgeText(int updateCount) { return std::to_string(std::clamp(updateCount, 0, 9)); }

QIcon image(int actionCount, int updateCount) {
    QIcon icon;
    // Panels ask for different sizes; each is drawn at its own size rather than scaled.
    for (int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(render(side, actionCount, updateCount));
    return icon;
}

}  // namespace vantle::TrayIconRenderer
