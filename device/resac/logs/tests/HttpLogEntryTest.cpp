#include "device/resac/logs/HttpLogEntry.h"

#include "utils/JSON.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpLogEntryTest, onlyTextualBodiesAreKeptAndConvertedToUtf8)
{
    struct Case {
        const char* type;
        std::string body;
        std::string expected;
    } cases[] = {
        {"image/png", "\x89PNG", ""},
        {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"text/plain", "\xEF\xBB\xBFhi", "hi"},
        {"text/plain", std::string("\xFF\xFEh\0i\0", 6), "hi"},
        {"text/plain", std::string("\xFE\xFF\0h\0i", 6), "hi"},
        {"text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
        {"text/plain; charset=utf-8", "plain", "plain"},
        {"text/plain; charset=no-such-charset", "x", ""},
    };
    for (const Case& c : cases) {
        std::string body = c.body;
        HttpLogEntry::normalizeBody(body, ContentType(c.type));
        EXPECT_EQ(body, c.expected) << c.type;
    }
}

TEST(HttpLogEntryTest, serializeWritesOnlyTheFieldsThatAreSet)
{
    HttpLogEntry e;
    e.method = "GET";
    e.protocol = "HTTP/1.1";
    e.uri = URI::fromString("http://h/a");
    e.time = 1500000000123456789LL;
    e.status = 200;
    e.totalTime = 10;
    e.lookupTime = 0;
    e.responseType = ContentType("text/plain");
    std::string text;
    e.serialize()->stringify(text, -1);
    EXPECT_EQ(text, "{ \"lookup\": 0, \"method\": \"GET\", \"proto\": \"HTTP/1.1\", \"responseType\": \"text/plain\", "
                    "\"status\": 200, \"time\": 1500000000123, \"total\": 10, \"uri\": \"http://h/a\" }");
}

} // namespace
