// media_dump: opens a media file through the demux source factory, prints the description of each
// stream and then each packet the source sends while it is played to its end with demuxToTime:
//   stream <n>: <description>
//   <stream> pts=<s> dur=<s> key=<0|1> type=<I|P|B|-> struct=<n>[/2] poc=<n|-> size=<bytes>
//   <stream>   cc1 <hex byte pairs>            (the picture's CC1 caption data, when it has some)
// A live stream (a URI, `--engine gstreamer` for the GStreamer engine) is printed the same way once
// it is tuned, until it ends or for `--duration` seconds (default 10):
//   tuned: <n> streams
//   ...
//   end: ended | time up
// An RTP or UDP URI (rtp://, udp://, a data: URI of type application/sdp) opens the RTSP source
// instead; it prints the streams once tuned, then each packet with its mapped time, the UTC
// time it was taken at and a checksum of its bytes (the same unit in two players' outputs):
//   <stream> pts=<s> recv=<UTC s> dur=<s> key=<0|1> size=<bytes> crc=<hex>
// With `--sync-var NAME` the source's clock lock is shared through that variable of a
// shared-variable server of its own (`--screen-id` names this player in it); `--sharedvar-port`
// opens the server's TCP face (0: a port the system picks, written to `--port-file`), so that
// another player names the variable "NAME@host:port".
// usage: media_dump FILE|URI [--mime TYPE] [--seek CLOCK-VALUE] [--engine auto|gstreamer|live555]
//        [--want audio|video|both] [--duration SECONDS] [--net-iface NAME] [--sync-var NAME]
//        [--screen-id ID] [--sharedvar-port N] [--port-file FILE]
#include "device/resac/MimeConvert.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/resac/ResAcRTStream.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/GstHelpers.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/StreamingSource2.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/smil/ClockValue.h"
#include "utils/QOVSerial.h"
#include "utils/URI.h"
#include "utils/qovlog.h"


#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

struct Settings {
    const char* file = nullptr;
    std::string mime;
    svg::ticks seek{0};
    svg::StreamingEngine engine = 0;
    double duration = 10; // live URIs: seconds of packets
    bool wantAudio = true, wantVideo = true;
    std::string syncVar, screenId, portFile;
    int sharedVarPort = -1; // -1: no TCP face
};

// Every option in one table: name, whether it takes a value, help text, and what it sets.
struct Option {
    const char* name;
    const char* value; // null: a flag
    const char* help;
    std::function<bool(Settings&, const char*)> apply;
};

const Option kOptions[] = {
    {"--mime", "TYPE", "MIME type of the file (default: from its extension)",
     [](Settings& s, const char* v) {
         s.mime = v;
         return true;
     }},
    {"--seek", "CLOCK-VALUE", "start playing there (e.g. 1.5s)",
     [](Settings& s, const char* v) {
         svg::ClockValue c;
         if (!c.parse(v, true, false) || !c.isResolved())
             return false;
         s.seek = c.ticks;
         return true;
     }},
    {"--net-iface", "NAME", "live URIs: the network interface multicast groups are joined on",
     [](Settings&, const char* v) {
         QOVSerial::ms_strActiveNetIface = v;
         return true;
     }},
    {"--sync-var", "NAME", "live URIs: the shared variable that carries the clock lock",
     [](Settings& s, const char* v) {
         s.syncVar = v;
         return !s.syncVar.empty();
     }},
    {"--screen-id", "ID", "live URIs: this player's name in the shared variable",
     [](Settings& s, const char* v) {
         s.screenId = v;
         return !s.screenId.empty();
     }},
    {"--sharedvar-port", "N", "live URIs: the shared-variable server's TCP port (0: any)",
     [](Settings& s, const char* v) {
         char* end = nullptr;
         const long port = std::strtol(v, &end, 10);
         s.sharedVarPort = int(port);
         return end && *end == '\0' && port >= 0 && port <= 65535;
     }},
    {"--port-file", "FILE", "where the shared-variable TCP port is written",
     [](Settings& s, const char* v) {
         s.portFile = v;
         return true;
     }},
    {"--engine", "ENGINE", "streaming engine of a live URI: auto, gstreamer or live555",
     [](Settings& s, const char* v) {
         const std::string e = v;
         s.engine = e == "auto" ? 1 : e == "gstreamer" ? 2 : e == "live555" ? 3 : -1;
         return s.engine > 0;
     }},
    {"--want", "KINDS", "what a live stream must have to be tuned: audio, video or both (default)",
     [](Settings& s, const char* v) {
         const std::string w = v;
         s.wantAudio = w == "audio" || w == "both";
         s.wantVideo = w == "video" || w == "both";
         return s.wantAudio || s.wantVideo;
     }},
    {"--duration", "SECONDS", "how long a live stream is printed (default 10)",
     [](Settings& s, const char* v) {
         char* end = nullptr;
         s.duration = std::strtod(v, &end);
         return end && *end == '\0' && s.duration > 0 && s.duration < 86400;
     }},
};

