#pragma once

// The tray icon: a padlock that carries a red dot while something waits for the person and a
// blue count while an update can be installed.

#include <string>

class QColor;
class QIcon;

namespace vantle::TrayIconRenderer {

enum class Badge { none, actionDot, updateCount };

// "Vantle", "Vantle — action needed" or "Vantle — update available"; counts of 0 or less are none.
std::string description(int actionCount, int updateCount);
Badge badge(int actionCount, int updateCount);
// The text of the update badge: the count up to "9".
std::string badgeText(int updateCount);

// The icon for the counts, drawn in `foreground` (the padlock's colour on the panel).
QIcon image(int actionCount, int updateCount, const QColor& foreground);

}  // namespace vantle::TrayIconRenderer
