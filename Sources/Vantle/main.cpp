#include "Vantle/Entry/AppEntry.h"

int main(int argc, char** argv) { return vantle::AppEntry::run(argc, argv); }
