// FFmpeg set-up: the demuxer tables, counted init/fini and the log limiter.
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/GstHelpers.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/internal/FFMPEGStreamMapping.h"
#include "device/svglib/media/internal/FFMPEGTables.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <gst/gst.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <cstdarg>
#include <string>
#include <vector>

namespace {

// avLogCallback with its arguments as FFmpeg passes them.
void callback(void* object, int level, const char* format, ...)
{
    // avLogCallback takes a va_list, so the variable arguments are gathered here. The list must be
    // ended in the same function that started it.
    va_list arguments;
    va_start(arguments, format);
    svg::avLogCallback(object, level, format, arguments);
    va_end(arguments);
}

// Counts lines, not occurrences: a line that holds the part twice counts once.
size_t count(const std::vector<std::string>& lines, const std::string& part)
{
    size_t n = 0;
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos)
            ++n;
    return n;
}

TEST(FFMPEGTablesTest, mimeTableHoldsItsSixtyTwoEntriesInOrder)
{
    svg::fillFFMPEGTables();
    EXPECT_EQ(svg::ms_mapFFMPEGMIMETypeToFormat.size(), 62u);
    // Equal keys of a multimap keep the order in which they were inserted, so this also fixes
    // which of the two demuxers comes first.
    auto range = svg::ms_mapFFMPEGMIMETypeToFormat.equal_range("VIDEO/MPEG");
    ASSERT_EQ(std::distance(range.first, range.second), 2);
    EXPECT_EQ(range.first->second, "mpegvideo");
    EXPECT_EQ(std::next(range.first)->second, "mpeg");
    EXPECT_EQ(svg::ms_mapFFMPEGMIMETypeToFormat.count("video/mp4"), 1u);
    // The value is a single entry, although the demuxer's name is itself a list with commas.
    EXPECT_EQ(svg::ms_mapFFMPEGMIMETypeToFormat.find("video/mp4")->second, "mov,mp4,m4a,3gp,3g2,mj2");
    ASSERT_EQ(svg::ms_mapFFMPEGFormatToSeekPreRoll.size(), 1u);
    EXPECT_EQ(svg::ms_mapFFMPEGFormatToSeekPreRoll.at("mpeg").count(), 625000000);
}

TEST(FFMPEGTablesTest, checkFormatKnowsTheDemuxersMimeTypes)
{
    EXPECT_TRUE(svg::MediaPlayer::checkFormat("video/mp4"));
    EXPECT_TRUE(svg::MediaPlayer::checkFormat("audio/mpeg"));
    EXPECT_TRUE(svg::ffmpegDemuxerKnowsMimeType("Video/MP2T"));
    EXPECT_FALSE(svg::ffmpegDemuxerKnowsMimeType("video/x-unknown"));
}

TEST(FFMPEGTablesTest, initAndFiniNest)
{
    LogCapture log(svg::loggerName(svg::MEDIA_FFMPEG));
    svg::gs_oFFMPEGLogLimiter.clear(); // earlier tests of this process may have silenced the null object
    // The counts below are relative to this value, so the test does not depend on how many times
    // the set-up called init.
    const int before = svg::ms_iFFMPEGInitCount.load(); // the test environment's set-up
    const int level = av_log_get_level();
    ASSERT_GE(before, 1);
    ASSERT_TRUE(svg::openFFMPEGModule()); // the log is routed once FFmpeg's module is open
    // Two inits and one fini leave one more than before. Starting from 1, the count goes 2, 3, 2,
    // and the log must still be routed.
    svg::initFFMPEGSource2();
    svg::initFFMPEGSource2();
    svg::finiFFMPEGSource2();
    EXPECT_EQ(svg::ms_iFFMPEGInitCount.load(), before + 1);
    av_log(nullptr, AV_LOG_ERROR, "routed line one\n");
    EXPECT_EQ(count(log.lines(), "routed line one"), 1u);
    // Runs before + 1 times, which takes the count exactly to 0: from 2, two calls if before was
    // 1.
    for (int i = 0; i <= before; ++i)
        svg::finiFFMPEGSource2();
    EXPECT_EQ(svg::ms_iFFMPEGInitCount.load(), 0);
    av_log_set_level(AV_LOG_QUIET); // FFmpeg's own output would go to the terminal
    av_log(nullptr, AV_LOG_ERROR, "routed line two\n");
    EXPECT_EQ(count(log.lines(), "routed line two"), 0u);
    // An unmatched fini does not drive the count below 0.
    svg::finiFFMPEGSource2();
    EXPECT_EQ(svg::ms_iFFMPEGInitCount.load(), 0);
    // The count is shared by the whole process, so it is brought back to its old value for the
    // tests that follow. The same goes for FFmpeg's log level.
    for (int i = 0; i < before; ++i)
        svg::initFFMPEGSource2();
    EXPECT_EQ(svg::ms_iFFMPEGInitCount.load(), before);
    av_log_set_level(level);
}

