// The deferred chain: frames recorded as display lists and replayed over the headless output
// give the pixels of painting them directly (groups, canvases, blurs, a colour matrix, a
// composition, pictures, PDF pages); its counts, queue and render times; screenshots; how it
// stops; and which surfaces its scheduling gives render, upload and decoder jobs.
#include "device/svgrender/SwapChainDeferred.h"
#include "device/svgrender/SwapChainDeferredGL.h"

#include "DisplayTestSupport.h"
#include "device/svglib/gpu/testing/HeadlessGLDevice.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/HTMLSurface.h"
#include "device/svglib/paint/ListFilterSurfaces.h"
#include "device/svglib/paint/ListSourceSurfaces.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/paint/ListVideoSurface.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/ScreenshotEncoder.h"
#include "device/svglib/paint/SimilarSurface.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/paint/testing/FakeGPUDevice.h"
#include "device/svglib/paint/testing/FakeVideoDevice.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/paint/testing/PixelDriver.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svglib/style/RenderingMode.h"
#include "device/svgrender/SVGDisplayHeadless.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace svgrendertest;
using namespace std::chrono_literals;
using svg::ListSurface;

namespace {

// The scene places its parts by hand for this size: the group at (90, 70) is 70 × 50 and so ends
// exactly in the corner (160, 120). The stored reference picture has the same size, and
// maxChannelDifference answers -1 for any other, so changing either number means writing the
// reference again.
constexpr int kW = 160, kH = 120;

// Sets the fill alone; callers that want an outline add stroke and strokeWidth to the returned
// value.
svg::Properties::PaintParams solidFill(float r, float g, float b)
{
    svg::Properties::PaintParams p;
    p.fill = svg::PaintServer(svg::ColorSpec(r, g, b));
    return p;
}

// Cairo calls this repeatedly while it writes one PNG, each time with the next piece, so the bytes
// are appended to what came before. The closure is the vector passed to
// cairo_surface_write_to_png_stream.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A 16 × 12 PNG: a green field with a red square and a transparent corner.
const std::vector<unsigned char>& picturePNG()
{
    // A function-local static: the PNG is drawn on the first call, with initialisation guarded by
    // the language if several threads come at once, and then stays for the rest of the program.
    // Packets built over data() and size() therefore never point at freed bytes.
    static const std::vector<unsigned char> png = [] {
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 12);
        cairo_t* cr = cairo_create(img);
        cairo_set_source_rgb(cr, 0.1, 0.7, 0.2);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
        cairo_rectangle(cr, 4, 3, 6, 5);
        cairo_fill(cr);
        // CLEAR sets the 4 × 4 corner from (12, 8) to zero alpha. Painting a fully transparent
        // colour with the default operator would leave the green as it was, and the picture would
        // carry no alpha to test.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(cr, 12, 8, 4, 4);
        cairo_fill(cr);
        cairo_destroy(cr);
        std::vector<unsigned char> bytes;
        cairo_surface_write_to_png_stream(img, appendBytes, &bytes);
        cairo_surface_destroy(img);
        return bytes;
    }();
    return png;
}

// A page "rendered" as colour stripes into a raster of the device, as the PDF renderer does.
class StripedPage : public svg::ScaledPDFPage {
public:
    // One factor serves both axes. The tests make the page at 2 or 1 and place it with a matrix of
    // its own.
    StripedPage(const std::shared_ptr<svg::PDFPage>& page, float scale) : ScaledPDFPage(page, scale, scale) {}
    // Atomic because the page may be rendered on a pool thread while the test's thread reads the
    // count.
    std::atomic<int> renders{0};

protected:
    bool doRender(svg::PaintDevice* device) override
    {
        // Counted before anything can fail, so an attempt that finds no raster or cannot map it is
        // counted too.
        ++renders;
        // The raster comes from the device handed in, not from one remembered at construction, so
        // the same page class serves the direct path and the replay. A transparent page gets an
        // alpha channel, an opaque one does not.
        m_pRaster.reset(device->createRasterSurface(m_pPage->m_bTransparent ? svg::SurfaceARGB : svg::SurfaceRGB,
                                                    m_nWidth, m_nHeight, 0));
        unsigned char* px = nullptr;
        int stride = 0;
        if (!m_pRaster || !m_pRaster->map(svg::RasterSurface::AccessWrite, px, stride))
            return false;
        for (int y = 0; y < m_nHeight; ++y)
            for (int x = 0; x < m_nWidth; ++x) {
                // Columns change every 4 pixels, and within the even ones rows change every 3. At
                // (5, 0), 5 / 4 = 1 is odd: blue. At (9, 4), 9 / 4 = 2 is even and 4 / 3 = 1 is
                // odd: yellow. At (0, 0) both are even: half-transparent red, whose 0x40 stays
                // below its alpha 0x80, as premultiplied pixels need.
                const uint32_t v = (x / 4) % 2 ? 0xFF2050A0u : ((y / 3) % 2 ? 0xFFE0C010u : 0x80400000u);
                // Copies the 32-bit value in the machine's byte order, as Cairo keeps its pixels,
                // without casting the byte pointer to a wider type.
                std::memcpy(px + y * stride + x * 4, &v, 4);
            }
        return true;
    }
};

// The page is 30 × 20 in its own units. The flag decides in StripedPage::doRender whether the
// raster has alpha, and with it whether the half-transparent stripes can let the background
// through.
std::shared_ptr<svg::PDFPage> pdfPage(bool transparent)
{
    auto page = std::make_shared<svg::PDFPage>();
    page->m_fWidth = 30;
    page->m_fHeight = 20;
    page->m_bTransparent = transparent;
    return page;
}

// The document: everything a frame draws, the same calls whatever the context. With `extras`
// it also shows a picture, a composition of two blurs of it, and a PDF page, once at the top
// level and once inside a group.
struct Scene {
    // Fixed for the scene's life: picture and page exist only with extras, so a reader of `page`
    // must know the scene was made with them.
    explicit Scene(bool extras = false) : extras(extras) {}
    const bool extras;
    std::unique_ptr<svg::PaintCtx> layer;  // painted once, shown in every frame
    std::unique_ptr<svg::PaintCtx> canvas; // one more dot each frame, never cleared
    std::unique_ptr<svg::VideoSurface> picture;
    std::shared_ptr<StripedPage> page;

    // Draws frame n. The layer and the canvas live on from frame to frame and come from the first
    // frame's context through createSimilar, so one Scene can serve only one kind of context, and
    // its frames must be painted in order from 0. The replay test therefore keeps one Scene for
    // direct painting and another for the recordings.
    void paint(svg::PaintCtx* frame, svg::PaintDevice* device, int n)
    {
        using namespace svg;
        const ClipList none;
        if (!layer) {
            // The layer covers x 0..60 and y 60..120 in the frame's own coordinates. The circle
            // around (30, 90) with radius 22 and half the stroke, 2, reaches 24 to each side, x
            // 6..54 and y 66..114, so nothing is cut off at the layer's edge.
            layer.reset(frame->createSimilar(PaintCtx::UsageScene, 60, 60, SurfaceARGB, 0, 60));
            Properties::PaintParams p = solidFill(0.9f, 0.2f, 0.1f);
            p.stroke = PaintServer(ColorSpec(0, 0, 0.4f));
            p.strokeWidth = 4;
            layer->fillAndStroke(Matrix::identity, PathSpec::Circle(30, 90, 22), p, 0.9f, none, false);
            layer->fillSolidRect(5, 65, 25, 85, PaintServer(ColorSpec(0.2f, 0.8f, 0.2f)), 0.6f, "",
                                 Properties::SrcOver);
        }
        // An 80 × 30 area at (70, 85), which is the region {70, 85, 150, 115} shown further down.
        // The dots sit at y 100 with radius 5, and in frame 3 the last one ends at x 117, so all
        // of them fit.
        if (!canvas)
            canvas.reset(frame->createSimilar(PaintCtx::UsageRaster, 80, 30, SurfaceARGB, 70, 85));

        frame->fillSolidRect(0, 0, kW, kH, PaintServer(ColorSpec(1, 1, 1)), 1, "background", Properties::SrcOver);
        Properties::PaintParams ring = solidFill(0.1f, 0.4f, 0.8f);
        ring.stroke = PaintServer(ColorSpec(0, 0, 0));
        ring.strokeWidth = 3;
        // The ring moves 5 pixels to the right with each frame: its centre is at x 28 in frame 0
        // and at x 43 in frame 3. A replay that showed an old frame again would differ here.
        frame->fillAndStroke(Matrix(1, 0, 0, 1, 8.0f + 5.0f * n, 4), PathSpec::Circle(20, 20, 15), ring, 1, none,
                             false);
        Properties::PaintParams dashed;
        dashed.stroke = PaintServer(ColorSpec(0.5f, 0, 0.5f));
        dashed.strokeWidth = 2;
        dashed.dashArray.push_back(6);
        dashed.dashArray.push_back(3);
        // The matrix turns and scales the rectangle, so its dashes run across the pixel grid and
        // the comparison covers antialiased edges as well as filled areas.
        frame->stroke(Matrix(0.9f, 0.3f, -0.3f, 0.9f, 70, 5), PathSpec::Rect(0, 0, 50, 25), dashed, 1, none);
        frame->fill(Matrix::identity, PathSpec::Rect(60, 40, 40, 25), solidFill(0.9f, 0.8f, 0.1f), 0.7f, none);

        // Operators other than source-over, on rectangles and on surfaces.
        frame->fillSolidRect(110, 40, 150, 70, PaintServer(ColorSpec(1, 0, 0)), 0.5f, "", Properties::Copy);
        frame->fillSolidRect(120, 10, 155, 35, PaintServer(ColorSpec(0.2f, 0.9f, 0.9f)), 1, "",
                             Properties::Multiply);
        // The matrix takes the layer's coordinates to the frame's: its column 0 lands at x 100.
        // The target rectangle ends at y 90, so only the upper half of the layer's y range 60..120
        // shows.
        frame->fillPaintCtx(100, 60, 160, 90, layer.get(), Region{0, 60, 60, 120}, Matrix(1, 0, 0, 1, 100, 0),
                            ColorSpec(0, 0, 0), 1, none, Properties::Multiply);

        // The layer twice: its snapshot is made once and reused.
        frame->paintSimilar(layer.get(), SurfaceARGB, Region{0, 60, 60, 120}, nullptr, 0.8f, none);
        // Halved and moved by (40, 30): x 0..60 lands on 40..70, and y 60..120 on 60..90.
        frame->paintSimilarWithTransform(layer.get(), SurfaceARGB, Region{0, 60, 60, 120},
                                         Matrix(0.5f, 0, 0, 0.5f, 40, 30), nullptr, 1, none);

        // A blur and a colour matrix of the layer.
        SurfacePtr layerSurface = layer->getSurface(frame->getBackend());
        // filterGaussian reports here the area its result covers. That area, not the input's
        // region, is used below both as the source region and, moved 60 to the right, as the
        // target rectangle, so that the blur's soft edge is not cut off.
        Region blurred;
        SurfacePtr blur =
            frame->filterGaussian(0, 60, layerSurface, Region{0, 60, 60, 120}, 2.5f, 2.5f, blurred, false);
        // Without a result nothing is drawn. If one path alone failed, the pixel comparison would
        // show it; if both did, the stored reference would.
        if (blur)
            frame->fillSurface(blurred.x0 + 60, blurred.y0, blurred.x1 + 60, blurred.y1, blur, blurred,
                               Matrix(1, 0, 0, 1, 60, 0), ColorSpec(0, 0, 0), 0.9f, "", nullptr,
                               Properties::SrcOver);
        // Each row makes one output channel from the four inputs and a constant. Row 0 takes the
        // third input and row 2 the first, so red and blue change places: the layer's fill (0.9,
        // 0.2, 0.1) becomes (0.1, 0.2, 0.9). Green and alpha stay.
        const float swap[4][5] = {{0, 0, 1, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 1, 0}};
        SurfacePtr swapped = frame->filterColorMatrix(0, 60, layerSurface, Region{0, 60, 60, 120}, swap);
        // Shown at half size in the frame's corner: with the factor 0.5 and the offset -30, the
        // layer's y 60 lands on 0 and its y 120 on 30.
        if (swapped)
            frame->fillSurface(0, 0, 30, 30, swapped, Region{0, 60, 60, 120}, Matrix(0.5f, 0, 0, 0.5f, 0, -30),
                               ColorSpec(0, 0, 0), 1, "", nullptr, Properties::SrcOver);

        // The canvas keeps what earlier frames drew.
        canvas->fill(Matrix::identity, PathSpec::Circle(76.0f + 12.0f * n, 100, 5), solidFill(0, 0.6f, 0.1f), 1, none);
        // By now the canvas holds a dot for every frame painted so far. In frame 3 their centres
        // are at x 76, 88, 100 and 112, so a snapshot that lost earlier drawing would show fewer.
        frame->paintSimilar(canvas.get(), SurfaceARGB, Region{70, 85, 150, 115}, nullptr, 1, none);

        // What follows needs picture decoding and a page raster. The plain scene leaves it out,
        // and it is the plain scene's last frame that is held against the stored reference.
        if (!extras)
            return;
        // Runs in the first frame only. There n is 0 in the replay test, so `n % 2 == 0` holds and
        // the page is a transparent one for the scene's whole life.
        if (!picture) {
            // Made on the device passed in: for the recordings that must be the chain's list
            // device, so that getSurface can give a surface for the list backend.
            picture.reset(device->createVideoSurface(QOV_CODEC_PNG, 16, 12, true, false, "picture.png"));
            ConstPacket packet(picturePNG().data(), static_cast<uint32_t>(picturePNG().size()));
            picture->setData(&packet, 0, 0);
            page = std::make_shared<StripedPage>(pdfPage(n % 2 == 0), 2);
        }
        sources(frame, 0, 0);
        // Made anew for each frame and destroyed when paint returns, which for a recording is
        // before the frame is even queued. The replay cannot count on this context object still
        // being there.
        std::unique_ptr<PaintCtx> group(frame->createSimilar(PaintCtx::UsageRaster, 70, 50, SurfaceARGB, 90, 70));
        group->fillSolidRect(90, 70, 160, 120, PaintServer(ColorSpec(0.3f, 0.3f, 0.9f)), 0.5f, "", Properties::SrcOver);
        // The group is offset by (90, 70) and draws in the frame's coordinates, so the same helper
        // is given the group's corner where the top level gives (0, 0).
        sources(group.get(), 90, 70);
        frame->paintSimilar(group.get(), SurfaceARGB, Region{90, 70, 160, 120}, nullptr, 0.9f, none);
    }

