// The camera source's object, request checks, thread and packet hand-out.
#include "device/svglib/media/internal/UVCSource2.h"
#include "device/svglib/media/internal/MainLoopThread.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "utils/ClassCallback.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"
#include "utils/internal/UdevModule.h"

#include <pulse/glib-mainloop.h>

#include <cerrno>
#include <stdexcept>

namespace svg {

namespace {

const qovlog::LoggerPtr& uvcLogger()
{
    static const qovlog::LoggerPtr s = qovlog::getLogger(loggerName(MEDIA_UVC));
    return s;
}

// Decimal digits only, not empty, within 32 bits.
bool parseUnsigned(const std::string& text, uint32_t& value)
{
    // Ten digits are the longest 32-bit number, and the limit also keeps v far from wrapping 64
    // bits. "4294967295" passes, "4294967296" is refused below; value is left untouched on
    // failure.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFULL)
        return false;
    value = uint32_t(v);
    return true;
}

} // namespace

const qovlog::LoggerPtr& uvcSourceLogger()
{
    return uvcLogger();
}

// checkTunedLocked looks at ready: a stream created with false holds back the tuned state until
// the flag is set.
UVCSource2::StreamState::StreamState(SharedPLLVariable& variable, bool isReady, StreamInfoPtr info,
                                     const std::string& name)
    : StreamingSource2::StreamState(std::move(info), variable, name, 0, 0), ready(isReady)
{
}

// Turns the URI into a Request without touching a device; each refusal is a std::runtime_error
// whose text open logs. The host is the device index. For video, the path is the input number and
// the query may give format, width, height and fps; a request for sound alone looks at the host
// and nothing else.
UVCSource2::Request UVCSource2::parseRequest(const URI& uri, bool wantAudio, bool wantVideo,
                                             const std::vector<VideoCaptureDevice>& video,
                                             const std::vector<AudioCaptureDevice>& audio)
{
    Request r;
    r.wantAudio = wantAudio;
    // The audioin scheme drops the wish for video, so such a URI asked for video alone ends in the
    // exception below.
    r.wantVideo = wantVideo && uri.getScheme() != "audioin";
    if (!r.wantAudio && !r.wantVideo)
        throw std::runtime_error("does not request video nor audio");
    r.indexText = uri.getHostName();
    if (r.wantVideo) {
        // An empty host or "0" names no particular device and leaves devicePath as it is; other
        // text must be an index from 1 that the configuration lists with a path under /dev/.
        if (!r.indexText.empty() && r.indexText != "0") {
            uint32_t index = 0;
            if (!parseUnsigned(r.indexText, index) || index == 0)
                throw std::runtime_error("video device index is not a number");
            bool found = false;
            for (const VideoCaptureDevice& d : video) {
                if (d.index == index && d.path.rfind("/dev/", 0) == 0) {
                    r.devicePath = d.path;
                    found = true;
                    break;
                }
            }
            if (!found)
                throw std::runtime_error("video device index not found in configuration");
        }
        const URI::Path& path = uri.getPath();
        if (path.numSegments() != 1 || path.isDirectory())
            throw std::runtime_error("path is not an input index");
        const std::string& segment = path.getSegments()[0];
        uint32_t input = 0;
        // A minus sign is accepted before zero alone: "-0" is input 0, "-1" is refused. The upper
        // bound in the other branch keeps the cast to int32_t from going negative.
        if (segment.size() > 1 && segment[0] == '-') {
            if (!parseUnsigned(segment.substr(1), input) || input != 0)
                throw std::runtime_error("path is not an input index");
        } else if (!parseUnsigned(segment, input) || input > 0x7FFFFFFFu) {
            throw std::runtime_error("path is not an input index");
        }
        r.input = int32_t(input);
        const URI::QueryMap query = uri.queryString();
        if (auto it = query.find("format"); it != query.end()) {
            if (it->second.size() != 4)
                throw std::runtime_error("format must be a valid FOURCC");
            // The first character goes into the low byte, read as unsigned so that codes above 127
            // do not sign-extend: "YUYV" becomes 0x56595559.
            const auto* c = reinterpret_cast<const unsigned char*>(it->second.data());
            r.format = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
        }
        if (auto it = query.find("width"); it != query.end())
            if (!parseUnsigned(it->second, r.width) || r.width == 0)
                throw std::runtime_error("width must be a valid number");
        if (auto it = query.find("height"); it != query.end())
            if (!parseUnsigned(it->second, r.height) || r.height == 0)
                throw std::runtime_error("height must be a valid number");
        // The product as the device would compute it, in 32 bits, and without wrapping.
        if (uint64_t(r.width) * r.height > kMaxPixels)
            throw std::runtime_error("width and height too high");
        if (auto it = query.find("fps"); it != query.end()) {
            if (!parseUnsigned(it->second, r.fps) || r.fps == 0)
                throw std::runtime_error("fps must be a valid number");
            if (r.fps > kMaxFps)
                throw std::runtime_error("fps too high");
        }
    } else {
        // Same index rule as for video, but the entry must carry a card id. Without an index no
        // card is set, and context_state_callback then considers the sources of every card.
        if (!r.indexText.empty() && r.indexText != "0") {
            uint32_t index = 0;
            if (!parseUnsigned(r.indexText, index) || index == 0)
                throw std::runtime_error("audio device index is not a number");
            bool found = false;
            for (const AudioCaptureDevice& d : audio) {
                if (d.index == index && !d.id.empty()) {
                    r.cardId = d.id;
                    found = true;
                    break;
                }
            }
            if (!found)
                throw std::runtime_error("audio device index not found in configuration");
        }
    }
    return r;
}

// The source has a GLib context of its own, so what is attached to it is dispatched by the thread
// that runs its loop.
UVCSource2::UVCSource2(TopLevel* document, const std::string& name)
    : StreamingSource2(document, name), QOVThread("UVC main loop"), m_pContext(g_main_context_new())
{
}

UVCSource2::~UVCSource2()
{
    // The thread must have ended before the things it uses are released. run may already have
    // called closeAudio, which then finds nothing left to do.
    shutdown();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        streams.clear();
    }
    closeAudio();
    closeV4L2();
    if (m_pUdev)
        qov::udev().udev_unref(m_pUdev);
    if (m_pLoop)
        g_main_loop_unref(m_pLoop);
    g_main_context_unref(m_pContext);
}

