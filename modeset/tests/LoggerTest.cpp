/*
 * Checks the logging classes from the formatted call down to where the text ends up: a stdio file,
 * GLib's log handlers and the system-log socket. Several tests use a logger that records what its
 * output hook receives, so they see messages after formatting and after the debug filter. GLib's
 * handlers are process-wide, so tests that attach a logger rely on its destructor to detach it
 * before the next test. Aborting cases run as death tests, and the socket case runs in a forked
 * child that sends the datagrams back through a pipe.
 */
#include "modeset/Logger.h"
#include "modeset/LogFile.h"
#include "modeset/Syslog.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Overrides the single output hook, so a message dropped earlier, such as a debug message while
// the flag is off, leaves no entry. Entries keep the order of the calls.
class RecordingLogger : public flog::Logger {
public:
    void logMessageAtLevel(flog::LogLevel level, const std::string& message) override
    {
        lines.emplace_back(level, message);
    }
    std::vector<std::pair<flog::LogLevel, std::string>> lines;
};

std::string readAll(FILE* f)
{
    // The stream was last written to, so it must be flushed and repositioned before it can be
    // read. It stays open for the caller to close.
    fflush(f);
    rewind(f);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

} // namespace

TEST(LoggerTest, logFileLineIsDateTimeMillisecondsAndMessageWithoutLevel)
{
    FILE* f = tmpfile();
    ASSERT_TRUE(f);
    {
        // The inner scope destroys the LogFile before the text is read. The FILE is used and
        // closed afterwards, so a LogFile built on a given stream must leave it open.
        flog::LogFile log(f);
        log.log(flog::Error, "card %d: %s", 1, "gone");
        // The string overload takes the text as it is: the percent sign must come through without
        // being read as a conversion.
        log.log(flog::Info, std::string("100% plain"));
    }
    std::string text = readAll(f);
    fclose(f);
    // The line breaks inside the raw string are part of the pattern, and regex_match has to cover
    // the whole text, so a level word or an extra line fails the test.
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} card 1: gone
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} 100% plain
)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(LoggerTest, logFileOpeningAMissingFolderThrowsSystemError)
{
    try {
        flog::LogFile log("/nonexistent-folder/x.log");
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("open log file"), std::string::npos);
    }
}

TEST(LoggerTest, debugMessagesAreWrittenOnlyWhileTheFlagIsSet)
{
    RecordingLogger log;
    // Both overloads are tried, since the formatted and the plain string call must each respect
    // the flag.
    log.log(flog::Debug, "hidden %d", 1);
    log.log(flog::Debug, std::string("hidden too"));
    EXPECT_TRUE(log.lines.empty());
    log.debug = true;
    log.log(flog::Debug, "shown %d", 2);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "shown 2");
}

TEST(LoggerTest, systemErrorLogsAtWarningAndReturnsTheErrno)
{
    RecordingLogger log;
    // errno is set directly before the call because system_error takes its code from there; a
    // library call in between could change it.
    errno = EACCES;
    std::system_error e = log.system_error("open card");
    EXPECT_EQ(e.code().value(), EACCES);
    EXPECT_EQ(e.code().category(), std::system_category());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, flog::Warning);
    EXPECT_EQ(log.lines[0].second, flog::strfmt("failed to open card: %s (%d)", g_strerror(EACCES), EACCES));
}

TEST(LoggerTest, strfmtFormatsLikePrintf)
{
    EXPECT_EQ(flog::strfmt("%s=%03d", "x", 7), "x=007");
    EXPECT_EQ(flog::strfmt("%s", ""), "");
}

TEST(LoggerTest, glibCriticalOfADomainArrivesAsErrorWithTheDomainInFront)
{
    RecordingLogger log;
    log.setAsGlibHandler("x");
    g_log("x", G_LOG_LEVEL_CRITICAL, "broken %d", 3);
    g_log("x", G_LOG_LEVEL_WARNING, "warned");
    g_log("x", G_LOG_LEVEL_MESSAGE, "said");
    g_log("x", G_LOG_LEVEL_DEBUG, "quiet");
    // Four messages go in and three come out: the debug one is dropped because log.debug is still
    // false.
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], std::make_pair(flog::Error, std::string("x: broken 3")));
    EXPECT_EQ(log.lines[1], std::make_pair(flog::Warning, std::string("x: warned")));
    EXPECT_EQ(log.lines[2], std::make_pair(flog::Info, std::string("x: said")));
}

TEST(LoggerTest, secondAttachThrowsAndTheFirstStays)
{
    RecordingLogger log;
    log.setAsGlibHandler("y");
    // Another domain makes no difference: one logger may hold one attachment, and the default
    // handler counts as a second one too.
    EXPECT_THROW(log.setAsGlibHandler("z"), std::logic_error);
    try {
        log.setAsGlibDefaultHandler();
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Logger can only attach to Glib once");
    }
    g_log("y", G_LOG_LEVEL_WARNING, "still here");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "y: still here");
}