    // The picture, the composition of two of its blurs and the page, at (x, y).
    void sources(svg::PaintCtx* ctx, int x, int y)
    {
        using namespace svg;
        // Asks for the surface in the form the context works with: a drawn one for direct
        // painting, a list one for a recording. Without a picture the page below is left out as
        // well, which the pixel comparison and the count of page renders would reveal.
        SurfacePtr pic = picture->getSurface(ctx->getBackend(), 0);
        if (!pic)
            return;
        // The 16 × 12 picture is doubled to 32 × 24, which is exactly the rectangle from x + 2 to
        // x + 34 and from y + 2 to y + 26.
        ctx->fillSurface(x + 2, y + 2, x + 34, y + 26, pic, Region{0, 0, 16, 12}, Matrix(2, 0, 0, 2, x + 2.0f, y + 2.0f),
                         ColorSpec(0, 0, 0), 1, "", nullptr, Properties::SrcOver);
        Region areaA, areaB, out;
        // The two blurs have different radii, and the second also differs between its axes (0.8 by
        // 2.0). Mixing up the two results, or the two radii of one, changes the pixels.
        SurfacePtr a = ctx->filterGaussian(0, 0, pic, Region{0, 0, 16, 12}, 1.5f, 1.5f, areaA, false);
        SurfacePtr b = ctx->filterGaussian(0, 0, pic, Region{0, 0, 16, 12}, 0.8f, 2.0f, areaB, false);
        float k = 1;
        // Combines the blurs with SrcIn inside the given bounds. `out` and `k` are results: the
        // area to draw and the opacity to draw it with, and both must be passed on to fillSurface.
        SurfacePtr both = ctx->filterComposition(Region{-10, -10, 30, 30}, SurfaceARGB, Properties::SrcIn, areaA.x0,
                                                 areaA.y0, a, areaA, ColorSpec(), 0.8f, areaB.x0, areaB.y0, b, areaB,
                                                 ColorSpec(), 1, out, k);
        if (both)
            ctx->fillSurface(out.x0 + x + 36, out.y0 + y + 2, out.x1 + x + 36, out.y1 + y + 2, both, out,
                             Matrix(1, 0, 0, 1, x + 36.0f, y + 2.0f), ColorSpec(0, 0, 0), k, "", nullptr,
                             Properties::SrcOver);
        // The offsets 4.4 and 30.6 do not fall on whole pixels, so direct painting and replay must
        // also agree on how the page's place is rounded.
        ctx->paintPDFPage(page, Matrix(0.5f, 0, 0, 0.5f, x + 4.4f, y + 30.6f), 0.9f, ClipList());
    }
};

// Reads one pixel and drops its top byte, which carries no colour in the RGB surfaces compared
// here and need not be equal between two producers. The coordinates are not checked; callers stay
// inside the frame.
uint32_t pixelAt(const unsigned char* pixels, uint64_t stride, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, pixels + y * stride + x * 4, 4);
    return v & 0xFFFFFFu;
}

// Writes the pixels without alpha. Cairo's function wants a non-const pointer, but the data is
// only read, and the surface borrows it: destroying the surface frees no pixels. A stride Cairo
// does not accept gives a surface in error, and the result is false.
bool writePNG(const unsigned char* pixels, int w, int h, uint64_t stride, const std::string& path)
{
    cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<unsigned char*>(pixels), CAIRO_FORMAT_RGB24,
                                                             w, h, static_cast<int>(stride));
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// Largest difference of any colour channel between the frame and a reference PNG; -1 when the
// reference cannot be read or has another size. UPDATE_GOLDEN=1 writes the reference instead.
int maxChannelDifference(const svg::RawFrameMemory& frame, const std::string& reference)
{
    // Exactly "1" switches to writing. The answer is then 0, the best possible, so such a run
    // passes without comparing anything.
    if (const char* update = std::getenv("UPDATE_GOLDEN"); update && std::string(update) == "1")
        return writePNG(frame.data, frame.width, frame.height, frame.stride, reference) ? 0 : -1;
    // Cairo answers an unreadable file with a surface in an error state, never with null. So the
    // status is what has to be asked, and destroying the surface below is right in either case.
    cairo_surface_t* ref = cairo_image_surface_create_from_png(reference.c_str());
    int worst = -1;
    if (cairo_surface_status(ref) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_width(ref) == int(frame.width) &&
        cairo_image_surface_get_height(ref) == int(frame.height)) {
        // The result leaves -1 only here, once the file was read and the sizes agree. That keeps
        // "no reference" apart from "no difference".
        worst = 0;
        const unsigned char* r = cairo_image_surface_get_data(ref);
        const int stride = cairo_image_surface_get_stride(ref);
        // The channel bytes are widened to int before the subtraction, so 10 against 200 gives
        // -190 and a distance of 190, with no wrap-around. The fourth byte of each pixel is not
        // looked at.
        for (uint32_t y = 0; y < frame.height; ++y)
            for (uint32_t x = 0; x < frame.width; ++x)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(frame.data[y * frame.stride + x * 4 + c] - r[y * stride + x * 4 + c]));
    }
    cairo_surface_destroy(ref);
    return worst;
}

// A headless output with the deferred chain in front, capturing every frame it shows.
class DeferredOverHeadless {
public:
    // The fake clock is set before the display is configured, and the capture begins once the
    // display runs. The defaults give four deferred frames in plain sRGB; the wide-gamut
    // screenshots pass their own mode and display kind.
    DeferredOverHeadless(int w, int h, uint32_t deferredFrames = 4, svg::RenderingMode mode = svg::sRGB,
                         svg::HDRMode hdr = svg::Gamma)
        : display(w, h, 30, 3, deferredFrames)
    {
        display.setClock(&clock);
        bool changed = false;
        // A copy of the SDR description, so that changing its HDR mode here leaves the source
        // alone.
        svg::DisplayInfo info = *svg::DisplayInfo::makeSDR();
        info.hdrMode = hdr;
        display.configure(w, h, false, 3, 1.0, mode, info, changed);
        // A constructor can only use EXPECT: gtest's ASSERT returns from the function, which is
        // not allowed here.
        EXPECT_TRUE(display.startDisplay());
        display.startCaptureVideoOut(&sink);
        // The display owns the chain. This pointer is borrowed and is good until the display is
        // released.
        chain = dynamic_cast<SwapChainDeferred*>(display.getSwapChain());
        EXPECT_NE(chain, nullptr);
    }
    // The display is stopped first, so that no more frames come while the capture is being taken
    // away; only then is it released.
    ~DeferredOverHeadless()
    {
        display.stopDisplay();
        display.stopCaptureVideoOut();
        display.releaseDisplay();
    }
    // The frame's recording context (the chain's list device draws it).
    svg::PaintCtx* record(std::unique_ptr<FrameBuffer2>& frame)
    {
        // The returned context belongs to `frame` and is valid for as long as the caller keeps
        // that buffer. Null means that the chain gave no buffer, as it does once it has stopped.
        frame = chain->getBuffer();
        return frame ? frame->paintCtx.get() : nullptr;
    }
    // Queues the frame and waits until the output has shown `shown` frames.
    const svg::RawFrameMemory* show(std::unique_ptr<FrameBuffer2>&& frame, size_t shown)
    {
        chain->queueBuffer(std::move(frame));
        // `shown` counts from the first frame the output ever showed, so the caller's n-th frame
        // passes n. Null is returned when the frame does not arrive in time.
        if (!waitUntil([&] { return sink.count() >= shown; }))
            return nullptr;
        // The sink is filled by the output while the test runs, so its list is read under its
        // lock. The pointer handed out is to the frame itself, which does not move when the list
        // grows.
        std::lock_guard<std::mutex> g(sink.lock);
        return dynamic_cast<const svg::RawFrameMemory*>(sink.frames[shown - 1].get());
    }

    // The order matters: members are destroyed from the last to the first, so the display goes
    // before the sink and the clock it was given pointers to.
    FakeClock clock;
    KeepingSink sink;
    SVGDisplayHeadless display;
    SwapChainDeferred* chain = nullptr;
};

// Stops at the first differing pixel, so that one broken frame gives one failure with a position
// and not thousands. The loops follow the size of `expected`; `actual` must be at least as large.
bool samePixels(svg::CairoPaintCtx* expected, const svg::RawFrameMemory& actual)
{
    for (int y = 0; y < expected->getHeight(); ++y)
        for (int x = 0; x < expected->getWidth(); ++x) {
            const uint32_t pa = pixelAt(expected->pixels(), expected->rowBytes(), x, y);
            const uint32_t pb = pixelAt(actual.data, actual.stride, x, y);
            if (pa != pb) {
                ADD_FAILURE() << "first difference at " << x << "," << y << std::hex << ": 0x" << pa << " vs 0x" << pb;
                return false;
            }
        }
    return true;
}

} // namespace

// The parameter is Scene's `extras`.
class SwapChainDeferredReplayTest : public ::testing::TestWithParam<bool> {};

