// FatalSigHandler: appends a crash report (signal, registers, /proc maps and status, stack
// traces) to a crash log from inside the handler of SIGBUS, SIGSEGV, SIGABRT, SIGFPE and SIGILL.
// Construct once on the main thread, early; all state is static because the handler cannot
// reach an object. The handler allocates nothing and uses only system calls, libunwind's local
// unwinding and the C library's backtrace functions; an alarm armed at its entry ends the
// process should it hang all the same (a crash inside the allocator, a held loader lock).
// A stack overflow is reported only on a thread with an alternate signal stack: the main thread
// gets one from the constructor, every QOVThread (so every pool worker) for its lifetime; any
// other thread (std::thread, a library's thread) makes a FatalSigHandler::AltStack the first
// local of its thread function.
#pragma once

#include <csignal>
#include <cstddef>

class FatalSigHandler {
public:
    // An alternate signal stack for the calling thread while the object lives (with a guard
    // page below it). Does nothing when the thread has one already. Create and destroy it on
    // the same thread; not copyable.
    class AltStack {
    public:
        AltStack();
        ~AltStack();
        AltStack(const AltStack&) = delete;
        AltStack& operator=(const AltStack&) = delete;
        bool installed() const { return m_pMap != nullptr; }

    private:
        void* m_pMap = nullptr; // guard page and stack, null when not ours
    };

    // path: the crash log (a relative path is resolved against the working directory now);
    // empty writes to standard error. name and version (may be null) head the report. exit:
    // true ends the process with status 1 after the report, false re-raises the signal so that
    // its default action (core dump) ends it.
    FatalSigHandler(const char* path, const char* name, const char* version, bool exit);

    static void handler(int sig, siginfo_t* info, void* context);

    // Write everything, retrying EINTR and short writes; stop at the first other error.
    static void write(int fd, const char* text);
    static void write(int fd, const void* bytes, size_t length);
    // Reads until the buffer is full or end of file, retrying EINTR: 0 then, -1 on an error.
    static int read(int fd, void* buffer, size_t length);
    // Copies the file at path into fd (an error line when it cannot be opened or read).
    static void dump(int fd, const char* path);
    // A libunwind backtrace from context (a signal's ucontext_t), or from the caller when null.
    // False when unwinding cannot start.
    static bool dump_unwind_backtrace(int fd, char* buffer, size_t length, void* context);

    // Seconds the handler may take before SIGALRM (at its default action) ends the process.
    static unsigned ms_uTimeLimitSeconds;

    static char ms_szFile[4096];
    static char ms_szName[32];
    static char ms_szVersion[64];
    static bool ms_bDoExit;
};
