// Risk declarations: the file's reading and its refusals, the search for the file (the override
// before the bundle, no fallback past a file that cannot be read), the lookup with wildcards, the
// tier table with its sentences, and the assessment document.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Risk/CredentialRiskAssessment.h"
#include "VantleCredentialProofs/Risk/CredentialRiskCatalog.h"
#include "VantleCredentialProofs/Risk/CredentialRiskDeclaration.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/GoldenDocument.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Uses the real parser, so an expected coordinate compares equal to one read from a file.
CredentialCoordinate coordinateOf(const char* text) { return CredentialCoordinate::parse(text); }

// Keeps two kinds of refusal apart. Errors from decoding collapse to fixed words, so the table
// does not depend on the decoder's phrasing, while a CredentialError returns its sentence for
// exact comparison.
std::string riskFileRefusal(const std::string& json) {
    try {
        (void)CredentialRiskFile::parse(viewOf(json));
    } catch (const DocumentError&) {
        return "decoding error";
    } catch (const CredentialError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(CredentialRiskFile, ReadsDeclarationsAndRefusesWhatBreaksTheFormat) {
    // The sample mixes what must be tolerated: a member the format does not know at the top level,
    // another inside a declaration, and an explicit null. None of them makes the file fail.
    const CredentialRiskFile file = CredentialRiskFile::parse(viewOf(std::string(R"({
        "schemaVersion": "vantle.credential-risk.v1", "unknown": 1,
        "credentials": [
            {"coordinate": "config:*/API_KEY", "blastRadius": "narrow-read", "revocability": "none", "declaredScope": "read",
             "identifiablePrefixLength": 4, "declarationSource": "runbook", "note": "n", "extra": true},
            {"coordinate": "vt:db-admin", "blastRadius": null}
        ]})")));
    ASSERT_EQ(file.credentials.size(), 2u);
    EXPECT_EQ(file.credentials[0].coordinate, coordinateOf("config:*/API_KEY"));
    // The file spells this value none, which means the credential cannot be revoked. It is a
    // declared value and differs from leaving revocability out.
    EXPECT_EQ(file.credentials[0].revocability, CredentialRevocability::notRevocable);
    EXPECT_EQ(file.credentials[0].identifiablePrefixLength, 4);
    // The null blast radius and the omitted members all end as empty optionals, so the result
    // equals a declaration built from its coordinate alone.
    EXPECT_EQ(file.credentials[1], (CredentialRiskDeclaration{coordinateOf("vt:db-admin")}));

    // The valid label is shared so that each row using it fails for the fault it describes and not
    // for its schema.
    const std::string label = R"("schemaVersion": "vantle.credential-risk.v1")";
    struct Row {
        const char* situation;
        std::string json;
        std::string outcome;
    };
    // An empty list is a valid file, but a missing one is not. Blast radius names are
    // case-sensitive. A malformed coordinate keeps its own sentence instead of turning into a
    // decoding error. The last row has two faults, and the coordinate's sentence wins, so
    // declarations are read before the schema label is judged.
    const std::vector<Row> rows = {
        {"no declarations", "{" + label + R"(, "credentials": []})", "accepted"},
        {"another schema", R"({"schemaVersion": "vantle.credential-risk.v2", "credentials": []})",
         "Unsupported credential risk file schema 'vantle.credential-risk.v2'"},
        {"a declaration twice",
         "{" + label + R"(, "credentials": [{"coordinate": "config:billing/API_KEY"}, {"coordinate": "config:billing/API_KEY"}]})",
         "The credential risk file declares 'config:billing/API_KEY' twice"},
        {"a blast radius in another case", "{" + label + R"(, "credentials": [{"coordinate": "vt:a", "blastRadius": "Narrow-Read"}]})",
         "decoding error"},
        {"no coordinate", "{" + label + R"(, "credentials": [{"blastRadius": "narrow-read"}]})", "decoding error"},
        {"no credentials", "{" + label + "}", "decoding error"},
        {"not JSON", "{", "decoding error"},
        {"a malformed coordinate", "{" + label + R"(, "credentials": [{"coordinate": "config:ns/"}]})",
         "The key in a 'config:' coordinate is empty or uses unsupported characters"},
        {"a broken declaration under a wrong label", R"({"schemaVersion": "x", "credentials": [{"coordinate": "vt:"}]})",
         "An 'vt:' coordinate names one operator credential"},
    };
    for (const Row& row : rows) EXPECT_EQ(riskFileRefusal(row.json), row.outcome) << row.situation;
}

TEST(CredentialRiskFile, WritesTheRecordedBytes) {
    // Positional initialisation, so the order of the struct's fields matters here. The quotes and
    // the accented letter exercise string encoding, and the bare declaration written next to this
    // one covers absent members.
    CredentialRiskDeclaration full{coordinateOf("config:*/API_KEY"),
                                   CredentialBlastRadius::moneyOrAdmin,
                                   CredentialRevocability::dashboardOnly,
                                   "Charges \"and\" refunds",
                                   8,
                                   "runbook",
                                   "é"};
    testing::expectGolden("VantleCredentialProofs/CredentialRiskFile",
                          CredentialRiskFile::make({full, CredentialRiskDeclaration{coordinateOf("vt:db-admin")}}));
}

// Points the home folder at a temporary one for the length of each test, so the search for the
// override file and for an app under the user's Applications cannot pick up files of whoever runs
// the tests.
class CredentialRiskLocation : public ::testing::Test {
protected:
    void SetUp() override { TestHooks::setHomeOverride(home_.path()); }
    // Cleared before the members are destroyed. The override is static state, so leaving it set
    // would make later tests in the same process look inside this fixture's folder.
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    // Writes a minimal valid file with one declaration. Giving each file a different coordinate
    // lets a test see which one was loaded.
    static void write(const fs::path& file, const std::string& coordinate) {
        fs::create_directories(file.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the content is
        // flushed before a following load opens the file.
        std::ofstream(file) << R"({"schemaVersion": "vantle.credential-risk.v1", "credentials": [{"coordinate": ")" << coordinate
                            << R"("}]})";
    }

    testing::TemporaryFolder home_{"vt-risk-home"};
    testing::TemporaryFolder elsewhere_{"vt-risk-files"};
};

