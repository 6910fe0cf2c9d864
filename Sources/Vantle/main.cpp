#include "Vantle/Entry/AppEntry.h"
#include "Vantle/Groups/GroupPairWindowHost.h"
#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Operator/Incidents/IncidentCeremonyReview.h"
#include "Vantle/Projects/ProjectKeysBatchIngestReview.h"
#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/CryptoStartup.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/WindowsLibrary.h"

#include <cstdio>

// The app executable holds the headless core only. The windows are a library of the bundle's own
// that a run loads only when it shows one (WindowsLibrary): the menu-bar app, and a lane's
// password dialog or window. Every other lane starts without the toolkit.
int main(int argc, char** argv) {
    // Before any thread, argument, toolkit or home access: the protected group is put down for the
    // whole process and raised only around the store.
    vantle::ProtectedGroup::holdOnlyAtTheDoor();
    vantle::CryptoStartup::initialize();
    // The platform's checks of the bundle's own code read its policy through the code-signing
    // library.
    vantle::CodeSigningTrust::setPolicyReader(&vantle::CodeSigningPolicyDocument::readPins);
    // Only hands functions to the core; nothing is read, loaded or made before the entry runs.
    vantle::LaneDeviceOwner::installPromptLoader([] {
        if (const auto windows = vantle::WindowsLibrary::load()) windows->installLanePrompt();
    });
    // The same entry installs the group pair lane's window.
    vantle::GroupPairWindow::installLoader([] {
        if (const auto windows = vantle::WindowsLibrary::load()) windows->installLanePrompt();
    });
    // ... and the incident ceremony lane's review window.
    vantle::IncidentCeremonyReview::installLoader([] {
        if (const auto windows = vantle::WindowsLibrary::load()) windows->installLanePrompt();
    });
    // ... and the batch ingest lane's review window.
    vantle::ProjectKeysBatchIngestReview::installLoader([] {
        if (const auto windows = vantle::WindowsLibrary::load()) windows->installLanePrompt();
    });
    return vantle::AppEntry::run(argc, argv, [](int guiArgc, char** guiArgv) {
        const auto windows = vantle::WindowsLibrary::load();
        if (!windows) {
            std::fputs(vantle::AppEntry::windowsRefusedSentence, stderr);
            return vantle::AppEntry::exitConfiguration;
        }
        return windows->guiMain(guiArgc, guiArgv);
    });
}
