// The camera source with the real libudev over umockdev's testbed: the hot-plug wait ended by an
// "add" uevent (one retry 500 ms later, the enumerated device's identity and its work-around,
// which drops a MacroSilion camera's first eight frames), the end at "remove", and the pairing
// of a USB camera with the sound card on the same USB device through /sys/class/sound. The
// testbed needs umockdev's preload from the process start, so each test runs itself again under
// umockdev-wrapper.
#include "device/svglib/media/internal/UVCSource2.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/testing/FakeV4L2Device.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace svg;

namespace {

template <typename F> bool waitFor(F condition, int seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Outside the wrapper: runs this one test again under it and reports its result. Inside: false.
bool ranUnderWrapper()
{
    if (getenv("QOV_UMOCKDEV_CHILD"))
        return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    // The child's environment and arguments are made before the fork: a child of a process with
    // threads may not allocate before exec (an allocator lock another thread held at the fork
    // stays held in the child for ever), and setenv allocates.
    std::map<std::string, std::string> own{{"QOV_UMOCKDEV_CHILD", "1"}};
    // The preload comes before the sanitizer runtime.
    const char* asan = getenv("ASAN_OPTIONS");
    own["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
#if defined(__SANITIZE_THREAD__) && defined(QOV_TSAN_TESTBED_SUPP)
    // The test bed's suppressions (read last, they win): see tools/tsan-testbed.supp.
    const char* tsan = getenv("TSAN_OPTIONS");
    own["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + ":suppressions=" + QOV_TSAN_TESTBED_SUPP;
#endif
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!own.count(entry.substr(0, entry.find('='))))
            envText.push_back(entry);
    }
    for (const auto& [name, value] : own)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    char wrapper[] = "umockdev-wrapper";
    std::string filterArg = filter;
    char* argv[] = {wrapper, self, filterArg.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execvpe(argv[0], argv, envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test under umockdev-wrapper failed";
    return true;
}

const char kCamera[] = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
                       "E: SUBSYSTEM=usb\n"
                       "A: modalias=usb:v534Dp2109d0000dcEFdsc02dp01\n"
                       "\n"
                       "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\n"
                       "E: SUBSYSTEM=usb\n"
                       "A: modalias=usb:v534Dp2109d0000dcEFdsc02dp01ic0Eisc01ip00in00\n"
                       "\n"
                       "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video0\n"
                       "N: video0\n"
                       "E: DEVNAME=/dev/video0\n"
                       "E: SUBSYSTEM=video4linux\n"
                       "E: ID_VENDOR_ID=534d\n"
                       "E: ID_MODEL_ID=2109\n"
                       "E: ID_VENDOR_ENC=MacroSilion\n"
                       "E: ID_MODEL=USB_Video\n"
                       "E: MAJOR=81\n"
                       "E: MINOR=0\n"
                       "A: dev=81:0\n"
                       "\n"
                       "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.3\n"
                       "E: SUBSYSTEM=usb\n"
                       "A: modalias=usb:v534Dp2109d0000dcEFdsc02dp01ic01isc01ip00in03\n"
                       "\n"
                       "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.3/sound/card1\n"
                       "E: SUBSYSTEM=sound\n"
                       "E: ID_ID=usb-MacroSilion_USB_Video-02\n";

class UVCSource2UdevTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        child = getenv("QOV_UMOCKDEV_CHILD") != nullptr;
        if (!child)
            return;
        testbed = umockdev_testbed_new();
        device.path = "/dev/video0";
        device.rdev = makedev(81, 0);
        qovtest::FakeV4L2Device::Format f;
        f.fourcc = V4L2_PIX_FMT_YUYV;
        f.sizes = {{320, 240}};
        f.intervals = {{1, 30}};
        device.formats = {f};
    }
    void TearDown() override
    {
        source.reset();
        if (testbed)
            g_object_unref(testbed);
    }
    void open(const std::string& uri, bool audio)
    {
        source.reset(static_cast<UVCSource2*>(uvcSource2Factory(&root, "")));
        ASSERT_TRUE(source->open(URI::fromString(uri), "", "", audio, true, ticks(0), ticks(0), 0, 0, 0, 0, -1, -1, -1,
                                 -1, "", "", nullptr));
    }
    bool logged(const std::string& text) { return log.text().find(text) != std::string::npos; }

    bool child = false;
    UMockdevTestbed* testbed = nullptr;
    qovtest::FakeV4L2Device device;
    RenderLock lock;
    TopLevel root{&lock};
    LogCapture log{loggerName(MEDIA_UVC)};
    std::unique_ptr<UVCSource2> source;
};

} // namespace

TEST_F(UVCSource2UdevTest, hotplugRetriesOnceAfterAddAndRemoveEndsTheSource)
{
    if (ranUnderWrapper())
        return;
    open("videoin://0/0", false);
    ASSERT_TRUE(waitFor([&] { return logged("waiting for hotplug"); })) << log.text();
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, kCamera, &error));
    const char* video = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video0";
    umockdev_testbed_uevent(testbed, video, "add");
    ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text();
    EXPECT_TRUE(logged(std::string("V4L2 Monitor: [add] on ") + video));
    EXPECT_TRUE(logged("Activate work around SKIP FIRST FRAMES for MacroSilion"));
    EXPECT_TRUE(logged("Opened capture device '0' of model 'MacroSilion USB_Video' format=YUYV width=320"));
    umockdev_testbed_uevent(testbed, video, "remove");
    ASSERT_TRUE(waitFor([&] { return source->state() == 3; })) << log.text();
    EXPECT_TRUE(logged("Device '0' gone, stopping capture"));
}

