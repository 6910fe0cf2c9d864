/*
 * Checks the rules for destinations, generated secrets, credential plans, project key plans and
 * the operator credential catalog, mostly by comparing the exact sentence of a refusal. Steps are
 * handed to refusal, which turns a thrown rule error into its text and success into an empty
 * string, so one comparison serves both outcomes. The parse tests edit a copy of a valid document
 * and parse its text; where an input breaks two rules, the expected sentence also fixes the order
 * of the checks. Digest comparisons then show what identifies a plan: respelling or encoding it
 * again keeps the digest, a changed origin does not. The tests share builders and constants but no
 * changing state.
 */
#include "AgentDocumentFixtures.h"

#include "VantleDocuments/DocumentRuleError.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Plans/CredentialPlan.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleProjectProtocol/ProjectKeyError.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace vantle;
using namespace vantle::testing;
using D = GeneratedSecretDestination;

namespace {

// An empty result means that the step was accepted. Exceptions of other types are not caught here;
// they leave the test body and GoogleTest reports them as a failure, so a wrong error type cannot
// pass as a refusal.
std::string refusal(const std::function<void()>& step) {
    try {
        step();
        return "";
    } catch (const DocumentRuleError& e) {
        return e.what();
    } catch (const CredentialError& e) {
        return e.what();
    } catch (const ProjectKeyError& e) {
        return e.what();
    }
}

// Starts with the closing quote of the rejected text. A case puts an opening quote and its input
// in front, as in "'custody:a" + kGeneral.
const std::string kGeneral =
    "' is not a destination. Expected custody, custody:<project>:<FIELD>, tollhouse, tollhouse:<project>:<FIELD>, "
    "tollhouse-env:<service>:<ENV_KEY>, tollhouse-env:<host>:<service>:<ENV_KEY>, or operator:<name>.";

// The subject is the plan's name within a sentence, so both plan parsers are held to the same
// wording.
std::string valueShaped(const std::string& subject, const std::string& name) {
    return "The " + subject + " declares a value-shaped property '" + name +
           "'. It carries destinations and facts only; the app's masked field is the only ingress.";
}

// A valid set plan of two rows, as a parsed document that each case edits.
nlohmann::json projectKeyPlanDocument() {
    // Rows are built with an explicit array call because nlohmann reads a brace list made up of
    // pairs that start with a string as an object.
    return {{"schemaVersion", "vantle.project-key-plan.v1"},
            {"kind", "set"},
            {"reason", "Seed the development keys"},
            {"requester", "Claude"},
            {"rows", nlohmann::json::array({{{"project", "web"}, {"field", "API_TOKEN"}}, {{"project", "api"}, {"field", "DB_URL"}}})},
            {"origin", {{"harness", "claude"}}}};
}

// A valid credential plan of two rows, likewise.
nlohmann::json credentialPlanDocument() {
    // One row mints into two planes and one retires from custody, so an edit can break either kind
    // of row by its index: 0 is "mint", 1 is "drop".
    return {{"schemaVersion", "vantle.credential-plan.v1"},
            {"reason", "Rotate the billing keys"},
            {"requester", "Claude"},
            {"rows",
             nlohmann::json::array(
                 {{{"rowId", "mint"}, {"op", "generate"}, {"destinations", nlohmann::json::array({"custody:web:K", "tollhouse:web:K"})}},
                  {{"rowId", "drop"}, {"op", "retire"}, {"destinations", nlohmann::json::array({"custody:web:OLD"})}}})}};
}

// The document is taken by value, so an edit does not reach the caller's base and the cases stay
// independent. The result is text, since the parsers under test start from raw bytes.
template <class Edit>
std::string edited(nlohmann::json document, Edit edit) {
    edit(document);
    return document.dump();
}

// Drops the parsed plan and keeps the sentence; an empty string means that the document was parsed
// and passed its rules.
std::string projectKeyPlanRefusal(const std::string& text) {
    return refusal([&] { ProjectKeyPlan::parse(viewOf(text)); });
}

}  // namespace

