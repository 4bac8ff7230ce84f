#include "device/resac/http/HttpRequestHeaders.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HttpRequestHeadersTest, namesCompareAndSortWithoutAsciiCase)
{
    EXPECT_EQ(ci_string("Content-Type"), ci_string("content-TYPE"));
    EXPECT_NE(ci_string("X-A"), ci_string("X-B"));
    HttpHeaderMap m{{"x-b", "2"}, {"X-A", "1"}, {"accept", "3"}};
    m["X-a"] = "one";
    std::vector<std::string> order;
    for (const auto& [k, v] : m)
        order.push_back(from_ci(k) + "=" + v);
    EXPECT_EQ(order, (std::vector<std::string>{"accept=3", "X-A=one", "x-b=2"}));
    // Only ASCII letters fold: '_' (0x5F) sorts after 'Z' but before 'a' folded to 'A'... so it sorts after.
    EXPECT_LT(ci_string("a"), ci_string("_"));
}

} // namespace
