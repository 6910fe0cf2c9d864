// The main window's widgets on the offscreen platform over a real vault model (its drafts in the
// Keychain stand-in, its receipts in a real agent bridge folder): the editor's footer and title
// as the model moves between the form and the requests, the operator credential request that
// the footer must act on instead of the project form, the masked box, the sidebar with its two
// kinds of project, and the member's tenant view with the request header.

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/KeyboardChecks.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/AgentSecretPrompt.h"
#include "VantleUI/Windows/Main/KeyValueEditor.h"
#include "VantleUI/Windows/Main/MainWidgets.h"
#include "VantleUI/Windows/Main/MainWindow.h"
#include "support/VaultWiring.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Taken once when the program starts and used to date the registry's records. claimed() reads the
// clock again for its requests, since they expire after 900 seconds and have to be live when they
// are claimed.
const BridgeDate windowNow = std::chrono::system_clock::now();

// Passes the length along with the bytes, so the text needs no terminating zero. The cast only
// changes the character type to the byte type that SecretBytes takes.
SecretBytes secret(std::string_view text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// Hands out a copy of answer on each call. A test that needs another catalog changes answer before
// build(), because the model is started in there.
class FixedCatalog final : public ProductionCatalogSource {
public:
    SecretCatalog catalog() override { return answer; }
    SecretCatalog answer;
};

class FixedRegistry final : public ProjectKeyRegistry {
public:
    std::vector<ProjectKeyRecord> projects() override { return records; }
    std::vector<ProjectKeyRecord> records;
};

// Grants each request for human access, whatever the action, and answers before authorize()
// returns. A click on the eye therefore has its verdict without a password dialog or a wait.
class GrantingAccess final : public HumanAccessAuthorizing {
public:
    void authorize(HumanAccessAction, const std::string&, std::function<void(HumanAccessVerdict)> answer) override {
        answer(HumanAccessVerdict{HumanAccessVerdict::Kind::granted, {}});
    }
};

// Counts the prompts the model brings forward, by kind.
class RecordingPrompts final : public PromptHost {
public:
    class Window final : public PromptWindow {
    public:
        // The window keeps a reference to its host and writes into the host's lists, so the host
        // has to outlive its windows. The fixture holds the host in a shared pointer of its own
        // for that.
        Window(RecordingPrompts& host, PromptKind kind) : host_(host), kind_(kind) {}
        void show() override { host_.shown.push_back(kind_); }
        void closeProgrammatically() override { host_.closed.push_back(kind_); }

    private:
        RecordingPrompts& host_;
        PromptKind kind_;
    };
    std::unique_ptr<PromptWindow> makePrompt(PromptKind kind, std::function<void()>) override {
        return std::make_unique<Window>(*this, kind);
    }
    std::vector<PromptKind> shown;
    std::vector<PromptKind> closed;
};

// Derives the field's id from its key, so ACME_API_TOKEN gets host:acme:ACME_API_TOKEN. That id is
// what the desk's values are looked up by. Fields are required unless the caller says otherwise,
// and have no generation rule.
SecretCatalogField field(const std::string& key, bool optional = false) {
    return SecretCatalogField{std::nullopt, "host:acme:" + key, key, optional};
}

class MainWindowTest : public ::testing::Test {
protected:
    // Prepares the data but builds neither model nor window, so that a test can still change the
    // catalog, the registry or the font and then call build(). The application object comes first
    // because Qt widgets cannot exist without one.
    void SetUp() override {
        testing::offscreenApplication();
        agentStore = std::make_shared<AgentRequestStore>(folder.path() / "AgentBridge");
        agentStore->prepare();
        catalog->answer.version = 1;
        catalog->answer.projects = {SecretCatalogProject{{token, url}, "acme-api"}};
        registry->records = {ProjectKeyRecord("tools", windowNow - 48h, "ops@example.com", "local development",
                                              {ProjectKeyEntry("tools-db", "device", "DB_PASSWORD", windowNow - 3h, "Claude")})};
    }

    // Wires a model whose work runs inline, starts it, and puts a shown window over it. The role
    // has to be chosen here, as it decides between the operator's view and the member's.
    void build(AppRole role = AppRole::admin) {
        vantle::testing::VaultWiring d;
        d.model.client = catalog;
        d.model.keychain = std::make_shared<KeychainDraftsStore>(std::make_shared<KeychainStore>(
            std::string(KeychainStore::draftsService), KeychainBackend::dataProtection, nullptr, std::make_shared<KeychainItems>()));
        d.model.projectKeyStore = registry;
        d.model.appRole = role;
        d.model.prompts = prompts;
        d.model.defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
        d.model.defaultOperatorID = "ops@example.com";
        // The job runs at once on the calling thread, so its results are in place when the call
        // that started it returns. No test here needs to wait for another thread.
        d.model.background = [](std::function<void()> job) { job(); };
        d.requests.draftsKeychainQueue = [](std::function<void()> job) { job(); };
        // Delayed work is thrown away, so nothing the model schedules for later through this port
        // can change the window in the middle of a test.
        d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        d.requests.humanAccessAuthorization = std::make_shared<GrantingAccess>();
        d.requests.agentStore = agentStore;
        model = vantle::testing::wireVaultModel(std::move(d));
        // The relays carry the model's changes to events, which the window listens to. They are
        // made before start(), so changes during the start are passed on too, and they are kept in
        // a member because a dropped subscription would end the relay.
        relays = relayVaultChanges(*model, events);
        model->start();
        window = std::make_unique<MainWindow>(model, events, MainWindowHooks{});
        window->resize(980, 680);
        window->show();
        settle();
    }

    // To be called after each action and before reading a widget. Handling one event can post
    // another, hence several rounds of the event loop, and refresh() then brings the widgets in
    // line with the model even if no event asked for it.
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        window->refresh();
    }

    // A missing widget is recorded as a failure, but the test goes on with a null pointer. Callers
    // that go on to use the widget several times assert on it first.
    template <class Widget>
    Widget* child(const char* name) {
        auto* found = window->findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString labelText(const char* name) {
        auto* label = child<QLabel>(name);
        return label ? label->text() : QString();
    }
    // Null whenever the detail area shows something other than the editor, for example a
    // development project. headerLine() checks for that; code that uses the result directly has to
    // be sure that a production project is selected.
    KeyValueEditor* editor() { return dynamic_cast<KeyValueEditor*>(window->detail()); }
    QString headerLine(const char* name) {
        auto* label = editor() ? editor()->findChild<QLabel*>(name) : nullptr;
        EXPECT_NE(label, nullptr) << name;
        return label ? label->text() : QString();
    }

    // Sends the request through the real store, in and straight out again, so that the store knows
    // it and can hold a receipt when it ends. The ids count up from 1 in their last digit: the
    // first request of a test ends in 0001. Nine requests fit before the last group grows beyond
    // twelve digits.
    AgentSecretRequest claimed(AgentRequestKind kind, std::vector<std::string> fields, std::optional<std::string> keyId = std::nullopt,
                               std::string project = "acme-api") {
        const auto now = std::chrono::system_clock::now();
        AgentSecretRequest request("00000000-0000-4000-8000-00000000000" + std::to_string(++requests), now, std::move(keyId), now + 900s,
                                   kind, std::move(project), std::move(fields), "Deploy the billing worker", "Claude");
        agentStore->enqueue(request, now);
        // The optional is opened without a check. That relies on the request just queued being
        // there to claim, with none left waiting from an earlier call.
        return *agentStore->claimNext(now);
    }

    vantle::testing::ProtectedStateStandIn state;
    vantle::testing::TemporaryFolder folder{"vantle-main-window"};
    std::shared_ptr<FixedCatalog> catalog = std::make_shared<FixedCatalog>();
    std::shared_ptr<FixedRegistry> registry = std::make_shared<FixedRegistry>();
    std::shared_ptr<RecordingPrompts> prompts = std::make_shared<RecordingPrompts>();
    std::shared_ptr<AgentRequestStore> agentStore;
    ShellEvents events;
    std::shared_ptr<VaultModel> model;
    std::unique_ptr<MainWindow> window;
    int requests = 0;
    std::vector<Subscription> relays;

    const SecretCatalogField token = field("ACME_API_TOKEN");
    // The one optional field. The form can be submitted without it, but a request that names it
    // cannot, and the footer test relies on that difference.
    const SecretCatalogField url = field("ACME_API_DB_URL", true);
};

TEST_F(MainWindowTest, TheEditorsFooterAndTitleFollowTheFormAndTheRequests) {
    build();
    // The editor is open without a click: the first production project is selected from the start.
    ASSERT_EQ(window->detailKind(), MainView::DetailContent::Kind::editor);
    EXPECT_EQ(labelText("editor-title"), "acme-api");
    EXPECT_EQ(labelText("editor-prefix"), "ACME_API_ is applied automatically");
    auto* primary = child<QPushButton>("editor-primary");
    auto* cancel = child<QPushButton>("editor-cancel-request");
    ASSERT_TRUE(primary && cancel);
    // The mark for the keyboard shortcut is taken out of the button's text before the comparison,
    // so the test does not depend on which letter carries it.
    EXPECT_EQ(KeyboardAccess::withoutMark(primary->text()), "Save to Production");
    EXPECT_FALSE(primary->isEnabled()) << "nothing is filled";
    EXPECT_FALSE(cancel->isVisibleTo(window.get()));
    EXPECT_EQ(child<QLabel>("editor-status")->toolTip(), "Project contracts are current") << "the model's status wins over the hint";

    // Typing into the masked box fills the form; the required field alone enables it.
    ASSERT_EQ(editor()->rows().size(), 2u);
    model->setReason("rotate");
    // Typing goes to the first row, ACME_API_TOKEN. The second row stays empty throughout the form
    // part of this test.
    QTest::keyClicks(editor()->rows()[0]->findChild<QLineEdit*>("row-value"), "s3cret");
    settle();
    EXPECT_EQ(editor()->rows()[0]->state().stateText, "Draft \u2014 not yet saved");
    EXPECT_TRUE(primary->isEnabled());

    // An intake request: header, Cancel Request, Continue, and the requested field needed even
    // though the project declares it optional.
    model->secretIntakeDesk()->activate(claimed(AgentRequestKind::secretIntake, {"ACME_API_DB_URL"}), {url}, false);
    settle();
    EXPECT_TRUE(cancel->isVisibleTo(window.get()));
    EXPECT_EQ(KeyboardAccess::withoutMark(primary->text()), "Continue");
    EXPECT_EQ(child<QLabel>("editor-status")->toolTip(), "Waiting for the requested secret");
    EXPECT_EQ(headerLine("request-header-headline"), "Claude needs a secret");
    EXPECT_EQ(headerLine("request-header-target"), "acme-api \u00B7 ACME_API_DB_URL");
    EXPECT_FALSE(primary->isEnabled());
    model->secretIntakeDesk()->setValue(secret("b"), url);
    settle();
    EXPECT_TRUE(primary->isEnabled()) << "optional fields of a request are needed too";

    // Cancel ends the request; the footer falls back to the form.
    cancel->click();
    settle();
    ASSERT_FALSE(model->secretIntakeDesk()->request());
    // This is the id claimed() gave to the first request of the test. Claiming another request
    // earlier in the test would shift it.
    EXPECT_EQ(agentStore->receipt("00000000-0000-4000-8000-000000000001")->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(KeyboardAccess::withoutMark(primary->text()), "Save to Production");
    EXPECT_EQ(child<QLabel>("editor-status")->toolTip(), "Cancelled the agent request; production was not changed");

    // A replacement reads as one.
    model->secretIntakeDesk()->activate(claimed(AgentRequestKind::secretReplacement, {"ACME_API_TOKEN"}, "0123456789ab"), {token}, false);
    settle();
    EXPECT_EQ(KeyboardAccess::withoutMark(primary->text()), "Replace");
    EXPECT_EQ(headerLine("request-header-headline"), "Claude needs to replace a secret");
    EXPECT_EQ(headerLine("request-header-key-id"), "Current key ID 0123456789ab");
}

TEST_F(MainWindowTest, WithOnlyAnOperatorRequestTheFooterActsOnThatRequestNotOnTheProjectForm) {
    build();
    model->setReason("rotate");
    // Fills the form so that it could be submitted by itself. Without this the test would prove
    // little, because a footer wired to the form would have had nothing to send.
    model->secretIntakeDesk()->setValue(secret("form-value"), token);
    // The name is taken from the catalog instead of being written out, so the test follows changes
    // to the list. It needs at least one entry there.
    const std::string credential = OperatorCredentialCatalog::names().front();
    const AgentSecretRequest request =
        claimed(AgentRequestKind::operatorCredentialSet, {credential}, std::nullopt, std::string(OperatorCredentialCatalog::project));
    // The request goes to the operator desk and not to the intake desk, so the project form has no
    // request of its own and the footer must look beyond it.
    model->operatorCredentialDesk()->setRequest(request);
    settle();
    ASSERT_TRUE(model->secretIntakeDesk()->canSubmit()) << "the project form below would be ready for production";
    auto* primary = child<QPushButton>("editor-primary");
    auto* cancel = child<QPushButton>("editor-cancel-request");
    ASSERT_TRUE(primary && cancel);
    EXPECT_EQ(KeyboardAccess::withoutMark(primary->text()), "Continue");
    EXPECT_TRUE(cancel->isVisibleTo(window.get()));
    // The project list is locked while the request is open, and the end of the test checks that
    // cancelling unlocks it.
    EXPECT_FALSE(child<QListWidget>("secrets-project-list")->isEnabled());

    // Continue brings the operator prompt forward and submits nothing.
    QTest::mouseClick(primary, Qt::LeftButton);
    settle();
    EXPECT_FALSE(model->isBusy());
    EXPECT_FALSE(model->errorMessage()) << "no production submission was tried";
    // The last prompt shown is what counts, not how many: the arrival of the request may already
    // have shown one before the click.
    ASSERT_FALSE(prompts->shown.empty());
    EXPECT_EQ(prompts->shown.back(), PromptKind::operatorCredential);

    // Cancel Request cancels the operator request with its receipt; the form is left alone.
    cancel->click();
    settle();
    EXPECT_FALSE(model->isAgentRequestActive());
    auto receipt = agentStore->receipt(request.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(prompts->closed.back(), PromptKind::operatorCredential);
    // Cancelling ends the request alone. The value typed for the project is still held, and so the
    // footer returns to its production title.
    EXPECT_TRUE(model->secretIntakeDesk()->values().contains(token.id));
    EXPECT_EQ(KeyboardAccess::withoutMark(primary->text()), "Save to Production");
    EXPECT_TRUE(child<QListWidget>("secrets-project-list")->isEnabled());
}

TEST_F(MainWindowTest, TheValueBoxIsMaskedOffersNoCopyAndCannotSelectAShownValue) {
    build();
    auto* box = editor()->rows()[0]->findChild<QLineEdit*>("row-value");
    auto* eye = editor()->rows()[0]->findChild<QToolButton*>("row-reveal");
    ASSERT_TRUE(box && eye);
    // Masking hides the value on screen, and removing the context menu takes away the mouse's way
    // to Copy.
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);
    EXPECT_EQ(box->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(eye->isEnabled()) << "an empty box has nothing to show";

    QTest::keyClicks(box, "visible-value");
    settle();
    EXPECT_TRUE(eye->isEnabled());
    QTest::mouseClick(eye, Qt::LeftButton);
    settle();
    EXPECT_EQ(box->echoMode(), QLineEdit::Normal);
    // Selecting everything is the strongest attempt a user could make. The box must end without a
    // selection once its text is readable, since a selection could be copied or dragged out.
    box->selectAll();
    EXPECT_FALSE(box->hasSelectedText()) << "a shown value never becomes a selection";

    // Going off screen hides every shown value.
    window->hide();
    settle();
    EXPECT_TRUE(model->secretIntakeDesk()->visibleFields().empty());
}

TEST_F(MainWindowTest, TheSidebarListsBothKindsOfProjectAndRoutesTheDetail) {
    build();
    auto* list = child<QListWidget>("secrets-project-list");
    ASSERT_NE(list, nullptr);
    // Production projects come before development ones, and the row numbers used below depend on
    // that.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "acme-api");
    EXPECT_EQ(list->item(0)->toolTip(), "Production project");
    EXPECT_EQ(list->item(1)->text(), "tools");
    EXPECT_EQ(list->item(1)->toolTip(), "Development project authorized on this computer");
    EXPECT_FALSE(child<QPushButton>("secrets-retry-discovery")->isVisibleTo(window.get()));

    // Selecting the row is enough to change the detail area; no click or double click is needed.
    list->item(1)->setSelected(true);
    settle();
    ASSERT_EQ(window->detailKind(), MainView::DetailContent::Kind::developmentProject);
    EXPECT_EQ(labelText("development-title"), "tools");
    EXPECT_EQ(labelText("development-footer"), "Authorized by ops@example.com for device-only development custody");
    auto* setAgain = child<QPushButton>("development-set-again");
    ASSERT_NE(setAgain, nullptr);
    EXPECT_FALSE(setAgain->isEnabled()) << "no key entry is installed in this window";

    // Neither acme-api nor tools, nor the development key, contains "zz". Both search texts are
    // set, so the list has to be empty whichever of them a row is matched against.
    model->setSearch("zz");
    model->setSearchQuery("zz");
    settle();
    EXPECT_EQ(list->count(), 0);

    // Reported in the order zeta, alpha and expected the other way round, because the issues are
    // sorted by the name of their source.
    model->reportRuntimeIssue("zeta", "Second issue");
    model->reportRuntimeIssue("alpha", "First issue");
    settle();
    auto* issues = child<QWidget>("secrets-runtime-issues");
    ASSERT_TRUE(issues && issues->isVisibleTo(window.get()));
    QStringList shown;
    for (QLabel* label : issues->findChildren<QLabel*>()) {
        // Labels without text are passed over, so the comparison covers the messages and their
        // order alone.
        if (!label->text().isEmpty()) shown << label->text();
    }
    EXPECT_EQ(shown, (QStringList{"First issue", "Second issue"}));
}

// At a 14 pt desktop font "Retry Project Discovery" needs more than the sidebar's usual 210
// points: the sidebar makes room for the whole button, at the window's own size and at its least.
TEST_F(MainWindowTest, AtALargeFontRetryProjectDiscoveryIsShownWhole) {
    // The font belongs to the whole application and would carry over into later tests, so the old
    // one is kept and put back at the end. The large one is set before build() so that the window
    // is laid out with it from the start.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSizeF(14);
    QApplication::setFont(large);
    // With no project of either kind the sidebar offers the retry button, which this test needs on
    // screen.
    catalog->answer.projects.clear();
    registry->records.clear();
    build();
    auto* retry = child<QPushButton>("secrets-retry-discovery");
    auto* sidebar = child<QWidget>("secrets-sidebar");
    ASSERT_TRUE(retry && sidebar);
    // Qt raises a size below a widget's minimum to that minimum, so the last entry may ask for
    // less than the window allows and still gives a valid layout to check.
    for (const QSize size : {QSize(980, 680), QSize(820, 560), QSize(480, 320)}) {
        window->resize(size);
        settle();
        ASSERT_TRUE(retry->isVisibleTo(window.get()));
        // Two separate ways to lose part of the label: the button may be narrower than its text
        // needs, or wide enough but reaching past the sidebar. The second check maps the button's
        // right edge into the sidebar's coordinates to catch the latter.
        EXPECT_GE(retry->width(), retry->sizeHint().width()) << "clipped at " << size.width() << " wide";
        EXPECT_LE(retry->mapTo(sidebar, QPoint(retry->width(), 0)).x(), sidebar->width()) << "cut by the sidebar's edge";
    }
    // The window goes first, so that putting the font back does not lay it out once more.
    window.reset();
    QApplication::setFont(before);
}

TEST_F(MainWindowTest, AMemberSeesTheTenantViewWithTheRequestHeader) {
    build(AppRole::member);
    auto* tenant = window->findChild<TenantSecretsView*>("tenant-secrets-view");
    ASSERT_NE(tenant, nullptr);
    EXPECT_TRUE(tenant->isVisibleTo(window.get()));
    // The operator's part of the window is built for a member as well and merely kept hidden, so
    // it can be found here.
    EXPECT_FALSE(window->findChild<QWidget*>("secrets-operator-body")->isVisibleTo(window.get()));
    auto* header = tenant->findChild<AgentRequestContext*>("agent-request-context");
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(header->isVisibleTo(window.get()));

    // The fields and the request are set one by one instead of through activate(). The header's
    // target line names the selected field, so the fields are in place before the request appears.
    model->secretIntakeDesk()->setSelectedFields({token});
    model->secretIntakeDesk()->setRequest(claimed(AgentRequestKind::secretIntake, {"ACME_API_TOKEN"}));
    settle();
    EXPECT_TRUE(header->isVisibleTo(window.get()));
    EXPECT_EQ(header->lines().headline, "Claude needs a secret");
    EXPECT_EQ(header->lines().target, "acme-api \u00B7 ACME_API_TOKEN");
    EXPECT_EQ(tenant->findChild<QLabel*>("placeholder-title")->text(), "Nothing to enter");
}

TEST_F(MainWindowTest, TheErrorAlertShowsTheModelsMessageAndOkClearsIt) {
    build();
    model->secretIntakeDesk()->pasteRowsFromClipboard();  // no clipboard in this model: its error
    settle();
    auto* alert = window->findChild<QMessageBox*>("secrets-error-alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "Vantle");
    EXPECT_EQ(alert->text(), "The clipboard does not contain key/value text");
    // The button is clicked as a user would do it. Closing the alert has to clear the model's
    // message too, or the next refresh would bring the alert back.
    alert->button(QMessageBox::Ok)->click();
    settle();
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(MainWindowTest, DeletingLocalDraftsDefaultsToCancelSoReturnAndEscapeKeepThem) {
    build();
    model->secretIntakeDesk()->setValue(secret("kept-draft"), token);
    settle();
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        QPointer<QMessageBox> seen;
        QString defaultTitle, escapeTitle;
        // confirmDeleteDrafts() does not return while its dialog is open, so the key press has to
        // be queued beforehand. The timer fires inside the dialog's own event loop. The locals
        // captured by reference are still alive then, because the call below is waiting.
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // With no dialog open the titles stay empty, and the two comparisons after the call
            // fail.
            if (!seen) return;
            if (seen->defaultButton()) defaultTitle = KeyboardAccess::withoutMark(seen->defaultButton()->text());
            if (auto* escape = qobject_cast<QPushButton*>(seen->escapeButton())) escapeTitle = KeyboardAccess::withoutMark(escape->text());
            // The key goes to the widget that has the focus, where a real key press would land,
            // and to the dialog itself if none has it.
            QTest::keyClick(seen->focusWidget() ? seen->focusWidget() : seen.data(), static_cast<Qt::Key>(key));
        });
        window->confirmDeleteDrafts("acme-api");
        settle();
        EXPECT_EQ(defaultTitle, "Cancel");
        EXPECT_EQ(escapeTitle, "Cancel");
        // The value is compared byte by byte and not merely looked up, so a draft that was emptied
        // or replaced would fail as well. Its length is given explicitly because the bytes are not
        // a zero-terminated string.
        auto held = model->secretIntakeDesk()->values().find(token.id);
        ASSERT_NE(held, model->secretIntakeDesk()->values().end()) << "the drafts are kept";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(held->second.data()), held->second.size()), "kept-draft");
    }
}

