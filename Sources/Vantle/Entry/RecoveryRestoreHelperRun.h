#pragma once

// The restore lane's way to the recovery helper: the app's launcher, started for the personal
// restore. Installed by the process entry before any lane runs.

namespace vantle::RecoveryRestoreHelperRun {

void install();

}  // namespace vantle::RecoveryRestoreHelperRun
