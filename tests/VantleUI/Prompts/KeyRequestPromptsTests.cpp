// The project key, operator credential and plan prompts on Qt's offscreen platform, over the real
// vault model with the real registry in a temporary folder and the real Keychain store (its
// custody kept in memory): what each shows for its request, masked input that reaches only the
// model, no cancel while a store runs, and inputs wiped when the window closes.

#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/KeyboardChecks.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/OperatorCredentialPromptWindow.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/ProjectKeyPlanPrompt.h"
#include "VantleUI/Prompts/ProjectKeyPrompt.h"
#include "support/TemporaryFolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

namespace vantle {
namespace {

using namespace std::chrono_literals;

const BridgeDate start = BridgeDate{std::chrono::seconds(1'800'000'000)};

class MemoryCustody final : public KeychainCustodyValues {
public:
    std::optional<SecretBytes> read(std::string_view s, std::string_view a) override {
        auto found = records.find({std::string(s), std::string(a)});
        if (found == records.end()) return std::nullopt;
        return SecretBytes(reinterpret_cast<const std::uint8_t*>(found->second.data()), found->second.size());
    }
    void upsert(ByteView v, std::string_view s, std::string_view a) override {
        records[{std::string(s), std::string(a)}] = std::string(reinterpret_cast<const char*>(v.data()), v.size());
    }
    bool create(ByteView v, std::string_view s, std::string_view a) override {
        upsert(v, s, a);
        return true;
    }
    bool replace(ByteView v, std::string_view s, std::string_view a) override {
        upsert(v, s, a);
        return true;
    }
    bool remove(std::string_view s, std::string_view a) override { return records.erase({std::string(s), std::string(a)}) > 0; }
    bool exists(std::string_view s, std::string_view a) override { return records.contains({std::string(s), std::string(a)}); }
    std::vector<std::string> accounts(std::string_view) override { return {}; }
    std::map<std::pair<std::string, std::string>, std::string> records;
};

class Allow final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string&) override {}
};

class KeyRequestPrompts : public ::testing::Test {
protected:
    void SetUp() override {
        testing::offscreenApplication();
        registry.emplace(folder.path());
        store = std::make_shared<AgentRequestStore>(folder.path() / "AgentBridge");
        store->prepare();
        VaultModel::Dependencies d;
        d.projectKeyStore = std::make_shared<StoredProjectKeyRegistry>(*registry);
        d.projectKeyRecords = *registry;
        d.operatorKeychain = std::make_shared<KeychainStore>(std::string(ProjectKeyCatalog::custodyService), KeychainBackend::loginKeychain, custody);
        d.deviceAuthenticator = std::make_shared<Allow>();
        d.appRole = AppRole::admin;
        d.prompts = std::make_shared<NoPromptHost>();
        d.now = [] { return start; };
        d.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.draftsKeychainQueue = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        d.agentStore = store;
        model = VaultModel::make(std::move(d));
        model->setObserver([this](std::string_view property) {
            emit events.vaultChanged(QString::fromUtf8(property.data(), static_cast<qsizetype>(property.size())));
        });
    }
    void runJobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    AgentSecretRequest request(AgentRequestKind kind, std::string project, std::vector<std::string> fields,
                               std::optional<ProjectKeyPlan> plan = std::nullopt) {
        AgentSecretRequest r("00000000-0000-4000-8000-00000000000" + std::to_string(++serial), start - 1s, std::nullopt, start + 600s, kind,
                             std::move(project), std::move(fields), "e2e", "Claude", std::nullopt, std::nullopt, std::nullopt, std::move(plan));
        store->enqueue(r, start);
        return r;
    }

