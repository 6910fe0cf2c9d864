// The entries of the windows library (BundleLayout::windowsLibrary), which the app loads only for
// a run that shows a window (WindowsLibrary). Built beside the VantleUI module rather than into
// it, as a program's main() is; these two C names are all the library exports.

#include "VantleUI/App/VantleApp.h"
#include "VantleUI/Prompts/GroupPairLaneWindow.h"
#include "VantleUI/Prompts/IncidentCeremonyReviewDialog.h"
#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"
#include "VantleUI/Prompts/ProjectKeysBatchIngestReviewDialog.h"

extern "C" __attribute__((visibility("default"))) int vantle_windows_main(int argc, char** argv) {
    return vantle::VantleApp::main(argc, argv);
}

extern "C" __attribute__((visibility("default"))) void vantle_windows_install_lane_prompt() {
    // Every lane window of the library: the device owner's password dialog, the group pair
    // lane's ceremony window, the incident ceremony's review and the batch ingest's review.
    vantle::LaneDeviceOwnerPrompt::install();
    vantle::GroupPairLaneWindow::install();
    vantle::IncidentCeremonyReviewDialog::install();
    vantle::ProjectKeysBatchIngestReviewDialog::install();
}