TEST_P(SwapChainDeferredReplayTest, replayedFramesMatchDirectPaintingPixelForPixel)
{
    const bool extras = GetParam();
    svg::testing::ScratchDir dir("deferredreplay");
    svg::CairoRasterDevice device(svg::sRGB, kW, kH, nullptr);
    DeferredOverHeadless out(kW, kH);
    // Two scenes with the same content: each keeps its own layer, canvas, picture and page, made
    // by its own kind of context.
    Scene direct(extras), deferred(extras);
    for (int n = 0; n < 4; ++n) {
        // A new, empty context for every frame, as a recording is too. What carries over between
        // frames is only what the Scene itself keeps.
        std::unique_ptr<svg::CairoPaintCtx> expected(
            static_cast<svg::CairoPaintCtx*>(device.createPaintCtx(kW, kH, svg::SurfaceRGB, 0, 0)));
        direct.paint(expected.get(), &device, n);

        std::unique_ptr<FrameBuffer2> frame;
        svg::PaintCtx* ctx = out.record(frame);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(ctx->getBackend(), svg::BackendList);
        // The same call as for the direct scene, with the list device in place of the Cairo one.
        // Nothing in Scene asks which of the two it is painting to, apart from passing the
        // context's backend on.
        deferred.paint(ctx, out.chain->listDevice(), n);
        const svg::RawFrameMemory* shown = out.show(std::move(frame), n + 1);
        ASSERT_NE(shown, nullptr) << "frame " << n;
        ASSERT_EQ(shown->width, unsigned(kW));
        ASSERT_EQ(shown->height, unsigned(kH));

        EXPECT_TRUE(samePixels(expected.get(), *shown)) << "frame " << n;
        // The frames are compared a second time as PNG files, with a tolerance of 0.
        const std::string a = dir.file("direct" + std::to_string(n) + ".png");
        const std::string b = dir.file("replayed" + std::to_string(n) + ".png");
        ASSERT_TRUE(writePNG(expected->pixels(), kW, kH, expected->rowBytes(), a));
        ASSERT_TRUE(writePNG(shown->data, kW, kH, shown->stride, b));
        EXPECT_EQ(svg::testing::PixelDriver::compareAE(a, b, 0), 0) << "frame " << n;
        // Both paths agree; the reference guards against both going wrong alike (within 2 of
        // 255 per channel, for rounding differences of another Cairo build).
        if (n == 3 && !extras) {
            // Frame 3 is the richest one to keep, since its canvas holds all four dots.
            const int worst = maxChannelDifference(*shown, std::string(QOV_TEST_DATA) + "/list_replay_frame3.png");
            EXPECT_GE(worst, 0) << "reference missing; UPDATE_GOLDEN=1 writes it";
            EXPECT_LE(worst, 2);
        }
    }
    if (extras) {
        // The page is drawn eight times, twice in each of four frames, and still has one render.
        // The direct scene has a page of its own, so its render does not count here.
        EXPECT_EQ(deferred.page->renders.load(), 1); // rendered once, on the pool, for every frame
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SwapChainDeferredReplayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "withPicturesAndPages" : "plain");
                         });

// An upload that ends after the frames that used its surface (a loaded machine runs it late)
// lets the surface go when it ends, not at the next frame.
void slowUpload()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(SwapChainDeferredReplayTest, aCanvasChainLetsDrawnSnapshotsGo)
{
    // The cast gives the null entry the same pointer type as the function's address; without it
    // the braced list would have no common type to loop over.
    for (void (*beforeUpload)() : {static_cast<void (*)()>(nullptr), &slowUpload}) {
        // The hook is static and so applies to every chain in the process. It is set before the
        // chain is made and put back to null after the loop, so that later tests upload without
        // the delay.
        SwapChainDeferred::ms_pfnBeforeUpload = beforeUpload;
        const char* uploads = beforeUpload ? "late uploads" : "uploads";
        DeferredOverHeadless out(40, 40);
        // This recording is never queued. It only supplies a list context from which the canvas
        // can be made, and a recording that was handed out but not queued does not lower the free
        // count waited for below.
        std::unique_ptr<FrameBuffer2> root;
        ASSERT_NE(out.record(root), nullptr);
        std::unique_ptr<svg::PaintCtx> canvas(
            root->paintCtx->createSimilar(svg::PaintCtx::UsageRaster, 40, 40, svg::SurfaceARGB, 0, 0));
        // A weak pointer watches the snapshot without keeping it alive; a shared one would make
        // the later checks fail by itself.
        std::weak_ptr<svg::Surface> first;
        for (int n = 0; n < 4; ++n) {
            // Each round adds a 6 × 6 square 8 pixels further right, so the squares never touch.
            // Drawing also makes the snapshot of the round before out of date.
            canvas->fill(svg::Matrix::identity, svg::PathSpec::Rect(n * 8.0f, 0, 6, 6), solidFill(1, 0, 0), 1,
                         svg::ClipList());
            std::unique_ptr<FrameBuffer2> frame;
            svg::PaintCtx* ctx = out.record(frame);
            ASSERT_NE(ctx, nullptr);
            ctx->paintSimilar(canvas.get(), svg::SurfaceARGB, svg::Region{0, 0, 40, 40}, nullptr, 1, svg::ClipList());
            if (n == 0)
                first = canvas->getSurface(svg::BackendList);
            const svg::RawFrameMemory* shown = out.show(std::move(frame), n + 1);
            ASSERT_NE(shown, nullptr) << uploads;
            // The chain lets go of a frame once it is shown.
            ASSERT_TRUE(waitUntil([&] { return out.chain->freeCount() == 4 + out.display.freeCount(); }));
            if (n == 0)
                EXPECT_FALSE(first.expired()) << uploads; // the canvas shows it until it draws again
            else // the next snapshot holds its pixels now: nothing keeps the older ones
                EXPECT_TRUE(waitUntil([&] { return first.expired(); })) << uploads << ", frame " << n;
            // Column k * 8 + 2 lies inside square k: frame 3 looks at x 2, 10, 18 and 26. A
            // snapshot let go too early would lose the older squares.
            for (int k = 0; k <= n; ++k) // every dot drawn so far is shown
                EXPECT_EQ(pixelAt(shown->data, shown->stride, k * 8 + 2, 2), 0xFF0000u)
                    << uploads << ", frame " << n << " dot " << k;
        }
    }
    SwapChainDeferred::ms_pfnBeforeUpload = nullptr;
}

struct PageCase {
    const char* name;
    bool transparent;
    svg::Matrix ctm;
    float opacity;
};

class SwapChainDeferredPDFPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(SwapChainDeferredPDFPageTest, aDeferredPageLandsWhereTheDirectOneDoes)
{
    const PageCase& c = GetParam();
    svg::CairoRasterDevice device(svg::sRGB, 96, 80, nullptr);
    auto page = pdfPage(c.transparent);
    // Both wrap the same page, but each has a raster and a count of its own. Sharing one would let
    // the replay use the raster that direct painting had already made, and the count would prove
    // nothing.
    auto directPage = std::make_shared<StripedPage>(page, 2);
    auto deferredPage = std::make_shared<StripedPage>(page, 2);

    std::unique_ptr<svg::CairoPaintCtx> expected(
        static_cast<svg::CairoPaintCtx*>(device.createPaintCtx(96, 80, svg::SurfaceRGB, 0, 0)));
    // A white ground under the page makes the half-transparent stripes and the half opacity
    // visible in a frame without alpha.
    expected->fillSolidRect(0, 0, 96, 80, svg::PaintServer(svg::ColorSpec(1, 1, 1)), 1, "", svg::Properties::SrcOver);
    expected->paintPDFPage(directPage, c.ctm, c.opacity, svg::ClipList());

    DeferredOverHeadless out(96, 80);
    std::unique_ptr<FrameBuffer2> frame;
    svg::PaintCtx* ctx = out.record(frame);
    ASSERT_NE(ctx, nullptr);
    ctx->fillSolidRect(0, 0, 96, 80, svg::PaintServer(svg::ColorSpec(1, 1, 1)), 1, "", svg::Properties::SrcOver);
    ctx->paintPDFPage(deferredPage, c.ctm, c.opacity, svg::ClipList());
    EXPECT_EQ(deferredPage->renders.load(), 0); // nothing rendered while recording
    const svg::RawFrameMemory* shown = out.show(std::move(frame), 1);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(deferredPage->renders.load(), 1);
    EXPECT_TRUE(samePixels(expected.get(), *shown));
}

