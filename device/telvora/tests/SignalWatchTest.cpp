// The signals the player gives no meaning: ignored with a line naming them, or named before
// their default action ends the process; never an end without a word.
#include "device/telvora/internal/SignalWatch.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/resource.h>

namespace {

// The lines a watch hands over, as the player's log would get them.
struct Lines {
    std::vector<std::string> all;
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& line) { all.push_back(line); };
    }
};

// Runs the context until `lines` lines came (or, so that a fault cannot hang the test, a
// minute passed).
std::vector<std::string> linesAfter(GMainContext* context, Lines& log, size_t lines)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (log.all.size() < lines && std::chrono::steady_clock::now() < giveUp)
        g_main_context_iteration(context, TRUE);
    return log.all;
}

class SignalWatchTest : public ::testing::Test {
protected:
    void SetUp() override { context = g_main_context_new(); }
    void TearDown() override { g_main_context_unref(context); }
    GMainContext* context = nullptr;
};

TEST_F(SignalWatchTest, everySignalWithoutMeaningIsIgnoredAndNamedOnce)
{
    Lines log;
    SignalWatch watch(context, log.sink());
    const std::vector<int> all = SignalWatch::ignoredSignals();
    for (int sig : all) {
        ASSERT_NE(std::find(watch.taken().begin(), watch.taken().end(), sig), watch.taken().end())
            << SignalWatch::name(sig);
        raise(sig); // the default action would end the test here
    }
    const std::vector<std::string> lines = linesAfter(context, log, all.size());
    ASSERT_EQ(lines.size(), all.size());
    for (int sig : all) {
        const std::string want =
            "Signal " + SignalWatch::name(sig) + " received, ignored: it has no meaning to the player";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << want;
    }
}

TEST_F(SignalWatchTest, aSignalRepeatedBeforeItsLineGivesOneLineWithTheCount)
{
    Lines log;
    SignalWatch watch(context, log.sink());
    for (int i = 0; i < 3; ++i)
        raise(SIGUSR2);
    EXPECT_EQ(linesAfter(context, log, 1),
              std::vector<std::string>{"Signal SIGUSR2 received 3 times, ignored: it has no meaning to the player"});
    // A flood after the line is counted into the next one, a second later, not a line each.
    for (int i = 0; i < 500; ++i)
        raise(SIGUSR2);
    EXPECT_EQ(linesAfter(context, log, 2).back(),
              "Signal SIGUSR2 received 500 times, ignored: it has no meaning to the player");
}

TEST(SignalWatchNamesTest, namesAsKillListsThem)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {SIGUSR2, "SIGUSR2"},        {SIGIO, "SIGIO"},           {SIGXFSZ, "SIGXFSZ"},
        {SIGRTMIN, "SIGRTMIN"},      {SIGRTMIN + 3, "SIGRTMIN+3"}, {SIGRTMAX - 1, "SIGRTMAX-1"},
        {SIGRTMAX, "SIGRTMAX"},      {99, "signal 99"},
    };
    for (const auto& [sig, name] : cases)
        EXPECT_EQ(SignalWatch::name(sig), name) << sig;
}

// In a child of its own: the dispositions there are the child's alone.
class SignalWatchDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The child's body: a watch, then the signal.
void raiseWatched(int sig)
{
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    GMainContext* context = g_main_context_new();
    SignalWatch watch(context, [](const std::string&) {});
    raise(sig);
    std::exit(0);
}

TEST_F(SignalWatchDeathTest, aSignalAskingForACoreIsNamedAndStillEndsTheProcess)
{
    for (int sig : SignalWatch::namedSignals())
        EXPECT_EXIT(raiseWatched(sig), ::testing::KilledBySignal(sig),
                    "Signal " + SignalWatch::name(sig) + " received: the player ends by its default action")
            << SignalWatch::name(sig);
}

TEST_F(SignalWatchDeathTest, aSignalSomethingElseHandlesKeepsItsHandler)
{
    EXPECT_EXIT(
        {
            signal(SIGPROF, [](int) { std::_Exit(7); });
            GMainContext* context = g_main_context_new();
            SignalWatch watch(context, [](const std::string&) {});
            if (std::find(watch.taken().begin(), watch.taken().end(), SIGPROF) != watch.taken().end())
                std::_Exit(1);
            raise(SIGPROF);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

} // namespace
