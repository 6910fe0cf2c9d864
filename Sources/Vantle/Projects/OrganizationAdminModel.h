#pragma once

// The model behind the administration page of the Organizations window: one organization, named
// by the reference the window hands over, with its member rows, the lifecycle facts of each
// project and the reasons it cannot be deleted; and every change the page offers, run through one
// pipeline: one change at a time, the device owner asked with the change's reason where it needs
// it, the change, a status line, a reload. The rules themselves are the service's, the
// governance's and the lifecycle edits'. It lives on the main thread; the page reads the state
// below and hears of each change through the observer.

#include "Vantle/Projects/OrganizationLane.h"
#include "Vantle/Projects/OrganizationLifecycleService.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantleProjectProtocol/ProjectLifecycle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// One member line of the page.
struct OrganizationMemberRow {
    std::string id;
    std::string displayName;
    OrganizationRole role = OrganizationRole::custodian;
    bool isOriginator = false;
    std::optional<std::string> secondMachineOf;   // the person whose further computer this entry is
    std::optional<std::string> promotionRefusal;  // why it cannot be made an admin
    std::optional<std::string> demotionRefusal;   // why it cannot lose its admin standing

    friend bool operator==(const OrganizationMemberRow&, const OrganizationMemberRow&) = default;
};

class OrganizationAdminModel {
public:
    using GroupBlockers = std::function<OrganizationCustodyEvidence(std::string_view groupId)>;

    // Loads nothing; the page calls reload() when it is shown. `executor` runs each change after
    // the call that asked for it has returned.
    OrganizationAdminModel(std::string organizationId, OrganizationLifecycleService service,
                           std::shared_ptr<DeviceAuthenticationEvaluating> authenticator, std::shared_ptr<MainExecutor> executor,
                           GroupBlockers groupBlockers = &OrganizationCustodyEvidence::counted, const Clock& clock = Clock::system());
    ~OrganizationAdminModel();
    OrganizationAdminModel(const OrganizationAdminModel&) = delete;
    OrganizationAdminModel& operator=(const OrganizationAdminModel&) = delete;

    // Told after every change of the state below.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    const std::optional<Organization>& organization() const noexcept { return organization_; }
    const std::vector<OrganizationMemberRow>& members() const noexcept { return members_; }
    const std::vector<ProjectLifecycleFacts>& projects() const noexcept { return projects_; }
    const std::vector<std::string>& deletionBlockers() const noexcept { return deletionBlockers_; }
    bool isBusy() const noexcept { return busy_; }
    const std::optional<std::string>& errorMessage() const noexcept { return errorMessage_; }
    const std::optional<std::string>& statusMessage() const noexcept { return statusMessage_; }
    const std::string& reference() const noexcept { return reference_; }
    // The window's alert was dismissed.
    void clearErrorMessage();

    void reload();
    void promote(const std::string& member);
    void demote(const std::string& member);
    void identify(const std::string& member, const std::string& person);
    void renameOrganization(const std::string& displayName);
    void retireOrganization();
    void restoreOrganization();
    void deleteOrganization(std::function<void()> onDeleted);
    void renameProject(const std::string& project, const std::string& displayName);
    void changeProjectIdentifier(const std::string& project, const std::string& identifier);
    void retireProject(const std::string& project);
    void restoreProject(const std::string& project);
    void deleteProject(const std::string& project);

    static std::vector<OrganizationMemberRow> rows(const Organization& organization);

private:
    void run(std::optional<std::string> reason, std::optional<std::string> success, std::function<void()> change,
             std::function<void()> then = nullptr);
    std::string shownName() const;
    void changed();

    std::string reference_;
    OrganizationLifecycleService service_;
    std::shared_ptr<DeviceAuthenticationEvaluating> authenticator_;
    std::shared_ptr<MainExecutor> executor_;
    GroupBlockers groupBlockers_;
    const Clock* clock_;
    std::function<void()> observer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::optional<Organization> organization_;
    std::vector<OrganizationMemberRow> members_;
    std::vector<ProjectLifecycleFacts> projects_;
    std::vector<std::string> deletionBlockers_;
    bool busy_ = false;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> statusMessage_;
};

}  // namespace vantle