// The placements each ask something else of the replay: an offset between pixels (10.4, 7.6), a
// page with alpha, scales that differ by axis (1.1 and 0.9), an opacity of 0.5 and a rotation. The
// names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Placements, SwapChainDeferredPDFPageTest,
    ::testing::Values(PageCase{"opaqueTranslated", false, svg::Matrix(0.5f, 0, 0, 0.5f, 10.4f, 7.6f), 1},
                      PageCase{"transparentTranslated", true, svg::Matrix(0.5f, 0, 0, 0.5f, 3, 4), 1},
                      PageCase{"opaqueScaled", false, svg::Matrix(1.1f, 0, 0, 0.9f, 5, 5), 1},
                      PageCase{"opaqueHalfOpacity", false, svg::Matrix(0.5f, 0, 0, 0.5f, 2, 2), 0.5f},
                      PageCase{"rotated", false, svg::Matrix(0.4f, 0.3f, -0.3f, 0.4f, 40, 5), 1}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// ---- the chain over a target of the test's own ----------------------------------------------

namespace {

// A recording context that reports a fixed replay time.
class TimedCtx : public svg::RecordingPaintCtx {
public:
    TimedCtx(int w, int h, svg::PaintDevice* device) : RecordingPaintCtx(w, h, svg::SurfaceRGB, 0, 0, device) {}
    // The time is set even when the flush is then reported as failed. Any fixed, unusual number
    // would do, as long as the render time test expects the same one.
    int flushWait() override
    {
        setGPUFrameTime(1234);
        return failFlush ? -1 : RecordingPaintCtx::flushWait();
    }
    bool failFlush = false;
};

// A target chain whose buffers record what they are given. It can hold the render thread in
// getBuffer, give no buffer, refuse frames, or be dead.
class RecordingTarget : public SwapChain {
public:
    explicit RecordingTarget(svg::PaintDevice* device) : SwapChain(3, 3), device(device) {}

    // The request is counted and announced before the wait, so a test can see that the render
    // thread has arrived while `hold` still keeps it there. giveNone is looked at only after the
    // wait.
    std::unique_ptr<FrameBuffer2> getBuffer() override
    {
        std::unique_lock<std::mutex> g(lock);
        ++asked;
        cond.notify_all();
        cond.wait(g, [&] { return !hold; });
        if (giveNone)
            return nullptr;
        // failFlush is copied into each context as it is made, so changing it affects only buffers
        // handed out later.
        auto ctx = std::make_unique<TimedCtx>(16, 16, device);
        ctx->failFlush = failFlush;
        return std::make_unique<FrameBuffer2>(std::move(ctx));
    }
    // Takes the buffer even when it then refuses, so a refused frame appears in `shown` and not in
    // `discarded`.
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override
    {
        std::lock_guard<std::mutex> g(lock);
        // The clock moves before the frame is added to the list, so whoever sees the new count
        // also finds the replay's time on the clock.
        if (clock) // the replay's own work, on the chain's clock
            clock->t += replayNs;
        shown.push_back(std::move(buffer));
        cond.notify_all();
        return !refuse;
    }
    // Counts and frees the buffer. A frame goes either here or to queueBuffer, which lets the stop
    // tests tell how far it came.
    void discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override
    {
        std::lock_guard<std::mutex> g(lock);
        ++discarded;
        buffer.reset();
    }
    int64_t bufferQueue() const override { return queueUs; }
    unsigned freeCount() const override { return free; }
    bool isAlive() const override { return alive; }
    int64_t presentationLatency() const override { return latencyNs; }

    // Lets a held getBuffer go on, and those after it. Calling it when nothing is held does no
    // harm, so the destructor of ChainOverTarget can always do it.
    void release()
    {
        std::lock_guard<std::mutex> g(lock);
        hold = false;
        cond.notify_all();
    }
    size_t shownCount()
    {
        std::lock_guard<std::mutex> g(lock);
        return shown.size();
    }
    // The cast needs no check, because the buffers come from getBuffer above, which puts a
    // TimedCtx into each. `shown` keeps them, so the pointer stays good; an index past the end
    // throws.
    const svg::RecordingPaintCtx* shownCtx(size_t i)
    {
        std::lock_guard<std::mutex> g(lock);
        return static_cast<const svg::RecordingPaintCtx*>(shown.at(i)->paintCtx.get());
    }

    svg::PaintDevice* device;
    std::mutex lock; // guards everything below
    std::condition_variable cond;
    bool hold = false;
    bool giveNone = false;
    bool failFlush = false;
    // Atomic, so tests may change these while the render thread is working.
    std::atomic<bool> refuse{false};
    std::atomic<bool> alive{true};
    int asked = 0;
    int discarded = 0;
    std::vector<std::unique_ptr<FrameBuffer2>> shown;
    unsigned free = 2;
    int64_t queueUs = 0;
    int64_t latencyNs = 0;
    FakeClock* clock = nullptr; // advanced by replayNs for each frame queued, when set
    int64_t replayNs = 0;
};

struct ChainOverTarget {
    // The chain gets the target's address, a frame length of a thirtieth of a second and a 16 × 16
    // area, the size of the target's own contexts.
    explicit ChainOverTarget(svg::PaintDevice* device, uint32_t maxRecorded = 4)
        : target(device), chain(maxRecorded, &target, device, FrameDuration(1, 30), svg::Region{0, 0, 16, 16})
    {
    }
    // The target is released first: terminate waits for the render thread, and that thread may be
    // held in the target's getBuffer. Some tests have terminated the chain already, so this can be
    // the second call.
    ~ChainOverTarget()
    {
        target.release();
        chain.terminate();
    }
    // A frame filling `surface` (and `mask`, when given) over the whole frame.
    std::unique_ptr<FrameBuffer2> frameOf(const svg::SurfacePtr& surface, const svg::SurfacePtr& mask = nullptr)
    {
        // The surface is drawn unscaled, so of a 1920 × 1080 video frame only the upper left 16 ×
        // 16 pixels are used. Without a surface the frame stays empty; without a buffer the null
        // is passed on.
        std::unique_ptr<FrameBuffer2> f = chain.getBuffer();
        if (f && surface)
            f->paintCtx->fillSurface(0, 0, 16, 16, surface, svg::Region{0, 0, surface->width, surface->height},
                                     svg::Matrix::identity, svg::ColorSpec(), 1, "", mask, svg::Properties::SrcOver);
        return f;
    }
    // Queues the frame and waits until the target was given `shown` frames.
    bool show(std::unique_ptr<FrameBuffer2>&& frame, size_t shown)
    {
        // `shown` is the total since the target was made, so tests pass 1, 2, 3 and so on for
        // frames that follow each other.
        chain.queueBuffer(std::move(frame));
        return waitUntil([&] { return target.shownCount() >= shown; });
    }

    // Declared before the chain, which is built with its address, and so also destroyed after it.
    RecordingTarget target;
    SwapChainDeferred chain;
};

// Null both for no surface and for one that is not a list surface.
std::shared_ptr<ListSurface> listSurface(const svg::SurfacePtr& s)
{
    return std::dynamic_pointer_cast<ListSurface>(s);
}

// False also covers a surface that is no list surface. An EXPECT_FALSE therefore says little by
// itself, and some tests check the surface's list type first.
bool hasRender(const svg::SurfacePtr& s)
{
    return listSurface(s) && listSurface(s)->renderJob();
}

bool hasUpload(const svg::SurfacePtr& s)
{
    return listSurface(s) && listSurface(s)->uploadJob();
}

std::unique_ptr<svg::VideoSurface> pictureOn(svg::PaintDevice* device)
{
    std::unique_ptr<svg::VideoSurface> v(device->createVideoSurface(QOV_CODEC_PNG, 16, 12, true, false, "p.png"));
    svg::ConstPacket packet(picturePNG().data(), static_cast<uint32_t>(picturePNG().size()));
    if (v)
        v->setData(&packet, 0, 0);
    return v;
}

svg::VideoParams hd()
{
    svg::VideoParams p;
    p.width = 1920;
    p.height = 1080;
    p.codedWidth = 1920;
    p.codedHeight = 1088;
    p.colorsEncoding = 5;
    return p;
}

// Each packet stands for one picture. Its two bytes are no real video: the decoders of these tests
// are fake and only note which positions they are given.
void feed(svg::VideoSurface& video, int packets)
{
    static const unsigned char bytes[2] = {1, 2};
    svg::ConstPacket packet(bytes, 2);
    for (int i = 0; i < packets; ++i)
        video.setData(&packet, 0, 0);
}

} // namespace

TEST(SwapChainDeferredTest, countsFollowTheRecordingsAndTheTarget)
{
    svg::CairoRasterDevice device(svg::sRGB, 16, 16, nullptr);
    // The chain is not started in this test, so nothing empties the queue and each count can be
    // stated exactly. 45 recordings leave enough room for getBuffer not to block.
    ChainOverTarget t(&device, 45);
    EXPECT_TRUE(t.chain.deferred);
    EXPECT_EQ(t.chain.nbBuffers, 49u);
    EXPECT_EQ(t.chain.nbPresentBuffers, 3u);
    EXPECT_EQ(t.chain.frameDuration, FrameDuration(1, 30));
    EXPECT_TRUE(t.chain.isAlive()); // not started, its target alive
    t.target.alive = false;
    EXPECT_FALSE(t.chain.isAlive());
    t.target.alive = true;

    // Not started: recordings stay queued. Free: 45 + the target's 2 less what is queued.
    EXPECT_EQ(t.chain.freeCount(), 47u);
    EXPECT_EQ(t.chain.bufferQueue(), 0);
    struct QueueCase {
        int64_t present, duration;
        int64_t expectedUs; // after this frame, from the first (at 1 s)
    };
    // Each frame is queued on top of the earlier ones, and the expected value runs from the first
    // frame's time to the newest frame's end. In the second case that is 1040 + 40 - 1000 = 80 ms,
    // in the fourth 1120 - 200 - 1000 = -80 ms, which counts as 0, and in the last 1120 + 40 -
    // 1000 = 160 ms.
    const QueueCase cases[] = {
        {1000000000, 40000000, 40000},  // one frame: its own length
        {1040000000, 40000000, 80000},  // up to the newest frame's end
        {0, 40000000, 0},               // newest without time: nothing known
        {1120000000, -200000000, 0},    // an end before the reference
        {1120000000, 40000000, 160000}, // times again
    };
    unsigned queued = 0;
    for (const QueueCase& c : cases) {
        std::unique_ptr<FrameBuffer2> f = t.chain.getBuffer();
        ASSERT_NE(f, nullptr);
        f->presentTime = c.present;
        f->duration = c.duration;
        EXPECT_TRUE(t.chain.queueBuffer(std::move(f)));
        ++queued;
        EXPECT_EQ(t.chain.bufferQueue(), c.expectedUs) << c.present;
        EXPECT_EQ(t.chain.freeCount(), 47u - queued);
    }
    t.target.queueUs = 7;
    EXPECT_EQ(t.chain.bufferQueue(), 160007); // the target's own queue is added
    // The target's free buffers are asked for anew on each call: 45 + 0 less the five queued
    // recordings leaves 40.
    t.target.free = 0;
    EXPECT_EQ(t.chain.freeCount(), 40u);

    // A dead target takes no frame: it stays with the caller.
    t.target.alive = false;
    std::unique_ptr<FrameBuffer2> kept = t.chain.getBuffer();
    ASSERT_NE(kept, nullptr);
    // The answer is true although the frame was not taken, so a caller has to look at its pointer
    // and not at the result. Since the buffer is passed by rvalue reference, it is still there
    // when the chain does not move from it.
    EXPECT_TRUE(t.chain.queueBuffer(std::move(kept)));
    EXPECT_NE(kept, nullptr);
    EXPECT_EQ(t.chain.freeCount(), 40u);
}

TEST(SwapChainDeferredTest, aFullQueueHoldsTheRendererUntilTheChainIsTerminated)
{
    svg::CairoRasterDevice device(svg::sRGB, 16, 16, nullptr);
    ChainOverTarget t(&device, 45);
    // Set before start, so the render thread cannot slip past the first getBuffer.
    t.target.hold = true;
    t.chain.start();
    ASSERT_TRUE(t.chain.queueBuffer(t.chain.getBuffer()));
    // The render thread has taken the first recording and waits for a target buffer.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> g(t.target.lock);
        return t.target.asked == 1;
    }));
    // With the one in the render thread's hands these make 46 recordings under way, 45 of them
    // waiting, which is the chain's limit.
    for (int i = 0; i < 45; ++i) {
        std::unique_ptr<FrameBuffer2> f = t.chain.getBuffer();
        ASSERT_NE(f, nullptr) << i;
        t.chain.queueBuffer(std::move(f));
    }
    EXPECT_EQ(t.chain.freeCount(), 2u); // 45 + 2 - min(46, 45)
    // On a thread of its own, since this call is meant to block. The 100 ms without an answer are
    // the sign that it does.
    auto blocked = std::async(std::launch::async, [&] { return t.chain.getBuffer(); });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    // terminate also needs its own thread: it cannot finish while the target holds the render
    // thread. The blocked getBuffer must come back before the target is released, which shows that
    // terminate itself wakes it.
    auto terminated = std::async(std::launch::async, [&] { t.chain.terminate(); });
    ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), nullptr);
    EXPECT_FALSE(t.chain.isAlive());
    t.target.release();
    ASSERT_EQ(terminated.wait_for(20s), std::future_status::ready);
    // After termination the call returns null at once and no longer waits for room.
    EXPECT_EQ(t.chain.getBuffer(), nullptr);
}

TEST(SwapChainDeferredTest, aRecordingJoinsTheQueueOnlyWhileThoseAheadFitInTheRenderingDelay)
{
    constexpr int64_t ms = 1000000;
    // The inputs of roomForAnother: recordings already waiting, whether one is being replayed, the
    // measured replay time, the time to the flip and the rendering delay of the new recording.
    struct Case {
        size_t waiting;
        bool replaying;
        int64_t replayNs, flipNs, leadNs;
        bool room;
    };
    // The expected values follow (waiting + the one replayed + the new one) × replay + flip ≤
    // lead. For {1, true, 50, 17, 150} that is 3 × 50 + 17 = 167, too late; with nothing being
    // replayed it is 2 × 50 + 17 = 117, which fits. An empty queue, an unmeasured replay or a
    // missing delay gives room without the sum.
    const Case cases[] = {
        {0, true, 500 * ms, 17 * ms, 150 * ms, true},  // one may always wait behind the replay
        {1, true, 50 * ms, 17 * ms, 150 * ms, false},  // 3 replays and the flip: 167 ms
        {1, false, 50 * ms, 17 * ms, 150 * ms, true},  // 2 replays and the flip: 117 ms
        {1, true, 40 * ms, 17 * ms, 150 * ms, true},   // 137 ms
        {2, true, 40 * ms, 17 * ms, 150 * ms, false},  // 177 ms
        {2, true, 10 * ms, 17 * ms, 150 * ms, true},   // a fast replay: the whole queue
        {1, true, 50 * ms, 0, 150 * ms, true},         // exactly the delay
        {5, true, 0, 17 * ms, 150 * ms, true},         // no replay measured yet
        {5, true, 50 * ms, 17 * ms, 0, true},          // no rendering delay given
    };
    for (const Case& c : cases)
        EXPECT_EQ(SwapChainDeferred::roomForAnother(c.waiting, c.replaying, c.replayNs, c.flipNs, c.leadNs), c.room)
            << c.waiting << " waiting, replays of " << c.replayNs / ms << " ms, lead " << c.leadNs / ms << " ms";
}

TEST(SwapChainDeferredTest, aSlowReplayKeepsTheRendererFromRecordingFurtherAheadThanItsLead)
{
    // Replays of 50 ms and frames of 33 ms with a rendering delay of 150 ms: a recording behind
    // the one replayed may wait, a second one would reach the screen 183 ms after it was made.
    svg::CairoRasterDevice device(svg::sRGB, 16, 16, nullptr);
    // The default of four recordings is never reached here, so it is the rendering delay and not
    // the queue's limit that stops the fourth one.
    ChainOverTarget t(&device);
    FakeClock clock;
    t.chain.setClock(&clock);
    // The target moves the chain's clock by 50 ms for each frame it is given, so the replay
    // measures 50 ms however fast the machine is.
    t.target.clock = &clock;
    t.target.replayNs = 50000000;
    t.chain.start();
    // The delay is set on the recording itself, after getBuffer, so what counts for the next
    // getBuffer is what earlier recordings said.
    auto recording = [&] {
        std::unique_ptr<FrameBuffer2> f = t.chain.getBuffer();
        if (f)
            f->paintCtx->setMaxRenderingDelay(150ms);
        return f;
    };
    ASSERT_TRUE(t.show(recording(), 1)); // one replay measured
    t.target.hold = true;
    t.chain.queueBuffer(recording());
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> g(t.target.lock);
        return t.target.asked == 2; // the second is being replayed
    }));
    std::unique_ptr<FrameBuffer2> third = recording();
    ASSERT_NE(third, nullptr); // nothing waits yet
    t.chain.queueBuffer(std::move(third));
    // One recording is being replayed and one waits. A third replay would end at 3 × 50 ms, and
    // with a frame of 33 ms that makes 183, beyond the 150 allowed, so getBuffer holds this
    // caller.
    auto fourth = std::async(std::launch::async, recording);
    EXPECT_EQ(fourth.wait_for(100ms), std::future_status::timeout);
    // The second replayed, the third taken: the fourth may wait behind it.
    t.target.release();
    ASSERT_EQ(fourth.wait_for(20s), std::future_status::ready);
    EXPECT_NE(fourth.get(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return t.target.shownCount() >= 3; }));
}

