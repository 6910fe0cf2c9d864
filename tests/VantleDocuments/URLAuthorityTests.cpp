#include "VantleDocuments/URLAuthority.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantle {
namespace {

TEST(URLAuthority, SplitsAtTheFirstColonOrAfterTheBracketedLiteral) {
    struct Case {
        std::string_view authority;
        bool splits;
        std::string_view host;
        std::optional<std::string_view> port;
    };
    const std::vector<Case> cases = {
        {"example.com", true, "example.com", std::nullopt},
        {"example.com:8443", true, "example.com", "8443"},
        {"example.com:", true, "example.com", ""},
        {"a:b:c", true, "a", "b:c"},
        {":443", true, "", "443"},
        {"", true, "", std::nullopt},
        {"[::1]", true, "[::1]", std::nullopt},
        {"[::1]:443", true, "[::1]", "443"},
        {"[::1]:", true, "[::1]", ""},
        {"[]", true, "[]", std::nullopt},
        {"[::1]x", false, "", std::nullopt},
        {"[::1", false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<URLAuthority::HostAndPort> parts = URLAuthority::split(c.authority);
        ASSERT_EQ(parts.has_value(), c.splits) << c.authority;
        if (!parts) continue;
        EXPECT_EQ(parts->host, c.host) << c.authority;
        EXPECT_EQ(parts->port, c.port) << c.authority;
    }
}

}  // namespace
}  // namespace vantle
