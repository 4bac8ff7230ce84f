/*
 * Tests the qovlog front end by the lines it leaves in files, on standard streams and on the
 * syslog socket. QovlogTest cases run in a temporary directory, so relative names such as
 * log/player.log land there, and StreamCapture redirects a standard stream to a file for a while.
 * QovlogModuleTest cases ask when the log4cxx module is opened and what happens without it. That
 * is state of the whole process, so most of them run their body through inFreshProcess and return
 * a text of failures, empty when there are none.
 */
#include "utils/qovlog.h"

#include "utils/qovlogConsole.h"

#include "utils/QOVModule.h"
#include "utils/tests/Log4cxxLogger.h"
#include "utils/tests/LogCapture.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>
#include <log4cxx/helpers/exception.h>
#include <log4cxx/logmanager.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <regex>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that does not exist reads as an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Sends one standard stream (1 or 2) to a file while it lives.
class StreamCapture {
public:
    StreamCapture(int fd, const std::string& path) : m_fd(fd), m_path(path)
    {
        // Text buffered before the capture must go to the old target, so it is flushed before the
        // descriptor changes.
        fflush(fd == 1 ? stdout : stderr);
        // Keeps the old target open under another number, so that stop() can put it back.
        m_saved = dup(fd);
        int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(f, fd);
        // After dup2() the stream's own descriptor refers to the file, so this one is no longer
        // needed.
        close(f);
    }
    ~StreamCapture() { stop(); }
    // Puts the stream back and returns what was captured. It may be called again: m_saved is -1 by
    // then, so the later call, such as the destructor's, only reads the file.
    std::string stop()
    {
        if (m_saved >= 0) {
            // Flushed while the descriptor still points to the file, or buffered text would be
            // missing from the capture and show up on the restored stream.
            fflush(m_fd == 1 ? stdout : stderr);
            dup2(m_saved, m_fd);
            close(m_saved);
            m_saved = -1;
        }
        return slurp(m_path);
    }

private:
    int m_fd;
    std::string m_path;
    int m_saved = -1;
};

// Every test runs in a fresh working directory, with log4cxx reset before and after.
class QovlogTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(getcwd(m_oldCwd, sizeof m_oldCwd));
        char tmpl[] = "/tmp/qovlogtest.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_dir = tmpl;
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
    }
    void TearDown() override
    {
        // Resetting first lets log4cxx drop the appenders whose files are in the directory about
        // to be deleted. The test then leaves that directory before removing it.
        log4cxx::LogManager::resetConfiguration();
        EXPECT_EQ(chdir(m_oldCwd), 0);
        (void)!system(("rm -rf '" + m_dir + "'").c_str());
    }

    char m_oldCwd[PATH_MAX];
    std::string m_dir;
};

// Matches the time stamp at the start of a main log line, with the space after it, so a pattern
// can go straight on with the level.
const std::string DATE = R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d )";

// log4cxx's own exception type, thrown while a line is written.
class ThrowingAppender : public qovtest::LogCaptureAppender {
public:
    void append(const log4cxx::spi::LoggingEventPtr&, log4cxx::helpers::Pool&) override
    {
        // The tests look for this text in the line on standard error.
        throw log4cxx::helpers::IOException(LOG4CXX_STR("disk on fire"));
    }
};

// The process ran out of memory while a line was written.
class OutOfMemoryAppender : public qovtest::LogCaptureAppender {
public:
    void append(const log4cxx::spi::LoggingEventPtr&, log4cxx::helpers::Pool&) override { throw std::bad_alloc(); }
};

} // namespace

TEST(QovlogNameTest, appendAddsOneComponent)
{
    EXPECT_EQ(qovlog::append(qovlog::TOP_LOGGER_NAME, "utils"), "qov.utils");
    EXPECT_EQ(qovlog::append("qov.svglib", "profiling"), "qov.svglib.profiling");
}

