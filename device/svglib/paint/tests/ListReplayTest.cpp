// A frame recorded into the display list and replayed into the Cairo back end gives the pixels of
// painting the same frame directly, across frames: a static layer used twice and kept across
// frames, a canvas drawn a little more each frame, non-zero operators, a blur and a colour matrix.
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/ListDevice.h"
#include "device/svglib/paint/ListPaintCtx.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SimilarSurface.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/paint/testing/PixelDriver.h"
#include "device/svglib/paint/tests/DeferredReplay.h"
#include "device/svglib/style/RenderingMode.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace svg;

// Scene::paint places its shapes with literal coordinates that fit this size: the layer ends at y
// 120 and its multiplied copy at x 160. The reference PNG must have the same size too, or
// maxChannelDifference returns -1.
constexpr int kW = 160, kH = 120;

// Sets the fill alone; callers that want an outline add stroke and strokeWidth to the returned
// copy.
Properties::PaintParams solidFill(float r, float g, float b)
{
    Properties::PaintParams p;
    p.fill = PaintServer(ColorSpec(r, g, b));
    return p;
}

// The document: everything a frame draws, the same calls whatever the context.
struct Scene {
    // Both contexts are created from whichever frame is painted first and then outlive that frame,
    // so a Scene belongs to one kind of context. The test therefore keeps one Scene for direct
    // painting and another for recording.
    std::unique_ptr<PaintCtx> layer;  // painted once, shown in every frame
    std::unique_ptr<PaintCtx> canvas; // one more dot each frame, never cleared

