/*
 * Checks the ring of picture buffers between a decoder and a renderer, using stub decoders that
 * fill a buffer with the packet's first byte, so one byte tells which picture a buffer holds. The
 * usual path is init, then setData to decode and publish at the write index, then swapBuffers,
 * showNewest or a timestamp lookup to move the read index, then a read of the raster. Further
 * tests cover how buffer types follow from the parameters and the device mode, and which class the
 * factories return for a codec. The last part runs a writer and a reader on separate threads to
 * look for torn frames.
 */
#include "device/svglib/paint/SoftVideoSurface.h"

#include "device/svglib/media/GIFVideoSurface.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/ImageDecoder.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include <memory>

using svg::Packet;
using svg::RasterSurface;
using svg::SoftVideoSurface;
using svg::testing::TestDevice;

namespace {

// Fills the whole buffer with the packet's first byte and counts its calls.
class FillSurface : public SoftVideoSurface {
public:
    explicit FillSurface(QOVCodecType codec) : SoftVideoSurface(codec, "fill") {}
    bool decode(const Packet* packet, int, unsigned char* pixels, int stride) override
    {
        ++decodes;
        // A null or empty packet is the tests' way to make a decode fail on demand.
        if (!packet || packet->size == 0)
            return false;
        // Stride times height covers the padding at the row ends as well.
        std::memset(pixels, packet->data[0], size_t(stride) * getHeight());
        return true;
    }
    int decodes = 0;
};

// A picture whose coded size equals its visible size. The defaults give an 8-bit RGB buffer; tests
// change the layout, or the fields afterwards, to get other buffers.
svg::VideoParams params(unsigned w = 8, unsigned h = 4, uint8_t layout = 5)
{
    svg::VideoParams p;
    p.width = p.codedWidth = w;
    p.height = p.codedHeight = h;
    p.colorsEncoding = layout;
    p.bitDepth = 0x48;
    p.transferCharacteristics = 13;
    return p;
}

// Sends a one-byte packet that points at the parameter itself, so the byte is valid only during
// this call. A test that passes no flags publishes the picture.
bool feed(SoftVideoSurface& s, unsigned char value, uint64_t timestamp, int flags = 0)
{
    const svg::ConstPacket packet(&value, 1);
    return s.setData(&packet, flags, timestamp);
}

// Gives 0 for a null raster or a failed map as well as for a blank buffer, which is why the tests
// feed values other than 0 when they check with it.
unsigned char firstByte(RasterSurface* r)
{
    unsigned char* p = nullptr;
    int stride = 0;
    return r && r->map(RasterSurface::AccessRead, p, stride) ? p[0] : 0;
}

class SoftVideoSurfaceTest : public ::testing::Test {
protected:
    // A member of the fixture, so it outlives the surfaces that the tests create on it as locals.
    TestDevice device{1920, 1080, svg::sRGB};
};

// With a single buffer the writer and the reader share index 0. No buffer ever counts as free and
// there is nothing to drop, yet a decode still succeeds and its picture can be read at once.
TEST_F(SoftVideoSurfaceTest, oneBufferNeverMovesAnIndex)
{
    FillSurface s(QOV_CODEC_JPEG);
    ASSERT_TRUE(s.init(&device, params(), 0, 0, nullptr, 0, 1, false));
    EXPECT_EQ(s.writeIndex(), 0u);
    EXPECT_EQ(s.readIndex(), 0u);
    EXPECT_TRUE(feed(s, 7, 100));
    EXPECT_EQ(s.writeIndex(), 0u);
    s.swapBuffers();
    EXPECT_EQ(s.readIndex(), 0u);
    EXPECT_FALSE(s.dropSurface());
    EXPECT_EQ(s.freeBuffers(), 0u);
    EXPECT_EQ(firstByte(s.getRasterOut(0)), 7);
}

TEST_F(SoftVideoSurfaceTest, threeBuffersWriteAheadOfTheReaderAndNeverOvertakeIt)
{
    FillSurface s(QOV_CODEC_JPEG);
    ASSERT_TRUE(s.init(&device, params(), 0, 0, nullptr, 0, 3, false));
    EXPECT_EQ(s.writeIndex(), 0u);
    // The reader starts on the last buffer, just behind the writer. The free counts here agree
    // with (3 + read - write) mod 3: (3 + 2 - 0) mod 3 is 2, and after one picture (3 + 2 - 1) mod
    // 3 is 1.
    EXPECT_EQ(s.readIndex(), 2u);
    EXPECT_EQ(s.freeBuffers(), 2u);
    EXPECT_TRUE(feed(s, 1, 1000));
    EXPECT_EQ(s.writeIndex(), 1u);
    EXPECT_EQ(s.freeBuffers(), 1u);
    s.swapBuffers();
    EXPECT_EQ(s.readIndex(), 0u);
    EXPECT_EQ(firstByte(s.getRasterOut(0)), 1);
    // The next record is the one being written: the reader stays.
    s.swapBuffers();
    EXPECT_EQ(s.readIndex(), 0u);
    // The return value is true although the reader cannot advance, unlike the single-buffer case,
    // where it is false.
    EXPECT_TRUE(s.dropSurface());
    EXPECT_EQ(s.readIndex(), 0u);
    // Streamed rasters for a ring without a reserved slot.
    EXPECT_EQ(s.rasterAt(0)->getFlags(), svg::Raster8Bit | svg::RasterStreamed);
}

// A decoder beside its reader: however many pictures are published while the reader draws the
// newest one it was handed, that buffer keeps its picture, and the reader is then handed the
// newest again.
TEST_F(SoftVideoSurfaceTest, aDecoderBesideItsReaderWritesAroundTheBufferHandedOut)
{
    FillSurface s(QOV_CODEC_H264);
    ASSERT_TRUE(s.init(&device, params(), 0, 0, nullptr, 0, 3, false));
    // Set before the first picture, so that the writer skips the buffer handed to the reader
    // instead of relying on the free count.
    s.keepShownBuffer();
    unsigned char value = 1;
    for (int round = 0; round < 4; ++round) {
        // Publishes one to four pictures before the reader looks, so the newest one is found at
        // different ring positions and also after some were passed over.
        for (int i = 0; i < 1 + round; ++i, ++value)
            ASSERT_TRUE(feed(s, value, value));
        const unsigned char newest = static_cast<unsigned char>(value - 1);
        RasterSurface* shown = s.showNewest();
        ASSERT_EQ(firstByte(shown), newest) << round;
        // Five pictures are more than the three buffers, so the writer has to go round the ring
        // and meet the shown buffer. In round 0 the reader holds picture 1 while 2 to 6 are
        // published, and its raster must still read 1.
        for (int i = 0; i < 5; ++i, ++value) {
            ASSERT_TRUE(feed(s, value, value));
            EXPECT_NE(s.writeIndex(), s.readIndex()) << round << " " << i;
        }
        EXPECT_EQ(firstByte(shown), newest) << round;
    }
    // The rounds feed 10 + 20 = 30 pictures, so the byte does not wrap and the last one is 30.
    EXPECT_EQ(firstByte(s.showNewest()), static_cast<unsigned char>(value - 1));
}

// The decode runs and reports success, but the write index and the free count stay as after init,
// so the next picture goes into the same buffer.
TEST_F(SoftVideoSurfaceTest, decodeOnlyPublishesNothing)
{
    FillSurface s(QOV_CODEC_JPEG);
    ASSERT_TRUE(s.init(&device, params(), 0, 0, nullptr, 0, 3, false));
    EXPECT_TRUE(feed(s, 9, 500, SoftVideoSurface::kDecodeOnly));
    EXPECT_EQ(s.writeIndex(), 0u);
    EXPECT_EQ(s.freeBuffers(), 2u);
}

TEST_F(SoftVideoSurfaceTest, aFailedDecodeLeavesIndicesAndTimestampsAlone)
{
    FillSurface s(QOV_CODEC_JPEG);
    ASSERT_TRUE(s.init(&device, params(), 0, 0, nullptr, 0, 3, false));
    const svg::ConstPacket empty(nullptr, 0);
    // The empty packet makes the stub return false, and setData passes that on without advancing
    // the ring.
    EXPECT_FALSE(s.setData(&empty, 0, 42));
    EXPECT_EQ(s.writeIndex(), 0u);
    EXPECT_EQ(s.freeBuffers(), 2u);
}

// Until a decode publishes a picture the buffers are blank, and the surface says so (the video
// element then shows no buffer at all).
TEST_F(SoftVideoSurfaceTest, hasPictureOnlyOnceADecodeFilledAShownBuffer)
{
    const svg::ConstPacket empty(nullptr, 0);
    struct Case {
        unsigned buffers;
        bool decodeOnlyShows; // with one buffer the decoded buffer is the shown one
    };
    // After a decode that is not published, one buffer already has a picture to show, because it
    // is written and shown in place. With three, the reader's buffer is still blank until the
    // normal feed.
    for (const Case c : {Case{1, true}, Case{3, false}}) {
        SCOPED_TRACE(c.buffers);
        FillSurface s(QOV_CODEC_JPEG);
        ASSERT_TRUE(s.init(&device, params(), 0, 0, nullptr, 0, c.buffers, false));
        EXPECT_FALSE(s.hasPicture());
        EXPECT_FALSE(s.setData(&empty, 0, 42));
        EXPECT_FALSE(s.hasPicture());
        EXPECT_TRUE(feed(s, 9, 500, SoftVideoSurface::kDecodeOnly));
        EXPECT_EQ(s.hasPicture(), c.decodeOnlyShows);
        EXPECT_TRUE(feed(s, 3, 540));
        EXPECT_TRUE(s.hasPicture());
    }
}

TEST_F(SoftVideoSurfaceTest, gifRingKeepsRecordZeroAsItsCanvas)
{
    FillSurface s(QOV_CODEC_GIF);
    ASSERT_TRUE(s.init(&device, params(8, 4, 6), 0, 0, nullptr, 0, 3, false));
    EXPECT_TRUE(s.hasReservedFirstSlot());
    // Record 0 is taken out of the rotation, so the writer starts at 1 and the reader at the last
    // record, 2.
    EXPECT_EQ(s.writeIndex(), 1u);
    EXPECT_EQ(s.readIndex(), 2u);
    EXPECT_EQ(s.freeBuffers(), 1u); // (3 + 2 - 1 - 1) mod 2
    // Frames alternate between records 1 and 2, each a copy of the canvas.
    EXPECT_TRUE(feed(s, 11, 100));
    EXPECT_EQ(s.writeIndex(), 2u);
    EXPECT_EQ(firstByte(s.rasterAt(1)), 11);
    // No swap happens between the feeds: setData takes the next picture whether or not the reader
    // has moved, so pacing is up to the caller.
    EXPECT_TRUE(feed(s, 22, 200));
    EXPECT_EQ(s.writeIndex(), 1u);
    EXPECT_EQ(firstByte(s.rasterAt(2)), 22);
    EXPECT_TRUE(feed(s, 33, 300));
    EXPECT_EQ(s.writeIndex(), 2u);
    EXPECT_EQ(firstByte(s.rasterAt(1)), 33);
    // The canvas holds the latest picture too, which makes it a tempting match for a search by
    // time; the loop below checks that the search leaves it out.
    EXPECT_EQ(firstByte(s.rasterAt(0)), 33);
    // A timestamp search never lands on the canvas.
    for (uint64_t ts : {1ull, 150ull, 250ull, 301ull, 100000ull}) {
        s.getRasterOut(0);
        s.getSurface(svg::BackendCairo, ts);
        EXPECT_NE(s.readIndex(), 0u) << ts;
    }
    // No streaming flag with a reserved slot.
    EXPECT_EQ(s.rasterAt(1)->getFlags(), svg::Raster8Bit);
}

// Setting a canvas aside needs a second buffer to show, so with one buffer a GIF behaves like the
// other codecs and writes to index 0.
TEST_F(SoftVideoSurfaceTest, gifWithOneBufferReservesNothing)
{
    FillSurface s(QOV_CODEC_GIF);
    ASSERT_TRUE(s.init(&device, params(), 0, 0, nullptr, 0, 1, false));
    EXPECT_FALSE(s.hasReservedFirstSlot());
    EXPECT_EQ(s.writeIndex(), 0u);
}

TEST_F(SoftVideoSurfaceTest, getSurfaceByTimestampPicksTheClosestFrameAndTheFirstOnTies)
{
    FillSurface s(QOV_CODEC_JPEG);
    ASSERT_TRUE(s.init(&device, params(), 0, 0, nullptr, 0, 4, false));
    // Pictures at 1000, 2000 and 3000 land in buffers 0, 1 and 2. Buffer 3 stays unfilled and must
    // not be chosen, not even for 99999.
    feed(s, 1, 1000);
    feed(s, 2, 2000);
    feed(s, 3, 3000);
    struct Case {
        uint64_t ts;
        unsigned index;
    } cases[] = {{900, 0}, {1600, 1}, {1500, 0}, {2900, 2}, {99999, 2}};
    // 1600 is 600 from the first picture and 400 from the second, so index 1 wins. 1500 is 500
    // from both, and the earlier index 0 is kept.
    for (const Case& c : cases) {
        s.getSurface(svg::BackendCairo, c.ts);
        EXPECT_EQ(s.readIndex(), c.index) << c.ts;
    }
    // Timestamp 0 shows the read index as it is.
    s.getSurface(svg::BackendCairo, 0);
    EXPECT_EQ(s.readIndex(), 2u);
    // getRasterOut takes exact matches only.
    EXPECT_EQ(firstByte(s.getRasterOut(2000)), 2);
    EXPECT_EQ(s.readIndex(), 1u);
    // No picture has time 2001, so the read index stays at 1 and the raster is the one shown
    // before.
    EXPECT_EQ(firstByte(s.getRasterOut(2001)), 2);
    EXPECT_EQ(s.readIndex(), 1u);
}

// A zero width makes init fail. Otherwise the layout decides between RGB and ARGB, except that the
// alpha-only argument overrides it: layout 6 gives ARGB without it and A8 with it.
TEST_F(SoftVideoSurfaceTest, initRefusesAnEmptySizeAndPicksBufferTypes)
{
    FillSurface empty(QOV_CODEC_JPEG);
    EXPECT_FALSE(empty.init(&device, params(0, 4), 0, 0, nullptr, 0, 1, false));
    struct Case {
        uint8_t layout;
        bool alphaOnly;
        svg::SurfaceType type;
    } cases[] = {{5, false, svg::SurfaceRGB}, {6, false, svg::SurfaceARGB}, {8, false, svg::SurfaceARGB},
                 {0, false, svg::SurfaceRGB}, {6, true, svg::SurfaceA8}};
    for (const Case& c : cases) {
        FillSurface s(QOV_CODEC_JPEG);
        ASSERT_TRUE(s.init(&device, params(8, 4, c.layout), 0, 0, nullptr, 0, 1, c.alphaOnly));
        EXPECT_EQ(s.rasterAt(0)->getType(), c.type) << int(c.layout);
    }
}

// Three conditions must hold together: a wide device mode, format 0x40 and transfer 8. The first
// case meets all of them and each of the others breaks exactly one.
TEST_F(SoftVideoSurfaceTest, linearHalfFloatBuffersOnlyInAWideModeForLinearContent)
{
    TestDevice wide(1920, 1080, svg::Rec2020);
    struct Case {
        TestDevice* dev;
        uint8_t format;
        uint8_t transfer;
        bool linear;
    } cases[] = {{&wide, 0x40, 8, true}, {&wide, 0x48, 8, false}, {&wide, 0x40, 13, false}, {&device, 0x40, 8, false}};
    for (const Case& c : cases) {
        FillSurface s(QOV_CODEC_PNG);
        svg::VideoParams p = params(8, 4, 6);
        p.bitDepth = c.format;
        p.transferCharacteristics = c.transfer;
        ASSERT_TRUE(s.init(c.dev, p, 0, 0, nullptr, 0, 1, false));
        EXPECT_EQ(s.isLinear(), c.linear);
        // Four half floats take 8 bytes a pixel, against 4 for the 8-bit buffers.
        EXPECT_EQ(s.rasterAt(0)->bytesPerPixel(), c.linear ? 8 : 4);
    }
}

// The surface starts with linear buffers on a wide device and is then given a context of the sRGB
// device. The same parameters no longer qualify for linear there, so its buffers turn 8-bit while
// the type stays ARGB.
TEST_F(SoftVideoSurfaceTest, clearAllCacheRemakesEightBitBuffersForTheNewDevice)
{
    TestDevice wide(1920, 1080, svg::DisplayP3);
    FillSurface s(QOV_CODEC_PNG);
    svg::VideoParams p = params(8, 4, 6);
    p.bitDepth = 0x40;
    p.transferCharacteristics = 8;
    ASSERT_TRUE(s.init(&wide, p, 0, 0, nullptr, 0, 2, false));
    EXPECT_TRUE(s.isLinear());
    std::unique_ptr<svg::PaintCtx> ctx(device.createPaintCtx(100, 100, svg::SurfaceARGB, 0, 0));
    EXPECT_TRUE(s.clearAllCache(ctx.get()));
    EXPECT_EQ(s.rasterAt(0)->getFlags(), svg::Raster8Bit | svg::RasterStreamed);
    EXPECT_EQ(s.rasterAt(1)->getType(), svg::SurfaceARGB);
}

TEST(SoftVideoSurfaceFactoryTest, handsOutImageDecodersForStillCodecsTheGIFSurfaceAndTheMediaDecodersForVideo)
{
    struct Case {
        QOVCodecType codec;
        bool decoder;
    } cases[] = {{QOV_CODEC_JPEG, true},  {QOV_CODEC_PNG, true},  {QOV_CODEC_WEBP, true}, {QOV_CODEC_DNG, true},
                 {QOV_CODEC_HEIF, true},  {QOV_CODEC_AVIF, true}, {QOV_CODEC_JPEGXL, true},
                 {QOV_CODEC_RAW, false},  {QOV_CODEC_PDF, false}, {QOV_CODEC_GIF, true}, {QOV_CODEC_H264, true}};
    for (const Case& c : cases) {
        // The caller owns what the factory returns. Null is the answer for a codec that has no
        // decoder here, as for RAW and PDF.
        std::unique_ptr<SoftVideoSurface> s(SoftVideoSurface::factory(c.codec, "x"));
        EXPECT_EQ(s != nullptr, c.decoder) << c.codec;
        if (s && c.codec == QOV_CODEC_GIF) {
            EXPECT_NE(dynamic_cast<svg::GIFVideoSurface*>(s.get()), nullptr);
        } else if (s) {
            // A video codec must give a surface too, but not one of the still image decoders.
            const bool still = c.codec != QOV_CODEC_H264;
            EXPECT_EQ(dynamic_cast<svg::ImageDecoder*>(s.get()) != nullptr, still) << c.codec;
        }
    }
}

// Asking for linear is only a wish. A wide mode grants it with format 0x40, transfer 8 and the
// mode's own primaries (9, 12 or 1), while sRGB falls back to 0x48, 13 and 1. Alpha selects layout
// 6 instead of 5.
TEST(PaintDeviceVideoSurfaceTest, convenienceFormFillsTheParametersByMode)
{
    struct Case {
        svg::RenderingMode mode;
        bool alpha, linear;
        uint8_t layout, format, primaries, transfer;
    } cases[] = {{svg::Rec2020, true, true, 6, 0x40, 9, 8},   {svg::Rec2020, false, false, 5, 0x48, 1, 13},
                 {svg::DisplayP3, true, true, 6, 0x40, 12, 8}, {svg::scRGB, true, true, 6, 0x40, 1, 8},
                 {svg::sRGB, true, true, 6, 0x48, 1, 13}};
    for (const Case& c : cases) {
        TestDevice dev(100, 100, c.mode);
        std::unique_ptr<svg::VideoSurface> s(dev.createVideoSurface(QOV_CODEC_PNG, 10, 6, c.alpha, c.linear, "x"));
        ASSERT_TRUE(s);
        const svg::VideoParams& p = s->getVideoParams();
        EXPECT_EQ(p.width, 10u);
        EXPECT_EQ(p.codedHeight, 6u);
        EXPECT_EQ(p.colorsEncoding, c.layout);
        EXPECT_EQ(p.bitDepth, c.format);
        EXPECT_EQ(p.colorPrimaries, c.primaries);
        EXPECT_EQ(p.transferCharacteristics, c.transfer);
    }
}

TEST(PaintDeviceVideoSurfaceTest, hardwareOnlyWithoutAFactoryGivesNothing)
{
    TestDevice dev(100, 100, svg::sRGB);
    const svg::VideoParams p = params();
    // The last argument forbids the software path, so even codecs that have a software decoder
    // give null. The same PNG request without it, below, returns an image decoder.
    for (int codec : {QOV_CODEC_PNG, QOV_CODEC_JPEG, QOV_CODEC_H264})
        EXPECT_EQ(dev.createVideoSurface(codec, p, 0, 0, nullptr, 0, "x", 1, false, true), nullptr);
    std::unique_ptr<svg::VideoSurface> png(dev.createVideoSurface(QOV_CODEC_PNG, p, 0, 0, nullptr, 0, "x", 1, false, false));
    EXPECT_NE(dynamic_cast<svg::ImageDecoder*>(png.get()), nullptr);
}

} // namespace