TEST_F(QovlogTest, defaultConfigurationWritesEachLineWhereItBelongs)
{
    // The configuration logs its own success, which is why the main file starts with a line from
    // qov.utils.
    ASSERT_TRUE(qovlog::configureDefault());
    auto comp = qovlog::getLogger("qov.test.component");
    QOVLOG_DEBUG(comp, "a debug line");
    QOVLOG_INFO(comp, "an info line %d", 1);
    QOVLOG_ERROR(comp, "an error line");
    QOVLOG_FATAL(comp, "a fatal line");
    // This logger has a file of its own, which gets the bare message without time, level or name.
    // The line must not appear in the main file.
    QOVLOG_INFO(qovlog::getLogger("qov.accounting"), "play;id=7;dur=10");
    QOVLOG_INFO(qovlog::getLogger("qov.svglib.profiling"), "profiled");
    QOVLOG_WARN(qovlog::getLogger("a.name.longer.than.twenty"), "long name");

    std::string main = slurp("log/player.log");
    // The pattern covers the whole file, so an extra line fails the test too: the debug,
    // accounting and profiling lines must all be absent. Logger names are padded to 20 columns,
    // and a longer one is written in full.
    std::regex expected(
        "^" + DATE + "INFO  qov.utils            - Logs configureDefault\\(\\) sucess\n" + DATE +
        "INFO  qov.test.component   - an info line 1\n" + DATE + "ERROR qov.test.component   - an error line\n" + DATE +
        "FATAL qov.test.component   - a fatal line\n" + DATE + "WARN  a.name.longer.than.twenty - long name\n$");
    EXPECT_TRUE(std::regex_match(main, expected)) << main;
    EXPECT_EQ(slurp("log/accounting.log"), "play;id=7;dur=10\n");
}

TEST_F(QovlogTest, onlyFatalLinesReachTheLocalSyslog)
{
    // A child with a mount namespace of its own and an empty /dev stands in for the system
    // logger on its socket: the machine's /dev/log is never bound, replaced or removed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child does the logging and sends back one text through the pipe: the datagrams it
    // received, a reason for failing, or SKIP. The parent makes all the checks.
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(20); // never outlive the test
        auto report = [&](const std::string& text) {
            (void)!write(fds[1], text.data(), text.size());
            // _exit() skips exit handlers and the flush of stdio buffers copied by fork(), so the
            // child does not repeat the parent's output or run its cleanup.
            _exit(0);
        };
        // Mount changes are first set not to propagate back to the parent namespace. Only then is
        // the tmpfs mounted over /dev, so the machine's own /dev stays as it was.
        if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 ||
            mount("qovdev", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0)
            report("SKIP");
        int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        // Bound before anything is logged, so the fatal line finds a receiver.
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            report("bind failed");
        struct timeval tv = {5, 0}; // bounds every receive
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (!qovlog::configureDefault())
            report("configureDefault failed");
        auto log = qovlog::getLogger("qov.test.syslog");
        QOVLOG_ERROR(log, "error stays in the file");
        QOVLOG_FATAL(log, "fatal goes to syslog");
        std::string out;
        // The first round may wait up to the 5 second timeout. Later rounds take only what is
        // already queued, so the loop ends as soon as the socket is empty, after 100 rounds at the
        // latest.
        for (int i = 0; i < 100; ++i) {
            char buf[2048];
            ssize_t n = recv(sock, buf, sizeof buf - 1, MSG_DONTWAIT);
            if (n <= 0 && i > 0)
                break;
            if (n <= 0) {
                n = recv(sock, buf, sizeof buf - 1, 0); // the first one may take a moment
                if (n <= 0)
                    break;
            }
            out += std::string(buf, static_cast<size_t>(n)) + "\n";
        }
        report(out);
    }
    ASSERT_GT(pid, 0);
    // While the parent holds a write end, the read loop below would never see the end of the pipe.
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    // The child's exit closes the last write end, which ends the loop. Reading comes before
    // waitpid(), so a child with much to report cannot block on a full pipe.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got == "SKIP")
        GTEST_SKIP() << "could not make a private mount namespace";
    // Only the fatal line, and only one datagram: nobody else logs into this namespace.
    EXPECT_EQ(got.find("error stays in the file"), std::string::npos) << got;
    ASSERT_NE(got.find("fatal goes to syslog"), std::string::npos) << got;
    // A syslog priority is facility * 8 + severity: DAEMON is 3 and emergency is 0, which gives
    // 24. rfind() from position 0 tests for a prefix.
    EXPECT_EQ(got.rfind("<24>", 0), 0u) << "facility DAEMON, emergency: " << got;
    EXPECT_NE(got.find("FATAL qov.test.syslog      - fatal goes to syslog"), std::string::npos) << got;
    // The child inherited the test's working directory, so its log file can be read here.
    EXPECT_NE(slurp("log/player.log").find("ERROR qov.test.syslog      - error stays in the file\n"),
              std::string::npos);
}

