// The camera source against a scripted V4L2 device: the URI checks and preference scores as
// tables, the raw frame descriptor, negotiation of format, size, rate and buffers, frames as
// packets holding their DMA-BUF or mapped buffer (read back and compared with the ffmpeg picture
// the test pushed), Motion-JPEG checks, discontinuities, pause, the watchdog, a vanished device,
// refused device sizes, and teardown waiting for a packet another thread still holds. The sound
// half: descriptions, fragments, holes and the queue bound through the capture hooks; sysfs bus
// paths over scratch trees; udev value decoding.
#include "device/svglib/media/internal/UVCSource2.h"

#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/media/testing/FakeV4L2Device.h"
#include "utils/QOVError.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mman.h>
#include <thread>

using namespace svg;
using qovtest::FakeV4L2Device;

namespace {

// Drives the capture source from both ends: a fake device supplies formats, frames and errors,
// while the tests read the source's state, packets and log as a player would. The parsing, layout
// and sysfs helpers are called directly with tables and need no device. In the device tests the
// formats are set first, then the source is opened, and capture runs on its own, so results are
// awaited by polling. A tuned source must get frames within a second or it stops. The sound tests
// feed fragments through hooks, or run against a private sound server.
uint32_t fcc(const char* s)
{
    // The first character lands in the lowest byte, as V4L2 and DRM codes have it: "YUYV" gives
    // 0x56595559. The uint8_t casts keep a negative char from spreading its sign over the upper
    // bytes. The string must have at least four characters.
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Polls every 2 ms, because the capture runs on another thread. The condition is tested before the
// clock, so one that already holds succeeds at once. The limit only bounds a failing test; a
// passing one returns as soon as the condition is true.
template <typename F> bool waitFor(F condition, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One URI with what the caller asks for, and either the exact error text or the input index and
// device path expected from the parsed request.
struct RequestCase {
    const char* uri;
    bool audio, video;
    const char* error; // "" when accepted
    int32_t input;
    const char* path;
};

// Camera 3 has a path that does not start with a slash and sound card 4 has an empty card name.
// Both are listed, yet the table below expects them to be reported as not found.
const std::vector<VideoCaptureDevice> kVideo = {{2, "cam", "/dev/video5", ""}, {3, "bad", "video3", ""}};
const std::vector<AudioCaptureDevice> kAudio = {{1, "mic", "USB_Mic"}, {4, "none", ""}};

} // namespace

TEST(UVCSource2RequestTest, uriChecksTable)
{
    const RequestCase cases[] = {
        {"videoin://0/0", false, true, "", 0, ""},
        {"videoin:///3", false, true, "", 3, ""},
        {"videoin://2/1", false, true, "", 1, "/dev/video5"},
        {"videoin://00/0", false, true, "video device index is not a number", 0, ""},
        {"videoin://x/0", false, true, "video device index is not a number", 0, ""},
        {"videoin://9/0", false, true, "video device index not found in configuration", 0, ""},
        {"videoin://3/0", false, true, "video device index not found in configuration", 0, ""},
        {"videoin://0/-0", false, true, "", 0, ""},
        {"videoin://0/-1", false, true, "path is not an input index", 0, ""},
        {"videoin://0/1/2", false, true, "path is not an input index", 0, ""},
        {"videoin://0/1/", false, true, "path is not an input index", 0, ""},
        {"videoin://0", false, true, "path is not an input index", 0, ""},
        {"videoin://0/4294967296", false, true, "path is not an input index", 0, ""},
        {"videoin://0/+1", false, true, "path is not an input index", 0, ""},
        {"videoin://0/0?format=MJPEG", false, true, "format must be a valid FOURCC", 0, ""},
        {"videoin://0/0?format=YUYV&width=640&height=480&fps=30", false, true, "", 0, ""},
        {"videoin://0/0?width=5000&height=2000", false, true, "width and height too high", 0, ""},
        {"videoin://0/0?width=65536&height=65536", false, true, "width and height too high", 0, ""},
        {"videoin://0/0?width=0", false, true, "width must be a valid number", 0, ""},
        {"videoin://0/0?height=-5", false, true, "height must be a valid number", 0, ""},
        {"videoin://0/0?fps=61", false, true, "fps too high", 0, ""},
        {"videoin://0/0?fps=0", false, true, "fps must be a valid number", 0, ""},
        {"videoin://0/0?fps=30.5", false, true, "fps must be a valid number", 0, ""},
        {"videoin://0/0?other=1", false, true, "", 0, ""},
        {"audioin://0", true, true, "", 0, ""},
        {"audioin://1", true, false, "", 0, ""},
        {"audioin://4", true, false, "audio device index not found in configuration", 0, ""},
        {"audioin://00", true, false, "audio device index is not a number", 0, ""},
        {"audioin://01", true, false, "", 0, ""},
        {"audioin://0", false, true, "does not request video nor audio", 0, ""},
        {"videoin://0/0", false, false, "does not request video nor audio", 0, ""},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string error;
        UVCSource2::Request r;
        try {
            r = UVCSource2::parseRequest(URI::fromString(c.uri), c.audio, c.video, kVideo, kAudio);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // A refused request leaves r at its defaults, so the fields are compared only after a
        // successful parse.
        if (error.empty()) {
            EXPECT_EQ(r.input, c.input);
            EXPECT_EQ(r.devicePath, c.path);
        }
    }
    const auto r = UVCSource2::parseRequest(URI::fromString("videoin://0/0?format=YUYV&width=640&height=480&fps=30"),
                                            true, true, kVideo, kAudio);
    EXPECT_EQ(r.format, fcc("YUYV"));
    EXPECT_EQ(r.width, 640u);
    EXPECT_EQ(r.height, 480u);
    EXPECT_EQ(r.fps, 30u);
    EXPECT_TRUE(r.wantAudio && r.wantVideo);
    // An audioin URI yields no picture even when the caller asks for one, so wantVideo is cleared
    // while the request still succeeds. With sound not wanted, the same kind of URI is refused in
    // the table above.
    const auto a = UVCSource2::parseRequest(URI::fromString("audioin://1"), true, true, kVideo, kAudio);
    EXPECT_FALSE(a.wantVideo);
    EXPECT_EQ(a.cardId, "USB_Mic");
}

TEST(UVCSource2RequestTest, preferenceScoresByFormat)
{
    // The second argument of getPreferenceScore is the requested format, 0 for none. The scores
    // only matter relative to each other; a score of 0 marks a format the source cannot use.
    const std::pair<const char*, int> cases[] = {
        {"MJPG", 100}, {"RGB3", 70}, {"BGR3", 70}, {"XR24", 60}, {"RA24", 60}, {"YUYV", 50}, {"VYUY", 50}, {"NV16", 49},
        {"422P", 48},  {"NV12", 40}, {"NV21", 40}, {"YU12", 39}, {"YV12", 39}, {"H264", 0},  {"GREY", 0},
    };
    for (const auto& [code, score] : cases)
        EXPECT_EQ(UVCSource2::getPreferenceScore(fcc(code), 0), score) << code;
    // A requested format gets the largest int, which puts it ahead of every score in the table.
    EXPECT_EQ(UVCSource2::getPreferenceScore(fcc("YUYV"), fcc("YUYV")), 2147483647);
    // A requested format outside the table counts for nothing.
    EXPECT_EQ(UVCSource2::getPreferenceScore(fcc("H264"), fcc("H264")), 0);
}

TEST(UVCSource2RequestTest, frameLayoutWords)
{
    UVCSource2::Layout l;
    // The arguments are the format, width, height, bytes per line and the result. The luma plane
    // takes 1920 x 1080 = 2073600 bytes, the interleaved chroma follows with the same pitch and
    // half the lines, 1920 x 540 = 1036800, which makes 3110400 in all.
    ASSERT_TRUE(UVCSource2::frameLayout(fcc("NV12"), 1920, 1080, 1920, l));
    EXPECT_EQ(l.offset[1], 2073600u);
    EXPECT_EQ(l.pitch[1], 1920u);
    EXPECT_EQ(l.bytes, 3110400u);
    // With three planes each chroma plane has half the pitch and half the lines: 960 x 540 =
    // 518400 bytes, so the third plane starts at 2073600 + 518400 = 2592000.
    ASSERT_TRUE(UVCSource2::frameLayout(fcc("YU12"), 1920, 1080, 1920, l));
    EXPECT_EQ(l.offset[1], 2073600u);
    EXPECT_EQ(l.offset[2], 2592000u);
    EXPECT_EQ(l.pitch[1], 960u);
    EXPECT_EQ(l.pitch[2], 960u);
    // Odd sizes round the coded size and the chroma planes up.
    ASSERT_TRUE(UVCSource2::frameLayout(fcc("YU12"), 641, 481, 641, l));
    EXPECT_EQ(l.codedWidth, 642u);
    EXPECT_EQ(l.codedHeight, 482u);
    // The luma pitch stays at the 641 bytes the driver gave, but 482 coded lines are counted. The
    // first chroma plane is 321 x 241, half of 641 x 481 rounded up, so the last plane starts at
    // 308962 + 77361 = 386323.
    EXPECT_EQ(l.offset[2], 641u * 482 + 321u * 241);
    ASSERT_TRUE(UVCSource2::frameLayout(fcc("YUYV"), 640, 480, 1280, l));
    // The same layout object still held the planes of the picture before, so a zero here also
    // shows that a packed format clears the offsets it does not use.
    EXPECT_EQ(l.offset[1], 0u);
    EXPECT_EQ(l.pitch[0], 1280u);
    EXPECT_EQ(l.bytes, 1280u * 480);
    ASSERT_TRUE(UVCSource2::frameLayout(fcc("422P"), 640, 480, 640, l));
    EXPECT_EQ(l.drm, fcc("YU16"));
    // 4:2:2 halves the chroma only across, so the plane in between keeps all 480 lines.
    EXPECT_EQ(l.offset[2], 640u * 480 + 320u * 480);
    int codec = 0;
    uint32_t drm = 0;
    // The alpha channel is dropped from the DRM code: a camera picture is shown opaque.
    EXPECT_TRUE(UVCSource2::formatLayout(fcc("AR24"), codec, drm));
    EXPECT_EQ(drm, fcc("XR24"));
    EXPECT_TRUE(UVCSource2::formatLayout(fcc("RGB3"), codec, drm));
    // V4L2 names RGB3 by the order of bytes in memory, DRM names its codes from the highest bits
    // of a little-endian word. The same bytes R, G, B are therefore BG24 there.
    EXPECT_EQ(drm, fcc("BG24"));
    EXPECT_TRUE(UVCSource2::formatLayout(fcc("MJPG"), codec, drm));
    EXPECT_EQ(codec, QOV_CODEC_MJPEG);
    EXPECT_FALSE(UVCSource2::formatLayout(fcc("H264"), codec, drm));
}

TEST(UVCSource2RequestTest, udevValuesAreDecoded)
{
    // The C++ strings double each backslash, so the first input reads HD\x20Camera. Hex digits may
    // be in either case. An escape that is cut short or has no hex digits stays as it is instead
    // of being dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"HD\\x20Camera", "HD Camera"},
        {"a\\\\b", "a\\b"},
        {"\\x4a\\x4A", "JJ"},
        {"tail\\", "tail\\"},
        {"bad\\xZZ", "bad\\xZZ"},
        {"half\\x4", "half\\x4"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(unescapeUdevValue(in), out) << in;
    EXPECT_EQ(unescapeUdevValue(nullptr), "");
}

TEST(UVCSource2SysfsTest, busPathsOfUSBInterfacesAndPCIFunctions)
{
    // The process id keeps test programs running at the same time out of each other's tree. The
    // functions under test take this root as their second argument and put it before the sysfs
    // paths.
    const std::string root = ::testing::TempDir() + "uvc-sysfs-" + std::to_string(getpid());
    auto node = [&](const std::string& dir, const char* modalias) {
        std::filesystem::create_directories(root + dir);
        // With a null modalias only the directory is made, which gives a device whose bus cannot
        // be read from a file.
        if (modalias)
            std::ofstream(root + dir + "/modalias") << modalias << "\n";
    };
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    node(usb + "/1-2:1.0", "usb:v046Dp0825d0012dcEFdsc02dp01ic0Eisc01ip00in00");
    node(usb + "/1-2:1.3", "usb:v046Dp0825d0012dcEFdsc02dp01ic01isc01ip00in03");
    node(usb, "usb:v046Dp0825d0012dcEFdsc02dp01");
    node("/sys/devices/pci0000:00/0000:03:00.0", "pci:v00001131d00007160sv0000sd0000bc04sc80i00");
    node("/sys/devices/pci0000:00/0000:03:00.1", "pci:v00001131d00007160sv0000sd0000bc04sc03i00");
    node("/sys/devices/platform/soc", "of:Nsoc");
    node("/sys/devices/platform/none", nullptr);
    // The type follows from the modalias text, "usb:" giving 3 and "pci:" giving 2. The virtual
    // directory is recognised by its path, as no node was made for it, and anything else gives 0.
    EXPECT_EQ(getSysfsBusType(usb + "/1-2:1.0", root), 3);
    EXPECT_EQ(getSysfsBusType("/sys/devices/pci0000:00/0000:03:00.1", root), 2);
    EXPECT_EQ(getSysfsBusType("/sys/devices/virtual", root), 1);
    EXPECT_EQ(getSysfsBusType("/sys/devices/platform/soc", root), 0);
    EXPECT_EQ(getSysfsBusType("/sys/devices/platform/none", root), 0);
    // Video interface 1.0 and sound interface 1.3 of one USB device.
    EXPECT_EQ(getSysfsBusPath(usb + "/1-2:1.0", root), "pci0000:00/0000:00:14.0/usb1/1-2");
    EXPECT_EQ(getSysfsBusPath(usb + "/1-2:1.3", root), "pci0000:00/0000:00:14.0/usb1/1-2");
    // The USB device itself keeps its last path element; only an interface is cut back to its
    // parent. This lets a camera and its microphone compare equal by path.
    EXPECT_EQ(getSysfsBusPath(usb, root), "pci0000:00/0000:00:14.0/usb1/1-2");
    // Functions 0 and 1 of one PCI card.
    EXPECT_EQ(getSysfsBusPath("/sys/devices/pci0000:00/0000:03:00.0", root), "pci0000:00/0000:03:00");
    EXPECT_EQ(getSysfsBusPath("/sys/devices/pci0000:00/0000:03:00.1", root), "pci0000:00/0000:03:00");
    // Virtual devices and paths outside /sys/devices have no bus path. An empty result therefore
    // means unknown, and two of them say nothing about a shared device.
    EXPECT_EQ(getSysfsBusPath("/sys/devices/virtual", root), "");
    EXPECT_EQ(getSysfsBusPath("/sys/devices/platform/soc", root), "platform/soc");
    EXPECT_EQ(getSysfsBusPath("/sys/class/video4linux", root), "");
    std::filesystem::remove_all(root);
}

namespace {

// A runtime root whose configuration names the fake device as camera 1.
class UVCSource2Test : public ::testing::Test {
protected:
    // Two loggers are captured because the source reports to the UVC one, while a refused URI is
    // reported to the general media one.
    UVCSource2Test() : root(&lock), log(loggerName(MEDIA_UVC)), mediaLog(loggerName(MEDIA))
    {
        root.setCaptureDevices({{1, "fake", device.path, ""}}, {});
        // The pause flag is global to the process, so it is cleared before and after each test;
        // otherwise a test that fails while paused would leave the next one without frames.
        gs_bPaused = false;
    }
    ~UVCSource2Test() override { gs_bPaused = false; }

    // The defaults offer one size, 640 x 480, at an interval of 1/30 s. Tests for other formats
    // take this description and replace the code.
    static FakeV4L2Device::Format yuyv(std::vector<std::pair<uint32_t, uint32_t>> sizes = {{640, 480}},
                                       std::vector<std::pair<uint32_t, uint32_t>> intervals = {{1, 30}})
    {
        FakeV4L2Device::Format f;
        f.fourcc = fcc("YUYV");
        f.description = "YUYV 4:2:2";
        f.sizes = std::move(sizes);
        f.intervals = std::move(intervals);
        return f;
    }

    // Keeps the result of open in `opened` instead of asserting it, since some tests expect a
    // refusal. The source is returned either way so that its state can be read.
    std::unique_ptr<UVCSource2> open(const std::string& uri, bool audio = false)
    {
        auto s = std::unique_ptr<UVCSource2>(static_cast<UVCSource2*>(uvcSource2Factory(&root, "")));
        opened = s->open(URI::fromString(uri), "", "", audio, true, ticks(0), ticks(0), 0, 0, 0, 0, -1, -1, -1, -1, "",
                         "", nullptr);
        return s;
    }

    bool logged(const std::string& text) { return log.text().find(text) != std::string::npos; }

    // The next packet of `index`, waiting for it.
    const Packet* next(UVCSource2& s, int32_t index, bool& discontinuity)
    {
        const Packet* p = nullptr;
        // A result of 1 means no packet yet, so any other result ends the wait, the end of the
        // stream included. On a timeout or an end the pointer stays null unless the source set it,
        // so callers test it first.
        waitFor([&] { return s.getNextPacket(index, p, discontinuity) != 1; });
        return p;
    }

    // Members are destroyed in reverse order: the root goes before the lock it was given, and the
    // device outlasts both. Sources are locals of the tests and are gone before any of these.
    FakeV4L2Device device;
    RenderLock lock;
    TopLevel root;
    LogCapture log;
    LogCapture mediaLog;
    bool opened = false;
};

} // namespace

TEST_F(UVCSource2Test, yuyvFramesTravelAsBufferIndexesOverTheirDMABUFs)
{
    // Pictures first: the watchdog stops a camera that stays silent for a second.
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 3; ++i)
        pictures.push_back(qovtest::makeTestPicture("yuyv422", 640, 480, i));
    device.formats = {yuyv()};
    auto s = open("videoin://1/0");
    ASSERT_TRUE(opened);
    // State 0 means not tuned yet, 1 tuned, and 3 ended. The streams are read only after state 1,
    // because the capture thread adds them.
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; })) << log.text();
    EXPECT_TRUE(device.streaming());
    EXPECT_EQ(device.requestedBuffers(), 30u);
    const StreamInfo& info = *s->streams[size_t(s->videoStreamIndex())]->info;
    EXPECT_EQ(info.codec, QOV_CODEC_RAW);
    // The raw frame descriptor is ten 32-bit words followed by one DMA-BUF descriptor for each of
    // the 30 buffers, 40 + 120 bytes. Word 0 is the format, words 1 to 4 the plane offsets, 5 to 8
    // the pitches, and word 9 the buffer count.
    ASSERT_EQ(info.extraData.size(), 40u + 120u);
    const auto* w = reinterpret_cast<const uint32_t*>(info.extraData.data());
    EXPECT_EQ(w[0], fcc("YUYV"));
    EXPECT_EQ(w[5], 1280u);
    EXPECT_EQ(w[9], 30u);
    // 1000000000 / 30 ns, rounded down.
    EXPECT_EQ(info.frameDuration.count(), 33333333);
    EXPECT_TRUE(logged("Opened capture device '1' of model 'Fake Camera' format=YUYV width=640 height=480 fps=30.00"));