TEST_F(CredentialRiskLocation, SearchesTheOverrideTheBundlesThenTheFoldersAboveTheExecutable) {
    const fs::path executable = elsewhere_.path() / "a/b/c/Vantle.app/Contents/MacOS/Vantle";
    fs::create_directories(executable.parent_path());
    // An empty file is enough, since the search needs the executable's location and not its
    // content.
    std::ofstream(executable) << "";
    // The temporary folder may be reached through a symbolic link, as on macOS, and the candidates
    // above the executable come back with links resolved. The expected paths need the same
    // resolved root.
    const fs::path root = fs::canonical(elsewhere_.path());
    const std::vector<CredentialRiskCandidate> candidates = CredentialRiskFileLocator::candidates(executable);
    // None of the listed files is created, so candidates() returns places to look, not files
    // found. The walk starts in the executable's own folder, MacOS, and tries a Resources folder
    // there and at each parent: Contents, Vantle.app, c, b and a. It ends after those six levels,
    // so the root itself is not listed.
    const std::vector<CredentialRiskCandidate> expected = {
        {home_.path() / ".config/Vantle/credential-risk.json", "override"},
        {fs::path(Locations::installedApp()) / "Contents/Resources/credential-risk.json", "bundled"},
        {home_.path() / "Applications/Vantle.app/Contents/Resources/credential-risk.json", "bundled"},
        {root / "a/b/c/Vantle.app/Contents/MacOS/Resources/credential-risk.json", "repo"},
        {root / "a/b/c/Vantle.app/Contents/Resources/credential-risk.json", "repo"},
        {root / "a/b/c/Vantle.app/Resources/credential-risk.json", "repo"},
        {root / "a/b/c/Resources/credential-risk.json", "repo"},
        {root / "a/b/Resources/credential-risk.json", "repo"},
        {root / "a/Resources/credential-risk.json", "repo"},
    };
    EXPECT_EQ(candidates, expected);
}

TEST_F(CredentialRiskLocation, LoadsTheFirstFileThatExistsAndNeverFallsPastIt) {
    const fs::path override = home_.path() / ".config/Vantle/credential-risk.json";
    const fs::path bundled = elsewhere_.path() / "Resources/credential-risk.json";
    // The list is passed in explicitly, so an app installed on the test machine cannot influence
    // the outcome.
    const std::vector<CredentialRiskCandidate> candidates = {{override, "override"}, {bundled, "bundled"}};

    // No file at all is not an error: the catalog is empty, its source reads none, and a lookup
    // returns nothing.
    const CredentialRiskCatalog none = CredentialRiskCatalog::load(candidates);
    EXPECT_EQ(none.source(), "none");
    EXPECT_TRUE(none.declarations().empty());
    EXPECT_FALSE(none.declaration(coordinateOf("vt:a")));

    write(bundled, "vt:bundled");
    EXPECT_EQ(CredentialRiskCatalog::load(candidates).source(), "bundled");

    write(override, "vt:override");
    const CredentialRiskCatalog overridden = CredentialRiskCatalog::load(candidates);
    EXPECT_EQ(overridden.source(), "override");
    // One declaration and not two: the files are not merged, and the bundled entry disappears once
    // an override exists.
    ASSERT_EQ(overridden.declarations().size(), 1u);
    EXPECT_EQ(overridden.declarations()[0].coordinate, coordinateOf("vt:override"));

    // A folder, or a link planted in the override's place, fails the load; the bundle's file is not read instead.
    fs::remove(override);
    // The path exists but is no readable file. Treating that as absent would quietly swap the
    // user's declarations for the bundled ones.
    fs::create_directory(override);
    EXPECT_THROW(CredentialRiskCatalog::load(candidates), Error);
    fs::remove(override);
    // The link points at a valid declaration file, so the load fails because of the link itself
    // and not because of what lies behind it.
    fs::create_symlink(bundled, override);
    EXPECT_THROW(CredentialRiskCatalog::load(candidates), Error);
}

