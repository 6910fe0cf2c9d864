// The update model's answer to a local signed update while this build installs none.

#include "Vantle/Update/UpdateModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantle {
namespace {

// The model of a build that carries no release key.
class KeylessUpdateModel final : public UpdateModel {
protected:
    std::optional<P256PublicKey> releaseKey() const override { return std::nullopt; }
};

LocalPrivateUpdateRequest requestOf(std::string artifact) {
    return LocalPrivateUpdateRequest("lupd_" + std::string(32, 'a'), LocalPrivateUpdateRequest::Mode::preflight, std::move(artifact),
                                     "/home/a/release.json");
}

TEST(UpdateModel, ABuildWithoutAReleaseKeyRefusesEveryManifestAsUntrusted) {
    KeylessUpdateModel model;
    const LocalPrivateUpdateReceipt receipt = model.handleLocalPrivateUpdate(requestOf("/home/a/Vantle.zip"));
    EXPECT_EQ(receipt.result, LocalPrivateUpdateReceipt::Result::refused);
    EXPECT_EQ(receipt.requestId, "lupd_" + std::string(32, 'a'));
    EXPECT_EQ(receipt.mode, LocalPrivateUpdateRequest::Mode::preflight);
    EXPECT_EQ(receipt.message, "The local update manifest was malformed or did not satisfy the release authority.");
    EXPECT_FALSE(receipt.version.has_value());

    // The request's own refusal comes first.
    const LocalPrivateUpdateReceipt malformed = model.handleLocalPrivateUpdate(requestOf("relative.zip"));
    EXPECT_EQ(malformed.result, LocalPrivateUpdateReceipt::Result::refused);
    EXPECT_EQ(malformed.message, "The local private-update request is malformed");
}

TEST(UpdateModel, ABuildWithItsReleaseKeyStillInstallsNoLocalUpdate) {
    UpdateModel model;
    const LocalPrivateUpdateReceipt receipt = model.handleLocalPrivateUpdate(requestOf("/home/a/Vantle.zip"));
    EXPECT_EQ(receipt.result, LocalPrivateUpdateReceipt::Result::refused);
    EXPECT_EQ(receipt.message, "This copy of Vantle cannot install local updates yet.");
}

}  // namespace
}  // namespace vantle
