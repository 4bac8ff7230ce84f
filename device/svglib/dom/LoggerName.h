// svg::LoggerType and svg::loggerName: the one place where the engine's logger names are
// spelled. Any thread; the names live until the process ends.
#pragma once

#include <string>

namespace svg {

enum LoggerType {
    ACCOUNTING = 0,
    SVGLIB,
    MEDIA,
    MEDIA_MPLAYER,
    MEDIA_RTSP,
    MEDIA_GSTREAMER,
    MEDIA_UVC,
    MEDIA_TIMING,
    MEDIA_PACKET,
    MEDIA_FFMPEG,
    MEDIA_WEBKIT,
    MEDIA_FLAGS,
    MEDIA_SENDPACKET,
    FONTS,
    PAINT,
    PAINT_D3D,
    PROFILING,
    PARSE,
    PAINT_DS8,
    PAINT_OSS,
    PAINT_ALSA,
    PAINT_PULSE,
    PAINT_VELMAR,
    JSCRIPT,
    MULTISCREEN,
    EVENTS,
    CONTENT,
    LOGGER_TYPE_COUNT
};

// The dotted logger name of `type` ("qov.svglib.paint.pulse"); the same string object on every
// call. `type` must be one of the 27 values; any other yields the engine root "qov.svglib".
const std::string& loggerName(LoggerType type);

} // namespace svg
