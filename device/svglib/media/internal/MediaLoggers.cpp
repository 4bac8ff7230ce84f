/*
 * Each accessor creates its logger on its first call, under the name loggerName gives, and keeps
 * it in a function-local static, so later calls return the same reference without another lookup.
 */
#include "device/svglib/media/internal/MediaLoggers.h"

#include "device/svglib/dom/LoggerName.h"

namespace svg {

const qovlog::LoggerPtr& mediaLogger()
{
    static const qovlog::LoggerPtr s = qovlog::getLogger(loggerName(MEDIA));
    return s;
}

const qovlog::LoggerPtr& ffmpegLogger()
{
    static const qovlog::LoggerPtr s = qovlog::getLogger(loggerName(MEDIA_FFMPEG));
    return s;
}

const qovlog::LoggerPtr& sendPacketLogger()
{
    static const qovlog::LoggerPtr s = qovlog::getLogger(loggerName(MEDIA_SENDPACKET));
    return s;
}

const qovlog::LoggerPtr& flagsLogger()
{
    static const qovlog::LoggerPtr s = qovlog::getLogger(loggerName(MEDIA_FLAGS));
    return s;
}

} // namespace svg
