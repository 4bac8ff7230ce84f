// The camera source's frames: the video description with its raw frame descriptor, frame
// reception and time stamps, the packets that hold capture buffers, the watchdog and the video
// teardown.
#include "device/svglib/media/V4L2Device.h"
#include "device/svglib/media/internal/UVCSource2.h"

#include "device/svglib/bitstream/MJPEGBitstreamParser.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/ClassCallback.h"
#include "utils/internal/UdevModule.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace svg {

namespace {

// Packs the first character into the low byte, the order V4L2 and DRM both use, so YUYV becomes
// 0x56595559. The casts to uint8_t keep a negative char from spreading its sign bits over the
// other bytes.
constexpr uint32_t fcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

} // namespace

// Looks up a V4L2 pixel format and yields the codec and, for raw pictures, the DRM code. MJPEG has
// no DRM code and gets 0. On false, codec and drm keep the values the caller put there.
bool UVCSource2::formatLayout(uint32_t f, int& codec, uint32_t& drm)
{
    // The two code sets name RGB differently: V4L2 RGB3 lists bytes in memory order, while DRM
    // names a little-endian word, so RGB3 pairs with BG24. Formats with alpha map to their X
    // twins, which makes the alpha byte padding.
    static const struct {
        uint32_t v4l2, drm;
    } kRaw[] = {
        {fcc('Y', 'U', 'Y', 'V'), fcc('Y', 'U', 'Y', 'V')}, {fcc('Y', 'V', 'Y', 'U'), fcc('Y', 'V', 'Y', 'U')},
        {fcc('U', 'Y', 'V', 'Y'), fcc('U', 'Y', 'V', 'Y')}, {fcc('V', 'Y', 'U', 'Y'), fcc('V', 'Y', 'U', 'Y')},
        {fcc('N', 'V', '1', '2'), fcc('N', 'V', '1', '2')}, {fcc('N', 'V', '2', '1'), fcc('N', 'V', '2', '1')},
        {fcc('N', 'V', '1', '6'), fcc('N', 'V', '1', '6')}, {fcc('N', 'V', '6', '1'), fcc('N', 'V', '6', '1')},
        {fcc('Y', 'U', '1', '2'), fcc('Y', 'U', '1', '2')}, {fcc('Y', 'V', '1', '2'), fcc('Y', 'V', '1', '2')},
        {fcc('4', '2', '2', 'P'), fcc('Y', 'U', '1', '6')}, {fcc('R', 'G', 'B', '3'), fcc('B', 'G', '2', '4')},
        {fcc('B', 'G', 'R', '3'), fcc('R', 'G', '2', '4')}, {fcc('X', 'R', '2', '4'), fcc('X', 'R', '2', '4')},
        {fcc('X', 'B', '2', '4'), fcc('X', 'B', '2', '4')}, {fcc('B', 'X', '2', '4'), fcc('B', 'X', '2', '4')},
        {fcc('R', 'X', '2', '4'), fcc('R', 'X', '2', '4')}, {fcc('A', 'R', '2', '4'), fcc('X', 'R', '2', '4')},
        {fcc('A', 'B', '2', '4'), fcc('X', 'B', '2', '4')}, {fcc('B', 'A', '2', '4'), fcc('B', 'X', '2', '4')},
        {fcc('R', 'A', '2', '4'), fcc('R', 'X', '2', '4')},
    };
    if (f == fcc('M', 'J', 'P', 'G')) {
        codec = QOV_CODEC_MJPEG;
        drm = 0;
        return true;
    }
    for (const auto& e : kRaw) {
        if (e.v4l2 == f) {
            codec = QOV_CODEC_RAW;
            drm = e.drm;
            return true;
        }
    }
    return false;
}