TEST(LoggerTest, defaultHandlerTakesDomainlessMessagesAndIsRestoredOnDestruction)
{
    // GLib only reveals the current default handler as the return value of setting another, so the
    // handler is swapped out and put straight back.
    GLogFunc before = g_log_set_default_handler(g_log_default_handler, nullptr);
    g_log_set_default_handler(before, nullptr);
    {
        RecordingLogger log;
        log.setAsGlibDefaultHandler();
        // A null domain and an empty one are treated alike: neither puts a prefix before the text.
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "plain");
        g_log("", G_LOG_LEVEL_WARNING, "empty domain");
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0], std::make_pair(flog::Error, std::string("plain")));
        EXPECT_EQ(log.lines[1], std::make_pair(flog::Warning, std::string("empty domain")));
    }
    GLogFunc after = g_log_set_default_handler(g_log_default_handler, nullptr);
    g_log_set_default_handler(after, nullptr);
    EXPECT_EQ(after, before);
}

TEST(LoggerTest, domainHandlerIsRemovedOnDestruction)
{
    RecordingLogger outer;
    outer.setAsGlibDefaultHandler();
    {
        RecordingLogger inner;
        inner.setAsGlibHandler("gone");
        g_log("gone", G_LOG_LEVEL_WARNING, "to inner");
        EXPECT_EQ(inner.lines.size(), 1u);
    }
    // With the inner handler gone, GLib passes the domain's messages to the default handler, which
    // is the outer logger. A handler left behind would still point at the destroyed inner one.
    g_log("gone", G_LOG_LEVEL_WARNING, "to outer");
    ASSERT_EQ(outer.lines.size(), 1u);
    EXPECT_EQ(outer.lines[0].second, "gone: to outer");
}

TEST(LoggerDeathTest, fatalMessageIsWrittenThenAborts)
{
    // The block runs in a child process whose stderr is matched against the pattern, so the text
    // must be out before the abort.
    EXPECT_DEATH(
        {
            flog::LogFile log(stderr);
            log.log(flog::Fatal, "last words %d", 9);
        },
        "last words 9");
}

TEST(LoggerDeathTest, glibErrorLevelAbortsAfterTheMessage)
{
    // GLib aborts on this level once the handler returns, so the handler has only this one call to
    // write the text.
    EXPECT_DEATH(
        {
            flog::LogFile log(stderr);
            log.setAsGlibHandler("dom");
            g_log("dom", G_LOG_LEVEL_ERROR, "fatal from glib");
        },
        "dom: fatal from glib");
}

TEST(SyslogTest, priorityFollowsTheLevelAndUnknownLevelsAreInfo)
{
    // Levels are held as int so that the values 5 and -1, which are no known level, can stand in
    // the same table.
    const std::pair<int, int> cases[] = {{flog::Debug, LOG_DEBUG},
                                         {flog::Info, LOG_INFO},
                                         {flog::Warning, LOG_WARNING},
                                         {flog::Error, LOG_ERR},
                                         {flog::Fatal, LOG_CRIT},
                                         {5, LOG_INFO},
                                         {-1, LOG_INFO}};
    for (auto [level, prio] : cases)
        EXPECT_EQ(flog::Syslog::priorityOf(static_cast<flog::LogLevel>(level)), prio) << level;
}

// A child in a mount namespace of its own puts a stand-in system-log socket on a private /dev, so
// the test touches neither the machine's logger nor other tests.
TEST(SyslogTest, messagesReachTheSystemLogSocketWithTheirPriority)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves only through _exit, so it never runs the test program's own cleanup. Codes
    // 2 to 5 tell the parent which step failed.
    if (pid == 0) {
        close(pipefd[0]);
        // The mounts are made private first; otherwise the tmpfs over /dev could spread to the
        // parent namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
            _exit(2);
        // The socket must be bound before the first message, or the syslog call would find nobody
        // listening at /dev/log.
        int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            _exit(3);
        // A message that never arrives ends in exit code 4 after five seconds instead of hanging
        // the test.
        struct timeval tv = {5, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        openlog("flogtest", 0, LOG_USER);
        flog::Syslog log;
        log.debug = true;
        const int levels[] = {flog::Debug, flog::Info, flog::Warning, flog::Error, 7};
        std::string all;
        for (int level : levels) {
            log.log(static_cast<flog::LogLevel>(level), "level %d at 100%%", level);
            char buf[1024];
            ssize_t n = recv(sock, buf, sizeof buf, 0);
            if (n <= 0)
                _exit(4);
            all.append(buf, static_cast<size_t>(n));
            all += '\n';
        }
        if (write(pipefd[1], all.data(), all.size()) < 0)
            _exit(5);
        _exit(0);
    }
    // The parent must close its own write end, or the read loop below would never see the end of
    // the data.
    close(pipefd[1]);
    std::string got;
    char buf[1024];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The number is facility times 8 plus severity. LOG_USER is facility 1, so debug gives 8 + 7 =
    // 15, info 14, warning 12 and error 11; the unknown level 7 goes out as info, 14 again.
    const char* expected[] = {"<15>", "<14>", "<12>", "<11>", "<14>"};
    size_t pos = 0;
    for (int i = 0; i < 5; ++i) {
        size_t end = got.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::string d = got.substr(pos, end - pos);
        EXPECT_EQ(d.rfind(expected[i], 0), 0u) << d;
        EXPECT_NE(d.find("at 100%"), std::string::npos) << d;
        pos = end + 1;
    }
}