    testing::TemporaryFolder folder{"vt-prompts"};
    std::optional<ProjectKeyStore> registry;
    std::shared_ptr<AgentRequestStore> store;
    std::shared_ptr<MemoryCustody> custody = std::make_shared<MemoryCustody>();
    std::deque<std::function<void()>> jobs;
    std::shared_ptr<VaultModel> model;
    ShellEvents events;
    int serial = 0;
};

TEST_F(KeyRequestPrompts, PresentationFollowsTheKindOfProjectKeyRequest) {
    const AgentSecretRequest authorize("00000000-0000-4000-8000-000000000001", start, std::nullopt, start + 600s,
                                       AgentRequestKind::projectKeyAuthorize, "demo", {}, "r", "Claude");
    const AgentSecretRequest set("00000000-0000-4000-8000-000000000002", start, std::nullopt, start + 600s, AgentRequestKind::projectKeySet,
                                 "demo", {"API_KEY"}, "r", "Claude");
    struct Case {
        AgentSecretRequest request;
        bool replacement;
        std::string title, label, primary;
        bool input;
        std::string consentStart;
    } cases[] = {
        {authorize, false, "Authorize Project \u2014 demo", "Authorize project: demo", "Authorize", false, "Authorizing creates"},
        {set, false, "demo \u2014 Project Key", "demo / API_KEY", "Save Key", true, "Storing authorizes"},
        {set, true, "demo \u2014 Project Key", "demo / API_KEY", "Replace Key", true, "Replace this project's local key"},
    };
    for (const Case& c : cases) {
        const auto view = ProjectKeyPromptPresentation::of({c.request, c.replacement, true, false, std::nullopt}, start);
        EXPECT_EQ(ProjectKeyPromptPresentation::windowTitle(c.request), c.title);
        EXPECT_EQ(view.label, c.label);
        EXPECT_EQ(view.primaryTitle, c.primary);
        EXPECT_EQ(view.showsInput, c.input);
        EXPECT_EQ(view.consent.rfind(c.consentStart, 0), 0u) << view.consent;
        ASSERT_TRUE(view.header);
    }
    const auto busy = ProjectKeyPromptPresentation::of({set, false, false, true, std::nullopt}, start);
    EXPECT_FALSE(busy.cancelEnabled) << "no cancel while a store may be writing";
    EXPECT_FALSE(busy.inputEnabled);
    EXPECT_TRUE(busy.showsProgress);
}

TEST_F(KeyRequestPrompts, ProjectKeyWindowTypesIntoTheModelRefusesCancelWhileStoringAndWipesOnClose) {
    registry->authorize("demo", "t", "r", start);
    model->activateProjectKeyRequest(request(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), false);
    int cancels = 0;
    auto* window = new ProjectKeyPromptWindow(model, events, [&] { ++cancels; });
    auto* input = window->findChild<QLineEdit*>("project-key-input");
    auto* submit = window->findChild<QPushButton*>("project-key-submit");
    auto* cancel = window->findChild<QPushButton*>("project-key-cancel");
    ASSERT_TRUE(input && submit && cancel);
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(submit->isEnabled());

    QTest::keyClicks(input, "sk-typed-in-the-window-0123");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(model->projectKeyValue().data()), model->projectKeyValue().size()),
              "sk-typed-in-the-window-0123");
    EXPECT_TRUE(submit->isEnabled());
    EXPECT_EQ(KeyboardAccess::withoutMark(submit->text()).toStdString(), "Save Key");

    model->submitProjectKey();  // the device-owner check waits in the queue
    EXPECT_FALSE(cancel->isEnabled());
    window->close();             // the close box
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(cancels, 0) << "no cancel while the store runs";

    runJobs();
    EXPECT_FALSE(model->projectKeyRequest());
    EXPECT_TRUE(input->text().isEmpty()) << "the stored value leaves the field";
    EXPECT_EQ(custody->records.at({std::string(ProjectKeyCatalog::custodyService), "project:demo:API_KEY"}), "sk-typed-in-the-window-0123");

    QTest::keyClicks(input, "left-behind");
    window->closeProgrammatically();
    EXPECT_TRUE(input->text().isEmpty()) << "closing wipes what is typed";
    delete window;
}

TEST_F(KeyRequestPrompts, OperatorWindowShowsTheCatalogCredential) {
    model->activateOperatorRequest(request(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project),
                                           {"hetzner-cloud-token"}));
    auto* window = new OperatorCredentialPromptWindow(model, events, [] {});
    const auto credential = OperatorCredentialCatalog::credential("hetzner-cloud-token");
    EXPECT_EQ(window->windowTitle().toStdString(), "Operator Credential \u2014 hetzner-cloud-token");
    const auto view = OperatorCredentialPromptPresentation::of(*model, start);
    EXPECT_EQ(view.label, credential.displayLabel);
    EXPECT_EQ(view.consent, std::optional<std::string>(credential.consentNotice));
    auto* input = window->findChild<QLineEdit*>("operator-credential-input");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    QTest::keyClicks(input, "   ");
    EXPECT_FALSE(model->canSubmitOperatorCredential()) << "blank values keep Continue off";
    delete window;
}

