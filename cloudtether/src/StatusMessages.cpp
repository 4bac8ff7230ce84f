#include "cloudtether/src/StatusMessages.h"

#include "cloudtether/src/JsonObjectOutput.h"

#include <cerrno>
#include <sys/sysinfo.h>

namespace {

void addText(JsonObjectOutput& out, const char* name, const std::string& text)
{
    if (!text.empty())
        out.addProperty(name, text);
}

int64_t uptimeSeconds()
{
    struct sysinfo si;
    if (sysinfo(&si) != 0) {
        g_warning("failed reading uptime from sysinfo: %s", g_strerror(errno));
        return 0;
    }
    return si.uptime;
}

} // namespace

ConnectedMessage::ConnectedMessage(const DeviceInfo& info)
    : serial(info.serial), name(info.name), model(info.model), mode(info.mode), bootid(info.bootid),
      uptime(uptimeSeconds()), current_time(get_current_time_rfc3339()), firmware(info), status(info)
{
}

DisconnectedMessage::DisconnectedMessage(const DeviceInfo& info, std::string reason_)
    : serial(info.serial), name(info.name), model(info.model), mode(info.mode), bootid(info.bootid),
      reason(std::move(reason_)), firmware(info)
{
}

JsonObjectOutput& operator<<(JsonObjectOutput& out, const FirmwareMessage& m)
{
    addText(out, "version", m.version);
    addText(out, "status", m.status);
    return out;
}

JsonObjectOutput& operator<<(JsonObjectOutput& out, const StatusMessage& m)
{
    addText(out, "config", m.config);
    addText(out, "vordaStatus", m.vorda_status);
    return out;
}

JsonObjectOutput& operator<<(JsonObjectOutput& out, const ConnectedMessage& m)
{
    addText(out, "serial", m.serial);
    addText(out, "name", m.name);
    addText(out, "model", m.model);
    addText(out, "mode", m.mode);
    if (m.uptime != 0)
        out.addProperty("uptime", m.uptime);
    addText(out, "bootid", m.bootid);
    addText(out, "currentTime", m.current_time);
    out.addObjectProperty("firmware");
    out << m.firmware;
    out.finishObjectProperty();
    out.addObjectProperty("status");
    out << m.status;
    out.finishObjectProperty();
    return out;
}

JsonObjectOutput& operator<<(JsonObjectOutput& out, const DisconnectedMessage& m)
{
    addText(out, "serial", m.serial);
    addText(out, "name", m.name);
    addText(out, "model", m.model);
    addText(out, "mode", m.mode);
    addText(out, "bootid", m.bootid);
    addText(out, "reason", m.reason);
    out.addObjectProperty("firmware");
    out << m.firmware;
    out.finishObjectProperty();
    return out;
}

std::string get_current_time_rfc3339()
{
    GDateTime* now = g_date_time_new_now_local();
    gchar* text = now ? g_date_time_format(now, "%Y-%m-%d %H:%M:%S!%z") : nullptr;
    if (now)
        g_date_time_unref(now);
    std::string s = text ? text : "";
    g_free(text);
    // "!+hhmm" at the end becomes "+hh:mm".
    if (s.size() < 6 || s[s.size() - 6] != '!') {
        g_critical("failed formatting the current time as RFC 3339: '%s'", s.c_str());
        return "";
    }
    const size_t m = s.size() - 6;
    s[m] = s[m + 1];
    s[m + 1] = s[m + 2];
    s[m + 2] = s[m + 3];
    s[m + 3] = ':';
    return s;
}
