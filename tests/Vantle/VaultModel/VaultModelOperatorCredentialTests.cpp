// The vault model's operator credential requests: the credential the person types, checked
// before the owner is asked, stored under its account and receipted without its value.

#include "support/KeyRequestsFixture.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;
using namespace vantle::testing;
using vantle::testing::bytesOf;
using vantle::testing::textOf;

TEST_F(KeyRequestsTest, OperatorCredentialTypedByThePersonIsStoredUnderItsAccount) {
    const auto request =
        enqueue(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"});
    poll();
    ASSERT_TRUE(model->activeOperatorCredential());
    EXPECT_TRUE(prompts->open.contains(PromptKind::operatorCredential));
    model->setOperatorCredentialValue(bytesOf("short"));
    owner->answers = {true};
    model->submitOperatorCredential();
    runJobs();
    EXPECT_TRUE(model->errorMessage()) << "too short for an opaque credential";
    EXPECT_EQ(owner->answers.size(), 1u) << "refused before the owner was asked";

    model->setOperatorCredentialValue(bytesOf("hz-0123456789abcdefghijklmnop"));
    model->submitOperatorCredential();
    EXPECT_FALSE(model->canCancelOperatorRequest());
    model->cancelOperatorRequest();
    EXPECT_FALSE(receiptOf(request)) << "cancel refused while the store runs";
    runJobs();
    const auto credential = OperatorCredentialCatalog::credential("hetzner-cloud-token");
    EXPECT_EQ(custody->at(credential.account), "hz-0123456789abcdefghijklmnop");
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_EQ(receipt->items.size(), 1u);
    EXPECT_EQ(receipt->items[0].fieldId, "hetzner-cloud-token");
    EXPECT_EQ(receipt->items[0].key, credential.account);
    EXPECT_EQ(receipt->items[0].namespaceName, "operator-keychain");
    EXPECT_TRUE(model->operatorCredentialValue().empty());
    EXPECT_FALSE(prompts->open.contains(PromptKind::operatorCredential));
}

}  // namespace
}  // namespace vantle
