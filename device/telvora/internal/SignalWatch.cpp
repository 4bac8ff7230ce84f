#include "device/telvora/internal/SignalWatch.h"

#include "utils/StringUtils.h"

#include <glib-unix.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// What the handlers share with the watch: a self-pipe (a byte a delivery, the write end
// non-blocking so that a full pipe drops the byte, never the handler) and a count a signal.
// Process-wide and never freed: a handler may run at any moment until the process ends.
int s_pipe[2] = {-1, -1};
std::atomic<unsigned> s_arrived[NSIG];
// The line each named signal writes before it ends the process, made before any can arrive.
char s_namedLine[NSIG][96];
std::once_flag s_pipeOnce;

void onIgnored(int sig)
{
    const int saved = errno;
    if (sig > 0 && sig < NSIG)
        s_arrived[sig].fetch_add(1, std::memory_order_relaxed);
    const char byte = 0;
    if (s_pipe[1] >= 0)
        (void)!::write(s_pipe[1], &byte, 1);
    errno = saved;
}

// Reset to the default action on entry (SA_RESETHAND): the raised signal waits, blocked, until
// the handler returns and then ends the process as it would have without the handler.
void onNamed(int sig)
{
    if (sig > 0 && sig < NSIG)
        (void)!::write(STDERR_FILENO, s_namedLine[sig], std::strlen(s_namedLine[sig]));
    raise(sig);
}

bool isDefault(int sig)
{
    struct sigaction old = {};
    return sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
}

bool isOurs(int sig, void (*handler)(int))
{
    struct sigaction old = {};
    return sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == handler;
}

bool take(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    return sigaction(sig, &sa, nullptr) == 0;
}

} // namespace

std::vector<int> SignalWatch::ignoredSignals()
{
    std::vector<int> out = {SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT, SIGPWR, SIGXCPU, SIGXFSZ};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        out.push_back(sig);
    return out;
}

std::vector<int> SignalWatch::namedSignals()
{
    return {SIGQUIT, SIGTRAP, SIGSYS};
}

std::string SignalWatch::name(int sig)
{
    const int low = SIGRTMIN, high = SIGRTMAX;
    if (sig >= low && sig <= high) {
        if (sig == low)
            return "SIGRTMIN";
        if (sig == high)
            return "SIGRTMAX";
        return sig - low <= high - sig ? strfmt("SIGRTMIN+%d", sig - low) : strfmt("SIGRTMAX-%d", high - sig);
    }
    if (sig == SIGIO) // "SIGPOLL" to the C library, "SIGIO" to kill -l and the kernel
        return "SIGIO";
    if (const char* abbrev = sig > 0 && sig < NSIG ? sigabbrev_np(sig) : nullptr)
        return std::string("SIG") + abbrev;
    return strfmt("signal %d", sig);
}

SignalWatch::SignalWatch(GMainContext* context, std::function<void(const std::string&)> warn)
    : m_pContext(context), m_warn(std::move(warn))
{
    std::call_once(s_pipeOnce, [] {
        if (pipe2(s_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
            s_pipe[0] = s_pipe[1] = -1;
        for (int sig : namedSignals())
            std::snprintf(s_namedLine[sig], sizeof s_namedLine[sig],
                          "Signal %s received: the player ends by its default action (a core dump)\n",
                          name(sig).c_str());
    });
    if (s_pipe[0] < 0) {
        m_warn(strfmt("Signals without a meaning cannot be watched (no pipe: %s); they end the player",
                      std::strerror(errno)));
        return;
    }
    for (int sig : ignoredSignals())
        if (isOurs(sig, onIgnored) || (isDefault(sig) && take(sig, onIgnored, SA_RESTART)))
            m_taken.push_back(sig);
    for (int sig : namedSignals())
        if (isOurs(sig, onNamed) || (isDefault(sig) && take(sig, onNamed, SA_RESTART | SA_RESETHAND)))
            m_taken.push_back(sig);
    watchPipe();
}

SignalWatch::~SignalWatch()
{
    if (m_pSource) {
        g_source_destroy(m_pSource);
        g_source_unref(m_pSource);
    }
}

void SignalWatch::watchPipe()
{
    m_pSource = g_unix_fd_source_new(s_pipe[0], G_IO_IN);
    g_source_set_callback(m_pSource, G_SOURCE_FUNC(onPipe), this, nullptr);
    g_source_attach(m_pSource, m_pContext);
}

void SignalWatch::logArrived()
{
    for (int sig = 1; sig < NSIG; ++sig) {
        const unsigned n = s_arrived[sig].exchange(0, std::memory_order_relaxed);
        if (n == 1)
            m_warn(strfmt("Signal %s received, ignored: it has no meaning to the player", name(sig).c_str()));
        else if (n > 1)
            m_warn(strfmt("Signal %s received %u times, ignored: it has no meaning to the player", name(sig).c_str(), n));
    }
}

gboolean SignalWatch::onPipe(gint fd, GIOCondition, gpointer data)
{
    auto* self = static_cast<SignalWatch*>(data);
    char bytes[256];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    self->logArrived();
    // The pipe rests until the pause ends; what arrives meanwhile is counted into one line.
    GSource* pipeSource = self->m_pSource;
    self->m_pSource = g_timeout_source_new(kLineIntervalMs);
    g_source_set_callback(self->m_pSource, &onPauseEnd, self, nullptr);
    g_source_attach(self->m_pSource, self->m_pContext);
    g_source_unref(pipeSource);
    return G_SOURCE_REMOVE;
}

gboolean SignalWatch::onPauseEnd(gpointer data)
{
    auto* self = static_cast<SignalWatch*>(data);
    GSource* pause = self->m_pSource;
    self->watchPipe();
    g_source_unref(pause);
    return G_SOURCE_REMOVE;
}