    // Frames must be painted in order from n = 0. The canvas gains only the dot for the current n,
    // so skipping a frame would leave a gap in all later ones.
    void paint(PaintCtx* frame, int n)
    {
        const ClipList none;
        if (!layer) {
            // A 60 by 60 context at offset (0, 60) covers x 0 to 60 and y 60 to 120, which is why
            // its users pass Region{0, 60, 60, 120}. Shapes inside use frame coordinates too: the
            // circle at (30, 90) with radius 22 and half of its 4-wide stroke spans 6 to 54 and 66
            // to 114.
            layer.reset(frame->createSimilar(PaintCtx::UsageScene, 60, 60, SurfaceARGB, 0, 60));
            Properties::PaintParams p = solidFill(0.9f, 0.2f, 0.1f);
            p.stroke = PaintServer(ColorSpec(0, 0, 0.4f));
            p.strokeWidth = 4;
            layer->fillAndStroke(Matrix::identity, PathSpec::Circle(30, 90, 22), p, 0.9f, none, false);
            layer->fillSolidRect(5, 65, 25, 85, PaintServer(ColorSpec(0.2f, 0.8f, 0.2f)), 0.6f, "", Properties::SrcOver);
        }
        if (!canvas)
            canvas.reset(frame->createSimilar(PaintCtx::UsageRaster, 80, 30, SurfaceARGB, 70, 85));

        // Opaque white over the whole frame comes first, so the translucent fills and the Multiply
        // operators below blend with known pixels.
        frame->fillSolidRect(0, 0, kW, kH, PaintServer(ColorSpec(1, 1, 1)), 1, "background", Properties::SrcOver);
        Properties::PaintParams ring = solidFill(0.1f, 0.4f, 0.8f);
        ring.stroke = PaintServer(ColorSpec(0, 0, 0));
        ring.strokeWidth = 3;
        // The ring moves 5 pixels per frame, with x offsets 8, 13, 18 and 23, so a replay of the
        // wrong frame's operations would show.
        frame->fillAndStroke(Matrix(1, 0, 0, 1, 8.0f + 5.0f * n, 4), PathSpec::Circle(20, 20, 15), ring, 1, none,
                             false);
        Properties::PaintParams dashed;
        dashed.stroke = PaintServer(ColorSpec(0.5f, 0, 0.5f));
        dashed.strokeWidth = 2;
        dashed.dashArray.push_back(6);
        dashed.dashArray.push_back(3);
        // The matrix rotates as well as scales, so the dashes run off the pixel grid and their
        // antialiased edges have to match as well.
        frame->stroke(Matrix(0.9f, 0.3f, -0.3f, 0.9f, 70, 5), PathSpec::Rect(0, 0, 50, 25), dashed, 1, none);
        frame->fill(Matrix::identity, PathSpec::Rect(60, 40, 40, 25), solidFill(0.9f, 0.8f, 0.1f), 0.7f, none);

        // Operators other than source-over, on rectangles and on surfaces.
        frame->fillSolidRect(110, 40, 150, 70, PaintServer(ColorSpec(1, 0, 0)), 0.5f, "", Properties::Copy);
        frame->fillSolidRect(120, 10, 155, 35, PaintServer(ColorSpec(0.2f, 0.9f, 0.9f)), 1, "",
                             Properties::Multiply);
        // The target is only 30 high, so the shift by 100 shows just the upper half of the layer,
        // y 60 to 90. It overlaps the Copy rectangle between y 60 and 70, so the result there
        // depends on these operations keeping their order.
        frame->fillPaintCtx(100, 60, 160, 90, layer.get(), Region{0, 60, 60, 120}, Matrix(1, 0, 0, 1, 100, 0),
                            ColorSpec(0, 0, 0), 1, none, Properties::Multiply);

        // The layer twice: its snapshot is made once and reused.
        frame->paintSimilar(layer.get(), SurfaceARGB, Region{0, 60, 60, 120}, nullptr, 0.8f, none);
        // Half scale plus the offset (40, 30) maps the layer's x 0 to 60 and y 60 to 120 onto 40
        // to 70 and 60 to 90.
        frame->paintSimilarWithTransform(layer.get(), SurfaceARGB, Region{0, 60, 60, 120},
                                         Matrix(0.5f, 0, 0, 0.5f, 40, 30), nullptr, 1, none);

        // A blur and a colour matrix of the layer.
        SurfacePtr layerSurface = layer->getSurface(frame->getBackend());
        // The filter call fills this in with the extent of its result. The target rectangle and
        // the matrix below both move that extent 60 to the right, so the blur is shown without
        // scaling.
        Region blurred;
        SurfacePtr blur =
            frame->filterGaussian(0, 60, layerSurface, Region{0, 60, 60, 120}, 2.5f, 2.5f, blurred, false);
        if (blur)
            frame->fillSurface(blurred.x0 + 60, blurred.y0, blurred.x1 + 60, blurred.y1, blur, blurred,
                               Matrix(1, 0, 0, 1, 60, 0), ColorSpec(0, 0, 0), 0.9f, "", nullptr,
                               Properties::SrcOver);
        // Row 0 picks column 2 and row 2 picks column 0, so the first and third colour channels
        // trade places; the second channel and alpha pass through, and the zero last column adds
        // nothing.
        const float swap[4][5] = {{0, 0, 1, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 1, 0}};
        SurfacePtr swapped = frame->filterColorMatrix(0, 60, layerSurface, Region{0, 60, 60, 120}, swap);
        if (swapped)
            frame->fillSurface(0, 0, 30, 30, swapped, Region{0, 60, 60, 120}, Matrix(0.5f, 0, 0, 0.5f, 0, -30),
                               ColorSpec(0, 0, 0), 1, "", nullptr, Properties::SrcOver);

        // The canvas keeps what earlier frames drew.
        canvas->fill(Matrix::identity, PathSpec::Circle(76.0f + 12.0f * n, 100, 5), solidFill(0, 0.6f, 0.1f), 1, none);
        frame->paintSimilar(canvas.get(), SurfaceARGB, Region{70, 85, 150, 115}, nullptr, 1, none);
    }
};

