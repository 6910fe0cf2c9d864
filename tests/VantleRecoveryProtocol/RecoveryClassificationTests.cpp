/*
 * Checks the rules for naming, classifying and restoring recovery sources, first on single values
 * and then on the built-in catalog. A source id has to pass the identifier grammar before it can
 * stand in a declaration, declarations form a sorted document with a digest over its canonical
 * JSON, and the catalog offers its rows as one such document. Lookups lead from a source id to its
 * row, to a compatibility verdict and to a restore destination or account. Contract failures are
 * compared by their full sentence, so a reworded message in the library breaks these tests.
 */
#include "VantleRecoveryProtocol/RecoveryClassification.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace vantle {
namespace {

namespace Catalog = RecoveryClassificationCatalog;

// Turns the outcome of an action into one comparable string: the text of the contract error, or a
// marker when nothing was thrown. The marker differs from an empty string because an error may
// carry an empty message. Exceptions of other types are not caught here, so they fail the test
// that called.
std::string contractMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const RecoveryContractError& error) {
        return error.what();
    }
    return "<no error>";
}

// Builds a valid row from little more than an id. The disposition is derived from the
// classification, so the two cannot disagree and a refusal in a test comes from what that test
// varies. The fixed issuer and procedure reappear in the expected JSON below, so changing them
// here means changing it there.
RecoverySourceDeclaration declaration(std::string sourceId, std::vector<std::string> consumers = {"vantle"},
                                      RecoveryClassification classification = RecoveryClassification::rewrapOnRestore) {
    return RecoverySourceDeclaration(std::move(sourceId), "vantle-device", std::move(consumers), "group-re-enrollment", classification,
                                     RecoverySourceDeclaration::requiredDisposition(classification));
}

TEST(RecoveryClassification, SourceIdentifierGrammar) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // The rows fix three rules: a length of 1 to 160 bytes, a lowercase ASCII letter or digit at
    // the start, and after that also the marks . : / * - and _. Each mark is accepted inside
    // "a.b:c/d*e-f_g" and refused as the first byte. The row with a NUL passes its length of 3
    // explicitly; without it the string would end at the NUL and the row would test the valid id
    // "a".
    const Case cases[] = {
        {std::string(160, 'a'), true},
        {std::string(161, 'a'), false},
        {"9a", true},
        {"a*", true},
        {"dynamic:project-key/*", true},
        {"vt:release-signing", true},
        {"a.b:c/d*e-f_g", true},
        {"-a", false},
        {".a", false},
        {":a", false},
        {"/a", false},
        {"*a", false},
        {"_a", false},
        {"", false},
        {"A", false},
        {"aB", false},
        {"a b", false},
        {"\xc3\xa9", false},   // é
        {"a\xc3\xa9", false},  // any non-ASCII byte
        {"a\"b", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
    };
    // The failing text is put in quotes in the message so that the empty id and ids with a blank
    // can be told apart.
    for (const Case& c : cases) {
        EXPECT_EQ(Catalog::isSourceIdentifier(c.text), c.accepted) << "'" << c.text << "'";
    }
}

// The loops run over the lists of all values, so a value whose text does not read back to itself
// fails here.
TEST(RecoveryClassification, RawValuesRoundTripAndUnknownTextsGiveNothing) {
    for (RecoveryClassification value : allRecoveryClassifications) {
        EXPECT_EQ(fromRawValue<RecoveryClassification>(rawValue(value)), value);
    }
    for (RecoveryExportDisposition value : allRecoveryExportDispositions) {
        EXPECT_EQ(fromRawValue<RecoveryExportDisposition>(rawValue(value)), value);
    }
    for (RecoveryRegistryKind value : allRecoveryRegistryKinds) {
        EXPECT_EQ(fromRawValue<RecoveryRegistryKind>(rawValue(value)), value);
    }
    // A round trip would also pass if a text were misspelled the same way in both directions, so
    // some texts are pinned literally, in both directions.
    EXPECT_EQ(rawValue(RecoveryClassification::offlineAuthorityWrapped), "offline-authority-wrapped");
    EXPECT_EQ(rawValue(RecoveryExportDisposition::issuerRotationInstruction), "issuer-rotation-instruction");
    EXPECT_EQ(fromRawValue<RecoveryRestoreDestinationKind>("operator-credential"), RecoveryRestoreDestinationKind::operatorCredential);
    EXPECT_EQ(fromRawValue<RecoveryRestoreRefusalReason>("no-restore-destination"), RecoveryRestoreRefusalReason::noRestoreDestination);
    // Reading is exact: no case folding, no trimming of the trailing blank, and no match on a part
    // of a text, as "unclassified" is just the beginning of "unclassified-source".
    EXPECT_FALSE(fromRawValue<RecoveryClassification>("Rewrap-On-Restore"));
    EXPECT_FALSE(fromRawValue<RecoveryClassification>("rewrap-on-restore "));
    EXPECT_FALSE(fromRawValue<RecoveryExportDisposition>(""));
    EXPECT_FALSE(fromRawValue<RecoveryRestoreRefusalReason>("unclassified"));
}

