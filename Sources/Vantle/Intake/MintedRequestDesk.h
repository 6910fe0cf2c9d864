#pragma once

// What the two desks of minted values share: a generated secret (GeneratedSecretDesk) and a
// credential plan (CredentialPlanDesk). Both hold one resolved request, mint values nobody sees,
// place them in local custody and production one destination at a time, and answer the agent
// with one value-free receipt.
//
// The minting and every write run off the main thread in one job that captures only the stores
// and plain values; the minted value lives in SecretBytes inside that job, from the generator to
// the Keychain write and the production tool's stdin, and is wiped when the job ends. It reaches
// no receipt, announcement, log or argument.
//
// The receipt of a run that placed values is kept with the request until it is recorded: when the
// agent bridge refuses it, a later Approve, a Cancel or the intake's ending on the agent's cancel
// or expiry only retries recording that receipt. Minting and placing again would overwrite custody
// while production's compare-and-swap refuses the second write, so the two would diverge and the
// agent would never learn what the first run did.

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Requests/CredentialPlanResolver.h"
#include "VantleAgentProtocol/AppRole.h"
#include "VantleCredentialProofs/Generation/SecretGenerator.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

// The host of the minting desks: a key desk's host that also tells the app's role and the
// operator identity production writes are recorded under.
class MintingDeskHost : public KeyDeskHost {
public:
    virtual AppRole appRole() const = 0;
    virtual const std::string& operatorID() const = 0;
    // Cleared when an activation starts, set once every production schema it read passed its checks.
    virtual void setHasCurrentCatalog(bool current) = 0;
};

struct MintingPorts {
    std::shared_ptr<AgentRequestStore> agentStore;
    // The device-only store of project keys and operator credentials; absent, a write fails.
    std::shared_ptr<KeychainStore> operatorKeychain;
    // The store of the fingerprint salt; absent, a submission fails before anything is minted.
    std::shared_ptr<KeychainStore> registerKeychain;
    // The project-key registry; the default registry folder when absent.
    std::optional<ProjectKeyStore> records;
    // Production writes; absent, a production placement fails.
    std::shared_ptr<TollhouseClient> production;
    // The live schema read at activation; the production client when absent.
    std::shared_ptr<ProductionSchemaSource> schemas;
    DeviceOwnerCheck askDeviceOwner;
    BackgroundRunner background;
    std::shared_ptr<MainExecutor> executor;  // where background results land; inline when absent
    std::function<BridgeDate()> now;         // read by the background job; the system clock when absent
    // The random source of the generator; the system's when absent.
    std::function<std::unique_ptr<SecretRandomSource>()> randomSource;
};

// The end of a submission that ran: the receipt, the activity line and the error shown to the
// person once that receipt is recorded.
struct MintedEnding {
    AgentSecretReceipt receipt;
    std::string announcement;
    std::optional<std::string> failure;
};

// The stores and plain values one minting job works with, captured by value.
struct MintingJob {
    std::shared_ptr<KeychainStore> keychain;
    std::shared_ptr<KeychainStore> registerKeychain;
    ProjectKeyStore records;
    std::shared_ptr<TollhouseClient> production;
    std::string operatorID;
    std::function<BridgeDate()> now;
    std::function<std::unique_ptr<SecretRandomSource>()> randomSource;

    SecretBytes salt() const;
    SecretBytes mint(const SecretGenerationPolicy& policy) const;
    static std::string fingerprint(const SecretBytes& value, const SecretBytes& salt);

    enum class CustodyWrite { set, create, replace };
    struct Placed {
        GeneratedSecretPlacement placement;
        AgentSecretReceipt::Item item;
    };
    // Stores the value as a project key, reads it back and records it in the registry. Throws
    // with the sentence of the failure.
    Placed placeInCustody(const SecretBytes& value, const ResolvedGeneratedPlacement::Custody& custody, CustodyWrite write,
                          const std::string& requester, const SecretBytes& salt, const std::string& mintedFingerprint) const;
    // Writes the value into one production field (intake, or compare-and-swap replace when an
    // expected key id is given) and binds the tool's receipt to the field. `activeProject` is the
    // project of the request, used unless the destination names its project outright.
    Placed placeInProduction(const SecretBytes& value, const SecretField& field, const std::optional<std::string>& expectedKeyId,
                             const std::string& reason, const std::string& mintedFingerprint, const GeneratedSecretDestination& declared,
                             const std::string& activeProject) const;
};

