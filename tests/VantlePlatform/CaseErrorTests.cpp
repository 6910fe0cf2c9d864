// The error frame's equality: one case and an equal detail, each half on its own.

#include "VantlePlatform/Base/Error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantle {
namespace {

enum class SampleErrorCase { refused, missing };

class SampleError : public CaseDetailError<SampleErrorCase, std::optional<int>> {
public:
    SampleError(Case c, std::optional<int> code) : CaseDetailError(c, "The sample failed", code) {}
    bool operator==(const SampleError& other) const noexcept { return equals(other); }
};

TEST(CaseDetailError, ErrorsAreEqualOnlyWithTheSameCaseAndAnEqualDetail) {
    using Case = SampleErrorCase;
    const struct {
        SampleError a;
        SampleError b;
        bool equal;
    } rows[] = {
        {{Case::refused, 13}, {Case::refused, 13}, true},
        {{Case::refused, std::nullopt}, {Case::refused, std::nullopt}, true},
        // The same case and the same sentence, another detail.
        {{Case::refused, 13}, {Case::refused, 2}, false},
        {{Case::refused, 13}, {Case::refused, std::nullopt}, false},
        // Another case with an equal detail.
        {{Case::refused, 13}, {Case::missing, 13}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << static_cast<int>(row.a.kind()) << " " << row.a.what();
        EXPECT_EQ(row.b == row.a, row.equal);
    }
}

}  // namespace
}  // namespace vantle
