// The panelwright program itself: help and usage texts, statuses, the foreground run and the daemon
// under its own user in a private mount namespace.
#include "daemonsupport/tests/ChildProcess.h"
#include "daemonsupport/tests/ProcessSandbox.h"
#include "panelwright/tests/PanelFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

// Path of the built program, set by the build. It goes unquoted into the shell commands and also
// serves as the path for execl(), so it must be a single shell word.
const std::string kBin = QOV_PANELWRIGHT_BIN;

// What run() got back from one call; status keeps -1 when there is no exit status to give.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Makes one shell word of s: it is wrapped in single quotes, and a quote inside closes the string,
// adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class PanelwrightProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qov-pwprog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // mkdtemp() gives the folder mode 0700; with 0755 a user other than the owner, such as the
        // one the daemon switches to, can get to the files below it.
        chmod(dir.c_str(), 0755);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the program through the shell and waits for it to end. args goes into the command line
    // as it stands, so the caller quotes what the shell would split. Both output files are
    // replaced with each call.
    Outcome run(const std::string& args)
    {
        // The C locale: GLib writes the ellipsis of the usage line as "?".
        const int rc = system(("LC_ALL=C " + kBin + " " + args + " >" + dir + "/o 2>" + dir + "/e").c_str());
        Outcome r;
        // system() returns a wait status, not an exit code. If system() itself fails it returns
        // -1, for which WIFEXITED is false, so that case ends up as -1 too.
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = PanelFixture::readFile(dir + "/o");
        r.err = PanelFixture::readFile(dir + "/e");
        return r;
    }

    // Polls a file until it holds text, or the time is up (false); a dead child ends the wait.
    static bool waitFor(const std::string& path, const std::string& text, pid_t child = 0, int seconds = 30)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            // A file that does not exist yet reads as empty, so waiting may begin before the
            // program has created it.
            if (PanelFixture::readFile(path).find(text) != std::string::npos)
                return true;
            // The text may have been written between the read above and the end of the child,
            // hence one more look before giving up. waitpid() also collects the child here. With
            // child 0, as for a daemon that is no child of the test, only the time limit counts.
            if (child && waitpid(child, nullptr, WNOHANG) == child)
                return PanelFixture::readFile(path).find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string dir;
};

// Compared as a whole with what --help prints, so a new option, another order or a changed column
// needs the same change here.
const char* kHelp = "Usage:\n"
                    "  panelwright [OPTION?] QOV display manager\n"
                    "\n"
                    "Help Options:\n"
                    "  -h, --help                 Show help options\n"
                    "\n"
                    "Application Options:\n"
                    "  -c, --config=FILE          Configuration file path, default is\n"
                    "                             /etc/panelwright/config.json\n"
                    "  --vidmode=MODE             Video mode timings, overrides configuration file.\n"
                    "  --vidmode-db=PATH          Video mode timings database file.\n"
                    "  --image=PATH               Image to show instead of black.\n"
                    "  --inactive-image=PATH      Alternative image to show on inactive outputs.\n"
                    "  --card-index=CARD          Index of graphics card to use, defaults to 0.\n"
                    "                             Negative disables.\n"
                    "  --renderer-config=FILE     Renderer configuration file path, default is\n"
                    "                             /etc/telvora/qovconfig.xml\n"
                    "  --outputs=OUTPUT           Comma or space separated list of renderer outputs,\n"
                    "                             overrides any present in the renderer\n"
                    "                             configuration file; may be given multiple times.\n"
                    "  -L, --logfile=FILE         Log to file instead of syslog or stdout/stderr.\n"
                    "  --no-daemon                Do not daemonize.\n"
                    "  -u, --user=USER            User to run as, default is panelwright; its\n"
                    "                             groups are used.\n"
                    "  -k, --kill                 Kill a running daemon and exit.\n"
                    "  --debug                    Enable debugging messages. When not daemonizing it\n"
                    "                             sets G_MESSAGES_DEBUG to 'all', if not yet set.\n"
                    "  --no-switch-user           Run as the current user, do not switch user.\n"
                    "\n";

} // namespace

