// qovtest::FakeV4L2Device: a scripted V4L2 capture device behind svg::V4L2Device for the camera
// source's tests and bench. Its formats, sizes and intervals answer the ENUM ioctls; capture
// buffers are memfds (so EXPBUF gives real descriptors); the device descriptor is an eventfd that
// counts ready frames; frames are pushed by the test into the next queued buffer. Errors can be
// injected into DQBUF and QBUF. Locked: the test thread, the source thread and packet releases on
// any thread may call it at once. Installed for its lifetime.
#pragma once

#include "device/svglib/media/V4L2Device.h"

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qovtest {

class FakeV4L2Device : public svg::V4L2Device {
public:
    struct Format {
        uint32_t fourcc = 0;
        std::string description;
        uint32_t flags = 0;
        std::vector<std::pair<uint32_t, uint32_t>> sizes; // discrete sizes; empty with `range`
        bool range = false;                               // one continuous range instead
        v4l2_frmsize_stepwise stepwise{};
        std::vector<std::pair<uint32_t, uint32_t>> intervals; // (numerator, denominator) for every size
    };

    FakeV4L2Device();
    ~FakeV4L2Device() override;

    // What the device is (set before the source opens it).
    std::string path = "/dev/video-fake";
    std::string card = "Fake Camera";
    uint32_t capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    uint32_t inputs = 1;
    std::vector<Format> formats;
    uint32_t grantBuffers = 0; // 0: the requested count
    uint32_t bufferBytes = 0;  // 0: the format's image size
    uint32_t timestampFlags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    dev_t rdev = 0; // not 0: fstat reports the device descriptor as this character device

    // Copies `bytes` into the oldest queued buffer and makes it ready; false (counted as dropped)
    // when the driver holds no buffer. `bytesUsed` overrides the size reported (0: the bytes').
    bool pushFrame(const std::vector<uint8_t>& bytes, uint32_t flags = 0, int64_t sequence = -1,
                   uint32_t bytesUsed = 0);
    void failNextDQBUF(int error);
    void failQBUF(int error); // every later QBUF; 0 stops it

    // Observations.
    uint32_t queuedBuffers();
    uint32_t droppedFrames();
    bool streaming();
    bool isOpen();
    uint32_t bufferCount();
    v4l2_pix_format format();
    v4l2_fract timePerFrame();
    uint32_t requestedBuffers();
    int memfd(uint32_t index); // the buffer's own memory (a descriptor the fake keeps)

    std::string realPath(const std::string& path) override;
    int open(const char* path, int flags) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(size_t length, int prot, int flags, int fd, off_t offset) override;
    int munmap(void* address, size_t length) override;
    int close(int fd) override;
    int fstat(int fd, struct stat* st) override;

    // Bytes per line and image size the fake reports for a format.
    static void sizeOf(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t& bytesPerLine, uint32_t& image);

private:
    struct Buf {
        int memfd = -1;
        uint32_t length = 0;
        bool queued = false;
        uint32_t bytesUsed = 0;
        uint32_t flags = 0;
        uint32_t sequence = 0;
        timeval stamp{};
    };
    int doIoctl(unsigned long request, void* arg);

    std::mutex m_lock; // guards everything below and the configuration once opened
    int m_iFd = -1;
    bool m_bStreaming = false;
    v4l2_pix_format m_format{};
    v4l2_fract m_timePerFrame{};
    uint32_t m_uRequested = 0;
    std::vector<Buf> m_vBufs;
    std::deque<uint32_t> m_ready;
    uint32_t m_uSequence = 0;
    uint32_t m_uDropped = 0;
    int m_iNextDQError = 0;
    int m_iQError = 0;
    svg::V4L2Device* m_pPrevious;
};

// A 4:2:2 or 4:2:0 test picture made by ffmpeg's test source in a raw pixel format
// ("yuyv422", "nv12", "yuv420p") or as a JPEG ("mjpeg"); empty when ffmpeg failed.
std::vector<uint8_t> makeTestPicture(const std::string& pixelFormat, uint32_t width, uint32_t height, int frame = 0);

} // namespace qovtest