// Identifiers, consumer list included, are judged before the agreement of classification and
// disposition. Both checks have their own sentence, which is how the table can tell which of them
// refused a row.
TEST(RecoveryClassification, DeclarationChecksInTheirOrder) {
    constexpr const char* identifiers = "Recovery classification identifiers are invalid or non-canonical";
    constexpr const char* disagree = "Recovery classification and export disposition disagree";
    std::vector<std::string> sixtyFour;
    // The zero padding gives c00 to c63, which is sorted as text. Without it "c10" would sort
    // before "c2", and the list would be refused for its order although its length is allowed.
    for (int i = 0; i < 64; ++i) sixtyFour.push_back("c" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    std::vector<std::string> sixtyFive = sixtyFour;
    // "c99" sorts after "c63" and repeats nothing, so the count of 65 is the one fault of this
    // list.
    sixtyFive.push_back("c99");

    using C = RecoveryClassification;
    using D = RecoveryExportDisposition;
    struct Case {
        const char* name;
        std::string sourceId;
        std::vector<std::string> consumers;
        C classification;
        D disposition;
        std::string expected;  // empty: accepted
    };
    // Consumers must be strictly ascending identifiers, from 1 to 64 of them: {"b", "a"} fails on
    // order, {"a", "a"} on the repeat, {} on the lower bound. In the project root rows the
    // identifiers are valid, so the disposition alone decides.
    const Case cases[] = {
        {"unsorted consumers", "a", {"b", "a"}, C::rewrapOnRestore, D::encryptedValue, identifiers},
        {"repeated consumer", "a", {"a", "a"}, C::rewrapOnRestore, D::encryptedValue, identifiers},
        {"no consumer", "a", {}, C::rewrapOnRestore, D::encryptedValue, identifiers},
        {"65 consumers", "a", sixtyFive, C::rewrapOnRestore, D::encryptedValue, identifiers},
        {"64 consumers", "a", sixtyFour, C::rewrapOnRestore, D::encryptedValue, ""},
        {"consumer not an identifier", "a", {"Vantle"}, C::rewrapOnRestore, D::encryptedValue, identifiers},
        {"source not an identifier", "A", {"a"}, C::rewrapOnRestore, D::encryptedValue, identifiers},
        {"project root with encrypted value", "a", {"a"}, C::projectRootAuthorized, D::encryptedValue, ""},
        {"project root with excluded recreate", "a", {"a"}, C::projectRootAuthorized, D::excludedRecreate, disagree},
        // The disposition is judged only once every identifier has passed.
        {"both faults", "A", {"a"}, C::projectRootAuthorized, D::excludedRecreate, identifiers},
    };
    for (const Case& c : cases) {
        const std::string message = contractMessage(
            [&] { RecoverySourceDeclaration(c.sourceId, "vantle-device", c.consumers, "procedure", c.classification, c.disposition); });
        // An accepted row leaves its expected text empty, which is translated here to the marker
        // that contractMessage returns when nothing was thrown.
        EXPECT_EQ(message, c.expected.empty() ? "<no error>" : c.expected) << c.name;
    }
}

TEST(RecoveryClassification, DeclarationJSONAndDocumentCanonicalForms) {
    const RecoverySourceDeclaration groups = declaration("dynamic:registry/groups");
    // Canonical form means keys in sorted order and no blanks between tokens. The bytes are
    // compared literally because the digest is taken over them: a new key or another order would
    // change the digest of every document holding a row.
    EXPECT_EQ(stringOf(groups.json().canonicalData()),
              R"({"classification":"rewrap-on-restore","consumers":["vantle"],"exportDisposition":"encrypted-value",)"
              R"("issuer":"vantle-device","revocationProcedure":"group-re-enrollment","sourceId":"dynamic:registry/groups"})");

    // A document without rows is valid and still carries its schema version, so its digest covers
    // a fixed, non-empty text.
    const RecoveryClassificationDocument empty({});
    EXPECT_EQ(stringOf(empty.canonicalData()), R"({"declarations":[],"schemaVersion":"vantle.recovery-classification.v1"})");
    EXPECT_EQ(empty.digest(),
              RecoveryVaultCrypto::digest(bytesOf(R"({"declarations":[],"schemaVersion":"vantle.recovery-classification.v1"})")));

    // Two documents built separately from equal rows must agree byte for byte, which shows that
    // nothing specific to an instance enters the canonical data or the digest.
    const RecoveryClassificationDocument one({declaration("a"), declaration("b")});
    const RecoveryClassificationDocument two({declaration("a"), declaration("b")});
    EXPECT_EQ(one.canonicalData(), two.canonicalData());
    EXPECT_EQ(one.digest(), two.digest());
    EXPECT_EQ(one.digest().size(), 71u);
    EXPECT_TRUE(RecoveryVaultProfile::validateDigest(one.digest()));
    EXPECT_NE(one.digest(), empty.digest());

    constexpr const char* rows = "Recovery classification rows must be unique and sorted";
    EXPECT_EQ(contractMessage([&] { RecoveryClassificationDocument({declaration("b"), declaration("a")}); }), rows);
    // Equal rows are still one source id twice.
    EXPECT_EQ(contractMessage([&] { RecoveryClassificationDocument({declaration("a"), declaration("a")}); }), rows);
    // The first pair, a and c, is in order. The refusal comes from the second pair, c and b, so
    // the check has to go through the whole list.
    EXPECT_EQ(contractMessage([&] { RecoveryClassificationDocument({declaration("a"), declaration("c"), declaration("b")}); }), rows);
}

// Folding lowers ASCII letters and leaves other characters alone, so "\xc3\x84" keeps its bytes
// while the letters after it change. The literal for the combining accent is split in two because
// B is a hex digit: written together, it would be read as part of the \x81 escape.
TEST(RecoveryClassification, ProjectKeyFoldingAndReferences) {
    EXPECT_EQ(RecoveryProjectKeyDeclaration::fold("ProjectX"), "projectx");
    EXPECT_EQ(RecoveryProjectKeyDeclaration::fold("My_App"), "my_app");
    EXPECT_EQ(RecoveryProjectKeyDeclaration::fold("\xc3\x84RGER"), "\xc3\x84rger");  // ÄRGER -> Ärger
    // "A" with a combining acute is one non-ASCII character: it keeps its case.
    EXPECT_EQ(RecoveryProjectKeyDeclaration::fold("A\xcc\x81"
                                                  "B"),
              "A\xcc\x81"
              "b");
    // The line break passes through unchanged, and the letter after it is still folded.
    EXPECT_EQ(RecoveryProjectKeyDeclaration::fold("\r\nA"), "\r\na");

    // The source id uses the folded names, while the account keeps the spelling as given. The id
    // alone is therefore not enough to rebuild the account: "web" does not tell whether the
    // project was written "Web".
    const RecoveryProjectKeyDeclaration web{"Web", "API_KEY"};
    EXPECT_EQ(web.sourceId(), "dynamic:project-key/web/api_key");
    EXPECT_EQ(web.account(), "project:Web:API_KEY");
    EXPECT_TRUE(web.isRepresentable());

    struct Case {
        RecoveryProjectKeyDeclaration declaration;
        bool representable;
    };
    // A declaration is representable when its folded source id is a valid identifier with exactly
    // one project and one field segment. A slash in the project would add a segment, an empty name
    // would leave one blank, and the blank in "My App" is outside the grammar. With two names of
    // 70 bytes the id has 20 + 70 + 1 + 70 = 161 bytes, one more than allowed.
    const Case cases[] = {
        {{"a/b", "x"}, false},
        {{"web", ""}, false},
        {{"", "x"}, false},
        {{"My App", "x"}, false},
        {{std::string(70, 'p'), std::string(69, 'f')}, true},  // 20 + 70 + 1 + 69 = 160 bytes
        {{std::string(70, 'p'), std::string(70, 'f')}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.declaration.isRepresentable(), c.representable) << c.declaration.project << "/" << c.declaration.field;
    }

    using Reference = RecoveryProjectKeyDeclaration::FoldedReference;
    // The reverse direction gives back the folded names, not the original spelling.
    EXPECT_EQ(RecoveryProjectKeyDeclaration::foldedReference("dynamic:project-key/web/api_key"), (Reference{"web", "api_key"}));
    // Each of these lacks something: the prefix, exactly two segments after it, or text in both
    // segments. They give no reference instead of throwing.
    for (const char* none : {"dynamic:registry/groups", "dynamic:project-key/a/b/c", "dynamic:project-key/a", "dynamic:project-key//b",
                             "dynamic:project-key/a/", "dynamic:project-key/"}) {
        EXPECT_FALSE(RecoveryProjectKeyDeclaration::foldedReference(none)) << none;
    }
}

TEST(RecoveryClassification, RegistryKinds) {
    EXPECT_EQ(RecoveryRegistry::kind("dynamic:registry/project-keys"), RecoveryRegistryKind::projectKeys);
    EXPECT_EQ(RecoveryRegistry::sourceId(RecoveryRegistryKind::projectRootReceipts), "dynamic:registry/project-root-receipts");
    EXPECT_EQ(RecoveryRegistry::relativePath(RecoveryRegistryKind::projectKeys), "ProjectKeys/v1/projects.json");
    // A registry id has to match as a whole: another letter case, a further segment, an empty name
    // and a missing prefix all give no kind.
    for (const char* none : {"dynamic:registry/Project-Keys", "dynamic:registry/groups/x", "dynamic:registry/", "groups"}) {
        EXPECT_FALSE(RecoveryRegistry::kind(none)) << none;
    }
    for (RecoveryRegistryKind kind : allRecoveryRegistryKinds) EXPECT_EQ(RecoveryRegistry::kind(RecoveryRegistry::sourceId(kind)), kind);
}

TEST(RecoveryClassification, RefusalsAndTheirLog) {
    const RecoveryRestoreRefusal a{"dynamic:device-identity", "rec_00", RecoveryRestoreRefusalReason::classificationExcludesRestore};
    const RecoveryRestoreRefusal b{"x", "rec_01", RecoveryRestoreRefusalReason::unclassifiedSource};
    const RecoveryRestoreRefusal c{"y", "rec_02", RecoveryRestoreRefusalReason::noRestoreDestination};

    EXPECT_EQ(stringOf(a.json().canonicalData()),
              R"({"reason":"classification-excludes-restore","recordId":"rec_00","sourceId":"dynamic:device-identity"})");
    EXPECT_EQ(RecoveryRestoreRefusal::fromJSON(a.json()), a);
    // Other keys are ignored; a missing key or an unknown reason is refused.
    EXPECT_EQ(RecoveryRestoreRefusal::fromJSON(StrictJSONValue::parse(
                  std::string_view(R"({"extra":1,"reason":"unclassified-source","recordId":"rec_01","sourceId":"x"})"), 1024)),
              b);
    // In turn: the source id is missing, the reason is unknown, the record id is a number, and the
    // value is an array instead of an object. All of them end in the same sentence, so a caller
    // cannot tell from the message which part was wrong.
    for (const char* text :
         {R"({"reason":"unclassified-source","recordId":"rec_01"})", R"({"reason":"unknown","recordId":"rec_01","sourceId":"x"})",
          R"({"reason":"unclassified-source","recordId":1,"sourceId":"x"})", R"([])"}) {
        EXPECT_EQ(contractMessage([&] { RecoveryRestoreRefusal::fromJSON(StrictJSONValue::parse(std::string_view(text), 1024)); }),
                  "Recovery restore refusal is invalid")
            << text;
    }

    const auto log = RecoveryRestoreRefusalLog::make();
    EXPECT_TRUE(log->refusals().empty());
    // Recording replaces the list as a whole. After {a, b} and then {c} the log holds just c, so a
    // caller with several refusals must pass them in one call.
    log->record({a, b});
    log->record({c});
    EXPECT_EQ(log->refusals(), std::vector<RecoveryRestoreRefusal>{c});

    // Readers never see a half-written list while writers replace it.
    std::vector<std::thread> threads;
    // Both reader threads may set this flag, hence the atomic. It is read after the joins, so one
    // expectation covers every round of every reader.
    std::atomic<bool> torn{false};
    // Even thread numbers write and odd ones read, which gives two of each. The writers switch
    // between a list of two and a list of three, so a mix of both would match neither in length or
    // content.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    log->record(i % 2 == 0 ? std::vector<RecoveryRestoreRefusal>{a, b} : std::vector<RecoveryRestoreRefusal>{c, c, c});
                } else {
                    const auto seen = log->refusals();
                    // The single c is allowed too: it is the list recorded before the threads
                    // started, and a reader may run before the first write.
                    if (!(seen == std::vector<RecoveryRestoreRefusal>{a, b} || seen == std::vector<RecoveryRestoreRefusal>{c, c, c} ||
                          seen == std::vector<RecoveryRestoreRefusal>{c})) {
                        torn = true;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(torn);

    // An admitted verdict has no refusal reason, and a refused one gives back the reason it was
    // made with.
    EXPECT_EQ(RecoveryRecordCompatibility::admitted(RecoveryRestoreDestinationKind::projectKey).refusalReason(), std::nullopt);
    EXPECT_EQ(RecoveryRecordCompatibility::refused(RecoveryRestoreRefusalReason::noRestoreDestination).refusalReason(),
              RecoveryRestoreRefusalReason::noRestoreDestination);
}

// Catalog

TEST(RecoverySourceCatalog, DocumentHoldsEveryRowOnceInOrder) {
    const auto& document = Catalog::document();
    // The two groups add up to the document: 17 + 30 = 47. Adding a source means raising its
    // group's count and the total here.
    EXPECT_EQ(Catalog::dynamicSources().size(), 17u);
    EXPECT_EQ(Catalog::operatorSources().size(), 30u);
    EXPECT_EQ(document.declarations().size(), 47u);
    // The shipped operator rows: 21 rotated at their issuer, 8 re-wrapped (exactly the rows with a
    // restore account), 1 shared with an external project.
    std::map<RecoveryClassification, std::size_t> byClassification;
    // A classification gets an entry in the map once a row has it, so comparing whole maps also
    // shows that no operator row has a classification outside the three expected ones.
    for (const auto& row : Catalog::operatorSources()) ++byClassification[row.classification()];
    EXPECT_EQ(byClassification, (std::map<RecoveryClassification, std::size_t>{{RecoveryClassification::rewrapOnRestore, 8},
                                                                               {RecoveryClassification::projectSharedExternal, 1},
                                                                               {RecoveryClassification::issuerRotateOnly, 21}}));
    EXPECT_EQ(Catalog::rewrapOperatorKeychainAccounts().size(), 8u);
    // Strictly ascending neighbours prove both the order and that no id occurs twice. Starting at
    // 1 keeps the index of the left neighbour valid.
    for (std::size_t i = 1; i < document.declarations().size(); ++i) {
        EXPECT_LT(document.declarations()[i - 1].sourceId(), document.declarations()[i].sourceId());
    }
    for (const auto& row : Catalog::operatorSources()) {
        EXPECT_TRUE(row.sourceId().starts_with("vt:")) << row.sourceId();
        // Rows are compared as whole declarations, not just by id. Together with the total of 47,
        // finding each row of both groups once leaves no space for a row from elsewhere.
        EXPECT_TRUE(std::count(document.declarations().begin(), document.declarations().end(), row) == 1) << row.sourceId();
    }
    for (const auto& row : Catalog::dynamicSources()) {
        EXPECT_TRUE(std::count(document.declarations().begin(), document.declarations().end(), row) == 1) << row.sourceId();
    }
    // The registry rows and the project-key wildcard are the rewrapped dynamic sources.
    for (RecoveryRegistryKind kind : allRecoveryRegistryKinds) {
        EXPECT_EQ(Catalog::declaration(RecoveryRegistry::sourceId(kind)).classification(), RecoveryClassification::rewrapOnRestore);
    }
    EXPECT_EQ(document.digest(), RecoveryVaultCrypto::digest(document.canonicalData()));
}

TEST(RecoverySourceCatalog, ConstantsAreBuiltOnceAcrossThreads) {
    // The vector gets its full size before any thread starts, and each thread writes its own slot,
    // so the slots need no lock and do not move.
    std::vector<const RecoveryClassificationDocument*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &Catalog::document(); });
    for (std::thread& thread : threads) thread.join();
    // Addresses are compared, not contents: an equal second copy of the document would fail here.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](auto* p) { return p == seen[0]; }));
}

