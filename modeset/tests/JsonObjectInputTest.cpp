/*
 * Checks how JsonObjectInput reads typed values, nodes and base64 data from JSON, and which error
 * text it keeps when a read fails. Most tests parse the same document, kDoc, into a fresh input,
 * because an input keeps only its first error. Reads apply to the current context, which starts at
 * the root, moves down with openMemberChild and openElementChild, and moves back with the matching
 * close calls. Two tests also capture GLib's log, since some faults show up only as warnings
 * there.
 */
#include "modeset/JsonObjectInput.h"

#include "modeset/tests/GlibLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// The three keys lie around a length of 32 bytes: exact, one short and one over. The last line
// holds names that would break or redirect a JSON path; the object "a" with its own "name" is the
// decoy such a path would reach.
const char kDoc[] = R"({
  "name": "box", "flag": true, "count": 300, "ratio": 1.5, "obj": {"a": 1}, "list": ["x", 2],
  "key32": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
  "key31": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==",
  "key33": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g",
  "junk": "@@@@", "empty": "",
  "displays": [{"mode": 0}, {"mode": 1}, {"mode": {"type": "cvt"}}],
  "it's": {"v": "quoted"}, "a']['name": "injected", "a": {"name": "wrong"}
})";

} // namespace

TEST(JsonObjectInputTest, readsTypedMembers)
{
    JsonObjectInput in(kDoc, -1);
    std::string s;
    bool b = false;
    int i = 0;
    double d = 0;
    unsigned char u8 = 0;
    EXPECT_TRUE(in.readMember("name", &s, true));
    EXPECT_TRUE(in.readMember("flag", &b, true));
    EXPECT_TRUE(in.readMember("count", &i, true));
    EXPECT_TRUE(in.readMember("ratio", &d, true));
    EXPECT_TRUE(in.readMember("count", &u8, true));
    EXPECT_EQ(s, "box");
    EXPECT_TRUE(b);
    EXPECT_EQ(i, 300);
    EXPECT_EQ(d, 1.5);
    // 300 is 0x12c, so the low byte 0x2c, which is 44, remains; the read still counts as a
    // success.
    EXPECT_EQ(u8, 300 & 0xff) << "integers are truncated to the width of the type";
    EXPECT_EQ(in.getError(), nullptr);
}

TEST(JsonObjectInputTest, missingOptionalMemberFailsSilentlyAndRequiredOneRecordsItsName)
{
    JsonObjectInput in(kDoc, -1);
    // A value set beforehand shows that neither failed read touches the output.
    std::string s = "kept";
    EXPECT_FALSE(in.readMember("nothere", &s, false));
    EXPECT_EQ(in.getError(), nullptr);
    // Both reads return false; the last argument decides only whether the missing member is
    // recorded as an error.
    EXPECT_FALSE(in.readMember("nothere", &s, true));
    EXPECT_STREQ(in.getError(), "missing member 'nothere'");
    EXPECT_EQ(s, "kept");
}

TEST(JsonObjectInputTest, onlyTheFirstErrorIsKept)
{
    JsonObjectInput in(kDoc, -1);
    std::string s;
    // The member exists but has the wrong type. The next read fails as well, yet must not replace
    // this message.
    EXPECT_FALSE(in.readMember("obj", &s, true));
    EXPECT_FALSE(in.readMember("nothere", &s, true));
    EXPECT_STREQ(in.getError(), "member 'obj' does not hold a string");
}

