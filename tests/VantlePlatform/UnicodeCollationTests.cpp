// The order of names people read: case ignored, accents kept.

#include "VantlePlatform/Text/Unicode.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(UnicodeCollation, NamesThatDifferOnlyInCaseAreEquivalentAndAccentsStillCount) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // -1, 0, 1
    };
    for (const Case c : {Case{"payments", "Payments", 0}, Case{"ALICE", "alice", 0}, Case{"alice", "Bob", -1}, Case{"Bob", "alice", 1},
                         Case{"apple", "Zebra", -1}, Case{"resume", "résumé", -1}, Case{"Résumé", "résumé", 0}}) {
        const auto order = Unicode::compareIgnoringCase(c.a, c.b);
        const int seen = order < 0 ? -1 : order > 0 ? 1 : 0;
        EXPECT_EQ(seen, c.order) << c.a << " / " << c.b;
    }
}

}  // namespace
}  // namespace vantle