TEST(GeneratedSecretDestination, ParseTable) {
    // Each entry holds the input, the rendered form and the refusal, and exactly one of the last
    // two is empty. A short form takes its project and field from the arguments, so "tollhouse"
    // becomes "tollhouse:web:API_TOKEN". A host of 64 characters passes and one of 65 does not.
    // "custody::X" has the right number of parts with an empty project and gets the custody
    // sentence, while "custody:a" lacks a part and gets the general one.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"custody", "custody:web:API_TOKEN", ""},
        {"tollhouse", "tollhouse:web:API_TOKEN", ""},
        {"tollhouse:billing:PAYMENTS_KEY", "tollhouse:billing:PAYMENTS_KEY", ""},
        {"tollhouse-env:api:DB_URL", "tollhouse-env:api:DB_URL", ""},
        {"tollhouse-env:" + std::string(64, 'h') + ":api:DB_URL", "tollhouse-env:" + std::string(64, 'h') + ":api:DB_URL", ""},
        {"tollhouse-env:" + std::string(65, 'h') + ":api:DB_URL", "",
         "A host-bound destination is tollhouse-env:<host>:<service>:<ENV_KEY>"},
        {"operator:cloudflare-api-token", "operator:cloudflare-api-token", ""},
        {"operator:x", "", "'x' is not a source-controlled operator credential"},
        {"custody::X", "", "A 'custody:' destination is custody:<project>:<FIELD>"},
        {"custody:", "", "'custody:" + kGeneral},
        {"custody:a", "", "'custody:a" + kGeneral},
        {"Custody", "", "'Custody" + kGeneral},
        {"operator:a:b", "", "'operator:a:b" + kGeneral},
        {"", "", "A destination is bounded display text"},
        {" custody", "", "A destination is bounded display text"},
        {std::string(321, 'c'), "", "A destination is bounded display text"},
    };
    for (const auto& [text, rendered, expected] : cases) {
        // Declared inside the loop so that it is empty again for each case; when parse throws, the
        // assignment is skipped and it must equal the empty rendered column.
        std::string got;
        EXPECT_EQ(refusal([&] { got = D::parse(text, "web", "API_TOKEN").rendered(); }), expected) << text;
        EXPECT_EQ(got, rendered) << text;
    }
    // A field reference is a production field but not a custody field.
    EXPECT_EQ(D::parse("tollhouse", "web", "payments/live").rendered(), "tollhouse:web:payments/live");
    // The same reference that production accepted above is refused here, so the field rule depends
    // on the plane and not just on the text.
    EXPECT_EQ(refusal([] { D::parse("custody", "web", "payments/live"); }), "A 'custody:' destination is custody:<project>:<FIELD>");
    // Stored destinations are fully qualified.
    EXPECT_EQ(refusal([] { D::decode(nlohmann::json("custody")); }), "A stored destination is fully qualified");
    // Decoding has no project or field to fill in, unlike parse, so a stored text must already
    // name both.
    EXPECT_EQ(D::decode(nlohmann::json("custody:web:API_TOKEN")), D::custody("web", "API_TOKEN"));
    EXPECT_EQ(D::custody("web", "K").promptDescription(), "web/K \u2014 this computer's device-only key store");
}

TEST(GeneratedSecretPlan, RulesAndOptions) {
    // Fixes the policy to none and the flag to false, leaving the destination list as the one
    // thing that varies between the cases.
    const auto plan = [](std::vector<D> destinations) { return GeneratedSecretPlan{std::nullopt, std::move(destinations), false}; };
    std::vector<D> seven;
    // Seven is one above the limit. These are also several production destinations, which a later
    // case refuses with another sentence, so the count has to be checked first.
    for (int i = 0; i < 7; ++i) seven.push_back(D::productionService("svc", "K" + std::to_string(i)));
    EXPECT_EQ(refusal([&] { plan(seven).validate(); }), "A single approval carries at most 6 destinations");
    EXPECT_EQ(refusal([&] { plan({}).validate(); }), "A generated credential needs at least one destination");
    EXPECT_EQ(refusal([&] {
                  // The list repeats a production destination and also holds two custody ones. The
                  // expected sentence is about the repeat, so that check comes before the limit of
                  // one destination per plane.
                  plan({D::production("a", "B"), D::production("a", "B"), D::custody("x", "y"), D::custody("x", "z")}).validate();
              }),
              "A generated credential names each destination once");
    EXPECT_EQ(refusal([&] {
                  // An operator credential counts toward the custody limit, although its text form
                  // does not start with custody.
                  plan({D::custody("a", "B"), D::operatorCredential("cloudflare-api-token")}).validate();
              }),
              "One approval places into at most one custody destination");
    EXPECT_EQ(refusal([&] {
                  // A service environment destination counts as production, so it cannot be
                  // combined with a project field in one approval.
                  plan({D::production("a", "B"), D::productionService("s", "K")}).validate();
              }),
              "One approval places into at most one production destination");
    // The production destination is given first and custody still comes out in front, so callers
    // must not rely on the order in which they listed them.
    const auto ordered = plan({D::production("a", "B"), D::custody("a", "B")}).orderedDestinations();
    EXPECT_EQ(ordered.front(), D::custody("a", "B"));

    // One object is used for the rest of the test and keeps what apply has stored, so the order of
    // the following lines matters. With no option applied, resolve returns nothing instead of
    // refusing.
    GenerationOptions options;
    EXPECT_EQ(options.resolve("web", "API_TOKEN"), std::nullopt);
    // apply accepts the option alone; the missing --generate is noticed when resolve looks at the
    // options together.
    EXPECT_TRUE(options.apply("--rotate"));
    EXPECT_EQ(refusal([&] { (void)options.resolve("web", "API_TOKEN"); }),
              "--policy, --destination, and --rotate describe a value Vantle mints; add --generate");
    EXPECT_TRUE(options.apply("--generate"));
    // The repeat throws, yet the first --generate stays in force, as the successful resolve below
    // shows.
    EXPECT_EQ(refusal([&] { options.apply("--generate"); }), "--generate may be provided once");
    // An option that is not one of its own gives false instead of an error, which lets a caller
    // try it elsewhere.
    EXPECT_FALSE(options.apply("--reason", "x"));
    const auto resolved = options.resolve("web", "API_TOKEN");
    ASSERT_TRUE(resolved);
    // Without --destination the plan falls back to the production field named by the two arguments
    // of resolve.
    EXPECT_EQ(resolved->destinations, std::vector<D>{D::production("web", "API_TOKEN")});
    // The name is stored unchecked here and refused by resolve. The second --policy throws without
    // replacing it, which is why the last sentence still names 'nope'.
    EXPECT_TRUE(options.apply("--policy", "nope"));
    EXPECT_EQ(refusal([&] { options.apply("--policy", "hex-key"); }), "--policy may be provided once");
    // rfind with position 0 tests for a prefix, so the rest of the sentence can change without
    // touching this test.
    EXPECT_EQ(refusal([&] { (void)options.resolve("web", "API_TOKEN"); }).rfind("Unknown generation policy 'nope'", 0), 0u);
}

