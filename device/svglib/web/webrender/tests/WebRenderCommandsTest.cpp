// The headless renderer's commands as the driver receives them: names, parameters and their
// text forms, key names and modifier flags.
#include "device/svglib/web/webrender/WebRenderCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace svg {
namespace {

struct Sent {
    std::string path;
    WebRenderCommandQueue::Params params;
    std::string body;
};

class Recorder : public WebRenderCommandQueue {
public:
    void queueRequest(const std::string& path, const Params& params, const std::string& body) override
    {
        sent.push_back({path, params, body});
    }
    std::vector<Sent> sent;
};

TEST(WebRenderCommandsTest, opensCarryTheViewportOptionsAndOnlyNonEmptyTexts)
{
    Recorder r;
    r.queueOpenURI(URI::fromString("http://example.test/a?b=1"), "", "secret", 7, 960, 1080, 480, 540, 2.0f, 0, -5,
                   1920, 1080, true, "", "");
    r.queueOpenHTML("<p>x</p>", URI::fromString("http://example.test/"), 8, 10, 20, 10, 20, 0.75f, 1, 2, 3, 4, false,
                    "agent/1", "X-a: 1\r\nX-b: 2");
    r.queueOpenHTML("<p>y</p>", URI::fromString("http://example.test/"), 9, 10, 20, 10, 20, 1.5f, 1, 2, 3, 4, false,
                    "", "");
    ASSERT_EQ(r.sent.size(), 3u);
    const WebRenderCommandQueue::Params uri{
        {"id", "7"},           {"uri", "http://example.test/a?b=1"}, {"renderWidth", "960"}, {"renderHeight", "1080"},
        {"windowWidth", "480"}, {"windowHeight", "540"},             {"zoom", "2"},          {"scrollX", "0"},
        {"scrollY", "-5"},     {"deviceWidth", "1920"},              {"deviceHeight", "1080"}, {"alpha", "true"}};
    EXPECT_EQ(r.sent[0].path, "open");
    EXPECT_EQ(r.sent[0].params, uri);
    // A password without a user name: "pass" alone, in the body and never among the parameters.
    EXPECT_EQ(r.sent[0].body, "pass=secret");
    EXPECT_EQ(r.sent[1].params.at("base"), "http://example.test/");
    EXPECT_EQ(r.sent[1].params.at("zoom"), "0.75");
    EXPECT_EQ(r.sent[1].params.at("userAgent"), "agent/1");
    EXPECT_EQ(r.sent[1].params.at("customHeaders"), "X-a: 1\r\nX-b: 2");
    EXPECT_EQ(r.sent[1].params.at("alpha"), "false");
    EXPECT_EQ(r.sent[1].body, "<p>x</p>");
    EXPECT_EQ(r.sent[2].params.count("customHeaders"), 0u);
    EXPECT_EQ(r.sent[2].params.count("userAgent"), 0u);
    EXPECT_EQ(r.sent[2].params.at("zoom"), "1.5");
}

TEST(WebRenderCommandsTest, resizeInputAndClose)
{
    Recorder r;
    r.queueResize(3, 1, 2, 3, 4, 1.0f, 5, 6, 7, 8);
    r.queueClick(3, 10, -20, EventTrigger::RIGHT);
    r.queueMouseDown(3, 1, 2, EventTrigger::LEFT);
    r.queueMouseUp(3, 1, 2, EventTrigger::MIDDLE);
    r.queueKeyDown(3, 0x110000 + 0x27, 0x1 | 0x2);
    r.queueKeyUp(3, 65, 0x10);
    r.queueKeyPress(3, "");
    r.queueKeyPress(3, "\xC3\xA9");
    r.queueClose(3);
    ASSERT_EQ(r.sent.size(), 9u);
    EXPECT_EQ(r.sent[0].path, "resize");
    EXPECT_EQ(r.sent[0].params.size(), 10u);
    EXPECT_EQ(r.sent[0].params.at("zoom"), "1");
    EXPECT_EQ(r.sent[1].params, (WebRenderCommandQueue::Params{{"id", "3"}, {"x", "10"}, {"y", "-20"}, {"button", "2"}}));
    EXPECT_EQ(r.sent[2].path, "mouseDown");
    EXPECT_EQ(r.sent[3].path, "mouseUp");
    EXPECT_EQ(r.sent[3].params.at("button"), "1");
    EXPECT_EQ(r.sent[4].params, (WebRenderCommandQueue::Params{{"id", "3"}, {"code", "F10"}, {"flags", "100663296"}}));
    // Key code 65 is sent as the text 65; the player's other modifier bits are not sent.
    EXPECT_EQ(r.sent[5].params, (WebRenderCommandQueue::Params{{"id", "3"}, {"code", "65"}, {"flags", "0"}}));
    EXPECT_EQ(r.sent[6].params.at("text"), "");
    EXPECT_EQ(r.sent[7].params.at("text"), "\xC3\xA9");
    EXPECT_EQ(r.sent[8].params, (WebRenderCommandQueue::Params{{"id", "3"}}));
}

TEST(WebRenderCommandsTest, keyNamesAndFlags)
{
    const int32_t s = 0x110000;
    struct Case {
        int32_t code;
        const char* name;
    };
    const Case cases[] = {
        {8, "Backspace"},         {9, "Tab"},         {13, "Return"},      {27, "Escape"},       {0, ""},
        {31, ""},                 {32, "32"},         {0x10FFFF, "1114111"}, {s + 0x1E, "F1"},   {s + 0x27, "F10"},
        {s + 0x31, "F20"},        {s + 0x35, "F24"},  {s + 0x00, ""},      {s + 0x05, "AltGr"},  {s + 0x1B, "Delete"},
        {s + 0x40, "Hiragana"},   {s + 0x68, "Menu"}, {s + 0x69, "Zoom"},  {s + 0x6A, ""},       {s + 0x6C, ""},
        {s + 0x6D, ""},           {s + 0x12, ""},     {-1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebRenderCommandQueue::keyName(c.code), c.name) << std::hex << c.code;
    Recorder r;
    r.queueKeyDown(1, s, 0);
    r.queueKeyUp(1, 5, 0);
    EXPECT_TRUE(r.sent.empty()) << "a key without a name is not sent";
    EXPECT_EQ(WebRenderCommandQueue::keyFlags(0x1 | 0x2), 100663296u);
    EXPECT_EQ(WebRenderCommandQueue::keyFlags(0x4), 134217728u);
    EXPECT_EQ(WebRenderCommandQueue::keyFlags(0x8), 268435456u);
    EXPECT_EQ(WebRenderCommandQueue::keyFlags(0x10 | 0x20 | 0x100), 0u);
}

} // namespace
} // namespace svg