    // Sequences 10, 11 and 13: three packets, none after a discontinuity.
    ASSERT_EQ(pictures[0].size(), 640u * 480 * 2);
    const int64_t sequences[] = {10, 11, 13};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(device.pushFrame(pictures[size_t(i)], 0, sequences[i]));
        // Starts as true so that the check below proves the source wrote false. The gap from 11 to
        // 13 alone does not mark a packet.
        bool discontinuity = true;
        const Packet* p = next(*s, s->videoStreamIndex(), discontinuity);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(discontinuity);
        // The payload is only the number of the buffer, not the picture. It selects the descriptor
        // at word 10 + index, so it must be below the count in word 9.
        ASSERT_EQ(p->size, 4u);
        uint32_t index = 0;
        std::memcpy(&index, p->data, 4);
        ASSERT_LT(index, w[9]);
        EXPECT_TRUE(p->key);
        EXPECT_EQ(p->frameType, FRAME_TYPE_I);
        // The picture read back through the exported descriptor is the one pushed.
        void* m = mmap(nullptr, pictures[0].size(), PROT_READ, MAP_SHARED, int(w[10 + index]), 0);
        ASSERT_NE(m, MAP_FAILED);
        EXPECT_EQ(std::memcmp(m, pictures[size_t(i)].data(), pictures[0].size()), 0);
        munmap(m, pictures[0].size());
    }
    // The packet handed out holds its buffer; the next one for the stream gives it back.
    EXPECT_EQ(s->outstandingBuffers(), 1);
    EXPECT_EQ(device.queuedBuffers(), 29u);
    const Packet* p = nullptr;
    bool d = false;
    // An unknown stream index answers like an empty queue and does not end the source.
    EXPECT_EQ(s->getNextPacket(7, p, d), 1);
    // Destroying the source also releases the packet last handed out, so p must not be used after
    // this. With no other holder the device closes before reset returns.
    s.reset();
    EXPECT_FALSE(device.isOpen());
}

