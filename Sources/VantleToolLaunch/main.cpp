// vt-tool-launch: starts the program the app judged, handed over as a descriptor, with the
// install's run group as its real group, so that it and everything it executes stay out of the
// reach of the person's other programs (ToolLauncher).

#include "VantlePlatform/Process/ToolLauncher.h"

int main(int argc, char** argv) { vantle::ToolLauncher::run(argc, argv); }
