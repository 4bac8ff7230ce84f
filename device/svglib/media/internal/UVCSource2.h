// svg::UVCSource2: the USB camera source (videoin://INDEX/INPUT?format=&width=&height=&fps= and
// audioin://INDEX). A thread "UVC main loop" runs a GLib main loop on a context of its own: it
// finds and negotiates the V4L2 device (through svg::V4L2Device), waits for hot-plug, receives
// frames into packets that hold their capture buffer until the last copy goes (uncompressed frames
// as DMA-BUF buffer indexes, Motion-JPEG frames as the mapped bytes), and records the camera's
// sound through PulseAudio. Packets are handed out on the player thread under the thread object's
// lock (the source lock); capture buffers are counted under the buffer lock, taken after it.
// Folder-private: made by svg::uvcSource2Factory; tests use the request and table helpers.
#pragma once

#include "device/svglib/dom/CaptureDevice.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/StreamingSource2.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "utils/QOVThread.h"

#include <glib.h>
#include <linux/videodev2.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct udev;
struct udev_device;
struct udev_monitor;
typedef struct pa_glib_mainloop pa_glib_mainloop;

namespace svg {

class UVCSource2 : public StreamingSource2, public QOVThread {
public:
    // Added to a frame's capture time before it feeds the stream's loop.
    static constexpr int64_t ms_tProcessingLatency = 80000000;
    // Frames and buffers beyond these are refused whatever the device says.
    static constexpr uint32_t kMaxPixels = 4096 * 2160;
    static constexpr uint32_t kMaxFps = 60;

    // What a URI asks for (open's checks, without the device).
    struct Request {
        bool wantVideo = false, wantAudio = false;
        std::string indexText;  // the URI host
        std::string devicePath; // a configured node, or "" for any
        std::string cardId;     // audioin: the configured card, or "" for any
        int32_t input = 0;
        uint32_t format = 0, width = 0, height = 0, fps = 0;
    };
    // Checks `uri` against the configured devices; throws std::runtime_error with the reason.
    // `wantVideo`/`wantAudio` are the caller's wishes; an audioin URI drops video.
    static Request parseRequest(const URI& uri, bool wantAudio, bool wantVideo,
                                const std::vector<VideoCaptureDevice>& video,
                                const std::vector<AudioCaptureDevice>& audio);

    class StreamState : public StreamingSource2::StreamState {
    public:
        StreamState(SharedPLLVariable& variable, bool ready, StreamInfoPtr info, const std::string& name);
        bool discontinuity = false;
        bool ready;
    };

    // A video packet: holds a reference on its capture buffer while it lives.
    class V4L2Packet : public Packet {
    public:
        V4L2Packet() = default;
        V4L2Packet(UVCSource2* source, int32_t buffer, int32_t streamIndex, StreamInfoPtr info, ticks pts,
                   ticks duration, int32_t ppm, const unsigned char* data, uint32_t size, bool key, int32_t frameType,
                   int32_t picStruct);
        V4L2Packet(const V4L2Packet&) = delete;
        V4L2Packet(V4L2Packet&& other) noexcept;
        V4L2Packet& operator=(V4L2Packet&& other) noexcept;
        ~V4L2Packet() override;
        Packet* dup() const override;
        void reset();
        UVCSource2* source() const { return m_pSource; }
        int32_t bufferIndex() const { return m_iBuffer; }

    private:
        void takeFrom(V4L2Packet& other);
        UVCSource2* m_pSource = nullptr;
        int32_t m_iBuffer = -1;
    };

    class V4L2StreamState : public StreamState {
    public:
        V4L2StreamState(SharedPLLVariable& variable, bool ready, StreamInfoPtr info);
        ~V4L2StreamState() override;
        int32_t lastSequence = -1;
        V4L2Packet current;
        std::list<std::pair<V4L2Packet, bool>> packets;
        uint64_t count = 0;
    };

    class PAStreamState : public StreamState {
    public:
        PAStreamState(SharedPLLVariable& variable, StreamInfoPtr info);
        ~PAStreamState() override;
        // Empties the list when `size` more bytes would pass the audio limit; `overflow` then.
        void boundPktList(uint32_t size, bool& overflow);
        std::list<std::pair<MMSource2::SharedPacket, bool>> packets;
        uint64_t count = 0;
        uint32_t queued = 0;
        MMSource2::SharedPacket current;
    };