TEST(GeneratedSecretOutcome, PlacementAndOutcomeRules) {
    using O = GeneratedSecretPlacement::Outcome;
    // The defaults describe an outcome that passes; each case changes a single part of it or
    // supplies other placements.
    const auto outcome = [](std::vector<GeneratedSecretPlacement> p) {
        return GeneratedSecretOutcome{"machine-credential", 128, "base64url", std::move(p), std::nullopt};
    };
    // Starts as a valid placed result and is turned into a removed one by hand, with the
    // fingerprint and its source cleared together.
    auto removed = placed(D::custody("a", "B"), "project-keys");
    removed.outcome = O::removed;
    removed.fingerprint.reset();
    removed.fingerprintSource.reset();
    EXPECT_EQ(refusal([&] { removed.validate(); }),
              "A removed destination reports the fingerprint of what it destroyed, or says why there was none");
    // A message is accepted in place of the fingerprint, because a removal may have found nothing
    // to destroy.
    removed.message = "Nothing was stored";
    EXPECT_EQ(refusal([&] { removed.validate(); }), "");
    auto failed = failedPlacement(D::production("a", "B"), "production");
    // A failed destination holds no stored value, so a key id on it contradicts its outcome
    // whatever the id looks like.
    failed.keyId = "abc";
    EXPECT_EQ(refusal([&] { failed.validate(); }), "An unplaced destination cannot claim a stored identity");
    // The text has the right prefix and twelve digits; the capital A and B alone make it invalid.
    auto badFingerprint = placed(D::custody("a", "B"), "project-keys", std::nullopt, "hmac-sha256:0123456789AB");
    EXPECT_EQ(refusal([&] { badFingerprint.validate(); }), "A credential fingerprint is hmac-sha256:<12 hexadecimal characters>");

    EXPECT_EQ(refusal([&] { outcome({placed(D::custody("a", "B"), "k")}).validate(); }), "");
    // The case before passes with 128 bits and this one fails with 127, which marks the lower edge
    // of the accepted entropy.
    auto low = outcome({placed(D::custody("a", "B"), "k")});
    low.entropyBits = 127;
    EXPECT_EQ(refusal([&] { low.validate(); }), "The generation outcome does not describe a declared policy");
    EXPECT_EQ(refusal([&] { outcome({}).validate(); }), "The generation outcome must report every declared destination");
    EXPECT_EQ(
        refusal([&] {
            // Both placements are given as placed but with different fingerprints. One generated
            // value must give the same fingerprint in each place, so a mismatch means that the
            // stored values differ.
            outcome({placed(D::custody("a", "B"), "k"), placed(D::production("a", "B"), "p", {}, "hmac-sha256:ffffffffffff")}).validate();
        }),
        "The placed destinations do not hold the same value; the fingerprints disagree");
    auto superseded = outcome({placed(D::custody("a", "B"), "k")});
    // Again twelve characters with capital letters, so this identity too is accepted in lowercase
    // only.
    superseded.supersededKeyId = "0123456789AB";
    EXPECT_EQ(refusal([&] { superseded.validate(); }), "A superseded key identity is 12 hexadecimal characters");
    // The failed placement is listed first to show that the two getters sort by outcome and not by
    // position.
    const auto split = outcome({failedPlacement(D::production("a", "B"), "p"), placed(D::custody("a", "B"), "k")});
    EXPECT_EQ(split.placed().size(), 1u);
    EXPECT_EQ(split.unplaced().size(), 1u);
}

