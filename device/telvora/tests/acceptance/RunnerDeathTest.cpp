// A runner ended from outside (a time-out's SIGTERM, then SIGKILL) takes its children with it:
// the player, the peer servers and what a case's shell-line peer started, none left running.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A process as /proc shows it: its parent, its name, when it started (ticks since boot, so that a
// number used again is not taken for it) and whether it has ended but is not yet reaped.
struct Proc {
    pid_t ppid = 0;
    std::string comm;
    unsigned long long start = 0;
    bool zombie = false;
};

bool readProc(pid_t pid, Proc& p)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    p.comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field)
        fields.push_back(field);
    // From the state on: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice threads itrealvalue starttime.
    if (fields.size() < 20)
        return false;
    p.zombie = fields[0] == "Z" || fields[0] == "X";
    p.ppid = std::stoi(fields[1]);
    p.start = std::stoull(fields[19]);
    return true;
}

// Every process below `root`, by pid.
std::map<pid_t, Proc> descendants(pid_t root)
{
    std::map<pid_t, Proc> all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        Proc p;
        if (readProc(std::stoi(name), p))
            all[std::stoi(name)] = p;
    }
    std::map<pid_t, Proc> below;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, p] : all)
            if ((p.ppid == root || below.count(p.ppid)) && !below.count(pid)) {
                below[pid] = p;
                grew = true;
            }
    }
    return below;
}

bool stillRuns(pid_t pid, const Proc& was)
{
    Proc now;
    return readProc(pid, now) && now.start == was.start && !now.zombie;
}

// The folder's immutable attribute (chattr +i); false too when it cannot be read.
bool immutable(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool got = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    return got && (flags & FS_IMMUTABLE_FL) != 0;
}

class RunnerDeathTest : public ::testing::TestWithParam<int> {};

TEST_P(RunnerDeathTest, leavesNoChildRunning)
{
    char templ[] = "/tmp/runner-killed-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string keep = std::string(templ) + "/scratch";
    const pid_t runner = fork();
    if (runner == 0) {
        const int out = open((std::string(templ) + "/runner.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execl(QOV_ACCEPTANCE_RUNNER, QOV_ACCEPTANCE_RUNNER, "--keep", keep.c_str(), QOV_RUNNER_KILLED_CASE,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(runner, 0);
    // Until the player and the shell-line peer's own process run (the peers start first). A
    // bound against a runner that never gets there, not a speed check.
    std::map<pid_t, Proc> seen;
    bool player = false, sleeper = false, locked = false;
    const std::string cache = keep + "/cache";
    for (int i = 0; i < 3000 && !(player && sleeper && locked); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& [pid, p] : descendants(runner))
            seen.emplace(pid, p);
        player = std::any_of(seen.begin(), seen.end(), [](const auto& e) { return e.second.comm == "telvora"; });
        sleeper = std::any_of(seen.begin(), seen.end(), [](const auto& e) { return e.second.comm == "sleep"; });
        locked = immutable(cache);
        int st;
        if (waitpid(runner, &st, WNOHANG) == runner)
            FAIL() << "the runner ended before its player ran";
    }
    ASSERT_TRUE(player && sleeper) << "the player and the peers did not start";
    ASSERT_TRUE(locked) << "the cache was not made immutable";
    for (const auto& [pid, p] : descendants(runner))
        seen.emplace(pid, p);

    kill(runner, GetParam());
    int st;
    waitpid(runner, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == GetParam());

    // Each child ends as soon as the kernel delivers its death signal; 30 s is a bound against
    // one that never ends.
    std::vector<std::string> left;
    for (int i = 0; i < 300; ++i) {
        left.clear();
        for (const auto& [pid, p] : seen)
            if (stillRuns(pid, p))
                left.push_back(std::to_string(pid) + " " + p.comm);
        if (left.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string names;
    for (const std::string& l : left)
        names += "\n  " + l;
    EXPECT_TRUE(left.empty()) << "still running after the runner's end:" << names;
    // The undo runs once the runner is gone; 30 s bound it as above.
    for (int i = 0; i < 300 && immutable(cache); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(immutable(cache)) << "the cache stays immutable after the runner's end";
    for (const auto& [pid, p] : seen)
        if (stillRuns(pid, p))
            kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(templ, ec);
    EXPECT_FALSE(ec) << "the runner's folder cannot be removed: " << ec.message();
    if (ec)
        std::system(("chattr -R -i '" + std::string(templ) + "' && rm -rf '" + std::string(templ) + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, RunnerDeathTest, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGTERM ? "sigterm" : "sigkill");
                         });

} // namespace