TEST(CredentialRiskCatalog, TheShippedFileLoadsAndDeclaresEachCoordinateOnce) {
    const CredentialRiskCatalog shipped =
        CredentialRiskCatalog::load(fs::path(VANTLE_SOURCE_DIR) / "Resources/credential-risk.json", "bundled");
    // Without this, an empty catalog would let the loop below pass without checking anything.
    EXPECT_FALSE(shipped.declarations().empty());
    // An undeclared scope forces the critical tier, so a shipped entry without one would say
    // nothing useful. Repeated coordinates need no check here, since CredentialRiskFile::parse
    // refuses them.
    for (const CredentialRiskDeclaration& declaration : shipped.declarations()) {
        EXPECT_EQ(declaration.scopeState(), CredentialScopeState::declared) << declaration.coordinate.rendered();
    }
}

TEST(CredentialRiskCatalog, AnExactDeclarationWinsOverAWildcardWhereverItStands) {
    // The wildcard stands first on purpose: a lookup that took the first declaration to fit would
    // return it for billing too.
    const CredentialRiskCatalog catalog(
        {CredentialRiskDeclaration{coordinateOf("config:*/API_KEY"), CredentialBlastRadius::narrowRead, CredentialRevocability::api,
                                   "read"},
         CredentialRiskDeclaration{coordinateOf("config:billing/API_KEY"), CredentialBlastRadius::moneyOrAdmin, CredentialRevocability::api,
                                   "charges"}},
        "repo");
    EXPECT_EQ(catalog.declaration(coordinateOf("config:billing/API_KEY"))->coordinate, coordinateOf("config:billing/API_KEY"));
    EXPECT_EQ(catalog.declaration(coordinateOf("config:payments/API_KEY"))->coordinate, coordinateOf("config:*/API_KEY"));
    // The star stands for the part between the scheme and the key. It does not reach across
    // schemes, so a settings: coordinate with the same key finds nothing.
    EXPECT_FALSE(catalog.declaration(coordinateOf("settings:payments/API_KEY")));

    const CredentialRiskAssessment wildcard = catalog.assessment(coordinateOf("config:payments/API_KEY"));
    // The assessment names the coordinate that was asked about, not the pattern that answered. The
    // tier still comes from the pattern: narrow-read with api is low.
    EXPECT_EQ(wildcard.coordinate, "config:payments/API_KEY");
    EXPECT_EQ(wildcard.tier, CredentialRiskTier::low);
    EXPECT_EQ(wildcard.riskFileSource, "repo");
    // The exact entry decides here: money-or-admin with api gives high, where the wildcard would
    // have given low.
    EXPECT_EQ(catalog.tier(coordinateOf("config:billing/API_KEY")), CredentialRiskTier::high);
}

