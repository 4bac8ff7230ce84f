// The fsm-run tool on the display fixture: what it prints, and how it takes bad input.
#include "device/comportfsm/tests/PtyPeers.h"
#include "device/resac/tests/TestDirs.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

namespace {

struct ToolRun {
    std::string out;
    int status = -1;
};

// The tool's stdout and stderr together (through a file in a scratch folder), and its exit status.
ToolRun fsmRun(const std::string& arguments)
{
    ScratchDir dir;
    ToolRun r;
    const std::string output = dir.file("out");
    const int status = shell(std::string(QOV_FSM_RUN) + " " + arguments + " >" + output + " 2>&1");
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = qovtest::fileText(output);
    return r;
}

const std::string kDisplay = std::string(QOV_TEST_DATA) + "/display.xml";

TEST(FsmRunTest, powerOnPrintsTheBytesSentThenTheReports)
{
    const ToolRun r = fsmRun(kDisplay + " --cmd PowerOn --bytes 06 --level warning");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sent COM1: 02 50 31 31 b2 03\n"
                     "report 7 COM1: &#x6;\n"
                     "report 9 COM1: Updating shared variable 'display.power' to '1'\n"
                     "report 0 COM1: event 'textInput' at time=1704067200.000000 ( data='PowerOn done' )\n");
}

TEST(FsmRunTest, pingPrintsTheReportsAndTheMachineLog)
{
    const ToolRun r = fsmRun(kDisplay + " --cmd Ping --bytes 4f4b0d");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("sent COM1: 50 49 4e 47 0d\nreport 7 COM1: OK&#xD;\n"
                         "report 0 COM1: event 'textInput' at time=1704067200.000000 ( data='OK' )\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("log +0.000 trace [ping] Ping Receiving character code 0D (?).\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("log +0.000 trace [ping] Ping Taking transition 'pong'.\n"), std::string::npos) << r.out;
}

TEST(FsmRunTest, timersRunOnTheToolsClock)
{
    const ToolRun r = fsmRun(kDisplay + " --cmd Query --level error");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sent COM1: 02 51 31 03\nlog +2.000 error [query] Query no status\n");
    // Bytes that fit nothing are noise and show as such, control bytes escaped.
    const ToolRun noise = fsmRun(kDisplay + " --bytes 007f --level trace");
    EXPECT_NE(noise.out.find("report 7 COM1: &#x0;&#x7F;\n"), std::string::npos) << noise.out;
    EXPECT_NE(noise.out.find("Setting variable '$IGNORED' to '&#x0;'"), std::string::npos) << noise.out;
}

TEST(FsmRunTest, badInput)
{
    const std::string bad = "/proc/self/cwd/no-such-protocol.xml";
    ToolRun r = fsmRun(bad);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("fsm-run: cannot read"), std::string::npos) << r.out;
    // A protocol that fails to parse: the parser's text, no machine run.
    r = fsmRun(std::string(QOV_TEST_DATA) + "/display-peer.py");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("fsm-run: parse error", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("sent"), std::string::npos) << r.out;
    // A pair that is not hex is reported and dropped; the rest arrives.
    r = fsmRun(kDisplay + " --cmd PowerOn --bytes 'zz 06 1' --level warning");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("fsm-run: 'zz' at offset 0 of --bytes is not a hex byte, dropped\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("fsm-run: '1' at offset 6 of --bytes is not a hex byte, dropped\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("report 0 COM1: event 'textInput'"), std::string::npos) << r.out;
    r = fsmRun(kDisplay + " --level loud");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("usage: fsm-run"), std::string::npos);
    r = fsmRun(kDisplay + " --arg 1");
    EXPECT_EQ(r.status, 2);
}

} // namespace
