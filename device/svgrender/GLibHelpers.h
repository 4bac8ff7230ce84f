// GLib main-context helpers: attach idle, timeout and Unix-signal sources to the player's main
// context from any thread; the callbacks run on the main thread. GSourceRef holds one reference
// to a source (dropping it does not remove the source). Source functions reach member functions
// through class_callback (utils/ClassCallback.h).
#pragma once

#include "utils/ClassCallback.h"

#include <glib.h>

#include <utility>

// The player's main context and loop: filled by start-up, unreferenced at exit.
class GMainContextRef {
public:
    ~GMainContextRef() { reset(); }
    void reset(GMainContext* p = nullptr)
    {
        if (m_p)
            g_main_context_unref(m_p);
        m_p = p;
    }
    GMainContext* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    GMainContext* m_p = nullptr;
};

class GMainLoopRef {
public:
    ~GMainLoopRef() { reset(); }
    void reset(GMainLoop* p = nullptr)
    {
        if (m_p)
            g_main_loop_unref(m_p);
        m_p = p;
    }
    GMainLoop* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    GMainLoop* m_p = nullptr;
};

extern GMainContextRef g_refMainContext;
extern GMainLoopRef g_refMainLoop;

class GSourceRef {
public:
    GSourceRef() = default;
    explicit GSourceRef(GSource* s) : m_p(s) {}
    GSourceRef(GSourceRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    GSourceRef& operator=(GSourceRef&& o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.m_p, nullptr));
        return *this;
    }
    GSourceRef(const GSourceRef&) = delete;
    GSourceRef& operator=(const GSourceRef&) = delete;
    ~GSourceRef() { reset(); }
    void reset(GSource* p = nullptr)
    {
        GSource* old = std::exchange(m_p, p);
        if (old)
            g_source_unref(old);
    }
    GSource* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    GSource* m_p = nullptr;
};

GSourceRef idle_add(GSourceFunc function, gpointer data);
GSourceRef timeout_add(guint intervalMs, GSourceFunc function, gpointer data);
GSourceRef timeout_add_seconds(guint intervalSeconds, GSourceFunc function, gpointer data);
GSourceRef unix_signal_add(int signum, GSourceFunc function, gpointer data);

// Drops a context at exit, once its Unix-signal sources are destroyed and released: a wake-up
// that GLib's worker thread sent it for a signal is taken first (checked, nothing dispatched).
// The worker writes it under a lock of GLib's own, which the thread sanitizer does not see, so
// without the read that follows the write the descriptor's close looks racing with it.
void releaseContext(GMainContextRef& ref);
