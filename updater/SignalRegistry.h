// The updater's signal registry: SIGHUP, SIGINT, SIGTERM and SIGQUIT are caught by a handler that
// only records the first one; every action is mirrored into librpm's signal queue. Main thread only.
#pragma once

#include <csignal>

namespace updater {

bool initSignalHandlers();
bool installSignalHandler(int sig, bool ignore);
bool uninstallSignalHandler(int sig);
// Enable gives the termination signals back their previous actions; disable catches them again.
bool setTerminationSignals(bool enable);
bool ignoreSighup();
bool isSignalIgnored(int sig);
bool terminationRequested();
// The recorded signal's number, 0 when none.
int recordedSignal();
// 0 when nothing was recorded; else the result of raise().
int reraiseTerminationSignal();
// The handler itself; records the first signal only.
void recordSignal(int sig, siginfo_t* info = nullptr, void* context = nullptr);

} // namespace updater
