// A video given as the content loops on the headless output for 50 passes and its resident size
// stays within 15 % of what the first pass took. Each pass used to open the file anew: a second
// decoder and its ring of pictures while the first still had recorded frames to show, and what
// the heap got back of them stayed with it (a 1 s 720p60 clip: 213 MB in the first pass, 353 MB
// after 50; a 5 s 1080p60 clip: 233 MB, then 390 MB at every loop point and 650 MB after 9).
#include "TelvoraTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

using namespace telvoratest;

namespace {

constexpr int kClipSeconds = 2;
constexpr int kLoops = 50;
// The held size may exceed the first pass's by this share.
constexpr double kHeldShare = 0.15;
// A hang guard, not a speed check: sanitizer builds play slower than real time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kGuardSeconds = 1200;
#else
constexpr int kGuardSeconds = 400;
#endif

long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

} // namespace

TEST(TelvoraContentLoopSlowTest, aVideoLoopedFiftyTimesHoldsTheResidentSizeOfItsFirstPass)
{
    Scratch dir;
    const std::string clip = dir.file("clip.mp4");
    // 720p60 H.264 with AAC: big enough pictures that a second ring of them shows.
    const Outcome made = run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=60 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000 -t " +
                             std::to_string(kClipSeconds) +
                             " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest " + quote(clip) +
                             " < /dev/null");
    ASSERT_EQ(made.status, 0) << "ffmpeg could not make the clip";
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n");

    const std::string seconds = std::to_string(kClipSeconds * kLoops + 1);
    const std::string content = "file://" + clip;
    std::vector<std::string> argv = {QOV_TELVORA, "-no-switch", "-initialDir", dir.path(), "-dis", "headless",
                                     "-dur",      seconds,      "-content",    content,    dir.file("cfg.xml")};
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = dir.file("player.log");
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const std::string cwd = dir.path();
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);

    // Resident size every 50 ms with the time since the start.
    std::vector<std::pair<double, long>> samples;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (t > kGuardSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the player did not end within " << kGuardSeconds << " s";
        }
        const long kib = residentKiB(pid);
        if (kib > 0)
            samples.emplace_back(t, kib);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(log);
    const double total = samples.empty() ? 0 : samples.back().first;
    ASSERT_GT(total, kClipSeconds * kLoops * 0.9) << "the player ended early:\n" << readFile(log);

    // The first pass: from the start to the clip's end (the start-up inside it). Held: the last
    // ten passes.
    long first = 0, held = 0;
    for (const auto& [t, kib] : samples) {
        if (t < kClipSeconds)
            first = std::max(first, kib);
        if (t > total - 10 * kClipSeconds)
            held = std::max(held, kib);
    }
    ASSERT_GT(first, 0);
    EXPECT_LE(double(held), double(first) * (1 + kHeldShare))
        << "first pass " << first / 1024 << " MiB, last ten passes up to " << held / 1024 << " MiB";
}