// Computes where each plane starts inside one contiguous buffer, given bpl bytes per luma line.
// NV12 at 640x480 with bpl 640 puts chroma at 307200 and needs 460800 bytes. Returns false for
// MJPEG and unknown formats.
bool UVCSource2::frameLayout(uint32_t f, uint32_t width, uint32_t height, uint32_t bpl, Layout& out)
{
    int codec = 0;
    out = Layout{};
    if (!formatLayout(f, codec, out.drm) || codec != QOV_CODEC_RAW)
        return false;
    const uint32_t d = out.drm;
    const bool semi = d == fcc('N', 'V', '1', '2') || d == fcc('N', 'V', '2', '1') || d == fcc('N', 'V', '1', '6') ||
                      d == fcc('N', 'V', '6', '1');
    const bool three = d == fcc('Y', 'U', '1', '2') || d == fcc('Y', 'V', '1', '2') || d == fcc('Y', 'U', '1', '6');
    const bool packedYUV = d == fcc('Y', 'U', 'Y', 'V') || d == fcc('Y', 'V', 'Y', 'U') ||
                           d == fcc('U', 'Y', 'V', 'Y') || d == fcc('V', 'Y', 'U', 'Y');
    const bool halfHeight = d == fcc('N', 'V', '1', '2') || d == fcc('N', 'V', '2', '1') ||
                            d == fcc('Y', 'U', '1', '2') || d == fcc('Y', 'V', '1', '2');
    // Two neighbouring pixels share chroma in these formats, so an odd width such as 641 is coded
    // as 642. Height is rounded the same way only where chroma is also halved vertically.
    out.codedWidth = (semi || three || packedYUV) ? (width + 1) & ~1u : width;
    out.codedHeight = halfHeight ? (height + 1) & ~1u : height;
    out.pitch[0] = bpl;
    out.bytes = uint64_t(bpl) * out.codedHeight;
    if (semi) {
        out.offset[1] = bpl * out.codedHeight;
        out.pitch[1] = (bpl + 1) & ~1u;
        const uint32_t rows = halfHeight ? (out.codedHeight + 1) / 2 : out.codedHeight;
        out.bytes = uint64_t(out.offset[1]) + uint64_t(out.pitch[1]) * rows;
    } else if (three) {
        // Each chroma plane has half the luma pitch. YU12 at 640x480 gives pitch 320, offsets
        // 307200 and 384000 and a total of 460800; YU16 keeps all 480 chroma rows, so its third
        // plane starts at 460800 and the total is 614400.
        out.offset[1] = bpl * out.codedHeight;
        const uint32_t pitch = (bpl + 1) / 2;
        const uint32_t rows = halfHeight ? (out.codedHeight + 1) / 2 : out.codedHeight;
        out.pitch[1] = out.pitch[2] = pitch;
        out.offset[2] = out.offset[1] + pitch * rows;
        out.bytes = uint64_t(out.offset[2]) + uint64_t(pitch) * rows;
    }
    return true;
}

// Gives 0 for compressed formats, whose frame size varies from picture to picture.
uint64_t UVCSource2::requiredFrameBytes() const
{
    Layout l;
    return frameLayout(m_uPixelFormat, m_uWidth, m_uHeight, m_uBytesPerLine, l) ? l.bytes : 0;
}

// Builds the stream description and says through ready whether it is complete. Raw formats are
// complete at once; MJPEG leaves ready false until on_v4l2_in() has parsed a picture. Throws when
// formatLayout() does not know the pixel format.
std::shared_ptr<VideoStreamInfo> UVCSource2::makeVideoStreamInfo(bool& ready)
{
    ready = false;
    int codec = 0;
    uint32_t drm = 0;
    if (!formatLayout(m_uPixelFormat, codec, drm))
        throw std::runtime_error("Unsupported video format");
    auto info = std::make_shared<VideoStreamInfo>(QOVCodecType(codec));
    info->width = m_uWidth;
    info->height = m_uHeight;
    info->rateNum = m_uRateNum;
    info->rateDen = m_uRateDen;
    // Whole nanoseconds, rounded down: 30/1 gives 33333333. The numerator of the rate must not be
    // zero.
    info->frameDuration = ticks(int64_t(m_uRateDen) * 1000000000LL / m_uRateNum);
    info->sarNum = 1;
    info->sarDen = 1;
    info->flags = 1;
    if (codec == QOV_CODEC_MJPEG)
        return info;
    Layout l;
    frameLayout(m_uPixelFormat, m_uWidth, m_uHeight, m_uBytesPerLine, l);
    info->codedWidth = l.codedWidth;
    info->codedHeight = l.codedHeight;
    const uint32_t n = uint32_t(m_vBuffers.size());
    // Ten header words are followed by one dma-buf descriptor per capture buffer, so four buffers
    // make 14 words or 56 bytes. Raw packets carry just a buffer index, and index i belongs to
    // word 10 + i. Words 4 and 8 stay zero.
    std::vector<uint32_t> words(10 + n, 0);
    words[0] = l.drm;
    words[1] = l.offset[0];
    words[2] = l.offset[1];
    words[3] = l.offset[2];
    words[5] = l.pitch[0];
    words[6] = l.pitch[1];
    words[7] = l.pitch[2];
    words[9] = n;
    for (uint32_t i = 0; i < n; ++i)
        words[10 + i] = uint32_t(m_vBuffers[i].dmabuf);
    info->extraData.resize(words.size() * 4);
    std::memcpy(info->extraData.data(), words.data(), info->extraData.size());
    ready = true;
    return info;
}

