// The custody the Protected Files window reads in the app: a recovery model's rows, as the window's
// model asks for them, over sources that say what this computer holds.

#include "Vantle/ProtectedFiles/ProtectedFilesSystem.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// One object plays all four sources, so the test passes the same pointer four times. Its fields
// can be changed at will, and the custody shows the new contents after a refresh.
struct Sources final : RecoveryPhraseStatusReading, RecoveryProjectListing, RecoveryOrganizationListing, RecoveryReceiptReading {
    std::vector<PhraseRootStatusLine> statuses() const override { return lines; }
    std::vector<RecoveryLocalProject> localProjects() const override { return projects; }
    std::vector<RecoveryLocalOrganization> localOrganizations() const override { return {}; }
    std::vector<RecoveryRootReceipt> receipts() const override { return recorded; }
    std::vector<PhraseRootStatusLine> lines;
    std::vector<RecoveryLocalProject> projects;
    std::vector<RecoveryRootReceipt> recorded;
};

// Two different digests of the same form. What matters to the cases is whether a held root and a
// recorded one are equal.
const std::string rootA = "sha256:" + std::string(64, 'a');
const std::string rootB = "sha256:" + std::string(64, 'b');

TEST(RecoveryModelCustodyTest, OffersReadyDomainsAndTellsEachDomainsCustody) {
    auto sources = std::make_shared<Sources>();
    RecoveryModelCustody custody(RecoveryModel::make(sources, sources, sources, sources, nullptr));
    // Before the first read: nothing offered, the personal row not set up.
    EXPECT_TRUE(custody.availableDomains().empty());
    // The personal domain has an answer even before anything is read. An unknown project has none,
    // as the stranger case below shows.
    EXPECT_EQ(custody.custody(PhraseRootDomain::personal()), ProjectRootCustodyState::Case::notSetUp);

    // Lines tell which roots are held and recorded tells which are expected. Held without a record
    // is ready; mixed holds rootA against a recorded rootB, a mismatch; await has only the record,
    // so it is awaiting; none has neither and is not set up.
    sources->lines = {{"personal", "personal", rootA}, {"project", "ready", rootA}, {"project", "mixed", rootA}, {"project", "old", rootA}};
    sources->projects = {{"ready", "Ready One", 2, false},
                         {"mixed", "Mixed Up", 2, false},
                         {"old", "Old One", 2, true},
                         {"await", "Awaiting", 2, false},
                         {"none", "Nothing Here", 2, false}};
    sources->recorded = {{"mixed", rootB}, {"await", rootB}};
    custody.refresh();

    std::vector<std::string> offered;
    for (const ProtectedFilesDomainRow& row : custody.availableDomains()) offered.push_back(row.id + "=" + row.title);
    // Project ids carry a "project:" prefix and the personal row does not. Being ready is not
    // enough to be offered: old has its root and is ready, but it is retired.
    EXPECT_EQ(offered, (std::vector<std::string>{"personal=Your Recovery Phrase", "project:ready=Ready One"}))
        << "personal first; a mismatch, a retired project and a missing root are not offered";

    using State = ProjectRootCustodyState::Case;
    const std::vector<std::pair<std::string, std::optional<State>>> cases = {{"ready", State::ready},   {"mixed", State::mismatch},
                                                                             {"old", State::ready},     {"await", State::awaitingRecord},
                                                                             {"none", State::notSetUp}, {"stranger", std::nullopt}};
    // A project missing from the list gives nullopt, not notSetUp, so a caller can tell an unknown
    // domain from an empty one.
    for (const auto& [project, expected] : cases) EXPECT_EQ(custody.custody(PhraseRootDomain(project)), expected) << project;
    EXPECT_EQ(custody.custody(PhraseRootDomain::personal()), State::ready);

    EXPECT_EQ(custody.displayName(PhraseRootDomain::personal()), "Personal");
    // Names are found for projects that are not offered too. Only one the list does not contain
    // falls back to its identifier.
    EXPECT_EQ(custody.displayName(PhraseRootDomain("mixed")), "Mixed Up");
    EXPECT_EQ(custody.displayName(PhraseRootDomain("stranger")), "stranger");
}

}  // namespace
}  // namespace vantle
