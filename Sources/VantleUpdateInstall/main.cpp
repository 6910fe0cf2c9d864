#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/CryptoStartup.h"
#include "VantlePlatform/Files/ArchiveExpansion.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/Sandbox.h"
#include "VantleUpdateInstall/UpdateInstallStep.h"

#include <cstdlib>
#include <string>
#include <vector>

// vt-update-install: one answer line on standard output and an exit status; nothing else.
int main(int argc, char** argv) {
    vantle::CryptoStartup::initialize();
    // The installed copy's code-signing policy is read through the code-signing library.
    vantle::CodeSigningTrust::setPolicyReader(&vantle::CodeSigningPolicyDocument::readPins);
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
    std::string line;
    int status = 1;
    try {
        // pkexec names the user who asked; root running the step itself names no one.
        const vantle::UpdateInstallStep::Setting setting = vantle::UpdateInstallStep::installedSetting(std::getenv("PKEXEC_UID"));
        // Root reads the caller's archive from here on: confined to the calls the step makes, with
        // the archive library mapped before the filter allows no more.
        vantle::ArchiveExpansion::loadReader();
        vantle::Sandbox::apply(vantle::Sandbox::Profile::updateInstallStep);
        status = vantle::UpdateInstallStep::run(arguments, setting, line);
    } catch (const vantle::UpdateInstallError& error) {
        line = "refused " + std::string(vantle::UpdateInstallError::code(error.kind())) + "\n";
    } catch (...) {
        line = "refused install-failed\n";
    }
    (void)vantle::Descriptors::writeOnce(1, line.data(), line.size());
    std::_Exit(status);
}
