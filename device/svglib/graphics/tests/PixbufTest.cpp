/*
 * Tests how Pixbuf loads, checks and paints a picture. The load tests feed Pixbuf::load from an
 * accessor over bytes in memory, whose switches imitate slow, endless or failing streams, and look
 * at the bytes returned, the read requests and the log text. The setData tests make real picture
 * files with command line tools, pass them through the same accessor together with a recording
 * paint context, and check the size, alpha, orientation and surface that result. Refusals are
 * recognised by their log messages, which contain the fixed address given to the accessor.
 */
#include "device/svglib/graphics/Pixbuf.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/URI.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace st = svg::testing;
using svg::Pixbuf;

namespace {

// An accessor over bytes in memory: with or without a known length, endless or throwing on
// demand; it records the size of every read request and counts closes and gets.
class MemoryAccessor : public ResAc {
public:
    // With lengthKnown false the length fields of the base class stay as they are, and a reader
    // learns the size from eof() alone.
    MemoryAccessor(std::vector<unsigned char> bytes, bool lengthKnown)
        : ResAc(nullptr, TYPE_DATA, URI::fromString("http://media.example/pic.png"), URI(), 0),
          m_aBytes(std::move(bytes))
    {
        if (lengthKnown) {
            m_iLength = static_cast<int64_t>(m_aBytes.size());
            m_bLengthKnown = true;
        }
    }
    size_t read(void* buffer, size_t count, bool) override
    {
        // Recorded before anything can fail, so a request that throws is in the list too.
        requests.push_back(count);
        // The position is compared at the start of a read. With throwAfter 32768 a first read of
        // 32768 bytes succeeds in full and the next one throws.
        if (throwAfter >= 0 && m_iPos >= throwAfter)
            throw std::runtime_error("connection reset");
        // Delivers zeros without touching m_aBytes, which may be empty here.
        if (endless) {
            std::memset(buffer, 0, count);
            m_iPos += static_cast<int64_t>(count);
            return count;
        }
        // Unsigned subtraction, so m_iPos must not lie beyond the end; the minimum taken below
        // keeps reads within it.
        const size_t left = m_aBytes.size() - static_cast<size_t>(m_iPos);
        // The smallest of the request, the rest of the data and the chunk limit. At the end this
        // gives 0.
        const size_t n = std::min(count, std::min(left, chunk));
        std::memcpy(buffer, m_aBytes.data() + m_iPos, n);
        m_iPos += static_cast<int64_t>(n);
        return n;
    }
    // Also goes back to the start, so the accessor can be read again after a close.
    void close() override
    {
        ++closes;
        m_iPos = 0;
    }
    // Takes the offset as an absolute position, whatever origin is passed.
    int64_t seek(int64_t offset, Seek) override { return m_iPos = offset; }
    bool hasChanged(GetType, size_t) override { return false; }
    // Clears the forced end but leaves the position alone.
    bool get(GetType) override
    {
        ++gets;
        m_bAtEnd = false;
        return true;
    }
    // Reports success without moving the position.
    size_t skip(size_t count) override { return count; }
    // m_bAtEnd wins over everything else: it reports the end even with bytes left or on an endless
    // stream.
    bool eof() const override
    {
        return m_bAtEnd || (!endless && static_cast<size_t>(m_iPos) >= m_aBytes.size());
    }