TEST(CredentialPlan, ValidationDigestAndSummary) {
    const auto row = [](std::string id, CredentialOperation op, std::vector<D> d, std::optional<std::string> policy = {}) {
        return CredentialPlanRow{std::move(id), op, std::move(policy), std::move(d)};
    };
    using Op = CredentialOperation;
    // Builds the plan inside the step, so a refusal from the constructor or from validate is
    // caught in the same way.
    const auto check = [&](std::vector<CredentialPlanRow> rows) {
        return refusal([&] { CredentialPlan("Rotate", "Claude", std::move(rows), std::nullopt).validate(); });
    };
    std::vector<CredentialPlanRow> many;
    // Ids and fields are all distinct, so the 26 rows break the row limit and no rule about
    // repeats.
    for (int i = 0; i < 26; ++i) many.push_back(row("r" + std::to_string(i), Op::generate, {D::production("w", "K" + std::to_string(i))}));
    EXPECT_EQ(check(many),
              "A credential plan carries at most 25 rows; a larger job is more than one decision and wants more than one approval");
    // Leaves 25 rows, the largest accepted plan. It writes to 25 production fields, so the limit
    // of one production destination holds for a row and not for the whole plan.
    many.pop_back();
    EXPECT_EQ(check(many), "");
    // The repeat sits within one row, yet the sentence for repeated destinations is used. Two
    // custody destinations in a row would be refused as well, so the search for repeats comes
    // first.
    EXPECT_EQ(check({row("a", Op::generate, {D::custody("w", "K"), D::custody("w", "K")})}),
              "The credential plan names one destination in more than one row");
    // Receipts and the plan sitting key their rows by id: two rows of one id would share a receipt.
    EXPECT_EQ(check({row("a", Op::generate, {D::custody("w", "K")}), row("a", Op::generate, {D::custody("w", "L")})}),
              "The credential plan repeats a row id");
    // The destination could be retired; the policy is the fault, because a retire row creates no
    // value that a policy could shape.
    EXPECT_EQ(check({row("a", Op::retire, {D::custody("w", "K")}, "hex-key")}), "Row a retires a credential; a policy has no meaning");
    EXPECT_EQ(check({row("a", Op::retire, {D::production("w", "K")})}),
              "Row a retires a production secret. Tollhouse is the only production secret authority; use `tollhouse "
              "secrets remove`, which the receipt names.");
    // Retiring an operator credential passes, whereas generating one is refused below: Vantle can
    // drop its copy but cannot issue a new one.
    EXPECT_EQ(check({row("a", Op::retire, {D::operatorCredential("npm-publish-token")})}), "");
    EXPECT_EQ(check({row("a", Op::generate, {D::custody("w", "K"), D::custody("w", "L")})}),
              "Row a places into at most one custody and one production destination");
    EXPECT_EQ(check({row("a", Op::generate, {D::operatorCredential("npm-publish-token")})}),
              "Row a writes to a plane Vantle cannot mint into. An operator credential is issued by its provider; it can "
              "be retired here, never generated.");
    EXPECT_EQ(check({row("a", Op::rotate, {D::production("w", "K")}, "nope")}).rfind("Unknown generation policy '", 0), 0u);

    // One row replaces and one deletes, which gives the summary two different counts to show.
    CredentialPlan plan("Rotate", "Claude", {row("a", Op::rotate, {D::production("w", "K")}), row("b", Op::retire, {D::custody("w", "K")})},
                        std::nullopt);
    EXPECT_EQ(plan.promptSummary(), "Replace 1 \u00B7 Delete 1");
    EXPECT_TRUE(plan.hasDestructiveRow());
    const std::string digest = plan.digest();
    // This digest is 64 bare characters, while the one of a project key plan carries a prefix in
    // front of its 64.
    EXPECT_EQ(digest.size(), 64u);
    // The digest must survive encoding and decoding, since a plan read back from the bridge has to
    // match the one that was written.
    EXPECT_EQ(CredentialPlan::decode(BridgeJSON::decode(BridgeJSON::encode(plan.toJSON()))).digest(), digest);
    plan.origin = AgentRequestOrigin{"claude", std::nullopt, std::nullopt, std::nullopt};
    // The origin is part of the digest, so the same rows asked for from another origin count as a
    // different plan.
    EXPECT_NE(plan.digest(), digest);

    // The remaining members are empty, which is the full valid form of a retired row.
    CredentialPlanRowResult result{"a", Op::retire, GeneratedSecretPlacement::Outcome::removed, {}, {}, {}, {}, {}};
    EXPECT_EQ(refusal([&] { result.validate(); }), "");
    // An entropy figure says that something was generated, which contradicts the retire operation.
    result.entropyBits = 256;
    EXPECT_EQ(refusal([&] { result.validate(); }), "A retire row mints nothing and supersedes nothing");
    // A failed row may leave its policy out because nothing was stored.
    CredentialPlanRowResult generated{"g", Op::generate, GeneratedSecretPlacement::Outcome::failed, {}, {}, {}, {}, {}};
    EXPECT_EQ(refusal([&] { generated.validate(); }), "");
    // Changing only the outcome to placed makes the missing policy an error, so the policy rule
    // depends on the outcome.
    generated.outcome = GeneratedSecretPlacement::Outcome::placed;
    EXPECT_EQ(refusal([&] { generated.validate(); }), "Row g landed without naming its policy");
}

