/*
 * Creates GLib sources and attaches them to g_refMainContext; the four public helpers differ in
 * the source they create. The context takes its own reference on attaching, so a source keeps
 * firing after the returned GSourceRef is dropped, until its callback returns FALSE or the source
 * is destroyed.
 */
#include "device/svgrender/GLibHelpers.h"

#include <glib-unix.h>

GMainContextRef g_refMainContext;
GMainLoopRef g_refMainLoop;

namespace {

// Sets the callback and attaches the source; the caller's reference is dropped if this throws.
GSourceRef attach(GSource* source, GSourceFunc function, gpointer data)
{
    GSourceRef ref(source);
    g_source_set_callback(source, function, data, nullptr);
    g_source_attach(source, g_refMainContext.get());
    return ref;
}

} // namespace

GSourceRef idle_add(GSourceFunc function, gpointer data) { return attach(g_idle_source_new(), function, data); }

GSourceRef timeout_add(guint intervalMs, GSourceFunc function, gpointer data)
{
    return attach(g_timeout_source_new(intervalMs), function, data);
}

GSourceRef timeout_add_seconds(guint intervalSeconds, GSourceFunc function, gpointer data)
{
    return attach(g_timeout_source_new_seconds(intervalSeconds), function, data);
}

GSourceRef unix_signal_add(int signum, GSourceFunc function, gpointer data)
{
    return attach(g_unix_signal_source_new(signum), function, data);
}

void releaseContext(GMainContextRef& ref)
{
    // The null check matters: GLib takes a null context to mean the default one.
    if (GMainContext* context = ref.get())
        g_main_context_pending(context);
    ref.reset();
}
