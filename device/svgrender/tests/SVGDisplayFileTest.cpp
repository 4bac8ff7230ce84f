// The file output: the bytes of its PPM files, its PNG files as other readers see them, the
// names of the files, the comparison mode's results against references of every PNG kind, and
// what a failed write, a shorter frame and a restart leave behind, and the copies it hands to a
// capture sink.
#include "device/svgrender/SVGDisplayFile.h"

#include "ConfigTestSupport.h"
#include "DisplayTestSupport.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/internal/PNGCompare.h"
#include "device/svgrender/SwapChain.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

using namespace svgrendertest;
using svg::testing::capture;
using svg::testing::run;

namespace {

// Channels in R, G, B order as the tests name them; present() swaps them into the buffer's B, G,
// R, A order.
struct Pixel {
    unsigned char r, g, b;
};

// A file output of `w` × `h` started in `dir` (a folder name ending in "/").
std::unique_ptr<SVGDisplayFile> startedOutput(SVGDisplayFile::FileType type, const std::string& dir, unsigned w,
                                              unsigned h)
{
    auto d = std::make_unique<SVGDisplayFile>(type, dir);
    bool changed = false;
    // The size has to be set before startDisplay(), which makes the buffer from it. Whether
    // anything changed is of no interest here, so the flag is dropped.
    d->configure(w, h, false, 3, 1.0, svg::sRGB, *svg::DisplayInfo::makeSDR(), changed);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning a pointer can't do.
    EXPECT_TRUE(d->startDisplay());
    return d;
}

// Presents one frame whose pixel (x, y) is colour(x, y); the chain's result.
bool present(SVGDisplayFile& d, int64_t documentMs, const std::function<Pixel(uint32_t, uint32_t)>& colour)
{
    // Takes the output's buffer, paints it on the CPU and queues it. A false result means either
    // that there were no pixels to paint, which also fails the test, or that queueBuffer() could
    // not present the frame.
    std::unique_ptr<FrameBuffer2> frame = d.getBuffer();
    auto* raw = dynamic_cast<FrameBufferRaw*>(frame.get());
    if (!raw || !raw->pixels) {
        ADD_FAILURE() << "no pixel buffer";
        return false;
    }
    for (uint32_t y = 0; y < raw->height; ++y)
        for (uint32_t x = 0; x < raw->width; ++x) {
            // Rows are stride bytes apart, which may be more than 4 × width. The widening to
            // size_t keeps the product from being computed in 32 bits.
            unsigned char* p = raw->pixels.get() + size_t(y) * raw->stride + 4 * x;
            const Pixel c = colour(x, y);
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 255;
        }
    // documentTime is in nanoseconds: 42 ms becomes 42000000, which the file name shows as
    // 00000042.
    frame->documentTime = documentMs * 1000000;
    return d.getSwapChain()->queueBuffer(std::move(frame));
}

Pixel red(uint32_t, uint32_t)
{
    return {255, 0, 0};
}

// Four colours in 4 × 4 tiles that survive a palette and a 16-bit rewrite exactly.
Pixel quadrants(uint32_t x, uint32_t y)
{
    static const Pixel q[4] = {{255, 0, 0}, {0, 128, 0}, {0, 0, 255}, {200, 100, 50}};
    // The column half adds 1 and the row half adds 2: pixel (5, 2) gives q[1], pixel (5, 6) gives
    // q[3]. The pattern repeats every 8 pixels, so a 16 × 16 frame holds it four times.
    return q[(x % 8 >= 4 ? 1 : 0) + (y % 8 >= 4 ? 2 : 0)];
}

Pixel greys(uint32_t x, uint32_t y)
{
    // The largest value in an 8 × 8 frame is 16 × 7 + 8 × 7 = 168, so nothing wraps. Equal
    // channels let the picture survive a conversion to a grey PNG.
    const unsigned char v = static_cast<unsigned char>(16 * x + 8 * y);
    return {v, v, v};
}

std::string fileText(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an
    // empty string, so a missing frame shows up as a wrong size or text in the caller.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int32_t> results(const SVGDisplayFile& d, bool& passed)
{
    return d.getResults(passed);
}

} // namespace

TEST(SVGDisplayFileTest, aPPMFrameIsTheRawHeaderAndRedGreenBlueBytes)
{
    Scratch scratch;
    auto d = startedOutput(SVGDisplayFile::PPM, scratch.file("out/"), 2, 2);
    ASSERT_TRUE(present(*d, 0, red));
    // Each pixel is built with an explicit length because it contains zero bytes; taken as a plain
    // C string, "\xff\x00\x00" would end after its first byte.
    const std::string expected = std::string("P6\n2 2\n255\n") + std::string("\xff\x00\x00", 3) +
                                 std::string("\xff\x00\x00", 3) + std::string("\xff\x00\x00", 3) +
                                 std::string("\xff\x00\x00", 3);
    EXPECT_EQ(fileText(scratch.file("out/00000000-00000000.ppm")), expected);
    EXPECT_EQ(d->getSwapChain()->freeCount(), 1u); // the one buffer came back
}

TEST(SVGDisplayFileTest, aPNGFrameReadsBackAsTheFramesColoursInOtherReaders)
{
    Scratch scratch;
    auto d = startedOutput(SVGDisplayFile::PNG, scratch.file("out/"), 8, 8);
    ASSERT_TRUE(present(*d, 42, quadrants));
    const std::string path = scratch.file("out/00000000-00000042.png");
    // pngcheck is an extra judge: where it isn't installed the test goes on with ImageMagick
    // alone.
    if (run("command -v pngcheck")) {
        EXPECT_TRUE(run("pngcheck -q '" + path + "'"));
    }
    int w = 0, h = 0;
    const std::vector<unsigned char> rgba = svg::testing::imageMagickRGBA(path, w, h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 8);
    // Checked with ASSERT because the loop below indexes the vector up to its last byte, 8 × 8 × 4
    // = 256 in all.
    ASSERT_EQ(rgba.size(), 8u * 8 * 4);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            // The decoded picture has no padding between rows, so the offset uses the width and
            // not a stride.
            const unsigned char* p = rgba.data() + (y * 8 + x) * 4;
            const Pixel c = quadrants(x, y);
            EXPECT_EQ(p[0], c.r) << x << "," << y;
            EXPECT_EQ(p[1], c.g) << x << "," << y;
            EXPECT_EQ(p[2], c.b) << x << "," << y;
            EXPECT_EQ(p[3], 255) << x << "," << y;
        }
}

