/*
 * Checks the deferred surfaces that stand in for real ones while drawing is recorded: bitmaps,
 * filters, context snapshots, still pictures and browser frames. A source is asked for its
 * BackendList surface, which may be prepared ahead with a device and later gives a real surface
 * through getOut for a target context. Real output comes from a Cairo raster device, so pixelsOf
 * can read it back and compare values. Counting subclasses show when a real surface is fetched
 * again and when a held one is reused. Tests declare the device ahead of the surfaces made from
 * it, so those are destroyed first.
 */
#include "device/svglib/paint/ListSurface.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/BitmapSurface.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/HTMLSurface.h"
#include "device/svglib/paint/ListDevice.h"
#include "device/svglib/paint/ListFilterSurfaces.h"
#include "device/svglib/paint/ListPaintCtx.h"
#include "device/svglib/paint/ListSourceSurfaces.h"
#include "device/svglib/paint/ListVideoSurface.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SimilarSurface.h"
#include "device/svglib/paint/SoftwareFilters.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/style/RenderingMode.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace svg;

// ---- the reuse rule over the back-end classes -----------------------------------------------

struct ServeCase {
    // Back-end numbers: a surface made for the first is offered to a target that wants the second.
    int made, wanted;
    bool serves;
};

class ListSurfaceServeTest : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ListSurfaceServeTest, followsTheBackEndClasses)
{
    EXPECT_EQ(ListSurface::serves(GetParam().made, GetParam().wanted), GetParam().serves)
        << GetParam().made << " for " << GetParam().wanted;
}

// Reuse goes by group and not by equal numbers: 2 and 11 serve each other in both orders, 9 serves
// 12 and 13, and 12 serves 13, while 9 and 6 or 2 and 0 stay apart.
INSTANTIATE_TEST_SUITE_P(Classes, ListSurfaceServeTest,
                         ::testing::Values(ServeCase{2, 11, true}, ServeCase{11, 2, true}, ServeCase{5, 8, true},
                                           ServeCase{0, 10, true}, ServeCase{4, 1, true}, ServeCase{2, 0, false},
                                           ServeCase{0, 2, false}, ServeCase{9, 9, true}, ServeCase{9, 6, false},
                                           ServeCase{3, 9, false}, ServeCase{2, 9, false},
                                           ServeCase{9, 12, true}, ServeCase{9, 13, true},
                                           ServeCase{2, 13, false}, ServeCase{0, 12, false},
                                           ServeCase{12, 13, true}));

// A raster that counts how often a back-end surface was asked of it and tags each with the
// back end it was made for.
class CountingRaster : public SoftRasterSurface {
public:
    // The 4 x 4 matches the bitmap of the reuse test. The device below ignores the size it is
    // asked for, so the two have to be changed together.
    CountingRaster() : SoftRasterSurface(sRGB, SurfaceARGB, 4, 4, 0) {}
    Surface::Ptr getSurface(Backend backend) override
    {
        ++fetches;
        // A new surface on every call, with nothing set but the tag. The tag records what the
        // surface was made for, which the reuse rule needs to judge the next request.
        auto s = std::make_shared<Surface>();
        s->backend = backend;
        return s;
    }
    int fetches = 0;
};

class CountingDevice : public CairoRasterDevice {
public:
    CountingDevice() : CairoRasterDevice(sRGB, 8, 8, nullptr) {}
    // Every raster this device makes is a counting one, which is what makes the unchecked casts of
    // bitmap.raster() in the reuse test valid.
    RasterSurface* createRasterSurface(SurfaceType, int, int, unsigned) override { return new CountingRaster(); }
};

struct ReuseCase {
    int first, second;
    // Fetches after both uploads: 1 when the first surface also serves the second back end, 2 when
    // it had to be replaced.
    int fetches;
};

class BitmapListSurfaceReuseTest : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(BitmapListSurfaceReuseTest, reusesItsSurfaceOnlyWhereTheRuleAllows)
{
    CountingDevice device;
    BitmapSurface bitmap(&device, SurfaceARGB, 4, 4);
    auto deferred = std::dynamic_pointer_cast<BitmapListSurface>(bitmap.getSurface(BackendList));
    ASSERT_NE(deferred, nullptr);
    // The list surface passes on the bitmap's own raster, so the counter read through the bitmap
    // sees what upload fetches.
    EXPECT_EQ(deferred->getRasterOut(), bitmap.raster());
    deferred->upload(static_cast<Backend>(GetParam().first));
    deferred->upload(static_cast<Backend>(GetParam().second));
    EXPECT_EQ(static_cast<CountingRaster*>(bitmap.raster())->fetches, GetParam().fetches);
    bitmap.clearAllCache(nullptr); // drops the cached surface
    // The second back end was served last, so without the clear this upload would add nothing. For
    // 2 then 11 the count goes from 1 to 2, for 9 then 6 from 2 to 3.
    deferred->upload(static_cast<Backend>(GetParam().second));
    EXPECT_EQ(static_cast<CountingRaster*>(bitmap.raster())->fetches, GetParam().fetches + 1);
}

