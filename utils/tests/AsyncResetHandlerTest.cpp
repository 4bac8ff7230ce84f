#include "utils/AsyncResetHandler.h"

#include "utils/qovlog.h"

#include <gtest/gtest.h>
#include <log4cxx/logmanager.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

bool exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Polls for a file for at most five seconds.
bool waitForFile(const char* path)
{
    for (int i = 0; i < 500 && !exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exists(path);
}

} // namespace

TEST(AsyncResetHandlerTest, resetRequestReopensTheLogFiles)
{
    char oldCwd[PATH_MAX];
    ASSERT_TRUE(getcwd(oldCwd, sizeof oldCwd));
    char tmpl[] = "/tmp/asyncresettest.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    ASSERT_EQ(chdir(tmpl), 0);
    ASSERT_TRUE(qovlog::configureDefault());
    {
        qovlog::AsyncResetHandler handler;
        EXPECT_EQ(handler.name(), "AsyncResetHandler");
        ASSERT_TRUE(handler.start());
        ASSERT_EQ(rename("log/player.log", "log/player.log.old"), 0);
        handler.send(qovlog::AsyncResetHandler::Stop); // only wakes the thread
        handler.reset();
        EXPECT_TRUE(waitForFile("log/player.log"));
        ASSERT_EQ(rename("log/player.log", "log/player.log.old2"), 0);
        handler.flush();
        EXPECT_TRUE(waitForFile("log/player.log"));
        QOVLOG_INFO(qovlog::getLogger("qov.test.async"), "after the reset");
    } // the destructor stops and joins the thread
    std::ifstream in("log/player.log");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("qov.test.async       - after the reset\n"), std::string::npos) << ss.str();
    log4cxx::LogManager::resetConfiguration();
    EXPECT_EQ(chdir(oldCwd), 0);
    (void)!system((std::string("rm -rf '") + tmpl + "'").c_str());
}

TEST(AsyncResetHandlerTest, unstartedHandlerIsDestroyedQuietly)
{
    char oldCwd[PATH_MAX];
    ASSERT_TRUE(getcwd(oldCwd, sizeof oldCwd));
    char tmpl[] = "/tmp/asyncresettest.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    ASSERT_EQ(chdir(tmpl), 0);
    ASSERT_TRUE(qovlog::configureDefault());
    ASSERT_EQ(rename("log/player.log", "log/player.log.old"), 0);
    {
        qovlog::AsyncResetHandler handler;
        // Nobody reads: the bytes stay in the pipe, and once it is full further ones are
        // dropped instead of blocking the sender.
        for (int i = 0; i < 100000; ++i)
            handler.reset();
        handler.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(exists("log/player.log")) << "no thread ran a reset";
    } // and the destructor neither blocks nor runs what is queued
    EXPECT_FALSE(exists("log/player.log"));
    log4cxx::LogManager::resetConfiguration();
    EXPECT_EQ(chdir(oldCwd), 0);
    (void)!system((std::string("rm -rf '") + tmpl + "'").c_str());
}