// The document time starts at 0 again with each document the player opens: the running number
// keeps the frames of the document before.
TEST(SVGDisplayFileTest, filesAreNamedAfterTheirRunningNumberAndDocumentTimeInMillisecondsWithAtLeastEightDigits)
{
    Scratch scratch;
    auto d = startedOutput(SVGDisplayFile::PNG, scratch.file("names/"), 2, 2);
    // 123456789 has nine digits and must not be cut to eight. The second 0 would overwrite the
    // first frame if the name came from the document time alone.
    for (int64_t ms : {int64_t(0), int64_t(1500), int64_t(123456789), int64_t(0)})
        ASSERT_TRUE(present(*d, ms, red));
    for (const char* name : {"00000000-00000000.png", "00000001-00001500.png", "00000002-123456789.png",
                             "00000003-00000000.png"})
        EXPECT_TRUE(std::filesystem::exists(scratch.file(std::string("names/") + name))) << name;
    // A new prefix starts the numbers again.
    d->setBase(scratch.file("names/again-"));
    // The base is a plain prefix, put in front of the number as it is: "again-" becomes part of
    // the file name and not a folder.
    ASSERT_TRUE(present(*d, 20, red));
    EXPECT_TRUE(std::filesystem::exists(scratch.file("names/again-00000000-00000020.png")));
}