TEST(SwapChainDeferredTest, theFirstRecordingHasNoRenderTimeAndLaterOnesTheTargetsReplayTime)
{
    svg::CairoRasterDevice device(svg::sRGB, 16, 16, nullptr);
    ChainOverTarget t(&device);
    t.chain.start();
    std::unique_ptr<FrameBuffer2> first = t.chain.getBuffer();
    ASSERT_NE(first, nullptr);
    // Nothing has been replayed yet, so there is no time to report.
    EXPECT_EQ(first->paintCtx->getGPUFrameTime(), 0);
    EXPECT_EQ(first->paintCtx->getWidth(), 16);
    EXPECT_EQ(first->paintCtx->getType(), svg::SurfaceRGB);
    // Four different values, so that two fields exchanged on the way to the target would be
    // noticed.
    first->presentTime = 5;
    first->documentTime = 6;
    first->duration = 7;
    first->startTime = 4;
    ASSERT_TRUE(t.show(std::move(first), 1));
    // 1234 is the number TimedCtx sets in flushWait: the time measured on the target's context
    // comes back on the next recording.
    std::unique_ptr<FrameBuffer2> second = t.chain.getBuffer();
    EXPECT_EQ(second->paintCtx->getGPUFrameTime(), 1234);
    std::unique_ptr<FrameBuffer2> third = t.chain.getBuffer();
    EXPECT_EQ(third->paintCtx->getGPUFrameTime(), 0); // each time is handed out once
    // Held to the end of the test, while the chain is still used below. It is released before `t`
    // is destroyed, whose destructor takes the same lock in target.release.
    std::lock_guard<std::mutex> g(t.target.lock);
    EXPECT_EQ(t.target.shown[0]->presentTime, 5);
    EXPECT_EQ(t.target.shown[0]->documentTime, 6);
    EXPECT_EQ(t.target.shown[0]->duration, 7);
    // The frame's start goes with it: the target measures from it, the wait here included.
    EXPECT_EQ(t.target.shown[0]->startTime, 4);
    // The chain adds nothing of its own: the target's latency is passed on unchanged.
    t.target.latencyNs = 123456789;
    EXPECT_EQ(t.chain.presentationLatency(), 123456789);

    // A resize applies to the recordings made afterwards.
    t.chain.resize(svg::Region{0, 0, 40, 30});
    std::unique_ptr<FrameBuffer2> resized = t.chain.getBuffer();
    EXPECT_EQ(resized->paintCtx->getWidth(), 40);
    EXPECT_EQ(resized->paintCtx->getHeight(), 30);
}

namespace {

// The fields are in the order in which the encoder below lists them in push_back, since the struct
// is filled by position.
struct EncoderCall {
    int codec, quality, type, width, height, bpc, transfer, primaries;
    uint64_t rowBytes;
    bool pixels;
};

} // namespace

TEST(SwapChainDeferredTest, eachScreenshotIsAnsweredByTheNextReplayedFrame)
{
    DeferredOverHeadless out(32, 24);
    // The encoder runs away from the test's thread, so both the list and, through the `done` call
    // made inside the locked part, the count of answers are protected by this mutex.
    std::mutex lock;
    std::vector<EncoderCall> calls;
    // Stands in for the real encoder: it notes its arguments and answers at once without data. An
    // encoder must call `done` and drop its reference to the task when there is one; here both
    // requests come without a task.
    out.chain->setScreenshotEncoder([&](GTask* task, int codec, int quality, int type, int w, int h, int bpc,
                                        int transfer, int primaries, std::unique_ptr<void, svg::AlignedFree>&& px,
                                        uint64_t rowBytes, SwapChainDeferred::ScreenshotCallback done) {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back({codec, quality, type, w, h, bpc, transfer, primaries, rowBytes, px != nullptr});
        done(nullptr, 0, codec, w, h, "");
        if (task)
            g_object_unref(task);
    });
    int answered = 0;
    auto callback = [&](std::unique_ptr<unsigned char[]>&&, unsigned long, int, int, int, const std::string&) {
        ++answered;
    };
    // Both requests are made before the first frame, so they wait together. Each frame then
    // answers one, in the order asked: the PNG from frame 1, the JPEG from frame 2.
    out.chain->requestScreenshot(callback, nullptr, svg::ScreenshotFormat::CodecPNG, 0);
    out.chain->requestScreenshot(callback, nullptr, svg::ScreenshotFormat::CodecJPEG, 85);
    for (size_t n = 1; n <= 3; ++n) {
        std::unique_ptr<FrameBuffer2> frame;
        ASSERT_NE(out.record(frame), nullptr);
        frame->paintCtx->fillSolidRect(0, 0, 32, 24, svg::PaintServer(svg::ColorSpec(0, 0, 1)), 1, "",
                                       svg::Properties::SrcOver);
        ASSERT_NE(out.show(std::move(frame), n), nullptr);
    }
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(calls.size(), 2u); // two requests, two frames; the third frame has none
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(calls[0].codec, svg::ScreenshotFormat::CodecPNG);
    EXPECT_EQ(calls[0].transfer, 13);
    EXPECT_EQ(calls[0].primaries, 1);
    EXPECT_EQ(calls[1].codec, svg::ScreenshotFormat::CodecJPEG);
    EXPECT_EQ(calls[1].quality, 85);
    for (const EncoderCall& c : calls) {
        EXPECT_EQ(c.type, svg::SurfaceRGB);
        EXPECT_EQ(c.width, 32);
        EXPECT_EQ(c.height, 24);
        EXPECT_EQ(c.bpc, 8);
        // 32 pixels of 4 bytes are 128; rows may be padded, so only the lower bound is checked.
        EXPECT_GE(c.rowBytes, 32u * 4);
        EXPECT_TRUE(c.pixels);
    }
}

struct TagCase {
    int codec, mode, hdr, transfer, primaries;
};

class ScreenshotTagsTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(ScreenshotTagsTest, theColourDescriptionFollowsCodecModeAndHDR)
{
    const TagCase& c = GetParam();
    // Started at a value that no table row expects, so a result left unset fails the test.
    int transfer = -1, primaries = -1;
    SwapChainDeferred::screenshotTags(c.codec, c.mode, c.hdr, transfer, primaries);
    EXPECT_EQ(transfer, c.transfer);
    EXPECT_EQ(primaries, c.primaries);
}

constexpr int kPNG = svg::ScreenshotFormat::CodecPNG, kJPEG = svg::ScreenshotFormat::CodecJPEG;

// A JPEG keeps transfer 13 even when the display is PQ, and only its primaries follow the mode: 9
// for Rec2020, 12 for DisplayP3. A PNG also follows the HDR mode, with 16 for PQ and 18 for HLG.
// 77 is given as a mode the function does not know, and falls back to 8 and 2.
INSTANTIATE_TEST_SUITE_P(
    Table, ScreenshotTagsTest,
    ::testing::Values(TagCase{kPNG, svg::sRGB, svg::Gamma, 13, 1}, TagCase{kJPEG, svg::Rec2020, svg::PQ, 13, 9},
                      TagCase{kJPEG, svg::DisplayP3, svg::Gamma, 13, 12}, TagCase{kPNG, svg::Rec2020, svg::PQ, 16, 9},
                      TagCase{kPNG, svg::Rec2020, svg::HLG, 18, 9}, TagCase{kPNG, svg::scRGB, svg::Gamma, 8, 1},
                      TagCase{kPNG, 77, svg::Gamma, 8, 2}));

// ---- screenshots of the half-float modes ----

namespace {

// The screenshot (encoded as the player encodes it) of a Rec2020 headless output whose display is
// `hdr`, showing two flat 16 × 16 squares (whole JPEG blocks) of 0xC86432 and 0x2080C0; empty
// when the half-float kernels are missing or no screenshot came.
std::string rec2020Screenshot(int codec, svg::HDRMode hdr)
{
    // The mode is global to ColorSpec, so it is put back to sRGB below, once the inner block has
    // taken the display down.
    svg::ColorSpec::setRenderingMode(svg::Rec2020, hdr, 400); // colours are parsed for the mode
    std::mutex lock;
    std::string bytes;
    {
        // Lives in the inner block: when the block ends, the display and its chain are gone, and
        // no encoder call can still write to `bytes`, which was declared outside and outlives
        // them.
        DeferredOverHeadless out(32, 16, 4, svg::Rec2020, hdr);
        out.chain->setScreenshotEncoder([&](GTask* task, int c, int quality, int type, int w, int h, int bpc,
                                            int transfer, int primaries, std::unique_ptr<void, svg::AlignedFree>&& px,
                                            uint64_t rowBytes, SwapChainDeferred::ScreenshotCallback done) {
            std::unique_ptr<unsigned char[]> encoded;
            unsigned long n = 0;
            std::string error;
            // Without pixels, or when the compression fails, `bytes` stays empty, and that is what
            // the caller checks.
            if (px &&
                svg::PaintCtx::compressScreenshot(c, quality, static_cast<svg::SurfaceType>(type), w, h, bpc, transfer,
                                                  primaries, std::move(px), rowBytes, encoded, n, error)) {
                std::lock_guard<std::mutex> g(lock);
                bytes.assign(reinterpret_cast<const char*>(encoded.get()), n);
            }
            done(nullptr, 0, c, w, h, error);
            if (task)
                g_object_unref(task);
        });
        // The callback does nothing because the encoder above has already kept the file. Quality
        // 100 keeps the JPEG's own loss small against the two levels the test allows.
        out.chain->requestScreenshot(
            [](std::unique_ptr<unsigned char[]>&&, unsigned long, int, int, int, const std::string&) {}, nullptr, codec,
            100);
        std::unique_ptr<FrameBuffer2> frame;
        // The second test asks the context itself whether it can be used, and is reached only if
        // there is one. A context without its half-float kernels ends up with no screenshot.
        if (out.record(frame) && *frame->paintCtx) {
            frame->paintCtx->fillSolidRect(0, 0, 16, 16, svg::PaintServer(svg::ColorSpec::from(0xC86432)), 1, "",
                                           svg::Properties::SrcOver);
            frame->paintCtx->fillSolidRect(16, 0, 32, 16, svg::PaintServer(svg::ColorSpec::from(0x2080C0)), 1, "",
                                           svg::Properties::SrcOver);
            // The frame being shown does not mean that its screenshot is already encoded, so the
            // bytes are waited for separately. If they never come, the result is empty.
            if (out.show(std::move(frame), 1))
                (void)waitUntil([&] {
                    std::lock_guard<std::mutex> g(lock);
                    return !bytes.empty();
                });
        }
    }
    svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
    std::lock_guard<std::mutex> g(lock);
    return bytes;
}

// The file's samples as ImageMagick decodes them (no profile applied), 0..1, RGB.
std::vector<double> decodedSamples(const svg::testing::ScratchDir& dir, const std::string& name,
                                   const std::string& bytes, int depth)
{
    const std::string in = dir.file(name), raw = dir.file(name + ".rgb");
    // The stream is a temporary and is closed at the end of this statement, so the whole file is
    // on disk before the converter below opens it.
    std::ofstream(in, std::ios::binary) << bytes;
    // Writes bare samples without a header: three per pixel, of one byte each at depth 8 or two at
    // depth 16, with the high byte first. If the command fails, the list is empty and the caller's
    // check of the size reports it.
    if (std::system(
            ("convert '" + in + "' -endian MSB -depth " + std::to_string(depth) + " 'rgb:" + raw + "'").c_str()) != 0)
        return {};
    std::ifstream f(raw, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<double> out;
    // At 16 bits two bytes make one sample: 0x80 0x00 is 32768 / 65535, about 0.5. The casts to
    // unsigned char keep bytes above 127 from turning negative, and a lone last byte would be
    // ignored.
    if (depth == 8)
        for (unsigned char c : data)
            out.push_back(c / 255.0);
    else
        for (size_t i = 0; i + 1 < data.size(); i += 2) // big-endian 16-bit samples
            out.push_back((static_cast<unsigned char>(data[i]) << 8 | static_cast<unsigned char>(data[i + 1])) /
                          65535.0);
    return out;
}

// The inverse of the sRGB curve for 0..1, with its straight part near black. The code 200, 200 /
// 255 = 0.784, gives about 0.578.
double sRGBToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// SMPTE ST 2084: the signal to cd/m², over the 200 cd/m² that the PQ kernel takes for 1.0.
double pqToLinear(double e)
{
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow(e, 1 / m2);
    // The max keeps a very dark signal from giving a negative base, whose fractional power would
    // be NaN. A signal of 1 makes p equal to 1, both differences 0.1640625, and the result 10000 /
    // 200 = 50; a signal of 0 gives 0.
    return std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1) * 10000.0 / 200.0;
}

// Linear light over BT.2020 primaries to 8-bit sRGB codes.
std::array<int, 3> rec2020ToSRGB(double r, double g, double b)
{
    // Each row adds up to 1 within rounding, so greys stay grey.
    static const double m[3][3] = {{1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}};
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i) {
        // Clamped before the curve is applied: a BT.2020 colour may lie outside sRGB and come out
        // slightly below 0 or above 1, while the codes have to stay within 0..255.
        double v = std::clamp(m[i][0] * r + m[i][1] * g + m[i][2] * b, 0.0, 1.0);
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        out[i] = static_cast<int>(std::lround(v * 255));
    }
    return out;
}