TEST_F(KeyRequestPrompts, PlanWindowListsRowsAndShowsOutcomesAfterTheSitting) {
    registry->authorize("alpha", "t", "r", start);
    model->activateProjectKeyPlanRequest(
        request(AgentRequestKind::projectKeyPlan, "alpha", {},
                ProjectKeyPlan(ProjectKeyPlanKind::authorize, "e2e", "Claude",
                               {{"alpha", std::nullopt, std::nullopt}, {"beta", std::nullopt, std::nullopt}}, std::nullopt)),
        false);
    auto sitting = model->projectKeyPlanSitting();
    ASSERT_TRUE(sitting);
    auto* window = new ProjectKeyPlanPromptWindow(sitting, [] {});
    EXPECT_EQ(window->windowTitle().toStdString(), "Authorize Project Keys \u2014 1 project");
    auto* submit = window->findChild<QPushButton*>("project-key-plan-submit");
    ASSERT_TRUE(submit);
    EXPECT_EQ(KeyboardAccess::withoutMark(submit->text()).toStdString(), "Authorize 1");
    auto outcome = [&](const std::string& rowId) {
        auto* label = window->findChild<QLabel*>(QString::fromStdString("project-key-plan-outcome-" + rowId));
        return label ? label->text().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(outcome("row-001"), "already authorized \u2014 nothing created");
    EXPECT_EQ(outcome("row-002"), "(none)") << "an open row shows no outcome";

    QTest::mouseClick(submit, Qt::LeftButton);
    QTest::qWait(10);  // the submission starts on the next turn
    runJobs();
    EXPECT_EQ(outcome("row-002"), "authorized");
    EXPECT_TRUE(sitting->isFinished());
    EXPECT_FALSE(model->projectKeyPlanSitting());
    delete window;
}

TEST_F(KeyRequestPrompts, AStorePlanLaysOutProjectKeyAndValueAsColumnsUnderTheirHeader) {
    registry->authorize("alpha", "t", "r", start);
    const std::string longKey = "STRIPE_RESTRICTED_WEBHOOK_SIGNING_SECRET";
    model->activateProjectKeyPlanRequest(
        request(AgentRequestKind::projectKeyPlan, "alpha", {},
                ProjectKeyPlan(ProjectKeyPlanKind::set, "e2e", "Claude",
                               {{"alpha", longKey, std::nullopt}, {"alpha", "DB_URL", std::nullopt}}, std::nullopt)),
        false);
    auto sitting = model->projectKeyPlanSitting();
    ASSERT_TRUE(sitting);
    auto* window = new ProjectKeyPlanPromptWindow(sitting, [] {});
    window->showPrompt();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    auto* project = window->findChild<QLabel*>("project-key-plan-header-project");
    auto* key = window->findChild<QLabel*>("project-key-plan-header-key");
    auto* value = window->findChild<QLabel*>("project-key-plan-header-value");
    ASSERT_TRUE(project && key && value);
    EXPECT_EQ(project->text(), "Project");
    EXPECT_EQ(key->text(), "Key");
    EXPECT_EQ(value->text(), "Value");
    auto left = [&](QWidget* widget) { return widget->mapTo(window, QPoint(0, 0)).x(); };
    auto right = [&](QWidget* widget) { return widget->mapTo(window, QPoint(widget->width(), 0)).x(); };
    int rows = 0;
    for (const auto& row : sitting->rows()) {
        SCOPED_TRACE(row.resolved.field.value_or(""));
        const QString id = QString::fromStdString(row.resolved.rowId);
        auto* name = window->findChild<ElidedLabel*>("project-key-plan-key-" + id);
        auto* input = window->findChild<QLineEdit*>("project-key-plan-input-" + id);
        ASSERT_TRUE(name && input);
        ++rows;
        EXPECT_EQ(name->fullText().toStdString(), row.resolved.field.value_or(""));
        EXPECT_LE(right(name), left(input)) << "the input never covers its key's name";
        EXPECT_GE(name->width(), 200) << "the key column keeps its width";
        if (row.resolved.field == "DB_URL") {
            EXPECT_EQ(name->text(), "DB_URL") << "a short name shows whole";
        }
        EXPECT_NEAR(left(name), left(key), 2) << "the key stands under its header";
        EXPECT_NEAR(left(input), left(value), 2) << "the input stands under its header";
        EXPECT_EQ(input->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(input->accessibleName().contains(QString::fromStdString(row.resolved.field.value_or(""))));
    }
    EXPECT_EQ(rows, 2);
    delete window;
}

TEST_F(KeyRequestPrompts, APlanPromptsSettledRowsCarryTheirOutcomeSymbolAndTabReadsTheRowsThenTheButtons) {
    using Tint = ProjectKeyPlanPromptText::OutcomeSymbol::Tint;
    struct Case {
        std::optional<ProjectKeyPlanRowOutcome> outcome;
        const char* symbol;
        Tint tint;
    } cases[] = {
        {ProjectKeyPlanRowOutcome::authorized, "checkmark.circle.fill", Tint::green},
        {ProjectKeyPlanRowOutcome::alreadyAuthorized, "equal.circle.fill", Tint::secondary},
        {ProjectKeyPlanRowOutcome::stored, "checkmark.circle.fill", Tint::green},
        {ProjectKeyPlanRowOutcome::renamed, "checkmark.circle.fill", Tint::green},
        {ProjectKeyPlanRowOutcome::reused, "equal.circle.fill", Tint::secondary},
        {ProjectKeyPlanRowOutcome::failed, "exclamationmark.triangle.fill", Tint::red},
        {ProjectKeyPlanRowOutcome::pending, "circle.dotted", Tint::secondary},
        {std::nullopt, "circle.dotted", Tint::secondary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const auto symbol = ProjectKeyPlanPromptText::outcomeSymbol(c.outcome);
        EXPECT_EQ(symbol.name, c.symbol);
        EXPECT_EQ(symbol.tint, c.tint);
    }

    // An authorize plan whose first project already has a store: that row is settled at once.
    registry->authorize("alpha", "t", "r", start);
    model->activateProjectKeyPlanRequest(
        request(AgentRequestKind::projectKeyPlan, "alpha", {},
                ProjectKeyPlan(ProjectKeyPlanKind::authorize, "e2e", "Claude",
                               {{"alpha", std::nullopt, std::nullopt}, {"beta", std::nullopt, std::nullopt}}, std::nullopt)),
        false);
    auto sitting = model->projectKeyPlanSitting();
    ASSERT_TRUE(sitting);
    auto* window = new ProjectKeyPlanPromptWindow(sitting, [] {});
    window->showPrompt();
    auto* glyph = window->findChild<QLabel*>("project-key-plan-symbol-row-001");
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->property("symbol").toString(), "equal.circle.fill");
    EXPECT_FALSE(glyph->pixmap().isNull());
    EXPECT_EQ(window->findChild<QLabel*>("project-key-plan-symbol-row-002"), nullptr) << "an open row has no outcome yet";
    EXPECT_DOUBLE_EQ(ProjectKeyPlanPromptText::rowOpacity(*sitting, "row-002"), 1.0) << "nothing is being worked on";
    EXPECT_EQ(window->findChild<QWidget*>("project-key-plan-line-row-002")->graphicsEffect(), nullptr);
    delete window;
}

TEST_F(KeyRequestPrompts, AStorePlanPromptTabsThroughItsInputsThenCloseAndSubmit) {
    registry->authorize("alpha", "t", "r", start);
    model->activateProjectKeyPlanRequest(
        request(AgentRequestKind::projectKeyPlan, "alpha", {},
                ProjectKeyPlan(ProjectKeyPlanKind::set, "e2e", "Claude",
                               {{"alpha", "API_KEY", std::nullopt}, {"alpha", "DB_URL", std::nullopt}}, std::nullopt)),
        false);
    auto sitting = model->projectKeyPlanSitting();
    ASSERT_TRUE(sitting);
    auto* window = new ProjectKeyPlanPromptWindow(sitting, [] {});
    window->showPrompt();
    auto* first = window->findChild<QLineEdit*>("project-key-plan-input-row-001");
    auto* second = window->findChild<QLineEdit*>("project-key-plan-input-row-002");
    ASSERT_TRUE(first && second);
    QTest::keyClicks(first, "v1");  // the submit button takes the keyboard only once it can submit
    const auto visited = testing::tabFrom(first, 3);
    ASSERT_EQ(visited.size(), 3u);
    EXPECT_EQ(visited[0], second);
    EXPECT_EQ(visited[1], window->findChild<QPushButton*>("project-key-plan-close"));
    EXPECT_EQ(visited[2], window->findChild<QPushButton*>("project-key-plan-submit"));
    testing::expectMnemonicsOnePerLetter(*window);
    // The header reads as the columns it stands over.
    std::vector<std::string> header;
    for (const char* name : {"project-key-plan-header-project", "project-key-plan-header-key", "project-key-plan-header-value"})
        header.push_back(window->findChild<QLabel*>(name)->text().toStdString());
    EXPECT_EQ(header, (std::vector<std::string>{"Project", "Key", "Value"}));
    delete window;
}

}  // namespace
}  // namespace vantle
