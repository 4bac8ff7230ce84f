// The capture tool end to end on a fake video output device: options, hardware, mapping,
// and the files it writes checked by pngcheck, djpeg and ffmpeg.
#include "outsnap/Capture.h"

#include "outsnap/ImageDesc.h"
#include "outsnap/tests/FakeVideo.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using outsnaptest::FakeVideo;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so the callers' size and prefix checks fail
// instead of comparing nothing.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the next step reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// Exit status of a shell command whose arguments are the test's own scratch paths.
int sh(const std::string& cmd)
{
    // A tool that is not installed makes the shell return 127, and death by signal gives -1, so
    // both fail a comparison with 0.
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Gives each test a scratch directory, a processor information file and a fake device. A test
// shapes these first, then calls run and looks at its status, m_out, m_err and what the fake
// recorded.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/outsnap-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // The default hardware considers all buffers and maps them through the video device; tests
        // of other hardware overwrite the file.
        cpuinfo("tessaro");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void cpuinfo(const std::string& hardware)
    {
        writeFile(m_dir + "/cpuinfo", "processor\t: 0\nHardware\t: " + hardware + "\nRevision\t: 0000\n");
    }
    // A smooth YUYV frame (chroma changes slowly, so any chroma interpolation agrees).
    void yuyvFrame(uint32_t w, uint32_t h, uint32_t flags = V4L2_BUF_FLAG_QUEUED)
    {
        m_dev.pix = {};
        m_dev.pix.width = w;
        m_dev.pix.height = h;
        m_dev.pix.bytesperline = 2 * w;
        m_dev.pix.sizeimage = 2 * w * h;
        m_dev.pix.pixelformat = outsnap::PIX_FMT_YUYV;
        // The zero timestamp keeps this buffer from counting as due. Alone and queued it is its
        // own predecessor in the ring, so choose_buffer returns 0.
        v4l2_buffer& b = m_dev.addBuffer(m_dev.pix.sizeimage, flags, 0, 0);
        uint8_t* p = &m_dev.memory[b.m.offset];
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t x = 0; x < w; x += 2) {
                // Two bytes per pixel: for w = 4, r = 1 and x = 2 the pair starts at byte 8 + 4 =
                // 12.
                uint8_t* q = p + r * 2 * w + 2 * x;
                // Luma runs from 16 to at most 215 and chroma stays between 64 and 192, all inside
                // the video range.
                q[0] = static_cast<uint8_t>(16 + (x * 200) / w);
                q[1] = static_cast<uint8_t>(64 + (r * 128) / h);
                q[2] = static_cast<uint8_t>(16 + ((x + 1) * 200) / w);
                q[3] = static_cast<uint8_t>(192 - (x * 128) / w);
            }
    }
    int run(std::vector<std::string> args)
    {
        // The name goes in before the pointers are taken, since inserting can move the strings.
        // args owns the characters and has to live until the call returns.
        args.insert(args.begin(), "outsnap");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Both streams are captured around the call alone, so m_out and m_err hold the output of
        // the latest run only.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = outsnap::outsnap_main(static_cast<int>(args.size()), argv.data(), m_dev, (m_dir + "/cpuinfo").c_str());
        m_out = testing::internal::GetCapturedStdout();
        m_err = testing::internal::GetCapturedStderr();
        return rc;
    }
    std::string m_dir, m_out, m_err;
    FakeVideo m_dev;
};

TEST_F(CaptureTest, helpNamesTheHardwaresDefaultDevice)
{
    // This name selects /dev/video2, which the last line of the expected text shows.
    cpuinfo("Ostrel");
    EXPECT_EQ(run({"-h"}), 0);
    EXPECT_EQ(m_out, "Captures a buffer from a video output device\n"
                     "usage: [-hvpjP] [-d <device>] <file>\n"
                     "Arguments:\n"
                     "  <file> file into which to write the capture, - is stdout\n"
                     "Options:\n"
                     "  -h\tShow this help message and exit\n"
                     "  -v\tBe verbose, output all information to stderr\n"
                     "  -p\tUse PNG as output format (default)\n"
                     "  -j\tUse JPEG as output format\n"
                     "  -P\tUse PPM as output format\n"
                     "  -d <device>\n\tSpecifies the video4linux2 device to use. Default is /dev/video2.\n");
}

