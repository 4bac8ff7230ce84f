// SignalWatch: the signals that mean nothing to the player are named instead of ending it
// silently by their default action. Main thread; one watch at a time per process.
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <vector>

class SignalWatch {
public:
    // Takes every signal of ignoredSignals() and namedSignals() whose action is still the
    // default one (a handler or an ignore that something installed before is kept), and
    // attaches to `context` the source that hands `warn` a line for each ignored signal
    // that arrived: "Signal SIGUSR2 received, ignored: ...", with a count when it came several
    // times, at most one line a signal every kLineIntervalMs. The handlers stay for the life of
    // the process (a signal during teardown is ignored without a line); the source goes with
    // the watch.
    // (the player logs it as a warning). `warn` runs on the context's thread.
    SignalWatch(GMainContext* context, std::function<void(const std::string&)> warn);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // A flood of signals (a script sending one in a loop) writes one line a second, not one
    // for each.
    static constexpr guint kLineIntervalMs = 1000;

    // The signals ignored with a line: their default action ends the process and the player
    // gives them no meaning (SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT, SIGPWR,
    // SIGXCPU, SIGXFSZ and the real-time signals SIGRTMIN to SIGRTMAX).
    static std::vector<int> ignoredSignals();
    // The signals that still end the player by their default action, a core dump, after a line
    // on standard error naming them: SIGQUIT (asked for a core, as of a hung process), SIGTRAP
    // and SIGSYS (a breakpoint or a refused system call: faults, as SIGSEGV is).
    static std::vector<int> namedSignals();
    // "SIGUSR2", "SIGRTMIN+3", "SIGRTMAX-1"; "signal 99" for a number that is no signal.
    static std::string name(int sig);

    // The signals this watch took (the others of the two lists had an action already).
    const std::vector<int>& taken() const { return m_taken; }

private:
    static gboolean onPipe(gint fd, GIOCondition condition, gpointer self);
    static gboolean onPauseEnd(gpointer self);
    void watchPipe();
    void logArrived();

    GMainContext* m_pContext;
    std::function<void(const std::string&)> m_warn;
    GSource* m_pSource = nullptr; // the pipe's source, or the pause after a line; owned
    std::vector<int> m_taken;
};