int usage()
{
    std::fprintf(stderr, "usage: media_dump FILE|URI");
    for (const Option& o : kOptions)
        std::fprintf(stderr, o.value ? " [%s %s]" : " [%s]", o.name, o.value);
    std::fprintf(stderr, "\n");
    for (const Option& o : kOptions)
        std::fprintf(stderr, "  %-10s %-12s %s\n", o.name, o.value ? o.value : "", o.help);
    return 2;
}

double seconds(svg::ticks t)
{
    return static_cast<double>(t.count()) / 1e9;
}

// The description, with the HDR static metadata of a video stream.
std::string describe(const svg::StreamInfo& info)
{
    std::string text = info.getDescription();
    if (const auto* v = dynamic_cast<const svg::VideoStreamInfo*>(&info)) {
        char more[256];
        if (const svg::MasteringDisplayInfo* m = v->mastering.get()) {
            std::snprintf(more, sizeof more,
                          " mastering R(%.4f,%.4f) G(%.4f,%.4f) B(%.4f,%.4f) WP(%.4f,%.4f) L(%.4f,%.4f)", m->redX,
                          m->redY, m->greenX, m->greenY, m->blueX, m->blueY, m->whiteX, m->whiteY, m->maxLuminance,
                          m->minLuminance);
            text += more;
        }
        if (v->maxCLL > 0 || v->maxFALL > 0) {
            std::snprintf(more, sizeof more, " MaxCLL=%g MaxFALL=%g", v->maxCLL, v->maxFALL);
            text += more;
        }
    }
    return text;
}

// Prints each packet as it arrives (streams interleaved as the source sends them).
class PrintingSink : public mediatest::RecordingSink {
public:
    using RecordingSink::RecordingSink;
    void send(const svg::Packet* p, svg::ticks delay, int32_t flags, int32_t ppm) override
    {
        RecordingSink::send(p, delay, flags, ppm);
        if (p->picStruct == svg::PIC_STRUCT_FLUSH || p->picStruct == svg::PIC_STRUCT_PUSH)
            return;
        if (p->info && p->info.get() != m_pLastInfo) {
            // A new description that says something new.
            std::string text = describe(*p->info);
            if (text != m_strLastText)
                std::printf("%d info: %s\n", p->streamIndex, text.c_str());
            m_pLastInfo = p->info.get();
            m_strLastText = std::move(text);
        }
        char pts[32] = "-";
        if (p->pts != svg::ticks::min())
            std::snprintf(pts, sizeof pts, "%.6f", seconds(p->pts));
        char poc[16] = "-";
        if (p->poc != svg::kPocNone)
            std::snprintf(poc, sizeof poc, "%d", p->poc);
        static const char* const kTypes[] = {"-", "I", "P", "B"};
        const char* type = p->frameType >= 0 && p->frameType <= 3 ? kTypes[p->frameType] : "-";
        std::printf("%d pts=%s dur=%.6f key=%d type=%s struct=%d%s poc=%s size=%u\n", p->streamIndex, pts,
                    seconds(p->duration), p->key ? 1 : 0, type, p->picStruct, p->secondField ? "/2" : "", poc, p->size);
        if (p->captions) {
            // cc_type 0: the first field's line-21 pair, which carries CC1.
            std::string cc1;
            const std::vector<uint8_t>& d = p->captions->data;
            for (size_t i = 0; i + 3 <= d.size(); i += 3)
                if ((d[i] & 0x07) == 0x04) {
                    char pair[8];
                    std::snprintf(pair, sizeof pair, " %02x%02x", d[i + 1], d[i + 2]);
                    cc1 += pair;
                }
            if (!cc1.empty())
                std::printf("%d   cc1%s\n", p->streamIndex, cc1.c_str());
        }
    }

