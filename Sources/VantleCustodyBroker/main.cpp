#include "VantleCustodyBroker/BrokerEntry.h"

#include <sys/prctl.h>

#include <cstdlib>

// The broker takes no arguments and writes nothing: its exit status is its only report.
int main() {
    // First of all: no core dump and no same-user debugger may read a value the broker handles.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return vantle::BrokerEntry::failureStatus;
    std::_Exit(vantle::BrokerEntry::run());
}