TEST(ProjectKeyPlan, ValidationRowsAndDigest) {
    using Kind = ProjectKeyPlanKind;
    const auto check = [](Kind kind, std::vector<ProjectKeyPlanRow> rows) {
        return refusal([&] { ProjectKeyPlan(kind, "Keys", "Claude", std::move(rows), std::nullopt).validate(); });
    };
    // The optional parameters are the field and the rename target, in that order; leaving them out
    // gives a row that names just a project.
    const auto r = [](std::string p, std::optional<std::string> f = {}, std::optional<std::string> t = {}) {
        return ProjectKeyPlanRow{std::move(p), std::move(f), std::move(t)};
    };
    EXPECT_EQ(check(Kind::set, {}), "A project key plan needs at least one row");
    // Rows carry no id in the document. They are numbered from one by position with three digits,
    // so the first row is reported as row-001.
    EXPECT_EQ(check(Kind::authorize, {r("p", {}, "x")}),
              "Row row-001 names a field. An authorize plan creates empty project key stores; use a `set` plan to store a value.");
    // A field counts as repeated within its project. The next case uses the same field in two
    // projects and passes.
    EXPECT_EQ(check(Kind::set, {r("p", "A"), r("p", "A")}), "The project key plan names p / A twice");
    EXPECT_EQ(check(Kind::set, {r("p", "A"), r("q", "A")}), "");
    // The sentence inserts the plan's kind as it stands, so its article is the same for each kind.
    EXPECT_EQ(check(Kind::ingest, {r("p", "A", "B")}),
              "Row row-001 names `to`. A ingest plan stores values; use a `rename` plan to move a stored key.");
    // b is the target of the first row and the source of the second. Such a chain would depend on
    // the order in which rows run, so it is refused.
    EXPECT_EQ(check(Kind::rename, {r("p", "a", "b"), r("p", "b", "c")}), "The project key plan renames p / b twice");
    // Here the shared name a is the source of the first row and the target of the second. The
    // later row meets the clash on its target side, hence the other sentence.
    EXPECT_EQ(check(Kind::rename, {r("p", "a", "b"), r("p", "c", "a")}), "Two rows in the project key plan rename into p / a");
    EXPECT_EQ(check(Kind::rename, {r("p", "a", "a")}), "Row row-001 renames a to itself; there is nothing to move");

    ProjectKeyPlan plan(Kind::rename, "Keys", "Claude", {r("p", "a", "b")}, std::nullopt);
    EXPECT_EQ(plan.promptSummary(), "Rename 1 key across 1 project");
    // The first seven characters are "sha256:", and the stem is the 64 digits after them.
    EXPECT_EQ(ProjectKeyPlan::digestStem(plan.digest()), plan.digest().substr(7));
    // The 64 characters are valid digits, so the refusal comes from the capital letters in the
    // prefix.
    EXPECT_EQ(refusal([] { ProjectKeyPlan::digestStem("SHA256:" + std::string(64, 'a')); }),
              "A project key plan digest is sha256:<64 hexadecimal characters>");

    // The row stores field A but its account ends in B. A result that points at another key's
    // account must not pass as evidence for this one.
    ProjectKeyPlanRowResult stored("row-001", "p", "A", std::nullopt, ProjectKeyPlanRowOutcome::stored, "project:p:B", kFingerprint,
                                   std::nullopt);
    EXPECT_EQ(refusal([&] { stored.validate(); }),
              "Row row-001 stored a key; it must bind that key's account and its read-back fingerprint");
    // The constructor cuts the 600-character message to 500, so a long error text does not make
    // the result itself invalid in validate.
    ProjectKeyPlanRowResult failed("row-001", "p", "A", std::nullopt, ProjectKeyPlanRowOutcome::failed, std::nullopt, std::nullopt,
                                   std::string(600, 'm'));
    EXPECT_EQ(failed.message->size(), 500u);
    EXPECT_EQ(refusal([&] { failed.validate(); }), "");
}