    std::string m_strLastText; // what was last printed of the stream

private:
    const svg::StreamInfo* m_pLastInfo = nullptr;
};

bool isLive(const URI& uri)
{
    const std::string& scheme = uri.getScheme();
    return scheme == "rtp" || scheme == "udp" ||
           (scheme == "data" && uri.getData() && uri.getData()->getMediaType() == "application/sdp");
}

double utcNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

uint32_t checksum(const unsigned char* data, uint32_t size)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (uint32_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

// A player's runtime root as far as a live source's clock lock needs it: the screen id, the
// network clock (moved by the caller) and a shared-variable server.
struct SyncRoot {
    svg::RenderLock lock;
    SharedVar::Server server; // outlives the root that uses it
    svg::TopLevel root{&lock};

    bool start(const Settings& settings)
    {
        SharedVar::Server::Config config;
        config.tcpEnabled = settings.sharedVarPort >= 0;
        config.tcpPort = std::max(settings.sharedVarPort, 0);
        config.systemPorts = true;
        config.coapDtlsEnabled = config.coapTlsEnabled = false;
        try {
            server.start(config);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "media_dump: the shared-variable server does not start: %s\n", e.what());
            return false;
        }
        if (settings.sharedVarPort >= 0) {
            const int port = server.boundPorts().tcp;
            if (port == 0) {
                std::fprintf(stderr, "media_dump: no shared-variable TCP port\n");
                return false;
            }
            std::printf("sharedvar: tcp port %d\n", port);
            if (!settings.portFile.empty()) {
                const std::string part = settings.portFile + ".part";
                std::ofstream(part) << port << "\n";
                std::filesystem::rename(part, settings.portFile);
            }
        }
        root.setScreenId(settings.screenId);
        tick();
        root.setSharedVariables(&server, nullptr);
        return true;
    }
    void tick()
    {
        const svg::UTCClockValue now = svg::UTCClockValue::now();
        root.setWallClock(now, now);
    }
};

int dumpRTPSource(const URI& uri, const Settings& settings, SyncRoot* sync);

// Opens an RTP or UDP URI with the RTSP source, waits for its streams, then prints packets.
int dumpRTP(const URI& uri, const Settings& settings)
{
    std::unique_ptr<SyncRoot> sync;
    if (!settings.syncVar.empty() || settings.sharedVarPort >= 0) {
        sync = std::make_unique<SyncRoot>();
        if (!sync->start(settings))
            return 1;
    }
    const int rc = dumpRTPSource(uri, settings, sync.get());
    // The source is deleted by its own thread, and its clock lock needs the server until then.
    if (svg::EngineHooks::ms_pfnFiniRTSPSource2)
        svg::EngineHooks::ms_pfnFiniRTSPSource2();
    return rc;
}