TEST_F(QovlogTest, resetReopensAFileRenamedByRotation)
{
    ASSERT_TRUE(qovlog::configureDefault());
    auto log = qovlog::getLogger("qov.test.rotate");
    QOVLOG_INFO(log, "before");
    QOVLOG_INFO(qovlog::getLogger("qov.accounting"), "acc before");
    ASSERT_EQ(rename("log/player.log", "log/player.log.rotated"), 0);
    ASSERT_EQ(rename("log/accounting.log", "log/accounting.log.rotated"), 0);
    // A rename does not touch the open descriptor, so this line follows the file to its new name
    // and no new player.log appears.
    QOVLOG_INFO(log, "still to the renamed file");
    EXPECT_FALSE(exists("log/player.log"));
    // Reopens both files by their configured names, which creates them afresh.
    qovlog::reset();
    QOVLOG_INFO(log, "after");
    QOVLOG_INFO(qovlog::getLogger("qov.accounting"), "acc after");

    std::string old = slurp("log/player.log.rotated");
    EXPECT_NE(old.find(" - before\n"), std::string::npos);
    EXPECT_NE(old.find(" - still to the renamed file\n"), std::string::npos);
    EXPECT_EQ(old.find(" - after\n"), std::string::npos);
    // Matches the whole file, so none of the earlier lines may be in it.
    EXPECT_TRUE(std::regex_match(slurp("log/player.log"), std::regex(DATE + "INFO  qov.test.rotate      - after\n")))
        << slurp("log/player.log");
    EXPECT_EQ(slurp("log/accounting.log"), "acc after\n");
}

TEST_F(QovlogTest, mainFileRollsOverAt30000KBKeepingOneBackup)
{
    ASSERT_TRUE(qovlog::configureDefault());
    auto log = qovlog::getLogger("qov.test.roll");
    // A line takes 1057 bytes: 49 for time, level, name and separator, 7 for the number and its
    // space, 1000 for the text and 1 for the newline. The limit of 30000 * 1024 bytes is reached
    // after about 29060 lines, so 62000 lines roll over twice and not a third time.
    std::string line(1000, 'x');
    // Two rollovers: the second replaces the first backup.
    for (int i = 0; i < 62000; ++i)
        QOVLOG_INFO(log, "%06d %s", i, line.c_str());
    struct stat cur, backup;
    ASSERT_EQ(stat("log/player.log", &cur), 0);
    ASSERT_EQ(stat("log/player.log.1", &backup), 0);
    EXPECT_FALSE(exists("log/player.log.2"));
    // The slack of 1100 bytes leaves room for one line past the limit.
    EXPECT_LE(backup.st_size, 30000 * 1024 + 1100);
    // Shows that the file was rolled over close to the limit and not much earlier.
    EXPECT_GT(backup.st_size, 29000 * 1024);
    // The first backup began with number 000000, so its absence here means that the second
    // rollover overwrote it.
    std::string first = slurp("log/player.log.1").substr(0, 200);
    EXPECT_EQ(first.find(" - 000000 "), std::string::npos) << "the first backup was replaced";
}

