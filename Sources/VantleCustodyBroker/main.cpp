#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantleCustodyBroker/BrokerEntry.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/CryptoStartup.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <cstdlib>

// The broker takes no arguments and writes nothing: its exit status is its only report.
int main() {
    // First of all: no core dump and no same-user debugger may read a value the broker handles.
    if (!vantle::ProcessIdentity::makeNotDumpable()) return vantle::BrokerEntry::failureStatus;
    vantle::CryptoStartup::initialize();
    // The platform's checks of the bundle's own code read its policy through the code-signing
    // library.
    vantle::CodeSigningTrust::setPolicyReader(&vantle::CodeSigningPolicyDocument::readPins);
    std::_Exit(vantle::BrokerEntry::run());
}