TEST(SVGDisplayFileTest, aShorterFrameLeavesNoTailOfTheOlderFileAndTheBufferBoundsTheRegion)
{
    Scratch scratch;
    auto d = startedOutput(SVGDisplayFile::PPM, scratch.file("out/"), 4, 2);
    ASSERT_TRUE(present(*d, 7, red));
    // The header "P6\n4 2\n255\n" takes 11 bytes and the pixels 4 × 2 × 3 = 24, so the file has
    // 35. The checks below count the same way.
    EXPECT_EQ(fileText(scratch.file("out/00000000-00000007.ppm")).size(), 11u + 4 * 2 * 3);
    bool changed = false;
    // A smaller region on the same buffer: the frame shrinks to it.
    d->configure(2, 2, false, 3, 1.0, svg::sRGB, *svg::DisplayInfo::makeSDR(), changed);
    // Same document time as the frame before, yet a new file, since the running number has moved
    // on to 1.
    ASSERT_TRUE(present(*d, 7, red));
    EXPECT_EQ(fileText(scratch.file("out/00000001-00000007.ppm")).size(), 11u + 2 * 2 * 3);
    // A larger region than the buffer holds: only what the buffer has is written.
    d->configure(8, 8, false, 3, 1.0, svg::sRGB, *svg::DisplayInfo::makeSDR(), changed);
    ASSERT_TRUE(present(*d, 8, red));
    // The header must give the 4 × 2 that was written and not the 8 × 8 asked for, or a reader
    // would expect 192 bytes of pixels and find 24.
    EXPECT_EQ(fileText(scratch.file("out/00000002-00000008.ppm")).substr(0, 11), "P6\n4 2\n255\n");
    EXPECT_EQ(fileText(scratch.file("out/00000002-00000008.ppm")).size(), 11u + 4 * 2 * 3);
    // A restart takes the new size; the old buffer goes before its device.
    ASSERT_TRUE(d->startDisplay());
    // The number goes on to 3: neither configure() nor a restart sets it back, only a new base or
    // a new output does in these tests.
    ASSERT_TRUE(present(*d, 9, red));
    EXPECT_EQ(fileText(scratch.file("out/00000003-00000009.ppm")).substr(0, 11), "P6\n8 8\n255\n");
    d->releaseDisplay();
    // With the display released there is no buffer to hand out, and getBuffer() says so with null.
    EXPECT_EQ(d->getSwapChain()->getBuffer(), nullptr);
    // A later run into the same folder names its frames from 0 again: a shorter frame written
    // over an older file keeps no tail of it.
    auto later = startedOutput(SVGDisplayFile::PPM, scratch.file("out/"), 2, 2);
    // Frame 0 at 7 ms was left by the first output with 35 bytes; this one needs 11 + 2 × 2 × 3 =
    // 23. A file opened without truncation would still be 35 long.
    ASSERT_TRUE(present(*later, 7, red));
    EXPECT_EQ(fileText(scratch.file("out/00000000-00000007.ppm")).size(), 11u + 2 * 2 * 3);
}

TEST(SVGDisplayFileTest, aFrameThatCannotBeWrittenIsReportedAsAFailedPresentation)
{
    for (auto type : {SVGDisplayFile::PPM, SVGDisplayFile::PNG, SVGDisplayFile::PNGCheck}) {
        Scratch scratch;
        // A plain file where the folder should be: neither it nor anything below can be made.
        std::ofstream(scratch.file("plain")) << "x";
        // Installed before the output is made, so that messages from its construction and start
        // are caught as well as those of the write.
        LogCapture log(SVGDisplay::loggerName(SVGDisplay::File));
        // startedOutput() expects the start to succeed even here: the unusable folder shows only
        // when a frame is queued.
        auto d = startedOutput(type, scratch.file("plain/frames/"), 2, 2);
        EXPECT_FALSE(present(*d, 0, red)) << type;
        EXPECT_FALSE(log.text().empty()) << type;
        EXPECT_EQ(d->getSwapChain()->freeCount(), 1u) << type; // the buffer is kept for the next frame
    }
}

