#include "utils/FatalSigHandler.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

char FatalSigHandler::ms_szFile[4096];
char FatalSigHandler::ms_szName[32];
char FatalSigHandler::ms_szVersion[64];
bool FatalSigHandler::ms_bDoExit = true;
unsigned FatalSigHandler::ms_uTimeLimitSeconds = 60; // a deep stack takes seconds to walk on a busy device

namespace {

constexpr size_t BUF_SIZE = 256;
constexpr size_t ALT_STACK_SIZE = 1048576;
constexpr int MAX_BACKTRACE = 200;
constexpr int MAX_UNWIND_FRAMES = 1024; // a corrupted stack must not keep the handler busy for ever
constexpr const char* NO_BACKTRACE = "(no backtrace information)\n";
constexpr const char* NO_SPACE = "insufficient buffer space";

const char* const s_regNames[] = {"R8",  "R9",  "R10",    "R11", "R12",    "R13",     "R14", "R15",
                                  "RDI", "RSI", "RBP",    "RBX", "RDX",    "RAX",     "RCX", "RSP",
                                  "RIP", "EFL", "CSGSFS", "ERR", "TRAPNO", "OLDMASK", "CR2"};

// Decimal text of v, built from the end of buf; null when it does not fit.
const char* formatDec(char* buf, size_t size, long long v)
{
    char* p = buf + size;
    *--p = '\0';
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        if (p == buf)
            return nullptr;
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) {
        if (p == buf)
            return nullptr;
        *--p = '-';
    }
    return p;
}

// prefix + hexadecimal text of v, zero-padded to digits, built from the end of buf.
const char* formatHex(char* buf, size_t size, uint64_t v, int digits, const char* prefix)
{
    static const char hex[] = "0123456789abcdef";
    char* p = buf + size;
    *--p = '\0';
    int n = 0;
    do {
        if (p == buf)
            return nullptr;
        *--p = hex[v & 15];
        v >>= 4;
        ++n;
    } while (v || n < digits);
    for (size_t i = strlen(prefix); i > 0; --i) {
        if (p == buf)
            return nullptr;
        *--p = prefix[i - 1];
    }
    return p;
}

void writeDec(int fd, char* buf, long long v)
{
    const char* t = formatDec(buf, BUF_SIZE, v);
    FatalSigHandler::write(fd, t ? t : NO_SPACE);
}

void writeHex(int fd, char* buf, uint64_t v, int digits, const char* prefix = "0x")
{
    const char* t = formatHex(buf, BUF_SIZE, v, digits, prefix);
    FatalSigHandler::write(fd, t ? t : NO_SPACE);
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGSEGV:
        return "SIGSEGV";
    default:
        return "<unknown>";
    }
}

void copyCut(char* dst, size_t size, const char* src)
{
    dst[0] = '\0';
    if (src && *src) {
        strncpy(dst, src, size - 1);
        dst[size - 1] = '\0';
    }
}

} // namespace

FatalSigHandler::AltStack::AltStack()
{
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return; // the thread has one already (or the query failed): leave it alone
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, page + ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return;
    // An overflow of the handler itself hits the guard page, not a neighbouring mapping.
    (void)mprotect(map, page, PROT_NONE);
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = static_cast<char*>(map) + page;
    ss.ss_size = ALT_STACK_SIZE;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(map, page + ALT_STACK_SIZE);
        return;
    }
    m_pMap = map;
}

FatalSigHandler::AltStack::~AltStack()
{
    if (!m_pMap)
        return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(m_pMap) + page) {
        stack_t off;
        memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        (void)sigaltstack(&off, nullptr);
    }
    munmap(m_pMap, page + ALT_STACK_SIZE);
}

