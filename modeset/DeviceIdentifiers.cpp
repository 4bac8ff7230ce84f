#include "modeset/DeviceIdentifiers.h"

#include <glib.h>

#include <cstring>
#include <functional>

namespace {

// What a line handler tells the reading loop.
enum class LineResult { Continue, Stop };

// Opens path as a GLib channel (bytes as they are: no charset conversion can fail a line) and hands
// each line, its end included, to onLine until it says stop or the file ends. Returns the open
// error, if any, for the caller to report; a read error is logged with readErrorFormat.
GError* forEachLine(const char* path, const char* readErrorFormat, const std::function<LineResult(gchar*)>& onLine)
{
    GError* error = nullptr;
    GIOChannel* channel = g_io_channel_new_file(path, "r", &error);
    if (!channel)
        return error;
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    for (;;) {
        gchar* line = nullptr;
        GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, &error);
        if (status == G_IO_STATUS_ERROR) {
            g_log(nullptr, G_LOG_LEVEL_CRITICAL, readErrorFormat, error ? error->message : "unknown error");
            g_clear_error(&error);
            break;
        }
        if (status != G_IO_STATUS_NORMAL || !line) {
            g_free(line);
            if (status == G_IO_STATUS_AGAIN)
                continue;
            break;
        }
        LineResult r = onLine(line);
        g_free(line);
        if (r == LineResult::Stop)
            break;
    }
    g_io_channel_unref(channel);
    return nullptr;
}

} // namespace

std::string read_morvanel_identifier(const char* key, const char* path)
{
    std::string result;
    GError* error = forEachLine(path, "error reading identifiers file: %s", [&](gchar* line) {
        gchar** parts = g_strsplit(line, "=", 2);
        LineResult r = LineResult::Continue;
        if (parts[0] && parts[1] && strcmp(g_strchug(parts[0]), key) == 0) {
            GError* unquoteError = nullptr;
            gchar* value = g_shell_unquote(g_strchomp(parts[1]), &unquoteError);
            if (value) {
                result = value;
                g_free(value);
                if (!result.empty())
                    r = LineResult::Stop;
            } else {
                g_log(nullptr, G_LOG_LEVEL_CRITICAL, "error unquoting value in identifiers file: %s",
                      unquoteError ? unquoteError->message : "unknown error");
                g_clear_error(&unquoteError);
                result.clear();
                r = LineResult::Stop;
            }
        }
        g_strfreev(parts);
        return r;
    });
    if (error) {
        if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
            g_log(nullptr, G_LOG_LEVEL_CRITICAL, "error reading identifiers file: %s", error->message);
        g_error_free(error);
    }
    return result;
}

std::string read_cpuinfo_serial_nr(const char* cpuinfoPath)
{
    std::string result;
    GError* error = forEachLine(cpuinfoPath, "error reading cpuinfo: %s", [&](gchar* line) {
        gchar** parts = g_strsplit(line, ":", 2);
        if (parts[0] && parts[1] && strcmp(g_strchomp(parts[0]), "Serial") == 0)
            result = g_strstrip(parts[1]);
        g_strfreev(parts);
        return result.empty() ? LineResult::Continue : LineResult::Stop;
    });
    if (error) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "error reading cpuinfo: %s", error->message);
        g_error_free(error);
    }
    return result;
}

std::string read_serial_nr(const char* cpuinfoPath, const char* identifiersPath)
{
    std::string serial = read_cpuinfo_serial_nr(cpuinfoPath);
    if (serial.empty())
        serial = read_morvanel_identifier("QOV_SN", identifiersPath);
    return serial;
}

std::string read_firmware_version(const char* path, const char* fallbackPath)
{
    std::string result;
    auto onLine = [&](gchar* line) {
        gchar** parts = g_strsplit(g_strchug(line), "=", 2);
        if (parts[0] && parts[1] && strcmp(g_strchug(parts[0]), "VERSION_ID") == 0) {
            for (gchar* p = parts[1]; *p; ++p) {
                if (*p == '"' || *p == '\'')
                    *p = ' ';
            }
            result = g_strstrip(parts[1]);
        }
        g_strfreev(parts);
        return result.empty() ? LineResult::Continue : LineResult::Stop;
    };
    GError* error = forEachLine(path, "error reading os-release: %s", onLine);
    if (error && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
        g_clear_error(&error);
        error = forEachLine(fallbackPath, "error reading os-release: %s", onLine);
    }
    if (error) {
        g_log(nullptr, G_LOG_LEVEL_MESSAGE, "error reading os-release: %s", error->message);
        g_error_free(error);
    }
    return result;
}