TEST_F(UVCSource2UdevTest, cameraIsPairedWithTheSoundCardOnItsUSBDevice)
{
    if (ranUnderWrapper())
        return;
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, kCamera, &error));
    // No sound server answers: the card is found, then the sound is given up and video plays.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse-socket", 1);
    open("videoin://0/0", true);
    ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text();
    EXPECT_EQ(source->cardId(), "usb-MacroSilion_USB_Video-02");
    EXPECT_FALSE(logged("audio will be disabled")) << log.text();
    EXPECT_EQ(source->audioStreamIndex(), -1);
}

// A MacroSilion camera's first Motion-JPEG frames (sequences 0 to 7) are given back to the
// driver unseen: no packet, no tuning; frame 8 tunes the source and is the first packet.
TEST_F(UVCSource2UdevTest, skipWorkAroundDropsTheFirstEightFrames)
{
    if (ranUnderWrapper())
        return;
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, kCamera, &error));
    device.formats[0].fourcc = V4L2_PIX_FMT_MJPEG;
    const auto jpeg = qovtest::makeTestPicture("mjpeg", 320, 240);
    ASSERT_GT(jpeg.size(), 100u);
    open("videoin://0/0", false);
    ASSERT_TRUE(waitFor([&] { return device.streaming(); })) << log.text();
    ASSERT_TRUE(logged("Activate work around SKIP FIRST FRAMES for MacroSilion"));
    for (int64_t sequence = 0; sequence < 8; ++sequence)
        ASSERT_TRUE(device.pushFrame(jpeg, 0, sequence));
    // All eight come back to the driver (none is held by a packet) and none tuned the source.
    ASSERT_TRUE(waitFor([&] { return device.queuedBuffers() == source->bufferCount(); })) << log.text();
    EXPECT_EQ(source->state(), 0);
    const Packet* p = nullptr;
    bool d = false;
    EXPECT_EQ(source->getNextPacket(0, p, d), 1);
    ASSERT_TRUE(device.pushFrame(jpeg, 0, 8));
    ASSERT_TRUE(waitFor([&] { return source->state() == 1; })) << log.text();
    ASSERT_TRUE(waitFor([&] { return source->getNextPacket(0, p, d) == 0; }));
    EXPECT_EQ(p->size, jpeg.size());
    EXPECT_FALSE(logged("Discarded image")) << log.text();
}