TEST_F(PanelwrightProgramTest, helpAndUsageTextsAndStatuses)
{
    for (const char* help : {"--help", "-h"}) {
        Outcome r = run(help);
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.out, kHelp) << help;
    }
    // err is looked for anywhere in stderr, so text before or after it does not matter, while the
    // status has to be exactly 1. The folder none is not created, which makes opening the log file
    // fail with ENOENT.
    struct Case {
        std::string args, err;
    } cases[] = {
        {"--bogus", "failed parsing command line: Unknown option --bogus\n"},
        {"--card-index", "failed parsing command line: Missing argument for --card-index\n"},
        {"--no-daemon --logfile " + dir + "/none/log",
         "failed to open log file '" + dir + "/none/log': open log file: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    }
}

TEST_F(PanelwrightProgramTest, inTheForegroundWithoutCardsItWaitsForASignalAndEndsCleanly)
{
    const std::string err = dir + "/stderr";
    // Made before the fork: the child of a process with threads allocates nothing before exec.
    const std::string rendererConfig = "--renderer-config=" + dir + "/none.xml";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Only stderr is redirected; the lines the test waits for are read from this file.
        dup2(fd, 2);
        execl(kBin.c_str(), "panelwright", "--no-daemon", "--no-switch-user", "--card-index", "-1", "--debug",
              "--config=", rendererConfig.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl() failed. _exit() skips the exit handlers and stream buffers
        // copied from the test process.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    bool started = waitFor(err, "opening of DRM cards disabled, skipping", pid);
    // The stop signals are caught only once the main loop exists.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // SigCgt is the mask of caught signals in hexadecimal, with signal n at bit n - 1: SIGTERM is
    // 15, so bit 14, 0x4000. A SIGTERM sent before that bit is set would kill the program by
    // default action instead of ending its main loop. The leading 0 makes an empty field parse as
    // 0 where stoull() would throw.
    while (started && !(std::stoull("0" + dstest::statusField("SigCgt", pid), nullptr, 16) & (1ull << (SIGTERM - 1)))) {
        if (std::chrono::steady_clock::now() > deadline || waitpid(pid, nullptr, WNOHANG) == pid)
            started = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Checked only after the wait for the child, because a failed ASSERT leaves the test at once.
    ASSERT_TRUE(started) << PanelFixture::readFile(err);
    // A program killed by the signal fails here; it must catch SIGTERM and exit by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = PanelFixture::readFile(err);
    EXPECT_NE(text.find("terminating on signal"), std::string::npos) << text;
    EXPECT_NE(text.find("no renderer configuration file '" + dir + "/none.xml'"), std::string::npos) << text;
}

TEST_F(PanelwrightProgramTest, killWithoutARunningDaemonFails)
{
    // Its own /run, so that no daemon of the machine is ever asked to stop.
    const std::string got = dstest::inChild([&]() -> std::string {
        // The new mount namespace belongs to the child process alone. Making the mounts slaves
        // first keeps the tmpfs on /run from spreading back to the namespace the test came from.
        // Without the needed rights one of these steps fails and the test is skipped.
        if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 ||
            mount("qovrun", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return "SKIP: no private /run";
        Outcome r = run("--kill");
        return std::to_string(r.status) + " " + r.err;
    });
    // The child can hand back its reason only as text; the skip itself has to be raised here, in
    // the test body.
    if (got.rfind("SKIP: ", 0) == 0)
        GTEST_SKIP() << got;
    // The blank is part of the comparison, so that 127 from the shell does not pass for 1.
    EXPECT_EQ(got.substr(0, 2), "1 ");
    EXPECT_NE(got.find("failed to kill daemon: "), std::string::npos) << got;
}

// The daemon under its own user, in a private mount namespace (its own /etc with the user and group
// panelwright, its own /run): start-up status, identity and capabilities after start, the run
// directory, a second instance, and the stop by --kill.
TEST_F(PanelwrightProgramTest, theDaemonRunsAsItsUserWithOnlyCapSysAdminPermitted)
{
    if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0)
        GTEST_SKIP() << "needs root and useradd";
    const std::string got = dstest::inChild(
        [&]() -> std::string {
            // An empty string means that the user and group are in place; otherwise it is the text
            // to hand back.
            std::string skip = dstest::addUserPrivately(dir, "panelwright", "panelwright", true);
            if (!skip.empty())
                return skip;
            if (mount("qovrun", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
                return "SKIP: no private /run";
            struct passwd* pw = getpwnam("panelwright");
            struct group* gr = getgrnam("panelwright");
            if (!pw || !gr)
                return "no user";
            // Copied at once, since getpwnam() and getgrnam() return pointers to storage that a
            // later call may overwrite.
            const std::string uid = std::to_string(pw->pw_uid);
            const gid_t gid = gr->gr_gid;
            const std::string log = dir + "/daemon.log";
            const std::string common = " --card-index -1 --config= --renderer-config=" + quote(dir + "/none.xml");
            std::ostringstream out;

            // system() returns once the starting process has ended, while the daemon runs on, so
            // this status is what the start reported. stderr is kept in e1 to be shown if the
            // start line does not appear.
            const int first = system((kBin + common + " --logfile " + quote(log) + " 2>" + dir + "/e1").c_str());
            out << "first " << WEXITSTATUS(first) << "\n";
            // The daemon reports its start to the parent before it logs it.
            waitFor(log, "panelwright started with PID ");
            const std::string text = PanelFixture::readFile(log);
            const size_t at = text.find("panelwright started with PID ");
            if (at == std::string::npos)
                return out.str() + "not started:\n" + text + PanelFixture::readFile(dir + "/e1");
            // The text searched for has 29 characters, so the number begins at at + 29; stol()
            // stops at the first character that is no digit.
            const pid_t pid = pid_t(std::stol(text.substr(at + 29)));
            // The Uid line holds the real, effective, saved and file system IDs, separated by
            // tabs. All four must be the new user's: root left as the saved ID would let the
            // process switch back.
            out << "Uid " << (dstest::statusField("Uid", pid) == uid + "\t" + uid + "\t" + uid + "\t" + uid) << "\n";
            out << "CapPrm " << dstest::statusField("CapPrm", pid) << "\n";
            out << "CapEff " << dstest::statusField("CapEff", pid) << "\n";
            out << "CapInh " << dstest::statusField("CapInh", pid) << "\n";
            struct stat st = {};
            // st starts as zeros, so a failed stat() prints mode 0 and fails the comparison below.
            stat("/var/run/panelwright", &st);
            // 07777 keeps the set-ID and sticky bits in view, so 775 also says that none of them
            // is set. std::dec is restored for the numbers that follow.
            out << "run dir " << std::oct << (st.st_mode & 07777) << std::dec << " group " << (st.st_gid == gid)
                << "\n";
            out << "pid file "
                << (PanelFixture::readFile("/var/run/panelwright/panelwright.pid") == std::to_string(pid) + "\n")
                << "\n";

            // No log file this time, so that the refusal goes to stderr, where e2 catches it.
            const int second = system((kBin + common + " 2>" + dir + "/e2").c_str());
            out << "second " << WEXITSTATUS(second) << " "
                << (PanelFixture::readFile(dir + "/e2")
                        .find("daemon already running with PID " + std::to_string(pid)) != std::string::npos)
                << "\n";

            const int stop = system((kBin + " --kill 2>" + dir + "/e3").c_str());
            // Signal 0 sends nothing and fails once the process is gone. It is tried right after
            // --kill returned, so --kill has to wait for the daemon's end and not just send the
            // signal.
            out << "kill " << WEXITSTATUS(stop) << " gone " << (kill(pid, 0) != 0) << "\n";
            out << "pid file left " << std::filesystem::exists("/var/run/panelwright/panelwright.pid") << "\n";
            out << "stopped " << waitFor(log, "terminating on signal") << "\n";
            return out.str();
        },
        60);
    // A return without the prefix, such as "no user", is no reason to skip and fails the
    // comparison below.
    if (got.rfind("SKIP: ", 0) == 0)
        GTEST_SKIP() << got;
    // 0x200000 is bit 21, CAP_SYS_ADMIN. It is permitted but not effective, so the daemon has to
    // raise it before a call that needs it. In "second 1 1" the first 1 is the exit status; the
    // other 1s stand for checks that held.
    EXPECT_EQ(got, "first 0\n"
                   "Uid 1\n"
                   "CapPrm 0000000000200000\n"
                   "CapEff 0000000000000000\n"
                   "CapInh 0000000000000000\n"
                   "run dir 775 group 1\n"
                   "pid file 1\n"
                   "second 1 1\n"
                   "kill 0 gone 1\n"
                   "pid file left 0\n"
                   "stopped 1\n");
}

// The run directory is writable by the group panelwright: a PID file that its members could have
// put there (not root's, or a link) never makes --kill signal the process it names.
TEST_F(PanelwrightProgramTest, killTrustsOnlyAPidFileOfItsOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string got = dstest::inChild([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 ||
            mount("qovrun", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return "SKIP: no private /run";
        mkdir("/run/panelwright", 0775);
        std::string out;
        // Two rounds: first a regular file at the PID file's path, owned by 4242, then a link
        // there to a file that root owns.
        for (const bool asLink : {false, true}) {
            const pid_t victim = fork();
            // The process named in the PID file sleeps until a signal comes; SIGTERM would end it
            // by default action.
            if (victim == 0) {
                pause();
                _exit(0);
            }
            const std::string target = asLink ? dir + "/planted.pid" : "/run/panelwright/panelwright.pid";
            PanelFixture::writeFile(target, std::to_string(victim) + "\n");
            if (asLink)
                symlink(target.c_str(), "/run/panelwright/panelwright.pid");
            else
                chown(target.c_str(), 4242, 4242);
            // Held as the running daemon holds its PID file.
            const int fd = open(target.c_str(), O_RDWR);
            // The lock belongs to this process and not to the program that run() starts, which
            // therefore finds the file locked by another process. It lasts until fd is closed.
            lockf(fd, F_LOCK, 0);
            Outcome r = run("--kill");
            // waitpid() has to be asked first: a victim that was killed but not yet collected is a
            // zombie, for which kill() with signal 0 still succeeds.
            const bool alive = waitpid(victim, nullptr, WNOHANG) == 0 && kill(victim, 0) == 0;
            // Any other stderr output goes into the result as it is, so a mismatch shows what the
            // program said.
            out += std::to_string(r.status) + " alive " + std::to_string(alive) + " " +
                   (r.err.find("failed to kill daemon: Operation not permitted") != std::string::npos ? "refused"
                                                                                                      : r.err) +
                   "\n";
            kill(victim, SIGKILL);
            waitpid(victim, nullptr, 0);
            close(fd);
            // Frees the path for the next round, where symlink() would fail on an existing name.
            // Of a link, this removes the link and not its target.
            unlink("/run/panelwright/panelwright.pid");
        }
        return out;
    });
    if (got.rfind("SKIP: ", 0) == 0)
        GTEST_SKIP() << got;
    EXPECT_EQ(got, "1 alive 1 refused\n1 alive 1 refused\n");
}