TEST_F(QovlogTest, basicConfigurationWritesTheConsolePatterns)
{
    ASSERT_TRUE(qovlog::configureBasic(false, false));
    auto log = qovlog::getLogger("qov.test.basic");
    // The capture starts after the configuration, so only lines logged from here on count.
    StreamCapture out(1, m_dir + "/stdout");
    QOVLOG_INFO(log, "to stdout");
    QOVLOG_DEBUG(log, "dropped");
    std::string text = out.stop();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d INFO: to stdout\n)"))) << text;

    // The first argument selects standard error. The second raises the threshold to fatal and
    // drops the time from the pattern.
    ASSERT_TRUE(qovlog::configureBasic(true, true));
    StreamCapture err(2, m_dir + "/stderr");
    QOVLOG_ERROR(log, "below the threshold");
    QOVLOG_FATAL(log, "to stderr");
    EXPECT_EQ(err.stop(), "FATAL: to stderr\n");
}

TEST_F(QovlogTest, configurationFilesAreHandedToLog4cxx)
{
    std::ofstream("cfg.xml") << R"(<?xml version="1.0"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="F" class="org.apache.log4j.FileAppender">
    <param name="File" value="xml.log"/>
    <layout class="org.apache.log4j.PatternLayout"><param name="ConversionPattern" value="%p %c %m%n"/></layout>
  </appender>
  <root><priority value="debug"/><appender-ref ref="F"/></root>
</log4j:configuration>
)";
    // The success line is logged under the new configuration, so it is the first line in xml.log.
    ASSERT_TRUE(qovlog::configureFromXML("cfg.xml"));
    QOVLOG_DEBUG(qovlog::getLogger("qov.test.xml"), "from xml");
    EXPECT_EQ(slurp("xml.log"), "INFO qov.utils Logs configureFromXML() sucess\nDEBUG qov.test.xml from xml\n");

    std::ofstream("cfg.ini") << "log4j.rootLogger=WARN, F\n"
                                "log4j.appender.F=org.apache.log4j.FileAppender\n"
                                "log4j.appender.F.File=ini.log\n"
                                "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                                "log4j.appender.F.layout.ConversionPattern=%p %m%n\n";
    // The root level is WARN here, so the success line, an INFO, does not reach ini.log.
    ASSERT_TRUE(qovlog::configureFromINI("cfg.ini"));
    QOVLOG_INFO(qovlog::getLogger("qov.test.ini"), "dropped");
    QOVLOG_WARN(qovlog::getLogger("qov.test.ini"), "from ini");
    EXPECT_EQ(slurp("ini.log"), "WARN from ini\n");
    QOVLOG_INFO(qovlog::getLogger("qov.test.xml"), "no longer configured");
    EXPECT_EQ(slurp("xml.log").find("no longer"), std::string::npos) << "each configuration starts afresh";
}

TEST_F(QovlogTest, playModeAlsoWritesWarningsAndErrorsToStandardError)
{
    // Takes effect with the next configuration, so it is set before configureDefault().
    qovlog::setWarningsToStandardError(true);
    StreamCapture err(2, m_dir + "/err.txt");
    ASSERT_TRUE(qovlog::configureDefault());
    auto comp = qovlog::getLogger("qov.test.console");
    QOVLOG_INFO(comp, "an info line");
    QOVLOG_WARN(comp, "a warning");
    QOVLOG_ERROR(comp, "an error");
    // A configuration file of the player's resets everything: the console comes back with it.
    std::ofstream("cfg.ini") << "log4j.rootLogger=INFO, F\n"
                                "log4j.appender.F=org.apache.log4j.FileAppender\n"
                                "log4j.appender.F.File=ini.log\n"
                                "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                                "log4j.appender.F.layout.ConversionPattern=%p %m%n\n";
    ASSERT_TRUE(qovlog::configureFromINI("cfg.ini"));
    QOVLOG_FATAL(comp, "a fatal line");
    const std::string text = err.stop();
    // The setting belongs to the process, so it is turned off again for later tests. The console
    // already attached stays until the next configuration.
    qovlog::setWarningsToStandardError(false);
    // The fatal line was logged after configureFromINI() had replaced everything, so its presence
    // proves that the console was added again. The info line must be missing.
    EXPECT_EQ(text, "WARN  qov.test.console     - a warning\n"
                    "ERROR qov.test.console     - an error\n"
                    "FATAL qov.test.console     - a fatal line\n");
    const std::string main = slurp("log/player.log");
    EXPECT_NE(main.find("INFO  qov.test.console     - an info line"), std::string::npos) << main;
    EXPECT_NE(main.find("ERROR qov.test.console     - an error"), std::string::npos) << "the file keeps its lines";
    EXPECT_EQ(slurp("ini.log"), "INFO Logs configureFromINI() sucess\nFATAL a fatal line\n");

    // Switched off, the next configuration writes nothing there.
    StreamCapture quiet(2, m_dir + "/quiet.txt");
    ASSERT_TRUE(qovlog::configureDefault());
    QOVLOG_ERROR(comp, "only in the file");
    EXPECT_EQ(quiet.stop(), "");
}