TEST(CredentialRiskDerivation, TiersAndSentencesFollowTheDeclaration) {
    using B = CredentialBlastRadius;
    using R = CredentialRevocability;
    using T = CredentialRiskTier;
    const CredentialScopeState declared = CredentialScopeState::declared;
    struct Row {
        std::optional<B> blast;
        std::optional<R> revocability;
        CredentialScopeState scope;
        T tier;
        std::string rationale;
    };
    const std::string undeclaredScope =
        "No scope is declared for this credential, so its permissions are unknown and it resolves to the most pessimistic tier. "
        "Declare declaredScope to get a real answer.";
    const std::string undeclaredRisk =
        "No blast radius or revocability is declared for this credential, so it resolves to the most pessimistic tier.";
    // Blast radius sets the base and a human step raises it by one: narrow-read goes from low to
    // medium, acts-as-product from medium to high, money-or-admin from high to critical. api and
    // generated count as unattended; phased, dashboard-only and none need a human. The last three
    // rows show missing information overriding this: narrow-read with api would be low, but
    // without a declared scope it is critical.
    const std::vector<Row> rows = {
        {B::narrowRead, R::api, declared, T::low, "Blast radius narrow-read; it can be taken out of service unattended (api)."},
        {B::narrowRead, R::phased, declared, T::medium, "Blast radius narrow-read; taking it out of service needs a human (phased)."},
        {B::actsAsProduct, R::generated, declared, T::medium,
         "Blast radius acts-as-product; it can be taken out of service unattended (generated)."},
        {B::actsAsProduct, R::notRevocable, declared, T::high,
         "Blast radius acts-as-product; taking it out of service needs a human (none)."},
        {B::moneyOrAdmin, R::api, declared, T::high, "Blast radius money-or-admin; it can be taken out of service unattended (api)."},
        {B::moneyOrAdmin, R::dashboardOnly, declared, T::critical,
         "Blast radius money-or-admin; taking it out of service needs a human (dashboard-only)."},
        {B::mintsCredentials, R::api, declared, T::critical,
         "Blast radius mints-credentials; it can be taken out of service unattended (api)."},
        {B::infrastructureRoot, R::generated, declared, T::critical,
         "Blast radius infrastructure-root; it can be taken out of service unattended (generated)."},
        {B::narrowRead, R::api, CredentialScopeState::undeclared, T::critical, undeclaredScope},
        {B::narrowRead, std::nullopt, declared, T::critical, undeclaredRisk},
        {std::nullopt, R::api, declared, T::critical, undeclaredRisk},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CredentialRiskDerivation::tier(row.blast, row.revocability, row.scope), row.tier) << row.rationale;
        EXPECT_EQ(CredentialRiskDerivation::rationale(row.blast, row.revocability, row.scope), row.rationale);
    }
    // These two blast radii are critical whatever the revocability, so each value is tried: easy
    // revocation must not lower them.
    for (const R revocability : {R::api, R::dashboardOnly, R::phased, R::generated, R::notRevocable}) {
        EXPECT_EQ(CredentialRiskDerivation::tier(B::mintsCredentials, revocability, declared), T::critical);
        EXPECT_EQ(CredentialRiskDerivation::tier(B::infrastructureRoot, revocability, declared), T::critical);
    }

    // Copied because the sort needs something it can write to. The comparison follows severity;
    // sorting by name would put critical first.
    std::vector<T> tiers(allCredentialRiskTiers.begin(), allCredentialRiskTiers.end());
    std::sort(tiers.begin(), tiers.end(), CredentialRiskTierLess{});
    EXPECT_EQ(tiers, (std::vector<T>{T::low, T::medium, T::high, T::critical}));
}

TEST(CredentialRiskAssessment, AnUndeclaredCoordinateIsCriticalAndSaysWhy) {
    const CredentialRiskAssessment assessment = CredentialRiskCatalog({}, "none").assessment(coordinateOf("env:api/TOKEN"));
    // Pins the exact bytes: keys sorted, slashes escaped, and no declaredScope member when there
    // is no declaration. The rationale says the coordinate has no entry, which differs from the
    // sentences for an entry that lacks a scope or a risk value.
    EXPECT_EQ(BridgeJSON::encodeString(assessment.toJSON()),
              R"({"coordinate":"env:api\/TOKEN","rationale":"No risk declaration exists for this coordinate, so it resolves to the most )"
              R"(pessimistic tier. Add it to Resources\/credential-risk.json.","riskFileSource":"none","scope":"undeclared","status":"ok",)"
              R"("tier":"critical"})");

    // Every risk value is present and would give low, so the blank scope alone decides the tier.
    // Text made of whitespace counts as no scope.
    const CredentialRiskDeclaration blank{
        coordinateOf("env:api/TOKEN"), CredentialBlastRadius::narrowRead, CredentialRevocability::api, " \n", 0, "runbook", "note"};
    const CredentialRiskAssessment blankScope = CredentialRiskAssessment::make(coordinateOf("env:api/TOKEN"), blank, "override");
    EXPECT_EQ(blankScope.tier, CredentialRiskTier::critical);
    EXPECT_EQ(blankScope.scope, CredentialScopeState::undeclared);
    // The blank text is judged undeclared but reported as written, so a reader can see what the
    // file really holds.
    EXPECT_EQ(blankScope.declaredScope, " \n");
    testing::expectGolden("VantleCredentialProofs/CredentialRiskAssessment", blankScope);
}

}  // namespace
}  // namespace vantle
