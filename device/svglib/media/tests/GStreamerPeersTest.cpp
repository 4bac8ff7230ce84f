// The GStreamer source against real peers on loopback, each started and stopped here: ICY web
// radio from icecast2 fed by ffmpeg (titles logged), MPEG-TS over UDP from ffmpeg, a Matroska
// file with two audio languages from nginx, MPEG-TS over SRT from ffmpeg, FLV over RTMP from
// nginx's RTMP module fed by ffmpeg and RTP over RTSP from GStreamer's RTSP server; video-only
// MPEG-TS over UDP from gst-launch-1.0. Each tunes, its packet times
// advance at the stream's rate, and one whose server stops (or whose file ends) ends the source.
#include "device/svglib/media/internal/GStreamerSource2.h"

#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/smil/DPLL.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace svg;
using qovtest::ChildProcess;

namespace {

template <typename F> bool waitFor(F condition, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int freeUdpPort()
{
    return qovtest::freePort(SOCK_DGRAM);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

// A live source's times follow the arrivals (its clock recovery): an arrival more than the
// recovery's range from its time re-anchors them, and the later times move by as much, a step
// with no packet missing. RTSP's pipeline holds its buffers at its start: it hands out its first
// few (1 to 45 here), then applies the jitter buffer's latency (2 s by default) to the rest, so
// they arrive 1.7 to 2.1 s after those before them while their own times step by one packet; the
// times re-anchor forward by about the hold (1.47 to 1.94 s seen), and may step back as the held
// buffers catch up (0.29 and 0.49 s seen). Under load the stream also falls behind now and then
// (the server's encoder and the receiving pipeline share the test's CPUs: three forward steps of
// 0.96 to 2.06 s in one 10 s run). Counted over the whole span, each read as lost packets; how
// many there are is the machine's, not the test's.
constexpr int64_t kReanchorNs = svg::DPLL::kMaxError;

struct Packets {
    std::map<int32_t, std::vector<int64_t>> pts; // per stream
    size_t count(int32_t i) const { return pts.count(i) ? pts.at(i).size() : 0; }
    // The time the stream's packets cover, in seconds.
    double span(int32_t i) const
    {
        if (count(i) < 2)
            return 0;
        return double(pts.at(i).back() - pts.at(i).front()) / 1e9;
    }
    // The median step between neighbours, in nanoseconds (0 with fewer than two packets).
    int64_t medianStep(int32_t i) const
    {
        if (count(i) < 2)
            return 0;
        const auto& t = pts.at(i);
        std::vector<int64_t> steps;
        for (size_t k = 1; k < t.size(); ++k)
            steps.push_back(t[k] - t[k - 1]);
        std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
        return steps[steps.size() / 2];
    }
    // The steps (ns) that went back more than `back` or forward more than one packet and the
    // recovery's range: its re-anchors (or a loss as long, which these times cannot tell apart).
    std::vector<int64_t> reanchors(int32_t i, int64_t back) const
    {
        std::vector<int64_t> out;
        const int64_t step = medianStep(i);
        for (size_t k = 1; k < count(i); ++k) {
            const int64_t d = pts.at(i)[k] - pts.at(i)[k - 1];
            if (d <= -back || d > step + kReanchorNs)
                out.push_back(d);
        }
        return out;
    }
    // The longest run of packets between re-anchors: its first index and its packet count.
    std::pair<size_t, size_t> stretch(int32_t i, int64_t back) const
    {
        std::pair<size_t, size_t> best{0, count(i)};
        if (count(i) < 2)
            return best;
        const int64_t step = medianStep(i);
        best.second = 0;
        size_t from = 0;
        for (size_t k = 1; k <= count(i); ++k) {
            const int64_t d = k < count(i) ? pts.at(i)[k] - pts.at(i)[k - 1] : 0;
            if (k == count(i) || d <= -back || d > step + kReanchorNs) {
                if (k - from > best.second)
                    best = {from, k - from};
                from = k;
            }
        }
        return best;
    }
    // The time the longest run covers, in seconds.
    double stretchSpan(int32_t i, int64_t back) const
    {
        const auto [from, n] = stretch(i, back);
        return n < 2 ? 0 : double(pts.at(i)[from + n - 1] - pts.at(i)[from]) / 1e9;
    }
};

class GStreamerPeersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qov_gst_init()); }
    GStreamerPeersTest() : dir(qovtest::makeTempDir("gstpeers")), log(loggerName(MEDIA_GSTREAMER)) {}
    ~GStreamerPeersTest() override
    {
        source.reset();
        qovtest::removeTree(dir);
    }