INSTANTIATE_TEST_SUITE_P(Pairs, BitmapListSurfaceReuseTest,
                         ::testing::Values(ReuseCase{2, 11, 1}, ReuseCase{9, 6, 2}, ReuseCase{9, 9, 1},
                                           ReuseCase{0, 2, 2}, ReuseCase{9, 13, 1}));

// ---- filters ----------------------------------------------------------------------------------

// A 12 x 12 opaque square in the middle of a transparent 24 x 24 bitmap (red, or full coverage).
void fillSquare(BitmapSurface& bitmap, SurfaceType type)
{
    if (type == SurfaceA8) {
        std::vector<unsigned char> a(24 * 24, 0);
        // 6 to 17 is twelve pixels, which leaves a clear border of six on each side for a blur to
        // spread into.
        for (int y = 6; y < 18; ++y)
            for (int x = 6; x < 18; ++x)
                a[y * 24 + x] = 0xFF;
        bitmap.initA8(ColorSpec(1, 0, 0), a.data(), 24, 1);
        return;
    }
    std::vector<uint32_t> px(24 * 24, 0);
    for (int y = 6; y < 18; ++y)
        for (int x = 6; x < 18; ++x)
            px[y * 24 + x] = 0xFFFF0000u;
    bitmap.initRGBA(px.data(), 24 * 4, 1);
}

// The pixels of a Cairo-class surface, one value a pixel (A8 bytes or ARGB words).
std::vector<uint32_t> pixelsOf(const SurfacePtr& s)
{
    std::vector<uint32_t> out;
    auto* cs = dynamic_cast<CairoSurface*>(s.get());
    // A null surface or one of another class gives an empty list. Callers check for that, since
    // two empty lists would compare equal and hide a failure.
    if (!cs)
        return out;
    // Cairo may still hold drawing back, so the flush has to come before the pixel memory is read
    // directly.
    cairo_surface_flush(cs->image());
    const bool a8 = cairo_image_surface_get_format(cs->image()) == CAIRO_FORMAT_A8;
    const unsigned char* p = cairo_image_surface_get_data(cs->image());
    // Rows are stepped by the stride because Cairo pads them to four bytes: an A8 row of 6 pixels
    // takes 8.
    const int stride = cairo_image_surface_get_stride(cs->image());
    for (int y = 0; y < s->height; ++y)
        for (int x = 0; x < s->width; ++x) {
            uint32_t v = 0;
            if (a8)
                v = p[y * stride + x];
            else
                std::memcpy(&v, p + y * stride + x * 4, 4);
            out.push_back(v);
        }
    return out;
}

class ListBlurSurfaceTest : public ::testing::TestWithParam<SurfaceType> {};

TEST_P(ListBlurSurfaceTest, preparedAndOnDemandBlursGiveTheTargetsOwnPixels)
{
    CairoRasterDevice device(sRGB, 32, 32, nullptr);
    BitmapSurface bitmap(&device, GetParam(), 24, 24);
    fillSquare(bitmap, GetParam());
    auto input = std::dynamic_pointer_cast<ListSurface>(bitmap.getSurface(BackendList));
    ASSERT_NE(input, nullptr);
    const Region area{0, 0, 24, 24};
    Region out;
    // The output region is worked out once and shared by both blur surfaces, while the reference
    // blur below fills in its own.
    filterGaussianCalcROI(area, 2, 3, out, false);
    std::unique_ptr<PaintCtx> target(device.createPaintCtx(32, 32, SurfaceARGB, 0, 0));
    Region direct;
    const auto expected =
        pixelsOf(target->filterGaussian(0, 0, bitmap.getSurface(BackendCairo), area, 2, 3, direct, false));
    ASSERT_FALSE(expected.empty());

    // Never prepared, so it has no raster and getOut must run the blur on the target. An A8 input
    // has to stay A8, or the two lists would hold values of different kinds.
    GaussianSurface onDemand(0, 0, input, area, 2, 3, out, false);
    EXPECT_EQ(onDemand.surfaceType, GetParam() == SurfaceA8 ? SurfaceA8 : SurfaceARGB);
    EXPECT_EQ(onDemand.getRasterOut(), nullptr);
    EXPECT_EQ(pixelsOf(onDemand.getOut(target.get())), expected); // the target's own blur

    // Same arguments as above, but blurred ahead by the device. The pixels must be equal, so that
    // preparing a surface or not cannot change what is drawn.
    GaussianSurface prepared(0, 0, input, area, 2, 3, out, false);
    prepared.prepare(&device);
    ASSERT_NE(prepared.getRasterOut(), nullptr); // blurred ahead from the bitmap's raster
    EXPECT_EQ(prepared.getRasterOut()->getType(), onDemand.surfaceType);
    EXPECT_EQ(pixelsOf(prepared.getOut(target.get())), expected);
}