// GStreamer's FFmpeg plugin takes FFmpeg's log callback when it first loads (a web radio's type
// find loads it): FFmpeg's lines stay in the media log, limited, whichever of GStreamer and
// FFmpeg started first in this process.
TEST(FFMPEGTablesTest, theLogStaysRoutedWhenGStreamersFFmpegPluginLoads)
{
    LogCapture log(svg::loggerName(svg::MEDIA_FFMPEG));
    // Both logs are captured, because the line must arrive in the media log and also stay out of
    // GStreamer's.
    LogCapture gstLog(svg::loggerName(svg::MEDIA_GSTREAMER));
    svg::gs_oFFMPEGLogLimiter.clear();
    ASSERT_TRUE(qov_gst_init());
    ASSERT_TRUE(svg::openFFMPEGModule());
    GstElement* decoder = gst_element_factory_make("avdec_h264", nullptr); // loads the plugin
    if (decoder == nullptr)
        GTEST_SKIP() << "GStreamer's FFmpeg plugin is not installed";
    // A new element has a floating reference. ref_sink turns it into an owned one, which the unref
    // then releases; loading the plugin was all the element was needed for.
    gst_object_unref(gst_object_ref_sink(decoder));
    // Logged after the plugin has loaded, when it has had its chance to take the callback.
    av_log(nullptr, AV_LOG_ERROR, "a line after the plugin\n");
    EXPECT_EQ(count(log.lines(), "a line after the plugin"), 1u);
    EXPECT_EQ(count(gstLog.lines(), "a line after the plugin"), 0u);
}

TEST(FFMPEGTablesTest, sixteenLinesPerObjectThenOneWarning)
{
    LogCapture log(svg::loggerName(svg::MEDIA_FFMPEG));
    svg::FFMPEGLogLimiter limiter;
    void* object = nullptr; // an object without a class: named by its address
    for (int i = 0; i < 20; ++i)
        limiter.log(&object, qovlog::Level::Error, "bad slice " + std::to_string(i) + "\n");
    const auto lines = log.lines();
    const std::string name = svg::avObjectName(&object);
    EXPECT_EQ(count(lines, "bad slice"), 16u);
    EXPECT_EQ(count(lines, "ERROR " + name + " bad slice 0"), 1u);
    EXPECT_EQ(count(lines, "bad slice 16"), 0u);
    ASSERT_EQ(count(lines, "further logging suppressed"), 1u);
    EXPECT_EQ(count(lines, "More than 16 log messages for the same FFMPEG object" + name +
                               ", further logging suppressed ..."),
              1u);
    // The total of 16 lines and one warning shows that nothing else was logged, not even a second
    // warning.
    EXPECT_EQ(lines.size(), 17u);
}

TEST(FFMPEGTablesTest, fragmentsMakeOneLinePerObject)
{
    LogCapture log(svg::loggerName(svg::MEDIA_FFMPEG));
    svg::FFMPEGLogLimiter limiter;
    void* a = nullptr;
    void* b = nullptr;
    // Text without a newline is held back until its object completes the line. The two objects
    // take turns here, so a buffer shared between them would mix their words.
    limiter.log(&a, qovlog::Level::Info, "first ");
    limiter.log(&b, qovlog::Level::Info, "other ");
    limiter.log(&a, qovlog::Level::Info, "second\n");
    limiter.log(&b, qovlog::Level::Info, "end\n");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The level and the object's name stand once at the front of the joined line, not before each
    // fragment.
    EXPECT_EQ(lines[0], "INFO " + svg::avObjectName(&a) + " first second");
    EXPECT_EQ(lines[1], "INFO " + svg::avObjectName(&b) + " other end");
}

