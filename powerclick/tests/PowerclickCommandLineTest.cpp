// The program's command line: usage text, option errors and their exit statuses.
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// `status` is the program's exit status and `out` its standard error alone.
struct Result {
    int status;
    std::string out;
};

// Runs the program with fixed arguments; stdout and stderr separated by "|".
Result runTool(const std::string& args)
{
    // The order of the redirections matters: stderr is first pointed at the pipe, then stdout
    // alone is discarded. The echo appends the exit status after a bar.
    std::string cmd = std::string(QOV_POWERCLICK_BIN) + " " + args + " 2>&1 1>/dev/null; echo \"|$?\"";
    Result r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 512> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    pclose(p);
    // The last bar is the echo's, even if the program printed one itself. For "invalid option
    // 'x'\n|1\n" the status is 1 and the text before the bar remains.
    auto bar = r.out.rfind('|');
    r.status = std::stoi(r.out.substr(bar + 1));
    r.out.resize(bar);
    return r;
}

TEST(PowerclickCommandLineTest, helpPrintsTheUsageOnStandardOutput)
{
    // Without a redirection popen reads standard output only, so usage text sent to stderr would
    // fail the comparison.
    std::string cmd = std::string(QOV_POWERCLICK_BIN) + " -h";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 512> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    int st = pclose(p);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(out, "powerclick: [-h] [-k] [-d] [-n] [-F] [-C <cmd>] [-R <cmd>]\n"
                   "System input events handler.\n"
                   "Options:\n"
                   "  -h\t\tShow this message and exit.\n"
                   "  -k\t\tKill running instances and exit.\n"
                   "  -d\t\tLog debug messages.\n"
                   "  -n\t\tDry-run, skip any actions.\n"
                   "  -F\t\tStay in the foreground, do not daemonize.\n"
                   "  -C <cmd>\tCommand to do a restart in recovery console.\n"
                   "  -R <cmd>\tCommand to do a restart with reset to factory defaults.\n");
}

TEST(PowerclickCommandLineTest, optionErrorsAreLoggedWithStatusOne)
{
    struct {
        const char* args;
        const char* err;
    } cases[] = {
        {"-x", "invalid option 'x'\n"},
        {"-C", "missing argument for option 'C'\n"},
        {"-F -R", "missing argument for option 'R'\n"},
    };
    for (auto& c : cases) {
        // The whole of stderr is compared, so an additional message fails the case as well.
        Result r = runTool(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, c.err) << c.args;
    }
}

TEST(PowerclickCommandLineTest, foregroundWithoutInputDevicesFolderFails)
{
    // With the directory present the program could get past this error and stay in its poll loop,
    // and the test would hang.
    if (access("/dev/input", F_OK) == 0)
        GTEST_SKIP() << "this machine has /dev/input";
    Result r = runTool("-F -n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "failed to open directory /dev/input: No such file or directory\n");
}

TEST(PowerclickCommandLineTest, killWithoutARunningInstanceFails)
{
    // -k acts on a real running instance, so the test stays away when a pid file exists.
    if (access(("/var/run/powerclick.pid"), F_OK) == 0)
        GTEST_SKIP() << "an instance may be running";
    Result r = runTool("-k");
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 matches only at the start; the reason after the prefix
    // is left open.
    EXPECT_EQ(r.out.rfind("failed to kill daemon: ", 0), 0u) << r.out;
}

} // namespace