TEST_F(UVCSource2Test, nv12AndYU12FramesReadBackAsTheSourcePictures)
{
    for (const char* format : {"NV12", "YU12"}) {
        SCOPED_TRACE(format);
        FakeV4L2Device::Format f = yuyv({{320, 240}});
        f.fourcc = fcc(format);
        device.formats = {f};
        const auto picture = qovtest::makeTestPicture(std::strcmp(format, "NV12") == 0 ? "nv12" : "yuv420p", 320, 240);
        // The source is a local of the loop body, so the device is closed before the next format
        // opens it again.
        auto s = open("videoin://1/0");
        ASSERT_TRUE(waitFor([&] { return s->state() == 1; })) << log.text();
        ASSERT_EQ(picture.size(), 320u * 240 * 3 / 2);
        const auto* w = reinterpret_cast<const uint32_t*>(s->streams[0]->info->extraData.data());
        EXPECT_EQ(w[2], 320u * 240);
        // Word 3 is the offset of the third plane. NV12 has none, so it is 0; for YU12 it is 76800
        // + 19200 = 96000.
        EXPECT_EQ(w[3], std::strcmp(format, "NV12") == 0 ? 0u : 320u * 240 + 160u * 120);
        ASSERT_TRUE(device.pushFrame(picture));
        bool d = false;
        const Packet* p = next(*s, 0, d);
        ASSERT_NE(p, nullptr);
        uint32_t index = 0;
        std::memcpy(&index, p->data, 4);
        void* m = mmap(nullptr, picture.size(), PROT_READ, MAP_SHARED, int(w[10 + index]), 0);
        ASSERT_NE(m, MAP_FAILED);
        EXPECT_EQ(std::memcmp(m, picture.data(), picture.size()), 0);
        munmap(m, picture.size());
    }
}