bool writePNG(CairoPaintCtx* ctx, const std::string& path)
{
    // The Cairo surface borrows the context's pixels without copying them, so the context must
    // stay alive until the destroy call, which leaves the pixels alone. RGB24 ignores the top
    // byte, so the PNG is opaque.
    cairo_surface_t* s = cairo_image_surface_create_for_data(ctx->pixels(), CAIRO_FORMAT_RGB24, ctx->getWidth(),
                                                             ctx->getHeight(), ctx->rowBytes());
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// The loops use the size of a, so b must be at least as large. Only the low 24 bits count, because
// the top byte of an RGB24 pixel is undefined. It stops at the first mismatch to report one
// position instead of thousands.
bool samePixels(CairoPaintCtx* a, CairoPaintCtx* b)
{
    for (int y = 0; y < a->getHeight(); ++y)
        for (int x = 0; x < a->getWidth(); ++x) {
            uint32_t pa, pb;
            std::memcpy(&pa, a->pixels() + y * a->rowBytes() + x * 4, 4);
            std::memcpy(&pb, b->pixels() + y * b->rowBytes() + x * 4, 4);
            if ((pa & 0xFFFFFFu) != (pb & 0xFFFFFFu)) {
                ADD_FAILURE() << "first difference at " << x << "," << y << std::hex << ": 0x" << pa << " vs 0x"
                              << pb;
                return false;
            }
        }
    return true;
}

// Largest difference of any colour channel between the frame and a reference PNG; -1 when the
// reference cannot be read or has another size. UPDATE_GOLDEN=1 writes the reference instead.
int maxChannelDifference(CairoPaintCtx* ctx, const std::string& reference)
{
    // Only the exact value 1 switches to writing. A successful write returns 0, which satisfies
    // both of the caller's checks, and a failed one returns -1.
    if (const char* update = std::getenv("UPDATE_GOLDEN"); update && std::string(update) == "1")
        return writePNG(ctx, reference) ? 0 : -1;
    // Cairo returns an error surface rather than null when the file can't be read, so the status
    // is tested before the data is used and the destroy call is valid on either path.
    cairo_surface_t* ref = cairo_image_surface_create_from_png(reference.c_str());
    int worst = -1;
    if (cairo_surface_status(ref) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(ref) == ctx->getWidth() &&
        cairo_image_surface_get_height(ref) == ctx->getHeight()) {
        worst = 0;
        const unsigned char* r = cairo_image_surface_get_data(ref);
        const int stride = cairo_image_surface_get_stride(ref);
        for (int y = 0; y < ctx->getHeight(); ++y)
            for (int x = 0; x < ctx->getWidth(); ++x)
                for (int c = 0; c < 3; ++c) {
                    // Each of the first three bytes of a pixel is compared separately and the
                    // largest gap wins: 200 against 198 in one channel and equal values elsewhere
                    // gives 2.
                    const int a = ctx->pixels()[y * ctx->rowBytes() + x * 4 + c];
                    const int b = r[y * stride + x * 4 + c];
                    worst = std::max(worst, std::abs(a - b));
                }
    }
    cairo_surface_destroy(ref);
    return worst;
}

// The parameter is the number of pool workers handed to DeferredReplay; 0 means no pool.
class ListReplayTest : public ::testing::TestWithParam<unsigned> {
protected:
    CairoRasterDevice m_device{sRGB, kW, kH, nullptr};
};

TEST_P(ListReplayTest, replayedFramesMatchDirectPaintingPixelForPixel)
{
    svg::testing::ScratchDir dir("listreplay");
    ListDevice list(&m_device);
    // One replay chain serves all four frames, so surfaces made for an earlier frame can be used
    // by a later one. The scenes are declared after it and the list device, and so are destroyed
    // before them.
    svg::testing::DeferredReplay chain(&m_device, GetParam());
    Scene direct, deferred;
    for (int n = 0; n < 4; ++n) {
        std::unique_ptr<CairoPaintCtx> expected(
            static_cast<CairoPaintCtx*>(m_device.createPaintCtx(kW, kH, SurfaceRGB, 0, 0)));
        direct.paint(expected.get(), n);

        // The recording context lasts for one iteration, while the layer and canvas created
        // through the first one live on in the deferred scene.
        ListPaintCtx frame(&list, PaintCtx::UsageScene, SurfaceRGB, kW, kH, 0, 0);
        deferred.paint(&frame, n);
        ListPaintCtx::OpList ops = frame.takeOperations();
        // Stops here if nothing was recorded, since a replay of nothing would say little about the
        // recorder.
        ASSERT_FALSE(ops.empty());
        std::unique_ptr<CairoPaintCtx> actual(
            static_cast<CairoPaintCtx*>(m_device.createPaintCtx(kW, kH, SurfaceRGB, 0, 0)));
        ASSERT_TRUE(chain.replay(actual.get(), ops));

        EXPECT_TRUE(samePixels(expected.get(), actual.get())) << "frame " << n;
        const std::string a = dir.file("direct" + std::to_string(n) + ".png");
        const std::string b = dir.file("replayed" + std::to_string(n) + ".png");
        ASSERT_TRUE(writePNG(expected.get(), a));
        ASSERT_TRUE(writePNG(actual.get(), b));
        EXPECT_EQ(svg::testing::PixelDriver::compareAE(a, b, 0), 0) << "frame " << n;
        // Both paths agree; the reference guards against both going wrong alike (within 2 of
        // 255 per channel, for rounding differences of another Cairo build).
        if (n == 3) {
            // Frame 3 is the last and shows all four dots. The replayed pixels are measured, not
            // the direct ones.
            const int worst = maxChannelDifference(actual.get(), std::string(QOV_TEST_DATA) + "/list_replay_frame3.png");
            // This check is needed beside the upper bound, because the failure value -1 would pass
            // that one.
            EXPECT_GE(worst, 0) << "reference missing; UPDATE_GOLDEN=1 writes it";
            EXPECT_LE(worst, 2);
        }
    }
    // The counters are checked only with workers.
    if (GetParam() != 0) {
        EXPECT_GT(chain.renderJobsRun(), 0); // the canvas snapshots were drawn ahead on the pool
        EXPECT_GT(chain.uploadJobsRun(), 0);
    }
}

// Without a pool (every surface made on demand) and with one of three workers.
INSTANTIATE_TEST_SUITE_P(Pools, ListReplayTest, ::testing::Values(0u, 3u));

TEST(ListReplayChainTest, aCanvasChainLetsDrawnSnapshotsGo)
{
    CairoRasterDevice device(sRGB, 40, 40, nullptr);
    ListDevice list(&device);
    svg::testing::DeferredReplay chain(&device, 0);
    ListPaintCtx root(&list, PaintCtx::UsageScene, SurfaceRGB, 40, 40, 0, 0);
    std::unique_ptr<PaintCtx> canvas(root.createSimilar(PaintCtx::UsageRaster, 40, 40, SurfaceARGB, 0, 0));
    // A weak pointer watches the first snapshot without keeping it alive, so expired() tells
    // whether the canvas, the chain or recorded operations still hold it.
    std::weak_ptr<Surface> first;
    for (int n = 0; n < 4; ++n) {
        canvas->fill(Matrix::identity, PathSpec::Rect(n * 8.0f, 0, 6, 6), solidFill(1, 0, 0), 1, ClipList());
        ListPaintCtx frame(&list, PaintCtx::UsageScene, SurfaceRGB, 40, 40, 0, 0);
        frame.paintSimilar(canvas.get(), SurfaceARGB, Region{0, 0, 40, 40}, nullptr, 1, ClipList());
        // Taken before the next fill, so this is the snapshot with a single dot. The local pointer
        // is gone at once and leaves no extra owner behind.
        if (n == 0)
            first = canvas->getSurface(BackendList);
        std::unique_ptr<PaintCtx> target(device.createPaintCtx(40, 40, SurfaceRGB, 0, 0));
        // The list is destroyed at the end of each iteration, so from frame 1 on the operations of
        // frame 0 can no longer hold the first snapshot.
        ListPaintCtx::OpList ops = frame.takeOperations();
        ASSERT_TRUE(chain.replay(target.get(), ops));
        if (n == 0)
            EXPECT_FALSE(first.expired()); // the canvas shows it until it draws again
        else // the next snapshot holds its pixels now: nothing keeps the older ones
            EXPECT_TRUE(first.expired()) << "frame " << n;
        auto* cairo = static_cast<CairoPaintCtx*>(target.get());
        for (int k = 0; k <= n; ++k) { // every dot drawn so far is shown
            uint32_t px;
            // Samples row 2 at x = 8k + 2, well inside the 6 by 6 square that starts at 8k: for k
            // = 3 that is x 26 in a square from 24 to 30, free of edge blending.
            std::memcpy(&px, cairo->pixels() + 2 * cairo->rowBytes() + (k * 8 + 2) * 4, 4);
            EXPECT_EQ(px & 0xFFFFFFu, 0xFF0000u) << "frame " << n << " dot " << k;
        }
    }
}

// A page "rendered" as colour stripes into a raster of the device, as the PDF renderer does.
class StripedPage : public ScaledPDFPage {
public:
    StripedPage(const std::shared_ptr<PDFPage>& page, float scale) : ScaledPDFPage(page, scale, scale) {}
    // Counts calls of doRender, which lets the test tell when rendering happens and that it
    // happens once.
    int renders = 0;

protected:
    bool doRender(PaintDevice* device) override
    {
        ++renders;
        // The raster has an alpha channel only for a transparent page; in the opaque case the top
        // byte of the pixels written below carries no alpha.
        m_pRaster.reset(device->createRasterSurface(m_pPage->m_bTransparent ? SurfaceARGB : SurfaceRGB, m_nWidth,
                                                    m_nHeight, 0));
        unsigned char* px = nullptr;
        int stride = 0;
        if (!m_pRaster || !m_pRaster->map(RasterSurface::AccessWrite, px, stride))
            return false;
        for (int y = 0; y < m_nHeight; ++y)
            for (int x = 0; x < m_nWidth; ++x) {
                // Columns alternate every 4 pixels and rows every 3, so a shifted or transposed
                // page would not match. At x 5 the column index is 1 and gives the first colour;
                // at (0, 4) the row index is 1 and gives the second; (0, 0) gives the
                // half-transparent third, whose channels stay below its alpha as premultiplied
                // pixels require.
                const uint32_t v = (x / 4) % 2 ? 0xFF2050A0u : ((y / 3) % 2 ? 0xFFE0C010u : 0x80400000u);
                std::memcpy(px + y * stride + x * 4, &v, 4);
            }
        return true;
    }
};

struct PageCase {
    // Becomes part of the test name, so it must be unique and made of letters and digits.
    const char* name;
    bool transparent;
    Matrix ctm;
    float opacity;
};

class ListPDFPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(ListPDFPageTest, aDeferredPageLandsWhereTheDirectOneDoes)
{
    CairoRasterDevice device(sRGB, 96, 80, nullptr);
    auto page = std::make_shared<PDFPage>();
    page->m_fWidth = 30;
    page->m_fHeight = 20;
    page->m_bTransparent = GetParam().transparent;
    // Each path gets its own page object, so the raster and render count of one can't hide a
    // missing render in the other.
    auto directPage = std::make_shared<StripedPage>(page, 2);
    auto deferredPage = std::make_shared<StripedPage>(page, 2);

    std::unique_ptr<CairoPaintCtx> expected(static_cast<CairoPaintCtx*>(device.createPaintCtx(96, 80, SurfaceRGB, 0, 0)));
    expected->fillSolidRect(0, 0, 96, 80, PaintServer(ColorSpec(1, 1, 1)), 1, "", Properties::SrcOver);
    expected->paintPDFPage(directPage, GetParam().ctm, GetParam().opacity, ClipList());

    ListDevice list(&device);
    ListPaintCtx frame(&list, PaintCtx::UsageScene, SurfaceRGB, 96, 80, 0, 0);
    frame.fillSolidRect(0, 0, 96, 80, PaintServer(ColorSpec(1, 1, 1)), 1, "", Properties::SrcOver);
    frame.paintPDFPage(deferredPage, GetParam().ctm, GetParam().opacity, ClipList());
    EXPECT_EQ(deferredPage->renders, 0); // nothing rendered while recording
    ListPaintCtx::OpList ops = frame.takeOperations();
    std::unique_ptr<CairoPaintCtx> actual(static_cast<CairoPaintCtx*>(device.createPaintCtx(96, 80, SurfaceRGB, 0, 0)));
    svg::testing::DeferredReplay chain(&device, 2);
    ASSERT_TRUE(chain.replay(actual.get(), ops));
    // The replay must have rendered the page itself, and exactly once.
    EXPECT_EQ(deferredPage->renders, 1);
    EXPECT_TRUE(samePixels(expected.get(), actual.get()));
}

// The placements include fractional offsets (10.4, 7.6), uneven scaling, half opacity and a
// rotation. The rotated matrix has columns of length 0.5, from 0.4 and 0.3, so it combines half
// scale with a turn of about 37 degrees.
INSTANTIATE_TEST_SUITE_P(
    Placements, ListPDFPageTest,
    ::testing::Values(PageCase{"opaqueTranslated", false, Matrix(0.5f, 0, 0, 0.5f, 10.4f, 7.6f), 1},
                      PageCase{"transparentTranslated", true, Matrix(0.5f, 0, 0, 0.5f, 3, 4), 1},
                      PageCase{"opaqueScaled", false, Matrix(1.1f, 0, 0, 0.9f, 5, 5), 1},
                      PageCase{"opaqueHalfOpacity", false, Matrix(0.5f, 0, 0, 0.5f, 2, 2), 0.5f},
                      PageCase{"rotated", false, Matrix(0.4f, 0.3f, -0.3f, 0.4f, 40, 5), 1}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

} // namespace
