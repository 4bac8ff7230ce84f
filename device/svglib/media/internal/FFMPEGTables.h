// The FFmpeg source's tables and log routing: the MIME-type-to-demuxer multimap, the seek
// pre-rolls per demuxer, the loggers, the log callback and the limiter that keeps one FFmpeg
// object from flooding the log. Folder-private. The tables are filled once and then only read;
// the limiter is locked (FFmpeg logs from any thread).
#pragma once

#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/smil/Ticks.h"
#include "utils/StringUtils.h"
#include "utils/qovlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace svg {

using FFMPEGMIMEMap = std::multimap<std::string, std::string, StringCompareNoCase>;

struct FFMPEGModule;

// initFFMPEGSource2 calls not yet matched by finiFFMPEGSource2 (read by the thread that opens
// the FFmpeg module).
extern std::atomic<int> ms_iFFMPEGInitCount;
// The name of the FFmpeg module (internal/FFMPEGModule.h).
inline constexpr char kFFMPEGModuleName[] = "media-ffmpeg";
// Called by ffmpegModule() when it opened the module: routes FFmpeg's log into the media
// loggers if the engine has started (initFFMPEGSource2 not yet matched).
void routeFFMPEGLogIfStarted(const FFMPEGModule& av);
// MIME type (any case) to demuxer names, equal keys in insertion order: 62 entries.
extern FFMPEGMIMEMap ms_mapFFMPEGMIMETypeToFormat;
// Demuxer names to the pre-roll subtracted from every seek target.
extern std::map<std::string, ticks> ms_mapFFMPEGFormatToSeekPreRoll;
// Fills both tables on the first call; later calls do nothing. Any thread.
void fillFFMPEGTables();

// "[class item @ 0x...]", "[class @ 0x...]" or "[0x...]" for an object that logged.
std::string avObjectName(void* object);
// The callback installed with av_log_set_callback.
void avLogCallback(void* object, int level, const char* format, va_list arguments);

// At most kMaxLines lines per FFmpeg object (then one warning), at most kMaxObjects objects
// tracked (the least recently used is forgotten). Each object assembles its own line from
// fragments. Any thread.
class FFMPEGLogLimiter {
public:
    static constexpr int kMaxLines = 16;
    static constexpr size_t kMaxObjects = 100;

    void log(void* object, qovlog::Level level, const std::string& text);
    // Forgets every object, pending line and the use counter.
    void clear();
    size_t trackedObjects();

private:
    struct Object {
        int lines = 0; // kMaxLines + 1 once silenced
        uint64_t stamp = 0;
        std::string pending; // the line being assembled; empty between lines
    };

    std::mutex m_lock; // guards every member below
    uint64_t m_uUses = 0;
    std::map<void*, Object> m_mapObjects;
    std::map<uint64_t, void*> m_mapOrder; // objects by the stamp of their last use, oldest first
};

extern FFMPEGLogLimiter gs_oFFMPEGLogLimiter;

} // namespace svg