TEST_F(MainWindowTest, OnceTheMainWindowHasBeenOpenedAPromptsErrorShowsOneAlert) {
    build();
    model->secretIntakeDesk()->activate(claimed(AgentRequestKind::secretIntake, {"ACME_API_TOKEN"}), {token}, false);
    // The prompt withdraws the main window, which stays built.
    AgentSecretPromptWindow prompt(model->secretIntakeDesk(), events, [] {});
    prompt.showPrompt();
    settle();
    ASSERT_FALSE(window->isVisible());
    model->secretIntakeDesk()->pasteRowsFromClipboard();  // no clipboard in this model: its error
    settle();
    ASSERT_TRUE(model->errorMessage());
    // Counted among the application's top-level windows and not below the main window, because the
    // alert may belong to either of the two.
    int alerts = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(top) && top->isVisible() && top->windowTitle() == "Vantle") ++alerts;
    EXPECT_EQ(alerts, 1) << "the same alert is shown once";
    // Shown again, the main window shows what is still unanswered.
    prompt.closeProgrammatically();
    // The first message is cleared so that the next alert can only come from the new error. That
    // error is raised while the main window is still hidden, and showing the window must bring it
    // up.
    model->dismissErrorMessage();
    settle();
    model->secretIntakeDesk()->pasteRowsFromClipboard();
    window->show();
    settle();
    EXPECT_NE(window->findChild<QMessageBox*>("secrets-error-alert"), nullptr);
}