bool UVCSource2::open(const URI& uri, const std::string& contentType, const std::string& deviceType, bool wantAudio,
                      bool wantVideo, ticks audioDelay, ticks buffering, StreamingTransport transport,
                      StreamingPacketization packetization, uint32_t fpsNum, uint32_t fpsDen, int32_t prog,
                      int32_t aPID, int32_t vPID, int32_t sPID, const std::string& audioLangs,
                      const std::string& subtitleLangs, Container* container)
{
    StreamingSource2::open(uri, contentType, deviceType, audioDelay, buffering, transport, packetization, fpsNum,
                           fpsDen, prog, aPID, vPID, sPID, audioLangs, subtitleLangs);
    m_strUserURI = uri.toUserString();
    try {
        static const std::vector<VideoCaptureDevice> kNoVideo;
        static const std::vector<AudioCaptureDevice> kNoAudio;
        TopLevel* root = container ? container->topLevel() : m_pDocument;
        if (!wantAudio && !(wantVideo && uri.getScheme() != "audioin")) {
            QOVLOG_WARN(mediaLogger(), "A/V input source '%s' does not request video nor audio", m_strUserURI.c_str());
            exchangeState(3);
            return false;
        }
        const Request r = parseRequest(uri, wantAudio, wantVideo, root ? root->videoCaptureDevices() : kNoVideo,
                                       root ? root->audioCaptureDevices() : kNoAudio);
        m_bWantAudio = r.wantAudio;
        m_bWantVideo = r.wantVideo;
        m_strIndex = r.indexText;
        m_strDevicePath = r.devicePath;
        m_strCardId = r.cardId;
        m_iInput = r.input;
        m_uReqFormat = r.format;
        m_uReqWidth = r.width;
        m_uReqHeight = r.height;
        m_uReqFps = r.fps;
        // The loop and the request fields must be set before start, since run reads them from the
        // new thread without a lock.
        m_pLoop = g_main_loop_new(m_pContext, FALSE);
        start();
    } catch (const std::exception& e) {
        QOVLOG_WARN(mediaLogger(), "A/V input source '%s': %s", m_strUserURI.c_str(), e.what());
        exchangeState(3);
        return false;
    }
    return true;
}

