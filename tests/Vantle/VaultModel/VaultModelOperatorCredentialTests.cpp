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
    // The field id names an entry in the operator credential catalog, which later supplies the
    // account the value is stored under.
    const auto request =
        enqueue(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"});
    poll();
    ASSERT_TRUE(model->operatorCredentialDesk()->activeCredential());
    EXPECT_TRUE(prompts->open.contains(PromptKind::operatorCredential));
    model->operatorCredentialDesk()->setValue(bytesOf("short"));
    // Exactly one yes is scripted. The rejected short value must leave it unused, because the
    // second submit needs it.
    owner->answers = {true};
    model->operatorCredentialDesk()->submit();
    runJobs();
    EXPECT_TRUE(model->errorMessage()) << "too short for an opaque credential";
    EXPECT_EQ(owner->answers.size(), 1u) << "refused before the owner was asked";

    model->operatorCredentialDesk()->setValue(bytesOf("hz-0123456789abcdefghijklmnop"));
    model->operatorCredentialDesk()->submit();
    // The submit has only queued the store, as runJobs() has not been called yet. In that gap a
    // cancel must do nothing, or the agent could read "cancelled" for a credential that is then
    // stored.
    EXPECT_FALSE(model->operatorCredentialDesk()->canCancel());
    model->operatorCredentialDesk()->cancel();
    EXPECT_FALSE(receiptOf(request)) << "cancel refused while the store runs";
    runJobs();
    const auto credential = OperatorCredentialCatalog::credential("hetzner-cloud-token");
    EXPECT_EQ(custody->at(credential.account), "hz-0123456789abcdefghijklmnop");
    auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, AgentRequestTerminalStatus::completed);
    ASSERT_EQ(receipt->items.size(), 1u);
    EXPECT_EQ(receipt->items[0].fieldId, "hetzner-cloud-token");
    // The receipt tells the agent where the credential went, by field, account and namespace, and
    // not what it is.
    EXPECT_EQ(receipt->items[0].key, credential.account);
    EXPECT_EQ(receipt->items[0].namespaceName, "operator-keychain");
    // Once stored, the typed value is dropped from the desk, so custody holds it and the form does
    // not.
    EXPECT_TRUE(model->operatorCredentialDesk()->value().empty());
    EXPECT_FALSE(prompts->open.contains(PromptKind::operatorCredential));
}

}  // namespace
}  // namespace vantle