// What the device offers, what the URI asks for, and the mode that should come out. With `range`
// set the device reports limits and steps instead of a list of sizes.
struct NegotiationCase {
    const char* query;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    bool range;
    std::vector<std::pair<uint32_t, uint32_t>> intervals;
    uint32_t width, height, fps; // 0, 0, 0: refused with `error`
    const char* error;
};

TEST_F(UVCSource2Test, negotiationOfSizeAndRate)
{
    const std::vector<std::pair<uint32_t, uint32_t>> three = {{640, 480}, {1280, 720}, {1920, 1080}};
    const std::vector<std::pair<uint32_t, uint32_t>> rates = {{1, 30}, {1, 25}, {1, 15}};
    // From a list the nearest size wins: 1000 is 280 away from 1280 but 360 from 640. From a
    // range, a missing height follows the shape of the largest size: 800 x 2160 / 4096 gives 422.
    // With no size asked, 1983 x 1046 keeps that shape at about the area of 1920 x 1080. 3000 x
    // 2900 is too high for the device, so it becomes 2160 lines and 3000 x 2160 / 2900 = 2234
    // across. Rates go to the nearest offered, 10 giving 15, and 120 is beyond what the source
    // takes.
    const NegotiationCase cases[] = {
        {"", three, false, rates, 1920, 1080, 30, ""},
        {"?width=1000", three, false, rates, 1280, 720, 30, ""},
        {"?height=500", three, false, rates, 640, 480, 30, ""},
        {"?width=1280&height=700", three, false, rates, 1280, 720, 30, ""},
        {"", {{5000, 2000}, {640, 480}}, false, rates, 640, 480, 30, ""},
        {"", {}, true, rates, 1983, 1046, 30, ""},
        {"?width=800", {}, true, rates, 800, 422, 30, ""},
        {"?width=3000&height=2900", {}, true, rates, 2234, 2160, 30, ""},
        {"?fps=24", three, false, rates, 1920, 1080, 25, ""},
        {"?fps=10", three, false, rates, 1920, 1080, 15, ""},
        {"", three, false, {{1, 120}}, 0, 0, 0, "No supported frame rate found"},
        {"", {{5000, 2000}}, false, rates, 0, 0, 0, "No supported frame size found"},
    };
    for (const NegotiationCase& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + std::to_string(c.sizes.size()));
        FakeV4L2Device::Format f = yuyv(c.sizes, c.intervals);
        f.range = c.range;
        // Smallest, largest and step, first for the width and then for the height.
        f.stepwise = {16, 4096, 1, 16, 2160, 1};
        device.formats = {f};
        auto s = open(std::string("videoin://1/0") + c.query);
        // Opening succeeds even when negotiation is going to fail, because the device is only
        // examined afterwards. The failure shows in the log and in a state that stays 0.
        ASSERT_TRUE(opened);
        if (c.width == 0) {
            ASSERT_TRUE(waitFor([&] { return logged(c.error); })) << log.text();
            EXPECT_EQ(s->state(), 0);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return s->state() == 1; })) << log.text();
        EXPECT_EQ(s->width(), c.width);
        EXPECT_EQ(s->height(), c.height);
        EXPECT_EQ(s->rateNum() / s->rateDen(), c.fps);
        // Compares with what the driver was told, not just with what the source reports about
        // itself.
        EXPECT_EQ(device.format().width, c.width);
        EXPECT_EQ(device.timePerFrame().denominator, c.fps);
    }
}

