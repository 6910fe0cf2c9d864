/*
 * Builds the application's colours for a light or dark preference and installs them together with
 * the Fusion style. apply() is the step that changes the running application; palette() only
 * computes a value, from the fixed colours in dark() or from Fusion's own standard palette.
 */
#include "VantleUI/Palette/DesktopPalette.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace vantle::DesktopPalette {

namespace {

QPalette dark() {
    const QColor window(0x2b, 0x2b, 0x2e);
    const QColor base(0x1f, 0x1f, 0x22);
    const QColor text(0xec, 0xec, 0xee);
    const QColor button(0x3a, 0x3a, 0x3e);
    const QColor highlight(0x2f, 0x6f, 0xd6);
    const QColor disabledText(0x84, 0x84, 0x8a);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa6));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4f));
    p.setColor(QPalette::Midlight, QColor(0x42, 0x42, 0x46));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x33));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6c, 0xa6, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xb3, 0x8c, 0xff));
    // setColor without a group writes the active, inactive and disabled groups alike, so these
    // disabled overrides have to come after the general colours, or those would overwrite them.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0x33, 0x33, 0x36));
    return p;
}

}  // namespace

QPalette palette(ColorScheme scheme) {
    if (scheme == ColorScheme::dark) return dark();
    // The factory hands over ownership of the style. The palette is copied out before the delete,
    // and a default QPalette stands in when Fusion cannot be created.
    QStyle* fusion = QStyleFactory::create("Fusion");
    QPalette light = fusion ? fusion->standardPalette() : QPalette();
    delete fusion;
    return light;
}

void apply(ColorScheme scheme) {
    // QApplication takes ownership of this style, so nothing deletes it here. The palette follows
    // because a style change can reset the application's colours.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(palette(scheme));
}

}  // namespace vantle::DesktopPalette