// Body of the main loop thread: opens the devices, serves GLib until the loop quits, then tears
// down in the same thread whether or not the opening worked. Standard exceptions from opening or
// running end here as log lines.
void UVCSource2::run()
{
    m_runningThread = std::this_thread::get_id();
    g_main_context_push_thread_default(m_pContext);
    bool initialized = false;
    try {
        if (m_bWantVideo) {
            openV4L2();
            m_pMonitorChannel = g_io_channel_unix_new(m_iMonitorFd);
            m_pMonitorWatch = g_io_create_watch(m_pMonitorChannel, G_IO_IN);
            g_source_set_callback(m_pMonitorWatch,
                                  reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(
                                      &class_callback<UVCSource2, decltype(&UVCSource2::on_v4l2_monitor),
                                                      &UVCSource2::on_v4l2_monitor>::last)),
                                  this, nullptr);
            g_source_attach(m_pMonitorWatch, m_pContext);
            if (!m_bHotplugWait)
                openVideo();
        } else {
            openAudio();
        }
        initialized = true;
    } catch (const std::exception& e) {
        QOVLOG_WARN(uvcLogger(), "Failed to %s %s capture for '%s': %s", "initialize", m_bWantVideo ? "video" : "audio",
                    m_strUserURI.c_str(), e.what());
    }
    if (initialized) {
        try {
            {
                // Needed when the opening has already settled matters, such as sound given up
                // inside openAudio, and no later event would make the check.
                std::lock_guard<std::mutex> lock(m_mutex);
                checkTunedLocked();
            }
            g_main_loop_run(m_pLoop);
        } catch (const std::exception& e) {
            QOVLOG_WARN(uvcLogger(), "Failed to %s %s capture for '%s': %s", "run", "A/V", m_strUserURI.c_str(),
                        e.what());
        }
    }
    // The watches go before their channels and before the devices are closed, so none is left
    // polling a closed descriptor. Destroy detaches a source from the context; unref gives back
    // our own reference.
    for (GSource** s : {&m_pWatchdog, &m_pDeviceWatch, &m_pMonitorWatch}) {
        if (*s) {
            g_source_destroy(*s);
            g_source_unref(*s);
            *s = nullptr;
        }
    }
    for (GIOChannel** c : {&m_pDeviceChannel, &m_pMonitorChannel}) {
        if (*c) {
            g_io_channel_unref(*c);
            *c = nullptr;
        }
    }
    if (m_bWantVideo)
        closeVideo();
    closeAudio();
    g_main_context_pop_thread_default(m_pContext);
    // -1 means that no final state was asked for. The state changes after the close calls, so
    // whoever sees it finds the capture already closed.
    if (m_iFinalState != -1)
        exchangeState(m_iFinalState);
    m_runningThread = std::thread::id();
}

void UVCSource2::shutdown()
{
    quitLoopAndJoin(*this, m_runningThread, m_pLoop, m_pContext);
}

