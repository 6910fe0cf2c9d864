#include "VantleRecoveryCore/PersonalRecoveryError.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(PersonalRecoveryErrorTests, EveryCaseSaysItsSentenceWithoutAFullStop) {
    using Case = PersonalRecoveryError::Case;
    const std::vector<std::pair<Case, std::string>> rows = {
        {Case::invalidEntropy, "The recovery entropy source returned invalid bytes"},
        {Case::phraseAlreadyDisplayed, "The recovery phrase was already displayed"},
        {Case::replicationRequired, "Both independent recovery replicas must authenticate before phrase display"},
        {Case::writeDownMismatch, "The written recovery phrase did not match"},
        {Case::writeDownAlreadyConfirmed, "Recovery write-down was already confirmed"},
        {Case::emptyRestore, "The authenticated recovery snapshot contains no restorable values"},
        {Case::invalidAssuranceTimestamp, "The recovery assurance timestamp is invalid"},
        {Case::invalidPreparedEnrollment, "The prepared personal-recovery transaction is invalid"},
    };
    for (const auto& [c, sentence] : rows) {
        EXPECT_EQ(std::string(PersonalRecoveryError(c).what()), sentence);
        EXPECT_EQ(PersonalRecoveryError(c), PersonalRecoveryError(c));
    }
    EXPECT_FALSE(PersonalRecoveryError(Case::emptyRestore) == PersonalRecoveryError(Case::invalidEntropy));
}

}  // namespace
}  // namespace vantle
