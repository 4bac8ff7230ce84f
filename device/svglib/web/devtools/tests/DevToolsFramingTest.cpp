// The pipe framing: messages cut at NUL bytes however the bytes arrive, oversized messages
// dropped whole without losing the next one, and replies and events told apart.
#include "device/svglib/web/devtools/DevToolsFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> feedInChunks(devtools::FrameReader& reader, const std::string& bytes, size_t chunk)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < bytes.size(); i += chunk)
        reader.feed(bytes.data() + i, std::min(chunk, bytes.size() - i), [&](std::string&& m) { out.push_back(m); });
    return out;
}

TEST(DevToolsFramingTest, splitsAtNulWhateverTheChunkSize)
{
    const std::string stream = std::string("{\"a\":1}") + '\0' + "{}" + '\0' + '\0' + "tail";
    for (size_t chunk : {1u, 2u, 3u, 7u, 100u}) {
        devtools::FrameReader reader;
        std::vector<std::string> got = feedInChunks(reader, stream, chunk);
        ASSERT_EQ(got.size(), 3u) << chunk;
        EXPECT_EQ(got[0], "{\"a\":1}");
        EXPECT_EQ(got[1], "{}");
        EXPECT_EQ(got[2], "");
        EXPECT_EQ(reader.pending(), 4u) << "the unfinished message waits";
    }
}

TEST(DevToolsFramingTest, dropsAnOversizedMessageAndKeepsTheNext)
{
    devtools::FrameReader reader(10);
    const std::string stream = std::string(25, 'x') + '\0' + "0123456789" + '\0' + std::string(11, 'y') + '\0' + "ok" + '\0';
    for (size_t chunk : {1u, 4u, 64u}) {
        devtools::FrameReader r(10);
        std::vector<std::string> got = feedInChunks(r, stream, chunk);
        ASSERT_EQ(got.size(), 2u) << chunk;
        EXPECT_EQ(got[0], "0123456789") << "exactly the bound is accepted";
        EXPECT_EQ(got[1], "ok");
        EXPECT_EQ(r.dropped(), 2u);
        EXPECT_LE(r.pending(), 10u);
    }
}

TEST(DevToolsFramingTest, parsesRepliesEventsAndRefusesTheRest)
{
    struct Case {
        const char* text;
        devtools::Message::Kind kind;
        int64_t id;
        const char* method;
        const char* session;
        const char* error;
    };
    const Case cases[] = {
        {R"({"id":7,"result":{"product":"X/1"}})", devtools::Message::Reply, 7, "", "", ""},
        {R"({"id":8,"sessionId":"S1","error":{"code":-32000,"message":"No target"}})", devtools::Message::Reply, 8, "",
         "S1", "No target"},
        {R"({"id":9,"error":{}})", devtools::Message::Reply, 9, "", "", "error"},
        {R"({"id":10})", devtools::Message::Reply, 10, "", "", ""},
        {R"({"method":"Page.loadEventFired","params":{"timestamp":1},"sessionId":"S2"})", devtools::Message::Event, 0,
         "Page.loadEventFired", "S2", ""},
        {R"({"method":"Target.targetCrashed"})", devtools::Message::Event, 0, "Target.targetCrashed", "", ""},
        {R"({"method":"X","params":[1,2]})", devtools::Message::Event, 0, "X", "", ""},
        {R"({"id":-1,"result":{}})", devtools::Message::Invalid, 0, "", "", ""},
        {R"({"id":1.5,"result":{}})", devtools::Message::Invalid, 0, "", "", ""},
        {R"({"id":"1","result":{}})", devtools::Message::Invalid, 0, "", "", ""},
        {R"({"method":5})", devtools::Message::Invalid, 0, "", "", ""},
        {R"([1,2])", devtools::Message::Invalid, 0, "", "", ""},
        {R"({"id":1,)", devtools::Message::Invalid, 0, "", "", ""},
        {"", devtools::Message::Invalid, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        devtools::Message m = devtools::Message::parse(c.text);
        EXPECT_EQ(m.kind, c.kind) << c.text;
        if (m.kind == devtools::Message::Invalid)
            continue;
        EXPECT_EQ(m.id, c.id) << c.text;
        EXPECT_EQ(m.method, c.method) << c.text;
        EXPECT_EQ(m.sessionId, c.session) << c.text;
        EXPECT_EQ(m.error, c.error) << c.text;
        if (m.kind == devtools::Message::Event) {
            ASSERT_TRUE(m.body && m.body->type == JSON::TypeObject) << "events always carry an object";
        }
        if (m.ok()) {
            ASSERT_TRUE(m.body);
        }
    }
    devtools::Message reply = devtools::Message::parse(cases[0].text);
    EXPECT_EQ(devtools::stringOf(reply.body.get(), "product"), "X/1");
}

TEST(DevToolsFramingTest, encodesCommandsWithTheirSession)
{
    JSON::Ptr params = JSON::Object();
    params->setString("url", "http://a/\"q\"");
    EXPECT_EQ(devtools::encodeCommand(3, "Page.navigate", params.get(), "S"),
              R"({"id":3,"method":"Page.navigate","params":{ "url": "http://a/\"q\"" },"sessionId":"S"})");
    EXPECT_EQ(devtools::encodeCommand(4, "Browser.getVersion", nullptr, ""),
              R"({"id":4,"method":"Browser.getVersion","params":{}})");
}

} // namespace