INSTANTIATE_TEST_SUITE_P(Types, ListBlurSurfaceTest, ::testing::Values(SurfaceARGB, SurfaceA8));

TEST(ListSimilarSurfaceTest, aListDeviceCannotPrepareASnapshot)
{
    CairoRasterDevice device(sRGB, 8, 8, nullptr);
    ListDevice list(&device);
    // A context for raster use gives a snapshot of the TypeSimilarRaster kind, which keeps the
    // recorded fill as operations until a device can draw it.
    ListPaintCtx ctx(&list, PaintCtx::UsageRaster, SurfaceARGB, 8, 8, 0, 0);
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 4, 4), Properties::PaintParams(ColorSpec(1, 0, 0)), 1,
             ClipList());
    auto snapshot = std::dynamic_pointer_cast<SimilarSurface>(ctx.getSurface(BackendList));
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->getListType(), ListSurface::TypeSimilarRaster);
    // A list device only records, so preparing with it must change nothing. Letting the operations
    // go here would lose the drawing, as no pixels have been made from them.
    snapshot->prepare(&list);
    EXPECT_EQ(snapshot->realContext(), nullptr);
    ASSERT_NE(snapshot->operations(), nullptr); // still to be replayed
    snapshot->prepare(&device);
    ASSERT_NE(snapshot->realContext(), nullptr);
    EXPECT_EQ(snapshot->operations(), nullptr); // drawn: the recording is let go
}

TEST(ListFilterSurfaceTest, anInputWithoutRasterLeavesTheFilterToTheTarget)
{
    CairoRasterDevice device(sRGB, 32, 32, nullptr);
    ListDevice list(&device);
    ListPaintCtx ctx(&list, PaintCtx::UsageScene, SurfaceARGB, 24, 24, 0, 0);
    Properties::PaintParams p;
    p.fill = PaintServer(ColorSpec(0, 0, 1));
    ctx.fill(Matrix::identity, PathSpec::Rect(4, 4, 10, 10), p, 1, ClipList());
    auto snapshot = std::dynamic_pointer_cast<ListSurface>(ctx.getSurface(BackendList));
    // Each row makes one output channel from red, green, blue, alpha and a constant. The first row
    // takes blue and the third takes red, so opaque blue (0, 0, 1, 1) becomes (1, 0, 0, 1).
    const float m[4][5] = {{0, 0, 1, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 1, 0}};
    ColorMatrixSurface swapped(0, 0, snapshot, Region{0, 0, 24, 24}, m);
    swapped.prepare(&device); // the snapshot was never drawn: nothing to read
    EXPECT_EQ(swapped.getRasterOut(), nullptr);
    std::unique_ptr<PaintCtx> target(device.createPaintCtx(32, 32, SurfaceARGB, 0, 0));
    // With no raster to start from, the recorded fill has to be drawn first and the matrix applied
    // to that result, all for this target.
    const auto px = pixelsOf(swapped.getOut(target.get()));
    ASSERT_EQ(px.size(), 24u * 24u);
    // The rectangle covers 4 to 13 in both directions, so pixel (8, 8) lies well away from edges
    // that could be blended.
    EXPECT_EQ(px[8 * 24 + 8], 0xFFFF0000u); // blue became red
}

// ---- still pictures, browser frames ---------------------------------------------------------

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    // Cairo may hand over the encoded picture in several pieces, so each is appended. A status
    // other than success would make the writer stop with an error.
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