    void open(const std::string& uri, const std::string& type, bool audio, bool video, const std::string& audioSel = "")
    {
        source.reset(static_cast<GStreamerSource2*>(gstreamerSource2Factory(nullptr, "")));
        ASSERT_TRUE(source->open(URI::fromString(uri), type, "", audio, video, ticks(0), ticks(0), 0, 0, 0, 0, -1, -1,
                                 -1, -1, audioSel, "", nullptr));
    }

    // Every packet handed out (the source tuned first) until the streams of each of `types` have
    // packets whose own times span `seconds` (with `reanchoring`, between two re-anchors): the
    // measure is the stream's clock, not the wall's, which a loaded machine stretches. Ends early
    // when the source leaves its tuned state, or after a minute.
    Packets take(double seconds, const std::vector<StreamType>& types, bool reanchoring = false)
    {
        Packets p;
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto covered = [&] {
            return std::all_of(types.begin(), types.end(),
                               [&](StreamType type) { return measured(p, streamOf(type), reanchoring) >= seconds; });
        };
        while (std::chrono::steady_clock::now() < guard && source->state() == 1) {
            for (int32_t i = 0; i < streamCount(); ++i) {
                const Packet* packet = nullptr;
                bool d = false;
                while (source->getNextPacket(i, packet, d) == 0)
                    if (packet->pts != ticks::min())
                        p.pts[i].push_back(packet->pts.count());
            }
            if (covered())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return p;
    }

    // The pipeline's threads add streams and change their descriptions under the source lock
    // (getNextPacket takes it too, so it is not held around that).
    int32_t streamCount()
    {
        std::lock_guard<std::mutex> lock(source->sourceLock());
        return int32_t(source->streams.size());
    }

    int32_t streamOf(StreamType type)
    {
        std::lock_guard<std::mutex> lock(source->sourceLock());
        for (size_t i = 0; i < source->streams.size(); ++i)
            if (source->streams[i]->info && source->streams[i]->info->type == type)
                return int32_t(i);
        return -1;
    }

    // Stream `index`'s description now.
    std::shared_ptr<StreamInfo> infoOf(int32_t index)
    {
        std::lock_guard<std::mutex> lock(source->sourceLock());
        return index >= 0 && size_t(index) < source->streams.size() ? source->streams[size_t(index)]->info : nullptr;
    }

    QOVCodecType codecOf(StreamType type)
    {
        const std::shared_ptr<StreamInfo> info = infoOf(streamOf(type));
        return info ? info->codec : QOV_CODEC_UNKNOWN;
    }

    // The span take and expectRate judge: with `reanchoring`, the longest run between two
    // re-anchors, except under a sanitizer, whose slowed receiver re-anchors the times all along.
    static double measured(const Packets& p, int32_t index, bool reanchoring)
    {
        return reanchoring && !kSanitizer ? p.stretchSpan(index, kBack) : p.span(index);
    }

    // Times advance at the stream's rate: they come to span `seconds` (take's measure), and
    // the step between most neighbours is one packet's duration (the median step, within 5 %):
    // a packet lost on the way only lengthens one step. `back`: how far a time may go back (ns);
    // ICY buffers carry no times, so theirs follow the arrival (their steps are the bursts'),
    // and step back when a loaded machine delays a burst: for them the count over the span
    // stands in. The count over the span also holds the loss to 20 %, except under a sanitizer,
    // which slows the receiver so that its socket drops datagrams the live peers send on time
    // (and an ICY feed falls behind). So is the step back: a live source's times follow the
    // arrivals (its clock recovery), and a stall of the slowed receiver past the recovery's
    // half-second range re-anchors them, by the stall (0.28 to 0.50 s back seen under the thread
    // sanitizer). With `reanchoring` (RTSP's, see kReanchorNs) the times of a stream's own may
    // re-anchor, and are judged over the longest run between re-anchors, which must span the
    // measure: a loss within it shorter than the recovery's range still counts.
    void expectRate(const Packets& p, int32_t index, double seconds, double packetsPerSecond, int64_t back = kBack,
                    bool reanchoring = false)
    {
        ASSERT_GE(index, 0);
        ASSERT_GE(p.count(index), 2u) << "stream " << index;
        const bool ownTimes = back <= kBack;
        EXPECT_GE(measured(p, index, reanchoring), seconds) << "stream " << index;
        const auto& t = p.pts.at(index);
        std::string reanchors;
        for (const int64_t r : p.reanchors(index, back))
            reanchors += " " + std::to_string(double(r) / 1e6) + " ms";
        if (!kSanitizer && !reanchoring) {
            for (size_t k = 1; k < t.size(); ++k) {
                ASSERT_GT(t[k], t[k - 1] - back) << "stream " << index << " packet " << k;
            }
        }
        if (ownTimes) {
            const double step = double(p.medianStep(index)) / 1e9;
            EXPECT_NEAR(step, 1.0 / packetsPerSecond, 0.05 / packetsPerSecond) << "stream " << index;
        }
        if (kSanitizer)
            return; // the count part is left out under a sanitizer (above), as the step back is
        const auto [from, n] = reanchoring ? p.stretch(index, back) : std::pair<size_t, size_t>{0, t.size()};
        ASSERT_GE(n, 2u) << "stream " << index << ", re-anchors:" << reanchors;
        const double rate = double(n - 1) / (double(t[from + n - 1] - t[from]) / 1e9);
        int64_t longest = 0;
        for (size_t k = from + 1; k < from + n; ++k)
            longest = std::max(longest, t[k] - t[k - 1]);
        EXPECT_NEAR(rate, packetsPerSecond, packetsPerSecond * 0.2)
            << "stream " << index << ", longest step " << double(longest) / 1e6 << " ms, re-anchors:" << reanchors
            << "\n"
            << log.text();
    }

    static constexpr int64_t kBack = 200000000; // how far a time of a stream's own may go back

    std::string dir;
    LogCapture log;
    std::unique_ptr<GStreamerSource2> source;
};

} // namespace

