/*
 * Maps MIME types to demuxer names and carries FFmpeg's log into the media loggers. Both tables
 * are filled together, by the engine's start or by an earlier MIME query. The log callback needs a
 * started engine and an open module: the init counter tells the module's opener about the first,
 * and the isLoaded check tells the start-up about the second. A message that passes the level
 * checks is formatted and handed to the limiter, which joins fragments into lines under its lock.
 * The last matched shutdown stops the opening workers before it gives the log back to FFmpeg's
 * default callback.
 */
#include "device/svglib/media/internal/FFMPEGTables.h"

#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/GstHelpers.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "device/svglib/media/internal/SourceOpening.h"

#include <utility>

#include "utils/QOVModule.h"

namespace svg {

std::atomic<int> ms_iFFMPEGInitCount{0};
FFMPEGMIMEMap ms_mapFFMPEGMIMETypeToFormat{StringCompareNoCase(std::locale::classic())};
std::map<std::string, ticks> ms_mapFFMPEGFormatToSeekPreRoll;
FFMPEGLogLimiter gs_oFFMPEGLogLimiter;

namespace {

// One demuxer name, commas included: libavformat registers its MOV/MP4 demuxer under this whole
// list, so it must not be split.
const char kMOV[] = "mov,mp4,m4a,3gp,3g2,mj2";

// Insertion order matters for the MIME types with two demuxers (probed in this order).
const std::pair<const char*, const char*> kMIMETable[] = {
    {"video/3gp", kMOV},
    {"audio/3gpp", kMOV},
    {"video/3gpp", kMOV},
    {"audio/3gpp2", kMOV},
    {"video/3gpp2", kMOV},
    {"audio/mp4", kMOV},
    {"video/mp4", kMOV},
    {"video/x-m4v", kMOV},
    {"audio/mpeg", "mp3"},
    {"audio/x-mpeg", "mp3"},
    {"video/mpeg", "mpegvideo"},
    {"video/mpeg", "mpeg"},
    {"video/x-mpeg", "mpegvideo"},
    {"video/x-mpeg", "mpeg"},
    {"video/mj2", kMOV},
    {"video/x-msvideo", "avi"},
    {"video/x-ms-asf", "asf"},
    {"video/x-ms-asf-plugin", "asf"},
    {"application/vnd.ms-asf", "asf"},
    {"video/x-ms-wm", "asf"},
    {"audio/x-ms-wma", "asf"},
    {"video/x-ms-wmv", "asf"},
    {"video/quicktime", kMOV},
    {"image/gif", "gif"},
    {"video/divx", "avi"},
    {"video/x-divx", "avi"},
    {"video/vnd.divx", "avi"},
    {"video/mp4v-es", "m4v"},
    {"video/x-m2v", "mpegvideo"},
    {"video/x-m1v", "mpegvideo"},
    {"video/H264", "h264"},
    {"video/H265", "hevc"},
    {"video/x-motion-jpeg", "mjpeg"},
    {"video/dvd", "mpeg"},
    {"video/MP2T", "mpegts"},
    {"video/MP1S", "mpeg"},
    {"video/MP2P", "mpeg"},
    {"application/vnd.rn-realmedia", "rm"},
    {"video/vnd.rn-realvideo", "rm"},
    {"audio/vnd.rn-realaudio", "rm"},
    {"audio/x-aiff", "aiff"},
    {"audio/aac", "aac"},
    {"audio/basic", "au"},
    {"audio/x-302", "daud"},
    {"video/x-dv", "dv"},
    {"video/x-fli", "flic"},
    {"video/x-flv", "flv"},
    {"application/x-shockwave-flash", "swf"},
    {"audio/x-matroska", "matroska"},
    {"video/x-matroska", "matroska"},
    {"audio/webm", "webm"},
    {"video/webm", "webm"},
    {"application/mxf", "mxf"},
    {"video/x-nut", "nut"},
    {"audio/ogg", "ogg"},
    {"application/ogg", "ogg"},
    {"application/x-ogg", "ogg"},
    {"audio/x-wav", "wav"},
    {"audio/wav", "wav"},
    {"audio/x-ac3", "ac3"},
    {"audio/ac3", "ac3"},
    {"audio/vnd.dolby.dd.raw", "ac3"},
};

// FFmpeg's levels grow with verbosity, so the first bound that holds decides. AV_LOG_ERROR and
// AV_LOG_WARNING lie between FATAL and INFO and therefore come out as Info.
qovlog::Level mapLevel(int level)
{
    if (level <= AV_LOG_PANIC)
        return qovlog::Level::Fatal;
    if (level <= AV_LOG_FATAL)
        return qovlog::Level::Error;
    if (level <= AV_LOG_INFO)
        return qovlog::Level::Info;
    if (level <= AV_LOG_VERBOSE)
        return qovlog::Level::Debug;
    return qovlog::Level::Trace;
}

void logAt(qovlog::Level level, const std::string& text)
{
    if (qovlog::isEnabled(ffmpegLogger(), level))
        qovlog::safeForcedLog(ffmpegLogger(), level, text, __FILE__, __func__, __LINE__);
}

// The seams of the engine and the media element: plain pointers, set whatever the order of
// static initialisation.
struct Registration {
    Registration()
    {
        EngineHooks::ms_pfnInitFFMPEGSource2 = &initFFMPEGSource2;
        EngineHooks::ms_pfnFiniFFMPEGSource2 = &finiFFMPEGSource2;
        MediaPlayer::ms_pfnDemuxerKnowsMimeType = &ffmpegDemuxerKnowsMimeType;
    }
} s_registration;

} // namespace

void fillFFMPEGTables()
{
    static std::once_flag s_once;
    // Concurrent callers wait here until the tables are complete, which is why later reads need no
    // lock.
    std::call_once(s_once, [] {
        // A multimap keeps equal keys in the order of insertion: "video/mpeg" yields "mpegvideo"
        // first, then "mpeg".
        for (const auto& [mime, demuxer] : kMIMETable)
            ms_mapFFMPEGMIMETypeToFormat.emplace(mime, demuxer);
        ms_mapFFMPEGFormatToSeekPreRoll.emplace("mpeg", ticks(625000000));
    });
}

namespace {

// FFmpeg's level from the logger's, and the callback: done once the engine started and the
// module is open, whichever comes last.
void routeFFMPEGLog(const FFMPEGModule& av)
{
    loadGStreamerFFMPEGPlugin(); // its load would take the callback back (GstHelpers.h)
    // With neither level enabled, FFmpeg's own level stays as it was.
    if (qovlog::isEnabled(ffmpegLogger(), qovlog::Level::Debug))
        av.av_log_set_level(AV_LOG_DEBUG);
    else if (qovlog::isEnabled(ffmpegLogger(), qovlog::Level::Info))
        av.av_log_set_level(AV_LOG_VERBOSE);
    av.av_log_set_callback(&avLogCallback);
}

} // namespace

void routeFFMPEGLogIfStarted(const FFMPEGModule& av)
{
    if (ms_iFFMPEGInitCount.load() > 0)
        routeFFMPEGLog(av);
}

void initFFMPEGSource2()
{
    // Only the step from 0 to 1 does the work; nested calls just count. The count rises before the
    // module is checked, so a module opened after that check finds the engine started and routes
    // the log itself.
    if (ms_iFFMPEGInitCount++ != 0)
        return;
    fillFFMPEGTables();
    // A start-up does not open FFmpeg: the first medium does, and routes the log then.
    if (QOVModule::isLoaded(kFFMPEGModuleName))
        if (const FFMPEGModule* av = ffmpegModule())
            routeFFMPEGLog(*av);
}

void finiFFMPEGSource2()
{
    if (ms_iFFMPEGInitCount.load() <= 0)
        return; // unmatched: nothing to undo
    if (--ms_iFFMPEGInitCount != 0)
        return;
    SourceOpening::stopAll(); // no worker opens a medium any more
    // Checked first so that a shutdown does not load FFmpeg merely to reset its callback.
    if (QOVModule::isLoaded(kFFMPEGModuleName))
        if (const FFMPEGModule* av = ffmpegModule())
            av->av_log_set_callback(av->av_log_default_callback);
    // Comes after the callback is swapped, since a line logged in between would fill the limiter
    // again.
    gs_oFFMPEGLogLimiter.clear();
}

void stopMediaOpens()
{
    SourceOpening::stopAll();
}

bool openFFMPEGModule()
{
    return ffmpegModule() != nullptr;
}

bool ffmpegDemuxerKnowsMimeType(const std::string& mimeType)
{
    // Makes the query work before initFFMPEGSource2 has run.
    fillFFMPEGTables();
    return ms_mapFFMPEGMIMETypeToFormat.count(mimeType) != 0;
}

std::string avObjectName(void* object)
{
    // By FFmpeg's convention a logging context starts with a pointer to its AVClass, hence the
    // double indirection. Both the object and that pointer may be null.
    const AVClass* c = object ? *static_cast<const AVClass* const*>(object) : nullptr;
    if (!c || !c->class_name)
        return strfmt("[%p]", object);
    const char* item = c->item_name ? c->item_name(object) : nullptr;
    if (item)
        return strfmt("[%s %s @ %p]", c->class_name, item, object);
    return strfmt("[%s @ %p]", c->class_name, object);
}

void avLogCallback(void* object, int level, const char* format, va_list arguments)
{
    // av_log hands the callback messages of every level, so the callback has to apply the level
    // itself.
    if (level > ffmpeg().av_log_get_level() || !format)
        return;
    const qovlog::Level mapped = mapLevel(level);
    const std::string text = strvfmt(format, arguments);
    if (level <= AV_LOG_PANIC)
        logAt(qovlog::Level::Fatal, text);
    if (qovlog::isEnabled(ffmpegLogger(), mapped))
        gs_oFFMPEGLogLimiter.log(object, mapped, text);
}

// The key is the object's address: messages without an object share one entry under null, and a
// new object at a reused address inherits the old count while the entry lives.
void FFMPEGLogLimiter::log(void* object, qovlog::Level level, const std::string& text)
{
    std::lock_guard<std::mutex> g(m_lock);
    Object& o = m_mapObjects[object];
    // The 16th finished line brings the count to 16; the next fragment lands here, gives the
    // single warning and sets 17, after which neither branch runs.
    if (o.lines == kMaxLines) {
        if (qovlog::isEnabled(ffmpegLogger(), qovlog::Level::Warn))
            logAt(qovlog::Level::Warn, strfmt("More than %d log messages for the same FFMPEG object", kMaxLines) +
                                           avObjectName(object) + ", further logging suppressed ...");
        o.lines = kMaxLines + 1;
        o.pending.clear();
    } else if (o.lines < kMaxLines) {
        // The name is put in front once per line, not per fragment.
        if (o.pending.empty())
            o.pending = avObjectName(object) + " ";
        o.pending += text;
        // A line goes out only when a fragment ends in a newline, at the level of that last
        // fragment. "a", "b" and "c\n" thus make one line and count once.
        if (!o.pending.empty() && o.pending.back() == '\n') {
            ++o.lines;
            o.pending.pop_back();
            logAt(level, o.pending);
            o.pending.clear();
        }
    }
    // Silenced objects are stamped too, so one that keeps logging stays remembered and stays
    // silent. Stamps start at 1, which leaves 0 to mean not yet in the order map.
    ++m_uUses;
    // Dropping the old stamp keeps one order entry per object, so both maps have the same size.
    if (o.stamp != 0)
        m_mapOrder.erase(o.stamp);
    o.stamp = m_uUses;
    m_mapOrder.emplace(o.stamp, object);
    // The 101st object pushes out the one with the smallest stamp, never the current one, whose
    // stamp is the largest. A forgotten object loses its unfinished line and starts with a fresh
    // count if it logs again.
    if (m_mapOrder.size() > kMaxObjects) {
        auto oldest = m_mapOrder.begin();
        m_mapObjects.erase(oldest->second);
        m_mapOrder.erase(oldest);
    }
}

void FFMPEGLogLimiter::clear()
{
    // Both maps and the counter are reset under one lock, because stamps in one map refer to
    // entries in the other.
    std::lock_guard<std::mutex> g(m_lock);
    m_mapObjects.clear();
    m_mapOrder.clear();
    m_uUses = 0;
}

size_t FFMPEGLogLimiter::trackedObjects()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_mapObjects.size();
}

} // namespace svg