TEST_F(UVCSource2Test, requestedFormatWinsOnlyWhenTheTableKnowsIt)
{
    FakeV4L2Device::Format mjpg = yuyv();
    mjpg.fourcc = fcc("MJPG");
    mjpg.flags = V4L2_FMT_FLAG_COMPRESSED;
    FakeV4L2Device::Format emulated = yuyv();
    emulated.fourcc = fcc("RGB3");
    emulated.flags = V4L2_FMT_FLAG_EMULATED;
    device.formats = {yuyv(), mjpg, emulated};
    // MJPG wins without a request by its score of 100. A request for H264 changes nothing since
    // that format scores 0 and is not offered. RGB3 is offered, but it is flagged as emulated, and
    // such a format is passed over even when asked for.
    const std::pair<const char*, const char*> cases[] = {
        {"", "MJPG"}, {"?format=YUYV", "YUYV"}, {"?format=H264", "MJPG"}, {"?format=RGB3", "MJPG"}};
    for (const auto& [query, chosen] : cases) {
        SCOPED_TRACE(query);
        auto s = open(std::string("videoin://1/0") + query);
        // Waits for streaming instead of state 1, since a Motion-JPEG source is not tuned before
        // its first good frame and no frame is pushed here.
        ASSERT_TRUE(waitFor([&] { return device.streaming(); })) << log.text();
        EXPECT_EQ(s->pixelFormat(), fcc(chosen));
    }
}

TEST_F(UVCSource2Test, grantedBufferCountIsLoggedAndUsed)
{
    device.formats = {yuyv()};
    device.grantBuffers = 4;
    auto s = open("videoin://1/0");
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; })) << log.text();
    EXPECT_TRUE(logged("VIDIOC_REQBUFS returned only 4 buffers vs 30 requested"));
    EXPECT_EQ(s->bufferCount(), 4u);
    // The descriptor must carry the granted count, as readers use it to bound the buffer index and
    // to find the descriptors.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(s->streams[0]->info->extraData.data())[9], 4u);
}