TEST_F(CaptureTest, commandLineErrorsEndWithStatusOne)
{
    struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-x", "f"}, "invalid option -x\n"},
        {{"-d"}, "missing argument for option -d\n"},
        {{}, "missing capture file name\n"},
        {{"a", "b"}, "too many arguments\n"},
    };
    // Exact comparison works because the fixture's hardware line is well formed and prints
    // nothing. Each case ends before the device is opened.
    for (auto& c : cases) {
        EXPECT_EQ(run(c.args), 1) << c.err;
        EXPECT_EQ(m_err, c.err);
    }
}

// Runs with -h, which detects the hardware and prints the default device without touching a
// device. The second case has two Hardware lines and shows that the last one wins.
TEST_F(CaptureTest, hardwareLinesAreReportedWithoutLineEnd)
{
    struct {
        std::string cpuinfo;
        std::string err;
        std::string device;
    } cases[] = {
        {"Hardware\t: Ostrel\n", "", "/dev/video2"},
        {"Hardware\t: Ostrel\nHardware\t: tessaro\n", "", "/dev/video1"},
        {"Hardware\t: Zed\n", "unknown hardware 'Zed'", "unknown-video-dev"},
        {"Hardware\t:\n", "malformed Hardware line in 'CPUINFO'", "unknown-video-dev"},
        {"processor\t: 0\n", "", "unknown-video-dev"},
    };
    for (auto& c : cases) {
        writeFile(m_dir + "/cpuinfo", c.cpuinfo);
        EXPECT_EQ(run({"-h"}), 0);
        std::string err = c.err;
        // CPUINFO in the table stands for the path, which is known only once the scratch directory
        // exists; 7 is its length.
        if (auto at = err.find("CPUINFO"); at != std::string::npos)
            err.replace(at, 7, m_dir + "/cpuinfo");
        EXPECT_EQ(m_err, err) << c.cpuinfo;
        // The full stop and line end are part of the search, so a longer device name would not
        // match.
        EXPECT_NE(m_out.find("Default is " + c.device + ".\n"), std::string::npos) << c.cpuinfo;
    }
    // With the file gone, detection reports the failed open, yet the help still prints and the
    // status stays 0.
    fs::remove(m_dir + "/cpuinfo");
    EXPECT_EQ(run({"-h"}), 0);
    EXPECT_EQ(m_err, "failed opening '" + m_dir + "/cpuinfo' to detect hardware type: No such file or directory");
}

TEST_F(CaptureTest, pngPassesPngcheckAndMatchesFfmpegWithinTwo)
{
    const uint32_t w = 64, h = 30;
    yuyvFrame(w, h);
    std::string png = m_dir + "/shot.png";
    ASSERT_EQ(run({png}), 0) << m_err;
    ASSERT_EQ(sh("pngcheck -q " + png), 0);
    // Our PNG decoded by ffmpeg beside ffmpeg's own conversion of the same frame (at full
    // precision: its fast path alone is off by up to 4).
    writeFile(m_dir + "/frame.yuv",
              std::string(reinterpret_cast<char*>(&m_dev.memory[0]), m_dev.pix.sizeimage));
    std::string size = std::to_string(w) + "x" + std::to_string(h);
    ASSERT_EQ(sh("ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s " + size + " -i " + m_dir +
                 "/frame.yuv -sws_flags bicubic+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 " + m_dir +
                 "/ref.rgb"),
              0);
    ASSERT_EQ(sh("ffmpeg -v error -y -i " + png + " -f rawvideo -pix_fmt rgb24 " + m_dir + "/ours.rgb"), 0);
    std::string ref = readFile(m_dir + "/ref.rgb"), ours = readFile(m_dir + "/ours.rgb");
    ASSERT_EQ(ref.size(), size_t{w} * h * 3);
    ASSERT_EQ(ours.size(), ref.size());
    int worst = 0;
    // The bytes go through uint8_t first because char may be signed: 200 would otherwise count as
    // -56.
    for (size_t i = 0; i < ref.size(); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(ref[i])) - int(uint8_t(ours[i]))));
    // The two conversions round differently, so a small difference per sample is allowed.
    EXPECT_LE(worst, 2);
}