    std::vector<size_t> requests;
    int closes = 0;
    int gets = 0;
    bool endless = false;
    // Byte position from which reads throw; a negative value turns this off.
    int64_t throwAfter = -1;
    // Most bytes one read hands out, to imitate a slow connection; the default sets no limit.
    size_t chunk = SIZE_MAX;
    bool m_bAtEnd = false;

private:
    std::vector<unsigned char> m_aBytes;
};

TEST(PixbufLoadTest, acceptsExactlySixtyFourMebibytesOfKnownLengthAndRefusesOneByteMore)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    auto exact = std::make_shared<MemoryAccessor>(std::vector<unsigned char>(Pixbuf::kMaxFileSize, 7), true);
    EXPECT_EQ(Pixbuf::load(exact, nullptr).size(), size_t(Pixbuf::kMaxFileSize));
    EXPECT_EQ(exact->closes, 1);
    auto over = std::make_shared<MemoryAccessor>(std::vector<unsigned char>(Pixbuf::kMaxFileSize + 1, 7), true);
    EXPECT_TRUE(Pixbuf::load(over, nullptr).empty());
    EXPECT_EQ(over->closes, 1);
    // The known length is enough to refuse the file, so not a single read is made, yet the
    // accessor is closed all the same.
    EXPECT_TRUE(over->requests.empty());
    EXPECT_NE(capture.text().find("Cannot decode image resource (file larger than 67108864): "
                                  "http://media.example/pic.png"),
              std::string::npos)
        << capture.text();
}

TEST(PixbufLoadTest, aStreamOfUnknownLengthGrowsItsBufferByDoubling)
{
    std::vector<unsigned char> bytes(100000);
    // 7 is odd, so the low byte runs through all 256 values before it repeats. Blocks that were
    // lost or copied to a wrong place would show, which a constant fill would hide.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    auto acc = std::make_shared<MemoryAccessor>(bytes, false);
    // After 32768 + 32768 bytes the last request finds 34464 left of the 65536 it asks for. eof()
    // is then true, so no fourth request follows.
    EXPECT_EQ(Pixbuf::load(acc, nullptr), bytes);
    // 32 KiB, then the free halves of 64 KiB and 128 KiB.
    EXPECT_EQ(acc->requests, (std::vector<size_t>{32768, 32768, 65536}));
    // Short reads of a slow stream come out the same.
    auto slow = std::make_shared<MemoryAccessor>(bytes, false);
    slow->chunk = 1000;
    EXPECT_EQ(Pixbuf::load(slow, nullptr), bytes);
}

TEST(PixbufLoadTest, anEndlessStreamStopsAtTheCapWithTheTooLargeMessage)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    auto acc = std::make_shared<MemoryAccessor>(std::vector<unsigned char>(), false);
    acc->endless = true;
    // No length is announced and the end never comes, so the cap is what stops the loop. The bytes
    // read until then are thrown away.
    EXPECT_TRUE(Pixbuf::load(acc, nullptr).empty());
    EXPECT_EQ(acc->closes, 1);
    EXPECT_NE(capture.text().find("Cannot decode image resource (file larger than 67108864)"), std::string::npos);
    // Exactly 64 MiB that then ends is accepted.
    auto exact = std::make_shared<MemoryAccessor>(std::vector<unsigned char>(Pixbuf::kMaxFileSize, 1), false);
    EXPECT_EQ(Pixbuf::load(exact, nullptr).size(), size_t(Pixbuf::kMaxFileSize));
}

TEST(PixbufLoadTest, aReadExceptionIsReportedAndClosesTheAccessor)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    auto acc = std::make_shared<MemoryAccessor>(std::vector<unsigned char>(50000, 1), false);
    // The first block arrives and the second request throws. The exception must not leave load,
    // and the 32768 bytes already read must not be returned as a picture.
    acc->throwAfter = 32768;
    EXPECT_TRUE(Pixbuf::load(acc, nullptr).empty());
    EXPECT_EQ(acc->closes, 1);
    EXPECT_NE(capture.text().find("Cannot decode image resource 'http://media.example/pic.png': connection reset"),
              std::string::npos)
        << capture.text();
}

TEST(PixbufLoadTest, anAccessorAtItsEndIsAskedForTheResourceAgain)
{
    auto acc = std::make_shared<MemoryAccessor>(std::vector<unsigned char>(10, 3), true);
    // The end is reported although the position is 0 and all ten bytes are there. load has to call
    // get(), which clears the flag, or it would return nothing.
    acc->m_bAtEnd = true;
    EXPECT_EQ(Pixbuf::load(acc, nullptr).size(), 10u);
    EXPECT_EQ(acc->gets, 1);
}