TEST(SVGDisplayFileTest, comparisonWritesMissingReferencesAndRewritesOnlyFramesThatDiffer)
{
    Scratch scratch;
    // In this mode the file is named after the document time alone, 00000001.png for 1 ms.
    // Presenting the same time again therefore meets the same reference, which the whole test
    // relies on.
    auto d = startedOutput(SVGDisplayFile::PNGCheck, scratch.file("ref/"), 16, 16);
    d->setBase(scratch.file("ref/"));
    ASSERT_TRUE(present(*d, 1, quadrants)); // no reference yet: written
    ASSERT_TRUE(present(*d, 1, quadrants)); // same frame
    bool passed = false;
    // -1 stands for a missing reference and 0 for a match. Neither counts as a failure, so a first
    // run that only creates references passes.
    EXPECT_EQ(results(*d, passed), (std::vector<int32_t>{-1, 0}));
    EXPECT_TRUE(passed);

    // One channel of one pixel 10 off: 100 over 256 pixels rounds down to 0, no rewrite.
    auto nearly = [](uint32_t x, uint32_t y) {
        Pixel p = quadrants(x, y);
        if (x == 0 && y == 0)
            p.g = 10;
        return p;
    };
    // The reference's write time is taken before the frame is presented; finding it unchanged
    // afterwards shows that the file was left alone, which a comparison of contents would not
    // prove.
    const auto before = std::filesystem::last_write_time(scratch.file("ref/00000001.png"));
    ASSERT_TRUE(present(*d, 1, nearly));
    // The score is built from squared channel differences, divided by the pixel count in whole
    // numbers: 10 × 10 = 100, and 100 / 256 gives 0.
    EXPECT_EQ(results(*d, passed).back(), 0);
    EXPECT_TRUE(passed);
    EXPECT_EQ(std::filesystem::last_write_time(scratch.file("ref/00000001.png")), before);

    // Every pixel one step off in one channel: 1, the reference is rewritten with this frame.
    auto shifted = [](uint32_t x, uint32_t y) {
        Pixel p = quadrants(x, y);
        // 255 steps down, since adding 1 would wrap to 0 and make a difference of 255 instead of
        // 1. With one step everywhere the score is 256 × 1 / 256 = 1, the smallest that fails.
        p.b = static_cast<unsigned char>(p.b == 255 ? 254 : p.b + 1);
        return p;
    };
    ASSERT_TRUE(present(*d, 1, shifted));
    EXPECT_EQ(results(*d, passed).back(), 1);
    EXPECT_FALSE(passed);
    ASSERT_TRUE(present(*d, 1, shifted)); // the rewritten reference now matches
    // Only the newest result is looked at, as the failed frame before it stays in the list.
    EXPECT_EQ(results(*d, passed).back(), 0);

    // A reference of another size: -2, rewritten at the frame's size.
    d->setBase(scratch.file("ref/"));
    // Setting the base drops the earlier results, the failed one included, and an empty list
    // counts as passed.
    EXPECT_TRUE(results(*d, passed).empty());
    EXPECT_TRUE(passed);
    ASSERT_TRUE(run("convert -size 3x5 xc:red 'PNG32:" + scratch.file("ref/00000002.png") + "'"));
    ASSERT_TRUE(present(*d, 2, quadrants));
    EXPECT_EQ(results(*d, passed).back(), -2);
    EXPECT_FALSE(passed);
    // ImageMagick reads the size from the file, so this shows the reference was really replaced
    // and not just reported as different.
    EXPECT_EQ(capture("identify -format '%w %h' '" + scratch.file("ref/00000002.png") + "'"), "16 16");
}

// One way of storing a reference. The frame is the same in each case of a colour kind, and only
// the PNG encoding differs.
struct ReferenceKind {
    const char* name;
    // The string opens a single quote that the test closes after the path: "'PNG24:" turns into
    // 'PNG24:<path>' in the shell command.
    const char* convert; // ImageMagick options and output prefix for the reference
    bool grey;
};

class SVGDisplayFileReferenceTest : public ::testing::TestWithParam<ReferenceKind> {};

// The output's own PNG is re-encoded by ImageMagick and then used as the reference for the same
// frame, so a nonzero result points at how that kind of PNG is decoded.
TEST_P(SVGDisplayFileReferenceTest, aReferenceOfAnyPNGKindMatchesTheFrameItShows)
{
    const ReferenceKind& k = GetParam();
    Scratch scratch;
    // A grey reference can't hold the coloured tiles, so the grey kinds compare a grey frame.
    auto colour = k.grey ? greys : quadrants;
    {
        auto writer = startedOutput(SVGDisplayFile::PNG, scratch.file("w/"), 8, 8);
        ASSERT_TRUE(present(*writer, 5, colour));
    }
    // The folder has to exist before convert runs; the output that would write into it is only
    // made further down.
    std::filesystem::create_directories(scratch.file("ref"));
    ASSERT_TRUE(run(std::string("convert '") + scratch.file("w/00000000-00000005.png") + "' " + k.convert +
                    scratch.file("ref/00000005.png") + "'"))
        << k.name;
    auto d = startedOutput(SVGDisplayFile::PNGCheck, scratch.file("ref/"), 8, 8);
    d->setBase(scratch.file("ref/"));
    ASSERT_TRUE(present(*d, 5, colour));
    bool passed = false;
    // The exact 0 also proves that the reference was found: under another name the result would be
    // -1, which passes too.
    EXPECT_EQ(results(*d, passed), (std::vector<int32_t>{0})) << k.name;
    EXPECT_TRUE(passed) << k.name;
}

