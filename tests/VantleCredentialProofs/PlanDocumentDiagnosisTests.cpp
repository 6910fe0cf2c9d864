// The sentences a hand-written plan document gets when it fails to decode, and the joined message
// of several problems within its budget.

#include "VantleCredentialProofs/Plans/PlanDocumentDiagnosis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace PlanDocumentDiagnosis;
using Kind = DecodingFailure::Kind;

TEST(PlanDocumentDiagnosis, NamesThePlaceAndWhatWasExpectedThere) {
    struct Row {
        const char* subject;
        DecodingFailure failure;
        std::string sentence;
    };
    const std::vector<Row> rows = {
        {"incident ceremony",
         {Kind::keyNotFound, {}, ExpectedType::other, "rows"},
         "The incident ceremony is missing the required property 'rows'"},
        {"incident ceremony",
         {Kind::keyNotFound, {"rows", 2}, ExpectedType::other, "op"},
         "The incident ceremony is missing the required property 'op' at 'rows[2]'"},
        {"incident ceremony",
         {Kind::typeMismatch, {"rows", 0, "incident"}, ExpectedType::string, ""},
         "'rows[0].incident' in the incident ceremony must be a JSON string"},
        {"incident ceremony",
         {Kind::valueNotFound, {"rows", 0, "op"}, ExpectedType::string, ""},
         "'rows[0].op' in the incident ceremony is null; it must be a JSON string"},
        {"incident ceremony",
         {Kind::typeMismatch, {}, ExpectedType::other, ""},
         "'the document' in the incident ceremony must be a JSON object"},
        {"incident plan",
         {Kind::typeMismatch, {"dryRun"}, ExpectedType::boolean, ""},
         "'dryRun' in the incident plan must be a JSON true/false"},
        {"incident plan", {Kind::typeMismatch, {"limit"}, ExpectedType::number, ""}, "'limit' in the incident plan must be a JSON number"},
        {"incident plan",
         {Kind::valueNotFound, {"rows"}, ExpectedType::array, ""},
         "'rows' in the incident plan is null; it must be a JSON array"},
        {"incident plan", {Kind::dataCorrupted, {}, ExpectedType::other, ""}, "The incident plan could not be read"},
        {"incident plan",
         {Kind::dataCorrupted, {"rows", 1, "coordinate"}, ExpectedType::other, ""},
         "The incident plan could not be read at 'rows[1].coordinate'"},
    };
    for (const Row& row : rows) EXPECT_EQ(message(row.failure, row.subject), row.sentence);
    EXPECT_EQ(path({1}), "[1]");
    EXPECT_EQ(path({"rows", 3, "op"}), "rows[3].op");
    EXPECT_EQ(unreadable("probe plan"), "The probe plan could not be read");
}

TEST(PlanDocumentDiagnosis, ComposesAsManyProblemsAsFitTheBudgetAndCountsTheRest) {
    const std::string problem(100, 'p');
    std::string eight;
    for (int index = 0; index < 8; ++index) eight += (index ? " " : "") + problem;

    EXPECT_EQ(compose(std::vector<std::string>(10, problem)), eight + " (2 further problems not shown.)");
    EXPECT_EQ(compose(std::vector<std::string>(10, problem)).size(), 839u);
    EXPECT_EQ(compose(std::vector<std::string>(9, problem)), eight + " (1 further problem not shown.)");
    EXPECT_EQ(compose(std::vector<std::string>(8, problem)), eight);

    const std::string long_(1000, 'l');
    EXPECT_EQ(compose({long_, "short"}), long_ + " (1 further problem not shown.)") << "the first problem is taken whole";

    // A trailer of 200 characters leaves 700: six problems fit (700, 599, …, 195), the seventh does not.
    const std::string trailer(200, 't');
    std::string six;
    for (int index = 0; index < 6; ++index) six += (index ? " " : "") + problem;
    EXPECT_EQ(compose(std::vector<std::string>(8, problem), trailer), six + " (2 further problems not shown.) " + trailer);

    EXPECT_EQ(compose({}), "");
    EXPECT_EQ(compose({}, std::string("Fix the rows.")), "Fix the rows.");
}

}  // namespace
}  // namespace vantle
