#include "VantleCustodyBroker/BrokerEntry.h"

#include "VantleCustodyBroker/CustodyBrokerProtocol.h"
#include "VantleCustodyBroker/SystemCustodyRecordStore.h"
#include "VantleCustodyProtocol/CustodyProcessPipe.h"
#include "VantlePlatform/AppParentCheck.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/PathText.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/Sandbox.h"

#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vantle {

namespace {

using Case = BrokerEntryError::Case;

const char* sentenceFor(Case c) {
    switch (c) {
    case Case::wrongPath: return "The custody broker is not the installed broker";
    case Case::untrustedParent: return "The custody broker was not started by the installed app";
    case Case::interactionControlFailed: return "The custody broker could not switch off user interaction";
    }
    return "The custody broker launch check failed";
}

}  // namespace

BrokerEntryError::BrokerEntryError(Case c) : CaseError(c, sentenceFor(c)) {}

namespace BrokerEntry {

std::string installedBrokerPath() { return BundleLayout::pathIn(Locations::installedApp(), BundleLayout::custodyBroker); }

std::string installedMainPath() { return BundleLayout::pathIn(Locations::installedApp(), BundleLayout::appExecutable); }

std::optional<std::string> brokerExecutablePath() {
    auto path = ProcessIdentity::executablePath(ProcessIdentity::currentProcess());
    if (!path) return std::nullopt;
    return PathText::resolved(*path);
}

void verifyBrokerLaunch() {
    const auto own = brokerExecutablePath();
    if (!own || *own != installedBrokerPath()) throw BrokerEntryError(Case::wrongPath);

    if (!AppParentCheck::parentIsInstalledApp()) throw BrokerEntryError(Case::untrustedParent);
}

void scrubEnvironment() noexcept {
    while (environ != nullptr && environ[0] != nullptr) {
        const char* entry = environ[0];
        const char* equals = std::strchr(entry, '=');
        const std::string name = equals ? std::string(entry, equals) : std::string(entry);
        if (name.empty()) return;
        ::unsetenv(name.c_str());
        // An entry that unsetenv cannot take away would otherwise be met again and again.
        if (environ != nullptr && environ[0] == entry) return;
    }
}

int run() noexcept {
    try {
        // A descriptor the app did not give would be taken by the first file the broker opens,
        // and protocol bytes could land in it.
        if (!Descriptors::isOpen(standardInputDescriptor) || !Descriptors::isOpen(standardOutputDescriptor) ||
            !Descriptors::isOpen(standardErrorDescriptor))
            return failureStatus;
        verifyBrokerLaunch();
        // Keychain user interaction: the item store of this platform never prompts, so there is
        // nothing to switch off here.

        // The store's place and the group that guards it are build settings; the test build's
        // overrides of both come from the environment and are remembered once read, so they are
        // read before the environment goes.
        (void)Locations::protectedStateRoot();
        (void)ProtectedGroup::name();
        scrubEnvironment();
        // The launch is checked; from here on the broker reads what its caller sends. A fault in
        // that parsing finds a process that can only answer on its pipes and keep the item store.
        Sandbox::apply(Sandbox::Profile::custodyBroker);

        CustodyProcessPipe pipe(standardInputDescriptor, standardOutputDescriptor);
        SystemCustodyRecordStore store;
        CustodyBrokerEngine engine(store);
        try {
            CustodyBrokerProtocol::runOnce(pipe, engine);
        } catch (...) {
            pipe.close();
            return failureStatus;
        }
        return successStatus;
    } catch (...) {
        return failureStatus;
    }
}

}  // namespace BrokerEntry

}  // namespace vantle
