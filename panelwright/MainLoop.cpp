#include "panelwright/MainLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

MainLoop::MainLoop(flog::Logger* logger) : m_pLoop(g_main_loop_new(nullptr, FALSE)), m_pLogger(logger)
{
    m_uSignalSources[0] = g_unix_signal_add(SIGINT, &MainLoop::on_signal, this);
    m_uSignalSources[1] = g_unix_signal_add(SIGTERM, &MainLoop::on_signal, this);
}

MainLoop::~MainLoop()
{
    // A source that has not fired yet must not call into a loop that is gone.
    for (unsigned& id : m_uSignalSources) {
        if (id)
            g_source_remove(id);
    }
    g_main_loop_unref(m_pLoop);
}

void MainLoop::run()
{
    g_main_loop_run(m_pLoop);
}

int MainLoop::on_signal(void* self)
{
    auto* loop = static_cast<MainLoop*>(self);
    // The source ends here: forget its id so that the destructor leaves it alone.
    GSource* current = g_main_current_source();
    for (unsigned& id : loop->m_uSignalSources) {
        if (current && id == g_source_get_id(current))
            id = 0;
    }
    if (!loop->m_bQuitting) {
        loop->m_pLogger->log(flog::Info, "terminating on signal");
        loop->m_bQuitting = true;
        g_main_loop_quit(loop->m_pLoop);
    }
    return G_SOURCE_REMOVE;
}
