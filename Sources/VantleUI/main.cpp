#include "Vantle/Entry/AppEntry.h"
#include "VantleUI/App/VantleApp.h"
#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"

int main(int argc, char** argv) {
    // Only hands a function to the core; nothing is read or made before the entry runs.
    vantle::LaneDeviceOwnerPrompt::install();
    return vantle::AppEntry::run(argc, argv, vantle::VantleApp::main);
}
