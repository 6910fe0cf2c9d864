#pragma once

// The app's colours follow the desktop's light or dark preference (DesktopColorScheme, read from
// the settings portal) without a platform theme plugin: the Fusion style, which ships inside Qt's
// widgets library, with a light or a dark palette of our own.

#include "VantlePlatform/Session/DesktopColorScheme.h"

#include <QPalette>

namespace vantle::DesktopPalette {

// The palette for a preference; no preference is the light one.
QPalette palette(ColorScheme scheme);
// Sets the Fusion style and the palette on the running application.
void apply(ColorScheme scheme);

}  // namespace vantle::DesktopPalette
