// The proofs check an `operator:<name>` destination against their own list of names, below the
// catalog they may not include; the list must be the catalog's, name for name and in its order.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Coordinates/OperatorCredentialNames.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretDestination.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(OperatorCredentialNames, AreTheCatalogsNamesInItsOrder) {
    const std::vector<std::string> catalog = OperatorCredentialCatalog::names();
    const std::vector<std::string> names(OperatorCredentialNames::all.begin(), OperatorCredentialNames::all.end());
    EXPECT_EQ(names, catalog);
    for (const std::string& name : catalog) {
        EXPECT_EQ(GeneratedSecretDestination::parse("operator:" + name, "", "").kind(),
                  GeneratedSecretDestination::Case::operatorCredential)
            << name;
    }
    EXPECT_THROW((void)GeneratedSecretDestination::parse("operator:not-in-the-catalog", "", ""), CredentialError);
}

}  // namespace
}  // namespace vantle