namespace {

// A decoder that writes a frame slowly, row by row, so that a reader that entered the buffer
// being written would see two different values in it.
class SlowFillSurface : public SoftVideoSurface {
public:
    SlowFillSurface() : SoftVideoSurface(QOV_CODEC_JPEG, "slow") {}
    bool decode(const Packet* packet, int, unsigned char* pixels, int stride) override
    {
        // The yield after each row invites the reader to run in the middle of a frame. The packet
        // is used unchecked, so this stub needs at least one byte, which feed supplies.
        for (int y = 0; y < getHeight(); ++y) {
            std::memset(pixels + size_t(stride) * y, packet->data[0], size_t(stride));
            std::this_thread::yield();
        }
        return true;
    }
};

// The ring's buffers read as transparent black before the first frame: the render thread shows
// the last buffer from the start, and it held whatever the heap had (the stress test below saw
// torn rows in it now and then).
TEST(SoftVideoSurfaceStressTest, buffersAreClearBeforeTheirFirstFrame)
{
    for (int round = 0; round < 8; ++round) {
        // Heap blocks of the rasters' size, filled and freed, for the rasters to come.
        std::vector<void*> junk;
        for (int i = 0; i < 8; ++i) {
            // 64 * 16 is 1024 bytes, 16 rows of 16 pixels at 4 bytes, and a multiple of the
            // alignment as aligned_alloc requires.
            void* p = std::aligned_alloc(32, 64 * 16);
            // If a raster reuses one of these blocks without clearing it, the check below finds
            // 0xA5. Reuse is up to the heap, hence several blocks and several rounds.
            std::memset(p, 0xA5, 64 * 16);
            junk.push_back(p);
        }
        for (void* p : junk)
            std::free(p);
        TestDevice device(1920, 1080, svg::sRGB);
        SlowFillSurface s;
        ASSERT_TRUE(s.init(&device, params(16, 16), 0, 0, nullptr, 0, 3, false));
        for (unsigned i = 0; i < s.bufferCount(); ++i) {
            unsigned char* p = nullptr;
            int stride = 0;
            ASSERT_TRUE(s.rasterAt(i)->map(RasterSurface::AccessRead, p, stride));
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16 * 4; ++x)
                    ASSERT_EQ(p[size_t(stride) * y + x], 0) << "buffer " << i << " at " << x << "," << y;
        }
    }
}

