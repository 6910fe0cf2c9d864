// The main window's rules without widgets: the editor's footer and title, the request header's
// lines, the row's state and tools, the sidebar rows and detail choice, and the development view.

#include "VantleUI/Windows/Main/MainViewModels.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace MainView;
using namespace std::chrono_literals;

// A fixed moment, 1,800,000,000 seconds after the clock's epoch. Ages and expiry times are counted
// from it, so the expected texts do not depend on when the tests run.
const BridgeDate fixedNow = BridgeDate(std::chrono::seconds(1'800'000'000));

// Makes a request that differs from case to case in its kind and key identity only. It expires 900
// seconds after it was made, and its project, reason and agent name are the ones the expected
// header texts repeat.
AgentSecretRequest request(AgentRequestKind kind, std::optional<std::string> expectedKeyId = std::nullopt) {
    return AgentSecretRequest("00000000-0000-4000-8000-000000000001", fixedNow, std::move(expectedKeyId), fixedNow + 900s, kind, "payments",
                              {"API_TOKEN"}, "Deploy the billing worker", "Claude");
}

TEST(MainViewModels, FooterTitleHintAndEnablementFollowTheRequestAndTheForm) {
    using K = AgentRequestKind;
    const std::string intakeHint = "Continue saves to production and returns a value-free receipt";
    const std::string replaceHint = "Replace compares the current key identity, then returns a value-free receipt";
    struct Case {
        const char* name;
        // Filled by position: the kind of the form's own request, whether a request is active,
        // whether the model is busy, the status text, the operator, and whether the form could be
        // submitted. No kind together with an active request means that only an operator request
        // is waiting.
        EditorFooterInputs in;
        bool showsCancel;
        FooterAction cancel;
        std::string status;
        std::string title;
        bool enabled;
        FooterAction primary;
    };
    // The status line has an order of precedence: a status text from the model comes first, then
    // the hint of an active request, then the attribution to the operator. So "Pasted and masked 2
    // values" replaces the replacement hint but leaves the "Replace" title and both actions as
    // they were. In the operator request cases, being busy is the one input that changes, and it
    // turns the main button off.
    const std::vector<Case> cases = {
        {"operator form",
         {std::nullopt, false, false, std::nullopt, "ops@example.com", true},
         false,
         FooterAction::none,
         "Changes are attributed to ops@example.com",
         "Save to Production",
         true,
         FooterAction::submitForm},
        {"form not ready",
         {std::nullopt, false, false, std::nullopt, "ops@example.com", false},
         false,
         FooterAction::none,
         "Changes are attributed to ops@example.com",
         "Save to Production",
         false,
         FooterAction::submitForm},
        {"blank operator shown verbatim",
         {std::nullopt, false, false, std::nullopt, "  ", false},
         false,
         FooterAction::none,
         "Changes are attributed to   ",
         "Save to Production",
         false,
         FooterAction::submitForm},
        {"intake request",
         {K::secretIntake, true, false, std::nullopt, "ops@example.com", true},
         true,
         FooterAction::cancelAgentRequest,
         intakeHint,
         "Continue",
         true,
         FooterAction::submitForm},
        {"replacement request",
         {K::secretReplacement, true, false, std::nullopt, "ops@example.com", false},
         true,
         FooterAction::cancelAgentRequest,
         replaceHint,
         "Replace",
         false,
         FooterAction::submitForm},
        {"status wins over the hint",
         {K::secretReplacement, true, true, "Pasted and masked 2 values", "ops", false},
         true,
         FooterAction::cancelAgentRequest,
         "Pasted and masked 2 values",
         "Replace",
         false,
         FooterAction::submitForm},
        {"status wins in the form",
         {std::nullopt, false, false, "Copied; clipboard clears in 30 seconds", "ops", true},
         false,
         FooterAction::none,
         "Copied; clipboard clears in 30 seconds",
         "Save to Production",
         true,
         FooterAction::submitForm},
        // Only an operator credential request: both buttons act on that request, even when the
        // project form below would be ready to go to production.
        {"operator request only",
         {std::nullopt, true, false, std::nullopt, "ops@example.com", true},
         true,
         FooterAction::cancelActiveRequest,
         intakeHint,
         "Continue",
         true,
         FooterAction::presentActivePrompt},
        {"operator request while busy",
         {std::nullopt, true, true, std::nullopt, "ops@example.com", true},
         true,
         FooterAction::cancelActiveRequest,
         intakeHint,
         "Continue",
         false,
         FooterAction::presentActivePrompt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EditorFooter footer = editorFooter(c.in);
        EXPECT_EQ(footer.showsCancel, c.showsCancel);
        EXPECT_EQ(footer.cancelAction, c.cancel);
        // Progress has no column of its own in the table, because it must equal the busy input in
        // every case.
        EXPECT_EQ(footer.showsProgress, c.in.isBusy);
        EXPECT_EQ(footer.status, c.status);
        EXPECT_EQ(footer.primaryTitle, c.title);
        EXPECT_EQ(footer.primaryEnabled, c.enabled);
        EXPECT_EQ(footer.primaryAction, c.primary);
    }
}

TEST(MainViewModels, TitleBlockAndListAreaStates) {
    EXPECT_EQ(editorTitle("acme-api", std::nullopt).prefixLine, std::nullopt);
    EXPECT_EQ(editorTitle("acme-api", "ACME_API_").prefixLine, "ACME_API_ is applied automatically");
    EXPECT_EQ(editorTitle("acme-api", "ACME_API_").project, "acme-api");

    // The first number is the declared keys and the second those that match the search. With none
    // declared the search text "x" plays no part: the list reports missing keys and not a search
    // without results.
    const EditorListState none = editorList("acme-api", 0, 0, "x");
    EXPECT_EQ(none.kind, EditorListState::Kind::noDeclaredKeys);
    EXPECT_EQ(none.description, "acme-api does not declare any secrets yet. Keys appear here once the project's contract declares them.");
    ASSERT_TRUE(none.note);
    // Only a fragment of the note is compared, so the rest of its wording can change without
    // failing here.
    EXPECT_NE(none.note->find("there is no Add here on purpose"), std::string::npos);

    // The count in the sentence is that of the declared keys, not of the matches, and it decides
    // between "1 key" and "3 keys".
    EXPECT_EQ(editorList("acme-api", 1, 0, "zz").description,
              "No declared key in acme-api contains \u201Czz\u201D. Clear the search to see all 1 key.");
    EXPECT_EQ(editorList("acme-api", 3, 0, "zz").description,
              "No declared key in acme-api contains \u201Czz\u201D. Clear the search to see all 3 keys.");
    EXPECT_EQ(editorList("acme-api", 3, 2, "zz").kind, EditorListState::Kind::rows);
}

TEST(MainViewModels, RequestHeaderLines) {
    using K = AgentRequestKind;
    struct Case {
        const char* name;
        AgentSecretRequest request;
        // The keys to show are passed beside the request and need not equal its own fields:
        // request() asks for API_TOKEN alone, yet the two-key case also lists DB_URL.
        std::vector<std::string> keys;
        std::string headline;
        std::string target;
        std::optional<std::string> keyId;
    };
    // An intake headline is singular for exactly one key, so an empty list reads "secrets" and its
    // target ends right after the separator. A replacement reads "a secret" even with two keys.
    // The key ID line depends on the request having an ID, not on its kind.
    const std::vector<Case> cases = {
        {"replacement with key id",
         request(K::secretReplacement, "kid_123"),
         {"API_TOKEN"},
         "Claude needs to replace a secret",
         "payments \u00B7 API_TOKEN",
         "Current key ID kid_123"},
        {"intake, one key", request(K::secretIntake), {"API_TOKEN"}, "Claude needs a secret", "payments \u00B7 API_TOKEN", std::nullopt},
        {"intake, two keys",
         request(K::secretIntake),
         {"API_TOKEN", "DB_URL"},
         "Claude needs secrets",
         "payments \u00B7 API_TOKEN, DB_URL",
         std::nullopt},
        {"no keys", request(K::secretIntake), {}, "Claude needs secrets", "payments \u00B7 ", std::nullopt},
        {"key id on another kind",
         request(K::secretIntake, "kid_9"),
         {"A"},
         "Claude needs a secret",
         "payments \u00B7 A",
         "Current key ID kid_9"},
        {"replacement with several keys",
         request(K::secretReplacement),
         {"A", "B"},
         "Claude needs to replace a secret",
         "payments \u00B7 A, B",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RequestHeaderLines lines = requestHeader(c.request, c.keys);
        EXPECT_EQ(lines.headline, c.headline);
        EXPECT_EQ(lines.reason, "Deploy the billing worker");
        EXPECT_EQ(lines.target, c.target);
        EXPECT_EQ(lines.currentKeyId, c.keyId);
    }
}

TEST(MainViewModels, RowStateToolsAndLabels) {
    using S = SecretIntakeDesk::KeyState;
    // One set of inputs is changed step by step through the whole test, so each block builds on
    // what the blocks above left behind. Moving a block changes what it checks.
    KeyValueRowInputs in;
    in.field = SecretCatalogField{SecretGeneration::hex32, "host:acme:ACME_API_TOKEN", "ACME_API_TOKEN", true};
    in.automaticPrefix = "ACME_API_";

    struct Case {
        S state;
        std::string text;
        StateColour colour;
    };
    // "Not set" comes last on purpose of the next block: the loop leaves the state at missing, and
    // the empty row below is built from that.
    for (const Case& c : std::vector<Case>{{S::drafted, "Draft \u2014 not yet saved", StateColour::orange},
                                           {S::present, "In production", StateColour::green},
                                           {S::checking, "Checking\u2026", StateColour::secondary},
                                           {S::missing, "Not set", StateColour::secondary}}) {
        in.state = c.state;
        const KeyValueRowState row = keyValueRow(in);
        EXPECT_EQ(row.stateText, c.text);
        EXPECT_EQ(row.stateColour, c.colour);
    }

    // The box still counts as empty here, which is what turns the tools off. Taking ACME_API_ away
    // from ACME_API_TOKEN leaves TOKEN on screen, while the accessibility labels need the whole
    // name to tell rows apart.
    const KeyValueRowState empty = keyValueRow(in);
    EXPECT_EQ(empty.displayedKey, "TOKEN") << "the automatic prefix is not shown";
    EXPECT_EQ(empty.eyeAccessibility, "Show ACME_API_TOKEN") << "labels keep the full key";
    EXPECT_EQ(empty.copyAccessibility, "Copy ACME_API_TOKEN");
    EXPECT_EQ(empty.generateAccessibility, "Generate a value for ACME_API_TOKEN on this computer");
    EXPECT_TRUE(empty.hasGenerate);
    EXPECT_TRUE(empty.isOptional);
    EXPECT_FALSE(empty.toolsEnabled);
    EXPECT_EQ(empty.eyeTooltip, "Nothing to show \u2014 this box is empty. Vantle never reads a saved value back.");
    EXPECT_EQ(empty.placeholder, "Paste value");

    // Filling the box is what enables the tools, and a value in production is what turns "Paste
    // value" into "Replace value". The crossed-out eye and the "Hide" label follow from the value
    // being shown.
    in.isEmpty = false;  // a box of spaces counts as filled
    in.isInProduction = true;
    in.isShown = true;
    const KeyValueRowState shown = keyValueRow(in);
    EXPECT_TRUE(shown.toolsEnabled);
    EXPECT_EQ(shown.placeholder, "Replace value");
    EXPECT_EQ(shown.eyeSymbol, "eye.slash");
    EXPECT_EQ(shown.eyeAccessibility, "Hide ACME_API_TOKEN");
    EXPECT_EQ(shown.eyeTooltip, "Show the value you entered, after you enter your password");

    // Loading overrides the filled box: the same inputs had their tools enabled a moment ago.
    in.isLoadingDrafts = true;
    EXPECT_FALSE(keyValueRow(in).toolsEnabled) << "a half-loaded draft is neither shown nor copied";
    // Both optional parts are now absent. Without a generation rule there is no generate tool, and
    // without a prefix the key is displayed whole.
    in.field.generation.reset();
    in.automaticPrefix.reset();
    EXPECT_FALSE(keyValueRow(in).hasGenerate);
    EXPECT_EQ(keyValueRow(in).displayedKey, "ACME_API_TOKEN");
}

TEST(MainViewModels, SidebarRowsDetailChoiceIssuesAndConfirmation) {
    // The two flags say archived, then production. An archived row takes the archive symbol
    // whatever its kind, and the menu offers to restore it instead of archiving it.
    const ProjectRow archived = projectRow("old", true, true);
    EXPECT_EQ(archived.symbol, "archivebox.fill");
    EXPECT_TRUE(archived.secondary);
    // The size is asserted and not merely expected, because the lines below index into the menu
    // and would read past its end.
    ASSERT_EQ(archived.menu.size(), 2u);
    EXPECT_EQ(archived.menu[0].title, "Restore Project");
    EXPECT_EQ(archived.menu[1].title, "Delete Local Drafts\u2026");
    EXPECT_TRUE(archived.menu[1].destructive && archived.menu[1].dividerBefore);

    const ProjectRow development = projectRow("tools", false, false);
    EXPECT_EQ(development.symbol, "folder.badge.gearshape");
    EXPECT_EQ(development.tooltip, "Development project authorized on this computer");
    ASSERT_EQ(development.menu.size(), 1u) << "no drafts to delete for a development project";
    EXPECT_EQ(development.menu[0].title, "Archive Project");
    EXPECT_EQ(projectRow("payments", false, true).tooltip, "Production project");

    using K = DetailContent::Kind;
    // The flags after the name are tried in order: a project that is both in the catalog and in
    // development opens the editor. The last flag, loading, matters only while nothing is
    // selected: a named project found in neither place is unavailable even during loading.
    EXPECT_EQ(detailContent("p", true, true, false).kind, K::editor);
    EXPECT_EQ(detailContent("p", false, true, false).kind, K::developmentProject);
    EXPECT_EQ(detailContent("p", false, false, true).title, "Project unavailable");
    EXPECT_EQ(detailContent(std::nullopt, false, false, true).title, "Loading project contracts\u2026");
    EXPECT_EQ(detailContent(std::nullopt, false, false, false).title, "Select a project");

    EXPECT_FALSE(showsRetryProjectDiscovery(false, true)) << "not before the catalog was read";
    EXPECT_TRUE(showsRetryProjectDiscovery(true, true));
    EXPECT_FALSE(showsRetryProjectDiscovery(true, false));

    // The lines are ordered by the name of their source, not by arrival: project-registry sorts
    // before zeta, so "first" leads although it was given second. The source names themselves are
    // left out.
    EXPECT_EQ(runtimeIssueLines({{"zeta", "second"}, {"project-registry", "first"}}), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(deleteDraftsMessage(std::nullopt),
              "This removes unfinished key store drafts for this project. Production secrets and project configuration are not changed.");
    EXPECT_EQ(deleteDraftsMessage("payments"),
              "This removes unfinished key store drafts for payments. Production secrets and project configuration are not changed.");
}

TEST(MainViewModels, DevelopmentProjectTexts) {
    ProjectKeyRecord record("tools", fixedNow - 48h, "ops@example.com", "setup", {});
    // The number is the count of matching keys. It is 0 here and again below, and the record's own
    // keys decide what that means: none at all, or none that match.
    const DevelopmentContent noKeys = developmentContent(record, 0, "anything");
    EXPECT_EQ(noKeys.kind, DevelopmentContent::Kind::noKeys) << "the search is not consulted without keys";
    EXPECT_EQ(noKeys.description,
              "The tools project key store is authorized on this computer. Keys appear here after they are set or ingested.");

    record.keys.push_back(ProjectKeyEntry("acct", "device", "DB_PASSWORD", fixedNow - 3h, "Claude"));
    // The search text is quoted exactly as given, with the spaces around zz kept inside the
    // quotation marks.
    EXPECT_EQ(developmentContent(record, 0, " zz ").description, "No development key in tools contains \u201C zz \u201D.");
    EXPECT_EQ(developmentContent(record, 1, "").kind, DevelopmentContent::Kind::rows);
    EXPECT_EQ(developmentFooter(record), "Authorized by ops@example.com for device-only development custody");
    EXPECT_EQ(declaredByLine(record.keys[0], fixedNow), "Declared by Claude \u00B7 3 hours ago");

    // Both conditions must hold: a pending count of zero, and a way to raise the prompt.
    EXPECT_TRUE(setAgainEnabled(0, true));
    EXPECT_FALSE(setAgainEnabled(1, true)) << "any pending item disables it";
    EXPECT_FALSE(setAgainEnabled(0, false)) << "nothing to raise the prompt with";

    // Ten seconds is too short to be named and reads "now". Thirty hours, a day and a quarter,
    // reads "yesterday" and not as hours, while seventy-two give "3 days ago". A moment in the
    // future turns the wording round to "in".
    EXPECT_EQ(namedRelativeDate(fixedNow - 10s, fixedNow), "now");
    EXPECT_EQ(namedRelativeDate(fixedNow - 1min, fixedNow), "1 minute ago");
    EXPECT_EQ(namedRelativeDate(fixedNow - 30h, fixedNow), "yesterday");
    EXPECT_EQ(namedRelativeDate(fixedNow - 72h, fixedNow), "3 days ago");
    EXPECT_EQ(namedRelativeDate(fixedNow + 2h, fixedNow), "in 2 hours");
}

}  // namespace
}  // namespace vantle
