// The hook program's command line and how its exit maps to the driver's results.
#include "updater/install/Hooks.h"

#include "updater/SystemPaths.h"
#include "updater/tests/LogCapture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;

namespace {

class HooksTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string saved;
    void SetUp() override { saved = SystemPaths::ms_strHookProgram; }
    void TearDown() override { SystemPaths::ms_strHookProgram = saved; }
    // Installs a shell script that appends its arguments to the calls file and then runs body, so
    // a test controls the exit and can read back the command line.
    void hook(const std::string& body)
    {
        std::string path = dir.write("hook", "#!/bin/sh\necho \"$*\" >> '" + dir.file("calls") + "'\n" + body + "\n");
        chmod(path.c_str(), 0755);
        SystemPaths::ms_strHookProgram = path;
    }
    std::string calls() const
    {
        std::ifstream in(dir.file("calls"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

} // namespace

TEST_F(HooksTest, theHookGetsItsNameTheVersionAndTheExtraArguments)
{
    hook("exit 0");
    LogCapture log;
    EXPECT_EQ(runHook("update", {"2", "5", "3", "no-stop"}), 0);
    // The updater's version comes right after the hook name, before the extra arguments; hooks
    // that read their arguments by position depend on this order.
    EXPECT_EQ(calls(), "update 1.19 2 5 3 no-stop\n");
    EXPECT_TRUE(log.has("INFO: running update hook"));
}

// A normal nonzero exit gives -2 whatever its code, and death by a signal gives 1, so the driver
// can tell a failing hook from an interrupted one.
TEST_F(HooksTest, exitsMapToDoneFailedAndInterrupted)
{
    struct {
        const char* body;
        int want;
        const char* line;
    } cases[] = {{"exit 3", -2, "ERROR: hook failed (exit code 3)"},
                 {"kill -KILL $$", 1, "ERROR: hook was interrupted"},
                 {"exit 0", 0, ""}};
    for (const auto& c : cases) {
        hook(c.body);
        // A fresh capture for each case keeps a line logged by an earlier one from satisfying the
        // check.
        LogCapture log;
        EXPECT_EQ(runHook("download"), c.want) << c.body;
        if (c.line[0]) {
            EXPECT_TRUE(log.has(c.line)) << log.text();
        }
    }
}

TEST_F(HooksTest, aMissingHookProgramNeverStopsTheUpdate)
{
    SystemPaths::ms_strHookProgram = dir.file("no-such-hook");
    LogCapture log;
    EXPECT_EQ(runHook("init"), 0);
    EXPECT_TRUE(log.has("WARNING: failed starting hook, continuing anyways"));
    // Present but not executable is the same.
    dir.write("no-such-hook", "#!/bin/sh\nexit 1\n");
    // Had the script run, its exit 1 would have given -2; the 0 shows that it was never started.
    EXPECT_EQ(runHook("init"), 0);
}