FatalSigHandler::FatalSigHandler(const char* path, const char* name, const char* version, bool exit)
{
    ms_szFile[0] = '\0';
    if (path && *path) {
        char cwd[sizeof ms_szFile];
        size_t len = strlen(path);
        if (path[0] != '/' && getcwd(cwd, sizeof cwd) && strlen(cwd) + 1 + len < sizeof ms_szFile) {
            strcpy(ms_szFile, cwd);
            strcat(ms_szFile, "/");
            strcat(ms_szFile, path);
        } else {
            copyCut(ms_szFile, sizeof ms_szFile, path);
        }
    }
    copyCut(ms_szName, sizeof ms_szName, name);
    copyCut(ms_szVersion, sizeof ms_szVersion, version);
    ms_bDoExit = exit;

    // The C library loads its unwinder on the first backtrace; do that now, not in the handler.
    void* frames[2];
    (void)backtrace(frames, 2);
    // libunwind reads the process maps and the unwind tables of each object on first use: one
    // walk now fills its caches, so that the handler finds most of it prepared.
    (void)unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_PER_THREAD);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        char name[BUF_SIZE];
        (void)dump_unwind_backtrace(null, name, sizeof name, nullptr);
        ::close(null);
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGBUS, SIGSEGV, SIGABRT, SIGFPE, SIGILL})
        sigaction(sig, &sa, nullptr);

    // Runs the handler also after a stack overflow on this thread; kept for the process's life,
    // in static storage that is never destroyed (not on the heap, where a leak checker sees a
    // block nothing points to once the unused pointer is optimised away).
    alignas(AltStack) static unsigned char s_mainStackStorage[sizeof(AltStack)];
    static AltStack* s_mainStack = new (s_mainStackStorage) AltStack;
    (void)s_mainStack;
}

void FatalSigHandler::write(int fd, const char* text)
{
    write(fd, text, strlen(text));
}

void FatalSigHandler::write(int fd, const void* bytes, size_t length)
{
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
}

int FatalSigHandler::read(int fd, void* buffer, size_t length)
{
    char* p = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t n = ::read(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            return 0;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

void FatalSigHandler::dump(int fd, const char* path)
{
    int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        write(fd, "error: failed opening file\n");
        return;
    }
    char chunk[1024];
    for (;;) {
        ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            write(fd, "error: failed reading file\n");
            break;
        }
        if (n == 0)
            break;
        write(fd, chunk, static_cast<size_t>(n));
    }
    ::close(in);
}

bool FatalSigHandler::dump_unwind_backtrace(int fd, char* buffer, size_t length, void* context)
{
    unw_cursor_t cursor;
    unw_context_t local;
    if (context) {
        if (unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) != 0)
            return false;
    } else {
        if (unw_getcontext(&local) != 0 || unw_init_local(&cursor, &local) != 0)
            return false;
    }
    char num[BUF_SIZE];
    int frames = 0;
    do {
        unw_word_t off = 0;
        if (length > 0 && unw_get_proc_name(&cursor, buffer, length, &off) == 0) {
            buffer[length - 1] = '\0';
            write(fd, buffer);
            write(fd, "+");
            writeHex(fd, num, off, 1);
        } else {
            write(fd, "<unknown-function>");
        }
        write(fd, "[");
        unw_word_t ip = 0, sp = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) == 0)
            writeHex(fd, num, ip, 16);
        else
            write(fd, "???");
        write(fd, "] SP=");
        if (unw_get_reg(&cursor, UNW_REG_SP, &sp) == 0)
            writeHex(fd, num, sp, 16);
        else
            write(fd, "???");
        if (unw_is_signal_frame(&cursor) > 0)
            write(fd, " signal_frame");
        write(fd, "\n");
    } while (++frames < MAX_UNWIND_FRAMES && unw_step(&cursor) > 0);
    return true;
}

