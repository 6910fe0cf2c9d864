// The vault model's activity feed, the action item of each waiting request and the prompt each
// one is routed to, custody pairing ceremonies included.

#include "support/VaultModelFixture.h"

#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"

#include <algorithm>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using namespace vantle::testing;

// ---- Activity feed --------------------------------------------------------------------------

TEST_F(VaultModelTest, ActivityFeedKeepsTheNewestTwentyOfBothSources) {
    build();
    // The entries lie two seconds apart, so "local 24" is at +48 s. Twenty-five are announced and
    // twenty kept, and the newest stands at the front.
    for (int i = 0; i < 25; ++i) model->announce("local " + std::to_string(i), fixedNow + std::chrono::seconds(2 * i));
    EXPECT_EQ(model->activity().size(), 20u);
    EXPECT_EQ(model->activity().front().message, "local 24");

    std::vector<OperatorAuditEntry> audit;
    for (int i = 0; i < 10; ++i) {
        // The audit times are odd, from +31 s to +49 s, and the local ones even, so no two entries
        // tie and the merged order is fully determined.
        audit.push_back({"agent", "github-token", OperatorAuditLane::read,
                         i == 9 ? OperatorAuditOutcome::policyRefused : OperatorAuditOutcome::success,
                         fixedNow + std::chrono::seconds(2 * i + 31)});
    }
    model->setAuditEntries(audit);
    const std::vector<ActivityEntry> feed = model->activityFeed();
    // The twenty newest of both sources run from +49 s down to +30 s: ten audit entries and the
    // ten local ones from "local 15" to "local 24". Older local entries give way although the
    // model still holds them.
    ASSERT_EQ(feed.size(), 20u);
    for (std::size_t i = 1; i < feed.size(); ++i) EXPECT_GE(feed[i - 1].timestamp, feed[i].timestamp);
    EXPECT_EQ(feed[0].message, "github-token read failed (policy-refused) \u00B7 by agent");  // at +49 s
    EXPECT_EQ(feed[1].message, "local 24");                                                   // at +48 s
    EXPECT_EQ(feed[2].message, "github-token read \u00B7 by agent");                          // at +47 s
}

TEST(VaultModelTexts, RelativeAgeBoundaries) {
    // Each pair sits on one side of a limit. A time in the future (-5) reads as just now, and 45
    // to 59 seconds already count as a minute. Beyond that whole units are cut, not rounded: 3599
    // s is 59 full minutes and 7199 s is one full hour.
    const std::vector<std::pair<int, const char*>> cases = {
        {-5, "just now"},     {44, "just now"},  {45, "1 min ago"}, {59, "1 min ago"},   {60, "1 min ago"},
        {3599, "59 min ago"}, {3600, "1 h ago"}, {7199, "1 h ago"}, {86399, "23 h ago"}, {86400, "1 d ago"},
    };
    for (const auto& [seconds, text] : cases) {
        // The first argument is the moment of the event and the second the present one, so the
        // seconds in the table are the age.
        EXPECT_EQ(VaultModel::relativeAge(fixedNow, fixedNow + std::chrono::seconds(seconds)), text) << seconds;
    }
}

// ---- Action items and prompt routing --------------------------------------------------------

struct RoutingCase {
    const char* situation;
    // Puts the request in front of a freshly built model, through the same desk or setter for
    // which the row expects an item.
    std::function<void(VaultModel&, VaultModelTest&)> pend;
    ActionKind kind;
    // Null means the title is not compared. The operator credential row uses this because its
    // credential name is taken from the catalog at run time.
    const char* title;
    PromptKind prompt;
};

// The id and the times are the same for each request, so tests differ only in kind and fields. The
// request runs for 900 seconds from the fixture's fixed time.
AgentSecretRequest agentRequestFor(AgentRequestKind kind, std::vector<std::string> fields) {
    AgentSecretRequest request;
    request.id = "3f2a1c4e-0000-4000-8000-000000000002";
    request.kind = kind;
    request.project = "billing";
    request.fields = std::move(fields);
    request.requester = "codex";
    request.reason = "deploy";
    request.createdAt = fixedNow;
    request.expiresAt = fixedNow + 900s;
    return request;
}

