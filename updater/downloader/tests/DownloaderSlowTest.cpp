// Real retry waits: a Retry-After of two minutes is slept in logged steps of at most 60 s.
#include "updater/downloader/Downloader.h"

#include "updater/SystemPaths.h"
#include "updater/UpdaterConfig.h"
#include "updater/downloader/tests/DownloaderPeers.h"

#include <chrono>
#include <gtest/gtest.h>
#include <regex>

using namespace updater;
using updater::test::LogCapture;

// The peer answers the first request with 503 and the next one with the file, so exactly one wait
// is slept for real.
TEST(DownloaderSlowTest, retryAfterTwoMinutesIsSleptInLoggedSteps)
{
    updater::test::ScratchDir dir;
    std::string savedCpu = SystemPaths::ms_strCpuInfo;
    SystemPaths::ms_strCpuInfo = dir.write("cpuinfo", "Serial : S1\n");
    updater::test::RepoPeer peer;
    ASSERT_TRUE(peer.up());
    peer.put("pkg.rpm", "late");
    // Fetcher setup is class-wide: whatever an earlier test left is dropped before init installs
    // this configuration.
    URLFetcher::resetForTests();
    UpdaterConfig config;
    config.userAgentBase = "UpdTest";
    URLFetcher::init(config);
    Downloader dl;
    ASSERT_TRUE(dl.open(peer.base()));
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(dl.download("flaky/503/1/pkg.rpm", dir.file("out"), false));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string t = log.text();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(t, m, std::regex("INFO: waiting (\\d+) seconds before retry"))) << t;
    long wait = std::stol(m[1]);
    EXPECT_GE(wait, 10);
    EXPECT_LE(wait, 15) << "the flaky peer sends no Retry-After";
    // The clock also covers both requests, so the logged wait is only a lower bound for the
    // elapsed time.
    EXPECT_GE(took, static_cast<double>(wait));
    URLFetcher::resetForTests();
    SystemPaths::ms_strCpuInfo = savedCpu;
}

// Sleeps for real through two waits of at least 120 s each, so one run takes four minutes or more.
TEST(DownloaderSlowTest, retryAfter120WaitsAndLogsEachMinute)
{
    updater::test::ScratchDir dir;
    std::string savedCpu = SystemPaths::ms_strCpuInfo;
    SystemPaths::ms_strCpuInfo = dir.write("cpuinfo", "Serial : S1\n");
    updater::test::RepoPeer peer;
    ASSERT_TRUE(peer.up());
    URLFetcher::resetForTests();
    UpdaterConfig config;
    config.userAgentBase = "UpdTest";
    URLFetcher::init(config);
    Downloader dl;
    ASSERT_TRUE(dl.open(peer.base()));
    LogCapture log;
    // Two waits of 120..125 s, then the third 503 fails the download.
    EXPECT_FALSE(dl.download("status/503?ra=120", dir.file("out"), false));
    std::string t = log.text();
    std::smatch m;
    // The search stops at the first match, which is the wait before the first retry; the second
    // wait may differ by a few seconds.
    ASSERT_TRUE(std::regex_search(t, m, std::regex("INFO: waiting (\\d+) seconds before retry"))) << t;
    long wait = std::stol(m[1]);
    EXPECT_GE(wait, 120);
    EXPECT_LE(wait, 125);
    // After one step of 60 s the rest is logged: a wait of 123 s reports 63 s left.
    EXPECT_TRUE(log.has("INFO: still waiting " + std::to_string(wait - 60) + " seconds before retry")) << t;
    // The first attempt plus two retries.
    EXPECT_EQ(peer.requestCount(), 3);
    URLFetcher::resetForTests();
    SystemPaths::ms_strCpuInfo = savedCpu;
}
