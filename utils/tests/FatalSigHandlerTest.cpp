/*
 * Tests the fatal signal handler by crashing forked children and reading what they leave behind:
 * the wait status, the crash log and the captured standard error. The parent maps a forbidden page
 * before forking, so it knows the fault address that the report must contain. crashChild installs
 * the handler in the child, changes directory and triggers the chosen crash, and the tests judge
 * the files afterwards. Further cases cover overflowing thread stacks, a handler that blocks, the
 * helper functions, and which library unwinds C++ exceptions.
 */
#include "utils/FatalSigHandler.h"

#include "utils/QOVJob.h"
#include "utils/QOVThread.h"
#include "utils/QOVThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A page nobody may touch, mapped before the children are forked.
volatile int* guardPage()
{
    // Static, so later calls, including those in forked children, give the same address. Mapped
    // without access rights, it faults with SEGV_ACCERR (2) and not as an unmapped address.
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int*>(page);
}

// Kept out of line so that the function has a frame of its own and its name can be looked for in
// the backtrace.
__attribute__((noinline)) void crashBySegfault()
{
    *guardPage() = 1;
}

// A missing file gives an empty string, so checks on it fail by content and not by exception.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count(const std::string& text, const std::string& what)
{
    // Advances by one character after a hit, so overlapping matches would count separately.
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Recurses until the stack runs out; the frame's bytes keep the compiler from a loop.
volatile bool s_neverStop = false; // hides the missing end of the recursion from the compiler

__attribute__((noinline)) int overflowStack(int depth)
{
    if (s_neverStop)
        return 0;
    volatile char frame[512];
    // Index and value depend on depth and the array is volatile, so each level really touches its
    // 512 bytes.
    frame[depth % sizeof frame] = static_cast<char>(depth);
    // Adding to the result after the call returns keeps this from being a tail call, which could
    // reuse one frame for ever.
    return overflowStack(depth + 1) + frame[(depth * 7) % sizeof frame];
}

class OverflowThread : public QOVThread {
public:
    OverflowThread() : QOVThread("overflow") {}
    ~OverflowThread() override { stop(); }

protected:
    void run() override { (void)overflowStack(0); }
};

class OverflowJob : public QOVJob {
public:
    void run() override { (void)overflowStack(0); }
};

enum class Crash { Segfault, Abort, QOVThreadOverflow, PoolOverflow, StdThreadOverflow };

class FatalSigHandlerTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/crashtest.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_dir = tmpl;
        // "log" receives the reports. "elsewhere" is where the child goes after installing the
        // handler, so a report found under "log" shows that a relative path still means the
        // directory in use at installation.
        ASSERT_EQ(mkdir((m_dir + "/log").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_dir + "/elsewhere").c_str(), 0755), 0);
        // Also makes the first call to guardPage here in the parent, before any child is forked.
        ASSERT_NE(guardPage(), MAP_FAILED);
    }
    void TearDown() override { (void)!system(("rm -rf '" + m_dir + "'").c_str()); }

    // Runs a child that installs the handler with logPath (relative to m_dir), moves to another
    // directory and crashes; returns its wait status. The child's stderr goes to m_dir/stderr.
    int crashChild(const char* logPath, Crash how, bool exitFlag)
    {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(30); // never outlive the test
            // A core size of zero keeps the deliberate crashes from leaving core files.
            struct rlimit none = {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            // Opened for appending, so the output of several children adds up; a test that wants
            // only the last one removes the file first.
            int err = open((m_dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(err, STDERR_FILENO);
            // 3 stands for a failed preparation and 4, at the end, for a crash that did not end
            // the process. Both differ from the 1 that the tests expect of the handler.
            if (chdir(m_dir.c_str()) != 0)
                _exit(3);
            FatalSigHandler handler(logPath, "telvora", "1.2.3 (test)", exitFlag);
            if (chdir("elsewhere") != 0)
                _exit(3);
            switch (how) {
            case Crash::Segfault:
                crashBySegfault();
                break;
            case Crash::Abort:
                abort();
            case Crash::QOVThreadOverflow: {
                OverflowThread t;
                t.start();
                t.join();
                break;
            }
            case Crash::PoolOverflow: {
                QOVThreadPool pool("overflowpool");
                pool.init(1);
                pool.queue(new OverflowJob, QOVThread::Normal, 0);
                // Keeps the process alive while the pool's worker overflows. 20 s is below the
                // alarm of 30 s, so a crash that never comes ends with code 4.
                sleep(20);
                break;
            }
            case Crash::StdThreadOverflow: {
                std::thread t([] {
                    FatalSigHandler::AltStack altStack; // what a thread outside QOVThread does
                    (void)overflowStack(0);
                });
                t.join();
                break;
            }
            }
            // _exit, so that the forked copy never returns into the test program or runs its exit
            // handlers.
            _exit(4);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    std::string m_dir;
    std::string m_faultSection;
};

} // namespace

TEST_F(FatalSigHandlerTest, segfaultWritesTheWholeReportAndExitsWithOne)
{
    int status = crashChild("log/telvora-crash.log", Crash::Segfault, true);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    char addr[64];
    // The same 16-digit form as in the report, for instance 0x00007f0000001000 for a page at
    // 0x7f0000001000.
    snprintf(addr, sizeof addr, "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(guardPage())));
    // Held in a member so that the c_str() pointer in the table below stays valid.
    m_faultSection = std::string("\n=== memory location of fault\n\n") + addr + "\n";

    std::string path = m_dir + "/log/telvora-crash.log";
    std::string log = slurp(path);
    const char* sections[] = {"crashdump: application received fatal signal SIGSEGV\n",
                              "\n=== application / version:\n\ntelvora / 1.2.3 (test)\n",
                              "\n=== current UNIX time:\n\n",
                              "\n=== signal number and code (si_code)\n\n11 2\n", // SEGV_ACCERR
                              m_faultSection.c_str(),
                              "\n=== program counter\n\n0x",
                              "\n=== general registers\n\nR8:\t0x",
                              "\n=== mapped files info:\n\n",
                              "\n=== process status info:\n\nName:",
                              "\n=== process detailed status from /proc/self/stat\n\n",
                              "\n=== libunwind backtrace from signal context of offending thread:\n\n",
                              "\n=== libunwind backtrace from signal handler of offending thread:\n\n",
                              "\n=== backtrace of offending thread:\n\n",
                              "\n--------------------\n\n"};
    // Each search begins just past the start of the last hit, so the loop checks the order of the
    // sections as well as their presence.
    size_t at = 0;
    for (const char* s : sections) {
        size_t p = log.find(s, at);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << s << "\n" << log.substr(0, 4000);
        at = p + 1;
    }
    const std::string trailer = "\n--------------------\n\n";
    EXPECT_TRUE(log.size() >= trailer.size() && log.compare(log.size() - trailer.size(), trailer.size(), trailer) == 0);

    const std::string regsHead = "\n=== general registers\n\n";
    size_t regsAt = log.find(regsHead) + regsHead.size();
    // Cuts out the text between two headings. regex_match has to match all of it, so an extra,
    // missing or reordered register line fails, as does a value that is not 16 hex digits.
    std::string regs = log.substr(regsAt, log.find("\n=== mapped files info:") - regsAt);
    std::string names;
    for (const char* n : {"R8",  "R9",  "R10", "R11", "R12", "R13", "R14",    "R15", "RDI",    "RSI",     "RBP", "RBX",
                          "RDX", "RAX", "RCX", "RSP", "RIP", "EFL", "CSGSFS", "ERR", "TRAPNO", "OLDMASK", "CR2"})
        names += std::string(n) + ":\t0x[0-9a-f]{16}\n";
    EXPECT_TRUE(std::regex_match(regs, std::regex(names))) << regs;
    // The unwinder walks through the signal frame and names the crashing function.
    EXPECT_NE(log.find(" signal_frame\n"), std::string::npos);
    EXPECT_NE(log.find("crashBySegfault"), std::string::npos);
    EXPECT_EQ(count(log, "(no backtrace information)"), 0u);

    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // Works out as 0640: the mask 0022 removes write rights for group and others, and 0640 grants
    // neither. lstat makes sure that the mode belongs to the log itself and not to a link's
    // target.
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~0022u) << "never readable by all";

    std::string err = slurp(m_dir + "/stderr");
    // Compared whole, so any additional output on standard error fails the test.
    EXPECT_EQ(err, "crash log output to " + path + "\nterminated by signal SIGSEGV but called exit()\n");
}

TEST_F(FatalSigHandlerTest, reportsAccumulateAndAbortHasNoFaultAddress)
{
    crashChild("log/telvora-crash.log", Crash::Segfault, true);
    // The same log path again: the new report must be added after the first one, not replace it.
    int status = crashChild("log/telvora-crash.log", Crash::Abort, true);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string log = slurp(m_dir + "/log/telvora-crash.log");
    EXPECT_EQ(count(log, "\n--------------------\n\n"), 2u);
    size_t second = log.find("crashdump: application received fatal signal SIGABRT\n");
    ASSERT_NE(second, std::string::npos);
    // Searching from the start of the second report leaves out the section that belongs to the
    // first.
    EXPECT_EQ(log.find("=== memory location of fault", second), std::string::npos);
    EXPECT_NE(log.find("=== memory location of fault"), std::string::npos) << "the segfault report has one";
    // 6 is SIGABRT and -6 is SI_TKILL, the code of a signal that a thread sends to its own
    // process, as abort does.
    EXPECT_NE(log.find("\n=== signal number and code (si_code)\n\n6 -6\n", second), std::string::npos);
}

TEST_F(FatalSigHandlerTest, withoutExitTheSignalEndsTheProcess)
{
    int status = crashChild("log/telvora-crash.log", Crash::Segfault, false);
    // With the flag off the parent must see a death by SIGSEGV, although the handler wrote its
    // full report first.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_NE(slurp(m_dir + "/log/telvora-crash.log").find("\n--------------------\n"), std::string::npos);
    EXPECT_EQ(slurp(m_dir + "/stderr").find("terminated by signal"), std::string::npos);
}

TEST_F(FatalSigHandlerTest, missingDirectoryOrSymlinkFallsBackToStandardError)
{
    int status = crashChild("nodir/telvora-crash.log", Crash::Segfault, true);
    ASSERT_TRUE(WIFEXITED(status));
    std::string err = slurp(m_dir + "/stderr");
    // rfind with position 0 can only match at the very start, so this tests a prefix. The path in
    // the message is absolute although a relative one was given.
    EXPECT_EQ(err.rfind("crashdump: application received fatal signal SIGSEGV\nfailed opening log file '" + m_dir +
                            "/nodir/telvora-crash.log'; using stderr\n",
                        0),
              0u)
        << err.substr(0, 300);
    EXPECT_NE(err.find("\n=== backtrace of offending thread:\n"), std::string::npos);
    EXPECT_NE(err.find("terminated by signal SIGSEGV but called exit()\n"), std::string::npos);

    // A planted link must not redirect the report into another file.
    std::string victim = m_dir + "/victim";
    {
        std::ofstream(victim) << "keep";
    }
    ASSERT_EQ(symlink(victim.c_str(), (m_dir + "/log/link.log").c_str()), 0);
    // Removes the first child's output, so the message found below can only come from the second.
    unlink((m_dir + "/stderr").c_str());
    crashChild("log/link.log", Crash::Segfault, true);
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_NE(slurp(m_dir + "/stderr").find("failed opening log file '" + m_dir + "/log/link.log'"), std::string::npos);
}

TEST(FatalSigHandlerHelpersTest, dumpCopiesFilesAndReportsFailures)
{
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    FatalSigHandler::dump(fd[1], "/nonexistent/file");
    // The length decides, not the terminator: 2 of "abc" writes "ab".
    FatalSigHandler::write(fd[1], "abc", 2);
    // With the last write end closed the read meets the end of the data instead of waiting for
    // more.
    close(fd[1]);
    char buf[100] = {};
    // The 0 is not a byte count, since 29 bytes arrive in the buffer. One byte is held back so
    // that the text stays terminated.
    EXPECT_EQ(FatalSigHandler::read(fd[0], buf, sizeof buf - 1), 0);
    close(fd[0]);
    EXPECT_STREQ(buf, "error: failed opening file\nab");
}

TEST_F(FatalSigHandlerTest, aStackOverflowOnAWorkerThreadIsReported)
{
    for (Crash how : {Crash::QOVThreadOverflow, Crash::PoolOverflow, Crash::StdThreadOverflow}) {
        SCOPED_TRACE(static_cast<int>(how));
        // Reports are appended, so without this the prefix check below would see the report of the
        // previous round.
        unlink((m_dir + "/log/telvora-crash.log").c_str());
        int status = crashChild("log/telvora-crash.log", how, true);
        // The overflowed stack has no room left for a handler. Without an alternate stack on that
        // thread the kernel would end the process with SIGSEGV, and this check would fail.
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::string log = slurp(m_dir + "/log/telvora-crash.log");
        EXPECT_EQ(log.rfind("crashdump: application received fatal signal SIGSEGV\n", 0), 0u) << log.substr(0, 300);
        EXPECT_NE(log.find("\n--------------------\n"), std::string::npos);
    }
}

TEST_F(FatalSigHandlerTest, aHandlerThatHangsStillEndsTheProcess)
{
    // The crash log is a FIFO nobody reads: opening it blocks the handler for ever.
    ASSERT_EQ(mkfifo((m_dir + "/log/stuck.log").c_str(), 0600), 0);
    // Forks by itself instead of using crashChild because the time limit has to be changed between
    // installing the handler and crashing.
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        FatalSigHandler handler((m_dir + "/log/stuck.log").c_str(), "telvora", "1", true);
        // Set in the child only, so the parent's value stays as it was.
        FatalSigHandler::ms_uTimeLimitSeconds = 1;
        crashBySegfault();
        _exit(4);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t done = 0;
    // Polls 200 times at 50 ms, which is 10 s against a limit of 1 s, so a loaded machine still
    // passes.
    for (int i = 0; i < 200 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the handler hung for 10 s";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    // The process ends by the alarm signal and not by exit code 1, because the handler never got
    // past opening the log.
    EXPECT_EQ(WTERMSIG(status), SIGALRM);
}

TEST(FatalSigHandlerAltStackTest, givesAThreadItsOwnStackOnceAndRemovesIt)
{
    // A new thread, so that whatever the main thread has as its signal stack plays no part.
    std::thread t([] {
        stack_t before;
        ASSERT_EQ(sigaltstack(nullptr, &before), 0);
        {
            FatalSigHandler::AltStack outer;
            stack_t during;
            ASSERT_EQ(sigaltstack(nullptr, &during), 0);
            // SS_DISABLE means that the thread has no alternate stack yet. When something else,
            // such as a sanitizer runtime, has already provided one, these checks do not apply.
            if (before.ss_flags & SS_DISABLE) {
                EXPECT_TRUE(outer.installed());
                EXPECT_FALSE(during.ss_flags & SS_DISABLE);
                FatalSigHandler::AltStack inner;
                EXPECT_FALSE(inner.installed()) << "a thread with a stack keeps it";
            }
        }
        stack_t after;
        ASSERT_EQ(sigaltstack(nullptr, &after), 0);
        // Compares with the state before and not with a fixed value, so it also holds for a thread
        // that already had a stack.
        EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
    });
    t.join();
}

// The program links libunwind for the handler's backtraces; its C++ exceptions must still be
// unwound by libgcc's unwinder (libunwind's served every throw, seventeen times slower, and
// deadlocked against the loader lock under a full unwind on malloc).
TEST(FatalSigHandlerUnwinderTest, exceptionsAreNotUnwoundByLibunwind)
{
    for (const char* name : {"_Unwind_RaiseException", "_Unwind_Resume", "_Unwind_Backtrace"}) {
        // RTLD_DEFAULT searches the loaded libraries in the loader's usual order, so it finds the
        // definition that ordinary references bind to.
        void* f = dlsym(RTLD_DEFAULT, name);
        ASSERT_NE(f, nullptr) << name;
        Dl_info info{};
        // Turns the address back into the path of the library that contains it.
        ASSERT_NE(dladdr(f, &info), 0) << name;
        ASSERT_NE(info.dli_fname, nullptr) << name;
        // libgcc's, or a sanitizer runtime's that forwards to it.
        EXPECT_EQ(std::string(info.dli_fname).find("libunwind"), std::string::npos) << name << " from " << info.dli_fname;
    }
    // A real throw and catch, to show that the unwinder found above works and not just that it has
    // the right origin.
    try {
        throw std::runtime_error("unwound");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unwound");
    }
}