TEST_F(UVCSource2Test, motionJPEGFramesAreCheckedThenParsedBeforeTuning)
{
    FakeV4L2Device::Format f = yuyv({{320, 240}});
    f.fourcc = fcc("MJPG");
    device.formats = {f};
    const auto jpeg = qovtest::makeTestPicture("mjpeg", 320, 240);
    ASSERT_GT(jpeg.size(), 100u);
    auto s = open("videoin://1/0");
    ASSERT_TRUE(waitFor([&] { return device.streaming(); })) << log.text();
    // Not tuned until a frame parses.
    EXPECT_EQ(s->state(), 0);
    // Begins with the JPEG start marker FF D8 but ends with FF D8 again instead of the end marker
    // FF D9, so the marker check throws it out and logs its size of 7.
    std::vector<uint8_t> bad = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0xFF, 0xD8};
    ASSERT_TRUE(device.pushFrame(bad));
    ASSERT_TRUE(waitFor([&] { return logged("Discarded image of size 7"); }));
    // Start and end marker with nothing between: it passes the marker check and is not logged, but
    // holds no picture size, so it cannot tune the source. The packet read below is the real
    // picture, which shows that this frame was not queued.
    ASSERT_TRUE(device.pushFrame({0xFF, 0xD8, 0xFF, 0xD9}));
    ASSERT_TRUE(device.pushFrame(jpeg));
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; })) << log.text();
    EXPECT_FALSE(logged("Discarded image of size 4"));
    bool d = false;
    const Packet* p = next(*s, 0, d);
    ASSERT_NE(p, nullptr);
    // Unlike raw formats, Motion-JPEG packets carry the picture bytes themselves, with the length
    // the device reported for the frame.
    ASSERT_EQ(p->size, jpeg.size());
    EXPECT_EQ(std::memcmp(p->data, jpeg.data(), jpeg.size()), 0);
    const auto& v = static_cast<const VideoStreamInfo&>(*s->streams[0]->info);
    EXPECT_EQ(v.codec, QOV_CODEC_MJPEG);
    EXPECT_EQ(v.width, 320u);
    EXPECT_EQ(v.height, 240u);
    // All buffers but the one the handed-out packet holds are back with the driver.
    EXPECT_TRUE(waitFor([&] { return device.queuedBuffers() == s->bufferCount() - 1; }));
}

TEST_F(UVCSource2Test, errorFlagAndPauseMarkTheNextPacket)
{
    device.formats = {yuyv()};
    const auto picture = qovtest::makeTestPicture("yuyv422", 640, 480);
    auto s = open("videoin://1/0");
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; }));
    // A frame the driver flags as damaged yields no packet. The loss is remembered and put on the
    // following good one.
    ASSERT_TRUE(device.pushFrame(picture, V4L2_BUF_FLAG_ERROR));
    ASSERT_TRUE(device.pushFrame(picture));
    bool d = false;
    ASSERT_NE(next(*s, 0, d), nullptr);
    EXPECT_TRUE(d);
    gs_bPaused = true;
    ASSERT_TRUE(device.pushFrame(picture));
    // Frames that arrive during a pause are still dequeued and given straight back, so the driver
    // does not run dry. The one buffer missing from 30 is held by the packet handed out above.
    ASSERT_TRUE(waitFor([&] { return device.queuedBuffers() == 29; }));
    const Packet* p = nullptr;
    EXPECT_EQ(s->getNextPacket(0, p, d), 1);
    gs_bPaused = false;
    ASSERT_TRUE(device.pushFrame(picture));
    ASSERT_NE(next(*s, 0, d), nullptr);
    // The frame dropped during the pause is a gap, so the first one after it is marked. The mark
    // is used up with that packet, as the next check shows.
    EXPECT_TRUE(d);
    ASSERT_TRUE(device.pushFrame(picture));
    ASSERT_NE(next(*s, 0, d), nullptr);
    EXPECT_FALSE(d);
}

TEST_F(UVCSource2Test, silentSecondStopsTheCapture)
{
    device.formats = {yuyv()};
    auto s = open("videoin://1/0");
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; }));
    // No frame is pushed, so the watchdog ends the capture about a second after the start, well
    // inside the 20 s waitFor allows.
    ASSERT_TRUE(waitFor([&] { return s->state() == 3; })) << log.text();
    EXPECT_TRUE(logged("Device '1', no video frame received after 1s, stopping capture"));
    const Packet* p = nullptr;
    bool d = false;
    // 4 means the stream has ended, as opposed to 1 for nothing yet; a reader can stop asking.
    EXPECT_EQ(s->getNextPacket(0, p, d), 4);
}

TEST_F(UVCSource2Test, vanishedDeviceEndsTheSource)
{
    device.formats = {yuyv()};
    auto s = open("videoin://1/0");
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; }));
    // ENODEV from the dequeue call is how V4L2 reports an unplugged device. It gets its own
    // message, unlike the other errors in the next test.
    device.failNextDQBUF(ENODEV);
    ASSERT_TRUE(waitFor([&] { return s->state() == 3; })) << log.text();
    EXPECT_TRUE(logged("Device '1' gone, stopping capture"));
    // Waited for, since the state may change before the capture thread has closed the device.
    EXPECT_TRUE(waitFor([&] { return !device.isOpen(); }));
}

TEST_F(UVCSource2Test, captureErrorIsLoggedAndEnds)
{
    device.formats = {yuyv()};
    auto s = open("videoin://1/0");
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; }));
    device.failNextDQBUF(EIO);
    ASSERT_TRUE(waitFor([&] { return s->state() == 3; })) << log.text();
    // The text after the colon comes from the system and is left out of the comparison.
    EXPECT_TRUE(logged("Capture error on device '1': "));
}