TEST(PixbufLoadTest, theMediaAlertHookReceivesTheContainer)
{
    static svg::Container* seen = nullptr;
    static std::string text;
    // The lambda captures nothing, so what it receives goes into the two static variables.
    Pixbuf::ms_pfnMediaAlert = [](svg::Container* c, const std::string& t) {
        seen = c;
        text = t;
    };
    auto acc = std::make_shared<MemoryAccessor>(std::vector<unsigned char>(Pixbuf::kMaxFileSize + 1, 0), true);
    // An arbitrary address that is compared and never followed; there is no container behind it.
    auto* container = reinterpret_cast<svg::Container*>(0x1234);
    Pixbuf::load(acc, container);
    // The hook is shared by all bitmaps, so it is taken out before the results are checked.
    Pixbuf::ms_pfnMediaAlert = nullptr;
    EXPECT_EQ(seen, container);
    EXPECT_NE(text.find("file larger than"), std::string::npos);
}

// Pictures made on first use: ctest runs each test in a process of its own.
class PixbufSetDataTest : public ::testing::Test {
protected:
    // Made on the first call and kept until the process ends, so the files of one test share a
    // directory.
    static st::ScratchDir& dir()
    {
        static st::ScratchDir d("pixbuf");
        return d;
    }
    // Returns the path of a fixture and makes the picture first if it does not exist yet. An
    // unknown name leaves the command empty and is reported like a command that fails; the path is
    // returned even then, and the test goes on with a failure recorded.
    static std::string file(const std::string& name)
    {
        const std::string out = dir().file(name);
        if (std::ifstream(out).good())
            return out;
        // The quotes protect the path from the shell, which works as long as the path itself has
        // no single quote.
        const std::string q = "'" + out + "'";
        std::string cmd;
        if (name == "small.png")
            cmd = "convert -size 40x30 xc:'#336699' " + q;
        else if (name == "alpha.png")
            cmd = "convert -size 40x30 xc:'#336699' -alpha set -channel A -fx 0.5 +channel " + q;
        else if (name == "big.jpg")
            cmd = "python3 -c \"import sys; sys.stdout.buffer.write(b'P5 5000 4000 255\\n' + bytes([128]) * "
                  "20000000)\" | cjpeg -quality 50 -outfile " + q;
        else if (name == "anim.gif")
            cmd = "convert -size 40x30 xc:red -delay 10 -size 40x30 xc:blue " + q;
        else if (name == "pic.bmp")
            cmd = "convert -size 40x30 xc:red BMP3:" + q;
        else if (name == "rot.jpg")
            cmd = "convert -size 40x30 xc:gray -quality 90 " + q + " && exiftool -q -overwrite_original "
                  "-Orientation#=6 " + q;
        if (cmd.empty() || !st::run(cmd))
            ADD_FAILURE() << "fixture " << name << " could not be made";
        return out;
    }
    // The address is the fixed one of MemoryAccessor, not the name of the fixture, so log messages
    // speak of pic.png even for anim.gif.
    static std::shared_ptr<MemoryAccessor> accessor(const std::string& name)
    {
        return std::make_shared<MemoryAccessor>(st::readFile(file(name)), true);
    }
};

TEST_F(PixbufSetDataTest, preparesAPictureWithItsSizeAlphaAndOrientation)
{
    st::TestDevice device(1920, 1080, svg::sRGB);
    svg::RecordingPaintCtx ctx(1920, 1080, svg::SurfaceARGB, 0, 0, &device);
    Pixbuf p;
    // 1 is the upright orientation, and an empty bitmap reports it too.
    EXPECT_EQ(p.getOrientation(), 1);
    ASSERT_TRUE(p.setData(nullptr, &ctx, accessor("alpha.png"), ""));
    EXPECT_EQ(p.getWidth(), 40);
    EXPECT_EQ(p.getHeight(), 30);
    EXPECT_TRUE(p.hasAlpha());
    EXPECT_FALSE(p.isWideColor());
    ASSERT_TRUE(p.getSurface());
    EXPECT_EQ(p.getSurface()->getCodec(), QOV_CODEC_PNG);
    // The declared type does not match the data, and the JPEG is still read with its orientation:
    // the bytes decide. Loading into the same bitmap also has to replace the alpha flag of the
    // picture before.
    ASSERT_TRUE(p.setData(nullptr, &ctx, accessor("rot.jpg"), "image/png"));
    EXPECT_EQ(p.getOrientation(), 6);
    EXPECT_EQ(p.getWidth(), 40); // the stored size: owners swap for 5 to 8
    EXPECT_FALSE(p.hasAlpha());
}