TEST_F(MainWindowTest, EscapeAndCtrlWCloseItsDialogsAndTabReadsTheEditorTopToBottom) {
    build();
    model->secretIntakeDesk()->setValue(secret("kept-draft"), token);
    settle();
    for (auto [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
        SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Ctrl+W");
        bool asked = false;
        // The names bound by the loop are copied into the lambda under the same names, since C++17
        // does not let a lambda capture structured bindings directly. The rest is captured by
        // reference and outlives the dialog.
        QTimer::singleShot(0, [&, key = key, modifiers = modifiers] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            asked = true;
            testing::expectMnemonicsOnePerLetter(*box);
            // Qt matches shortcuts such as Ctrl+W against the active window, so the dialog is made
            // active before the key is sent.
            QApplication::setActiveWindow(box);
            QPointer<QMessageBox> open(box);
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, key, modifiers);
            // A key that did not close it fails the test instead of leaving it waiting.
            QTimer::singleShot(500, [open] {
                if (!open || !open->isVisible()) return;
                ADD_FAILURE() << "the key left the dialog open";
                open->reject();
            });
        });
        window->confirmDeleteDrafts("acme-api");  // returns once the dialog is closed
        settle();
        // Without this check a dialog that was never opened would pass, since the drafts would be
        // kept in that case too.
        EXPECT_TRUE(asked);
        EXPECT_TRUE(model->secretIntakeDesk()->values().contains(token.id)) << "closing the dialog keeps the drafts";

        model->secretIntakeDesk()->pasteRowsFromClipboard();  // no clipboard in this model: its error
        settle();
        auto* alert = window->findChild<QMessageBox*>("secrets-error-alert");
        ASSERT_NE(alert, nullptr);
        QApplication::setActiveWindow(alert);
        // Unlike the dialog above, the alert does not block the test, so the key is sent directly
        // with no timer.
        QTest::keyClick(alert, key, modifiers);
        settle();
        EXPECT_FALSE(model->errorMessage()) << "the alert closed and its message went with it";
    }

    // The rows are made after the footer; Tab still reads them top to bottom, then the footer.
    auto* paste = child<QPushButton>("editor-paste-rows");
    ASSERT_NE(paste, nullptr);
    // Starts at the paste button and follows Tab for twelve stops. The button itself is not among
    // the results: the first stop is already the value box of the first row.
    const auto visited = testing::tabFrom(paste, 12);
    std::vector<std::string> names;
    // A stop without a widget still gets an entry, so names and visited keep the same length and
    // one index serves both.
    for (QWidget* widget : visited) names.push_back(widget ? widget->objectName().toStdString() : "(none)");
    const auto rows = editor()->rows();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_GE(visited.size(), 2u);
    EXPECT_EQ(visited[0], rows[0]->findChild<QLineEdit*>("row-value")) << ::testing::PrintToString(names);
    auto primaryAt = std::find(names.begin(), names.end(), "editor-primary");
    ASSERT_NE(primaryAt, names.end()) << ::testing::PrintToString(names);
    // For the first row the latest stop is kept, for the second the earliest. With stops at first,
    // first, second, second that gives 1 and 2, and the comparison holds; a Tab order that jumps
    // between the rows would turn it round.
    std::size_t lastOfFirstRow = 0, firstOfSecondRow = names.size();
    for (std::size_t i = 0; i < static_cast<std::size_t>(primaryAt - names.begin()); ++i) {
        // Searching backwards from position 0 can match at the very start only, so this asks
        // whether the name begins with "row-".
        EXPECT_EQ(names[i].rfind("row-", 0), 0u) << "only the rows come before the footer: " << names[i];
        if (rows[0]->isAncestorOf(visited[i])) lastOfFirstRow = i;
        if (rows[1]->isAncestorOf(visited[i])) firstOfSecondRow = std::min(firstOfSecondRow, i);
    }
    EXPECT_LT(lastOfFirstRow, firstOfSecondRow) << "the first row before the second";
    testing::expectMnemonicsOnePerLetter(*window);
}

