// The vault model's settings: what construction reads from the user defaults, the role resolved
// from the operator identity, and launch at login as the login-item service reports it.

#include "support/VaultWiring.h"
#include "support/VaultModelFixture.h"

#include <stdexcept>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using namespace vantle::testing;

// ---- Construction -----------------------------------------------------------------------------

TEST_F(VaultModelTest, ConstructionReadsTheDefaultsAndMakesAFreshInstanceId) {
    // Nothing has been stored in the defaults yet, so the three values checked next are the ones
    // the model falls back to.
    build();
    EXPECT_EQ(model->reason(), "Secret onboarding from Vantle");
    EXPECT_FALSE(model->retainLocalDrafts());
    EXPECT_TRUE(model->archivedProjects().empty());
    const std::string first = model->appInstanceId();
    // The prefix "appinst_" takes 8 characters and 32 hex digits follow, which makes 40. The last
    // check starts at index 8 because letters of the prefix such as "p" and "n" are not hex
    // digits; a capital digit would fail it too.
    EXPECT_EQ(first.size(), 40u);
    EXPECT_EQ(first.rfind("appinst_", 0), 0u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 8), std::string::npos);

    defaults->setString("changeReason", "Rotation");
    defaults->setBoolean("retainLocalDrafts", true);
    // A plain string where a list belongs must read as no archived projects and must not stop
    // construction.
    defaults->setString("archivedProjects", "not a list");
    build();
    EXPECT_EQ(model->reason(), "Rotation");
    EXPECT_TRUE(model->retainLocalDrafts());
    EXPECT_TRUE(model->archivedProjects().empty());
    EXPECT_NE(model->appInstanceId(), first);

    // With a role passed in, the operator identity never changes it.
    delayedTasks.clear();
    model->setOperatorID("admin@example.com");
    for (auto& task : delayedTasks) task();
    EXPECT_EQ(model->appRole(), AppRole::admin);
    model = nullptr;
    // The member half is the telling one: this address resolves to admin elsewhere in these tests,
    // so staying a member shows that no resolution took place.
    build(AppRole::member);
    delayedTasks.clear();
    model->setOperatorID("admin@example.com");
    for (auto& task : delayedTasks) task();
    EXPECT_EQ(model->appRole(), AppRole::member);
}

TEST_F(VaultModelTest, WithoutARoleTheOperatorIdentityResolvesItAfterItsDebounce) {
    source->answer = catalogOf({{"prod-api", {}}});
    build(std::nullopt);
    EXPECT_EQ(model->appRole(), AppRole::member);
    delayedTasks.clear();
    model->setOperatorID("someone@example.com");
    model->setOperatorID("admin@example.com");
    // The identity is stored at once; only the role waits for the delayed task.
    EXPECT_EQ(defaults->string("operatorID"), "admin@example.com");
    // Both changes leave a task behind, so the first is not withdrawn when the second arrives. It
    // has to do nothing when it runs, even though the stored identity is already the admin one.
    ASSERT_EQ(delayedTasks.size(), 2u);
    delayedTasks[0]();
    EXPECT_EQ(model->appRole(), AppRole::member);
    delayedTasks[1]();
    EXPECT_EQ(model->appRole(), AppRole::admin);
    ASSERT_TRUE(queue->runUntil([&] { return model->hasCurrentCatalog(); }));
    EXPECT_EQ(model->projects(), (std::vector<std::string>{"prod-api"}));
}

// Starts in the state that needs approval. The count goes up before a refusal is thrown, so it
// counts attempts, and a refused attempt leaves the status as it was.
class FakeLoginItems final : public LoginItemService {
public:
    LoginItemStatus status() override { return current; }
    void registerItem() override {
        ++registrations;
        if (refuses) throw std::runtime_error("The login item needs approval");
        current = LoginItemStatus::enabled;
    }
    void unregisterItem() override { current = LoginItemStatus::notRegistered; }
    LoginItemStatus current = LoginItemStatus::requiresApproval;
    bool refuses = false;
    int registrations = 0;
};

TEST_F(VaultModelTest, LaunchAtLoginMirrorsTheRealStatus) {
    auto items = std::make_shared<FakeLoginItems>();
    VaultWiring d;
    d.model.appRole = AppRole::member;
    d.model.defaults = defaults;
    d.model.executor = queue;
    d.model.loginItems = items;
    model = wireVaultModel(std::move(d));
    EXPECT_FALSE(model->launchAtLogin());  // requires approval is not enabled

    items->refuses = true;
    model->setLaunchAtLogin(true);
    EXPECT_FALSE(model->launchAtLogin());
    EXPECT_EQ(model->errorMessage(), "Could not update launch at login: The login item needs approval");

    items->refuses = false;
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLogin());
    model->setLaunchAtLogin(true);  // already enabled: nothing registered again
    // One refused attempt and one accepted attempt make two; the repeated request adds none.
    EXPECT_EQ(items->registrations, 2);
    model->setLaunchAtLogin(false);
    EXPECT_FALSE(model->launchAtLogin());
}

}  // namespace