// What this computer holds in local custody, without reading any value. Throws the registry's
// read error; an operator Keychain that cannot list its accounts counts as holding none.
LocalCustodyInventory localCustodyInventory(const ProjectKeyStore& records, KeychainStore* operatorKeychain);

// The namespace a placement is recorded under: "project-keys", "operator-keychain" or the
// production field's own.
std::string placementNamespace(const ResolvedGeneratedPlacement& placement);

// The first 500 characters of an error's text, as receipts carry it.
std::string receiptText(const std::string& text);

// The slot, the kept receipt and the ending shared by both minting desks.
// What a minting desk publishes: its request slot and the request's resolution.
enum class MintedRequestProperty { request, resolution };

constexpr auto enumNames(MintedRequestProperty) {
    return std::to_array<EnumName<MintedRequestProperty>>({
        {MintedRequestProperty::request, "request"},
        {MintedRequestProperty::resolution, "resolution"},
    });
}

class MintedRequestDesk : public Observable<MintedRequestProperty> {
public:
    using Property = MintedRequestProperty;

    struct Texts {
        std::string cancelledMessage;       // the cancelled receipt's message
        std::string cancelledAnnouncement;  // the activity line of a cancel
        std::string cancelFailure;          // "Could not cancel the … safely: "
    };

    const std::optional<AgentSecretRequest>& request() const { return request_; }
    // True from the device-owner check until the run's receipt is recorded or kept.
    bool isSubmitting() const { return isSubmitting_; }
    // Whether a receipt of a run waits to be recorded.
    bool keepsReceipt() const { return kept_.has_value(); }
    // The person's Cancel and close box. Does nothing while a submission runs; with a kept
    // receipt it only retries recording that receipt.
    void cancel();
    // Records the receipt, closes the prompt and empties the slot; throws when the receipt cannot
    // be recorded (nothing else changes then).
    void finish(const AgentSecretReceipt& receipt);
    // The intake's ending on the agent's cancel or expiry: a kept receipt is recorded instead of
    // the given one, and announced as its run ended. Throws when recording fails.
    void endFromIntake(const AgentSecretReceipt& receipt);
    void presentPrompt();
    // The app's busy state and error message as the host holds them, which the desk's prompt shows.
    bool appIsBusy() const { return host_.isBusy(); }
    const std::optional<std::string>& errorMessage() const { return host_.currentError(); }
    // The person dismissed the error's alert: the message goes.
    void dismissErrorMessage() { host_.dismissError(); }

protected:
    MintedRequestDesk(MintingDeskHost& host, MintingPorts ports, PromptKind kind, Texts texts);
    ~MintedRequestDesk() = default;
    virtual void clearResolution() = 0;
    MintingJob job() const;
    // Records the run's ending; a receipt that cannot be recorded is kept with the request.
    void land(MintedEnding ending);
    // A submission that finds a kept receipt only retries recording it; true when it did.
    bool retryKeptReceipt();
    void beginSubmission();
    void endSubmission(std::optional<std::string> failure);
    // One Approve: with a kept receipt only its recording is retried; otherwise the device-owner
    // check with `reason`, then `run` off the main thread, then its ending landed on the main
    // thread. `self` is this desk, held weakly so that a desk gone meanwhile ends the run quietly;
    // `done` is called once the submission has ended.
    void runSubmission(std::weak_ptr<MintedRequestDesk> self, const std::string& reason, std::function<MintedEnding(const MintingJob&)> run,
                       std::function<void()> done);
    void fill(const AgentSecretRequest& request);

    MintingDeskHost& host_;
    MintingPorts ports_;
    PromptKind kind_;
    Texts texts_;
    std::optional<AgentSecretRequest> request_;
    std::optional<MintedEnding> kept_;
    bool isSubmitting_ = false;
};

}  // namespace vantle