TEST(RecoverySourceCatalog, LookupsCompatibilityAndDestinations) {
    using C = RecoveryClassification;
    using K = RecoveryRestoreDestinationKind;
    using R = RecoveryRestoreRefusalReason;
    // One row follows an id through all three lookups. They have to agree: an id without a row is
    // refused as unclassified and has no destination either.
    struct Case {
        std::string sourceId;
        std::string row;  // the row returned, or empty when unclassified
        RecoveryRecordCompatibility compatibility;
        std::string destination;  // destination kind raw value, or the failure sentence
    };
    const auto admitted = RecoveryRecordCompatibility::admitted;
    const auto refused = RecoveryRecordCompatibility::refused;
    const std::string noDestination = "Recovery source is incompatible with this build (no-restore-destination)";
    const std::string unclassified = "Recovery source is incompatible with this build (unclassified-source)";
    // A row ending in * covers every id that starts with the text before the star, even with
    // nothing after it or with several segments, so "dynamic:project-key" without the slash is not
    // covered. An exact row wins over the wildcard, as the two group-custody-root ids show. Other
    // rows match whole ids: "vt:release-signing-key" gains nothing from "vt:release-signing".
    const Case cases[] = {
        {"dynamic:project-key/", "dynamic:project-key/*", admitted(K::projectKey), "project-key"},
        {"dynamic:project-key/*", "dynamic:project-key/*", admitted(K::projectKey), "project-key"},
        {"dynamic:project-key/web/api_key", "dynamic:project-key/*", admitted(K::projectKey), "project-key"},
        {"dynamic:project-key/x/y/z", "dynamic:project-key/*", admitted(K::projectKey), "project-key"},
        {"dynamic:project-key", "", refused(R::unclassifiedSource), unclassified},
        {"dynamic:group-custody-root/x/y", "dynamic:group-custody-root/*", refused(R::noRestoreDestination), noDestination},
        {"dynamic:group-custody-root/kelvane", "dynamic:group-custody-root/kelvane", refused(R::classificationExcludesRestore), "excluded"},
        {"dynamic:legacy-offline-kit-recovery-code/*", "dynamic:legacy-offline-kit-recovery-code/*",
         refused(R::classificationExcludesRestore), "excluded"},
        {"dynamic:registry/unknown", "", refused(R::unclassifiedSource), unclassified},
        {"dynamic:registry/groups", "dynamic:registry/groups", admitted(K::registryFile), "registry-file"},
        {"dynamic:device-identity", "dynamic:device-identity", refused(R::classificationExcludesRestore), "excluded"},
        {"dynamic:infrastructure-break-glass-seed", "dynamic:infrastructure-break-glass-seed", refused(R::classificationExcludesRestore),
         "excluded"},
        {"vt:release-signing", "vt:release-signing", admitted(K::operatorCredential), "operator-credential"},
        {"vt:corbel-backup-passphrase", "vt:corbel-backup-passphrase", admitted(K::operatorCredential), "operator-credential"},
        {"vt:cloudflare-api-token", "vt:cloudflare-api-token", refused(R::classificationExcludesRestore), "excluded"},
        {"vt:ledgerline-webhook-secret", "vt:ledgerline-webhook-secret", refused(R::classificationExcludesRestore), "excluded"},
        {"vt:release-signing-key", "", refused(R::unclassifiedSource), unclassified},
        {"vt:unknown", "", refused(R::unclassifiedSource), unclassified},
        {"", "", refused(R::unclassifiedSource), unclassified},
    };
    for (const Case& c : cases) {
        if (c.row.empty()) {
            EXPECT_EQ(contractMessage([&] { Catalog::declaration(c.sourceId); }), "Recovery source is unclassified") << c.sourceId;
        } else {
            EXPECT_EQ(Catalog::declaration(c.sourceId).sourceId(), c.row) << c.sourceId;
        }
        EXPECT_EQ(Catalog::compatibility(c.sourceId), c.compatibility) << c.sourceId;
        // The destination lookup either returns a kind or throws, and both outcomes go into one
        // string. A source excluded by its classification returns the kind "excluded", while one
        // without a destination or without a row throws.
        std::string destination;
        try {
            destination = std::string(rawValue(Catalog::destinationKind(c.sourceId)));
        } catch (const RecoveryContractError& error) {
            destination = error.what();
        }
        EXPECT_EQ(destination, c.destination) << c.sourceId;
    }
    // Under the same prefix the exact row also has its own classification, so taking the wildcard
    // first would classify that id wrongly.
    EXPECT_EQ(Catalog::declaration("dynamic:group-custody-root/anything").classification(), C::projectRootAuthorized);
    EXPECT_EQ(Catalog::declaration("dynamic:group-custody-root/kelvane").classification(), C::projectSharedExternal);
}

