/*
 * Checks the two tests a process id must pass before it counts as the DHCP client: that the PID
 * file holds a usable number, and that the process bears the client's name. The first is a table
 * over in-memory files; the second starts real processes from copies of sleep.
 */
#include "linkminder/DhcpClient.h"

#include "linkminder/tests/Sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Case {
    const char* text;
    long want;
};

class PidFileTest : public ::testing::TestWithParam<Case> {};

TEST_P(PidFileTest, readsOneDecimalProcessId)
{
    std::string text = GetParam().text;
    text += '\0';
    // The appended NUL gives even the empty text one byte, so the stream's size is not zero.
    FILE* f = fmemopen(text.data(), strlen(text.c_str()) ? strlen(text.c_str()) : 1, "r");
    long raw = 0;
    EXPECT_EQ(linkminder::parse_pid_file(f, &raw), GetParam().want);
    fclose(f);
}

// 0 means no number was found, -1 a number below 1, and -2 one above 2147483647. Leading blanks
// and line feeds are skipped, trailing junk is ignored, and 010 is decimal 10, not octal 8.
INSTANTIATE_TEST_SUITE_P(Files, PidFileTest,
                         ::testing::Values(Case{"1234\n", 1234}, Case{"  42", 42}, Case{"77junk", 77}, Case{"junk", 0},
                                           Case{"", 0}, Case{"0\n", -1}, Case{"-5\n", -1},
                                           Case{"2147483647", 2147483647}, Case{"2147483648", -2},
                                           Case{"99999999999999999999999", -2}, Case{"\n\n 010\n", 10}));

// Runs a copy of sleep under the given command name; the caller kills it.
pid_t startSleeper(const std::string& dir, const char* comm)
{
    // The kernel takes a process's command name from the executed file, not from argv[0], hence a
    // copy under the wanted name.
    std::string path = dir + "/" + comm;
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    pid_t pid = fork();
    if (pid == 0) {
        execl(path.c_str(), comm, "30", nullptr);
        _exit(127);
    }
    // Until the child has called exec it still bears the test binary's name.
    usleep(100000);
    return pid;
}

TEST(DhcpClientTest, onlyAProcessNamedLikeTheClientCounts)
{
    char tmpl[] = "/tmp/qovdhcp.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    pid_t client = startSleeper(dir, "dhcpcd");
    pid_t other = startSleeper(dir, "sleep");
    EXPECT_TRUE(linkminder::is_dhcp_client(client));
    EXPECT_FALSE(linkminder::is_dhcp_client(other));
    EXPECT_FALSE(linkminder::is_dhcp_client(getpid()));
    qovtest::signalOne(client, SIGKILL);
    qovtest::signalOne(other, SIGKILL);
    // A killed child keeps its process entry until it is reaped, so the last check has to follow
    // this.
    waitpid(client, nullptr, 0);
    waitpid(other, nullptr, 0);
    EXPECT_FALSE(linkminder::is_dhcp_client(client)) << "a reaped process is no client";
    std::filesystem::remove_all(dir);
}

} // namespace