    UVCSource2(TopLevel* document, const std::string& name);
    ~UVCSource2() override;

    bool open(const URI& uri, const std::string& contentType, const std::string& deviceType, bool wantAudio,
              bool wantVideo, ticks audioDelay, ticks buffering, StreamingTransport transport,
              StreamingPacketization packetization, uint32_t fpsNum, uint32_t fpsDen, int32_t program, int32_t audioPID,
              int32_t videoPID, int32_t subtitlesPID, const std::string& audio, const std::string& subtitles,
              Container* container) override;
    int getNextPacket(int32_t index, const Packet*& packet, bool& discontinuity) override;
    void afterBuffering() override;
    void tuneDelay(ticks delay) override;

    // Stops the loop; from another thread also waits for the thread to end.
    void shutdown();
    void checkTunedLocked();

    // Buffer references; any thread.
    void ref(int32_t index);
    void unref(int32_t index);

    // Table helpers.
    static int getPreferenceScore(uint32_t fourcc, uint32_t requested);
    // The codec (QOV_CODEC_MJPEG or QOV_CODEC_RAW) and DRM layout of a V4L2 format; false for
    // formats the source cannot hand on.
    static bool formatLayout(uint32_t fourcc, int& codec, uint32_t& drm);
    // The raw frame descriptor's layout words of an uncompressed format: plane offsets and
    // pitches, the coded size, and the bytes a frame covers.
    struct Layout {
        uint32_t drm = 0, codedWidth = 0, codedHeight = 0;
        uint32_t offset[3] = {0, 0, 0}, pitch[3] = {0, 0, 0};
        uint64_t bytes = 0;
    };
    static bool frameLayout(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t bytesPerLine, Layout& out);

    // What the negotiation chose (source thread; read by tests once tuned).
    uint32_t pixelFormat() const { return m_uPixelFormat; }
    uint32_t width() const { return m_uWidth; }
    uint32_t height() const { return m_uHeight; }
    uint32_t rateNum() const { return m_uRateNum; }
    uint32_t rateDen() const { return m_uRateDen; }
    uint32_t bufferCount() const { return uint32_t(m_vBuffers.size()); }
    int32_t videoStreamIndex() const { return m_iVideoStream; }
    int32_t audioStreamIndex() const { return m_iAudioStream; }
    // The sound card paired with the camera (source thread; read by tests once tuned).
    const std::string& cardId() const { return m_strCardId; }
    // Buffers held by packets (under the buffer lock).
    int32_t outstandingBuffers();

protected:
    void run() override;

private:
    struct Buffer {
        v4l2_buffer buf{};
        int32_t refs = 0;
        void* mapped = nullptr;
        int dmabuf = 0;
    };

    [[noreturn]] static void throwPosixError(const char* call);
    static std::string fourccText(uint32_t fourcc);

    // Device and negotiation (source thread).
    void openV4L2();
    void closeV4L2() noexcept;
    void getDeviceId(udev_device* device);
    void checkCaps();
    void selectInput();
    void selectFormat();
    void selectResolution();
    void selectFrameRate();
    void setCaptureParams();
    void allocBuffers();
    gboolean on_v4l2_monitor(GIOChannel* channel, GIOCondition condition);
    gboolean tryV4L2();

    // Frames and packets (source thread).
    std::shared_ptr<VideoStreamInfo> makeVideoStreamInfo(bool& ready);
    // Bytes an uncompressed frame of the chosen format, size and line pitch covers.
    uint64_t requiredFrameBytes() const;
    void openVideo();
    gboolean on_v4l2_in(GIOChannel* channel, GIOCondition condition);
    gboolean on_v4l2_timeout();
    gboolean requeue(v4l2_buffer& buf);
    void closeVideo();