TEST(ListImageSurfaceTest, decodesOnTheSpotWhenNeverPrepared)
{
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 6, 4);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<unsigned char> png;
    ASSERT_EQ(cairo_surface_write_to_png_stream(img, appendBytes, &png), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(img);

    CairoRasterDevice device(sRGB, 8, 8, nullptr);
    ListDevice list(&device);
    std::unique_ptr<VideoSurface> video(list.createVideoSurface(QOV_CODEC_PNG, 6, 4, false, false, "green.png"));
    ASSERT_NE(dynamic_cast<ListImageVideoSurface*>(video.get()), nullptr);
    EXPECT_EQ(video->getSurface(BackendList, 0), nullptr); // no picture yet
    ConstPacket packet(png.data(), static_cast<uint32_t>(png.size()));
    ASSERT_TRUE(video->setData(&packet, 0, 0));
    png.assign(png.size(), 0); // the surface kept its own copy
    auto image = std::dynamic_pointer_cast<ListSurface>(video->getSurface(BackendList, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getListType(), ListSurface::TypeImage);
    EXPECT_EQ(image->surfaceType, SurfaceRGB);
    EXPECT_EQ(image->width, 6);
    std::unique_ptr<PaintCtx> target(device.createPaintCtx(8, 8, SurfaceRGB, 0, 0));
    // No prepare was called, so getOut must decode the stored bytes itself. The 6 x 4 picture
    // gives 24 pixels.
    const auto px = pixelsOf(image->getOut(target.get()));
    ASSERT_EQ(px.size(), 24u);
    // The top byte of an RGB24 word is unused, so only the colour bits are compared.
    EXPECT_EQ(px[0] & 0xFFFFFFu, 0x00FF00u);
    EXPECT_NE(image->getRasterOut(), nullptr);
}

class CountingHTML : public HTMLSurface {
public:
    explicit CountingHTML(PaintDevice* device) : HTMLSurface(device, SurfaceARGB, 4, 4) {}
    Surface::Ptr getSurface(Backend backend) override
    {
        // A request for the list surface gives out the frame and fetches no pixels. Counting it
        // would spoil the numbers below, where the frame is asked for twice.
        if (backend != BackendList)
            ++fetches;
        return HTMLSurface::getSurface(backend);
    }
    int fetches = 0;
};

TEST(HTMLFrameSurfaceTest, refetchesAfterAnUpdateAndKeepsTheLastSurfaceAfterUnlink)
{
    CairoRasterDevice device(sRGB, 8, 8, nullptr);
    std::unique_ptr<PaintCtx> target(device.createPaintCtx(8, 8, SurfaceARGB, 0, 0));
    auto html = std::make_unique<CountingHTML>(&device);
    auto frame = std::dynamic_pointer_cast<HTMLFrameSurface>(html->getSurface(BackendList));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(html->getSurface(BackendList), frame); // one per HTML surface
    SurfacePtr first = frame->getOut(target.get());
    ASSERT_NE(first, nullptr);
    frame->getOut(target.get());
    EXPECT_EQ(html->fetches, 1); // cached, it serves the target
    const uint32_t px[16] = {};
    // 16 is the stride of a row of four 4-byte pixels. The update makes the cached surface stale,
    // so the next getOut takes the count from 1 to 2.
    html->updateRect(reinterpret_cast<const unsigned char*>(px), 16);
    frame->getOut(target.get());
    EXPECT_EQ(html->fetches, 2);
    // Kept before the source goes away: afterwards the frame has nothing to fetch from and must
    // still return this same surface.
    SurfacePtr last = frame->getOut(target.get());
    html.reset(); // unlinks
    EXPECT_EQ(frame->getOut(target.get()), last);
}

TEST(HTMLFrameSurfaceTest, theGPUFrameSurfaceFollowsItsSurfaceUntilUnlinked)
{
    CairoRasterDevice device(sRGB, 8, 8, nullptr);
    std::unique_ptr<PaintCtx> target(device.createPaintCtx(8, 8, SurfaceARGB, 0, 0));
    auto gl = std::make_unique<HTMLSurfaceGL>(nullptr, 4, 4);
    auto frame = std::dynamic_pointer_cast<HTMLFrameSurface3D>(gl->getSurface(BackendList));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 4);
    EXPECT_EQ(frame->getOut(target.get()), nullptr); // a Cairo target gets no GPU frame
    gl.reset();
    // The frame outlives its source here, so getOut has to answer without reaching for the
    // destroyed surface.
    EXPECT_EQ(frame->getOut(target.get()), nullptr);
}

} // namespace