// The generator at the end turns each name into the test's suffix, so names must be unique and
// made of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Kinds, SVGDisplayFileReferenceTest,
                         ::testing::Values(ReferenceKind{"rgb", "'PNG24:", false},
                                           ReferenceKind{"rgb16", "-depth 16 'PNG48:", false},
                                           ReferenceKind{"rgba16", "-depth 16 'PNG64:", false},
                                           ReferenceKind{"palette", "'PNG8:", false},
                                           ReferenceKind{"interlaced", "-interlace PNG 'PNG24:", false},
                                           ReferenceKind{"grey", "-colorspace Gray -define png:color-type=0 'PNG:",
                                                         true},
                                           ReferenceKind{"greyAlpha",
                                                         "-colorspace Gray -define png:color-type=4 'PNG:", true}),
                         [](const ::testing::TestParamInfo<ReferenceKind>& info) { return info.param.name; });

TEST(SVGDisplayFileTest, aDamagedReferenceIsAFailedFrameAndIsLogged)
{
    Scratch scratch;
    auto d = startedOutput(SVGDisplayFile::PNGCheck, scratch.file("ref/"), 2, 2);
    d->setBase(scratch.file("ref/"));
    // The eight signature bytes are correct and what follows is no valid chunk, so looking at the
    // signature alone would not reveal the damage.
    std::ofstream(scratch.file("ref/00000003.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n-not-a-png";
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::File));
    EXPECT_FALSE(present(*d, 3, red));
    EXPECT_NE(log.text().find("failed reading PNG"), std::string::npos) << log.text();
    bool passed = false;
    // A reference that can't be read adds no result at all. The failure is told by queueBuffer()
    // returning false, and getResults() has nothing to show for this frame.
    EXPECT_TRUE(results(*d, passed).empty());
}