    // Sound (source thread).
    void openAudio();
    void findRelatedAudioDevice();
    void giveUpAudio();
    void context_state_callback(pa_context* context);
    void card_info_callback(pa_context* context, const pa_card_info* info, int eol);
    void source_info_callback(pa_context* context, const pa_source_info* info, int eol);
    void set_port_callback(pa_context* context, int success);
    void source_info_2(pa_context* context, const pa_source_info* info, int eol);
    void createAudioStream();
    void stream_state_callback(pa_stream* stream);
    void latency_callback(pa_stream* stream);
    void read_callback(pa_stream* stream, size_t bytes);
    void streamDisconnected();
    void disconnectContext();
    std::shared_ptr<AudioStreamInfo> makeAudioStreamInfo(bool& ready);
    void closeAudio() noexcept;

    bool m_bWantVideo = false, m_bWantAudio = false;
    std::string m_strIndex, m_strDevicePath, m_strCardId, m_strUserURI;
    uint32_t m_uReqWidth = 0, m_uReqHeight = 0, m_uReqFps = 0, m_uReqFormat = 0;
    int32_t m_iInput = 0;

    uint32_t m_uVendorId = 0, m_uModelId = 0;
    std::string m_strVendor, m_strModel;
    uint32_t m_uWorkArounds = 0;

    int m_iFd = -1;
    v4l2_capability m_caps{};
    uint32_t m_uPixelFormat = 0, m_uBytesPerLine = 0, m_uWidth = 0, m_uHeight = 0, m_uRateNum = 0, m_uRateDen = 0;
    bool m_bCompressed = false;
    udev* m_pUdev = nullptr;
    udev_monitor* m_pMonitor = nullptr;
    int m_iMonitorFd = -1;
    bool m_bHotplugWait = false;
    std::vector<Buffer> m_vBuffers;

    GMainContext* m_pContext = nullptr;
    GMainLoop* m_pLoop = nullptr;
    int32_t m_iAudioStream = -1, m_iVideoStream = -1;
    int32_t m_iFinalState = -1;
    GIOChannel* m_pDeviceChannel = nullptr;
    GSource* m_pDeviceWatch = nullptr;
    GSource* m_pWatchdog = nullptr;
    GIOChannel* m_pMonitorChannel = nullptr;
    GSource* m_pMonitorWatch = nullptr;
    uint32_t m_uFrames = 0;
    std::atomic<std::thread::id> m_runningThread{}; // set while run runs

    std::mutex m_bufferLock; // guards every Buffer::refs, m_bClosing and m_iOutstanding
    std::condition_variable m_bufferCond;
    bool m_bClosing = false;
    int32_t m_iOutstanding = 0;

    // Sound.
    uint32_t m_uCardIndex = PA_INVALID_INDEX;
    uint32_t m_uSourceIndex = PA_INVALID_INDEX;
    std::string m_strSourceName, m_strPortName;
    int m_iPortAvailable = PA_PORT_AVAILABLE_NO;
    uint32_t m_uPortPriority = 0;
    pa_glib_mainloop* m_pPAMainLoop = nullptr;
    pa_context* m_pPAContext = nullptr;
    pa_stream* m_pPAStream = nullptr;
    pa_sample_spec m_spec{};
    pa_channel_map m_map{};
    pa_buffer_attr m_attr{};
    uint32_t m_uFrameSize = 0;
    pa_timing_info m_timing{};
    uint32_t m_uBytesSinceTiming = 0;
    uint64_t m_uFramesTotal = 0;

public:
    // Test hooks for the sound path without a server: the stream's format as granted, and one
    // fragment of `frames` sample frames (null data: a hole) read at `captureNs`.
    void testAudioStreamReady(const pa_sample_spec& spec, const pa_channel_map& map, uint32_t fragmentBytes);
    void testAudioFragment(const void* data, size_t bytes, int64_t captureNs);
};

// The sysfs helpers of the sound pairing; `root` is prepended to every file read (tests).
int getSysfsBusType(const std::string& directory, const std::string& root = "");
std::string getSysfsBusPath(const std::string& directory, const std::string& root = "");
// The bus path of `directory` for a known bus type (the text logic of getSysfsBusPath).
std::string sysfsBusPathOf(const std::string& directory, int busType);
// The camera logger ("uvc" under "media").
const qovlog::LoggerPtr& uvcSourceLogger();
// udev's encoded property value decoded ("\x20" → " ", "\\" → "\").
std::string unescapeUdevValue(const char* text);

} // namespace svg
