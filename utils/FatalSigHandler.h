// FatalSigHandler: appends a crash report (signal, registers, /proc maps and status, stack
// traces) to a crash log from inside the handler of SIGBUS, SIGSEGV, SIGABRT, SIGFPE and SIGILL.
// Construct once on the main thread, early; all state is static because the handler cannot
// reach an object. The handler allocates nothing and uses only system calls, libunwind's local
// unwinding and the C library's backtrace functions.
#pragma once

#include <csignal>
#include <cstddef>

class FatalSigHandler {
public:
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

    static char ms_szFile[4096];
    static char ms_szName[32];
    static char ms_szVersion[64];
    static bool ms_bDoExit;
};
