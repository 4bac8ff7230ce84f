#include "updater/SignalRegistry.h"

#include "updater/Logger.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace updater;

namespace {

// Runs body in a forked child (the registry is process-wide) and returns its wait status.
template <typename F> int inChild(F body)
{
    pid_t pid = fork();
    if (pid == 0) {
        Logger::instance().setStderr(false);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST(SignalRegistryTest, recordsTheFirstTerminationSignalOnly)
{
    int st = inChild([] {
        if (!initSignalHandlers() || terminationRequested())
            return 10;
        raise(SIGTERM);
        raise(SIGINT);
        return terminationRequested() && recordedSignal() == SIGTERM ? 0 : 11;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(SignalRegistryTest, enabledTerminationSignalsEndTheProcess)
{
    int st = inChild([] {
        if (!initSignalHandlers() || !setTerminationSignals(true))
            return 10;
        raise(SIGTERM);
        return 11;
    });
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
}

TEST(SignalRegistryTest, disablingAgainCatchesThem)
{
    int st = inChild([] {
        if (!initSignalHandlers() || !setTerminationSignals(true) || !setTerminationSignals(false))
            return 10;
        raise(SIGQUIT);
        return recordedSignal() == SIGQUIT ? 0 : 11;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(SignalRegistryTest, ignoredSighupStaysIgnoredWhenTerminationSignalsAreEnabled)
{
    int st = inChild([] {
        if (!initSignalHandlers() || !ignoreSighup() || !isSignalIgnored(SIGHUP) || !ignoreSighup())
            return 10;
        if (!setTerminationSignals(true))
            return 11;
        raise(SIGHUP);
        if (terminationRequested())
            return 12;
        return isSignalIgnored(SIGHUP) ? 0 : 13;
    });
    ASSERT_TRUE(WIFEXITED(st)) << "SIGHUP ended the child";
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(SignalRegistryTest, sigpipeIsIgnored)
{
    int st = inChild([] {
        if (!initSignalHandlers())
            return 10;
        raise(SIGPIPE);
        return terminationRequested() ? 11 : 0;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(SignalRegistryTest, reraiseEndsTheProcessByTheRecordedSignal)
{
    int st = inChild([] {
        if (reraiseTerminationSignal() != 0)
            return 9;
        if (!initSignalHandlers())
            return 10;
        raise(SIGINT);
        setTerminationSignals(true);
        reraiseTerminationSignal();
        return 11;
    });
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGINT);
}

TEST(SignalRegistryTest, uninstallingAnUnregisteredSignalSucceeds)
{
    int st = inChild([] { return uninstallSignalHandler(SIGUSR2) ? 0 : 1; });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}