namespace {

// icecast2 on loopback with the source and admin passwords the test uses; its port, 0 when it
// did not start (its logs in dir). The port is picked anew for every attempt: another test may
// take a free port first, and icecast2 then exits at once ("Could not create listener socket").
int startIcecast(ChildProcess& icecast, const std::string& dir)
{
    const bool root = geteuid() == 0;
    if (root)
        chmod(dir.c_str(), 0777);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = qovtest::freePort();
        qovtest::writeFile(
            dir + "/icecast.xml",
            "<icecast><limits><sources>2</sources><burst-on-connect>0</burst-on-connect></limits><authentication>"
            "<source-password>feedpw</source-password><admin-user>admin</admin-user>"
            "<admin-password>adminpw</admin-password></authentication><hostname>127.0.0.1</hostname>"
            "<listen-socket><port>" +
                std::to_string(port) +
                "</port><bind-address>127.0.0.1</bind-address></listen-socket><paths>"
                "<basedir>/usr/share/icecast2</basedir><logdir>" +
                dir +
                "</logdir><webroot>/usr/share/icecast2/web</webroot>"
                "<adminroot>/usr/share/icecast2/admin</adminroot></paths><logging>"
                "<errorlog>error.log</errorlog><loglevel>2</loglevel></logging>" +
                (root ? "<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group>"
                        "</changeowner></security>"
                      : "") +
                "</icecast>");
        icecast.start({"icecast2", "-c", dir + "/icecast.xml"}, dir + "/icecast.out");
        if (icecast.waitForPort(port))
            return port;
        icecast.stop();
    }
    return 0;
}

} // namespace

