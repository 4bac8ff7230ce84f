// The live sources that run a GLib main loop on a thread of their own end it one way: from that
// thread by quitting the loop (the run then returns), from any other by a quit queued on the
// loop's context, then a join. Folder-private.
#pragma once

#include "utils/QOVThread.h"

#include <glib.h>

#include <atomic>
#include <exception>
#include <thread>

namespace svg {

inline gboolean quitMainLoop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// `running` is the id of the thread while it runs the loop.
inline void quitLoopAndJoin(QOVThread& thread, const std::atomic<std::thread::id>& running, GMainLoop* loop,
                            GMainContext* context)
{
    if (std::this_thread::get_id() == running.load()) {
        if (loop && g_main_loop_is_running(loop))
            g_main_loop_quit(loop);
        return;
    }
    try {
        if (loop) {
            GSource* s = g_timeout_source_new(0);
            g_source_set_callback(s, quitMainLoop, loop, nullptr);
            g_source_attach(s, context);
            g_source_unref(s);
        }
        thread.join();
    } catch (const std::exception&) {
        // Not running: nothing to wait for.
    }
}

} // namespace svg