TEST(JsonObjectInputTest, errorTextsOfEachRead)
{
    struct Case {
        const char* what;
        std::function<bool(JsonObjectInput&)> read;
        const char* error;
    };
    std::string s;
    bool b;
    int i;
    unsigned char key[32];
    std::vector<unsigned char> bytes;
    // Each row makes one failing read and gives the exact text it records. An array where an
    // object is expected, or the reverse, is reported as "no node", while a plain value is named
    // by its type, as in "String".
    const Case cases[] = {
        {"string from object", [&](auto& in) { return in.readMember("obj", &s, true); },
         "member 'obj' does not hold a string"},
        {"bool from object", [&](auto& in) { return in.readMember("obj", &b, true); },
         "member 'obj' does not hold a value"},
        {"int from array", [&](auto& in) { return in.readMember("list", &i, true); },
         "member 'list' does not hold a value"},
        {"base64 too short", [&](auto& in) { return in.readMember("key31", key, 32, true); },
         "member 'key31' is not valid base64 or has wrong length"},
        {"base64 too long", [&](auto& in) { return in.readMember("key33", key, 32, true); },
         "member 'key33' is not valid base64 or has wrong length"},
        {"base64 of a number", [&](auto& in) { return in.readMember("count", key, 32, true); },
         "member 'count' does not hold a string"},
        {"base64 garbage", [&](auto& in) { return in.readMember("junk", &bytes, true); },
         "member 'junk' is not valid base64"},
        {"element beyond the end",
         [&](auto& in) {
             in.openMemberChild("list", true);
             // The list has two elements, so 1 is the last valid index.
             return in.readElement(5, &s, true);
         },
         "array element 5 is out of bounds"},
        {"element not a string",
         [&](auto& in) {
             in.openMemberChild("list", true);
             // Element 1 is the number 2, and a string read does not convert it.
             return in.readElement(1, &s, true);
         },
         "array element 1 does not hold a string"},
        {"member of an array",
         [&](auto& in) {
             in.openMemberChild("list", true);
             return in.readMember("x", &s, true);
         },
         "expected object in JSON but got no node"},
        {"array length of an object", [&](auto& in) { return in.getArrayLength() != 0; },
         "expected array in JSON but got no node"},
        {"element of a string",
         [&](auto& in) {
             // Opening a member that holds a string records no error; the type is checked only
             // when an element is read, so the text comes from there.
             in.openMemberChild("name", true);
             return in.readElement(0, &s, true);
         },
         "expected array in JSON but got String"},
    };
    for (const auto& c : cases) {
        // A new input for every row: with a shared one, each later row would still show the first
        // row's error.
        JsonObjectInput in(kDoc, -1);
        EXPECT_FALSE(c.read(in)) << c.what;
        EXPECT_STREQ(in.getError(), c.error) << c.what;
    }
}

TEST(JsonObjectInputTest, stringMemberReadAsBoolOrNumberUsesJsonGlibConversion)
{
    JsonObjectInput in(kDoc, -1);
    // Start values that differ from the results, so that false and 0 must have been written by the
    // reads: json-glib gives these for a string asked for as a boolean or an integer.
    bool b = true;
    int i = 7;
    EXPECT_TRUE(in.readMember("name", &b, true));
    EXPECT_TRUE(in.readMember("name", &i, true));
    EXPECT_FALSE(b);
    EXPECT_EQ(i, 0);
}

TEST(JsonObjectInputTest, base64OfTheRightLengthIsCopiedAndAWrongOneLeavesTheOutputAlone)
{
    JsonObjectInput in(kDoc, -1);
    unsigned char key[32];
    // A fill pattern that shows any byte written by the failed read, even a partial copy.
    memset(key, 0xee, sizeof key);
    EXPECT_FALSE(in.readMember("key31", key, 32, true));
    for (unsigned char c : key)
        EXPECT_EQ(c, 0xee);
    JsonObjectInput in2(kDoc, -1);
    ASSERT_TRUE(in2.readMember("key32", key, 32, true));
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(key[k], k);
    // Filled beforehand, so the vector can end up empty only if the read replaces its contents.
    std::vector<unsigned char> bytes{1, 2, 3};
    ASSERT_TRUE(in2.readMember("empty", &bytes, true));
    EXPECT_TRUE(bytes.empty());
}

TEST(JsonObjectInputTest, readDataBase64NeedsTheExactLength)
{
    unsigned char out[3] = {};
    EXPECT_TRUE(read_data_base64("", out, 0));
    // Four base64 characters without padding carry 24 bits, which is three bytes. The same text is
    // refused for a length of 2, so the data is never cut to fit.
    EXPECT_TRUE(read_data_base64("AQID", out, 3));
    EXPECT_EQ(out[2], 3);
    EXPECT_FALSE(read_data_base64("AQID", out, 2));
    // The asterisk is not in the base64 alphabet; the length alone would have matched.
    EXPECT_FALSE(read_data_base64("AQ*D", out, 3));
}

