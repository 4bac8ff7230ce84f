// The config-dump tool end to end: its output is valid JSON for jq and shows what was loaded,
// with secrets masked.
#include "ConfigTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using svgrendertest::Scratch;
using svgrendertest::configDoc;

namespace {

// Runs a shell command and returns its standard output. status receives the raw value of pclose,
// not a decoded exit code, so it is only good for comparing with zero; -1 also stands for a pipe
// that could not be opened.
std::string run(const std::string& cmd, int& status)
{
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    // Reading to the end comes first, because closing the pipe early could make a command that is
    // still writing fail.
    status = pclose(p);
    return out;
}

TEST(ConfigDumpToolTest, printsTheLoadedConfigurationAsJSONForJq)
{
    Scratch dir;
    std::string main = dir.write(
        "qovconfig.xml",
        configDoc("<sources><svg:animation xlink:href='http://h/0.svg' priority='0'/>"
                  "<svg:animation xlink:href='http://h/1.svg' priority='1'/>"
                  "<svg:animation xlink:href='http://alice:srcpw99@h/none.svg'/></sources>"
                  "<player><interactivity sharedVarPSK='hunter2'/><io onTime='7:30' offTime='22'/></player>"));
    std::string streaming = dir.write("streaming.xml", "<streaming><rtmp url='rtmp://bob:rtmppw77@h/x' password='pw' "
                                                       "videoCodec='h264'/></streaming>");
    int status = 0;
    // The tool's path is a string literal joined to its neighbours, and the single quotes keep a
    // path with spaces in one argument.
    std::string json = run("'" QOV_CONFIG_DUMP "' '" + main + "' '" + streaming + "' 2>/dev/null", status);
    EXPECT_EQ(status, 0) << json;
    std::string file = dir.write("dump.json", json);
    std::string keys = run("jq -c '[.sources[].key]' '" + file + "'", status);
    EXPECT_EQ(status, 0) << json;
    // Priorities 0 and 1 become the keys -198 and -197, and the source without a priority gets
    // -99.
    EXPECT_EQ(keys, "[-198,-197,-99]\n");
    EXPECT_EQ(run("jq -r '.render.sharedVarPSK, .streaming.rtmp[0].password' '" + file + "'", status), "***\n***\n");
    // Times are normalised in the text: 7:30 gains a leading zero and the bare hour 22 becomes
    // 22:00.
    EXPECT_EQ(run("jq -r '.render.io.onOff[3].text' '" + file + "'", status), "On from 07:30 to 22:00\n");
    EXPECT_EQ(json.find("hunter2"), std::string::npos);
    // Passwords of URLs are masked as in every log line.
    EXPECT_EQ(json.find("srcpw99"), std::string::npos) << json;
    EXPECT_EQ(json.find("rtmppw77"), std::string::npos) << json;
    EXPECT_NE(json.find("alice:***@"), std::string::npos) << json;
    EXPECT_NE(json.find("bob:***@"), std::string::npos) << json;
}

TEST(ConfigDumpToolTest, aBrokenConfigurationStillDumpsButFails)
{
    Scratch dir;
    std::string main = dir.write("qovconfig.xml", "<configFile");
    int status = 0;
    std::string json = run("'" QOV_CONFIG_DUMP "' '" + main + "' 2>/dev/null", status);
    EXPECT_NE(status, 0);
    std::string file = dir.write("dump.json", json);
    // The failed run must still print something jq can parse, so the flag is read from the dump
    // itself.
    EXPECT_EQ(run("jq -r '.isConfigFile' '" + file + "'", status), "false\n");
}

} // namespace