void FatalSigHandler::handler(int sig, siginfo_t* info, void* context)
{
    int savedErrno = errno;
    char buf[BUF_SIZE];

    // A handler that hangs (a crash inside malloc, a lock the unwinder needs) must still end the
    // process, so that it is restarted: SIGALRM at its default action does that.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGALRM, &dfl, nullptr);
    sigset_t alrm;
    sigemptyset(&alrm);
    sigaddset(&alrm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alrm, nullptr);
    alarm(ms_uTimeLimitSeconds);

    // The log must not be redirected through a planted symbolic link, nor readable by all.
    int fd = -1;
    if (ms_szFile[0])
        fd = ::open(ms_szFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    bool useFile = fd >= 0;
    if (!useFile) {
        fd = STDERR_FILENO;
        lseek(fd, 0, SEEK_END);
    }

    const char* name = signalName(sig);
    bool hasAddress = sig == SIGILL || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV;

    write(fd, "crashdump: application received fatal signal ");
    write(fd, name);
    write(fd, "\n");
    if (!useFile) {
        write(fd, "failed opening log file '");
        write(fd, ms_szFile);
        write(fd, "'; using stderr\n");
    }
    if (ms_szName[0] || ms_szVersion[0]) {
        write(fd, "\n=== application / version:\n\n");
        write(fd, ms_szName);
        write(fd, " / ");
        write(fd, ms_szVersion);
        write(fd, "\n");
    }
    write(fd, "\n=== current UNIX time:\n\n");
    writeDec(fd, buf, static_cast<long long>(time(nullptr)));
    write(fd, "\n");

    write(fd, "\n=== signal number and code (si_code)\n\n");
    writeDec(fd, buf, sig);
    write(fd, " ");
    writeDec(fd, buf, info ? info->si_code : 0);
    write(fd, "\n");

    if (hasAddress && info) {
        write(fd, "\n=== memory location of fault\n\n");
        writeHex(fd, buf, reinterpret_cast<uintptr_t>(info->si_addr), 16);
        write(fd, "\n");
    }

    if (context) {
        const ucontext_t* uc = static_cast<const ucontext_t*>(context);
        write(fd, "\n=== program counter\n\n");
        writeHex(fd, buf, static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]), 16);
        write(fd, "\n");
        write(fd, "\n=== general registers\n\n");
        for (int i = 0; i < NGREG && i < static_cast<int>(sizeof s_regNames / sizeof *s_regNames); ++i) {
            write(fd, s_regNames[i]);
            writeHex(fd, buf, static_cast<uint64_t>(uc->uc_mcontext.gregs[i]), 16, ":\t0x");
            write(fd, "\n");
        }
    }

    write(fd, "\n=== mapped files info:\n\n");
    dump(fd, "/proc/self/maps");
    write(fd, "\n=== process status info:\n\n");
    dump(fd, "/proc/self/status");
    write(fd, "\n=== process detailed status from /proc/self/stat\n\n");
    dump(fd, "/proc/self/stat");

    write(fd, "\n=== libunwind backtrace from signal context of offending thread:\n\n");
    if (!context || !dump_unwind_backtrace(fd, buf, sizeof buf, context))
        write(fd, NO_BACKTRACE);
    write(fd, "\n=== libunwind backtrace from signal handler of offending thread:\n\n");
    if (!dump_unwind_backtrace(fd, buf, sizeof buf, nullptr))
        write(fd, NO_BACKTRACE);

    write(fd, "\n=== backtrace of offending thread:\n\n");
    void* frames[MAX_BACKTRACE];
    int n = backtrace(frames, MAX_BACKTRACE);
    if (n > 0)
        backtrace_symbols_fd(frames, n, fd);
    else
        write(fd, NO_BACKTRACE);

    write(fd, "\n--------------------\n\n");
    fsync(fd);

    if (useFile) {
        ::close(fd);
        write(STDERR_FILENO, "crash log output to ");
        write(STDERR_FILENO, ms_szFile);
        write(STDERR_FILENO, "\n");
    }
    if (ms_bDoExit) {
        write(STDERR_FILENO, "terminated by signal ");
        write(STDERR_FILENO, name);
        write(STDERR_FILENO, " but called exit()\n");
        // exit() would run atexit handlers and static destructors in a corrupted process.
        _exit(1);
    }
    errno = savedErrno;
    // The disposition was reset on entry; the default action ends the process once the
    // handler returns and the signal is unblocked.
    raise(sig);
}