TEST_F(MainWindowTest, ProjectRowsAreOneHeightAndDevelopmentAndArchivedProjectsHaveTheirOwnIcons) {
    build();
    auto* list = child<QListWidget>("secrets-project-list");
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->count(), 2);
    // With this setting Qt measures one item and uses its size for the rest, so a row of another
    // height would be laid out wrongly. The loop below checks the heights themselves.
    EXPECT_TRUE(list->uniformItemSizes());
    const int height = list->visualItemRect(list->item(0)).height();
    for (int i = 1; i < list->count(); ++i) EXPECT_EQ(list->visualItemRect(list->item(i)).height(), height) << i;
    // QIcon has no comparison of its own, so the icons are drawn at 16 by 16 and compared as
    // images.
    auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const QImage production = image(MainView::symbolIcon("folder"));
    const QImage development = image(MainView::symbolIcon("folder.badge.gearshape"));
    const QImage archived = image(MainView::symbolIcon("archivebox.fill"));
    // Two null images compare equal, so the icons are first shown to have been drawn at all.
    for (const QImage* icon : {&production, &development, &archived}) EXPECT_FALSE(icon->isNull());
    EXPECT_NE(development, production) << "a development project does not look like a production one";
    EXPECT_NE(archived, production);
    EXPECT_NE(archived, development);
    EXPECT_EQ(image(list->item(1)->icon()), development) << list->item(1)->text().toStdString();
}

