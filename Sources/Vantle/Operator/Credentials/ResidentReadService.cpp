/*
 * Answers credential reads and project key inventories over a socket while the app runs.
 * startIfEligible() checks the app's own signing, builds a reader and an inspector over one
 * custody cache, and gives the server a handler that passes each request to answer(). The
 * process-wide state holds the server, and its lock orders start, stop and isServing(). A separate
 * lock in Lanes makes requests take turns, so serving a request does not need the state's lock.
 */
#include "Vantle/Operator/Credentials/ResidentReadService.h"

#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "Vantle/Operator/Credentials/OperatorInventory.h"
#include "Vantle/Operator/Credentials/OperatorReadLane.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleAgentProtocol/CodeRequirementPeerAttestor.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleProjectProtocol/ProjectKeyInventory.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantleAgentProtocol/ResidentReadServer.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantleCustodyClient/ResidentCustodyReadCache.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace vantle::ResidentReadService {

namespace {

constexpr std::string_view inventoryFailure = "Could not read the value-free project key inventory";
constexpr int callerHops = 4;

// The read machinery one start builds; the handler holds it for the server's life.
struct Lanes {
    std::unique_ptr<OperatorCredentialReadOperation> operation;
    std::unique_ptr<KeychainOperatorCredentialInspector> inspector;
    // Held by answer() while it uses the reader or the inspector, which share one custody cache.
    std::mutex serial;
};

struct ServiceState {
    std::mutex lock;  // held for the whole of every start and stop
    // Null while nothing serves; set only after the server's start() has returned.
    std::unique_ptr<ResidentReadServer> server;
};

ServiceState& state() {
    static ServiceState* made = new ServiceState();  // never destroyed: a stop may run at exit
    return *made;
}

ResidentReadResult answer(Lanes& lanes, const ResidentReadRequest& request, const ResidentReadPeer& peer) {
    // Opened anew for every request, outside the serial lock.
    std::optional<OperatorAuditStore> audit;
    std::optional<ProjectKeyStore> projects;
    try {
        // The order matters: if the audit log fails to open, both stay empty and both kinds of
        // request are refused. If only the project store fails, the audit log is usable and
        // operator reads go on.
        audit.emplace();
        projects.emplace();
    } catch (const std::exception&) {
    }
    // Held until the function returns, so the read, its audit entry and the answer of one request
    // finish before the next begins.
    std::lock_guard one(lanes.serial);
    if (request.kind() == ResidentReadRequest::Case::operatorRead) {
        // Without an open audit log the value is not read at all.
        if (!audit) return ResidentReadResult::error("The operator credential could not be read: the audit log is unavailable", 1);
        // The chain starts at the peer's process, not this one: the app's own parents would say
        // nothing about who ran the tool.
        const std::string caller = ParentChainCallerNamer(peer.pid, callerHops).callerName();
        // The tool asks the socket only when its own standard output is not a terminal.
        return OperatorReadLane::result(request.name(), caller, false, *lanes.operation, *audit);
    }
    try {
        if (!audit || !projects) return ResidentReadResult::error(std::string(inventoryFailure), 1);
        const ProjectKeyInventory inventory = ProjectKeyInventoryBuilder::build(*projects, *lanes.inspector, *audit, request.project());
        ResidentReadResult result;
        result.exitCode = 0;
        result.standardOutput = BridgeJSON::encode(inventory.toJSON());
        result.standardOutput.push_back('\n');
        return result;
    } catch (const std::exception&) {
        // The cause is left out; the client sees the same sentence whether a store failed to open
        // or the build failed.
        return ResidentReadResult::error(std::string(inventoryFailure), 1);
    }
}

}  // namespace

void startIfEligible() noexcept {
    try {
        ServiceState& service = state();
        std::lock_guard hold(service.lock);
        // A repeated call while serving changes nothing. After stop() or a failed start the
        // pointer is null, so a new call builds everything again.
        if (service.server) return;

        // The app's own running code against the "main" requirement: the posture check, shared
        // with the rest of the app so that this process hashes its executable once.
        const std::filesystem::path bundle = Locations::mainBundlePath();
        if (DeviceIdentityStorage::current(bundle) != DeviceIdentityStoragePosture::privatelySigned) return;
        auto attestor = CodeRequirementPeerAttestor::companionCLI(bundle);
        // An empty requirement would set no condition for a peer, so it is treated like a missing
        // attestor and no socket is opened.
        if (!attestor || attestor->requirementText().empty()) return;

        const std::filesystem::path home = UserFolders::home();
        const std::filesystem::path generation = Locations::custodyGeneration(home);
        // The broker client and the cache get the same generation path, so the cache watches the
        // generation the client reads from.
        auto custody = std::make_shared<ResidentCustodyReadCache>(std::make_shared<FrozenCustodyBrokerClient>(bundle, generation),
                                                                  ResidentCustodyReadCache::defaultLifetime, generation);
        const KeychainBackend backend = OperatorCredentialKeychain::current();
        auto lanes = std::make_shared<Lanes>();
        lanes->operation =
            std::make_unique<OperatorCredentialReadOperation>(std::make_shared<KeychainOperatorCredentialReader>(backend, custody));
        lanes->inspector = std::make_unique<KeychainOperatorCredentialInspector>(backend, custody);

        // The handler holds its own share of lanes, so the reader, inspector and lock last as long
        // as the server can call it, after this function has returned.
        auto server = std::make_unique<ResidentReadServer>(
            Locations::residentReadSocket(home), attestor,
            [lanes](const ResidentReadRequest& request, const ResidentReadPeer& peer) { return answer(*lanes, request, peer); });
        try {
            server->start();
        } catch (const std::exception& error) {
            // Built as one string and written with one call, to keep the line whole beside other
            // output.
            const std::string line = std::string("Vantle resident read lane did not start: ") + error.what() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            // The server was never stored, so it is destroyed here and isServing() stays false.
            return;
        }
        service.server = std::move(server);
    } catch (...) {
        // Not serving: the tool falls back to the app lane.
    }
}

// The server is stopped before it is destroyed, and the null pointer left behind lets a later
// startIfEligible() serve again.
void stop() noexcept {
    try {
        ServiceState& service = state();
        std::lock_guard hold(service.lock);
        if (service.server) service.server->stop();
        service.server.reset();
    } catch (...) {
    }
}

bool isServing() noexcept {
    try {
        ServiceState& service = state();
        // Waits for a start or stop in progress, so the answer is never taken from the middle of
        // one.
        std::lock_guard hold(service.lock);
        return service.server != nullptr;
    } catch (...) {
        return false;
    }
}

}  // namespace vantle::ResidentReadService