UVCSource2::V4L2StreamState::V4L2StreamState(SharedPLLVariable& variable, bool isReady, StreamInfoPtr info)
    : StreamState(variable, isReady, std::move(info), "video")
{
}

// Releasing the packets calls unref() on the source, so the source's buffer records and lock must
// still exist when a stream state is destroyed.
UVCSource2::V4L2StreamState::~V4L2StreamState()
{
    packets.clear();
    current.reset();
}

// Publishes the video stream, then attaches the frame watch and the watchdog to m_pContext. The
// descriptor must be open and the buffers set up beforehand, because the description copies their
// dma-buf handles.
void UVCSource2::openVideo()
{
    bool ready = false;
    auto info = makeVideoStreamInfo(ready);
    {
        // The stream must be in the list before the watch is attached, since on_v4l2_in() uses
        // m_iVideoStream as an index without checking it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_iVideoStream = int32_t(streams.size());
        streams.push_back(std::make_unique<V4L2StreamState>(pllVariable, ready, info));
    }
    m_pDeviceChannel = g_io_channel_unix_new(m_iFd);
    m_pDeviceWatch = g_io_create_watch(m_pDeviceChannel, G_IO_IN);
    // GLib calls an I/O watch with channel, condition and user data, although the setter takes a
    // GSourceFunc. The object therefore arrives as the last argument here and as the first, sole
    // one in the timeout below.
    g_source_set_callback(
        m_pDeviceWatch,
        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(
            &class_callback<UVCSource2, decltype(&UVCSource2::on_v4l2_in), &UVCSource2::on_v4l2_in>::last)),
        this, nullptr);
    g_source_attach(m_pDeviceWatch, m_pContext);
    m_uFrames = 0;
    m_pWatchdog = g_timeout_source_new(1000);
    g_source_set_callback(
        m_pWatchdog,
        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(
            &class_callback<UVCSource2, decltype(&UVCSource2::on_v4l2_timeout), &UVCSource2::on_v4l2_timeout>::first)),
        this, nullptr);
    g_source_attach(m_pWatchdog, m_pContext);
    if (m_bWantAudio)
        openAudio();
}

// Gives a dequeued buffer straight back to the driver when no packet was made from it. The result
// is meant as the return value of the watch callback: TRUE keeps the watch, FALSE removes it after
// a failure has shut capture down.
gboolean UVCSource2::requeue(v4l2_buffer& buf)
{
    if (V4L2Device::current().ioctl(m_iFd, VIDIOC_QBUF, &buf) == 0)
        return TRUE;
    QOVLOG_WARN(uvcSourceLogger(), "Stopping capture after requeue error on device '%s': %s", m_strIndex.c_str(),
                strerror(errno));
    m_iFinalState = 3;
    shutdown();
    return FALSE;
}