struct WideShot {
    int codec;
    svg::HDRMode hdr;
};

// Lets failure messages name the case. It stands in the same namespace as WideShot, so that it is
// found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const WideShot& s)
{
    return os << (s.codec == svg::ScreenshotFormat::CodecPNG ? "PNG" : "JPEG") << (s.hdr == svg::PQ ? " PQ" : "");
}

class WideScreenshotTest : public ::testing::TestWithParam<WideShot> {};

} // namespace

// A JPEG (tags 13/9: the sRGB curve over BT.2020) and a PNG of a PQ display (16/9: 10-bit PQ
// codes, 1.0 at 200 cd/m²) of a Rec2020 headless output, decoded with their tags and converted
// to sRGB, equal the sRGB frame (the squares' colours) within 2 levels (block interiors: JPEG's
// chroma is interpolated across the squares' edge).
TEST_P(WideScreenshotTest, decodedWithItsTagsEqualsTheSRGBFrameWithinTwoLevels)
{
    // get_cpu_features fills all eight, but only the last two decide here.
    bool sse2, sse3, ssse3, sse41, sse42, avx, avx2 = false, f16c = false;
    get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &avx2, &f16c);
    if (!(avx2 && f16c))
        GTEST_SKIP() << "the half-float modes need AVX2 and F16C";
    // The shell's own lookup: a result other than 0 means there is no `convert` on the path, and
    // the test is skipped, not failed.
    if (std::system("command -v convert > /dev/null") != 0)
        GTEST_SKIP() << "ImageMagick missing";
    // The kernels' switches are global. They are turned on for the screenshot and put back right
    // after it, before the first ASSERT could leave the function.
    const bool savedAVX2 = gs_bHasAVX2, savedF16C = gs_bHasF16C;
    gs_bHasAVX2 = gs_bHasF16C = true;
    const WideShot& shot = GetParam();
    const std::string bytes = rec2020Screenshot(shot.codec, shot.hdr);
    gs_bHasAVX2 = savedAVX2;
    gs_bHasF16C = savedF16C;
    ASSERT_FALSE(bytes.empty()) << shot;
    svg::testing::ScratchDir dir("wide-screenshot");
    const bool pq = shot.hdr == svg::PQ;
    // The PQ picture has 10-bit codes, which 8-bit samples would round away, so it is read with 16
    // bits. The file's extension follows the codec, since the parameters pair PQ with PNG and
    // Gamma with JPEG.
    const std::vector<double> samples = decodedSamples(dir, pq ? "shot.png" : "shot.jpg", bytes, pq ? 16 : 8);
    ASSERT_EQ(samples.size(), 32u * 16 * 3) << shot;
    // The two fills written in decimal: 0xC86432 is 200, 100, 50 and 0x2080C0 is 32, 128, 192.
    const std::array<int, 3> expected[2] = {{200, 100, 50}, {32, 128, 192}};
    int worst = 0;
    // Looks at rows 2 to 13 and, in each 16-pixel square, at columns 2 to 13. x / 16 then tells
    // which of the two colours is expected.
    for (int y = 2; y < 14; ++y)
        for (int x = 0; x < 32; ++x) {
            if (x % 16 < 2 || x % 16 > 13)
                continue;
            // Three samples per pixel and 32 pixels per row: the pixel (18, 2) begins at (2 × 32 +
            // 18) × 3 = 246.
            const double* p = &samples[(static_cast<size_t>(y) * 32 + x) * 3];
            auto lin = [pq](double v) { return pq ? pqToLinear(v) : sRGBToLinear(v); };
            const std::array<int, 3> got = rec2020ToSRGB(lin(p[0]), lin(p[1]), lin(p[2]));
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(got[c] - expected[x / 16][c]));
        }
    EXPECT_LE(worst, 2) << shot;
    // Puts the measured distance into the test report, so that a slow drift towards the limit can
    // be seen while the test still passes.
    RecordProperty("worst_levels", worst);
}

INSTANTIATE_TEST_SUITE_P(Rec2020, WideScreenshotTest,
                         ::testing::Values(WideShot{svg::ScreenshotFormat::CodecJPEG, svg::Gamma},
                                           WideShot{svg::ScreenshotFormat::CodecPNG, svg::PQ}));

TEST(SwapChainDeferredTest, aPendingScreenshotIsAnsweredWithAnErrorWhenTheChainGoes)
{
    svg::CairoRasterDevice device(svg::sRGB, 16, 16, nullptr);
    std::string error;
    int answered = 0;
    // The test keeps its own reference until its last check. A task without a callback can still
    // be asked whether it was given an error.
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    {
        // The chain is never started, so no frame can answer the request. The end of this block
        // destroys the chain with the request still waiting.
        ChainOverTarget t(&device);
        t.chain.requestScreenshot(
            [&](std::unique_ptr<unsigned char[]>&& data, unsigned long, int, int, int, const std::string& e) {
                ++answered;
                EXPECT_EQ(data, nullptr);
                error = e;
            },
            task, kPNG, 0);
    }
    EXPECT_EQ(answered, 1);
    EXPECT_NE(error.find("Screenshot not taken"), std::string::npos) << error;
    EXPECT_TRUE(g_task_had_error(task));
    g_object_unref(task);
}

// `shown` and `discarded` are the counts expected at the target, whose three ways to fail are the
// flags before them.
struct StopCase {
    const char* name;
    bool giveNone, failFlush, refuse;
    int shown, discarded;
};

class SwapChainDeferredStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(SwapChainDeferredStopTest, aTargetThatCannotTakeTheFrameStopsTheChain)
{
    const StopCase& c = GetParam();
    svg::CairoRasterDevice device(svg::sRGB, 16, 16, nullptr);
    ChainOverTarget t(&device);
    t.target.giveNone = c.giveNone;
    t.target.failFlush = c.failFlush;
    t.target.refuse = c.refuse;
    int answered = 0;
    // Asked before the chain starts, so the request is waiting when the target fails, whichever
    // step that happens in.
    t.chain.requestScreenshot([&](std::unique_ptr<unsigned char[]>&&, unsigned long, int, int, int,
                                  const std::string&) { ++answered; },
                              nullptr, kJPEG, 80);
    t.chain.setScreenshotEncoder([](GTask*, int, int, int, int, int, int, int, int,
                                    std::unique_ptr<void, svg::AlignedFree>&&, uint64_t,
                                    SwapChainDeferred::ScreenshotCallback done) { done(nullptr, 0, 0, 0, 0, ""); });
    t.chain.start();
    t.chain.queueBuffer(t.chain.getBuffer());
    // Nobody calls terminate here: the chain has to give up by itself after the one frame.
    ASSERT_TRUE(waitUntil([&] { return !t.chain.isAlive(); })) << c.name;
    EXPECT_EQ(t.chain.getBuffer(), nullptr);
    EXPECT_EQ(t.target.shownCount(), size_t(c.shown));
    // Taken only after shownCount, which locks the same mutex; the other way round the thread
    // would wait for itself.
    std::lock_guard<std::mutex> g(t.target.lock);
    EXPECT_EQ(t.target.discarded, c.discarded);
    EXPECT_EQ(answered, 1); // answered or dropped, never left hanging
}

