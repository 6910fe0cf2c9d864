// The Recovery window's model over stand-in sources: each combination of a root held here or not
// with a recorded root that matches, differs or is unknown gives the row's state and the window's
// sentence; a failed read of the phrase records; organizations, retired projects and the derived
// lists.

#include "Vantle/Recovery/Window/RecoveryModel.h"
#include "VantlePlatform/Process/MainExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace vantle {
namespace {

// Each id is the prefix "sha256:" plus 64 lowercase hex characters, 71 in all, which is the form
// that has a check code. They differ only in the repeated letter, so equality between them is
// decided by the letter alone.
const std::string rootA = "sha256:" + std::string(64, 'a');
const std::string rootB = "sha256:" + std::string(64, 'b');
const std::string rootC = "sha256:" + std::string(64, 'c');

struct Inventory final : RecoveryPhraseStatusReading {
    std::vector<PhraseRootStatusLine> lines;
    bool fails = false;
    std::vector<PhraseRootStatusLine> statuses() const override {
        // This text is checked word for word as the cause of the inventory failure, so change both
        // together.
        if (fails) throw std::runtime_error("The custody broker is not running");
        return lines;
    }
};
struct Projects final : RecoveryProjectListing {
    std::vector<RecoveryLocalProject> list;
    std::vector<RecoveryLocalProject> localProjects() const override { return list; }
};
struct Organizations final : RecoveryOrganizationListing {
    std::vector<RecoveryLocalOrganization> list;
    std::vector<RecoveryLocalOrganization> localOrganizations() const override { return list; }
};
struct Receipts final : RecoveryReceiptReading {
    std::vector<RecoveryRootReceipt> list;
    bool fails = false;
    std::vector<RecoveryRootReceipt> receipts() const override {
        // The text of this exception is not checked anywhere; what matters is that a throwing read
        // leaves the model with no recorded roots.
        if (fails) throw std::runtime_error("damaged");
        return list;
    }
};

// The sources are shared pointers, so a test can fill or switch them through its own copy while a
// model holds the same objects. Fill them before calling refreshed(), since the model is refreshed
// there once.
struct Sources {
    std::shared_ptr<Inventory> inventory = std::make_shared<Inventory>();
    std::shared_ptr<Projects> projects = std::make_shared<Projects>();
    std::shared_ptr<Organizations> organizations = std::make_shared<Organizations>();
    std::shared_ptr<Receipts> receipts = std::make_shared<Receipts>();