TEST(PNGCompareTest, theImageIsOnlyReadOnceItsSizeMatches)
{
    Scratch scratch;
    ASSERT_TRUE(run("convert -size 4000x3000 xc:blue 'PNG24:" + scratch.file("big.png") + "'"));
    FILE* f = std::fopen(scratch.file("big.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The frame is a single pixel of 4 bytes. A comparison that went by the reference's size would
    // run far beyond it.
    const unsigned char pixel[4] = {255, 0, 0, 255};
    const char* error = nullptr;
    const PNGComparison c = comparePNG(f, pixel, 1, 1, 4, error);
    std::fclose(f);
    EXPECT_EQ(error, nullptr);
    // A different size is a finished comparison with its own status, not an error: completed is
    // true, error stays null, and the sum of -1 says that no pixels were compared.
    EXPECT_TRUE(c.completed);
    EXPECT_EQ(c.status, PNGComparison::SizeMismatch);
    EXPECT_EQ(c.sum, -1);
}

TEST(PNGCompareTest, onlyThePixelsAreReadAndAnOverlongChunkIsAnError)
{
    // A 4 x 3 grey frame; the stored file carries a text chunk, once of its true length (skipped
    // unread) and once claiming a gigabyte, which libpng would otherwise allocate.
    Scratch scratch;
    ASSERT_TRUE(run("convert -size 4x3 xc:'rgb(60,60,60)' 'PNG24:" + scratch.file("grey.png") + "'"));
    std::ifstream in(scratch.file("grey.png"), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk: 4 for the length, 4 for
    // the type, 13 of data and 4 for the CRC. The text chunk goes in right after them, as IHDR
    // must come first.
    ASSERT_GT(png.size(), 33u);
    auto withText = [&](uint32_t declared) {
        std::string body = std::string("tEXt") + "Comment" + '\0' + "made by hand";
        // PNG stores its numbers with the highest byte first, hence the shifts 24, 16, 8, 0.
        std::string chunk;
        // PNG stores its numbers with the highest byte first, hence the shifts 24, 16, 8, 0.
        for (int s = 24; s >= 0; s -= 8)
            chunk += char(declared >> s);
        // The CRC covers type and data but not the length. It is therefore right in both cases,
        // and the declared length is the only thing that differs between them.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        chunk += body;
        for (int s = 24; s >= 0; s -= 8)
            chunk += char(crc >> s);
        return png.substr(0, 33) + chunk + png.substr(33);
    };
    std::vector<unsigned char> frame(4 * 4 * 3);
    for (size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = frame[i + 1] = frame[i + 2] = 60;
        frame[i + 3] = 255;
    }
    const struct {
        // The true length counts the keyword, its terminating zero and the text: 7 + 1 + 12 = 20.
        // The four type bytes aren't part of it.
        uint32_t declared;
        bool completed;
    } cases[] = {{uint32_t(std::string("Comment").size() + 1 + std::string("made by hand").size()), true},
                 {0x40012574u, false}};
    for (const auto& c : cases) {
        // fmemopen() reads straight from this string, so it must stay alive and unchanged until
        // the fclose().
        std::string bytes = withText(c.declared);
        FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(f, nullptr);
        const char* error = nullptr;
        // The frame's rows are 4 pixels of 4 bytes, which gives the stride of 16.
        const PNGComparison r = comparePNG(f, frame.data(), 4, 3, 16, error);
        std::fclose(f);
        EXPECT_EQ(r.completed, c.completed) << c.declared;
        // Status and sum are only looked at after a completed comparison; otherwise the error text
        // is what counts.
        if (c.completed) {
            EXPECT_EQ(r.status, PNGComparison::Equal) << c.declared;
            EXPECT_EQ(r.sum, 0) << c.declared;
        } else {
            EXPECT_STREQ(error, "failed reading PNG");
        }
    }
}

// The half-float modes: frames of half floats drawn by the raster, written as the sRGB frame.
TEST(SVGDisplayFileTest, halfFloatModesWriteTheSRGBFrameTheyShow)
{
    bool sse2, sse3, ssse3, sse41, sse42, avx, avx2 = false, f16c = false;
    get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &avx2, &f16c);
    if (!(avx2 && f16c))
        GTEST_SKIP() << "the half-float modes need AVX2 and F16C";
    // Both flags are globals that other tests in the process read too, so their values are kept
    // and put back after the loop.
    const bool savedAVX2 = gs_bHasAVX2, savedF16C = gs_bHasF16C;
    gs_bHasAVX2 = gs_bHasF16C = true;
    for (svg::RenderingMode mode : {svg::DisplayP3, svg::Rec2020, svg::scRGB}) {
        Scratch scratch;
        svg::ColorSpec::setRenderingMode(mode, svg::Gamma, 400);
        // startedOutput() isn't used because it configures sRGB; the mode given to configure() has
        // to be the one just set for the colours.
        auto d = std::make_unique<SVGDisplayFile>(SVGDisplayFile::PPM, scratch.file("out/"));
        bool changed = false;
        d->configure(5, 2, false, 3, 1.0, mode, *svg::DisplayInfo::makeSDR(), changed);
        ASSERT_TRUE(d->startDisplay());
        std::unique_ptr<FrameBuffer2> frame = d->getBuffer();
        auto* raw = dynamic_cast<FrameBufferRaw*>(frame.get());
        ASSERT_TRUE(raw && raw->paintCtx && *raw->paintCtx) << mode;
        // Four channels of 16 bits each make 8 bytes a pixel, twice the size of the sRGB buffer's
        // pixels.
        EXPECT_EQ(raw->bytesPerPixel, 8u);
        // The width of 5 is rounded up to 8 pixels, and 8 × 8 bytes make 64.
        EXPECT_EQ(raw->stride, 64u); // 5 pixels in whole blocks of 4
        raw->paintCtx->fillSolidRect(0, 0, 5, 2, svg::PaintServer(svg::ColorSpec::from(0xC86432)), 1, "",
                                     svg::Properties::SrcOver);
        // The drawing has to be finished before the frame is queued, since the file is written
        // from the buffer's pixels.
        ASSERT_EQ(raw->paintCtx->flushBlocking(), 0);
        ASSERT_TRUE(d->getSwapChain()->queueBuffer(std::move(frame)));
        const std::string ppm = fileText(scratch.file("out/00000000-00000000.ppm"));
        const std::string header = "P6\n5 2\n255\n";
        // 5 × 2 × 3 = 30 bytes: the three padding pixels of each row must not reach the file.
        ASSERT_EQ(ppm.size(), header.size() + 30) << mode;
        for (int i = 0; i < 10; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(ppm.data() + header.size() + 3 * i);
            // 0xC86432 is 200, 100, 50. One step of tolerance allows for rounding on the way into
            // the mode's half floats and back to 8 bits.
            EXPECT_NEAR(p[0], 200, 1) << mode;
            EXPECT_NEAR(p[1], 100, 1) << mode;
            EXPECT_NEAR(p[2], 50, 1) << mode;
        }
    }
    svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
    gs_bHasAVX2 = savedAVX2;
    gs_bHasF16C = savedF16C;
}

// The one buffer is painted again for every frame: the sink gets copies, each on a time line
// even when the renderer gave it no time on a screen.
TEST(SVGDisplayFileTest, aCaptureSinkGetsACopyOfEachWrittenFrameWithItsTimes)
{
    Scratch scratch;
    auto d = startedOutput(SVGDisplayFile::PPM, scratch.file("out/"), 4, 2);
    // One step is 1/25 s = 40 ms, the length given to a captured frame that has no duration of its
    // own.
    d->setStep(FrameDuration(1, 25));
    EXPECT_EQ(d->capturePixelFormat(), 28) << "B, G, R, A in memory";
    KeepingSink sink;
    d->startCaptureVideoOut(&sink);
    const int64_t before = DisplayClock::system()->now();
    ASSERT_TRUE(present(*d, 0, red)); // no present time
    std::unique_ptr<FrameBuffer2> frame = d->getBuffer();
    auto* raw = dynamic_cast<FrameBufferRaw*>(frame.get());
    ASSERT_TRUE(raw && raw->pixels);
    // Overwrites the same memory that held the red frame. If the sink had been given the buffer
    // itself, its first frame would turn grey as well.
    std::memset(raw->pixels.get(), 0x40, size_t(raw->stride) * raw->height);
    frame->presentTime = 5000000000;
    frame->duration = 7000000;
    frame->documentTime = 40000000;
    ASSERT_TRUE(d->getSwapChain()->queueBuffer(std::move(frame)));
    d->stopCaptureVideoOut();
    ASSERT_TRUE(present(*d, 80, greys));
    EXPECT_TRUE(std::filesystem::exists(scratch.file("out/00000002-00000080.ppm"))) << "written without a sink too";

    // ASSERT, because the loop below indexes two frames.
    ASSERT_EQ(sink.count(), 2u) << "nothing after the sink was cleared";
    struct Expected {
        unsigned char b, g, r;
        // The red frame gets the step's 40 ms, the second keeps the 7 ms it was queued with.
        int64_t duration;
    } expected[] = {{0, 0, 255, 40000000}, {0x40, 0x40, 0x40, 7000000}};
    for (size_t i = 0; i < 2; ++i) {
        auto* mem = dynamic_cast<svg::RawFrameMemory*>(sink.frames[i].get());
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(mem->width, 4u);
        EXPECT_EQ(mem->height, 2u);
        EXPECT_EQ(mem->endTime - mem->startTime, expected[i].duration) << i;
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                const unsigned char* p = mem->data + y * mem->stride + 4 * x;
                ASSERT_EQ(p[0], expected[i].b) << i;
                ASSERT_EQ(p[1], expected[i].g) << i;
                ASSERT_EQ(p[2], expected[i].r) << i;
            }
    }
    EXPECT_GE(sink.frames[0]->startTime, before) << "shown when written";
    EXPECT_EQ(sink.frames[1]->startTime, 5000000000);
    d->releaseDisplay();
    d.reset();
    auto* first = dynamic_cast<svg::RawFrameMemory*>(sink.frames[0].get());
    // Byte 2 is the red channel of the first pixel. The output and its buffer are gone by now, and
    // only the sink still holds the frame.
    EXPECT_EQ(first->data[2], 255) << "a copy outlives the output";
}