TEST_F(PixbufSetDataTest, refusesGifAndBmpAsUnsupportedAndLeavesTheBitmapEmpty)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    st::TestDevice device(1920, 1080, svg::sRGB);
    svg::RecordingPaintCtx ctx(100, 100, svg::SurfaceARGB, 0, 0, &device);
    Pixbuf p;
    // A good picture goes in first, so the checks below prove that a refusal removes it instead of
    // leaving the old surface in place.
    ASSERT_TRUE(p.setData(nullptr, &ctx, accessor("small.png"), ""));
    for (const char* name : {"anim.gif", "pic.bmp"}) {
        EXPECT_FALSE(p.setData(nullptr, &ctx, accessor(name), "")) << name;
        EXPECT_EQ(p.getSurface(), nullptr);
        EXPECT_EQ(p.getWidth(), 0);
    }
    EXPECT_NE(capture.text().find("Unsupported image resource (Unsupported image format): "
                                  "http://media.example/pic.png"),
              std::string::npos)
        << capture.text();
}

TEST_F(PixbufSetDataTest, thePixelCapFollowsTheRootContextsOutput)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    st::TestDevice hd(1920, 1080, svg::sRGB);
    svg::RecordingPaintCtx hdCtx(100, 100, svg::SurfaceARGB, 0, 0, &hd);
    Pixbuf p;
    // 5000 × 4000 is 20 million pixels, too much for an output of 1920 × 1080 and accepted further
    // down for one of 7680 × 4320.
    EXPECT_FALSE(p.setData(nullptr, &hdCtx, accessor("big.jpg"), ""));
    EXPECT_NE(capture.text().find("Image resource too large (5000x4000): http://media.example/pic.png"),
              std::string::npos)
        << capture.text();
    st::TestDevice uhd(7680, 4320, svg::sRGB);
    svg::RecordingPaintCtx root(7680, 4320, svg::SurfaceARGB, 0, 0, &uhd);
    // A small similar context of the big output: the root's output decides.
    std::unique_ptr<svg::PaintCtx> similar(root.createSimilar(svg::PaintCtx::Usage(0), 100, 100, svg::SurfaceARGB, 0, 0));
    ASSERT_TRUE(similar);
    EXPECT_EQ(similar->getRoot(), &root);
    EXPECT_TRUE(p.setData(nullptr, similar.get(), accessor("big.jpg"), ""));
    EXPECT_EQ(p.getWidth(), 5000);
}

TEST_F(PixbufSetDataTest, aProductBeyondThirtyTwoBitsIsRefusedNotWrapped)
{
    // A real JPEG whose frame header claims 65500 × 65500 (4.29e9 pixels; wraps in 32 bits).
    std::vector<unsigned char> bytes = st::readFile(file("rot.jpg"));
    // Starts behind the two bytes of the start marker and looks for a baseline frame header. The
    // loop condition keeps the bytes written below inside the data.
    for (size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            // Behind the marker (2 bytes), the length (2) and the precision (1) come the height at
            // i + 5 and the width at i + 7, high byte first. 0xFFDC is 65500.
            bytes[i + 5] = bytes[i + 7] = 0xFF;
            bytes[i + 6] = bytes[i + 8] = 0xDC;
            break;
        }
    LogCapture capture(svg::loggerName(svg::MEDIA));
    st::TestDevice uhd(7680, 4320, svg::sRGB);
    svg::RecordingPaintCtx ctx(100, 100, svg::SurfaceARGB, 0, 0, &uhd);
    Pixbuf p;
    // 65500 × 65500 is 4290250000, which a signed 32-bit number would hold as -4717296, below any
    // cap.
    EXPECT_FALSE(p.setData(nullptr, &ctx, std::make_shared<MemoryAccessor>(bytes, true), ""));
    EXPECT_NE(capture.text().find("Image resource too large (65500x65500)"), std::string::npos) << capture.text();
}