    // A model after one refresh, the worker's result applied on this thread's run loop.
    std::shared_ptr<RecoveryModel> refreshed() {
        auto executor = std::make_shared<RunLoopExecutor>();
        auto model = RecoveryModel::make(inventory, projects, organizations, receipts, executor);
        // The completion stops the executor, and that is what lets run() below return. Without it
        // the test would hang. The lambda holds its own shared pointer, so the executor lives as
        // long as the callback does.
        model->refresh([executor] { executor->stop(); });
        executor->run();
        return model;
    }
};

// The personal root uses "personal" both as its kind and as its identifier, while a project root
// carries the project's identifier in the second field.
PhraseRootStatusLine personalRoot(const std::string& id) { return {"personal", "personal", id}; }
PhraseRootStatusLine projectRoot(const std::string& project, const std::string& id) { return {"project", project, id}; }

TEST(RecoveryModel, HeldAndRecordedGiveTheRowStateAndTheSentence) {
    enum class Recorded { matching, mismatched, unknown };
    struct Case {
        bool personalHeld;
        bool projectHeld;
        Recorded recorded;
        RecoveryCustody::Case custody;
        std::string_view status;
        std::string headline;
    };
    // Two choices for the personal root, two for the project root and three for the record give
    // these twelve rows. The headline counts rows needing attention: with no personal root and a
    // mismatched project it is 1 + 1 = 2. With neither root held, the count gives way to the "not
    // set up" sentence, whatever is recorded.
    const std::vector<Case> cases = {
        {true, true, Recorded::matching, RecoveryCustody::Case::ready, "Ready", "Your files are recoverable"},
        {true, true, Recorded::mismatched, RecoveryCustody::Case::mismatch, "Phrase mismatch", "1 thing needs you"},
        {true, true, Recorded::unknown, RecoveryCustody::Case::ready, "Ready", "Your files are recoverable"},
        {true, false, Recorded::matching, RecoveryCustody::Case::awaitingRecord, "Record existing phrase", "1 thing needs you"},
        {true, false, Recorded::mismatched, RecoveryCustody::Case::awaitingRecord, "Record existing phrase", "1 thing needs you"},
        {true, false, Recorded::unknown, RecoveryCustody::Case::notSetUp, "Not set up", "1 thing needs you"},
        {false, true, Recorded::matching, RecoveryCustody::Case::ready, "Ready", "1 thing needs you"},
        {false, true, Recorded::mismatched, RecoveryCustody::Case::mismatch, "Phrase mismatch", "2 things need you"},
        {false, true, Recorded::unknown, RecoveryCustody::Case::ready, "Ready", "1 thing needs you"},
        {false, false, Recorded::matching, RecoveryCustody::Case::awaitingRecord, "Record existing phrase",
         "Recovery is not set up on this computer"},
        {false, false, Recorded::mismatched, RecoveryCustody::Case::awaitingRecord, "Record existing phrase",
         "Recovery is not set up on this computer"},
        {false, false, Recorded::unknown, RecoveryCustody::Case::notSetUp, "Not set up", "Recovery is not set up on this computer"},
    };
    for (const Case& c : cases) {
        // The trace prints the record as a number: 0 is matching, 1 mismatched, 2 unknown.
        SCOPED_TRACE(::testing::Message() << "personal " << c.personalHeld << " project " << c.projectHeld << " recorded "
                                          << static_cast<int>(c.recorded));
        Sources sources;
        // The personal root is rootC, equal to neither the project's root nor the recorded one, so
        // a mix-up between the domains would show.
        if (c.personalHeld) sources.inventory->lines.push_back(personalRoot(rootC));
        if (c.projectHeld) sources.inventory->lines.push_back(projectRoot("billing", rootA));
        // Unknown means that no receipt exists for the project, not that a receipt has an empty
        // id.
        if (c.recorded != Recorded::unknown)
            sources.receipts->list.push_back({"billing", c.recorded == Recorded::matching ? rootA : rootB});
        sources.projects->list.push_back({"billing", "Billing", 2, false});
        auto model = sources.refreshed();

        ASSERT_EQ(model->projectRows().size(), 1u);
        const RecoveryDomainRow& row = model->projectRows()[0];
        EXPECT_EQ(row.custody.kind, c.custody);
        EXPECT_EQ(row.statusText(), c.status);
        EXPECT_FALSE(row.mayCreate);  // two parties
        EXPECT_EQ(model->verdict().headline(), c.headline);
        // No receipt is supplied for the personal domain, so its row depends only on whether its
        // root is held here, and creating one is offered exactly when it is not.
        EXPECT_EQ(model->personalRow().custody.kind, c.personalHeld ? RecoveryCustody::Case::ready : RecoveryCustody::Case::notSetUp);
        EXPECT_EQ(model->personalRow().mayCreate, !c.personalHeld);

        // A mismatch names both ids, is listed first, carries the local root's code and is no
        // domain to encrypt under.
        const bool available = c.custody == RecoveryCustody::Case::ready;
        const auto domains = model->availableDomains();
        // Only the project's entry is counted, because the personal row may be in the same list.
        EXPECT_EQ(std::count_if(domains.begin(), domains.end(), [](const auto& r) { return r.id() == "project:billing"; }),
                  available ? 1 : 0);
        if (c.custody == RecoveryCustody::Case::mismatch) {
            // The local root comes first and the recorded one second.
            EXPECT_EQ(row.custody, RecoveryCustody::mismatch(rootA, rootB));
            EXPECT_EQ(model->exceptionRows().front().id(), "project:billing");
        }
        std::vector<std::string> coded;
        for (const auto& line : model->checkCodeRows()) coded.push_back(line.title);
        // A code needs a root held on this computer, whatever the record says: a mismatched
        // project still has one, a project awaiting its record has none. The personal line comes
        // first, which is why back() below is the project's line.
        std::vector<std::string> expected;
        if (c.personalHeld) expected.push_back("Your Recovery Phrase");
        if (c.projectHeld) expected.push_back("Billing");
        EXPECT_EQ(coded, expected);
        if (c.projectHeld) {
            EXPECT_EQ(model->checkCodeRows().back().code, *RecoveryCheckCode::code(rootA));
        }
    }
}

TEST(RecoveryModel, NothingAnywhereIsNotSetUpWithThePersonalRowAsTheOneCandidate) {
    Sources sources;
    auto model = sources.refreshed();
    EXPECT_EQ(model->verdict().kind, RecoveryVerdict::Case::notSetUp);
    EXPECT_TRUE(model->projectRows().empty());
    // With no projects, the personal row is the only one left to set up.
    ASSERT_EQ(model->domainsWithoutLocalRoot().size(), 1u);
    EXPECT_EQ(model->domainsWithoutLocalRoot()[0].id(), "personal");
    EXPECT_TRUE(model->domainsWithoutLocalRoot()[0].mayCreate);
    EXPECT_TRUE(model->checkCodeRows().empty());
    EXPECT_EQ(model->displayName(PhraseRootDomain::personal()), "Personal");
    // A domain the model has no row for falls back to its bare identifier as the name.
    EXPECT_EQ(model->displayName(PhraseRootDomain("gone")), "gone");
    EXPECT_FALSE(model->row(PhraseRootDomain("gone")).has_value());
}

TEST(RecoveryModel, AFailedReadOfThePhraseRecordsIsUnknownWithItsCause) {
    Sources sources;
    sources.inventory->fails = true;
    sources.receipts->list.push_back({"billing", rootA});
    sources.projects->list.push_back({"billing", "Billing", 1, false});
    auto model = sources.refreshed();
    ASSERT_TRUE(model->inventoryFailure().has_value());
    EXPECT_EQ(model->inventoryFailure()->sentence,
              "Vantle could not read this computer's Recovery Phrase records, so the list below may be incomplete.");
    EXPECT_EQ(model->inventoryFailure()->cause, "The custody broker is not running");
    EXPECT_EQ(model->verdict().kind, RecoveryVerdict::Case::unknown);
    EXPECT_EQ(model->verdict().headline(), "Vantle cannot tell whether this computer can recover");
    // An inventory that cannot be read supplies no local roots, so the project counts as not held
    // here. Its receipt is still read, which gives awaiting record and not "not set up".
    EXPECT_EQ(model->projectRows()[0].custody.kind, RecoveryCustody::Case::awaitingRecord);

    // The next read that succeeds clears it; a receipt file that fails counts as none.
    sources.inventory->fails = false;
    // The receipt for "billing" is still in the list, but the read now throws before returning it.
    // With neither a local nor a recorded root the row drops to not set up, and its party count of
    // 1 allows creating.
    sources.receipts->fails = true;
    auto again = sources.refreshed();
    EXPECT_FALSE(again->inventoryFailure().has_value());
    EXPECT_EQ(again->projectRows()[0].custody.kind, RecoveryCustody::Case::notSetUp);
    EXPECT_TRUE(again->projectRows()[0].mayCreate);
}

TEST(RecoveryModel, OrganizationsRetiredProjectsAndTheDerivedLists) {
    Sources sources;
    // Together with the receipts, this makes "web" a mismatch (rootA here, rootB recorded), "api"
    // awaiting its record, and "old" held with no record. "solo" and "pair" have neither and are
    // not set up.
    sources.inventory->lines = {personalRoot(rootC), projectRoot("web", rootA), projectRoot("old", rootB)};
    sources.receipts->list = {{"web", rootB}, {"api", rootA}};
    sources.organizations->list = {
        {"grp_north", "North", {{"web", "Web", 2, false}, {"old", "Old", 2, true}}, false},
        {"grp_south", "South", {{"api", "api", 3, false}, {"web", "Web", 2, false}}, false},
    };
    // "web" appears here as well as in both organizations, to show that the local listing adds no
    // third row for it. The space makes "bad name" invalid.
    sources.projects->list = {
        {"solo", "solo", 1, false}, {"pair", "Pair", 2, false}, {"web", "Web", 2, false}, {"bad name", "Bad", 1, false}};
    auto model = sources.refreshed();

    // Sorted by name, case ignored; a project two organizations list is there twice; the invalid
    // identifier gets no row.
    std::vector<std::string> titles;
    for (const auto& row : model->projectRows()) titles.push_back(row.title);
    // Four rows come from the organizations and two, "Pair" and "solo", from the local projects.
    // Were case not ignored, "api" would come after the capitalized titles.
    EXPECT_EQ(titles, (std::vector<std::string>{"api", "Old", "Pair", "solo", "Web", "Web"}));
    for (const auto& row : model->projectRows())
        if (row.title == "Web") {
            // Both rows name North, even the one that South's listing produced. North comes first
            // of the two, in the list and by name.
            EXPECT_EQ(row.organizationName, "North");
        }
    // Both projects are not set up and differ in party count: one party may create a phrase alone,
    // two may not.
    EXPECT_EQ(model->row(PhraseRootDomain("solo"))->mayCreate, true);
    EXPECT_EQ(model->row(PhraseRootDomain("pair"))->mayCreate, false);

    // Exceptions: mismatch first, then awaiting record, then not set up by title, case ignored.
    std::vector<std::string> exceptions;
    for (const auto& row : model->exceptionRows()) exceptions.push_back(row.title);
    // "Web" is here twice because each of its rows counts, so the headline's number is 2 + 1 + 2 =
    // 5. The personal root is held and adds nothing.
    EXPECT_EQ(exceptions, (std::vector<std::string>{"Web", "Web", "api", "Pair", "solo"}));
    EXPECT_EQ(model->verdict().headline(), "5 things need you");

    // Sections: the retired project left out, the highest attention first.
    const auto sections = model->organizationSections();
    // Both sections contain the mismatched "Web", so neither outranks the other, and North stays
    // ahead of South.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "North");
    EXPECT_EQ(sections[0].projectRows.size(), 1u);
    EXPECT_EQ(sections[1].title, "South");
    EXPECT_EQ(sections[1].projectRows[0].title, "Web");  // mismatch before awaiting record
    std::vector<std::string> unowned;
    for (const auto& row : model->unownedSectionRows()) unowned.push_back(row.title);
    // Only projects that no organization lists belong here, which leaves out "web" although the
    // local listing has it.
    EXPECT_EQ(unowned, (std::vector<std::string>{"Pair", "solo"}));
    ASSERT_EQ(model->retiredRows().size(), 1u);
    EXPECT_EQ(model->retiredRows()[0].title, "Old");
    // "Old" has a local root and no conflicting record, so it would read "Ready" if it were not
    // retired; retirement takes precedence in the text.
    EXPECT_EQ(model->retiredRows()[0].statusText(), "Retired");

    // A retired ready project is neither available nor an exception; candidates keep retired rows.
    std::vector<std::string> available;
    for (const auto& row : model->availableDomains()) available.push_back(row.title);
    // "Web" is held but mismatched, and the other active projects have no local root, so only the
    // personal row remains.
    EXPECT_EQ(available, (std::vector<std::string>{"Your Recovery Phrase"}));
    std::vector<std::string> candidates;
    for (const auto& row : model->domainsWithoutLocalRoot()) candidates.push_back(row.title);
    // "Old" is absent because rootB is held for it, not because it is retired.
    EXPECT_EQ(candidates, (std::vector<std::string>{"api", "Pair", "solo"}));
    // The personal line leads by rule and not by sorting: by title it would come after "Web".
    EXPECT_EQ(model->checkCodeRows().front().title, "Your Recovery Phrase");
}

TEST(RecoveryModel, CheckCodesAreTwoGroupsOfFourOnlyForRootKeyIds) {
    const auto code = RecoveryCheckCode::code(rootA);
    ASSERT_TRUE(code.has_value());
    // Four characters, a dash at index 4 and four more make 9.
    ASSERT_EQ(code->size(), 9u);
    EXPECT_EQ((*code)[4], '-');
    for (char c : *code)
        if (c != '-') {
            // The digits come out in uppercase, although the ids themselves are lowercase.
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << *code;
        }
    EXPECT_NE(code, RecoveryCheckCode::code(rootB));
    // Each of these breaks one part of the form: uppercase digits, a digest that is too short, and
    // a string with the right length of 7 + 64 = 71 but no prefix. Checking the length alone would
    // let the last one through.
    EXPECT_FALSE(RecoveryCheckCode::code("sha256:" + std::string(64, 'A')).has_value());
    EXPECT_FALSE(RecoveryCheckCode::code("sha256:abc").has_value());
    EXPECT_FALSE(RecoveryCheckCode::code(std::string(71, 'a')).has_value());
}

}  // namespace
}  // namespace vantle