int dumpRTPSource(const URI& uri, const Settings& settings, SyncRoot* sync)
{
    svg::MMSource2UPtr source(svg::rtspSource2Factory(sync ? &sync->root : nullptr, settings.syncVar));
    const std::string type = uri.getScheme() == "data" ? "application/sdp" : "";
    if (!source->open(uri, type, QOVSerial::ms_strDeviceType, true, true, svg::ticks(0), svg::ticks(0), 0, 0, 0, 0,
                      -1, -1, -1, -1, std::string(), std::string(), nullptr)) {
        std::fprintf(stderr, "media_dump: %s does not open\n", uri.toUserString().c_str());
        return 1;
    }
    auto* live = dynamic_cast<svg::StreamingSource2*>(source.get());
    const auto start = std::chrono::steady_clock::now();
    while (live->state() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        if (sync)
            sync->tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (live->state() != svg::MMSource2::kStateReady) {
        std::fprintf(stderr, "media_dump: %s: no stream tuned\n", uri.toUserString().c_str());
        return 1;
    }
    for (size_t i = 0; i < live->streams.size(); ++i) {
        const auto& info = live->streams[i]->info;
        std::printf("stream %zu: %s\n", i, info ? describe(*info).c_str() : "(none)");
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(settings.duration);
    while (std::chrono::steady_clock::now() < end) {
        if (sync)
            sync->tick(); // the player thread moves the network clock every frame
        bool any = false;
        for (size_t i = 0; i < live->streams.size(); ++i) {
            const svg::Packet* p = nullptr;
            bool lost = false;
            const int r = live->getNextPacket(static_cast<int32_t>(i), p, lost);
            if (r >= 2) {
                std::printf("end: source ended (%d)\n", r);
                return 0;
            }
            if (r != 0 || !p)
                continue;
            any = true;
            char pts[32] = "-";
            if (p->pts != svg::ticks::min())
                std::snprintf(pts, sizeof pts, "%.6f", seconds(p->pts));
            std::printf("%zu pts=%s recv=%.6f dur=%.6f key=%d size=%u crc=%08x%s\n", i, pts, utcNow(),
                        seconds(p->duration), p->key ? 1 : 0, p->size, checksum(p->data, p->size),
                        lost ? " lost-before" : "");
        }
        if (!any)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("end: %g s\n", settings.duration);
    return 0;
}

// Sinks for every stream of a tuned live source, then the packets until it ends or time is up.
int dumpLive(const Settings& settings, const URI& uri)
{
    qovlog::configureBasic(true, false);
    // The live sources' debug lines (pads, tags, ICY titles) are part of what is shown.
    for (svg::LoggerType t : {svg::MEDIA_GSTREAMER, svg::MEDIA_UVC})
        qovlog::setLevel(qovlog::getLogger(svg::loggerName(t)), qovlog::Level::Debug);
    svg::initFFMPEGSource2();
    qov_gst_init();
    int rc = 1;
    {
        auto resAc = std::make_shared<ResAcRTStream>(nullptr, uri, URI(), -1);
        svg::MMSource2UPtr source = svg::MMSource2::openResAc(
            resAc, settings.mime, nullptr, settings.wantAudio, settings.wantVideo, false, svg::ticks(0), svg::ticks(0),
            settings.engine, 0, 0, 0, 0, -1, -1, -1, -1, std::string(), std::string(), "media_dump");
        if (!source) {
            std::fprintf(stderr, "media_dump: %s does not open\n", uri.toUserString().c_str());
        } else {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(settings.duration);
            while (source->state() == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::vector<std::unique_ptr<PrintingSink>> sinks;
            if (source->state() == 1) {
                std::printf("tuned: %zu streams\n", source->streams.size());
                for (size_t i = 0; i < source->streams.size(); ++i) {
                    const auto& info = source->streams[i]->info;
                    std::printf("stream %zu: %s\n", i, info ? describe(*info).c_str() : "(none)");
                    if (!info) {
                        sinks.emplace_back();
                        continue;
                    }
                    sinks.push_back(std::make_unique<PrintingSink>(*info, false));
                    sinks.back()->m_strLastText = describe(*info);
                    source->setSink(static_cast<int32_t>(i), sinks.back().get());
                }
                std::fflush(stdout);
            }
            while (source->state() == 1 && std::chrono::steady_clock::now() < until) {
                const svg::UTCClockValue now = svg::UTCClockValue::now();
                // Everything queued is due: the horizon is ahead of any packet's local time.
                source->demuxToTime(now.ticks, svg::ticks(0), now, now.ticks + svg::ticks(10000000000LL), nullptr);
                std::fflush(stdout);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const bool ended = source->state() == 3;
            std::printf("end: %s\n", ended ? "ended" : "time up");
            rc = ended || source->state() == 1 ? 0 : 1;
            source.reset();
        }
    }
    svg::finiFFMPEGSource2();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const Option* option = nullptr;
        for (const Option& o : kOptions)
            if (std::strcmp(argv[i], o.name) == 0)
                option = &o;
        if (option) {
            const char* value = nullptr;
            if (option->value) {
                if (i + 1 >= argc)
                    return usage();
                value = argv[++i];
            }
            if (!option->apply(settings, value))
                return usage();
        } else if (!settings.file && argv[i][0] != '-') {
            settings.file = argv[i];
        } else {
            return usage();
        }
    }
    if (!settings.file)
        return usage();
    const URI live = URI::fromString(settings.file);
    // RTP and UDP go through the RTSP source with their received times, unless the GStreamer
    // engine is asked for.
    if (isLive(live) && settings.engine != 2) {
        qovlog::configureBasic(true, false);
        return dumpRTP(live, settings);
    }
    if (!live.getScheme().empty() && live.getScheme() != "file")
        return dumpLive(settings, live);
    std::error_code ec;
    const std::string path = std::filesystem::absolute(settings.file, ec).string();
    if (ec || !std::filesystem::is_regular_file(path, ec)) {
        std::fprintf(stderr, "media_dump: cannot read %s\n", settings.file);
        return 1;
    }
    qovlog::configureBasic(true, false);
    svg::initFFMPEGSource2();
    int rc = 0;
    {
        mediatest::ScratchFactory files;
        const URI uri = URI::fromFileName(path);
        if (settings.mime.empty())
            settings.mime = MimeConvert::ms_oConverter.getMimeType(uri.getPath().lastSegmentName());
        try {
            std::shared_ptr<ResAc> resAc = files.open(uri);
            resAc->get(ResAc::GET_DEFAULT);
            svg::MMSource2UPtr source =
                svg::MMSource2::openResAc(resAc, settings.mime, nullptr, true, true, true, svg::ticks(0), svg::ticks(0),
                                          0, 0, 0, 0, 0, -1, -1, -1, -1, std::string(), std::string(), std::string());
            if (!source) {
                std::fprintf(stderr, "media_dump: %s does not open as %s\n", settings.file, settings.mime.c_str());
                rc = 1;
            } else {
                std::vector<std::unique_ptr<PrintingSink>> sinks;
                for (size_t i = 0; i < source->streams.size(); ++i) {
                    const auto& info = source->streams[i]->info;
                    std::printf("stream %zu: %s\n", i, info ? describe(*info).c_str() : "(none)");
                    if (!info) {
                        sinks.emplace_back();
                        continue;
                    }
                    sinks.push_back(std::make_unique<PrintingSink>(*info, false));
                    sinks.back()->m_strLastText = describe(*info);
                    source->setSink(static_cast<int32_t>(i), sinks.back().get());
                }
                const svg::MMSource2::DemuxStatus status =
                    mediatest::playThrough(*source, std::chrono::milliseconds(40), 1000000, settings.seek);
                std::printf("end: %s\n", status == svg::MMSource2::DEMUX_END ? "end of stream" : "failed");
                rc = status == svg::MMSource2::DEMUX_END ? 0 : 1;
                source.reset();
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "media_dump: %s: %s\n", settings.file, e.what());
            rc = 1;
        }
    }
    svg::finiFFMPEGSource2();
    return rc;
}
