#include "VantleAgent/VantleAgentCommand.h"
#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/CryptoStartup.h"
#include "VantlePlatform/Net/ProtectedGroup.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Before any thread, argument or home access: the protected group is put down for the whole
    // process and raised only around the store.
    vantle::ProtectedGroup::holdOnlyAtTheDoor();
#if !defined(VANTLE_CRYPTO_FIRST_USE)
    vantle::CryptoStartup::initialize();
#endif
    // Otherwise libcrypto is opened and started the same way by the first call into it
    // (VantlePlatform/Crypto/FirstUse), which most commands never make.
    // The platform's checks of the bundle's own code read its policy through the code-signing
    // library.
    vantle::CodeSigningTrust::setPolicyReader(&vantle::CodeSigningPolicyDocument::readPins);
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
    return vantle::VantleAgentCommand::runEntry(arguments);
}