// Takes one filled buffer from the driver per call. The buffer is either requeued here or handed
// on inside a V4L2Packet, in which case the last unref() requeues it.
gboolean UVCSource2::on_v4l2_in(GIOChannel*, GIOCondition condition)
{
    if (condition != G_IO_IN) {
        QOVLOG_WARN(uvcSourceLogger(), "V4L2 reported a polling error, cdn=0x%08X", unsigned(condition));
        return TRUE;
    }
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    // EAGAIN means no filled buffer is waiting, which is no error. ENODEV means the device was
    // unplugged and is logged more mildly, but it ends the capture like other failures.
    if (V4L2Device::current().ioctl(m_iFd, VIDIOC_DQBUF, &buf) < 0) {
        if (errno == EAGAIN)
            return TRUE;
        if (errno == ENODEV)
            QOVLOG_INFO(uvcSourceLogger(), "Device '%s' gone, stopping capture", m_strIndex.c_str());
        else
            QOVLOG_WARN(uvcSourceLogger(), "Capture error on device '%s': %s", m_strIndex.c_str(), strerror(errno));
        m_iFinalState = 3;
        shutdown();
        // Drops the reference from g_io_create_watch(); the context holds its own, which goes when
        // FALSE is returned.
        if (m_pDeviceWatch) {
            g_source_unref(m_pDeviceWatch);
            m_pDeviceWatch = nullptr;
        }
        return FALSE;
    }
    if (buf.index >= m_vBuffers.size()) {
        QOVLOG_WARN(uvcSourceLogger(), "Discarded frame in unknown buffer %u", buf.index);
        return TRUE;
    }
    Buffer& record = m_vBuffers[buf.index];
    // The device's sizes are outside input: a frame longer than its buffer is never handed on.
    if (buf.bytesused > record.buf.length) {
        QOVLOG_WARN(uvcSourceLogger(), "Discarded image of size %u", buf.bytesused);
        return requeue(buf);
    }
    if (m_bCompressed) {
        const auto* p = static_cast<const uint8_t*>(record.mapped);
        const uint32_t n = buf.bytesused;
        // A JPEG starts with FF D8 FF and ends with FF D9. The length test comes first so that p[n
        // - 2] and the other reads stay inside the image.
        if (n <= 3 || p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF || p[n - 2] != 0xFF || p[n - 1] != 0xD9) {
            QOVLOG_WARN(uvcSourceLogger(), "Discarded image of size %u", n);
            return requeue(buf);
        }
        // Four bytes that passed the test are FF D8 FF D9, a start and an end with no picture
        // between. Bit 0 of m_uWorkArounds also skips sequence numbers 0 to 7.
        if (n == 4 || ((m_uWorkArounds & 1) && buf.sequence < 8))
            return requeue(buf);
    }
    // Counted after the checks above, so a device that sends nothing but discarded images still
    // trips the watchdog.
    ++m_uFrames;
    const int64_t frameNs = int64_t(m_uRateDen) * 1000000000LL / m_uRateNum;
    // Media time follows the sequence number, not the arrival time: frame 90 at 30/1 lies at 3
    // seconds. Lost frames leave a gap and do not shift later ones.
    const ticks media = num_ticks(int64_t(buf.sequence) * m_uRateDen, m_uRateNum);
    int64_t capture = int64_t(buf.timestamp.tv_sec) * 1000000000LL + int64_t(buf.timestamp.tv_usec) * 1000;
    // Brings the time stamp to wall-clock time at the start of the frame. Monotonic stamps get the
    // real-time offset, and stamps taken at the end of a frame go back by one frame duration,
    // 33333333 ns at 30/1.
    if ((buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
        capture += g_qwMonotonicToRealTimeOffsetNs.load();
    if ((buf.flags & V4L2_BUF_FLAG_TSTAMP_SRC_MASK) == V4L2_BUF_FLAG_TSTAMP_SRC_EOF)
        capture -= frameNs;
    updateSubsessionPTS(m_iVideoStream, media, ticks(capture + ms_tProcessingLatency));
    // unref() later requeues this stored copy, and raw packets point at its index field, so it
    // must be filled before a packet is made.
    record.buf = buf;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& s = static_cast<V4L2StreamState&>(*streams[size_t(m_iVideoStream)]);
    // The first MJPEG picture that parses supplies the real stream description. Until then each
    // accepted frame is tried again, while packets still go out with the provisional one.
    if (m_bCompressed && !s.ready) {
        MJPEGBitstreamParser parser(s.info->rateNum, s.info->rateDen, s.info->frameDuration,
                                    ClockValue(ClockValue::Indefinite, ticks(0)), false);
        bool sequence = false, picture = false;
        parser.ingest(static_cast<const uint8_t*>(record.mapped), buf.bytesused, true, sequence, picture);
        if (picture) {
            if (auto info = parser.getStreamInfo("", nullptr, false)) {
                s.info = info;
                s.ready = true;
            }
        }
        if (s.ready)
            checkTunedLocked();
    }
    // While paused, queued packets are dropped and the new buffer goes back at once, so the driver
    // keeps running with free buffers. The next packet is marked as a discontinuity. Clearing
    // takes m_bufferLock inside m_mutex, so the two must not be nested the other way round.
    if (gs_bPaused.load()) {
        s.packets.clear();
        s.count = 0;
        s.discontinuity = true;
        return requeue(record.buf);
    }
    // The driver flags the contents as possibly corrupt. The frame is skipped, and the next good
    // one carries the discontinuity mark.
    if (buf.flags & V4L2_BUF_FLAG_ERROR) {
        s.discontinuity = true;
        s.lastSequence = int32_t(buf.sequence);
        return requeue(record.buf);
    }
    const ticks pts = s.pll.adjustTS(media);
    s.lastSequence = int32_t(buf.sequence);
    // Nothing is copied: compressed packets point into the mapped buffer, raw ones at the
    // four-byte buffer index. The packet's reference keeps the driver from refilling the buffer
    // meanwhile.
    const unsigned char* data = m_bCompressed ? static_cast<const unsigned char*>(record.mapped)
                                              : reinterpret_cast<const unsigned char*>(&record.buf.index);
    const uint32_t size = m_bCompressed ? buf.bytesused : 4;
    // The temporary takes the reference and the move passes it on, so the buffer is counted once.
    // Each frame is marked as a key frame because raw and MJPEG pictures decode on their own.
    s.packets.emplace_back(V4L2Packet(this, int32_t(buf.index), m_iVideoStream, s.info, pts, s.info->frameDuration,
                                      s.pll.ppmInt, data, size, true, FRAME_TYPE_I, PIC_STRUCT_FRAME),
                           s.discontinuity);
    ++s.count;
    s.discontinuity = false;
    return TRUE;
}

// Runs once a second and asks whether a frame came since the previous run. A device that falls
// silent at 0.1 s passes the check at 1 s and is stopped at 2 s.
gboolean UVCSource2::on_v4l2_timeout()
{
    if (m_uFrames != 0) {
        m_uFrames = 0;
        return TRUE;
    }
    QOVLOG_INFO(uvcSourceLogger(), "Device '%s', no video frame received after 1s, stopping capture",
                m_strIndex.c_str());
    m_iFinalState = 3;
    shutdown();
    if (m_pWatchdog) {
        g_source_unref(m_pWatchdog);
        m_pWatchdog = nullptr;
    }
    return FALSE;
}

// Stops streaming, drops this source's own packets, waits for packets held elsewhere and then
// closes the device. It blocks until they are gone, so a thread that still holds one would wait
// for itself.
void UVCSource2::closeVideo()
{
    V4L2Device& dev = V4L2Device::current();
    if (m_iFd >= 0) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (dev.ioctl(m_iFd, VIDIOC_STREAMOFF, &type) < 0 && errno != ENODEV)
            QOVLOG_WARN(uvcSourceLogger(), "Failed to %s %s capture for '%s': %s", "stop", "video",
                        m_strUserURI.c_str(), strerror(errno));
    }
    if (m_iVideoStream >= 0) {
        try {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& s = static_cast<V4L2StreamState&>(*streams[size_t(m_iVideoStream)]);
            s.packets.clear();
            s.count = 0;
            s.current.reset();
        } catch (const std::exception& e) {
            QOVLOG_WARN(uvcSourceLogger(), "Failed to close video capture device '%s': %s", m_strIndex.c_str(),
                        e.what());
        }
    }
    {
        // Packets still held elsewhere give their buffers back without requeuing them.
        std::unique_lock<std::mutex> lock(m_bufferLock);
        m_bClosing = true;
        // Outside packets still point into the buffer records and mappings, so closeV4L2() must
        // come after the count has reached zero.
        m_bufferCond.wait(lock, [this] { return m_iOutstanding == 0; });
    }
    closeV4L2();
    if (m_pUdev) {
        qov::udev().udev_unref(m_pUdev);
        m_pUdev = nullptr;
    }
}

// m_iOutstanding counts buffers in use, not packets: a packet and its dup() give refs 2 but raise
// the count by 1. An index out of range is ignored.
void UVCSource2::ref(int32_t index)
{
    std::lock_guard<std::mutex> lock(m_bufferLock);
    if (index < 0 || size_t(index) >= m_vBuffers.size())
        return;
    if (m_vBuffers[size_t(index)].refs++ == 0)
        ++m_iOutstanding;
}

// May run on whichever thread drops the packet. With refs at 2 it just counts down; the step from
// 1 to 0 returns the buffer to the driver, or wakes closeVideo() if it was the last one during
// closing.
void UVCSource2::unref(int32_t index)
{
    std::lock_guard<std::mutex> lock(m_bufferLock);
    if (index < 0 || size_t(index) >= m_vBuffers.size())
        return;
    Buffer& b = m_vBuffers[size_t(index)];
    if (b.refs <= 0 || --b.refs > 0)
        return;
    // The lock is held across the test and the ioctl, so closing cannot begin between them. A
    // failure is logged without stopping capture, unlike in requeue().
    if (!m_bClosing && V4L2Device::current().ioctl(m_iFd, VIDIOC_QBUF, &b.buf) < 0 && errno != ENODEV)
        QOVLOG_WARN(uvcSourceLogger(), "Queue error on device '%s': %s", m_strIndex.c_str(), strerror(errno));
    // The count falls even when requeuing failed; otherwise closeVideo() would wait forever.
    if (--m_iOutstanding == 0 && m_bClosing)
        m_bufferCond.notify_all();
}

int32_t UVCSource2::outstandingBuffers()
{
    std::lock_guard<std::mutex> lock(m_bufferLock);
    return m_iOutstanding;
}

// Takes one reference on the buffer, which the destructor, reset() or an assignment gives back. A
// null source makes a packet that owns no buffer.
UVCSource2::V4L2Packet::V4L2Packet(UVCSource2* source, int32_t buffer, int32_t index, StreamInfoPtr description,
                                   ticks time, ticks length, int32_t correction, const unsigned char* bytes,
                                   uint32_t count, bool isKey, int32_t type, int32_t structure)
    : m_pSource(source), m_iBuffer(buffer)
{
    streamIndex = index;
    info = std::move(description);
    pts = time;
    duration = length;
    ppm = correction;
    data = bytes;
    size = count;
    key = isKey;
    frameType = type;
    picStruct = structure;
    if (m_pSource)
        m_pSource->ref(m_iBuffer);
}

// The base fields are copied and the buffer reference is taken over, leaving the count unchanged.
// The old packet keeps its data pointer but no longer holds the buffer.
UVCSource2::V4L2Packet::V4L2Packet(V4L2Packet&& other) noexcept : Packet(other)
{
    captions.reset();
    takeFrom(other);
}

UVCSource2::V4L2Packet& UVCSource2::V4L2Packet::operator=(V4L2Packet&& other) noexcept
{
    // Without this test a self-assignment would release the buffer the packet still uses.
    if (this == &other)
        return *this;
    Packet::operator=(other);
    if (m_pSource)
        m_pSource->unref(m_iBuffer);
    m_pSource = nullptr;
    m_iBuffer = -1;
    takeFrom(other);
    return *this;
}

void UVCSource2::V4L2Packet::takeFrom(V4L2Packet& other)
{
    m_pSource = std::exchange(other.m_pSource, nullptr);
    m_iBuffer = std::exchange(other.m_iBuffer, -1);
}

UVCSource2::V4L2Packet::~V4L2Packet()
{
    if (m_pSource)
        m_pSource->unref(m_iBuffer);
}

// The copy takes its own reference, so either packet may be destroyed first. The caller owns the
// result. Fields that the constructor does not accept are set afterwards.
Packet* UVCSource2::V4L2Packet::dup() const
{
    auto* p = new V4L2Packet(m_pSource, m_iBuffer, streamIndex, info, pts, duration, ppm, data, size, key, frameType,
                             picStruct);
    p->secondField = secondField;
    p->poc = poc;
    return p;
}

void UVCSource2::V4L2Packet::reset()
{
    streamIndex = 0;
    info.reset();
    pts = ticks::min();
    duration = ticks(0);
    ppm = 0;
    data = nullptr;
    size = 0;
    key = false;
    secondField = false;
    frameType = 0;
    picStruct = 0;
    poc = kPocNone;
    if (m_pSource)
        m_pSource->unref(m_iBuffer);
    // Clearing the source keeps the destructor from releasing the same buffer twice.
    m_pSource = nullptr;
    m_iBuffer = -1;
}

} // namespace svg