TEST(ProjectKeyPlan, ParseRefusesAtTheFirstFailingStep) {
    using J = nlohmann::json;
    // Stays constant; the cases below edit copies of it, so each differs from a valid document by
    // its own edit alone.
    const auto base = projectKeyPlanDocument();
    const std::string notJSON = "The project key plan is not valid JSON";
    const std::string rowsArray = "The project key plan must declare a rows array";
    const std::string notAPlan = "The project key plan is not a valid plan document";
    // Rows that name just a project suit an authorize plan, which takes no fields. The list is
    // used at 26 rows in the table and shortened to 25 after it.
    J twentySix = J::array();
    for (int i = 0; i < 26; ++i) twentySix.push_back({{"project", "p" + std::to_string(i)}});
    // Holds one document with the sentence of the first step that refuses it. The opening case has
    // 262145 bytes, which is 256 * 1024 + 1, and would not be JSON either, so the size is checked
    // first. The nested case has about 200000 brackets, stays under that limit and is refused for
    // its missing rows, so depth alone is no refusal.
    struct Case {
        // Printed when a comparison fails, because the document text may be very long.
        const char* situation;
        std::string text;
        std::string sentence;
    };
    // In the order of the parse steps; where a document breaks two steps, the earlier one names it.
    const std::vector<Case> cases = {
        {"one byte over 256 KiB, refused before parsing", std::string(262145, '{'), "A project key plan document is at most 256 KiB"},
        {"empty", "", notJSON},
        {"cut short", R"({"kind":)", notJSON},
        {"trailing content", base.dump() + "}", notJSON},
        {"a top-level string", R"("plan")", notJSON},
        {"a top-level number", "25", notJSON},
        {"not UTF-8", "{\"reason\":\"\xff\"}", notJSON},
        {"a key repeated at the top", R"({"kind":"set","kind":"rename"})", notJSON},
        {"a key repeated inside a row, same value", R"({"rows":[{"project":"web","project":"web"}]})", notJSON},
        {"a value-shaped row member, also unknown", edited(base, [](J& d) { d["rows"][0]["Value"] = "x"; }),
         valueShaped("project key plan", "Value")},
        {"a value-shaped member inside origin", edited(base, [](J& d) { d["origin"]["token"] = "x"; }),
         valueShaped("project key plan", "token")},
        {"a value-shaped member in a top-level array", R"([{"secret":"x"}])", valueShaped("project key plan", "secret")},
        {"a top-level array", "[]", "The project key plan must be a JSON object"},
        {"two unknown keys: the first in byte order",
         edited(base,
                [](J& d) {
                    d["notes"] = 1;
                    // Capital E comes before lowercase n in byte order, so Extra is the one named
                    // although it was added second.
                    d["Extra"] = 2;
                }),
         "The project key plan declares an unknown property 'Extra'"},
        {"an unknown key before a missing rows array", R"({"schemaversion":"vantle.project-key-plan.v1"})",
         "The project key plan declares an unknown property 'schemaversion'"},
        {"rows missing", edited(base, [](J& d) { d.erase("rows"); }), rowsArray},
        {"hostile nesting within the size limit, then rows missing",
         R"({"origin":)" + std::string(100000, '[') + std::string(100000, ']') + "}", rowsArray},
        {"rows an object",
         edited(base,
                [](J& d) {
                    // This brace list is a single pair starting with a string, so nlohmann builds
                    // an object here and not an array with one row.
                    d["rows"] = {{"project", "web"}};
                }),
         rowsArray},
        {"rows null", edited(base, [](J& d) { d["rows"] = nullptr; }), rowsArray},
        {"a row that is not an object", edited(base, [](J& d) { d["rows"][1] = "api"; }),
         "Every project key plan row must be a JSON object"},
        {"a row with two unknown keys",
         edited(base,
                [](J& d) {
                    d["rows"][1]["zone"] = 1;
                    // Added after zone but named first, so row members are reported in byte order
                    // like those at the top.
                    d["rows"][1]["account"] = 2;
                }),
         "A project key plan row declares an unknown property 'account'"},
        {"a row's unknown key comes before the plan's bad kind",
         edited(base,
                [](J& d) {
                    // The document has a bad kind and an unknown row member. The sentence names
                    // the row member, so member names are checked in the rows before the values
                    // are decoded.
                    d["kind"] = "delete";
                    d["rows"][0]["rowId"] = "row-001";
                }),
         "A project key plan row declares an unknown property 'rowId'"},
        {"kind delete", edited(base, [](J& d) { d["kind"] = "delete"; }), notAPlan},
        {"kind missing", edited(base, [](J& d) { d.erase("kind"); }), notAPlan},
        {"reason a number", edited(base, [](J& d) { d["reason"] = 5; }), notAPlan},
        {"requester null", edited(base, [](J& d) { d["requester"] = nullptr; }), notAPlan},
        {"a row without a project", edited(base, [](J& d) { d["rows"][0].erase("project"); }), notAPlan},
        {"a field that is a number", edited(base, [](J& d) { d["rows"][0]["field"] = 1; }), notAPlan},
        {"an origin that is a list", edited(base, [](J& d) { d["origin"] = J::array(); }), notAPlan},
        {"an origin member of the wrong type", edited(base, [](J& d) { d["origin"]["model"] = 3; }), notAPlan},
        {"another schema version", edited(base, [](J& d) { d["schemaVersion"] = "vantle.project-key-plan.v2"; }),
         "Unsupported project key plan schema"},
        {"rows empty", edited(base, [](J& d) { d["rows"] = J::array(); }), "A project key plan needs at least one row"},
        {"26 rows",
         edited(base,
                [&](J& d) {
                    // A set plan would also need a field in each row; with authorize the number of
                    // rows is the one rule broken.
                    d["kind"] = "authorize";
                    d["rows"] = twentySix;
                }),
         "A project key plan carries at most 25 rows; a larger job is more than one decision and wants more than one "
         "approval"},
        {"a set row without its field", edited(base, [](J& d) { d["rows"][1].erase("field"); }), "Row row-002 needs a valid field name"},
        {"an invalid origin, checked last", edited(base, [](J& d) { d["origin"]["harness"] = "two words"; }),
         "The request origin harness is invalid"},
        // The digest covers every byte; what follows a NUL byte the parser would not even see.
        {"a NUL byte after the document", base.dump() + std::string(1, '\0') + R"({"kind":"rename"})",
         "The project key plan is not valid JSON"},
    };
    for (const auto& c : cases) EXPECT_EQ(projectKeyPlanRefusal(c.text), c.sentence) << c.situation;
    // The unedited document passes, which shows that the refusals above come from the edits and
    // not from the base.
    EXPECT_EQ(projectKeyPlanRefusal(base.dump()), "");
    // Removing one row reaches the limit of 25, which is accepted. The table holds its own text by
    // now, so changing the list does not affect it.
    twentySix.erase(twentySix.end() - 1);
    EXPECT_EQ(projectKeyPlanRefusal(edited(base,
                                           [&](J& d) {
                                               d["kind"] = "authorize";
                                               d["rows"] = twentySix;
                                           })),
              "");
}