// Without a buffer there is nothing to show or give back. After a failed flush the buffer is there
// but unusable, so it is discarded. A refused frame has already been handed over, and the target
// counts it as shown.
INSTANTIATE_TEST_SUITE_P(Targets, SwapChainDeferredStopTest,
                         ::testing::Values(StopCase{"noBuffer", true, false, false, 0, 0},
                                           StopCase{"failedFlush", false, true, false, 0, 1},
                                           StopCase{"refused", false, false, true, 1, 0}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// ---- which surfaces get which jobs ------------------------------------------------------------

TEST(SwapChainDeferredJobsTest, outsideAGroupOnlyPicturesGetJobsAndBlursAndCompositionsAreMadeAtReplay)
{
    svg::CairoRasterDevice device(svg::sRGB, 16, 16, nullptr);
    ChainOverTarget t(&device);
    t.chain.start();
    // The picture must come from the chain's list device, as its surface is recorded and not drawn
    // here.
    std::unique_ptr<svg::VideoSurface> video = pictureOn(t.chain.listDevice());
    ASSERT_NE(video, nullptr);
    std::unique_ptr<FrameBuffer2> f = t.chain.getBuffer();
    svg::PaintCtx* ctx = f->paintCtx.get();
    svg::SurfacePtr pic = video->getSurface(svg::BackendList, 0);
    ASSERT_EQ(listSurface(pic)->getListType(), ListSurface::TypeImage);
    svg::Region a, b, out;
    svg::SurfacePtr blurA = ctx->filterGaussian(0, 0, pic, svg::Region{0, 0, 16, 12}, 1, 1, a, false);
    svg::SurfacePtr blurB = ctx->filterGaussian(0, 0, pic, svg::Region{0, 0, 16, 12}, 2, 2, b, false);
    float k = 1;
    svg::SurfacePtr comp = ctx->filterComposition(svg::Region{-8, -8, 24, 24}, svg::SurfaceARGB,
                                                  svg::Properties::SrcIn, a.x0, a.y0, blurA, a, svg::ColorSpec(), 1,
                                                  b.x0, b.y0, blurB, b, svg::ColorSpec(), 1, out, k);
    ASSERT_NE(listSurface(comp), nullptr);
    ASSERT_EQ(listSurface(comp)->getListType(), ListSurface::TypeComposition);
    // Only the composition is drawn. The picture is reached through it and its two blurs, which is
    // enough for the picture to get its jobs.
    ctx->fillSurface(0, 0, 16, 16, comp, out, svg::Matrix::identity, svg::ColorSpec(), 1, "", nullptr,
                     svg::Properties::SrcOver);
    ASSERT_TRUE(t.show(std::move(f), 1));
    EXPECT_TRUE(hasRender(pic));
    EXPECT_TRUE(hasUpload(pic)); // a software target
    EXPECT_FALSE(hasRender(blurA) || hasUpload(blurA));
    EXPECT_FALSE(hasRender(blurB) || hasUpload(blurB));
    EXPECT_FALSE(hasRender(comp) || hasUpload(comp));
    // The frame has been shown, so the job it needed must have finished.
    EXPECT_TRUE(listSurface(pic)->renderJob()->isDone());
}

TEST(SwapChainDeferredJobsTest, insideAGroupEverySurfaceAndTheGroupGetRenderJobs)
{
    svg::CairoRasterDevice device(svg::sRGB, 16, 16, nullptr);
    ChainOverTarget t(&device);
    t.chain.start();
    std::unique_ptr<svg::VideoSurface> video = pictureOn(t.chain.listDevice());
    std::unique_ptr<FrameBuffer2> f = t.chain.getBuffer();
    // The group is made from the frame's context but is a context of its own. What is drawn into
    // it must be ready before the group can be rendered.
    std::unique_ptr<svg::PaintCtx> group(
        f->paintCtx->createSimilar(svg::PaintCtx::UsageRaster, 16, 16, svg::SurfaceARGB, 0, 0));
    svg::SurfacePtr pic = video->getSurface(svg::BackendList, 0);
    svg::Region a, b, out;
    svg::SurfacePtr blurA = group->filterGaussian(0, 0, pic, svg::Region{0, 0, 16, 12}, 1, 1, a, false);
    svg::SurfacePtr blurB = group->filterGaussian(0, 0, pic, svg::Region{0, 0, 16, 12}, 2, 2, b, false);
    float k = 1;
    svg::SurfacePtr comp = group->filterComposition(svg::Region{-8, -8, 24, 24}, svg::SurfaceARGB,
                                                    svg::Properties::SrcIn, a.x0, a.y0, blurA, a, svg::ColorSpec(),
                                                    1, b.x0, b.y0, blurB, b, svg::ColorSpec(), 1, out, k);
    ASSERT_NE(listSurface(comp), nullptr);
    group->fillSurface(0, 0, 16, 16, comp, out, svg::Matrix::identity, svg::ColorSpec(), 1, "", nullptr,
                       svg::Properties::SrcOver);
    // An HTML frame in the group never gets a job.
    svg::HTMLSurface html(&device, svg::SurfaceARGB, 4, 4);
    svg::SurfacePtr web = html.getSurface(svg::BackendList);
    ASSERT_EQ(listSurface(web)->getListType(), ListSurface::TypeHTMLFrame);
    group->fillSurface(0, 0, 4, 4, web, svg::Region{0, 0, 4, 4}, svg::Matrix::identity, svg::ColorSpec(), 1, "",
                       nullptr, svg::Properties::SrcOver);
    f->paintCtx->paintSimilar(group.get(), svg::SurfaceARGB, svg::Region{0, 0, 16, 16}, nullptr, 1,
                              svg::ClipList());
    // Nothing was drawn into the group since paintSimilar, so this is the snapshot that the frame
    // uses, not a new one.
    svg::SurfacePtr snapshot = group->getSurface(svg::BackendList);
    ASSERT_EQ(listSurface(snapshot)->getListType(), ListSurface::TypeSimilarRaster);
    ASSERT_TRUE(t.show(std::move(f), 1));
    for (const svg::SurfacePtr& s : {pic, blurA, blurB, comp, snapshot}) {
        EXPECT_TRUE(hasRender(s)) << listSurface(s)->getListType();
        EXPECT_TRUE(listSurface(s)->renderJob()->isDone());
    }
    EXPECT_TRUE(hasUpload(snapshot)); // the group itself is reached at the top level
    // Uploads are for what the top level draws. These are used only inside the group, which is
    // rendered in software and takes them as they are.
    EXPECT_FALSE(hasUpload(pic) || hasUpload(comp));
    EXPECT_FALSE(hasRender(web) || hasUpload(web));
}

TEST(SwapChainDeferredJobsTest, aGroupsJobWaitsForTheJobsOfWhatItDraws)
{
    svg::CairoRasterDevice device(svg::sRGB, 16, 16, nullptr);
    // The chain is not started, so no worker can run a job between two checks: the test makes the
    // jobs and finishes them itself.
    ChainOverTarget t(&device);
    std::unique_ptr<svg::VideoSurface> video = pictureOn(t.chain.listDevice());
    std::unique_ptr<FrameBuffer2> f = t.chain.getBuffer();
    std::unique_ptr<svg::PaintCtx> group(
        f->paintCtx->createSimilar(svg::PaintCtx::UsageRaster, 16, 16, svg::SurfaceARGB, 0, 0));
    auto pic = listSurface(video->getSurface(svg::BackendList, 0));
    group->fillSurface(0, 0, 16, 12, pic, svg::Region{0, 0, 16, 12}, svg::Matrix::identity, svg::ColorSpec(), 1, "",
                       nullptr, svg::Properties::SrcOver);
    auto snapshot = listSurface(group->getSurface(svg::BackendList));
    ASSERT_NE(snapshot, nullptr);
    SwapChainDeferred::RenderSurfaceJob groupJob(snapshot.get(), &t.chain, false);
    // precondition tells whether a job may start now.
    EXPECT_TRUE(groupJob.precondition()); // what it draws has no job
    auto picJob = std::make_unique<SwapChainDeferred::RenderSurfaceJob>(pic.get(), &t.chain, true);
    // The surface takes over the job in the next line; this plain pointer stays valid for as long
    // as `pic` keeps it.
    SwapChainDeferred::RenderSurfaceJob* raw = picJob.get();
    pic->setRenderJob(std::move(picJob));
    EXPECT_FALSE(groupJob.precondition());
    // Called by hand in place of a worker. It completes the picture's job, and with that the
    // group's job may start.
    EXPECT_TRUE(raw->done());
    EXPECT_TRUE(groupJob.precondition());
    // The upload of a surface likewise needs its render job to be over, which it is by now.
    SwapChainDeferred::UploadSurfaceJob upload(pic.get(), &t.chain);
    EXPECT_TRUE(upload.precondition());
}

TEST(SwapChainDeferredJobsTest, aRenderedPDFPageOutsideAGroupGetsNoJob)
{
    svg::CairoRasterDevice device(svg::sRGB, 16, 16, nullptr);
    ChainOverTarget t(&device);
    t.chain.start();
    auto fresh = std::make_shared<StripedPage>(pdfPage(false), 1);
    auto rendered = std::make_shared<StripedPage>(pdfPage(false), 1);
    // Rendered before it is recorded, directly on the target's device, so the chain finds nothing
    // left to do.
    rendered->render(&device);
    ASSERT_TRUE(rendered->rendered());
    std::unique_ptr<FrameBuffer2> f = t.chain.getBuffer();
    f->paintCtx->paintPDFPage(fresh, svg::Matrix::identity, 1, svg::ClipList());
    f->paintCtx->paintPDFPage(rendered, svg::Matrix(1, 0, 0, 1, 4, 4), 1, svg::ClipList());
    // paintPDFPage makes its surfaces itself and does not return them, so they are picked out of
    // the recorded operations. They come in the order of the calls: the fresh page first, the
    // rendered one second.
    auto* list = dynamic_cast<svg::ListPaintCtx*>(f->paintCtx.get());
    ASSERT_NE(list, nullptr);
    std::vector<std::shared_ptr<ListSurface>> pages;
    for (const auto& op : list->operations())
        if (op->action == svg::ListPaintCtx::Op::ActionFillSurface)
            pages.push_back(static_cast<const svg::ListPaintCtx::FillSurfaceOp*>(op.get())->source);
    ASSERT_EQ(pages.size(), 2u);
    // `pages` holds shared pointers, so the surfaces and their jobs can still be asked about after
    // the frame has been replayed.
    ASSERT_TRUE(t.show(std::move(f), 1));
    EXPECT_TRUE(pages[0]->renderJob() && pages[0]->uploadJob());
    EXPECT_FALSE(pages[1]->renderJob() || pages[1]->uploadJob());
    EXPECT_EQ(fresh->renders.load(), 1);
    // Still the one render from the beginning of the test: the replay used its result.
    EXPECT_EQ(rendered->renders.load(), 1);
}

TEST(SwapChainDeferredJobsTest, aGLTargetGetsNoUploadJobs)
{
    svg::FakeGPUDevice gpu(16, 16, svg::sRGB, svg::BackendGL);
    RecordingTarget target(&gpu);
    SwapChainDeferred chain(2, &target, &gpu, FrameDuration(1, 30), svg::Region{0, 0, 16, 16});
    // Scheduling happens as the frame is queued; the chain need not run for it.
    chain.start();
    // Keeps the frame from being replayed, so the checks below see it still under way.
    target.hold = true;
    std::unique_ptr<svg::VideoSurface> listed = pictureOn(chain.listDevice());
    std::unique_ptr<FrameBuffer2> f = chain.getBuffer();
    svg::SurfacePtr pic = listed->getSurface(svg::BackendList, 0);
    f->paintCtx->fillSurface(0, 0, 16, 12, pic, svg::Region{0, 0, 16, 12}, svg::Matrix::identity, svg::ColorSpec(), 1,
                             "", nullptr, svg::Properties::SrcOver);
    chain.queueBuffer(std::move(f));
    // Checked right after queueBuffer without waiting, because the jobs are handed out within that
    // call.
    EXPECT_TRUE(hasRender(pic));
    EXPECT_FALSE(hasUpload(pic));
    // Released before terminate, which would otherwise wait for the held render thread.
    target.release();
    chain.terminate();
}

TEST(SwapChainDeferredJobsTest, videoFramesAreDecodedInOrderWithJobsOnlyForSoftwareDecoders)
{
    for (bool hardware : {false, true}) {
        svg::testing::FakeVideoDevice device;
        device.hardware = hardware;
        ChainOverTarget t(&device);
        t.chain.start();
        std::unique_ptr<svg::VideoSurface> video(
            t.chain.listDevice()->createVideoSurface(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", 4, false, false));
        ASSERT_NE(video, nullptr);
        std::vector<svg::SurfacePtr> frames;
        // Two packets go in for each frame shown. The pictures between the frames have to be
        // decoded as well, hence six positions in order for three frames.
        for (size_t n = 1; n <= 3; ++n) {
            feed(*video, 2);
            frames.push_back(video->getSurface(svg::BackendList, 0));
            ASSERT_TRUE(t.show(t.frameOf(frames.back()), n)) << "frame " << n;
            const svg::RecordingPaintCtx* shown = t.target.shownCtx(n - 1);
            ASSERT_EQ(shown->calls().size(), 1u);
            EXPECT_NE(shown->calls()[0].surface, nullptr) << "frame " << n;
        }
        ASSERT_NE(device.last, nullptr);
        EXPECT_EQ(device.last->hardware, hardware);
        EXPECT_EQ(device.last->positions(), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
        // `frames` keeps the surface alive, and the surface its decoder, so the plain pointer to
        // the decoder taken next is good for the rest of the test.
        auto* first = dynamic_cast<svg::VideoFrameSurface*>(frames[0].get());
        ASSERT_NE(first, nullptr);
        svg::ListVideoDecoder* decoder = first->decoder().get();
        // Hardware: made at once, with a worker, and no frame needs a job. Software: made by
        // the creation job, each frame decoded by its render job.
        EXPECT_EQ(decoder->creationJob() != nullptr, !hardware);
        EXPECT_EQ(decoder->workerThread() != nullptr, hardware);
        for (const svg::SurfacePtr& s : frames)
            EXPECT_EQ(hasRender(s), !hardware);
    }
}

// A frame queued while the pool's job still makes the software decoder: the chain leaves the
// decoder to the job until the job is done (under the thread sanitizer, the chain's look at the
// decoder was reported racing with the job's making it).
TEST(SwapChainDeferredJobsTest, aFrameQueuedWhileItsDecoderIsMadeLeavesTheDecoderToTheJob)
{
    svg::testing::FakeVideoDevice device;
    // Declared before the chain, so that the gate is still there for as long as a job may be
    // looking at it.
    std::atomic<bool> made{false};
    device.softwareGate = &made;
    ChainOverTarget t(&device);
    t.chain.start();
    std::unique_ptr<svg::VideoSurface> video(
        t.chain.listDevice()->createVideoSurface(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", 4, false, false));
    ASSERT_NE(video, nullptr);
    feed(*video, 1);
    svg::SurfacePtr first = video->getSurface(svg::BackendList, 0);
    // Queued without waiting for it to be shown: it cannot be, as its decoder is held at the gate.
    t.chain.queueBuffer(t.frameOf(first));
    // The load and the store on these flags are relaxed on purpose: they order nothing else
    // between the threads. Stronger ones could hide from the thread sanitizer that the chain and
    // the job lack an ordering of their own.
    ASSERT_TRUE(waitUntil([&] { return device.making.load(std::memory_order_relaxed); }));
    feed(*video, 1);
    svg::SurfacePtr second = video->getSurface(svg::BackendList, 0);
    t.chain.queueBuffer(t.frameOf(second));
    // Only now can the decoder be finished, after the second frame has been queued and the chain
    // has had its chance to look at it.
    made.store(true, std::memory_order_relaxed);
    ASSERT_TRUE(waitUntil([&] { return t.target.shownCount() >= 2; }));
    for (size_t n = 0; n < 2; ++n) {
        const svg::RecordingPaintCtx* shown = t.target.shownCtx(n);
        ASSERT_EQ(shown->calls().size(), 1u) << "frame " << n + 1;
        EXPECT_NE(shown->calls()[0].surface, nullptr) << "frame " << n + 1;
    }
}

TEST(SwapChainDeferredJobsTest, aRawVideoMadeAtOnceGetsNoWorker)
{
    svg::testing::FakeVideoDevice device;
    device.hardware = true;
    ChainOverTarget t(&device);
    t.chain.start();
    std::unique_ptr<svg::VideoSurface> video(
        t.chain.listDevice()->createVideoSurface(QOV_CODEC_RAW, hd(), 25, 1, nullptr, 0, "raw", 4, false, false));
    ASSERT_NE(video, nullptr);
    feed(*video, 1);
    svg::SurfacePtr frame = video->getSurface(svg::BackendList, 0);
    ASSERT_TRUE(t.show(t.frameOf(frame), 1));
    auto* surface = dynamic_cast<svg::VideoFrameSurface*>(frame.get());
    // A decoder exists although no worker does, and the frame has no render job: a raw video
    // differs from the hardware case above only in the worker.
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(surface->decoder()->hasDecoder());
    EXPECT_EQ(surface->decoder()->workerThread(), nullptr);
    EXPECT_FALSE(hasRender(frame));
}

TEST(SwapChainDeferredJobsTest, aVideoFrameWaitsForThePreviousFramesJob)
{
    svg::testing::FakeVideoDevice device;
    ChainOverTarget t(&device);
    t.chain.start();
    std::unique_ptr<svg::VideoSurface> video(
        t.chain.listDevice()->createVideoSurface(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", 4, false, false));
    feed(*video, 1);
    svg::SurfacePtr shown = video->getSurface(svg::BackendList, 0);
    ASSERT_TRUE(t.show(t.frameOf(shown), 1)); // the decoder exists now, made by its creation job
    auto* made = dynamic_cast<svg::VideoFrameSurface*>(shown.get());
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->decoder()->creationJob()->isDone());

    // Two frames made by hand, at positions 50 and 51 of the same decoder, the second linked to
    // the first. The chain has not scheduled either of them, so their jobs move only when the test
    // moves them.
    auto previous = std::make_shared<svg::VideoFrameSurface>(svg::SurfaceRGB, 16, 16, made->decoder(), 50, nullptr);
    auto previousJob = std::make_unique<SwapChainDeferred::RenderSurfaceJob>(previous.get(), &t.chain, false);
    // The previous frame owns the job from the next line on; this pointer is kept to finish it
    // later.
    SwapChainDeferred::RenderSurfaceJob* previousRaw = previousJob.get();
    previous->setRenderJob(std::move(previousJob));
    auto next = std::make_shared<svg::VideoFrameSurface>(svg::SurfaceRGB, 16, 16, made->decoder(), 51, previous);
    SwapChainDeferred::RenderSurfaceJob nextJob(next.get(), &t.chain, false);
    // Pictures must be decoded in order, so the job for 51 may not start while the one for 50 is
    // open.
    EXPECT_FALSE(nextJob.precondition());
    EXPECT_NE(next->previous(), nullptr);
    previousRaw->done();
    EXPECT_TRUE(nextJob.precondition());
    EXPECT_EQ(next->previous(), nullptr); // the link goes once the previous frame is ready
}

namespace {

// Real-time play for the test's time: a frame waits for a video picture no longer than the
// bound.
struct RealTimeVideo {
    // The switch is static. It is turned off for the object's life and always set back to true,
    // not to an earlier value, so these objects must not be nested.
    RealTimeVideo() { svg::ListVideoDecoder::ms_bRenderWaits = false; }
    ~RealTimeVideo() { svg::ListVideoDecoder::ms_bRenderWaits = true; }
};

// Queues one packet, a key picture or not.
void feedPicture(svg::VideoSurface& video, bool key)
{
    // As feed does for many packets, but for one and with the key flag, which decides where a
    // decoder that fell behind may begin again.
    static const unsigned char bytes[2] = {1, 2};
    svg::ConstPacket packet(bytes, 2);
    packet.key = key;
    video.setData(&packet, 0, 0);
}

} // namespace

// A software decoder slower than its pictures' times, in real-time play: the frames do not wait
// for it (they are shown while it is held) and show the last picture decoded; the decoder, then
// behind (at 4 pictures a second, 3 waiting are more than half a second), leaves the pictures
// out up to the next key picture, which the next frame shows.
TEST(SwapChainDeferredJobsTest, inRealTimePlayFramesGoOnPastASlowDecoderWhichDropsToTheNextKeyPicture)
{
    svg::testing::FakeVideoDevice device;
    // The gate is open at first. It is declared before the chain and so outlives the decoder's
    // jobs.
    std::atomic<bool> fast{true};
    device.decodeGate = &fast;
    ChainOverTarget t(&device);
    struct Open {
        std::atomic<bool>& gate;
        ~Open() { gate.store(true); } // before the chain goes, whatever failed
    } open{fast};
    t.chain.start();
    std::unique_ptr<svg::VideoSurface> video(
        t.chain.listDevice()->createVideoSurface(QOV_CODEC_H264, hd(), 4, 1, nullptr, 0, "clip", 4, false, false));
    ASSERT_NE(video, nullptr);
    // The first picture is decoded while frames still wait for their pictures. That gives the held
    // frames that follow a last picture to show.
    feedPicture(*video, true); // 1
    ASSERT_TRUE(t.show(t.frameOf(video->getSurface(svg::BackendList, 0)), 1));
    ASSERT_TRUE(waitUntil([&] { return device.last && device.last->positions() == std::vector<uint64_t>{1}; }));

    // Only from here do frames stop waiting. Switched on earlier, the first frame could be shown
    // before picture 1 was there.
    RealTimeVideo realTime;
    // From here each picture takes longer than the frames: none comes while the gate is shut.
    fast.store(false);
    std::vector<svg::SurfacePtr> frames;
    for (bool key : {false, false, false}) { // 2, 3, 4
        feedPicture(*video, key);
        frames.push_back(video->getSurface(svg::BackendList, 0));
        ASSERT_TRUE(t.show(t.frameOf(frames.back()), frames.size() + 1)) << "frame " << frames.size() + 1;
    }
    // One entry for each of the four frames shown so far. The last three asked for 2, 3 and 4 and
    // got picture 1, the only one decoded.
    EXPECT_EQ(device.last->shown(), (std::vector<uint64_t>{1, 1, 1, 1}));
    feedPicture(*video, true);  // 5
    feedPicture(*video, false); // 6
    frames.push_back(video->getSurface(svg::BackendList, 0));
    t.chain.queueBuffer(t.frameOf(frames.back()));
    fast.store(true);
    // The picture being decoded when the decoder fell behind is finished; 3 and 4 are left out,
    // the key picture 5 decoded, 6 after it left out too (still behind).
    ASSERT_TRUE(waitUntil([&] { return device.last->positions().size() >= 3 && t.target.shownCount() >= 5; }));
    // The frame being shown does not yet mean that the decoder is through with its job. Waiting
    // for that job makes the list of positions final before it is compared.
    ASSERT_TRUE(waitUntil([&] { return hasRender(frames.back()) && listSurface(frames.back())->renderJob()->isDone(); }));
    EXPECT_EQ(device.last->positions(), (std::vector<uint64_t>{1, 2, 5}));
    // A frame after the decoder caught up shows the key picture: on time again.
    ASSERT_TRUE(t.show(t.frameOf(video->getSurface(svg::BackendList, 0)), 6));
    EXPECT_EQ(device.last->shown().back(), 5u);
    auto* frame = dynamic_cast<svg::VideoFrameSurface*>(frames.back().get());
    ASSERT_NE(frame, nullptr);
    // Showing the key picture does not by itself end the state of being behind: the decoder still
    // reports it here.
    EXPECT_TRUE(frame->decoder()->isBehind());
}

TEST(SwapChainDeferredJobsTest, afterTerminateAReplayWaitingForAQueuedJobFails)
{
    svg::testing::FakeVideoDevice device;
    device.freeBuffers = 0; // the software decoder never has room: its frame jobs stay queued
    ChainOverTarget t(&device);
    t.chain.start();
    std::unique_ptr<svg::VideoSurface> video(
        t.chain.listDevice()->createVideoSurface(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", 4, false, false));
    feed(*video, 1);
    svg::SurfacePtr frame = video->getSurface(svg::BackendList, 0);
    t.chain.queueBuffer(t.frameOf(frame));
    // The replay has asked the target for a buffer, so it is on its way to waiting for a job that
    // will not run.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> g(t.target.lock);
        return t.target.asked == 1;
    }));
    // Nothing else frees the replay here, so terminate itself has to end the wait; the time limit
    // turns a hang into a failure.
    auto terminated = std::async(std::launch::async, [&] { t.chain.terminate(); });
    ASSERT_EQ(terminated.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(t.target.shownCount(), 0u);
    std::lock_guard<std::mutex> g(t.target.lock);
    // The replay already had a target buffer, and it goes back unshown. The job was dropped while
    // still queued, so it exists but is not done.
    EXPECT_EQ(t.target.discarded, 1);
    EXPECT_TRUE(hasRender(frame));
    EXPECT_FALSE(listSurface(frame)->renderJob()->isDone());
}

namespace {

// The scheduling policy of this process's thread of that name; -1 when there is none.
int policyOfThread(const std::string& name)
{
    // Linux lists here one directory for each thread of the process, named after the thread's id,
    // with the thread's name in its file `comm`.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int policy = -1;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        // getline removes the newline that the kernel puts after the name. A thread that ended
        // meanwhile has no readable file and is passed over; if several have the name, the last
        // one found counts. sched_getscheduler takes a thread id as well as a process id.
        if (std::getline(comm, line) && line == name)
            policy = sched_getscheduler(std::atoi(e->d_name));
    }
    closedir(tasks);
    return policy;
}

} // namespace

// The replay thread asks for real-time priority, but not over a GL that draws on the CPU: there
// its frames are CPU work that would hold a core against the sound server and the decoders.
TEST(SwapChainDeferredPriorityTest, theReplayThreadIsRealTimeExceptOverAGLThatDrawsOnTheCPU)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "real-time scheduling needs root";
    // The kernel cuts thread names to 15 characters, so the 17 of this one are seen as "Deferred
    // Render".
    const std::string thread = std::string("Deferred Renderer").substr(0, 15); // the kernel's 15 characters
    {
        svg::FakeGPUDevice gpu(16, 16, svg::sRGB, svg::BackendGL);
        RecordingTarget target(&gpu);
        SwapChainDeferred chain(2, &target, &gpu, FrameDuration(1, 30), svg::Region{0, 0, 16, 16});
        chain.start();
        // The thread has to be running before its policy can be read.
        ASSERT_TRUE(chain.waitForStart(10000000));
        EXPECT_EQ(policyOfThread(thread), SCHED_FIFO);
        // Ends the first chain's thread before the second part begins. Both threads have the same
        // name, and the lookup could otherwise find the wrong one.
        chain.terminate();
    }
    auto gl = svg::HeadlessGLDevice::create(16, 16);
    ASSERT_TRUE(gl);
    ASSERT_TRUE(gl->init());
    ASSERT_TRUE(gl->drawsOnCPU()) << "the tests' GL is Mesa's llvmpipe";
    // A GL context can be current on only one thread at a time, so the test's thread lets go of it
    // before the chain's thread needs it.
    gl->makeCurrent(false);
    RecordingTarget target(gl.get());
    SwapChainDeferredGL chain(2, &target, gl.get(), FrameDuration(1, 30), svg::Region{0, 0, 16, 16});
    chain.start();
    ASSERT_TRUE(chain.waitForStart(10000000));
    EXPECT_EQ(policyOfThread(thread), SCHED_OTHER);
    chain.terminate();
}