TEST_F(QovlogTest, typographicQuotesBecomeASCIIQuotesOutsideAUTF8Locale)
{
    // Copied into a string, because a later setlocale() may overwrite the text this pointer refers
    // to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    ASSERT_TRUE(qovlog::configureDefault());
    auto comp = qovlog::getLogger("qov.test.quotes");
    // As GLib writes them: U+201C and U+201D around a name, U+2018 and U+2019 around a word.
    QOVLOG_WARN(comp, "Failed to open file \u201c/etc/x.json\u201d: \u2018No\u2019 such file");
    // These are the first two bytes of a three-byte quote, with the string ending where the third
    // should be. The conversion must stop at the end of the string.
    QOVLOG_WARN(comp, "cut short \xE2\x80");
    // Restored before the checks, so that a failing one cannot leave the C locale behind.
    std::setlocale(LC_CTYPE, saved.c_str());
    const std::string main = slurp("log/player.log");
    EXPECT_NE(main.find("WARN  qov.test.quotes      - Failed to open file \"/etc/x.json\": 'No' such file\n"),
              std::string::npos)
        << main;
    // A quote takes three bytes in UTF-8, so one replaced byte by byte would show up as three
    // question marks.
    EXPECT_EQ(main.find("???"), std::string::npos) << main;
    EXPECT_NE(main.find("cut short"), std::string::npos) << "a stray lead byte leaves the line as it is";
}

TEST_F(QovlogTest, cLoggerCutsLongMessagesAndMapsLevelNumbers)
{
    LogCapture cap("qov.test.c");
    qovlog::setLevel(cap.logger(), qovlog::Level::Info);
    std::string big(600, 'm');
    qovlog_logger_log(cap.logger().get(), 20000, __FILE__, __func__, __LINE__, "%s", big.c_str());
    qovlog_logger_log(cap.logger().get(), 10000, __FILE__, __func__, __LINE__, "debug is off");
    qovlog_logger_log(cap.logger().get(), 40000, __FILE__, __func__, __LINE__, "n=%d", 3);
    qovlog_logger_log(cap.logger().get(), 50000, __FILE__, __func__, __LINE__, "fatal");
    // A null logger is accepted and writes nothing.
    qovlog_logger_log(nullptr, 50000, __FILE__, __func__, __LINE__, "no logger");
    auto lines = cap.lines();
    // Five calls leave three lines: the debug call is below the level and the null logger drops
    // its own.
    ASSERT_EQ(lines.size(), 3u);
    // The message of 600 characters is cut to 511 and still logged.
    EXPECT_EQ(lines[0], "INFO " + std::string(511, 'm'));
    EXPECT_EQ(lines[1], "ERROR n=3");
    EXPECT_EQ(lines[2], "FATAL fatal");
}