TEST_F(CaptureTest, jpegOfHeightThirteenDecodesWithDjpeg)
{
    // Neither side fits whole blocks: width 20 is padded to 32, and height 13 fills the second
    // block with three repeated rows. The decoded size has to come back without the padding.
    yuyvFrame(20, 13);
    std::string jpg = m_dir + "/shot.jpg";
    ASSERT_EQ(run({"-j", jpg}), 0) << m_err;
    ASSERT_EQ(sh("djpeg -pnm -outfile " + m_dir + "/back.ppm " + jpg), 0);
    std::string back = readFile(m_dir + "/back.ppm");
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(back.rfind("P6\n20 13\n255\n", 0), 0u) << back.substr(0, 16);
    // Mean error against our own RGB conversion stays small (quality 85).
    ASSERT_EQ(run({"-P", m_dir + "/shot.ppm"}), 0);
    std::string ppm = readFile(m_dir + "/shot.ppm");
    ASSERT_EQ(ppm.size(), back.size());
    long sum = 0;
    // Length of the header "P6\n20 13\n255\n": 3 + 6 + 4 bytes. Both files share it, so the loop
    // compares samples only.
    const size_t head = 13;
    for (size_t i = head; i < ppm.size(); ++i)
        sum += std::abs(int(uint8_t(ppm[i])) - int(uint8_t(back[i])));
    // JPEG is lossy, so the mean over the samples is bounded rather than each one.
    EXPECT_LT(double(sum) / double(ppm.size() - head), 4.0);
}

TEST_F(CaptureTest, dashWritesStandardOutput)
{
    yuyvFrame(4, 2);
    ASSERT_EQ(run({"-P", "-"}), 0) << m_err;
    // 11 header bytes plus 24 sample bytes; any message that strayed onto standard output would
    // change the total.
    ASSERT_EQ(m_out.size(), std::string("P6\n4 2\n255\n").size() + 4 * 2 * 3);
    EXPECT_EQ(m_out.rfind("P6\n4 2\n255\n", 0), 0u);
    // Standard output is left open: a later write still arrives.
    testing::internal::CaptureStdout();
    printf("after");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after");
}

