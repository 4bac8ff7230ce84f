// Custom header lines as a load applies them.
#include "device/svglib/web/chromium/internal/CustomOptions.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace svg::chromium {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const std::string& text)
{
    auto m = parseCustomHeaders(text);
    return Pairs(m.begin(), m.end());
}

TEST(CustomOptionsTest, linesAreCutTrimmedAndTheForbiddenLeftOut)
{
    struct Case {
        std::string text;
        Pairs pairs;
    };
    const Case cases[] = {
        {"A: 1\r\n\r\nB  :  two  \r\njunk\r\nA: 3", {{"A", "1"}, {"A", "3"}, {"B", "two"}}},
        {"", {}},
        {"Cookie: a=1\r\nHost: h\r\nOrigin: o\r\nProxy-Authorization: x\r\nSec-Fetch-Site: y\r\nC: ok", {{"C", "ok"}}},
        {"cookie: a\r\nsec-x: b\r\nPROXY-x: c", {}},
        {"X-morvanel-serial: 42\r\nX-telvora-version: 1.2", {{"X-morvanel-serial", "42"}, {"X-telvora-version", "1.2"}}},
        {"Bad Name: v\r\n: empty\r\nD: a:b", {{"D", "a:b"}}},
        {"E: x\ny", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pairsOf(c.text), c.pairs) << c.text;
}

TEST(CustomOptionsTest, forbiddenNames)
{
    for (const char* n : {"Accept-Charset", "accept-encoding", "Connection", "Content-Length", "Cookie2", "Date", "DNT",
                          "Expect", "Keep-Alive", "Referer", "Set-Cookie", "TE", "Trailer", "Transfer-Encoding",
                          "Upgrade", "Via", "Proxy-Foo", "Sec-Foo"})
        EXPECT_TRUE(isHeaderForbidden(n)) << n;
    for (const char* n : {"Accept", "User-Agent", "X-Sec", "Authorization", "Proxy"})
        EXPECT_FALSE(isHeaderForbidden(n)) << n;
}

} // namespace
} // namespace svg::chromium