// Each entry's lost lines end in their own line on stderr; the C entry names itself, so that a C
// caller's lost line is told apart.
TEST_F(QovlogTest, log4cxxFailureEndsInOneStderrLine)
{
    struct Case {
        const char* logger;
        void (*write)(const qovlog::LoggerPtr&);
        const char* expected;
    };
    const Case cases[] = {
        {"qov.test.throwing",
         [](const qovlog::LoggerPtr& logger) {
             QOVLOG_INFO(logger, "lost");
             QOVLOG_WARN(logger, "%s", "also lost");
         },
         R"((ERROR: log failed \([^\n]*disk on fire[^\n]*\)\n){2})"},
        {"qov.test.throwing.c",
         [](const qovlog::LoggerPtr& logger) {
             qovlog_logger_log(logger.get(), 40000, __FILE__, __func__, __LINE__, "lost %d", 1);
         },
         R"(ERROR: qovlog_logger_log\(\) failed with exception '[^\n]*disk on fire[^\n]*'\n)"},
    };
    for (const Case& c : cases) {
        auto logger = qovlog::getLogger(c.logger);
        auto bad = std::make_shared<ThrowingAppender>();
        log4cxx::LoggerPtr l4 = qovtest::log4cxxLogger(logger);
        l4->addAppender(bad);
        // Keeps the lines away from the appenders of the parent loggers, so only the throwing one
        // sees them.
        l4->setAdditivity(false);
        StreamCapture err(2, m_dir + "/stderr");
        c.write(logger);
        std::string text = err.stop();
        // log4cxx keeps its loggers for the whole process, so the appender is taken off and
        // additivity restored.
        l4->removeAppender(bad);
        l4->setAdditivity(true);
        // The patterns allow no line break inside the exception text, so each lost line must give
        // exactly one line. The first case logs twice and expects two.
        EXPECT_TRUE(std::regex_match(text, std::regex(c.expected))) << c.logger << ": " << text;
    }
}

// An error path that logs while memory runs out must not turn the failure into an abort: the line
// is dropped with a fixed note and the caller goes on.
TEST_F(QovlogTest, runningOutOfMemoryWhileLoggingDropsTheLine)
{
    auto logger = qovlog::getLogger("qov.test.oom");
    auto bad = std::make_shared<OutOfMemoryAppender>();
    log4cxx::LoggerPtr l4 = qovtest::log4cxxLogger(logger);
    l4->addAppender(bad);
    l4->setAdditivity(false);
    StreamCapture err(2, m_dir + "/stderr");
    EXPECT_NO_THROW(QOVLOG_ERROR(logger, "lost %d", 1));
    // The second entry point has to survive the same failure. Both calls leave the same fixed
    // note, which is why the expected text holds it twice.
    EXPECT_NO_THROW(qovlog::safeForcedLog(logger, qovlog::Level::Error, "lost", __FILE__, __func__, __LINE__));
    std::string text = err.stop();
    l4->removeAppender(bad);
    l4->setAdditivity(true);
    EXPECT_EQ(text, "ERROR: log failed (out of memory)\nERROR: log failed (out of memory)\n");
}

