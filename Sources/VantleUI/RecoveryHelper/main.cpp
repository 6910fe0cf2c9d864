#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/CryptoStartup.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessBoundary.h"
#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"

#include <cstdlib>

// The recovery helper takes no arguments; the app talks to it only over its standard input and
// output, and a failed start is reported only by the exit status.
int main() {
    namespace Boundary = vantle::RecoveryHelperProcessBoundary;
    // First of all: no core dump and no same-user debugger may read a word the helper shows.
    if (!vantle::ProcessIdentity::makeNotDumpable()) std::_Exit(Boundary::failureStatus);
    vantle::CryptoStartup::initialize();
    vantle::CodeSigningTrust::setPolicyReader(&vantle::CodeSigningPolicyDocument::readPins);
    auto connection = Boundary::start();
    if (!connection) std::_Exit(Boundary::failureStatus);
    Boundary::connection() = connection;
    vantle::RecoveryHelperModel model(connection);
    connection.reset();
    const int status = vantle::runRecoveryHelperWindow(model);
    std::_Exit(status);
}