TEST_F(UVCSource2Test, deviceSizesPastTheBufferAreRefused)
{
    device.formats = {yuyv()};
    auto s = open("videoin://1/0");
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; }));
    // A frame claiming more bytes than its buffer holds never becomes a packet.
    ASSERT_TRUE(device.pushFrame({1, 2, 3}, 0, -1, 640 * 480 * 2 + 1));
    ASSERT_TRUE(waitFor([&] { return logged("Discarded image of size 614401"); }));
    const Packet* p = nullptr;
    bool d = false;
    EXPECT_EQ(s->getNextPacket(0, p, d), 1);
    // The refused frame gave its buffer back: all 30 are with the driver again.
    EXPECT_TRUE(waitFor([&] { return device.queuedBuffers() == 30; }));
    // The first source has to be gone before the buffer size changes and the device is opened
    // again.
    s.reset();

    // Buffers too small for the lines the driver reports: the device is refused.
    device.bufferBytes = 640 * 480;
    s = open("videoin://1/0");
    ASSERT_TRUE(waitFor([&] { return logged("too small for the frame layout"); })) << log.text();
    EXPECT_EQ(s->state(), 0);
}

TEST_F(UVCSource2Test, teardownWaitsForAPacketHeldOnAnotherThread)
{
    device.formats = {yuyv()};
    const auto picture = qovtest::makeTestPicture("yuyv422", 640, 480);
    auto s = open("videoin://1/0");
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; }));
    ASSERT_TRUE(device.pushFrame(picture));
    bool d = false;
    const Packet* p = next(*s, 0, d);
    ASSERT_NE(p, nullptr);
    // The duplicate refers to the same capture buffer, so it keeps that buffer in use after p
    // itself is gone with the source.
    std::unique_ptr<Packet> held(p->dup()); // as the display keeps the frame it shows
    // The reset blocks until the last packet is released, so it needs a thread of its own. Until
    // that thread is joined, s belongs to it and is not touched here.
    std::thread closer([&] { s.reset(); });
    // Streaming stops first, before the wait for packets. Seeing it stopped proves that the
    // teardown has begun, so the open device below is not just a late start of the thread.
    ASSERT_TRUE(waitFor([&] { return !device.streaming(); }));
    // The device stays open while a packet holds one of its buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(device.isOpen());
    // The release comes from a third thread, as a display would do it, and must wake the one that
    // is closing.
    std::thread releaser([&] { held.reset(); });
    releaser.join();
    closer.join();
    EXPECT_FALSE(device.isOpen());
    // Released while closing, the buffer was not queued again.
    EXPECT_EQ(device.queuedBuffers(), 0u);
}

TEST_F(UVCSource2Test, missingConfiguredDeviceWaitsForHotplug)
{
    root.setCaptureDevices({{1, "gone", "/dev/video-missing", ""}}, {});
    auto s = open("videoin://1/0");
    ASSERT_TRUE(opened);
    // A missing device is not an error: open succeeds and the source stays in state 0, so a camera
    // plugged in later can still be used.
    ASSERT_TRUE(waitFor([&] { return logged("waiting for hotplug"); })) << log.text();
    EXPECT_TRUE(logged("No video capture device matching requested index '1' found, waiting for hotplug"));
    EXPECT_EQ(s->state(), 0);
}

TEST_F(UVCSource2Test, refusedRequestFailsOpenWithTheReason)
{
    auto s = open("videoin://1/x");
    EXPECT_FALSE(opened);
    // A URI that cannot be parsed ends the source at once, in contrast to a missing device, where
    // it goes on waiting.
    EXPECT_EQ(s->state(), 3);
    EXPECT_NE(mediaLog.text().find("A/V input source 'videoin://1/x': path is not an input index"), std::string::npos)
        << mediaLog.text();
}

TEST_F(UVCSource2Test, cameraWithoutMicrophonePlaysVideoAlone)
{
    device.formats = {yuyv()};
    // Asks for sound as well. The fake device has no sound card that belongs to it, and this must
    // not keep the picture from tuning.
    auto s = open("videoin://1/0", true);
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; })) << log.text();
    EXPECT_TRUE(logged("audio will be disabled"));
    EXPECT_EQ(s->audioStreamIndex(), -1);
}

namespace {

// Made by hand: this program must not link libpulse (the module tests check what it maps).
pa_channel_map stereo()
{
    pa_channel_map m{};
    m.channels = 2;
    m.map[0] = PA_CHANNEL_POSITION_FRONT_LEFT;
    m.map[1] = PA_CHANNEL_POSITION_FRONT_RIGHT;
    return m;
}

} // namespace