TEST(RecoverySourceCatalog, KeychainRestorationAccounts) {
    for (const auto& [sourceId, account] : Catalog::rewrapOperatorKeychainAccounts()) {
        EXPECT_EQ(Catalog::restorationKeychainAccount(sourceId), account);
    }
    // Being restorable is not enough for this lookup. Both ids are admitted by the compatibility
    // check above, but neither has an account of its own in the operator table. An id without a
    // row fails earlier, with the sentence for unclassified sources.
    EXPECT_EQ(contractMessage([] { Catalog::restorationKeychainAccount("dynamic:registry/groups"); }),
              "Recovery source has no direct key store restoration destination");
    EXPECT_EQ(contractMessage([] { Catalog::restorationKeychainAccount("dynamic:project-key/web/api_key"); }),
              "Recovery source has no direct key store restoration destination");
    EXPECT_EQ(contractMessage([] { Catalog::restorationKeychainAccount("vt:unknown"); }), "Recovery source is unclassified");
}

TEST(RecoverySourceCatalog, CompletenessOfTheOperatorRows) {
    std::vector<std::string> ids;
    for (const auto& row : Catalog::operatorSources()) ids.push_back(row.sourceId());
    std::vector<std::string> reversed(ids.rbegin(), ids.rend());
    EXPECT_EQ(contractMessage([&] { Catalog::validateCompleteness(ids); }), "<no error>");
    // The order of the ids given does not matter, so callers need not sort them first.
    EXPECT_EQ(contractMessage([&] { Catalog::validateCompleteness(reversed); }), "<no error>");

    // An assertion that stops the test is needed here, because begin() + 1 and front() below are
    // undefined on an empty list.
    ASSERT_FALSE(ids.empty());
    std::vector<std::string> missingFirst(ids.begin() + 1, ids.end());
    EXPECT_EQ(contractMessage([&] { Catalog::validateCompleteness(missingFirst); }),
              "Recovery classification is incomplete (missing: " + ids.front() + "; extra: )");

    std::vector<std::string> withExtra = ids;
    // The extra ids are added in descending order on purpose: the message has to list them sorted
    // and joined by a comma without a blank.
    withExtra.push_back("vt:zzz");
    withExtra.push_back("vt:aaa");
    EXPECT_EQ(contractMessage([&] { Catalog::validateCompleteness(withExtra); }),
              "Recovery classification is incomplete (missing: ; extra: vt:aaa,vt:zzz)");

    // A repeated id differs from the catalog's list even though no id is missing or extra.
    std::vector<std::string> repeated = ids;
    repeated.push_back(ids.front());
    EXPECT_EQ(contractMessage([&] { Catalog::validateCompleteness(repeated); }),
              "Recovery classification is incomplete (missing: ; extra: )");
}

}  // namespace
}  // namespace vantle
