// The plan resolver against registry records: which rows still act, and the sentences that
// refuse a whole plan.

#include "Vantle/Projects/ProjectKeyPlanResolver.h"
#include "Vantle/Projects/ProjectsError.h"
#include "VantleProjectProtocol/ProjectKeyError.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// Each name in fields becomes one held key, with its account taken from the catalog for that id
// and field. An empty list still gives a record, that is, a project with a key store and no keys
// in it, which is the state AuthorizePlans needs.
ProjectKeyRecord record(const std::string& id, std::vector<std::string> fields) {
    std::vector<ProjectKeyEntry> keys;
    for (const std::string& field : fields)
        keys.emplace_back(ProjectKeyCatalog::account(id, field), "legacy-raw", field, BridgeDate{}, "tester");
    return ProjectKeyRecord(id, BridgeDate{}, "tester", "Keys", std::move(keys));
}

ProjectKeyPlan plan(ProjectKeyPlanKind kind, std::vector<ProjectKeyPlanRow> rows) {
    return ProjectKeyPlan(kind, "Why", "agent", std::move(rows), std::nullopt);
}

// Turns either exception type into its text, so a table can compare plain strings. A plan that
// resolves after all comes back as "<resolved>", which matches no expected sentence and so fails
// the comparison. An exception of another type is not caught here.
std::string refusal(const ProjectKeyPlan& p, const std::vector<ProjectKeyRecord>& records) {
    try {
        ProjectKeyPlanResolver::resolve(p, records);
    } catch (const ProjectsError& error) {
        return error.what();
    } catch (const ProjectKeyError& error) {
        return error.what();
    }
    return "<resolved>";
}

TEST(ProjectKeyPlanResolver, AuthorizePlans) {
    const auto known = plan(ProjectKeyPlanKind::authorize, {{"a", std::nullopt, std::nullopt}, {"b", std::nullopt, std::nullopt}});
    // Both projects have a record, though neither holds a key. An authorize row asks for the store
    // alone, so both rows count as done and none is left to act.
    const auto resolution = ProjectKeyPlanResolver::resolve(known, {record("a", {}), record("b", {})});
    EXPECT_TRUE(resolution.actionableRows().empty());
    const auto results = resolution.noOpResults();
    ASSERT_EQ(results.size(), 2u);
    // Row ids count from one and are padded to three digits, so index 1 is row-002.
    EXPECT_EQ(results[1].rowId, "row-002");
    EXPECT_EQ(results[1].outcome, ProjectKeyPlanRowOutcome::alreadyAuthorized);
    EXPECT_EQ(results[1].message, "The b project key store already exists; this sitting created nothing");

    // The same plan without a record for b: the row for a drops out and the row for b is the one
    // left to act.
    const auto fresh = ProjectKeyPlanResolver::resolve(known, {record("a", {})});
    ASSERT_EQ(fresh.actionableRows().size(), 1u);
    EXPECT_EQ(fresh.actionableRows()[0].project, "b");
}

TEST(ProjectKeyPlanResolver, SetAndRenamePlans) {
    const auto set = ProjectKeyPlanResolver::resolve(plan(ProjectKeyPlanKind::set, {{"a", "K", std::nullopt}, {"a", "NEW", std::nullopt}}),
                                                     {record("a", {"K"})});
    // A set row acts whether or not its key is held. K is in the record and NEW is not, and
    // existing is what tells the two apart.
    ASSERT_EQ(set.actionableRows().size(), 2u);
    EXPECT_TRUE(set.rows[0].existing);
    EXPECT_FALSE(set.rows[1].existing);
    EXPECT_TRUE(set.noOpResults().empty());

    // Both OLD and K are held, so this rename lands on a key that is already there. It is flagged
    // through existing and not refused.
    const auto rename = ProjectKeyPlanResolver::resolve(plan(ProjectKeyPlanKind::rename, {{"a", "OLD", "K"}}), {record("a", {"OLD", "K"})});
    EXPECT_TRUE(rename.rows[0].existing) << "a rename onto a held key still acts";
    EXPECT_EQ(rename.rows[0].to, "K");

    // The project count is of distinct names, and the names are sorted: rows for y, x and y give
    // "2 project(s)" and "x, y", not three and not the plan's order.
    const struct {
        const char* situation;
        ProjectKeyPlan plan;
        std::string sentence;
    } refusals[] = {
        {"two unregistered projects, one named twice",
         plan(ProjectKeyPlanKind::set, {{"y", "X", std::nullopt}, {"x", "Y", std::nullopt}, {"y", "Z", std::nullopt}}),
         "2 project(s) in this plan have no key store: x, y. Authorize them first \xE2\x80\x94 `vantle keys authorize --plan <file>` "
         "opens them all in one sitting. Nothing was stored."},
        {"an ingest plan for an unregistered project", plan(ProjectKeyPlanKind::ingest, {{"c", "X", std::nullopt}}),
         "1 project(s) in this plan have no key store: c. Authorize them first \xE2\x80\x94 `vantle keys authorize --plan <file>` "
         "opens them all in one sitting. Nothing was stored."},
        {"a rename of a key not held", plan(ProjectKeyPlanKind::rename, {{"a", "MISSING", "NEW"}}),
         "1 row(s) rename a key this computer does not hold: a/MISSING. `vantle keys list` inventories what is stored. Nothing was "
         "renamed."},
        {"a missing project wins over a missing rename", plan(ProjectKeyPlanKind::rename, {{"z", "OLD", "NEW"}, {"a", "MISSING", "NEW"}}),
         "1 project(s) in this plan have no key store: z. Authorize them first \xE2\x80\x94 `vantle keys authorize --plan <file>` "
         "opens them all in one sitting. Nothing was stored."},
    };
    // Every case runs against one record, project a holding only OLD. In the last case z has no
    // store and a lacks MISSING, so both refusals would fit; the expected sentence fixes that the
    // missing store is reported first.
    for (const auto& c : refusals) EXPECT_EQ(refusal(c.plan, {record("a", {"OLD"})}), c.sentence) << c.situation;
}

}  // namespace
}  // namespace vantle
