// The built-in project workflow and storage catalogs, their rules, and the recovery authority's
// choice of one root among its candidates.

#include "VantleProjectProtocol/ProjectRecoveryAuthority.h"
#include "VantleProjectProtocol/ProjectWorkflowCatalog.h"
#include "VantleProjectProtocol/StorageProjectCatalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace vantle {
namespace {

// Gives the sentence of a ProjectCatalogError, or "accepted" when validation returns. The tables
// and the check of the built-in rows both compare this string.
std::string refusalOf(const ProjectDescriptor& descriptor) {
    try {
        descriptor.validate();
    } catch (const ProjectCatalogError& error) {
        return error.what();
    }
    return "accepted";
}

// Two workflows of different kinds, one with a reference and one with none, so accepting the
// sample also shows that an empty reference list is allowed. Each call returns a new value that
// the caller may change.
ProjectDescriptor sampleDescriptor() {
    return ProjectDescriptor("atlas", "Atlas",
                             {ProjectWorkflow{"sync", WorkflowKind::customSync, "Sync", {"atlas-offsite"}},
                              ProjectWorkflow{"empty", WorkflowKind::recovery, "Recovery", {}}});
}

TEST(ProjectWorkflowCatalog, DescriptorRulesRefuseInTheirOrder) {
    const struct {
        const char* situation;
        // Applied to a new sample in each pass, so one row's damage cannot reach another.
        std::function<void(ProjectDescriptor&)> change;
        const char* sentence;
    } rows[] = {
        {"a valid descriptor, a workflow without references", [](ProjectDescriptor&) {}, "accepted"},
        {"another version's label, before a bad id",
         [](ProjectDescriptor& d) {
             // The label and the id are both made wrong here. The schema sentence wins, so a
             // document of another version is refused before its fields are judged by rules that
             // may not apply to it.
             d.schemaVersion = "vantle.project.v2";
             d.id = "";
         },
         "Unsupported project schema"},
        {"an id of 129 characters", [](ProjectDescriptor& d) { d.id = std::string(129, 'a'); }, "The project id is invalid"},
        {"a name with a line break", [](ProjectDescriptor& d) { d.displayName = "At\nlas"; }, "The project name is invalid"},
        {"two workflows of one id", [](ProjectDescriptor& d) { d.workflows[1].id = "sync"; }, "The project has duplicate workflow ids"},
        {"a workflow id of 65 characters", [](ProjectDescriptor& d) { d.workflows[0].id = std::string(65, 'w'); },
         "A workflow id is invalid"},
        {"a workflow label with a leading space", [](ProjectDescriptor& d) { d.workflows[1].displayLabel = " Recovery"; },
         "A workflow label is invalid"},
        {"a reference that is no identifier", [](ProjectDescriptor& d) { d.workflows[0].references.push_back("a/b"); },
         "A workflow reference is invalid"},
    };
    for (const auto& row : rows) {
        ProjectDescriptor descriptor = sampleDescriptor();
        row.change(descriptor);
        EXPECT_EQ(refusalOf(descriptor), row.sentence) << row.situation;
    }
    // The sample passes no label, so the constructor supplies the current one.
    EXPECT_EQ(sampleDescriptor().schemaVersion, "vantle.project.v1");
    // The round trip goes through encoded text, not just the JSON tree, so the writer and the
    // parser take part as well.
    const ProjectDescriptor read = ProjectDescriptor::decode(BridgeJSON::decode(BridgeJSON::encodeString(sampleDescriptor().toJSON())));
    EXPECT_EQ(read, sampleDescriptor());
    std::string unknownKind = BridgeJSON::encodeString(sampleDescriptor().toJSON());
    // "custom-sync" is 11 characters long, which is the length replaced. The new text is the
    // enumerator's C++ spelling, which is not its written form.
    unknownKind.replace(unknownKind.find("custom-sync"), 11, "customSync");
    EXPECT_THROW((void)ProjectDescriptor::decode(BridgeJSON::decode(unknownKind)), DocumentError);
    // The raw lookup reports an unknown spelling with an empty result; it is decode() that turns
    // the same spelling into an exception.
    EXPECT_FALSE(fromRawValue<WorkflowKind>("customSync"));
}

TEST(ProjectWorkflowCatalog, TheBuiltInRowsAreValidAndFoundByExactId) {
    // Fatal on mismatch, because the checks below index into this list.
    ASSERT_EQ(ProjectWorkflowCatalog::all().size(), 3u);
    for (const ProjectDescriptor& descriptor : ProjectWorkflowCatalog::all()) EXPECT_EQ(refusalOf(descriptor), "accepted") << descriptor.id;
    EXPECT_EQ(ProjectWorkflowCatalog::ids(), (std::vector<std::string>{"telemetry", "backups", "operations"}));
    // Compares addresses, not contents: project() hands out a reference to the catalog's own row.
    // Returning a copy, or rebuilding the list on each call, would break this.
    EXPECT_EQ(&ProjectWorkflowCatalog::project("backups"), &ProjectWorkflowCatalog::all()[1]);
    try {
        (void)ProjectWorkflowCatalog::project("Backups");
        // Reached only if the lookup returns. Without it, a lookup that ignored case would pass
        // the test unnoticed.
        FAIL() << "a lookup that differs in case found a project";
    } catch (const ProjectCatalogError& error) {
        // The sentence lists the valid ids in catalog order, so adding or moving a built-in row
        // changes this text too.
        EXPECT_STREQ(error.what(), "Unknown project 'Backups'; expected one of: telemetry, backups, operations");
    }

    // Storage workflows, in catalog order, each naming a storage project and its buckets.
    const auto storage = ProjectWorkflowCatalog::workflows(WorkflowKind::storage);
    ASSERT_EQ(storage.size(), 2u);
    EXPECT_EQ(storage[0].project, "telemetry");
    EXPECT_EQ(storage[1].project, "backups");
    // Both projects use one id for their storage workflow. Workflow ids are unique within a
    // project, not across the catalog, so a workflow is identified by project and id together.
    EXPECT_EQ(storage[0].workflow.id, storage[1].workflow.id);
    for (const auto& entry : storage) {
        const std::vector<std::string>& references = entry.workflow.references;
        ASSERT_FALSE(references.empty());
        // The first reference names the storage project and the rest name its buckets. For an
        // unknown project the list is empty, so a wrong first reference makes each bucket check
        // below fail.
        const std::vector<std::string> buckets = StorageProjectCatalog::bucketIDs(references.front());
        // Starts at 1 to pass over the project id, which is not a bucket.
        for (std::size_t index = 1; index < references.size(); ++index)
            EXPECT_NE(std::find(buckets.begin(), buckets.end(), references[index]), buckets.end()) << references[index];
    }
    EXPECT_EQ(ProjectWorkflowCatalog::project("telemetry").workflowsOf(WorkflowKind::recovery).front().references,
              std::vector<std::string>{"telemetry"});
    EXPECT_EQ(ProjectWorkflowCatalog::workflows(WorkflowKind::operatorCredentials).size(), 1u);
    // A kind the project does not have gives an empty list, not an error.
    EXPECT_TRUE(sampleDescriptor().workflowsOf(WorkflowKind::storage).empty());
}

TEST(StorageProjectCatalog, LooksUpExactIdsAndRoundTrips) {
    EXPECT_EQ(StorageProjectCatalog::ids(), (std::vector<std::string>{"telemetry", "backups"}));
    EXPECT_EQ(StorageProjectCatalog::all()[0].bucketIDs.size(), 2u);
    EXPECT_EQ(StorageProjectCatalog::all()[1].bucketIDs.size(), 1u);
    // An unknown id gives an empty optional here, whereas ProjectWorkflowCatalog::project throws.
    // The next line shows the bucket lookup answering with an empty list.
    EXPECT_FALSE(StorageProjectCatalog::project("Telemetry"));
    EXPECT_TRUE(StorageProjectCatalog::bucketIDs("unknown").empty());
    for (const StorageProjectDescriptor& descriptor : StorageProjectCatalog::all()) {
        const StorageProjectDescriptor read =
            StorageProjectDescriptor::decode(BridgeJSON::decode(BridgeJSON::encodeString(descriptor.toJSON())));
        EXPECT_EQ(read, descriptor);
        // The lookup result is an optional compared with a plain value. An empty optional is
        // unequal to any value, so this also proves that the row was found.
        EXPECT_EQ(StorageProjectCatalog::project(descriptor.id), descriptor);
    }
}

// Runs select() over a table of three-letter rows, one letter for each source. Agreement between
// sources is accepted, a single source is enough, and two differing roots are refused whichever
// sources they come from.
TEST(ProjectRecoveryAuthority, EveryCombinationOfCandidatesGivesItsChoiceOrRefusal) {
    using C = ProjectRecoveryAuthorityError::Case;
    const Bytes root(32, 0x11);
    Bytes other = root;
    // Flips the lowest bit of the last byte, 0x11 to 0x10. A comparison that stopped before byte
    // 32 would take the two roots for equal.
    other[31] ^= 0x01;
    // Candidates by letter: r the root, o a root that differs in one byte, s a root of 31 bytes,
    // - absent. The expected result is the chosen root's letter or the refusal.
    const auto candidate = [&](char letter) -> std::optional<SecretBytes> {
        switch (letter) {
        case 'r': return SecretBytes(ByteView(root));
        case 'o': return SecretBytes(ByteView(other));
        // The first 31 bytes of the real root, so its content agrees as far as it goes and only
        // the length is wrong.
        case 's': return SecretBytes(ByteView(root.data(), 31));
        default: return std::nullopt;
        }
    };
    const struct {
        const char* sources;  // proven current, phrase, legacy offline kit
        // Empty when the row expects a root; in refusing rows the chosen letter is 0 and is not
        // read.
        std::optional<C> refusal;
        char chosen;
    } rows[] = {
        {"---", C::noProvenAuthority, 0},
        {"r--", std::nullopt, 'r'},
        {"-r-", std::nullopt, 'r'},
        {"--r", std::nullopt, 'r'},
        {"rr-", std::nullopt, 'r'},
        {"r-r", std::nullopt, 'r'},
        {"-rr", std::nullopt, 'r'},
        {"rrr", std::nullopt, 'r'},
        {"o--", std::nullopt, 'o'},
        {"ro-", C::competingCurrentAuthority, 0},
        {"r-o", C::competingCurrentAuthority, 0},
        {"-ro", C::competingCurrentAuthority, 0},
        {"rro", C::competingCurrentAuthority, 0},
        {"s--", C::invalidRoot, 0},
        {"sr-", C::invalidRoot, 0},
        // Every length is checked before any content is compared.
        {"ros", C::invalidRoot, 0},
        {"--s", C::invalidRoot, 0},
    };
    for (const auto& row : rows) {
        try {
            const SecretBytes chosen =
                ProjectRecoveryAuthority::select(candidate(row.sources[0]), candidate(row.sources[1]), candidate(row.sources[2]));
            // select() returned, so a row that expects a refusal fails here. The catch block holds
            // the opposite check, and together they cover both wrong outcomes.
            ASSERT_FALSE(row.refusal) << row.sources;
            EXPECT_TRUE(chosen.equals(ByteView(row.chosen == 'r' ? root : other))) << row.sources;
        } catch (const ProjectRecoveryAuthorityError& error) {
            // Also guards the dereference below, since a row that expects a root has no refusal to
            // compare.
            ASSERT_TRUE(row.refusal) << row.sources << ": " << error.what();
            EXPECT_EQ(error.kind(), *row.refusal) << row.sources;
        }
    }
    // The kind alone determines the sentence, so the three texts are checked on errors built
    // directly.
    EXPECT_STREQ(ProjectRecoveryAuthorityError(C::invalidRoot).what(), "A project recovery root must be exactly 32 bytes");
    EXPECT_STREQ(ProjectRecoveryAuthorityError(C::noProvenAuthority).what(), "No proven project recovery authority is available");
    EXPECT_STREQ(ProjectRecoveryAuthorityError(C::competingCurrentAuthority).what(),
                 "A phrase and a legacy or current artifact claim different roots for the same project epoch");
}

}  // namespace
}  // namespace vantle
