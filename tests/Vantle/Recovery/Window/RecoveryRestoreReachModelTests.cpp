#include "Vantle/Recovery/Window/RecoveryRestoreReachModel.h"

#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {
namespace {

// A store that cannot say must never read as one that holds nothing left behind: the person
// would take it that a restore brings everything back.
TEST(RecoveryRestoreReachModel, AStoreThatCannotSayIsToldAsSuchNeverAsNothingLeftBehind) {
    using Stored = RecoveryRestoreReachModel::StoredOperatorSources;
    struct Case {
        const char* situation;
        Stored stored;
        std::optional<std::string> sentence;
    };
    const Case cases[] = {
        {"no store to ask", Stored{}, std::nullopt},
        {"nothing stored", [] { return std::vector<std::string>{}; }, std::nullopt},
        {"only what comes back", [] { return std::vector<std::string>{"vt:release-signing"}; }, std::nullopt},
        {"one that stays behind", [] { return std::vector<std::string>{"vt:github-operator-token"}; },
         RecoveryRestoreReach::storedLeftBehindSentence({"vt:github-operator-token"})},
        {"the store fails", []() -> std::vector<std::string> { throw std::runtime_error("key file missing at /secret/path"); },
         std::string(RecoveryRestoreReachModel::unknownSentence)},
    };
    for (const Case& c : cases) EXPECT_EQ(RecoveryRestoreReachModel::run(c.stored), c.sentence) << c.situation;

    // What is applied is what the window reads, and its observers hear of it.
    auto model = RecoveryRestoreReachModel::make({}, nullptr);
    int told = 0;
    model->addObserver([&told] { ++told; });
    model->apply(std::string(RecoveryRestoreReachModel::unknownSentence));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(model->storedLeftBehind(), std::string(RecoveryRestoreReachModel::unknownSentence));
}

}  // namespace
}  // namespace vantle
