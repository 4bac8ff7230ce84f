#include "device/svglib/dom/LoggerName.h"

#include "utils/qovlog.h"

#include <array>

namespace svg {

namespace {

const std::string& engineRoot()
{
    static const std::string s_base = qovlog::append(qovlog::TOP_LOGGER_NAME, "svglib");
    return s_base;
}

std::string under(const char* parent, const char* child)
{
    return qovlog::append(qovlog::append(engineRoot(), parent), child);
}

using NameTable = std::array<std::string, LOGGER_TYPE_COUNT>;

NameTable buildNames()
{
    const std::string& base = engineRoot();
    const std::string top = qovlog::TOP_LOGGER_NAME;
    return NameTable{
        qovlog::append(top, "accounting"),
        base,
        qovlog::append(base, "media"),
        under("media", "mplayer"),
        under("media", "rtsp"),
        under("media", "gstreamer"),
        under("media", "uvc"),
        under("media", "timing"),
        under("media", "packet"),
        under("media", "ffmpeg"),
        under("media", "webkit"),
        under("media", "flags"),
        under("media", "sendpacket"),
        qovlog::append(base, "fonts"),
        qovlog::append(base, "paint"),
        under("paint", "d3d"),
        qovlog::append(base, "profiling"),
        qovlog::append(base, "parse"),
        under("paint", "ds8"),
        under("paint", "oss"),
        under("paint", "alsa"),
        under("paint", "pulse"),
        under("paint", "velmar"),
        qovlog::append(base, "jscript"),
        qovlog::append(base, "multiscreen"),
        qovlog::append(base, "events"),
        qovlog::append(top, "content"),
    };
}

} // namespace

const std::string& loggerName(LoggerType type)
{
    static const NameTable s_names = buildNames();
    const auto i = static_cast<unsigned>(type);
    return i < s_names.size() ? s_names[i] : s_names[SVGLIB];
}

} // namespace svg