// The caller holds m_mutex. Tuned means that each existing stream is ready and each wanted kind
// has a stream: with both wanted and just the sound present, m_iVideoStream is still negative and
// the state stays. Clearing m_bWantAudio is therefore enough to let a source tune with its picture
// alone.
void UVCSource2::checkTunedLocked()
{
    bool tuned;
    if (streams.empty()) {
        tuned = !m_bWantAudio && !m_bWantVideo;
    } else {
        bool allReady = true;
        for (const auto& s : streams)
            allReady &= static_cast<const StreamState&>(*s).ready;
        tuned = allReady && (!m_bWantAudio || m_iAudioStream >= 0) && (!m_bWantVideo || m_iVideoStream >= 0);
    }
    if (tuned)
        exchangeState(1);
}

// Returns 0 with a packet, 1 when the stream has none queued or the index is neither stream, and 4
// once the state is above 1. packet points into the stream's current slot, so the next successful
// call for that stream overwrites it.
int UVCSource2::getNextPacket(int32_t index, const Packet*& packet, bool& discontinuity)
{
    if (state() > 1)
        return 4;
    std::lock_guard<std::mutex> lock(m_mutex);
    const ticks extra = requestedDelay + maxPipeDelay + buffering;
    if (index >= 0 && index == m_iAudioStream && size_t(index) < streams.size()) {
        auto& s = static_cast<PAStreamState&>(*streams[size_t(index)]);
        if (s.packets.empty())
            return 1;
        s.current = s.packets.front().first;
        discontinuity = s.packets.front().second;
        if (s.current.info)
            s.info = s.current.info;
        // ticks::min() marks a packet without a time and must stay as it is. The delays are added
        // at hand-out, so a changed delay also reaches packets already queued.
        if (s.current.pts != ticks::min())
            s.current.pts += extra + audioDelay;
        packet = &s.current;
        --s.count;
        // Keeps queued equal to the bytes in the list, which boundPktList compares with its limit.
        s.queued -= s.current.size;
        s.packets.pop_front();
        return 0;
    }
    if (index >= 0 && index == m_iVideoStream && size_t(index) < streams.size()) {
        auto& s = static_cast<V4L2StreamState&>(*streams[size_t(index)]);
        if (s.packets.empty())
            return 1;
        s.current = std::move(s.packets.front().first);
        discontinuity = s.packets.front().second;
        if (s.current.info)
            s.info = s.current.info;
        if (s.current.pts != ticks::min())
            s.current.pts += extra;
        packet = &s.current;
        --s.count;
        s.packets.pop_front();
        return 0;
    }
    return 1;
}

// Rewrites the times of video packets already queued with the PLL's present state. Audio packets
// got their adjusted time in testAudioFragment and are not touched.
void UVCSource2::afterBuffering()
{
    if (m_iVideoStream < 0 || size_t(m_iVideoStream) >= streams.size())
        return;
    auto& s = static_cast<V4L2StreamState&>(*streams[size_t(m_iVideoStream)]);
    for (auto& [p, flag] : s.packets) {
        if (p.pts != ticks::min())
            p.pts = s.pll.adjustTS(p.pts);
        p.ppm = s.pll.ppmInt;
    }
}

void UVCSource2::tuneDelay(ticks delay)
{
    StreamingSource2::tuneDelay(delay);
}

// Reads errno, so it must directly follow the failed call, before anything else can change the
// value.
[[noreturn]] void UVCSource2::throwPosixError(const char* call)
{
    throw QOVError::convertPosixError(QOVError::FILE_UNKNOWN, errno, call);
}

// Reverse of the packing in parseRequest: the low byte comes first, so 0x56595559 gives "YUYV".
std::string UVCSource2::fourccText(uint32_t f)
{
    return strfmt("%c%c%c%c", char(f & 0xFF), char((f >> 8) & 0xFF), char((f >> 16) & 0xFF), char(f >> 24));
}

MMSource2* uvcSource2Factory(TopLevel* topLevel, const std::string& syncVar)
{
    return new UVCSource2(topLevel, syncVar);
}

} // namespace svg
