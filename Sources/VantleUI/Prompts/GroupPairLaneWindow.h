#pragma once

// The group pair lane's window side: an application object made for the lane run (no tray icon,
// not ended by its last window closing), the process's main queue over its event loop, and the
// custody pairing ceremony window placed and shown as an action prompt.

namespace vantle::GroupPairLaneWindow {

// Hands the maker to the core's group pair lane (GroupPairWindow::installMaker).
void install();

}  // namespace vantle::GroupPairLaneWindow
