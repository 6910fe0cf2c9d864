#pragma once

// The tray icon: a padlock that carries a red dot while something waits for the person and a
// blue count while an update can be installed. It is drawn for the panel, not for the app: the
// app's palette says nothing about the panel's colour (dark panels over light apps are common),
// so the padlock is dark inside a light rim and reads on a dark panel and on a light one alike.

#include <string>

class QIcon;

namespace vantle::TrayIconRenderer {

enum class Badge { none, actionDot, updateCount };

// "Vantle", "Vantle — action needed" or "Vantle — update available"; counts of 0 or less are none.
std::string description(int actionCount, int updateCount);
Badge badge(int actionCount, int updateCount);
// The text of the update badge: the count up to "9".
std::string badgeText(int updateCount);

// The icon for the counts, at the sizes panels ask for.
QIcon image(int actionCount, int updateCount);

}  // namespace vantle::TrayIconRenderer