// Until a line passes its level test, the configurations and levels are the front end's own
// settings and log4cxx stays out of the process; its answers then are log4cxx's, for every case.
TEST(QovlogModuleTest, levelTestsBeforeTheModuleOpensAreLog4cxxsOwn)
{
    // One way to configure the front end. An answer must be the same before and after the module
    // opens.
    struct Setup {
        const char* name;
        void (*configure)();
    };
    const Setup setups[] = {
        {"unconfigured", [] {}},
        {"basic", [] { qovlog::configureBasic(false, false); }},
        {"basic, fatal only", [] { qovlog::configureBasic(true, true); }},
        {"offline", [] { qovlog::configureOffline("configureTestLog"); }},
        {"offline, levels set", [] {
             // Tests inheritance: qov.a.b takes Trace from qov.a, qov.a.b.c.d takes Error from
             // qov.a.b.c, while qov and other fall back to the root's Info.
             qovlog::configureOffline("configureTestLog");
             qovlog::setLevel(qovlog::getLogger("qov.a"), qovlog::Level::Trace);
             qovlog::setLevel(qovlog::getLogger("qov.a.b.c"), qovlog::Level::Error);
             qovlog::setLevel(qovlog::getRootLogger(), qovlog::Level::Info);
         }},
        {"levels set, then a configuration", [] {
             // The level is set before the configuration here, so the two sides must also agree on
             // whether a configuration keeps or clears it.
             qovlog::setLevel(qovlog::getLogger("qov.a"), qovlog::Level::Fatal);
             qovlog::configureBasic(false, false);
         }},
        {"a level cleared again", [] {
             qovlog::configureBasic(false, false);
             qovlog::setLevel(qovlog::getLogger("qov.a"), qovlog::Level::Fatal);
             // An empty level removes the logger's own setting, so it inherits again.
             qovlog::setLevel(qovlog::getLogger("qov.a"), std::nullopt);
         }},
    };
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.name);
        // A module once opened would spoil the next setup, so each runs in a process of its own.
        qovtest::inFreshProcess([&setup] {
            const char* const names[] = {"qov", "qov.a", "qov.a.b", "qov.a.b.c", "qov.a.b.c.d", "other"};
            // Asks six names at six levels and gives 36 characters, 1 for enabled. The position is
            // name * 6 + level: qov.a.b at level 3 is character 15.
            auto table = [&names] {
                std::string t;
                for (const char* name : names)
                    for (int level = 0; level <= 5; ++level)
                        t += qovlog::isEnabled(qovlog::getLogger(name), qovlog::Level(level)) ? '1' : '0';
                return t;
            };
            setup.configure();
            const std::string before = table();
            // Has to come after the first table and before load(), as it shows that the answers so
            // far came from the front end alone.
            if (QOVModule::isLoaded("log-log4cxx"))
                return std::string("the module opened for a level test");
            if (!qovlog::load())
                return std::string("the module did not open");
            const std::string after = table();
            std::string failures;
            if (after != before)
                failures += before + " before, " + after + " from log4cxx; ";
            // Once the module is open, the front end is also compared with log4cxx's own logger
            // directly, not just with its earlier answers.
            if (qovlog::isEnabled(qovlog::getLogger("qov.a"), qovlog::Level::Debug) !=
                qovtest::log4cxxLogger("qov.a")->isDebugEnabled())
                failures += "the forwarded level test is not log4cxx's; ";
            return failures;
        });
    }
}

// A kept configuration comes into force when its first line is written: the console pattern of
// the basic one, and nothing for lines below the level.
TEST(QovlogModuleTest, theFirstLineOpensTheModuleWithTheKeptConfiguration)
{
    qovtest::inFreshProcess([] {
        char dir[] = "/tmp/qovlogtest.XXXXXX";
        if (!mkdtemp(dir))
            return std::string("mkdtemp");
        qovlog::configureBasic(true, false);
        auto log = qovlog::getLogger("qov.test.first");
        StreamCapture err(2, std::string(dir) + "/stderr");
        QOVLOG_DEBUG(log, "below the level");
        // Sampled between the two lines, to tell a module opened by the dropped debug line from
        // one opened by the warning.
        bool openedEarly = QOVModule::isLoaded("log-log4cxx");
        QOVLOG_WARN(log, "first %d", 1);
        bool opened = QOVModule::isLoaded("log-log4cxx");
        std::string text = err.stop();
        (void)!system(("rm -rf '" + std::string(dir) + "'").c_str());
        std::string failures;
        if (openedEarly)
            failures += "opened for a line below the level; ";
        if (!opened)
            failures += "not opened for a line; ";
        // The capture began before the module opened and the match covers all of it, so opening
        // may not write a line of its own.
        if (!std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d WARN: first 1\n)")))
            failures += "stderr: '" + text + "'";
        return failures;
    });
}

