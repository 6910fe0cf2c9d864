// The R2 plan document: strict about the members it names and their types, silent about others.

#include "Vantle/VaultModel/R2Plan.h"
#include "VantleAgentProtocol/AgentBridgeError.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vantle;

namespace {

// One bucket stands on each side, along with a member called "comment" that the plan does not
// name. A new document is parsed on each call, so a case can edit its own without touching the
// next one's. It has to decode as it stands, or the refusals below would prove nothing.
nlohmann::json fullPlan() {
    return nlohmann::json::parse(R"({
      "version": 1, "project": "media",
      "provider": {"intentId": "i-1", "stateId": "s-1", "buckets": [
        {"desired": {"name": "uploads", "region": "weur"}, "actions": ["create"], "blockedReasons": []}]},
      "credentials": {"intentId": "i-2", "stateId": "s-2", "buckets": [
        {"id": "b-1", "name": "uploads", "fields": [{"key": "R2_ACCESS_KEY_ID", "present": true}]}]},
      "comment": "ignored"
    })");
}

}  // namespace

TEST(R2Plan, DecodesStrictlyAndDropsUnknownKeys) {
    const R2Plan plan = R2Plan::decode(fullPlan());
    EXPECT_EQ(plan.project, "media");
    EXPECT_EQ(plan.version, 1);
    // Sizes are asserted rather than expected where an index follows, because going on with an
    // empty list would read past its end.
    ASSERT_EQ(plan.provider.buckets.size(), 1u);
    EXPECT_EQ(plan.provider.buckets[0].desired.name, "uploads");
    EXPECT_EQ(plan.provider.buckets[0].actions, std::vector<std::string>{"create"});
    EXPECT_EQ(plan.credentials.stateId, "s-2");
    ASSERT_EQ(plan.credentials.buckets[0].fields.size(), 1u);
    EXPECT_TRUE(plan.credentials.buckets[0].fields[0].present);

    struct Case {
        const char* situation;
        std::function<void(nlohmann::json&)> change;
        bool decodes;
    };
    // Each row makes one change to the valid document, so a refusal can only come from that
    // change. The first row is the counterpart: a list may be empty, while a missing or null one
    // is refused.
    const Case cases[] = {
        {"empty bucket lists",
         [](auto& j) {
             j["provider"]["buckets"] = nlohmann::json::array();
             j["credentials"]["buckets"] = nlohmann::json::array();
         },
         true},
        {"provider bucket without blockedReasons", [](auto& j) { j["provider"]["buckets"][0].erase("blockedReasons"); }, false},
        {"blockedReasons null", [](auto& j) { j["provider"]["buckets"][0]["blockedReasons"] = nullptr; }, false},
        {"version as text", [](auto& j) { j["version"] = "1"; }, false},
        {"present as a number", [](auto& j) { j["credentials"]["buckets"][0]["fields"][0]["present"] = 1; }, false},
        {"action that is not text", [](auto& j) { j["provider"]["buckets"][0]["actions"] = {1}; }, false},
        {"desired without name", [](auto& j) { j["provider"]["buckets"][0]["desired"].erase("name"); }, false},
        {"credentials missing", [](auto& j) { j.erase("credentials"); }, false},
        {"credentials bucket without id", [](auto& j) { j["credentials"]["buckets"][0].erase("id"); }, false},
    };
    for (const Case& c : cases) {
        nlohmann::json json = fullPlan();
        c.change(json);
        bool decoded = true;
        // Any standard exception counts as a refusal, whatever its type or text. Something thrown
        // that does not derive from std::exception would escape and fail the whole test instead of
        // one row.
        try {
            (void)R2Plan::decode(json);
        } catch (const std::exception&) {
            decoded = false;
        }
        // The situation is the only thing that tells the rows apart in a failure message, since
        // both sides are plain booleans.
        EXPECT_EQ(decoded, c.decodes) << c.situation;
    }
}