TEST_F(MainWindowTest, DevelopmentKeysFollowTheSearchByProjectOrField) {
    // Replaces the records from SetUp() before build(). The capitals in the project's name matter,
    // as the queries below are in lower case.
    registry->records = {ProjectKeyRecord("Tools-Local", windowNow, "ops@example.com", "dev",
                                          {ProjectKeyEntry("a", "device", "DB_PASSWORD", windowNow, "Claude"),
                                           ProjectKeyEntry("b", "device", "REDIS_URL", windowNow, "Claude"),
                                           ProjectKeyEntry("c", "device", "CAFE_TOKEN", windowNow, "Claude")})};
    build();
    struct Case {
        const char* query;
        std::vector<std::string> fields;
    };
    // A query of nothing but white space filters nothing. A query found in the project's name
    // keeps the whole project: "tóols" matches Tools-Local with case and accent ignored, so all
    // three fields stay. Otherwise the field names decide: "café" finds CAFE_TOKEN, "url" finds
    // REDIS_URL, and the underscore occurs in each of the three. The order stays that of the
    // record.
    for (const Case& c : std::vector<Case>{{"", {"DB_PASSWORD", "REDIS_URL", "CAFE_TOKEN"}},
                                           {" \n ", {"DB_PASSWORD", "REDIS_URL", "CAFE_TOKEN"}},
                                           {"tóols", {"DB_PASSWORD", "REDIS_URL", "CAFE_TOKEN"}},
                                           {"caf\u00E9", {"CAFE_TOKEN"}},
                                           {"_", {"DB_PASSWORD", "REDIS_URL", "CAFE_TOKEN"}},
                                           {"url", {"REDIS_URL"}},
                                           {"zz", {}}}) {
        SCOPED_TRACE(c.query);
        model->setSearchQuery(c.query);
        std::vector<std::string> fields;
        for (const ProjectKeyEntry& entry : model->filteredProjectKeys("Tools-Local")) fields.push_back(entry.field);
        EXPECT_EQ(fields, c.fields);
    }
    // A project the registry does not know gives an empty list and not an error.
    EXPECT_TRUE(model->filteredProjectKeys("unknown").empty());
}

}  // namespace
}  // namespace vantle