TEST_F(GStreamerPeersTest, webRadioFromIcecastTunesLogsTitlesAndEndsWithTheServer)
{
    ChildProcess icecast;
    const int port = startIcecast(icecast, dir);
    ASSERT_NE(port, 0) << qovtest::tail(dir + "/error.log") << qovtest::tail(dir + "/icecast.out");
    ChildProcess feed;
    const std::string mount = "http://127.0.0.1:" + std::to_string(port) + "/live.mp3";
    feed.start({"ffmpeg",
                "-nostdin",
                "-v",
                "error",
                "-re",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=44100",
                "-c:a",
                "libmp3lame",
                "-b:a",
                "128k",
                "-id3v2_version",
                "0",
                "-write_xing",
                "0",
                "-content_type",
                "audio/mpeg",
                "-f",
                "mp3",
                "icecast://source:feedpw@127.0.0.1:" + std::to_string(port) + "/live.mp3"},
               dir + "/feed.out");
    // The mount exists once the feed is connected.
    ASSERT_TRUE(waitFor([&] {
        return std::system(
                   ("curl -s -o /dev/null --max-time 1 -w '%{http_code}' " + mount + " | grep -q 200").c_str()) == 0;
    })) << qovtest::tail(dir + "/feed.out");

    open(mount, "application/x-icy", true, false);
    ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text();
    const std::string update = "curl -sf -o /dev/null -u admin:adminpw 'http://127.0.0.1:" + std::to_string(port) +
                               "/admin/metadata?mount=/live.mp3&mode=updinfo&song=Night%20Train'";
    ASSERT_EQ(std::system(update.c_str()), 0);
    // MP3 at 44.1 kHz: 1152 samples a frame.
    const Packets p = take(3, {STREAM_TYPE_AUDIO});
    expectRate(p, streamOf(STREAM_TYPE_AUDIO), 3, 44100.0 / 1152, 1000000000);
    ASSERT_TRUE(waitFor([&] {
        return log.text().find("New ICY meda data: title='Night Train', url=''") != std::string::npos;
    })) << log.text();
    feed.stop();
    icecast.stop();
    EXPECT_TRUE(waitFor([&] { return source->state() == 3; })) << log.text();
}

TEST_F(GStreamerPeersTest, mpegTSOverUDPTunesBothStreams)
{
    const int port = freeUdpPort();
    open("udp://127.0.0.1:" + std::to_string(port), "", true, true);
    ChildProcess feed;
    feed.start({"ffmpeg",
                "-nostdin",
                "-v",
                "error",
                "-re",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=320x240:rate=25",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=500:sample_rate=48000",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-tune",
                "zerolatency",
                "-g",
                "25",
                "-c:a",
                "aac",
                "-b:a",
                "64k",
                "-f",
                "mpegts",
                "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316"},
               dir + "/feed.out");
    ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text() << qovtest::tail(dir + "/feed.out");
    const Packets p = take(3, {STREAM_TYPE_VIDEO, STREAM_TYPE_AUDIO});
    expectRate(p, streamOf(STREAM_TYPE_VIDEO), 3, 25);
    expectRate(p, streamOf(STREAM_TYPE_AUDIO), 3, 48000.0 / 1024);
    EXPECT_EQ(codecOf(STREAM_TYPE_VIDEO), QOV_CODEC_H264);
    EXPECT_EQ(codecOf(STREAM_TYPE_AUDIO), QOV_CODEC_AAC);
}

