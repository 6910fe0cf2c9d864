#include "Vantle/Entry/AppEntry.h"
#include "VantleUI/App/VantleApp.h"

int main(int argc, char** argv) { return vantle::AppEntry::run(argc, argv, vantle::VantleApp::main); }
