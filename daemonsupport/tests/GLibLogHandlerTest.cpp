/*
 * Tests how GLib messages map to syslog priorities and how they arrive at a log socket and in a
 * file. The mapping is checked in the test process itself, while the handler tests run in forked
 * children because a default log handler counts for the whole process. Each child reads back what
 * its handler wrote, and the time stamps are cut off before the comparison.
 */
#include "daemonsupport/GLibLogHandler.h"

#include "daemonsupport/tests/ChildProcess.h"

#include <gtest/gtest.h>

#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

namespace {

struct PriorityCase {
    unsigned level; // GLib's user-defined levels lie outside the enumeration's own values
    bool debug;
    int priority;
};

// GLib's error ranks above its critical, hence LOG_CRIT for the first and LOG_ERR for the second.
// The second row shows that the fatal and recursion bits do not affect the result; -1 is expected
// for debug while the switch is off.
const PriorityCase kPriorities[] = {
    {G_LOG_LEVEL_ERROR, false, LOG_CRIT},
    {static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION), false, LOG_CRIT},
    {G_LOG_LEVEL_CRITICAL, false, LOG_ERR},
    {G_LOG_LEVEL_WARNING, false, LOG_WARNING},
    {G_LOG_LEVEL_MESSAGE, false, LOG_NOTICE},
    {G_LOG_LEVEL_INFO, false, LOG_INFO},
    {G_LOG_LEVEL_DEBUG, false, -1},
    {G_LOG_LEVEL_DEBUG, true, LOG_DEBUG},
    {1u << 10, false, LOG_INFO}, // a user-defined level
};

} // namespace

TEST(GLibLogHandlerTest, levelsMapToSyslogPrioritiesAndDebugFollowsTheSwitch)
{
    for (const auto& c : kPriorities) {
        glib_log_handler_set_debug(c.debug);
        EXPECT_EQ(glib_log_level_to_syslog_priority(static_cast<GLogLevelFlags>(c.level)), c.priority) << c.level << " debug " << c.debug;
    }
    // The switch is shared by the whole process, so it is turned off again for the tests that
    // follow.
    glib_log_handler_set_debug(false);
}

// A child in a mount namespace of its own binds a stand-in system-log socket on a private /dev, so
// neither the machine's logger nor other tests see the lines.
TEST(GLibLogHandlerTest, syslogHandlerWritesPriorityAndDomainToTheLogSocket)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    std::string got = dstest::inChild([] {
        // The order matters: the new namespace is made private before /dev is covered, or the
        // mount could spread to the machine's own namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
            return std::string("no private /dev");
        int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return std::string("no socket");
        // 300 ms without a datagram makes recv() fail, which ends the read loop below. The
        // messages wait in the socket's queue, so one thread can send them all first and read them
        // afterwards.
        struct timeval tv = {0, 300 * 1000};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        openlog("dstest", 0, LOG_DAEMON);
        set_glib_default_log_handler_to_syslog(false);
        g_debug("dropped while off");
        g_message("plain %d%%", 100);
        g_log("net", G_LOG_LEVEL_CRITICAL, "with domain");
        // An empty domain must print like a missing one, without a leading colon.
        g_log("", G_LOG_LEVEL_WARNING, "empty domain");
        glib_log_handler_set_debug(true);
        g_debug("passes when on");
        g_info("info line");
        std::string all;
        char buf[1024];
        ssize_t n;
        while ((n = recv(sock, buf, sizeof buf, 0)) > 0) {
            std::string d(buf, static_cast<size_t>(n));
            // "<prio>Mon dd hh:mm:ss dstest: text": keep the priority and what follows the identity.
            size_t at = d.find("dstest: ");
            // Keeps the part up to and including '>' and skips the 8 characters of "dstest: ", so
            // a line ends up as "<29>plain 100%". A datagram without the identity is added whole,
            // which makes the mismatch readable.
            all += d.substr(0, d.find('>') + 1) + (at == std::string::npos ? d : d.substr(at + 8)) + "\n";
        }
        return all;
    });
    // Facility daemon (3) times 8 plus the priority.
    EXPECT_EQ(got, "<29>plain 100%\n"
                   "<27>net: with domain\n"
                   "<28>empty domain\n"
                   "<31>passes when on\n"
                   "<30>info line\n");
}

TEST(GLibLogHandlerTest, fileHandlerStampsLinesAndDropsDebugUntilTheSwitchTurnsOn)
{
    std::string got = dstest::inChild([] {
        char path[] = "/tmp/qov-dslog.XXXXXX";
        int fd = mkstemp(path);
        // Opened for update, as the same stream is read back below.
        FILE* out = fdopen(fd, "w+");
        set_glib_default_log_handler_to_file(out, false);
        g_debug("hidden");
        g_warning("first %s", "warning");
        g_log("mqtt", G_LOG_LEVEL_MESSAGE, "with domain");
        glib_log_handler_set_debug(true);
        g_debug("visible");
        // A stream must be flushed or repositioned between writing and reading.
        fflush(out);
        rewind(out);
        std::string text;
        char buf[1024];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, out)) > 0)
            text.append(buf, n);
        fclose(out);
        unlink(path);
        return text;
    });
    std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    std::istringstream lines(got);
    std::vector<std::string> rest;
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        // The stamp must stand at the very start, since regex_search() would also accept one
        // further along.
        ASSERT_TRUE(std::regex_search(line, m, stamp) && m.position(0) == 0) << line;
        rest.push_back(line.substr(m.length(0)));
    }
    EXPECT_EQ(rest, (std::vector<std::string>{"first warning", "mqtt: with domain", "visible"}));
}