// A URI that names its sender takes that sender's stream only: another sender's stream to the same
// port (another codec on the same program and PIDs) never reaches the demuxer.
TEST_F(GStreamerPeersTest, mpegTSOverUDPFromTheNamedSourceOnly)
{
    const int port = freeUdpPort();
    open("udp://127.0.0.1:" + std::to_string(port) + "?source=127.0.0.2", "", true, true);
    auto feed = [&](const std::string& from, const std::vector<std::string>& codecs, const std::string& out) {
        std::vector<std::string> args = {"ffmpeg",
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-re",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc2=size=320x240:rate=25",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=frequency=500:sample_rate=48000"};
        args.insert(args.end(), codecs.begin(), codecs.end());
        args.insert(args.end(),
                    {"-f", "mpegts", "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316&localaddr=" + from});
        auto p = std::make_unique<ChildProcess>();
        p->start(args, dir + "/" + out);
        return p;
    };
    auto stranger = feed("127.0.0.1", {"-c:v", "mpeg2video", "-c:a", "mp2"}, "stranger.out");
    auto named = feed(
        "127.0.0.2",
        {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25", "-c:a", "aac", "-b:a", "64k"},
        "named.out");
    ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text() << qovtest::tail(dir + "/named.out");
    const Packets p = take(3, {STREAM_TYPE_VIDEO});
    expectRate(p, streamOf(STREAM_TYPE_VIDEO), 3, 25);
    EXPECT_EQ(codecOf(STREAM_TYPE_VIDEO), QOV_CODEC_H264);
    EXPECT_EQ(codecOf(STREAM_TYPE_AUDIO), QOV_CODEC_AAC);
}

// A video-only stream tunes whether or not audio is wanted too: the demuxer's stream collection
// has no audio, so none is waited for.
TEST_F(GStreamerPeersTest, mpegTSOverUDPWithVideoOnlyTunesWithAudioWantedToo)
{
    const int port = freeUdpPort();
    ChildProcess feed;
    feed.start({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "!",
                "video/x-raw,format=I420,width=320,height=240,framerate=25/1", "!", "x264enc", "tune=zerolatency",
                "speed-preset=ultrafast", "key-int-max=25", "!", "mpegtsmux", "!", "udpsink", "host=127.0.0.1",
                "port=" + std::to_string(port)},
               dir + "/feed.out");
    for (bool audio : {true, false}) {
        SCOPED_TRACE(audio ? "audio and video wanted" : "video wanted");
        open("udp://127.0.0.1:" + std::to_string(port), "", audio, true);
        ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text() << qovtest::tail(dir + "/feed.out");
        ASSERT_EQ(streamOf(STREAM_TYPE_AUDIO), -1);
        const Packets p = take(3, {STREAM_TYPE_VIDEO});
        expectRate(p, streamOf(STREAM_TYPE_VIDEO), 3, 25);
        EXPECT_EQ(codecOf(STREAM_TYPE_VIDEO), QOV_CODEC_H264);
        source.reset();
    }
}

TEST_F(GStreamerPeersTest, matroskaOverHTTPPlaysTheChosenLanguageAndEndsWithTheFile)
{
    qovtest::Nginx nginx;
    // English at 44.1 kHz, French at 48 kHz: the description tells which one plays.
    const std::string file = nginx.www + "/two.mkv";
    ChildProcess make;
    make.start({"ffmpeg",
                "-nostdin",
                "-v",
                "error",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=320x240:rate=25",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=300:sample_rate=44100",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=600:sample_rate=48000",
                "-map",
                "0",
                "-map",
                "1",
                "-map",
                "2",
                "-t",
                "4",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-g",
                "25",
                "-c:a",
                "aac",
                "-metadata:s:a:0",
                "language=eng",
                "-metadata:s:a:1",
                "language=fra",
                file},
               dir + "/make.out");
    ASSERT_TRUE(waitFor([&] { return make.exited(); }));
    open(nginx.url("/two.mkv"), "", true, true, "fra");
    ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text();
    const int32_t audio = streamOf(STREAM_TYPE_AUDIO);
    ASSERT_GE(audio, 0);
    // The sample rate of each audio packet handed out until the file's end ends the source.
    std::vector<uint32_t> rates;
    EXPECT_TRUE(waitFor([&] {
        const Packet* packet = nullptr;
        bool d = false;
        while (source->getNextPacket(audio, packet, d) == 0)
            rates.push_back(static_cast<const AudioStreamInfo&>(*infoOf(audio)).sampleRate);
        return source->state() == 3;
    })) << log.text();
    // The decoder may start on the English stream, or add a pad for it, before the languages
    // are known; then the French stream alone plays. (Both used to play into the one audio
    // stream to the end, and a pad switched to French kept the English description.) The
    // last description logged may be that of the English pad the decoder then removes.
    ASSERT_GE(rates.size(), 40u) << log.text();
    EXPECT_EQ(std::vector<uint32_t>(rates.end() - 30, rates.end()), std::vector<uint32_t>(30, 48000)) << log.text();
    EXPECT_NE(log.text().find("end-of-stream reached"), std::string::npos);
}

// The sender is ffmpeg: through uridecodebin3, a gst-launch srtsink sender's H.264 never got
// past the parser here (every slice "broken/invalid"), while the same stream from ffmpeg plays.
TEST_F(GStreamerPeersTest, srtFromAListeningSenderTunesAndEndsWithTheSender)
{
    const int port = freeUdpPort();
    ChildProcess sender;
    sender.start({"ffmpeg",
                  "-nostdin",
                  "-v",
                  "error",
                  "-re",
                  "-f",
                  "lavfi",
                  "-i",
                  "testsrc2=size=320x240:rate=25",
                  "-c:v",
                  "libx264",
                  "-preset",
                  "ultrafast",
                  "-tune",
                  "zerolatency",
                  "-g",
                  "25",
                  "-f",
                  "mpegts",
                  "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener"},
                 dir + "/sender.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    open("srt://127.0.0.1:" + std::to_string(port), "", false, true);
    ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text() << qovtest::tail(dir + "/sender.out");
    const Packets p = take(3, {STREAM_TYPE_VIDEO});
    expectRate(p, streamOf(STREAM_TYPE_VIDEO), 3, 25);
    // Without its sender the SRT source keeps trying to reconnect (no error reaches the bus), so
    // the end comes from the live base's 30 s silence rule, which the player drives.
    sender.stop();
    EXPECT_TRUE(waitFor([&] { return log.text().find("Trying to reconnect") != std::string::npos; }, 30));
}

TEST_F(GStreamerPeersTest, rtmpFromNginxTunesAndEndsWithTheServer)
{
    if (access("/usr/lib/nginx/modules/ngx_rtmp_module.so", R_OK) != 0)
        GTEST_SKIP() << "libnginx-mod-rtmp is not installed";
    const int port = qovtest::freePort();
    qovtest::writeFile(dir + "/nginx.conf", "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                                            "daemon off; master_process off; pid " +
                                                dir + "/nginx.pid; error_log " + dir +
                                                "/error.log;\nevents {}\nrtmp { server { listen 127.0.0.1:" +
                                                std::to_string(port) + "; application live { live on; } } }\n");
    ChildProcess nginx;
    nginx.start({"nginx", "-p", dir, "-c", dir + "/nginx.conf"}, dir + "/nginx.out");
    ASSERT_TRUE(nginx.waitForPort(port)) << qovtest::tail(dir + "/nginx.out") << qovtest::tail(dir + "/error.log");
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam";
    ChildProcess feed;
    feed.start({"ffmpeg",
                "-nostdin",
                "-v",
                "error",
                "-re",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=320x240:rate=25",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=500:sample_rate=44100",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-tune",
                "zerolatency",
                "-g",
                "25",
                "-c:a",
                "aac",
                "-f",
                "flv",
                url},
               dir + "/feed.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    open(url, "", true, true);
    ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text() << qovtest::tail(dir + "/feed.out");
    const Packets p = take(3, {STREAM_TYPE_VIDEO, STREAM_TYPE_AUDIO});
    expectRate(p, streamOf(STREAM_TYPE_VIDEO), 3, 25);
    expectRate(p, streamOf(STREAM_TYPE_AUDIO), 3, 44100.0 / 1024);
    feed.stop();
    nginx.stop();
    EXPECT_TRUE(waitFor([&] { return source->state() == 3; })) << log.text();
}

// RTSP from Debian's GStreamer RTSP server (a python3 peer), H.264 and AAC over RTP: both tune,
// their times advance at their rates, and a server that goes ends the source.
TEST_F(GStreamerPeersTest, rtspFromALoopbackServerTunesBothStreamsAndEndsWithTheServer)
{
    auto server = std::make_unique<qovtest::PythonPeer>(QOV_TEST_DATA "/rtsp-server.py", "rtspsrv",
                                                        std::vector<std::string>{}, "rtsp");
    open(server->url("/live"), "", true, true);
    ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text() << server->log();
    // The jitter buffer holds the buffers back (2 s by default), most of them after the first few
    // (see kReanchorNs): the rate counts from the first packet on.
    ASSERT_TRUE(waitFor([&] { return !take(0, {}).pts.empty() || source->state() != 1; })) << log.text();
    const Packets p = take(3, {STREAM_TYPE_VIDEO, STREAM_TYPE_AUDIO}, true);
    expectRate(p, streamOf(STREAM_TYPE_VIDEO), 3, 25, kBack, true);
    expectRate(p, streamOf(STREAM_TYPE_AUDIO), 3, 48000.0 / 1024, kBack, true);
    EXPECT_EQ(codecOf(STREAM_TYPE_VIDEO), QOV_CODEC_H264);
    EXPECT_EQ(codecOf(STREAM_TYPE_AUDIO), QOV_CODEC_AAC);
    server.reset();
    EXPECT_TRUE(waitFor([&] { return source->state() == 3; }, 90)) << log.text();
}
