// The peer secret entry prompt's submit enablement: a waiting request, a model that is not busy,
// and a typed value the peer-entry value rule accepts.

#include "support/VaultModelFixture.h"

using namespace vantle;

namespace {

using namespace vantle::testing;

// Walks one desk through the inputs of canSubmit(): a good value with no request, then a request
// with good and bad values, and last a good value while a catalog load runs. The model, the shown
// request and the typed value carry over from step to step, so the order of the checks matters.
TEST_F(VaultModelTest, PeerSecretEntryCanBeSubmittedOnlyWithARequestAnIdleModelAndAnAcceptableValue) {
    build();
    const PeerSecretEntryRequest request{.id = "pse-1",
                                         .project = "billing",
                                         .fieldKey = "STRIPE_KEY",
                                         .requesterDisplayName = "Ana",
                                         .reason = "rotate",
                                         .createdAt = fixedNow};
    model->peerSecretEntryDesk()->setValue("  abcdefgh\n");
    EXPECT_FALSE(model->peerSecretEntryDesk()->canSubmit()) << "no request waits";
    model->peerSecretEntryDesk()->show(request);
    EXPECT_TRUE(model->peerSecretEntryDesk()->canSubmit());
    struct Case {
        const char* situation;
        std::string value;
        bool accepted;
    };
    // Seven letters fail where the eight of "abcdefgh" pass, so the shortest length lies between
    // them. The bell row is long enough and fails for its control character alone.
    const Case cases[] = {
        {"seven characters", "abcdefg", false},
        {"a bell character", "abcd\aefgh", false},
        {"a C1 control is no refused control", "abcd\u0085efgh", true},
        {"an inner tab", "abcd\tefgh", true},
    };
    for (const Case& c : cases) {
        model->peerSecretEntryDesk()->setValue(c.value);
        EXPECT_EQ(model->peerSecretEntryDesk()->canSubmit(), c.accepted) << c.situation;
    }
    // While a catalog load holds the model busy.
    model->peerSecretEntryDesk()->setValue("abcdefgh");
    source->answer = catalogOf({{"billing", {"STRIPE_KEY"}}});
    // Holds the load open until release(), so the busy state lasts long enough to be checked.
    source->held = true;
    model->start([] {});
    ASSERT_TRUE(queue->runUntil([&] { return model->isBusy(); }));
    EXPECT_FALSE(model->peerSecretEntryDesk()->canSubmit()) << "busy";
    source->release();
    ASSERT_TRUE(queue->runUntil([&] { return !model->isBusy(); }));
    // The request and the value outlive the load, so nothing is typed again.
    EXPECT_TRUE(model->peerSecretEntryDesk()->canSubmit());
}

}  // namespace
