#pragma once

// The desktop's light or dark preference, as the freedesktop settings portal publishes it on the
// session bus (org.freedesktop.appearance color-scheme). Reading it loads nothing into the app:
// it is one method call over the bus, unlike a Qt platform theme plugin, which the app (setgid)
// never loads. No bus, no portal or no answer within the limit reads as no preference.

#include <chrono>

namespace vantle {

enum class ColorScheme { noPreference, dark, light };

namespace DesktopColorScheme {

// The portal's value: 1 is dark, 2 is light, anything else no preference.
ColorScheme fromPortalValue(unsigned value);
// Asks the session bus's settings portal, waiting at most `limit`.
ColorScheme read(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace DesktopColorScheme

}  // namespace vantle
