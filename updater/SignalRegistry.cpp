#include "updater/SignalRegistry.h"

#include "updater/Logger.h"

#include <cstring>
#include <map>
#include <rpm/rpmutil.h>
// librpm marks its signal queue deprecated; it is still where rpm's own handlers look.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <rpm/rpmsq.h>

namespace updater {

namespace {

struct Entry {
    bool ignore = false;
    struct sigaction previous {};
};

std::map<int, Entry> g_registry; // main thread only

volatile sig_atomic_t g_recorded = 0;
volatile sig_atomic_t g_recordedSignal = 0;

void recordingHandler(int sig, siginfo_t* info, void* context)
{
    recordSignal(sig, info, context);
}

} // namespace

void recordSignal(int sig, siginfo_t*, void*)
{
    if (!g_recorded) {
        g_recordedSignal = sig;
        g_recorded = 1;
    }
}

bool installSignalHandler(int sig, bool ignore)
{
    auto it = g_registry.find(sig);
    if (it != g_registry.end()) {
        if (it->second.ignore == ignore)
            return true;
        if (!uninstallSignalHandler(sig)) {
            logMessage(ERROR, "failed uninstalling signal handler to install new one for signal %i", sig);
            return false;
        }
    }
    rpmsqAction_t prev = rpmsqSetAction(sig, ignore ? RPMSQ_IGN : recordingHandler);
    if (prev == RPMSQ_ERR) {
        logMessage(ERROR, "failed to register signal handler for signal %i in rpmlib", sig);
        return false;
    }
    if (prev != RPMSQ_DFL) {
        logMessage(ERROR, "handler for signal %i was already registered in rpmlib", sig);
        return false;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    if (ignore) {
        sa.sa_handler = SIG_IGN;
        sa.sa_flags = SA_RESTART;
    } else {
        sa.sa_sigaction = recordingHandler;
        sa.sa_flags = SA_RESTART | SA_SIGINFO;
    }
    Entry e;
    e.ignore = ignore;
    if (sigaction(sig, &sa, &e.previous) != 0) {
        std::string err = errnoText();
        rpmsqSetAction(sig, RPMSQ_DFL);
        logMessage(ERROR, "failed installing handler for signal %i (%s)", sig, err.c_str());
        return false;
    }
    g_registry[sig] = e;
    return true;
}

bool uninstallSignalHandler(int sig)
{
    auto it = g_registry.find(sig);
    if (it == g_registry.end())
        return true;
    bool ok = true;
    if (sigaction(sig, &it->second.previous, nullptr) != 0) {
        std::string err = errnoText();
        logMessage(ERROR, "failed uninstalling handler for signal %i (%s)", sig, err.c_str());
        ok = false;
    }
    if (rpmsqSetAction(sig, RPMSQ_DFL) == RPMSQ_ERR) {
        logMessage(ERROR, "could not uninstall handler for signal %i from rpm", sig);
        ok = false;
    }
    g_registry.erase(it);
    return ok;
}

bool initSignalHandlers()
{
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
        if (!installSignalHandler(sig, false)) {
            logMessage(ERROR, "failed intializing signal handlers");
            return false;
        }
    }
    if (!installSignalHandler(SIGPIPE, true)) {
        logMessage(ERROR, "failed intializing signal handlers");
        return false;
    }
    return true;
}

bool setTerminationSignals(bool enable)
{
    bool skipHup = isSignalIgnored(SIGHUP);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
        if (sig == SIGHUP && skipHup)
            continue;
        bool ok = enable ? uninstallSignalHandler(sig) : installSignalHandler(sig, false);
        if (!ok) {
            logMessage(ERROR, enable ? "failed enabling termination signals" : "failed disabling termination signals");
            return false;
        }
    }
    return true;
}

bool ignoreSighup()
{
    if (isSignalIgnored(SIGHUP))
        return true;
    if (!installSignalHandler(SIGHUP, true)) {
        logMessage(ERROR, "failed setting SIGHUP to be ignored");
        return false;
    }
    return true;
}

bool isSignalIgnored(int sig)
{
    auto it = g_registry.find(sig);
    return it != g_registry.end() && it->second.ignore;
}

bool terminationRequested()
{
    return g_recorded != 0;
}

int recordedSignal()
{
    return g_recorded ? static_cast<int>(g_recordedSignal) : 0;
}

int reraiseTerminationSignal()
{
    if (!g_recorded)
        return 0;
    int sig = g_recordedSignal;
    logMessage(ERROR, "terminated by signal #%i: %s", sig, strsignal(sig));
    return raise(sig);
}

} // namespace updater