TEST_F(VaultModelTest, EachKindOfRequestGivesOneActionItemRoutedToItsPrompt) {
    // The name comes from the catalog itself because a credential the catalog does not know gives
    // no action item, as the last test here shows.
    const std::string credential = OperatorCredentialCatalog::names().front();
    const std::vector<RoutingCase> cases = {
        {"agent secret request",
         [](VaultModel& m, VaultModelTest&) {
             m.secretIntakeDesk()->setSelectedFields({field("STRIPE_KEY")});
             m.secretIntakeDesk()->setRequest(agentRequestFor(AgentRequestKind::secretReplacement, {"STRIPE_KEY"}));
         },
         ActionKind::secretRequest, "billing \u2014 Secret Replacement", PromptKind::agentSecret},
        {"operator credential",
         [&](VaultModel& m, VaultModelTest&) {
             m.operatorCredentialDesk()->setRequest(agentRequestFor(AgentRequestKind::operatorCredentialSet, {credential}));
         },
         ActionKind::operatorCredential, nullptr, PromptKind::operatorCredential},
        {"bulk handoff",
         [](VaultModel& m, VaultModelTest&) {
             // The label "a" occurs twice and the title still says five rows: rows are counted,
             // not distinct names. The true in the summary is what puts "(dry run)" into the
             // title.
             m.setBulkHandoff(BulkHandoffSummary{"bulk-1", true, {"d", "a", "c", "b", "a"}, "codex", "move", fixedNow, std::nullopt});
         },
         ActionKind::bulkSecretHandoff, "Bulk Secret Handoff (dry run) \u2014 5 rows", PromptKind::bulkHandoff},
        {"device confirmation",
         [](VaultModel& m, VaultModelTest&) {
             m.deviceConfirmationDesk()->show(
                 AuthRequest{.id = "auth-1", .requesterDisplayName = "Ana", .reason = "deploy", .createdAt = fixedNow});
         },
         ActionKind::verificationRequested, "Ana \u2014 confirm your device", PromptKind::authRequest},
        {"assist access",
         [](VaultModel& m, VaultModelTest&) {
             m.accessApprovalDesk()->show(
                 AccessRequest{.id = "access-1", .requesterDisplayName = "Ana", .reason = "debug", .createdAt = fixedNow});
         },
         ActionKind::accessRequested, "Ana \u2014 SSH access request", PromptKind::accessRequest},
        {"peer secret entry",
         [](VaultModel& m, VaultModelTest&) {
             m.peerSecretEntryDesk()->show(PeerSecretEntryRequest{.id = "peer-1",
                                                                  .project = "billing",
                                                                  .fieldKey = "STRIPE_KEY",
                                                                  .requesterDisplayName = "Ana",
                                                                  .reason = "rotate",
                                                                  .createdAt = fixedNow});
         },
         ActionKind::peerSecretEntry, "billing \u2014 Secret Request", PromptKind::peerSecretEntry},
        {"custody pairing",
         [](VaultModel& m, VaultModelTest&) {
             // The factory has to be in place before present is called, since present obtains its
             // ceremony from it. The title then carries the ceremony's group, "Platform team", and
             // not the project "billing".
             m.custodyPairingDesk()->setFactory([](const std::string& project) {
                 auto ceremony = std::make_shared<FakeCeremony>(project);
                 ceremony->group = "Platform team";
                 return ceremony;
             });
             m.custodyPairingDesk()->present("billing", false);
         },
         ActionKind::custodyPairing, "Platform team \u2014 Confirm devices", PromptKind::custodyPairing},
    };
    for (const RoutingCase& c : cases) {
        SCOPED_TRACE(c.situation);
        // Each row gets its own prompt host and model, so windows made for an earlier row cannot
        // enter the counts. The host is replaced before the build so that the new model works with
        // it.
        prompts = std::make_shared<RecordingPromptHost>();
        build();
        bool cancelled = false;
        // The cancel action is registered per prompt kind and before the request arrives. It
        // captures this row's own flag, so a cancel left from another row could not satisfy the
        // check.
        model->setCancelAction(c.prompt, [&] { cancelled = true; });
        c.pend(*model, *this);
        const std::vector<ActionItem> items = model->actionItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, c.kind);
        if (c.title) {
            EXPECT_EQ(items[0].title, c.title);
        }

        // A request may already have shown its prompt on arrival, so the list is cleared to see
        // only what the explicit call does. The list of windows made is kept, and the count of one
        // below therefore covers the whole row.
        prompts->shown.clear();
        model->showAgentPromptIfActive();
        EXPECT_EQ(prompts->shown, std::vector<PromptKind>{c.prompt});
        model->showAgentPromptIfActive();  // the same window again, not a second one
        EXPECT_EQ(std::count(prompts->made.begin(), prompts->made.end(), c.prompt), 1);
        // Closing a ceremony's window follows other rules: there the prompt host is also told to
        // close, which a later test checks.
        if (c.prompt != PromptKind::custodyPairing) {
            prompts->cancels.at(c.prompt)();  // the person closes the window: the request's cancel runs
            EXPECT_TRUE(cancelled);
            // The person has already closed the window, so the model must not ask the host to
            // close it once more.
            EXPECT_TRUE(prompts->closed.empty());
        }
    }
}