TEST(JsonObjectInputTest, contextsCarryTheirPathsAndNodeReadsFindTheChild)
{
    // Leaving a top-level member walks back to the root: with a freed root, json-glib complains.
    GlibLogCapture capture;
    JsonObjectInput in(kDoc, -1);
    EXPECT_EQ(in.currentPath(), "$");
    ASSERT_TRUE(in.openMemberChild("displays", true));
    EXPECT_EQ(in.getArrayLength(), 3u);
    ASSERT_TRUE(in.openElementChild(2, true));
    // Each open adds one step to the path: a quoted name for a member, a bare index for an
    // element.
    EXPECT_EQ(in.currentPath(), "$['displays'][2]");
    JsonNodePtr mode;
    ASSERT_TRUE(in.readMember("mode", mode, true));
    ASSERT_TRUE(JSON_NODE_HOLDS_OBJECT(mode.get()));
    EXPECT_STREQ(json_object_get_string_member(json_node_get_object(mode.get()), "type"), "cvt");
    // The path is taken from the current context, here element 2 of displays, and not from the
    // root. The result goes into a JsonNodePtr, which releases it.
    JsonNodePtr byPath(in.getRelativeNode("['mode']"));
    ASSERT_TRUE(byPath);
    // Compared by content, as the two reads need not give the same node object.
    EXPECT_TRUE(json_node_equal(byPath.get(), mode.get()));
    // Closes run in the reverse order of the opens. After this one the context is the displays
    // array again, which the element read below needs.
    in.closeElementChild();
    JsonNodePtr first;
    ASSERT_TRUE(in.readElement(0, first, true));
    EXPECT_TRUE(JSON_NODE_HOLDS_OBJECT(first.get()));
    in.closeMemberChild();
    EXPECT_EQ(in.currentPath(), "$");
    EXPECT_EQ(in.getError(), nullptr);
    EXPECT_EQ(capture.joined(), "");
}

TEST(JsonObjectInputTest, memberNamesWithQuotesOrBracketsReadTheirOwnNode)
{
    JsonObjectInput in(kDoc, -1);
    JsonNodePtr node;
    // The name holds the quote that delimits a path step, so this works only if the member is
    // looked up by its name.
    ASSERT_TRUE(in.readMember("it's", node, true));
    ASSERT_TRUE(JSON_NODE_HOLDS_OBJECT(node.get()));
    EXPECT_STREQ(json_object_get_string_member(json_node_get_object(node.get()), "v"), "quoted");
    // As a path this name would select $['a']['name'].
    ASSERT_TRUE(in.readMember("a']['name", node, true));
    EXPECT_STREQ(json_node_get_string(node.get()), "injected");
    // Opening a child must cope with the same name, and reads inside it must find its members.
    ASSERT_TRUE(in.openMemberChild("it's", true));
    std::string v;
    EXPECT_TRUE(in.readMember("v", &v, true));
    EXPECT_EQ(v, "quoted");
    EXPECT_EQ(in.getError(), nullptr);
}

TEST(JsonObjectInputTest, parseFailuresAndEmptyInputsAreTheFirstError)
{
    {
        JsonObjectInput in("{", -1);
        // A search from position 0 that finds the text at 0 means "starts with"; the rest is the
        // parser's own wording and is left open.
        EXPECT_EQ(std::string(in.getError()).rfind("failed to parse JSON from data buffer: ", 0), 0u);
        std::string s;
        // Without a document every read fails, and the parse error stays the one reported.
        EXPECT_FALSE(in.readMember("x", &s, true));
        EXPECT_EQ(std::string(in.getError()).rfind("failed to parse JSON from data buffer: ", 0), 0u);
    }
    {
        JsonObjectInput in("", -1);
        EXPECT_STREQ(in.getError(), "JSON data buffer is empty");
    }
    {
        // The constructor with a single string takes a file path, not JSON text.
        JsonObjectInput in("/nonexistent/file.json");
        EXPECT_EQ(std::string(in.getError()).rfind("failed to parse JSON from file /nonexistent/file.json: ", 0), 0u);
    }
}

TEST(JsonObjectInputTest, nullRootRaisesTheAssertionWarningAndRecordsNothing)
{
    GlibLogCapture capture;
    // The cast picks the constructor for a node; a bare nullptr would fit the file path as well.
    // The capture is created first, so that it also sees warnings raised during construction.
    JsonObjectInput in(static_cast<JsonNode*>(nullptr));
    EXPECT_EQ(in.getError(), nullptr);
    EXPECT_FALSE(in.checkIsObject());
    // An assertion that stops the test, because the next line reads the first entry.
    ASSERT_FALSE(capture.entries.empty());
    EXPECT_NE(capture.entries[0].message.find("!!jroot"), std::string::npos);
}

TEST(JsonObjectInputTest, readingGoesOnAfterAFailedRead)
{
    JsonObjectInput in(kDoc, -1);
    std::string s;
    EXPECT_FALSE(in.readMember("obj", &s, true));
    // A recorded error does not block later reads, so a read that succeeds says nothing about
    // those before it; getError() does.
    EXPECT_TRUE(in.readMember("name", &s, true));
    EXPECT_EQ(s, "box");
}