TEST(SoftVideoSurfaceStressTest, theRenderThreadNeverReadsTheBufferBeingWritten)
{
    TestDevice device(1920, 1080, svg::sRGB);
    SlowFillSurface s;
    ASSERT_TRUE(s.init(&device, params(16, 16), 0, 0, nullptr, 0, 3, false));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // Plays the render thread: advance, take the current raster, and compare the first byte of
    // every row with that of row 0. Rows are written whole, so a frame caught halfway shows two
    // values. It must keep swapping until the end, because the writer waits for buffers it frees.
    std::thread reader([&] {
        while (!done.load()) {
            s.swapBuffers();
            RasterSurface* r = s.getRasterOut(0);
            unsigned char* p = nullptr;
            int stride = 0;
            if (r && r->map(RasterSurface::AccessRead, p, stride)) {
                const unsigned char first = p[0];
                for (int y = 1; y < 16; ++y)
                    if (p[size_t(stride) * y] != first)
                        ++torn;
            }
        }
    });
    // The decoder respects freeBuffers, as a real one does.
    for (int frame = 1; frame <= 300; ++frame) {
        while (s.freeBuffers() == 0)
            std::this_thread::yield();
        // The byte wraps after 255, but neighbouring frames still differ, which is enough to see a
        // tear. The timestamp starts at 1 because 0 means no particular time to the lookups.
        ASSERT_TRUE(feed(s, static_cast<unsigned char>(frame), static_cast<uint64_t>(frame)));
    }
    // The flag ends the reader's loop, and the join must come before the count is read and before
    // the surface it uses is destroyed.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
