#include "VantleDocuments/StrongId.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <unordered_set>

namespace vantle {
namespace {

// Two kinds of id never stand in for each other, nor does a bare text.
static_assert(!std::is_convertible_v<std::string, GroupId>);
static_assert(!std::is_convertible_v<const char*, DeviceKeyId>);
static_assert(!std::is_convertible_v<GroupId, DeviceKeyId>);
static_assert(!std::is_constructible_v<EnvelopeId, GroupId>);
static_assert(!std::is_convertible_v<GroupId, std::string>);
static_assert(std::is_constructible_v<GroupId, std::string>);

TEST(StrongId, ComparesAndHashesAsItsText) {
    EXPECT_EQ(GroupId("grp_a").value(), "grp_a");
    EXPECT_EQ(GroupId("grp_a"), GroupId("grp_a"));
    EXPECT_NE(GroupId("grp_a"), GroupId("grp_b"));
    EXPECT_LT(GroupId("grp_a"), GroupId("grp_b"));
    EXPECT_TRUE(GroupId().value().empty());
    const std::unordered_set<EnvelopeId> ids{EnvelopeId("env-1"), EnvelopeId("env-2"), EnvelopeId("env-1")};
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids.count(EnvelopeId("env-2")), 1u);
}

}  // namespace
}  // namespace vantle