TEST(FFMPEGTablesTest, theLeastRecentlyUsedObjectIsForgotten)
{
    LogCapture log(svg::loggerName(svg::MEDIA_FFMPEG));
    svg::FFMPEGLogLimiter limiter;
    // One object more than the limiter tracks. The address of each element serves as the object,
    // so the vector must not be resized in the meantime.
    std::vector<void*> objects(101);
    // Sixteen lines use up the allowance and the seventeenth silences the object.
    for (int i = 0; i < 17; ++i)
        limiter.log(&objects[0], qovlog::Level::Info, "line\n"); // silenced
    // A hundred newer objects push out objects[0], the one that was used longest ago.
    for (int i = 1; i <= 100; ++i)
        limiter.log(&objects[i], qovlog::Level::Info, "hello\n");
    EXPECT_EQ(limiter.trackedObjects(), 100u);
    const size_t before = log.lines().size();
    limiter.log(&objects[0], qovlog::Level::Info, "back again\n");
    // The line gets through because the count of the silenced object went with its entry; it
    // starts afresh.
    ASSERT_EQ(log.lines().size(), before + 1);
    EXPECT_EQ(log.lines().back(), "INFO " + svg::avObjectName(&objects[0]) + " back again");
}

TEST(FFMPEGTablesTest, warningsMapToInfoAndAreDroppedAtWarnLevel)
{
    LogCapture log(svg::loggerName(svg::MEDIA_FFMPEG));
    // At this level INFO lines are dropped, so what an FFmpeg level maps to can be read from which
    // lines appear.
    qovlog::setLevel(log.logger(), qovlog::Level::Warn);
    const int level = av_log_get_level();
    // Raised so that FFmpeg's own level does not hold the messages back. The level is global to
    // the process and is put back below.
    av_log_set_level(AV_LOG_DEBUG);
    callback(nullptr, AV_LOG_WARNING, "a warning\n");
    callback(nullptr, AV_LOG_ERROR, "an error\n");   // FFmpeg's errors map to INFO too
    callback(nullptr, AV_LOG_FATAL, "a fatal one\n"); // FFmpeg's fatal maps to ERROR
    av_log_set_level(level);
    const auto lines = log.lines();
    EXPECT_EQ(count(lines, "a warning"), 0u);
    EXPECT_EQ(count(lines, "an error"), 0u);
    EXPECT_EQ(count(lines, "ERROR " + svg::avObjectName(nullptr) + " a fatal one"), 1u);
    // Even without an object there is a name, in the same bracketed form.
    EXPECT_EQ(svg::avObjectName(nullptr).substr(0, 1), "[");
}

// Planes with alpha are as deep as their format says (they were once all taken as 8 bits).
TEST(FFMPEGTablesTest, pixelFormatsGiveTheirDepth)
{
    const struct {
        int format;
        unsigned bits;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 8},        {AV_PIX_FMT_YUV420P10LE, 10},   {AV_PIX_FMT_YUVA420P, 8},
        {AV_PIX_FMT_YUVA420P9BE, 9},    {AV_PIX_FMT_YUVA422P10LE, 10},  {AV_PIX_FMT_YUVA444P10BE, 10},
        {AV_PIX_FMT_YUVA420P16LE, 16},  {AV_PIX_FMT_YUVA444P16BE, 16},  {AV_PIX_FMT_NONE, 8},
    };
    // The depth sits in the low six bits of the result, so the mask removes whatever stands above
    // them. A format without a description, AV_PIX_FMT_NONE, is taken as 8 bits.
    for (const auto& c : cases)
        EXPECT_EQ(svg::numBitsPerComp(c.format) & 0x3F, c.bits) << "format " << c.format;
}

} // namespace