TEST(ProjectKeyPlan, ParsedPlanKeepsItsDigestAcrossSpellingsAndRoundTrips) {
    // Built through the constructor without parsing, so the comparison below checks the parser
    // against values it did not produce.
    const ProjectKeyPlan expected(ProjectKeyPlanKind::set, "Seed the development keys", "Claude",
                                  {ProjectKeyPlanRow{"web", "API_TOKEN", std::nullopt}, ProjectKeyPlanRow{"api", "DB_URL", std::nullopt}},
                                  AgentRequestOrigin{"claude", std::nullopt, std::nullopt, std::nullopt});
    const std::string compact = projectKeyPlanDocument().dump();
    const ProjectKeyPlan plan = ProjectKeyPlan::parse(viewOf(compact));
    EXPECT_EQ(plan, expected);

    // Another key order, whitespace, escapes and explicit nulls for absent optionals.
    const std::string respelled = R"(
        { "rows" : [ { "to" : null, "field" : "API_TOKEN", "project" : "web" },
                     { "project" : "api", "field" : "DB_URL" } ],
          "origin" : { "model" : null, "harness" : "claude" },
          "requester" : "Claude", "reason" : "Seed the development keys",
          "kind" : "set", "schemaVersion" : "vantle.project-key-plan.v1" })";
    // Member order, spacing and null in place of an absent member leave the digest as it was, so
    // it follows the plan's content and not its spelling.
    EXPECT_EQ(ProjectKeyPlan::parse(viewOf(respelled)).digest(), plan.digest());

    // The bridge encoder's own form (solidus escapes included) reads back to the same plan.
    const Bytes encoded = BridgeJSON::encode(plan.toJSON());
    EXPECT_EQ(ProjectKeyPlan::parse(encoded), plan);

    // The size limit counts raw bytes: exactly 256 KiB passes.
    std::string padded = compact;
    // Spaces after a document are valid JSON, so the padding changes the size but neither the plan
    // nor its digest.
    padded.resize(ProjectKeyPlan::maximumDocumentBytes, ' ');
    EXPECT_EQ(ProjectKeyPlan::parse(viewOf(padded)).digest(), plan.digest());
    // One more space changes nothing in the content, so the refusal can come from the byte count
    // alone.
    padded.push_back(' ');
    EXPECT_EQ(projectKeyPlanRefusal(padded), "A project key plan document is at most 256 KiB");
}

// Unlike the project key plan parser, this one ignores unknown members and has a single sentence
// for a wrong shape, including a top-level array. Value-shaped names are still refused before the
// shape is looked at, as the array holding "apiKey" shows.
TEST(CredentialPlan, ParseChecksValuesThenDecodesLeniently) {
    using J = nlohmann::json;
    const auto base = credentialPlanDocument();
    const std::string notAPlan = "The credential plan is not a valid plan document";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"rows":)", "The credential plan is not valid JSON"},
        {edited(base, [](J& d) { d["rows"][1]["password"] = "x"; }), valueShaped("credential plan", "password")},
        {R"([{"apiKey":1}])", valueShaped("credential plan", "apiKey")},
        {"[]", notAPlan},
        {R"("plan")", notAPlan},
        {edited(base, [](J& d) { d.erase("rows"); }), notAPlan},
        {edited(base, [](J& d) { d["rows"][0]["op"] = "delete"; }), notAPlan},
        {edited(base, [](J& d) { d["rows"][0]["destinations"] = "custody:web:K"; }), notAPlan},
        // The destination's own refusal passes through unchanged.
        {edited(base, [](J& d) { d["rows"][0]["destinations"][0] = "custody"; }), "A stored destination is fully qualified"},
        {edited(base, [](J& d) { d["rows"] = J::array(); }), "A credential plan needs at least one row"},
        {edited(base, [](J& d) { d["rows"][1]["policy"] = "hex-key"; }), "Row drop retires a credential; a policy has no meaning"},
    };
    for (const auto& [text, sentence] : cases) {
        EXPECT_EQ(refusal([&] { CredentialPlan::parse(viewOf(text)); }), sentence) << text;
    }

    using Op = CredentialOperation;
    // The text form "tollhouse:web:K" must come back as a production destination, and the
    // destinations keep the order of the document.
    const CredentialPlan expected(
        "Rotate the billing keys", "Claude",
        {CredentialPlanRow{"mint", Op::generate, std::nullopt, {D::custody("web", "K"), D::production("web", "K")}},
         CredentialPlanRow{"drop", Op::retire, std::nullopt, {D::custody("web", "OLD")}}},
        std::nullopt);
    // The dumped text is a temporary that lives to the end of this statement, long enough for
    // parse; the plan is compared afterwards and must not depend on that text.
    const CredentialPlan plan = CredentialPlan::parse(viewOf(base.dump()));
    EXPECT_EQ(plan, expected);
    // Members the plan does not declare are ignored and stay out of the digest.
    const std::string extended = edited(base, [](J& d) {
        // Neither added name is value-shaped, otherwise the parser would refuse the document
        // instead of ignoring the members.
        d["notes"] = "draft";
        d["rows"][0]["comment"] = {{"by", "agent"}};
    });
    EXPECT_EQ(CredentialPlan::parse(viewOf(extended)).digest(), plan.digest());
    EXPECT_EQ(CredentialPlan::parse(BridgeJSON::encode(plan.toJSON())), plan);
}

