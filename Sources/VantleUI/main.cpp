#include "Vantle/Entry/AppEntry.h"
#include "VantleUI/App/VantleApp.h"
#include "VantleUI/Prompts/LaneDeviceOwnerPrompt.h"
#include "VantlePlatform/ProtectedGroup.h"

int main(int argc, char** argv) {
    // Before any thread, argument, Qt or home access: the protected group is put down for the
    // whole process and raised only around the store.
    vantle::ProtectedGroup::holdOnlyAtTheDoor();
    // Only hands a function to the core; nothing is read or made before the entry runs.
    vantle::LaneDeviceOwnerPrompt::install();
    return vantle::AppEntry::run(argc, argv, vantle::VantleApp::main);
}