// A logger's first use makes its ancestors in log4cxx before it: a logger made after its
// descendants becomes their new parent there, a pointer that threads logging through them read
// without a lock.
TEST(QovlogModuleTest, aLoggerHasItsNearestAncestorAsParentFromItsFirstUse)
{
    qovtest::inFreshProcess([] {
        if (!qovlog::load())
            return std::string("the module did not open");
        (void)qovlog::isEnabled(qovlog::getLogger("qov.order.a.b"), qovlog::Level::Info);
        std::string failures;
        // Only the deepest name was used above, so the other two must have been created as its
        // ancestors.
        for (const char* name : {"qov.order.a.b", "qov.order.a", "qov.order"}) {
            // exists() looks a logger up without creating it, so the test cannot bring about the
            // ancestors it checks for. For an unknown name there is no parent to ask.
            log4cxx::LoggerPtr parent = log4cxx::LogManager::exists(name) ? log4cxx::LogManager::exists(name)->getParent()
                                                                          : nullptr;
            // Cuts the name at its last dot: qov.order.a.b wants qov.order.a, and qov.order wants
            // qov.
            const std::string want = std::string(name).substr(0, std::string(name).rfind('.'));
            const std::string got = parent ? parent->getName() : "(none)";
            if (got != want)
                failures += std::string(name) + "'s parent is " + got + ", not " + want + "; ";
        }
        return failures;
    });
}

// Without the module the program goes on: its lines, those that pass their level test, go to
// standard error after one notice (the loader's own reason included), and the configurations
// that need log4cxx fail.
TEST(QovlogModuleTest, withoutTheModuleLinesGoToStandardError)
{
    qovtest::inFreshProcess([] {
        char dir[] = "/tmp/qovlogtest.XXXXXX";
        if (!mkdtemp(dir))
            return std::string("mkdtemp");
        // The directory none is never created, so the loader fails with the system's own reason,
        // which the expected text quotes.
        QOVModule::setDirectory(std::string(dir) + "/none/");
        qovlog::configureOffline("configureTestLog");
        auto log = qovlog::getLogger("qov.test.missing");
        StreamCapture err(2, std::string(dir) + "/stderr");
        QOVLOG_INFO(log, "below the level");
        // The first line that passes its level test triggers the attempt to load. The loader's
        // error and the notice therefore come before this line.
        QOVLOG_WARN(log, "a warning %d", 1);
        QOVLOG_ERROR(log, "an error");
        // The wide text is narrowed for output, and the accented letter comes out as a question
        // mark.
        qovlog::safeForcedLog(log, qovlog::Level::Error, std::wstring(L"wide \u00e9"), __FILE__, __func__, __LINE__);
        qovlog_logger_log(log.get(), 40000, __FILE__, __func__, __LINE__, "from C %s", "too");
        // Fails because of the module, not because cfg.xml is absent: the expected message names
        // the module.
        bool xml = qovlog::configureFromXML("cfg.xml");
        bool def = qovlog::configureDefault();
        std::string why;
        // The reason is returned in why and not written to standard error, so the expected text
        // has no line for this call.
        bool debugLog = qovlog::attachDebugLog({log}, why);
        // With no module to work on, both calls must return quietly; the expected text has nothing
        // from them.
        qovlog::reset();
        qovlog::fini();
        std::string text = err.stop();
        (void)!system(("rm -rf '" + std::string(dir) + "'").c_str());
        const std::string notice = "The logging module is not available: log lines go to standard error.\n";
        // The whole output in order. The loader's error and the notice appear once, although five
        // later steps also need the module.
        const std::string expected =
            "ERROR qov.utils            - Module 'log-log4cxx' is not available (" + std::string(dir) +
            "/none/libqov-log-log4cxx.so): No such file or directory\n" + notice +
            "WARN  qov.test.missing     - a warning 1\n"
            "ERROR qov.test.missing     - an error\n"
            "ERROR qov.test.missing     - wide ?\n"
            "ERROR qov.test.missing     - from C too\n"
            "ERROR: qovlog::configureFromXML() failed: the logging module is not available\n"
            "ERROR: qovlog::configureDefault() failed: the logging module is not available\n";
        std::string failures;
        if (text != expected)
            failures += "stderr:\n" + text + "expected:\n" + expected;
        if (xml || def || debugLog || why.empty())
            failures += "a configuration that needs log4cxx succeeded; ";
        return failures;
    });
}