TEST_F(UVCSource2Test, soundDescriptionFromTheGrantedFormat)
{
    // The values expected in the 18-byte wave format header. Packed 24-bit samples come out as
    // 32-bit float, tag 3, so a stereo frame takes 8 bytes instead of 6. S24_32LE keeps 24 valid
    // bits in 4-byte samples, which also gives 8.
    struct Case {
        pa_sample_format_t format;
        uint16_t tag, bits, align;
    } cases[] = {{PA_SAMPLE_S16LE, 1, 16, 4},
                 {PA_SAMPLE_S24LE, 3, 32, 8},
                 {PA_SAMPLE_S24_32LE, 1, 24, 8},
                 {PA_SAMPLE_U8, 1, 8, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        auto s = std::unique_ptr<UVCSource2>(static_cast<UVCSource2*>(uvcSource2Factory(&root, "")));
        pa_sample_spec spec{c.format, 48000, 2};
        // The hook stands in for the sound server granting a format with fragments of 7680 bytes,
        // so no server is needed.
        s->testAudioStreamReady(spec, stereo(), 7680);
        ASSERT_EQ(s->audioStreamIndex(), 0);
        const auto& a = static_cast<const AudioStreamInfo&>(*s->streams[0]->info);
        EXPECT_EQ(a.codec, QOV_CODEC_PCM);
        EXPECT_EQ(a.sampleRate, 48000u);
        EXPECT_EQ(a.channels, 2u);
        // Bits 0 and 1, front left and front right.
        EXPECT_EQ(a.channelMask, 3u);
        ASSERT_EQ(a.extraData.size(), 18u);
        // In the header the tag is at byte 0, the byte rate at 8, the frame size at 12 and the
        // bits per sample at 14, all little-endian. The values for the tag, frame size and bits
        // fit into one byte.
        EXPECT_EQ(a.extraData[0], c.tag);
        EXPECT_EQ(a.extraData[14], c.bits);
        EXPECT_EQ(a.extraData[12], c.align);
        // Three bytes are enough here: the highest rate is 8 x 48000 = 384000.
        const uint32_t rate = a.extraData[8] | a.extraData[9] << 8 | a.extraData[10] << 16;
        EXPECT_EQ(rate, c.align * 48000u);
        EXPECT_EQ(a.rateNum, 48000u);
        // The packet rate is a fraction, samples per second over samples per fragment. For S16LE
        // that is 7680 / 4 = 1920 samples, and 1920 / 48000 s is 40 ms.
        EXPECT_EQ(a.rateDen, 7680u / c.align);
        if (c.format == PA_SAMPLE_S16LE) {
            EXPECT_EQ(a.rateDen, 1920u);
            EXPECT_EQ(a.frameDuration.count(), 40000000);
        }
    }
}

TEST_F(UVCSource2Test, soundFragmentsHolesAndQueueBound)
{
    auto s = std::unique_ptr<UVCSource2>(static_cast<UVCSource2*>(uvcSource2Factory(&root, "")));
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    s->testAudioStreamReady(spec, stereo(), 7680);
    std::vector<uint8_t> fragment(7680, 0x5A);
    const int64_t t0 = UTCClockValue::now().count();
    // At 48000 stereo frames of 4 bytes, a second is 192000 bytes, so this fragment lasts 40 ms.
    // The following times add up the lengths: 0, 40, 540 and 2540 ms.
    s->testAudioFragment(fragment.data(), fragment.size(), t0);
    // Half a second of hole: silence of the same length.
    s->testAudioFragment(nullptr, 96000, t0 + 40000000);
    // Two seconds: a discontinuity, nothing queued.
    s->testAudioFragment(nullptr, 384000, t0 + 540000000);
    s->testAudioFragment(fragment.data(), fragment.size(), t0 + 2540000000);
    const Packet* p = nullptr;
    bool d = false;
    ASSERT_EQ(s->getNextPacket(0, p, d), 0);
    EXPECT_EQ(p->size, 7680u);
    EXPECT_EQ(p->data[0], 0x5A);
    EXPECT_EQ(p->duration.count(), 40000000);
    ASSERT_EQ(s->getNextPacket(0, p, d), 0);
    EXPECT_EQ(p->size, 96000u);
    EXPECT_EQ(p->data[0], 0);
    EXPECT_EQ(p->data[95999], 0);
    // The filled hole keeps the stream continuous, so the silence carries no mark.
    EXPECT_FALSE(d);
    ASSERT_EQ(s->getNextPacket(0, p, d), 0);
    EXPECT_EQ(p->size, 7680u);
    // The two-second hole left no packet behind; its only trace is the mark on the fragment after
    // it.
    EXPECT_TRUE(d);
    EXPECT_EQ(s->getNextPacket(0, p, d), 1);

    // 1,020,000 bytes queued and one more fragment: the list is emptied, the new one marked.
    std::vector<uint8_t> big(1020000, 1);
    s->testAudioFragment(big.data(), big.size(), t0 + 3000000000);
    // 1020000 + 7680 = 1027680 bytes would pass the limit of 1024576. The old sound goes and the
    // newest stays, which keeps a slow reader close to live.
    s->testAudioFragment(fragment.data(), fragment.size(), t0 + 3100000000);
    EXPECT_TRUE(logged("Maximum queue size for audio exceeded (max=1024576)"));
    ASSERT_EQ(s->getNextPacket(0, p, d), 0);
    EXPECT_EQ(p->size, 7680u);
    EXPECT_TRUE(d);
    // Nothing else is left, so the big packet was really discarded and not merely overtaken.
    EXPECT_EQ(s->getNextPacket(0, p, d), 1);
}

namespace {

// A private sound server (null sinks only: no card has ports).
class UVCSource2SoundTest : public UVCSource2Test {
protected:
    // Started after the base fixture and stopped before it, once for each test. Sources are locals
    // of the tests, so they are destroyed while the server still runs.
    soundservertest::PulseServer server;
};

} // namespace

TEST_F(UVCSource2SoundTest, unknownCardGivesSoundUpAndTheSourceTunesWithoutStreams)
{
    root.setCaptureDevices({}, {{1, "mic", "NoSuchCard"}});
    auto s = open("audioin://1", true);
    ASSERT_TRUE(opened);
    // Giving up on the only requested half still counts as tuned, with no streams. Staying in
    // state 0 would leave a caller waiting for sound that cannot come.
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; })) << log.text();
    EXPECT_TRUE(logged("Requested audio card 'NoSuchCard' not found."));
    EXPECT_TRUE(s->streams.empty());
}

TEST_F(UVCSource2SoundTest, serverWithoutPortsGivesSoundUp)
{
    // Index 0 names no card, hence the empty name in the message below. The monitors of the null
    // sinks are not accepted as a microphone.
    auto s = open("audioin://0", true);
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; })) << log.text();
    EXPECT_TRUE(logged("Connected to server"));
    EXPECT_TRUE(logged("Not suitable source found for card ''."));
    EXPECT_EQ(s->audioStreamIndex(), -1);
}

TEST_F(UVCSource2SoundTest, unreachableServerGivesSoundUp)
{
    // Set after the fixture has started its server and before the source connects, so that
    // libpulse looks for a socket that does not exist. A failed connection ends like a missing
    // card: tuned, without streams.
    setenv("PULSE_SERVER", "unix:/nonexistent/socket", 1);
    auto s = open("audioin://0", true);
    ASSERT_TRUE(waitFor([&] { return s->state() == 1; })) << log.text();
    EXPECT_TRUE(s->streams.empty());
}