TEST_F(VaultModelTest, AgentRequestComesFirstAndAloneIsBroughtForward) {
    build();
    // The access request arrives first and is still listed second, so the order goes by kind and
    // not by arrival.
    model->accessApprovalDesk()->show(
        AccessRequest{.id = "access-1", .requesterDisplayName = "Ana", .reason = "debug", .createdAt = fixedNow});
    model->secretIntakeDesk()->setRequest(agentRequestFor(AgentRequestKind::secretIntake, {"TOKEN"}));
    const auto items = model->actionItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, ActionKind::secretRequest);
    EXPECT_EQ(items[1].kind, ActionKind::accessRequested);
    model->showAgentPromptIfActive();
    // The list was not cleared beforehand, so this also shows that the earlier access request
    // brought up no prompt of its own, neither on arrival nor through the call above.
    EXPECT_EQ(prompts->shown, std::vector<PromptKind>{PromptKind::agentSecret});
    EXPECT_TRUE(model->isAgentRequestActive());
}

TEST_F(VaultModelTest, ClosedCeremonyIsNotReopenedByThePollButIsByAnAgent) {
    build();
    std::shared_ptr<FakeCeremony> last;
    // The factory leaves each ceremony it makes in the outer pointer. After a reset, a null
    // pointer therefore means that the factory has not run again.
    model->custodyPairingDesk()->setFactory([&](const std::string& project) { return last = std::make_shared<FakeCeremony>(project); });
    model->custodyPairingDesk()->present("billing", false);
    prompts->cancels.at(PromptKind::custodyPairing)();  // the person closes it
    EXPECT_TRUE(model->actionItems().empty());
    EXPECT_EQ(prompts->closed, std::vector<PromptKind>{PromptKind::custodyPairing});

    last.reset();
    // The second argument tells a poll (false) from an agent's request (true). After the person
    // has closed the ceremony for this project, the poll must leave it closed, or the window would
    // come back again and again.
    model->custodyPairingDesk()->present("billing", false);
    EXPECT_EQ(last, nullptr);
    model->custodyPairingDesk()->present("billing", true);
    ASSERT_NE(last, nullptr);
    // The new ceremony is also told once that an agent started it, and creating it alone would not
    // show that.
    EXPECT_EQ(last->agentStarts, 1);
    // The flag is changed directly on the ceremony without telling the model, so the action items
    // have to follow from the ceremony's present state when they are asked for.
    last->done = true;
    EXPECT_TRUE(model->actionItems().empty());  // a completed ceremony waits for nobody
}

TEST_F(VaultModelTest, OperatorRequestForAnUnknownCredentialShowsNothing) {
    build();
    // Setting the request raises no error. What counts is that a name outside the catalog leads
    // neither to an item nor to a window the person could answer.
    model->operatorCredentialDesk()->setRequest(agentRequestFor(AgentRequestKind::operatorCredentialSet, {"no-such-credential"}));
    EXPECT_TRUE(model->actionItems().empty());
    model->showAgentPromptIfActive();
    // This looks at the windows made and not only at those shown, so one created but kept hidden
    // would fail too.
    EXPECT_TRUE(prompts->made.empty());
}

}  // namespace
