// GlibLogCapture: collects GLib messages without a domain while it lives (test helper).
#pragma once

#include <glib.h>

#include <string>
#include <vector>

class GlibLogCapture {
public:
    struct Entry {
        GLogLevelFlags level;
        std::string message;
    };
    // Keeps the handler it replaces, so that the destructor can put it back.
    GlibLogCapture() { m_old = g_log_set_default_handler(&GlibLogCapture::handler, this); }
    ~GlibLogCapture() { g_log_set_default_handler(m_old, nullptr); }
    // GLib holds this object's address as the handler's data, so the object must stay where it is.
    GlibLogCapture(const GlibLogCapture&) = delete;
    GlibLogCapture& operator=(const GlibLogCapture&) = delete;

    std::vector<Entry> entries;
    std::string joined() const
    {
        std::string s;
        for (auto& e : entries)
            s += e.message + "\n";
        return s;
    }

private:
    static void handler(const gchar*, GLogLevelFlags level, const gchar* message, gpointer self)
    {
        // The mask drops the fatal and recursion flags and leaves the plain level. A null message
        // becomes an empty string, since std::string cannot be built from null.
        static_cast<GlibLogCapture*>(self)->entries.push_back(
            {static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), message ? message : ""});
    }
    GLogFunc m_old;
};