TEST_F(CaptureTest, devMemHardwareMapsPhysicalMemoryReadOnly)
{
    cpuinfo("Ostrel");
    m_dev.devicePath = "/dev/video2";
    // This hardware considers only mapped buffers, hence the flag. The buffer is not queued, so
    // choose_buffer ends at its final fallback, 0.
    yuyvFrame(4, 2, V4L2_BUF_FLAG_MAPPED);
    ASSERT_EQ(run({"-P", m_dir + "/x.ppm"}), 0) << m_err;
    // The video device is opened first, then /dev/mem for the mapping.
    ASSERT_EQ(m_dev.opened.size(), 2u);
    EXPECT_EQ(m_dev.opened[1].first, "/dev/mem");
    // The flags also carry O_SYNC, so the access mode is masked out before comparing.
    EXPECT_EQ(m_dev.opened[1].second & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(m_dev.opened[1].second & O_SYNC);
    ASSERT_EQ(m_dev.mapProts.size(), 1u);
    EXPECT_EQ(m_dev.mapProts[0], PROT_READ);
    EXPECT_EQ(m_dev.mapFlags[0], MAP_SHARED);
    // Both descriptors have been closed again.
    EXPECT_EQ(m_dev.openFds, 0);
}

TEST_F(CaptureTest, videoDeviceMappingIsReadOnly)
{
    yuyvFrame(4, 2);
    ASSERT_EQ(run({"-P", m_dir + "/x.ppm"}), 0) << m_err;
    // A single open shows that the mapping used the video device's own descriptor.
    ASSERT_EQ(m_dev.opened.size(), 1u);
    ASSERT_EQ(m_dev.mapProts.size(), 1u);
    EXPECT_EQ(m_dev.mapProts[0], PROT_READ);
}

TEST_F(CaptureTest, unknownHardwareCannotMap)
{
    cpuinfo("Zed");
    // Matches the default device of unknown hardware, so the run gets past the open and fails at
    // the mapping.
    m_dev.devicePath = "unknown-video-dev";
    yuyvFrame(4, 2);
    EXPECT_EQ(run({m_dir + "/x.png"}), 1);
    // Searched for rather than compared, as the message about the unknown hardware is on standard
    // error too.
    EXPECT_NE(m_err.find("failed mmap of video buffer: "), std::string::npos) << m_err;
    EXPECT_FALSE(fs::exists(m_dir + "/x.png"));
}

TEST_F(CaptureTest, formatLargerThanItsBufferIsRefusedBeforeConverting)
{
    yuyvFrame(8, 4);
    // The buffer holds 4 rows of 16 bytes, 64 in all, while five rows need 80.
    m_dev.pix.height = 5;  // one row more than the buffer holds
    EXPECT_EQ(run({m_dir + "/x.png"}), 1);
    EXPECT_NE(m_err.find("does not fit the buffer"), std::string::npos) << m_err;
    // The check comes before the writer opens its file, so nothing is left behind.
    EXPECT_FALSE(fs::exists(m_dir + "/x.png"));
}

TEST_F(CaptureTest, deviceFailuresAreReported)
{
    // The relative file name is never created, because the run ends at the failed open.
    EXPECT_EQ(run({"-d", "/dev/nothing", "x.png"}), 1);
    EXPECT_EQ(m_err, "failed opening video device '/dev/nothing': No such file or directory\n");
    yuyvFrame(4, 2);
    // The format query still succeeds, so the run gets as far as the empty buffer list.
    m_dev.buffers.clear();
    EXPECT_EQ(run({m_dir + "/x.png"}), 1);
    EXPECT_EQ(m_err, "No video buffers allocated!\n");
    // The descriptor is closed on the failure path as well.
    EXPECT_EQ(m_dev.openFds, 0);
}

TEST_F(CaptureTest, unwritableFileIsReported)
{
    yuyvFrame(4, 2);
    EXPECT_EQ(run({m_dir + "/missing/x.png"}), 1);
    // The reason comes from the failed fopen, whose errno reaches the message in capture
    // unchanged.
    EXPECT_EQ(m_err, "failed to write image to '" + m_dir + "/missing/x.png': No such file or directory\n");
}

TEST_F(CaptureTest, verboseDescribesFormatAndChosenBuffer)
{
    yuyvFrame(4, 2);
    // Buffer 0 has the older timestamp, and its predecessor in the ring is this one, which is not
    // queued. The choice therefore falls back to index 0, as the expected lines show.
    m_dev.addBuffer(16, 0, 3, 5);
    ASSERT_EQ(run({"-v", "-P", m_dir + "/x.ppm"}), 0) << m_err;
    for (const char* line : {"--- Video output ---\n", "Width:\t\t\t4\n", "Height:\t\t\t2\n", "Bytes / line:\t\t8\n",
                             "Image buffer size:\t16\n", "Pixel format:\t\tYUYV\n", "Buffer #1 flags 0x0 ts 3.000005\n",
                             "Got 2 buffers\n", "--- Video buffer for capture ---\n", "Index:\t\t\t0\n",
                             "Offset:\t\t\t0x0\n", "Length:\t\t\t16\n"})
        EXPECT_NE(m_err.find(line), std::string::npos) << line << m_err;
}

} // namespace
