// MainLoop: the daemon's GLib main loop on the default context, stopped by the first SIGINT or
// SIGTERM. Main thread only.
#pragma once

#include "modeset/Logger.h"

struct _GMainLoop;

class MainLoop {
public:
    explicit MainLoop(flog::Logger* logger);
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Until a stop signal arrives.
    void run();
    bool quitting() const { return m_bQuitting; }

private:
    static int on_signal(void* self);

    _GMainLoop* m_pLoop;
    flog::Logger* m_pLogger;
    bool m_bQuitting = false;
    unsigned m_uSignalSources[2] = {};
};
