#include "cloudtether/src/CurlMessage.h"

#include "cloudtether/src/tests/TestSupport.h"

#include <gtest/gtest.h>

using cttest::GLog;

namespace {

void feed(CurlMessage& m, const std::string& line) { m.on_header(line.data(), line.size()); }

} // namespace

TEST(CurlMessageTest, headerLinesAreSplitAndTrimmed)
{
    CurlMessage m("https://x/");
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"Content-Type: application/json\r\n", "Content-Type", "application/json"},
        {"X-Pad:   spaced \t\r\n", "X-Pad", "spaced"},
        {"x-amzn-ErrorType:\tForbidden\r\n\r\n", "x-amzn-ErrorType", "Forbidden"},
        {"Empty:\r\n", "Empty", ""},
        {"Date: Thu, 17 Dec 2026 10:00:00 GMT\r\n", "Date", "Thu, 17 Dec 2026 10:00:00 GMT"},
        {"Odd Name : v:w\r\n", "Odd Name ", "v:w"},
    };
    for (const auto& c : cases)
        feed(m, c.line);
    ASSERT_EQ(m.resp_headers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(m.resp_headers[i].name, cases[i].name) << cases[i].line;
        EXPECT_EQ(m.resp_headers[i].value, cases[i].value) << cases[i].line;
    }
}

TEST(CurlMessageTest, aStatusLineStartsTheResponseAnewAndBlankLinesAreIgnored)
{
    CurlMessage m("https://x/");
    feed(m, "HTTP/1.1 302 Found\r\n");
    feed(m, "Location: /final\r\n");
    feed(m, "\r\n");
    ASSERT_TRUE(m.on_write("redirect body", 13));
    feed(m, "HTTP/2 200\r\n");
    feed(m, "X-Final: yes\r\n");
    feed(m, "\r\n");
    EXPECT_EQ(m.resp_headers, (std::vector<CurlHeader>{{"X-Final", "yes"}}));
    EXPECT_EQ(m.body, "");
}

TEST(CurlMessageTest, lineWithoutColonIsDroppedWithAWarning)
{
    CurlMessage m("https://x/");
    GLog log;
    feed(m, "garbage line\r\n");
    EXPECT_TRUE(m.resp_headers.empty());
    EXPECT_EQ(log.count("WARNING"), 1u);
    EXPECT_TRUE(log.has("dropping invalid HTTP header 'garbage line'")) << log.text();
}

TEST(CurlMessageTest, bodyLimitRefusesTheBlockThatWouldPassIt)
{
    CurlMessage m("https://x/");
    m.max_resp_size = 5;
    EXPECT_TRUE(m.on_write("abc", 3));
    EXPECT_TRUE(m.on_write("de", 2));
    EXPECT_FALSE(m.on_write("f", 1));
    EXPECT_EQ(m.body, "abcde");
    m.max_resp_size = -1;
    EXPECT_TRUE(m.on_write(std::string(1 << 20, 'x').data(), 1 << 20));
    m.max_resp_size = 0;
    m.body.clear();
    EXPECT_TRUE(m.on_write("", 0));
    EXPECT_FALSE(m.on_write("x", 1));
}

TEST(CurlMessageTest, statusClassesFollowTheCode)
{
    CurlMessage m("u");
    struct Case {
        int status;
        bool ok, valid, client, server;
    } cases[] = {{0, false, false, false, false},   {99, false, false, false, false},
                 {100, false, true, false, false},  {200, true, true, false, false},
                 {299, true, true, false, false},   {302, false, true, false, false},
                 {404, false, true, true, false},   {503, false, true, false, true},
                 {599, false, true, false, true},   {600, false, false, false, false}};
    for (const auto& c : cases) {
        m.status = c.status;
        EXPECT_EQ(m.is_successful(), c.ok) << c.status;
        EXPECT_EQ(m.has_valid_status(), c.valid) << c.status;
        EXPECT_EQ(m.is_client_error(), c.client) << c.status;
        EXPECT_EQ(m.is_server_error(), c.server) << c.status;
    }
}
