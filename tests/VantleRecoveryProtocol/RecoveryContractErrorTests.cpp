#include "VantleDocuments/RecoveryContractError.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(RecoveryContractError, DescriptionIsExactlyTheMessage) {
    for (const std::string message : {"Recovery source is unclassified", ""}) {
        RecoveryContractError error = RecoveryContractError::invalid(message);
        EXPECT_EQ(error.kind(), RecoveryContractError::Case::invalid);
        EXPECT_EQ(std::string(error.what()), message);
        EXPECT_EQ(error.message(), message);
        const Error& base = error;
        EXPECT_EQ(std::string(base.what()), message);
    }
}

TEST(RecoveryContractError, ErrorsWithEqualMessagesAreEqual) {
    EXPECT_EQ(RecoveryContractError::invalid("a"), RecoveryContractError(RecoveryContractError::Case::invalid, "a"));
    EXPECT_FALSE(RecoveryContractError::invalid("a") == RecoveryContractError::invalid("b"));
}

}  // namespace
}  // namespace vantle