TEST_F(PixbufSetDataTest, aFileNameLoadsThroughAFileAccessor)
{
    st::TestDevice device(1920, 1080, svg::sRGB);
    svg::RecordingPaintCtx ctx(100, 100, svg::SurfaceARGB, 0, 0, &device);
    Pixbuf p;
    EXPECT_TRUE(p.setData(&ctx, file("small.png")));
    EXPECT_EQ(p.getWidth(), 40);
    // A missing file counts as a failed load, so the picture loaded just before has to be gone
    // afterwards.
    EXPECT_FALSE(p.setData(&ctx, dir().file("missing.png")));
    EXPECT_EQ(p.getSurface(), nullptr);
}

TEST_F(PixbufSetDataTest, paintDrawsTheSurfaceAndAnEmptyBitmapNothing)
{
    // Replaces the maker of bitmaps with one that fills in type and size but has no pixels, which
    // is enough for a context that records its calls.
    svg::SoftRasterSurface::setBitmapMaker(
        [](svg::RenderingMode, svg::SurfaceType type, int w, int h, unsigned char*, int, bool) {
            auto s = std::make_shared<svg::Surface>();
            s->surfaceType = type;
            s->width = w;
            s->height = h;
            return s;
        });
    st::TestDevice device(1920, 1080, svg::sRGB);
    svg::RecordingPaintCtx ctx(200, 200, svg::SurfaceARGB, 0, 0, &device);
    Pixbuf p;
    svg::vector<svg::Region> clips;
    // Nothing is loaded yet, so the context must not receive a call.
    p.paint(&ctx, svg::Matrix(), 1.0f, clips);
    EXPECT_TRUE(ctx.calls().empty());
    ASSERT_TRUE(p.setData(nullptr, &ctx, accessor("small.png"), ""));
    svg::Matrix m;
    m.e = 10;
    m.f = 20;
    p.paint(&ctx, m, 0.5f, clips);
    ASSERT_EQ(ctx.calls().size(), 1u);
    EXPECT_EQ(ctx.calls()[0].op, "fillSurface");
    // The rectangle is given by its edges: moving 40 × 30 by (10, 20) puts the right edge at 10 +
    // 40 = 50 and the bottom edge at 20 + 30 = 50.
    EXPECT_EQ(ctx.calls()[0].rect, (svg::Region{10, 20, 50, 50}));
    EXPECT_FLOAT_EQ(ctx.calls()[0].opacity, 0.5f);
    // The maker is set through a static function and would outlive this test, so it is taken out
    // again.
    svg::SoftRasterSurface::setBitmapMaker(nullptr);
}

TEST_F(PixbufSetDataTest, clearEmptiesButKeepsTheWideFlagAndTheOpaqueHint)
{
    st::TestDevice device(1920, 1080, svg::sRGB);
    svg::RecordingPaintCtx ctx(100, 100, svg::SurfaceARGB, 0, 0, &device);
    Pixbuf p;
    p.clear(); // nothing to do
    EXPECT_EQ(p.getOrientation(), 1);
    // Set before loading, because the hint belongs to the bitmap and not to a picture: it has to
    // survive both setData and clear.
    p.setNoAlpha(true);
    ASSERT_TRUE(p.setData(nullptr, &ctx, accessor("alpha.png"), ""));
    p.clear();
    EXPECT_EQ(p.getSurface(), nullptr);
    EXPECT_EQ(p.getWidth(), 0);
    EXPECT_EQ(p.getHeight(), 0);
    EXPECT_FALSE(p.hasAlpha());
    EXPECT_EQ(p.getOrientation(), 1);
    EXPECT_TRUE(p.getNoAlpha());
}

} // namespace