TEST(OperatorCredentialCatalog, ShapeLookupAndNormalization) {
    const auto& all = OperatorCredentialCatalog::all();
    // The totals below are fixed numbers, so adding or removing a credential means updating them
    // along with this size.
    ASSERT_EQ(all.size(), 30u);
    std::set<std::string> names, projects;
    int legacy = 0, bound = 0, internal = 0, mail = 0, ingest = 0, probes = 0, labels = 0, withProject = 0, transfers = 0;
    for (const auto& c : all) {
        // insert reports false for a name already in the set, which is how a duplicate is found
        // while the set is being filled.
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_GE(c.name.size(), 9u);
        EXPECT_LE(c.name.size(), 45u);
        // Each comparison adds 0 or 1 to its counter.
        legacy += c.deliveryClass.kind == OperatorCredentialDeliveryClass::Case::legacyRaw;
        bound += c.deliveryClass.kind == OperatorCredentialDeliveryClass::Case::destinationBound;
        internal += c.deliveryClass.allowsInternalOperation("sign-release-manifest");
        mail += c.valueKind.kind == OperatorCredentialValueKind::Case::googleMailAppPassword;
        ingest += c.allowIngest;
        probes += c.connectivityProbe.has_value();
        labels += c.destinationLabel.has_value();
        // Sums the destinations and not the credentials, so one entry with two transfers would
        // count as two.
        transfers += static_cast<int>(c.transferDestinations.size());
        if (c.project) {
            ++withProject;
            projects.insert(*c.project);
        }
        EXPECT_TRUE(c.allowManualSet);
    }
    // The tuple compares nine counters at once in the order listed. The first three, 27, 2 and 1,
    // add up to the 30 entries.
    EXPECT_EQ(std::make_tuple(legacy, bound, internal, mail, ingest, probes, labels, withProject, transfers),
              std::make_tuple(27, 2, 1, 4, 21, 13, 4, 14, 2));
    // Fourteen entries name a project, but the set keeps each project once, which leaves seven.
    EXPECT_EQ(projects.size(), 7u);
    // Sixteen global entries and the fourteen with a project make up the thirty of the catalog.
    EXPECT_EQ(OperatorCredentialCatalog::operatorGlobal().size(), 16u);

    // The capital C alone makes the lookup fail, so names are matched by exact case.
    const std::string unknown = refusal([] { OperatorCredentialCatalog::credential("Cloudflare-api-token"); });
    EXPECT_EQ(unknown.rfind("Unknown operator credential 'Cloudflare-api-token'; expected one of: cloudflare-api-token, ", 0), 0u);

    const auto mailbox = OperatorCredentialCatalog::credential("mailbox-ops-app-password");
    // A space, a no-break space, a line feed and a zero-width space are removed from inside the
    // value, leaving 16 letters whose case is kept.
    EXPECT_EQ(stringOf(mailbox.normalizeForStorage(viewOf("abcd EFGH\u00A0ijkl\n\u200Bmnop")).exposedView()), "abcdEFGHijklmnop");
    // Hyphens are not treated as grouping for this kind, so the value does not shrink to 16
    // letters.
    EXPECT_EQ(refusal([&] { mailbox.normalizeForStorage(viewOf("abcd-efgh-ijkl-mnop")); }),
              "Paste the 16-character Google App Password exactly as Google provides it; grouped spaces are accepted");
    const auto token = OperatorCredentialCatalog::credential("npm-publish-token");
    const std::string npmRule = "Paste a valid npm publish token: one line of 20 to 512 characters, with no spaces or control characters";
    // Blanks at both ends are trimmed before the length is measured, and the remaining 20
    // characters are the shortest accepted token.
    EXPECT_EQ(stringOf(token.normalizeForStorage(viewOf("  " + std::string(20, 'x') + "\n")).exposedView()), std::string(20, 'x'));
    EXPECT_EQ(refusal([&] { token.normalizeForStorage(viewOf(std::string(19, 'x'))); }), npmRule);
    EXPECT_EQ(refusal([&] { token.normalizeForStorage(viewOf(std::string(513, 'x'))); }), npmRule);
    // The length of 21 is within the range, so the inner space is the cause. For this kind inner
    // blanks are refused, not removed as they are for the mailbox.
    EXPECT_EQ(refusal([&] { token.normalizeForStorage(viewOf(std::string(10, 'x') + " " + std::string(10, 'x'))); }), npmRule);

    // Apple's app-specific password as Apple shows it, 19 characters, under the floor of the others.
    const auto notary = OperatorCredentialCatalog::credential("apple-notary-password");
    // The outer blanks go and the hyphens stay, since they belong to the password in this form.
    EXPECT_EQ(stringOf(notary.normalizeForStorage(viewOf(" abcd-efgh-ijkl-mnop\n")).exposedView()), "abcd-efgh-ijkl-mnop");
    // Any value of the opaque rule still passes, as before Apple's form was known.
    EXPECT_EQ(stringOf(notary.normalizeForStorage(viewOf("abcd-efgh-ijkl-mnopq")).exposedView()), "abcd-efgh-ijkl-mnopq");
    // Longer than Apple's form and not in four groups, it passes by the rule of 20 to 512
    // characters after trimming.
    EXPECT_EQ(stringOf(notary.normalizeForStorage(viewOf(" notary-value-of-the-opaque-kind\n")).exposedView()),
              "notary-value-of-the-opaque-kind");
    const std::string appleRule =
        "Paste the app-specific password exactly as Apple shows it, four groups of four lowercase letters joined by "
        "hyphens (xxxx-xxxx-xxxx-xxxx), or one line of 20 to 512 characters, with no spaces or control characters";
    // The first five have at most 19 characters and miss the grouped form by its hyphens, a
    // capital, a short group, spaces or an underscore. The sixth is long enough but contains
    // spaces, and the last is not valid UTF-8. They share one sentence, which names both accepted
    // forms.
    for (const char* wrong : {"abcdefghijklmnop", "abcd-efgh-ijkl-mnoP", "abcd-efgh-ijkl-mno", "abcd efgh ijkl mnop", "abcd-efgh-ijkl_mnop",
                              "abcd efgh ijkl mnop qrst", "\xff\xfe"})
        EXPECT_EQ(refusal([&] { notary.normalizeForStorage(viewOf(wrong)); }), appleRule) << wrong;
}
