#include "cloudtether/src/JsonObjectOutput.h"

#include "cloudtether/src/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using cttest::GLog;
using cttest::ScratchDir;

namespace {

std::string compact(JsonObjectOutput& out)
{
    out.pretty = false;
    return out;
}

} // namespace

TEST(JsonObjectOutputTest, writesMembersOfEveryKindInOrder)
{
    JsonObjectOutput out;
    out.addProperty("s", "text \"q\"");
    out.addProperty("null", static_cast<const char*>(nullptr));
    out.addProperty("t", true);
    out.addProperty("i", int64_t{-7});
    out.addProperty("b64", "\x00\xff\x10", 3);
    out.addProperty("empty", "", 0);
    out.addProperty("nobytes", static_cast<const void*>(nullptr), 0);
    out.addObjectProperty("o");
    out.addProperty("x", false);
    out.finishObjectProperty();
    out.addArrayProperty("a");
    out.addValue(int64_t{1});
    out.addValue("two");
    out.addObjectArrayElement();
    out.addProperty("k", "v");
    out.finishObjectArrayElement();
    out.finishArrayProperty();
    JsonNodePtr node(json_from_string("[1,{\"z\":null}]", nullptr));
    out.setMemberName("node");
    out.addValue(node);
    EXPECT_FALSE(node);
    out.finish();
    ASSERT_FALSE(out.failed());
    EXPECT_EQ(compact(out), R"({"s":"text \"q\"","null":null,"t":true,"i":-7,"b64":"AP8Q","empty":"","nobytes":null,)"
                            R"("o":{"x":false},"a":[1,"two",{"k":"v"}],"node":[1,{"z":null}]})");
}

TEST(JsonObjectOutputTest, emptyObjectAndSecondFinishAreFine)
{
    JsonObjectOutput out;
    out.finish();
    out.finish();
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(compact(out), "{}");
}

TEST(JsonObjectOutputTest, unfinishedOrFailedWritersGiveNoText)
{
    ScratchDir dir;
    JsonObjectOutput open;
    open.addProperty("a", true);
    EXPECT_EQ(static_cast<std::string>(open), "");
    size_t n = 99;
    EXPECT_EQ(open.toString(&n), nullptr);
    EXPECT_EQ(n, 0u);
    std::string error;
    EXPECT_FALSE(open.save(dir.file("x.json"), &error));
    EXPECT_EQ(error, "bad JsonObjectOutput state");

    GLog log; // json-glib reports the refused step as a critical
    JsonObjectOutput late;
    late.finish();
    late.addProperty("after", true);
    EXPECT_TRUE(late.failed());
    EXPECT_EQ(static_cast<std::string>(late), "");
    EXPECT_GE(log.count("CRITICAL"), 1u);
}

TEST(JsonObjectOutputTest, prettyTextSpansLinesAndTheStreamEndsIt)
{
    JsonObjectOutput out;
    out.addProperty("a", int64_t{1});
    out.addProperty("b", "x");
    out.finish();
    std::ostringstream pretty;
    pretty << out;
    EXPECT_EQ(pretty.str(), "{\n  \"a\" : 1,\n  \"b\" : \"x\"\n}\n");
    out.pretty = false;
    std::ostringstream flat;
    flat << out;
    EXPECT_EQ(flat.str(), "{\"a\":1,\"b\":\"x\"}");
}

TEST(JsonObjectOutputTest, saveReplacesTheFileAndReportsWriteErrors)
{
    ScratchDir dir;
    JsonObjectOutput out;
    out.addProperty("k", "v");
    out.finish();
    out.pretty = false;
    std::string path = dir.write("out.json", "old contents that are longer");
    ASSERT_TRUE(out.save(path));
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "{\"k\":\"v\"}");
    std::string error;
    EXPECT_FALSE(out.save(dir.file("no/such/dir.json"), &error));
    EXPECT_FALSE(error.empty());
}
