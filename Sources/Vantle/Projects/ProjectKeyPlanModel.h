#pragma once

// One sitting of a project-key plan: the plan's rows, the values the person types for a set
// plan, one device-owner check for the whole approval, then each open row carried out in order
// with its own outcome, and exactly one value-free receipt for the agent. Main thread only; the
// device-owner check runs through the given runner, off the main thread.

#include "Vantle/Keychain/KeychainStore.h"
#include "Vantle/Projects/ProjectKeyPlanResolver.h"
#include "VantleAgentProtocol/AgentSecretReceipt.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <functional>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// The device-local salt of credential fingerprints, kept as hexadecimal text in its own Keychain
// item (service "brassfield.quillmark.register", account "fingerprint-salt") and created on first
// use.
namespace FingerprintSalt {
inline constexpr std::string_view service = "brassfield.quillmark.register";
inline constexpr std::string_view account = "fingerprint-salt";
SecretBytes read(KeychainStore& keychain);
// "hmac-sha256:" and the first 12 hexadecimal digits of the salted HMAC of the value.
std::string fingerprint(ByteView value, const SecretBytes& salt);
}  // namespace FingerprintSalt

// Writes and renames development keys in the device-only Keychain and declares them in the
// registry.
class ProjectKeyPlanCustody {
public:
    virtual ~ProjectKeyPlanCustody() = default;
    struct Stored {
        ProjectKeyEntry entry;
        std::string fingerprint;
    };
    virtual Stored storeProjectKey(const std::string& project, const std::string& field, const SecretBytes& value,
                                   const std::string& requester) = 0;
    struct Renamed {
        ProjectKeyEntry entry;
        std::string fingerprint;
        bool reused = false;
    };
    virtual Renamed renameProjectKey(const std::string& project, const std::string& from, const std::string& to,
                                     const std::string& requester) = 0;
};

class KeychainProjectKeyCustodyWriter final : public ProjectKeyPlanCustody {
public:
    using Clock = std::function<BridgeDate()>;
    using Salt = std::function<SecretBytes()>;
    KeychainProjectKeyCustodyWriter(std::shared_ptr<KeychainStore> keychain, ProjectKeyStore store, Salt salt, Clock now);
    Stored storeProjectKey(const std::string& project, const std::string& field, const SecretBytes& value,
                           const std::string& requester) override;
    // Never overwrites: a target holding a different value fails before anything is written.
    Renamed renameProjectKey(const std::string& project, const std::string& from, const std::string& to,
                             const std::string& requester) override;

private:
    std::shared_ptr<KeychainStore> keychain_;
    ProjectKeyStore store_;
    Salt salt_;
    Clock now_;
};

// The properties of a plan sitting that its prompt follows.
enum class ProjectKeyPlanProperty { rows, values, isSubmitting, submittingRowId, errorMessage, statusMessage };

constexpr auto enumNames(ProjectKeyPlanProperty) {
    return std::to_array<EnumName<ProjectKeyPlanProperty>>({
        {ProjectKeyPlanProperty::rows, "rows"},
        {ProjectKeyPlanProperty::values, "values"},
        {ProjectKeyPlanProperty::isSubmitting, "isSubmitting"},
        {ProjectKeyPlanProperty::submittingRowId, "submittingRowId"},
        {ProjectKeyPlanProperty::errorMessage, "errorMessage"},
        {ProjectKeyPlanProperty::statusMessage, "statusMessage"},
    });
}

class ProjectKeyPlanModel : public Observable<ProjectKeyPlanProperty>, public std::enable_shared_from_this<ProjectKeyPlanModel> {
public:
    using Property = ProjectKeyPlanProperty;

    struct DisplayRow {
        ResolvedProjectKeyPlanRow resolved;
        std::optional<ProjectKeyPlanRowOutcome> outcome;
        std::optional<std::string> message;
        std::optional<std::string> fingerprint;
    };
    using Clock = std::function<BridgeDate()>;
    // Runs blocking work off the main thread and its continuation back on it.
    using Authenticate = std::function<void(std::string reason, std::function<void(std::exception_ptr)> then)>;

    ProjectKeyPlanModel(AgentSecretRequest request, ProjectKeyPlanResolution resolution, ProjectKeyStore store,
                        std::shared_ptr<ProjectKeyPlanCustody> custody, Authenticate authenticate,
                        std::function<void(const std::string&)> announce, std::function<void(const AgentSecretReceipt&)> onFinish,
                        Clock now);

    const std::vector<DisplayRow>& rows() const { return rows_; }
    bool isSubmitting() const { return isSubmitting_; }
    const std::optional<std::string>& submittingRowId() const { return submittingRowId_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    const AgentSecretRequest& request() const { return request_; }
    ProjectKeyPlanKind kind() const { return resolution_.plan.kind; }
    bool isFinished() const { return isFinished_; }
    // True from the device-owner check until the rows have run: a close is refused meanwhile.
    bool isBusy() const { return isSubmitting_ || isAuthenticating_; }
    // A refusal the prompt met itself (a paste the clipboard could not give).
    void showErrorMessage(std::string message) {
        errorMessage_ = std::move(message);
        changed(Property::errorMessage);
    }
    void dismissErrorMessage() {
        errorMessage_.reset();
        changed(Property::errorMessage);
    }

    std::vector<DisplayRow> fillableRows() const;
    std::vector<std::string> filledRowIds() const;
    bool canSubmit() const;
    std::size_t alreadyAuthorizedCount() const;
    std::string projectSummary() const;
    std::string title() const;
    std::string summary() const;

    bool hasValue(const std::string& rowId) const;
    // Set plans only, open rows only; an empty value removes the row's entry.
    void setValue(SecretBytes value, const std::string& rowId);
    // Set plans only: one value per open row, in the displayed order (ValuesOnlyPaste), each
    // replacing the row's earlier value; gives the count. Throws ValuesOnlyPasteError (unavailable
    // for any other plan) and then changes nothing.
    std::size_t pasteValuesInDisplayedOrder(std::string_view pasted);
    // One device-owner check, then every open row in order; the sitting always ends with it.
    void submit(std::function<void()> done = {});
    // The prompt's close: ignored while submitting, else ends the sitting with the kind's reason.
    void cancel();
    // Expiry or the agent's cancellation: ignored while submitting.
    void end(const std::string& reason);

private:
    std::string authenticationReason() const;
    void runRows();
    void record(const ProjectKeyPlanRowResult& result);
    void finish(std::optional<std::string> reason);

    AgentSecretRequest request_;
    ProjectKeyPlanResolution resolution_;
    ProjectKeyStore store_;
    std::shared_ptr<ProjectKeyPlanCustody> custody_;
    Authenticate authenticate_;
    std::function<void(const std::string&)> announce_;
    std::function<void(const AgentSecretReceipt&)> onFinish_;
    Clock now_;

    std::vector<DisplayRow> rows_;
    std::map<std::string, SecretBytes> values_;
    bool isSubmitting_ = false;
    bool isAuthenticating_ = false;
    std::optional<std::string> submittingRowId_;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> statusMessage_;
    bool isFinished_ = false;
    std::map<std::string, ProjectKeyPlanRowResult> settled_;
};

}  // namespace vantle
