/*
 * Paints still pictures and PDF pages from memory and compares the pixels with those of
 * ImageMagick, rsvg-convert and pdftoppm, or checks the calls noted by a recording context.
 * StockRuntime supplies the root and document that the media hang on, Pictures makes the source
 * files with command-line tools, and BytesAccessor counts reads, which tells a fresh decode from a
 * kept one. A test builds the media, sets its viewport and fill, paints with renderAt and then
 * looks at the surface, the calls or the byte budget. The last tests use static hooks to see which
 * kind of media a resource becomes.
 */
#include "device/svglib/graphics/BitmapMedia.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/Image.h"
#include "device/svglib/graphics/PictureBudget.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/URI.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace st = svg::testing;

namespace {

// Climbs five levels from the test data folder to the top of the checkout. It ends in a slash, so
// relative paths are appended directly.
const std::string kRepo = std::string(QOV_TEST_DATA) + "/../../../../../";

// An accessor over bytes in memory that counts its reads.
class BytesAccessor : public ResAc {
public:
    // The length is taken from the member, not from the parameter, which has been moved from by
    // then. It is known from the start, so no read is needed to find it.
    BytesAccessor(std::vector<unsigned char> bytes, const std::string& uri, ResAcType type = TYPE_NET)
        : ResAc(nullptr, type, URI::fromString(uri), URI(), 0), m_aBytes(std::move(bytes))
    {
        m_iLength = static_cast<int64_t>(m_aBytes.size());
        m_bLengthKnown = true;
    }
    // Copies what is left and returns 0 at the end. With 500 bytes, position 400 and a request for
    // 200, it copies 100 and moves to 500; the next call returns 0 and eof() is true.
    size_t read(void* buffer, size_t count, bool) override
    {
        // Calls that return 0 are counted too. Tests compare this with an earlier value or with
        // zero, never with a fixed number of calls, which depends on the decoder.
        ++reads;
        const size_t at = static_cast<size_t>(m_iPos);
        const size_t n = at >= m_aBytes.size() ? 0 : std::min(count, m_aBytes.size() - at);
        if (n)
            std::memcpy(buffer, m_aBytes.data() + at, n);
        m_iPos += static_cast<int64_t>(n);
        return n;
    }
    // Rewinds, so that an accessor that has been closed can be read again from its first byte.
    void close() override { m_iPos = 0; }
    // The offset is taken as a position from the start, whatever origin is passed.
    int64_t seek(int64_t offset, Seek) override { return m_iPos = offset; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t count) override { return count; }
    bool eof() const override { return static_cast<size_t>(m_iPos) >= m_aBytes.size(); }
    int reads = 0;

private:
    std::vector<unsigned char> m_aBytes;
};

// A document that only gives media a runtime root (with the stock pictures) and paint references.
class StillDocument : public svg::Container {
public:
    // Has a root but neither a parent container nor an owning element. Its painting methods are
    // empty, so whatever a test sees drawn comes from the media under test.
    explicit StillDocument(svg::TopLevel* root) : Container(TYPE_DOCUMENT, root, nullptr, nullptr) {}
    bool open(std::shared_ptr<ResAc>, const ContentType&) override { return false; }
    void notifyConditionalChange() override {}
    void animateAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, svg::Container*,
                   float, svg::SoundAlign) override
    {
    }
    void renderAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
    }
    bool setViewport(float, float, const std::string&, const std::string&) override { return true; }
    void getSuggestedViewPortSize(float& w, float& h, float dw, float dh, bool) override
    {
        // Hands the defaults back, as there is no content with a size of its own.
        w = dw;
        h = dh;
    }
    bool hasRootElement() override { return false; }
    void clearAllCache(svg::PaintCtx*) override {}
};

// The runtime root of the tests, with the checkout's stock pictures.
struct StockRuntime {
    // The hooks must be set before the root is built: the root gets its stock pictures while it is
    // constructed, and without the hook it has none.
    StockRuntime()
    {
        svg::TopLevel::ms_pfnNewPixbufFactory = [] { return new svg::PixbufFactory(kRepo + "share/telvora/"); };
        svg::TopLevel::ms_pfnDeletePixbufFactory = [](svg::PixbufFactory* f) { delete f; };
        root = std::make_unique<svg::TopLevel>(&lock);
        doc = std::make_unique<StillDocument>(root.get());
    }
    ~StockRuntime()
    {
        // Taken down in reverse: the document refers to the root, so it goes first, and the hooks
        // stay until the root is gone so that the factory made by one can still be handed to the
        // other.
        doc.reset();
        root.reset();
        svg::TopLevel::ms_pfnNewPixbufFactory = nullptr;
        svg::TopLevel::ms_pfnDeletePixbufFactory = nullptr;
    }
    // Declared before root, which keeps its address, and so destroyed after it.
    svg::RenderLock lock;
    std::unique_ptr<svg::TopLevel> root;
    std::unique_ptr<StillDocument> doc;
};

// Pictures drawn for the tests, made once per binary run.
class Pictures {
public:
    static Pictures& get()
    {
        // Built on the first call, so the drawing tools run only once a test asks for a picture.
        static Pictures p;
        return p;
    }
    std::string path(const std::string& name) const { return m_dir.file(name); }
    std::vector<unsigned char> bytes(const std::string& name) const { return st::readFile(path(name)); }

private:
    // The order counts: pic.jpg is made from pic.png and the eight oriented copies from pic.jpg.
    // The marker in one corner makes each turn and mirroring look different. Full quality without
    // chroma subsampling keeps the JPEG close to its source, so that decoders can be compared
    // pixel by pixel.
    Pictures()
    {
        // An asymmetric 40 × 30 picture: a gradient with a marker in its top-left corner.
        st::run("convert -size 40x30 xc:black -depth 8 -channel R -fx 'i/w' -channel G -fx 'j/h' -channel B "
                "-fx 'i<8&&j<6?1:0.2' +channel '" + path("pic.png") + "'");
        st::run("convert '" + path("pic.png") + "' -quality 100 -sampling-factor 1x1 '" + path("pic.jpg") + "'");
        // The values 1 to 8 are the EXIF orientations. The copies share the same stored pixels and
        // differ only in that tag; the "#" makes exiftool take the number as it is, not as a
        // description.
        for (int o = 1; o <= 8; ++o)
            st::run("cp '" + path("pic.jpg") + "' '" + path("o" + std::to_string(o) + ".jpg") +
                    "' && exiftool -q -overwrite_original -Orientation#=" + std::to_string(o) + " '" +
                    path("o" + std::to_string(o) + ".jpg") + "'");
        st::run("convert -size 40x30 xc:'#336699' -alpha set -channel A -fx 0.5 +channel '" + path("alpha.png") +
                "'");
    }
    // Members are built before the constructor body runs, so path() already works while the
    // pictures are being made.
    st::ScratchDir m_dir{"bitmap-media"};
};

std::shared_ptr<BytesAccessor> picture(const std::string& name, const std::string& uri = "http://media.example/p")
{
    // Each call makes a new accessor with its own bytes and read count, so tests do not disturb
    // each other. The address is only a label, since the bytes come from memory.
    return std::make_shared<BytesAccessor>(Pictures::get().bytes(name), uri);
}

// The context's pixels as a PNG file (Cairo's native premultiplied ARGB).
bool writePNG(svg::CairoPaintCtx& ctx, int w, int h, const std::string& file)
{
    // The surface borrows the context's pixels and does not copy them, so it has to be finished
    // with before the context goes. Destroying it leaves the pixels in place. The width and height
    // must be those of the context.
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(ctx.pixels(), CAIRO_FORMAT_ARGB32, w, h, ctx.rowBytes());
    const bool ok = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// ImageMagick's count of pixels more than 2 % apart.
long differingPixels(const std::string& a, const std::string& b)
{
    // The tool writes its count to the error stream, hence the redirection, and exits with a
    // failure when pictures differ, hence the closing "true". No output at all gives -1, which is
    // why callers that allow some difference also ask for at least 0.
    const std::string out = st::capture("compare -metric AE -fuzz 2% '" + a + "' '" + b + "' null: 2>&1; true");
    return out.empty() ? -1 : std::atol(out.c_str());
}

class BitmapMediaTest : public ::testing::Test {
protected:
    BitmapMediaTest() : device(svg::sRGB, 1920, 1080, nullptr) {}
    std::unique_ptr<svg::CairoPaintCtx> canvas(int w, int h)
    {
        // The unique_ptr takes over the new context. If the device made another kind of context
        // the cast gives null, which several callers assert against.
        auto* ctx = dynamic_cast<svg::CairoPaintCtx*>(device.createPaintCtx(w, h, svg::SurfaceARGB, 0, 0));
        return std::unique_ptr<svg::CairoPaintCtx>(ctx);
    }
    void whiten(svg::CairoPaintCtx& ctx, int w, int h)
    {
        // Goes row by row because a row may be longer than its w * 4 bytes of pixels. Four bytes
        // of 0xFF are opaque white, premultiplied or not.
        for (int y = 0; y < h; ++y)
            std::memset(ctx.pixels() + y * ctx.rowBytes(), 0xFF, static_cast<size_t>(w) * 4);
    }
    svg::CairoRasterDevice device;
    StockRuntime rt;
    st::ScratchDir scratch{"bitmap-media-out"};
    svg::ClockValue t0;
    svg::vector<svg::Region> noRegions;
};

// ---- orientation -------------------------------------------------------------------------------

class OrientationTest : public BitmapMediaTest, public ::testing::WithParamInterface<int> {};

// Each viewport has exactly the size of the turned picture, so nothing is scaled and no pixel may
// differ beyond the tolerance of the comparison.
TEST_P(OrientationTest, anExifOrientationIsAppliedAsImageMagickAppliesIt)
{
    const int o = GetParam();
    const std::string name = "o" + std::to_string(o) + ".jpg";
    svg::ImageMedia media(rt.doc.get(), picture(name), "image/jpeg");
    // Orientations 5 to 8 include a quarter turn, so the stored 40 × 30 is shown as 30 × 40.
    const bool turned = o >= 5;
    const float w = turned ? 30 : 40, h = turned ? 40 : 30;
    media.setViewportAndFill(0, 0, w, h, "none", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0, svg::FitNone);
    auto ctx = canvas(static_cast<int>(w), static_cast<int>(h));
    ASSERT_TRUE(ctx);
    media.renderAt(t0, ctx.get(), svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    // Checked after the paint, because it is renderAt that loads the picture; the orientation and
    // size below are known only from then on.
    ASSERT_TRUE(media.getSurface());
    EXPECT_EQ(media.getOrientation(), o);
    float lw, lh;
    media.orientedSize(lw, lh);
    EXPECT_EQ(lw, w);
    EXPECT_EQ(lh, h);
    const std::string ours = scratch.file("ours" + std::to_string(o) + ".png");
    const std::string ref = scratch.file("ref" + std::to_string(o) + ".png");
    ASSERT_TRUE(writePNG(*ctx, static_cast<int>(w), static_cast<int>(h), ours));
    ASSERT_TRUE(st::run("convert '" + Pictures::get().path(name) + "' -auto-orient '" + ref + "'"));
    EXPECT_EQ(differingPixels(ours, ref), 0) << "orientation " << o;
}

// The upper bound is exclusive, so this runs orientations 1 to 8.
INSTANTIATE_TEST_SUITE_P(Exif, OrientationTest, ::testing::Range(1, 9));

// ---- against rsvg-convert ----------------------------------------------------------------------

struct FitCase {
    // Serves both as a name in the Pictures folder and as the href in the document given to
    // rsvg-convert, which is written to that same folder.
    const char* file;
    const char* aspect;
    float x, y, w, h;
};

class RsvgFitTest : public BitmapMediaTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(RsvgFitTest, aPictureFitsItsViewportAsRsvgConvertDrawsIt)
{
    const FitCase& c = GetParam();
    const int W = 160, H = 120;
    // rsvg-convert reads pictures only from the document's own folder.
    const std::string svgFile = Pictures::get().path("doc.svg");
    const std::string href = c.file;
    char doc[1024];
    // The doubled percent signs come out as single ones. The white rectangle gives the reference
    // the same ground that whiten() gives our canvas.
    std::snprintf(doc, sizeof doc,
                  "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                  "width='%d' height='%d'><rect width='100%%' height='100%%' fill='white'/>"
                  "<image x='%g' y='%g' width='%g' height='%g' preserveAspectRatio='%s' xlink:href='%s'/></svg>",
                  W, H, c.x, c.y, c.w, c.h, c.aspect, href.c_str());
    ASSERT_TRUE(st::writeFile(svgFile, std::vector<unsigned char>(doc, doc + std::strlen(doc))));
    const std::string ref = scratch.file("rsvg.png");
    ASSERT_TRUE(st::run("rsvg-convert -o '" + ref + "' '" + svgFile + "'"));

    // No MIME type is passed, so the picture has to be recognised without one.
    svg::ImageMedia media(rt.doc.get(), picture(c.file), "");
    media.setViewportAndFill(c.x, c.y, c.w, c.h, c.aspect, svg::PaintSpec::none, 1, svg::AlignNone, 0, 0,
                             svg::FitNone);
    auto ctx = canvas(W, H);
    whiten(*ctx, W, H);
    media.renderAt(t0, ctx.get(), svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    const std::string ours = scratch.file("ours.png");
    ASSERT_TRUE(writePNG(*ctx, W, H, ours));
    // At most 0.1 % of the pixels more than 2 % apart.
    const long differing = differingPixels(ours, ref);
    EXPECT_GE(differing, 0);
    // For 160 × 120 this allows 19 pixels; some are needed because two scalers do not round edges
    // alike.
    EXPECT_LE(differing, W * H / 1000) << c.file << " " << c.aspect;
}

// Wide and tall viewports are both covered. "xMidYMid meet" in 160 × 60 scales the 40 × 30 picture
// by 2 and centres it at x = 40. "xMidYMid slice" in 120 × 40 scales it by 3 to 120 × 90 and cuts
// 25 from the top and the bottom.
INSTANTIATE_TEST_SUITE_P(Fits, RsvgFitTest,
                         ::testing::Values(FitCase{"pic.png", "none", 10, 10, 80, 60},
                                           FitCase{"pic.png", "xMidYMid meet", 0, 0, 160, 60},
                                           FitCase{"pic.png", "xMaxYMax meet", 20, 10, 120, 100},
                                           FitCase{"pic.png", "xMidYMid slice", 20, 20, 120, 40},
                                           FitCase{"pic.png", "xMinYMin slice", 10, 10, 40, 100},
                                           FitCase{"pic.jpg", "xMidYMid meet", 0, 0, 160, 120},
                                           FitCase{"pic.jpg", "xMidYMax slice", 30, 0, 80, 120},
                                           FitCase{"alpha.png", "xMidYMid meet", 0, 0, 160, 120}));

// ---- clipping, fill, stock picture -------------------------------------------------------------

class RecordingMediaTest : public BitmapMediaTest {
protected:
    // The recorder is given the address of test, which is declared first and so outlives it. The
    // context is 200 × 200, and recorded rectangles are cut to that.
    RecordingMediaTest() : test(1920, 1080, svg::sRGB), rec(200, 200, svg::SurfaceARGB, 0, 0, &test) {}
    st::TestDevice test;
    svg::RecordingPaintCtx rec;
};

TEST_F(RecordingMediaTest, aSliceIsClippedToTheViewportAndAMeetIsNot)
{
    for (const char* aspect : {"xMidYMid slice", "xMidYMid meet"}) {
        svg::ImageMedia media(rt.doc.get(), picture("pic.png"), "image/png");
        media.setViewportAndFill(10, 20, 100, 30, aspect, svg::PaintSpec::none, 1, svg::AlignNone, 0, 0,
                                 svg::FitNone);
        // The recorder is shared by both rounds, so the calls of the first must go before the
        // second is counted.
        rec.clearCalls();
        media.renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
        ASSERT_EQ(rec.calls().size(), 1u) << aspect;
        const bool slice = std::strstr(aspect, "slice") != nullptr;
        EXPECT_EQ(media.m_bClip, slice) << aspect;
        if (slice) {
            // A region holds left, top, right and bottom: 100 × 30 at (10, 20) ends at (110, 50).
            EXPECT_EQ(rec.calls()[0].clip, (svg::Region{10, 20, 110, 50}));
            EXPECT_EQ(rec.calls()[0].rect, (svg::Region{10, 20, 110, 50}));
            // Scaled by 2.5 to cover 100 units: 75 high, centred on the viewport.
            EXPECT_FLOAT_EQ(rec.calls()[0].ctm.a, 2.5f);
            EXPECT_FLOAT_EQ(rec.calls()[0].ctm.e, 10);
            EXPECT_FLOAT_EQ(rec.calls()[0].ctm.f, -2.5f);
        } else {
            // To fit, the scale is the smaller of 100/40 and 30/30, which is 1. The 40 units of
            // width are centred in 100, so the left edge lies at 10 + 30 = 40.
            EXPECT_EQ(rec.calls()[0].rect, (svg::Region{40, 20, 80, 50}));
        }
        // One entry is the context's own base clip; a second would mean that the slice's clip
        // leaked into later drawing.
        EXPECT_EQ(rec.clipDepth(), 1u) << "the clip is popped";
    }
}

// The fill must come first or it would cover the picture, and it spans the whole viewport, not
// just the part the picture takes. The "none" half of the name shows in the neighbouring tests,
// where the picture is the single call.
TEST_F(RecordingMediaTest, theViewportFillIsPaintedFirstAndNoneFillsNothing)
{
    svg::ImageMedia media(rt.doc.get(), picture("pic.png"), "image/png");
    svg::PaintSpec red;
    ASSERT_TRUE(red.parse("red"));
    media.setViewportAndFill(10, 10, 50, 50, "xMidYMid meet", red, 1, svg::AlignNone, 0, 0, svg::FitNone);
    media.renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    ASSERT_EQ(rec.calls().size(), 2u);
    EXPECT_EQ(rec.calls()[0].op, "fillSolidRect");
    EXPECT_EQ(rec.calls()[0].rect, (svg::Region{10, 10, 60, 60}));
    EXPECT_EQ(rec.calls()[1].op, "fillSurface");
}

// Five hundred equal bytes form no picture, so the first paint fails. The flag then keeps later
// paints from reading again, which would otherwise happen at each frame.
TEST_F(RecordingMediaTest, aPictureThatFailsShowsTheStockPictureAndIsNotLoadedAgain)
{
    auto broken = std::make_shared<BytesAccessor>(std::vector<unsigned char>(500, 0x42), "http://media.example/x.png");
    auto media = std::make_unique<svg::ImageMedia>(rt.doc.get(), broken, "image/png");
    media->setViewportAndFill(0, 0, 128, 96, "xMidYMid meet", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0,
                              svg::FitNone);
    media->renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    EXPECT_TRUE(media->m_bLoadFailed);
    ASSERT_EQ(rec.calls().size(), 1u);
    EXPECT_EQ(rec.calls()[0].op, "fillSurface");
    // image_not_found.png (64 × 48) fitted into 128 × 96.
    EXPECT_EQ(rec.calls()[0].rect, (svg::Region{0, 0, 128, 96}));
    const int reads = broken->reads;
    media->renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    EXPECT_EQ(broken->reads, reads) << "a failed picture is not loaded again";
    // The calls were not cleared, so two means one stock picture for each of the two paints.
    EXPECT_EQ(rec.calls().size(), 2u);
    media->clearAllCache(&rec);
    EXPECT_TRUE(media->m_bLoadFailed) << "clearing the cache keeps the failure";
    // The failure belongs to the media object and not to the accessor, so a new object on the same
    // accessor has to read it again.
    media = std::make_unique<svg::ImageMedia>(rt.doc.get(), broken, "image/png");
    media->setViewportAndFill(0, 0, 128, 96, "xMidYMid meet", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0,
                              svg::FitNone);
    media->renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    EXPECT_GT(broken->reads, reads) << "a new media object tries again";
}

TEST_F(RecordingMediaTest, withoutStockPicturesAFailedPictureShowsNothing)
{
    svg::RenderLock lock;
    // The hook is missing only while bare is being built and is put back at once. That is enough,
    // as the root does not ask for its stock pictures later.
    auto hook = svg::TopLevel::ms_pfnNewPixbufFactory;
    svg::TopLevel::ms_pfnNewPixbufFactory = nullptr;
    svg::TopLevel bare(&lock);
    svg::TopLevel::ms_pfnNewPixbufFactory = hook;
    ASSERT_EQ(bare.stockPictures(), nullptr);
    StillDocument doc(&bare);
    auto broken = std::make_shared<BytesAccessor>(std::vector<unsigned char>(500, 0x42), "http://media.example/x.png");
    svg::ImageMedia media(&doc, broken, "image/png");
    media.setViewportAndFill(0, 0, 128, 96, "", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0, svg::FitNone);
    media.renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, &doc, 1, svg::SoundAlignNone);
    EXPECT_TRUE(rec.calls().empty());
}

// Clearing also forgets the stored size and sets the orientation back to 1, so between the two
// paints the media answers as if it had never been loaded.
TEST_F(RecordingMediaTest, clearingTheCacheDecodesThePictureAgainAtTheNextPaint)
{
    auto acc = picture("pic.png");
    svg::ImageMedia media(rt.doc.get(), acc, "image/png");
    media.setViewportAndFill(0, 0, 40, 30, "", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0, svg::FitNone);
    media.renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    ASSERT_TRUE(media.getSurface());
    const int reads = acc->reads;
    media.clearAllCache(&rec);
    EXPECT_FALSE(media.getSurface());
    EXPECT_EQ(media.getWidth(), 0);
    EXPECT_EQ(media.getOrientation(), 1);
    media.renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    EXPECT_TRUE(media.getSurface());
    EXPECT_GT(acc->reads, reads);
}

// ---- decoded no larger than drawn ------------------------------------------------------------

// A 1600 × 1200 JPEG, red on its left half and blue on its right, made on first use.
std::shared_ptr<BytesAccessor> largeJpeg()
{
    // The folder is declared before the flag, because the command that sets the flag needs its
    // path. Both are static, so the slow conversion runs once, while each call still reports its
    // failure.
    static st::ScratchDir dir("bitmap-media-large");
    static const bool made = st::run("convert -size 800x1200 xc:red -size 800x1200 xc:blue +append -quality 90 '" +
                                     dir.file("large.jpg") + "'");
    EXPECT_TRUE(made);
    return std::make_shared<BytesAccessor>(st::readFile(dir.file("large.jpg")), "http://media.example/large.jpg");
}

int64_t budgetBytes(const StockRuntime& rt)
{
    // Compared below with width × height × 4 of the decoded picture: 200 × 150 gives 120000 bytes.
    return rt.root->pictureBudget()->bytes.load();
}

struct DrawnCase {
    float scale;            // of the 200 × 150 viewport
    int decodedW, decodedH; // what the picture holds after that paint
    bool reads;             // the paint read the picture again
};

// Drawn at an eighth, the JPEG is decoded at an eighth; drawn larger it is decoded again, at
// least twice as large on each side (an eighth more at a time would decode it at every frame of
// a zoom), up to its full size; drawn smaller again it keeps what it has. The budget holds what
// is decoded, and the picture always covers its viewport.
TEST_F(RecordingMediaTest, aJpegIsDecodedNoLargerThanDrawnAndAgainWhenDrawnLarger)
{
    auto acc = largeJpeg();
    svg::ImageMedia media(rt.doc.get(), acc, "image/jpeg");
    media.setViewportAndFill(0, 0, 200, 150, "none", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0, svg::FitNone);
    // The order matters, as each step starts from what the last one left. Scale 2 needs 400 pixels
    // across and gets them. Scale 2.5 needs 500, but twice the present 400 gives 800. At 0.5 the
    // 800 are kept, 8 needs the full 1600, and 16 would need 3200 but stops at the stored size.
    const DrawnCase steps[] = {{1, 200, 150, true},    {1, 200, 150, false},  {2, 400, 300, true},
                               {2.5f, 800, 600, true}, {0.5f, 800, 600, false}, {8, 1600, 1200, true},
                               {16, 1600, 1200, false}, {1, 1600, 1200, false}};
    for (const DrawnCase& c : steps) {
        rec.clearCalls();
        const int reads = acc->reads;
        // The scale goes into the first matrix and the second stays the identity, so the decoded
        // size follows the current transform. A PDF page follows the static one instead.
        media.renderAt(t0, &rec, svg::Matrix(c.scale, 0, 0, c.scale, 0, 0), svg::Matrix(), 1, noRegions,
                       rt.doc.get(), 1, svg::SoundAlignNone);
        ASSERT_TRUE(media.getSurface()) << c.scale;
        EXPECT_EQ(media.getWidth(), 1600) << "the stored size is what layout sees";
        EXPECT_EQ(media.getHeight(), 1200);
        EXPECT_EQ(media.getDecodedWidth(), c.decodedW) << c.scale;
        EXPECT_EQ(media.getDecodedHeight(), c.decodedH) << c.scale;
        EXPECT_EQ(media.getSurface()->getWidth(), c.decodedW) << c.scale;
        EXPECT_EQ(acc->reads > reads, c.reads) << c.scale;
        EXPECT_EQ(budgetBytes(rt), int64_t(c.decodedW) * c.decodedH * 4) << c.scale;
        ASSERT_EQ(rec.calls().size(), 1u) << c.scale;
        // The surface is spread over the viewport; the context (200 × 200) clips what it draws.
        EXPECT_FLOAT_EQ(rec.calls()[0].ctm.a * c.decodedW, 200 * c.scale) << c.scale;
        // Matrix times surface size must give the drawn size whatever was decoded: at scale 1 a
        // surface 150 high is drawn at 1, and one 1200 high at an eighth.
        EXPECT_FLOAT_EQ(rec.calls()[0].ctm.d * c.decodedH, 150 * c.scale) << c.scale;
        const int w = static_cast<int>(std::lround(200 * c.scale)), h = static_cast<int>(std::lround(150 * c.scale));
        // At 2.5 the picture is 500 × 375 and is cut to the context's 200 × 200; at 0.5 the whole
        // 100 × 75 is seen.
        EXPECT_EQ(rec.calls()[0].rect, (svg::Region{0, 0, std::min(w, 200), std::min(h, 200)})) << c.scale;
    }
    // Still at full size although the last paint needed only an eighth of it.
    EXPECT_FALSE(media.isReduced());
}

// Codecs that cannot reduce while decoding (PNG) and pictures drawn at their size decode whole.
TEST_F(RecordingMediaTest, aPngDrawnSmallAndAJpegDrawnAtItsSizeAreDecodedWhole)
{
    // A 10 × 8 viewport for a 40 × 30 picture would invite a reduced decode if the codec could do
    // one.
    svg::ImageMedia png(rt.doc.get(), picture("pic.png"), "image/png");
    png.setViewportAndFill(0, 0, 10, 8, "none", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0, svg::FitNone);
    png.renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    EXPECT_EQ(png.getDecodedWidth(), 40);
    EXPECT_EQ(png.getDecodedHeight(), 30);
    svg::ImageMedia jpeg(rt.doc.get(), picture("pic.jpg"), "image/jpeg");
    jpeg.setViewportAndFill(0, 0, 40, 30, "none", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0, svg::FitNone);
    jpeg.renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    EXPECT_EQ(jpeg.getDecodedWidth(), 40);
    EXPECT_FALSE(jpeg.isReduced());
}

// A larger decode the budget cannot take leaves the picture as it is, shown, unsaid and not
// tried at every frame.
TEST_F(RecordingMediaTest, aGrowthTheBudgetRefusesKeepsTheSmallPictureQuietly)
{
    // Made before the first paint, so that the whole test is covered when the log is searched
    // below.
    LogCapture capture(svg::loggerName(svg::MEDIA));
    auto acc = largeJpeg();
    svg::ImageMedia media(rt.doc.get(), acc, "image/jpeg");
    media.setViewportAndFill(0, 0, 200, 150, "none", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0, svg::FitNone);
    media.renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    ASSERT_EQ(media.getDecodedWidth(), 200);
    const int64_t held = budgetBytes(rt);
    // Fills the budget until exactly 1000 bytes are free. The full decode asked for next takes
    // 1600 × 1200 × 4 = 7680000 bytes, so it cannot fit.
    rt.root->pictureBudget()->bytes += svg::PictureBudget::kMaxBytes - held - 1000;
    const svg::Matrix big(8, 0, 0, 8, 0, 0);
    media.renderAt(t0, &rec, big, svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    EXPECT_EQ(media.getDecodedWidth(), 200);
    // This flag is what stops the next paint at the same scale from trying again; the unchanged
    // read count below confirms it.
    EXPECT_TRUE(media.m_bGrowRefused);
    const int reads = acc->reads;
    rec.clearCalls();
    media.renderAt(t0, &rec, big, svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    EXPECT_EQ(acc->reads, reads);
    ASSERT_EQ(rec.calls().size(), 1u);
    // The same surface, 200 pixels wide, is stretched by 8 to cover the viewport.
    EXPECT_FLOAT_EQ(rec.calls()[0].ctm.a * 200, 1600);
    EXPECT_EQ(capture.text().find("would hold more"), std::string::npos) << capture.text();
    // Takes back the exact amount added above. The count must then equal what was held before,
    // which shows that the refused decode left no charge behind.
    rt.root->pictureBudget()->bytes -= svg::PictureBudget::kMaxBytes - held - 1000;
    EXPECT_EQ(budgetBytes(rt), held);
}

// The thumbnail of the reduced decode shows the picture: red on the left, blue on the right.
TEST_F(BitmapMediaTest, aReducedJpegDrawsThePicture)
{
    svg::ImageMedia media(rt.doc.get(), largeJpeg(), "image/jpeg");
    media.setViewportAndFill(0, 0, 200, 150, "none", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0, svg::FitNone);
    auto ctx = canvas(200, 150);
    ASSERT_TRUE(ctx);
    media.renderAt(t0, ctx.get(), svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    ASSERT_EQ(media.getDecodedWidth(), 200);
    // On a little-endian machine Cairo's ARGB32 pixels lie in memory as blue, green, red, alpha,
    // so the bytes are turned round to give red, green, blue.
    auto at = [&](int x, int y) {
        const unsigned char* p = ctx->pixels() + y * ctx->rowBytes() + x * 4;
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    // The halves meet at x = 100. Sampling 5 pixels to either side stays clear of the blended
    // seam, and the tolerance of 4 takes up JPEG rounding.
    for (auto [x, red] : {std::pair{5, true}, std::pair{95, true}, std::pair{105, false}, std::pair{195, false}}) {
        const std::array<int, 3> c = at(x, 75);
        EXPECT_NEAR(c[0], red ? 254 : 0, 4) << x;
        EXPECT_NEAR(c[1], 0, 4) << x;
        EXPECT_NEAR(c[2], red ? 0 : 254, 4) << x;
    }
}

// ---- boxes -------------------------------------------------------------------------------------

struct BoxCase {
    const char* file;
    const char* fill;   // "" for none
    float fillOpacity;
    float rotate;       // degrees about the origin, then moved by (200, 100)
    bool returns;       // the element box comes from the media
    bool opaque;
    svg::Region box;
};

class ImageBoxTest : public RecordingMediaTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ImageBoxTest, theDeviceBoxComesFromThePictureOrTheViewport)
{
    const BoxCase& c = GetParam();
    svg::PaintSpec fill;
    // An empty string leaves the fill as it was constructed, which counts as no fill.
    if (*c.fill) {
        ASSERT_TRUE(fill.parse(c.fill));
    }
    svg::ImageMedia media(rt.doc.get(), picture(c.file), "");
    // A 40 × 30 picture in a 100 × 30 viewport, met in the middle: 40 × 30 at (30, 0).
    media.setViewportAndFill(0, 0, 100, 30, "xMidYMid meet", fill, c.fillOpacity, svg::AlignNone, 0, 0,
                             svg::FitNone);
    // The product applies its right factor first, so the picture turns about the origin and is
    // moved afterwards. The other order would swing it round with the offset.
    svg::Matrix ctm = svg::Matrix::rotation(c.rotate);
    ctm = svg::Matrix(1, 0, 0, 1, 200, 100) * ctm;
    float fx0, fy0, fx1, fy1;
    bool mediaOpaque = false;
    // Given a paint context, measuring loads the picture itself, so no renderAt is needed before
    // it.
    EXPECT_EQ(media.getMediaBoundingBox(ctm, fx0, fy0, fx1, fy1, mediaOpaque, &rec, rt.doc.get()), c.returns);
    int32_t x0, y0, x1, y1;
    bool opaque = false;
    // Gives an answer in both cases: the picture's box when the media supplied one, otherwise the
    // box of the viewport, which the fill covers.
    ASSERT_TRUE(svg::Image::deviceBoundingBox(&media, ctm, 0, 0, 100, 30, fill, c.fillOpacity, &rec, rt.doc.get(),
                                              x0, y0, x1, y1, opaque));
    EXPECT_EQ(opaque, c.opaque);
    EXPECT_EQ((svg::Region{x0, y0, x1, y1}), c.box);
}

// Turned by 90 degrees, the picture's 30..70 by 0..30 becomes -30..0 by 30..70, then moves to
// 170..200 by 130..170. At 45 degrees the edges are rounded outwards, and the box is not opaque
// because its corners are uncovered. A fill of opacity 0 counts as none, while one of 0.5 widens
// the box to the viewport but is not opaque.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageBoxTest,
    ::testing::Values(BoxCase{"pic.jpg", "", 1, 0, true, true, {230, 100, 270, 130}},
                      BoxCase{"alpha.png", "", 1, 0, true, false, {230, 100, 270, 130}},
                      BoxCase{"pic.jpg", "red", 1, 0, false, true, {200, 100, 300, 130}},
                      BoxCase{"pic.jpg", "red", 0.5f, 0, false, false, {200, 100, 300, 130}},
                      BoxCase{"pic.jpg", "red", 0, 0, true, true, {230, 100, 270, 130}},
                      BoxCase{"pic.jpg", "", 1, 90, true, true, {170, 130, 200, 170}},
                      BoxCase{"pic.jpg", "", 1, 45, true, false, {200, 121, 250, 171}}));

// The assumed size of 300 × 225 fits the 600 × 225 viewport at scale 1, so the box ends at x = 300
// and not at 600. opaque starts as true to show that the call really writes false.
TEST_F(RecordingMediaTest, aPictureThatFailsIsMeasuredAtThreeHundredByTwoHundredTwentyFive)
{
    auto broken = std::make_shared<BytesAccessor>(std::vector<unsigned char>(500, 0x42), "http://media.example/x.png");
    svg::ImageMedia media(rt.doc.get(), broken, "image/png");
    media.setViewportAndFill(0, 0, 600, 225, "xMinYMin meet", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0,
                             svg::FitNone);
    float x0, y0, x1, y1;
    bool opaque = true;
    ASSERT_TRUE(media.getMediaBoundingBox(svg::Matrix(), x0, y0, x1, y1, opaque, &rec, rt.doc.get()));
    // Set without any paint, since measuring with a context already tries to load.
    EXPECT_TRUE(media.m_bLoadFailed);
    EXPECT_FALSE(opaque);
    EXPECT_FLOAT_EQ(x1, 300);
    EXPECT_FLOAT_EQ(y1, 225);
    svg::ImageMedia unloaded(rt.doc.get(), broken, "image/png");
    EXPECT_FALSE(unloaded.getMediaBoundingBox(svg::Matrix(), x0, y0, x1, y1, opaque, nullptr, rt.doc.get()))
        << "without a paint context nothing is loaded to measure";
}

// ---- PDF pages ---------------------------------------------------------------------------------

std::shared_ptr<BytesAccessor> pdf(const std::string& fragment)
{
    // The bytes are the same whatever the fragment is; it only becomes part of the address.
    return std::make_shared<BytesAccessor>(
        st::readFile(std::string(QOV_TEST_DATA) + "/../../../paint/tests/data/pdf/pages.pdf"),
        "http://docs.example/pages.pdf" + fragment);
}

// Rasterising a page is costly, so the raster is tied to the static transform and merely stretched
// by the current one. The three zooms therefore have to find the same page object, while a change
// of the static scale has to replace it.
TEST_F(BitmapMediaTest, aPDFPageIsRasterisedAtTheStaticScaleAndPlacedByTheCurrentTransform)
{
    svg::PDFMedia media(rt.doc.get(), pdf(""), 0);
    media.setViewportAndFill(0, 0, 300, 225, "xMidYMid meet", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0,
                             svg::FitNone);
    auto ctx = canvas(640, 480);
    const svg::Matrix still;
    media.renderAt(t0, ctx.get(), still, still, 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    ASSERT_TRUE(media.m_pScaledPage);
    EXPECT_FLOAT_EQ(media.m_pScaledPage->scaleX(), 2) << "a 150-point page in 300 units";
    EXPECT_EQ(media.m_pScaledPage->pixelWidth(), 300);
    ASSERT_TRUE(media.m_pScaledPage->getRasterOut()) << "painting renders the page";
    auto first = media.m_pScaledPage;
    // An animated zoom: the current transform changes, the static one does not.
    for (float zoom : {1.25f, 1.5f, 2.0f}) {
        media.renderAt(t0, ctx.get(), svg::Matrix(zoom, 0, 0, zoom, 0, 0), still, 1, noRegions, rt.doc.get(), 1,
                       svg::SoundAlignNone);
        EXPECT_EQ(media.m_pScaledPage, first) << zoom;
    }
    // The static scale changes: a new raster at the new scale.
    media.renderAt(t0, ctx.get(), svg::Matrix(0.5f, 0, 0, 0.5f, 0, 0), svg::Matrix(0.5f, 0, 0, 0.5f, 0, 0), 1,
                   noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    EXPECT_NE(media.m_pScaledPage, first);
    // The viewport still scales the page by 2, and the static transform halves that.
    EXPECT_FLOAT_EQ(media.m_pScaledPage->scaleX(), 1);
    // The cache cleared: the same scaled page renders again when next painted.
    auto now = media.m_pScaledPage;
    // Only the raster is dropped. The scaled page object stays, so a later paint can render into
    // it without working out the scale again.
    media.clearAllCache(ctx.get());
    EXPECT_FALSE(now->rendered());
    EXPECT_EQ(media.m_pScaledPage, now);
}

TEST_F(BitmapMediaTest, aPDFPageDrawsAsPdftoppmDrawsIt)
{
    // The index counts from 0, so 1 is the page that pdftoppm calls 2. Its 225 × 300 points fit
    // 200 × 200 at two thirds, and the canvas is cut to just that 150 × 200.
    svg::PDFMedia media(rt.doc.get(), pdf(""), 1);
    // Page 2 is 225 × 300 points: 150 × 200 pixels at the top left of a 200 × 200 viewport.
    media.setViewportAndFill(0, 0, 200, 200, "xMinYMin meet", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0,
                             svg::FitNone);
    auto ctx = canvas(150, 200);
    media.renderAt(t0, ctx.get(), svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    const std::string ours = scratch.file("page.png");
    ASSERT_TRUE(writePNG(*ctx, 150, 200, ours));
    const std::string ref = scratch.file("ppm");
    ASSERT_TRUE(st::run("pdftoppm -png -singlefile -f 2 -l 2 -scale-to-x 150 -scale-to-y 200 '" + std::string(QOV_TEST_DATA) +
                        "/../../../paint/tests/data/pdf/pages.pdf' '" + ref + "'"));
    // Two rasterisers antialias edges differently: at most 3 % of the pixels more than 2 % apart.
    const long differing = differingPixels(ours, ref + ".png");
    // With -singlefile pdftoppm adds .png to the name it is given, hence the suffix on the
    // reference above. The limit below comes to 900 of 30000 pixels.
    EXPECT_GE(differing, 0);
    EXPECT_LE(differing, 150 * 200 * 3 / 100);
}

TEST_F(RecordingMediaTest, aPDFThatDoesNotLoadPaintsOnlyTheFillAndIsNotOpenedAgain)
{
    auto acc = std::make_shared<BytesAccessor>(std::vector<unsigned char>(300, 'x'), "http://docs.example/bad.pdf");
    svg::PDFMedia media(rt.doc.get(), acc, 0);
    svg::PaintSpec blue;
    ASSERT_TRUE(blue.parse("blue"));
    media.setViewportAndFill(0, 0, 50, 50, "", blue, 1, svg::AlignNone, 0, 0, svg::FitNone);
    media.renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    ASSERT_EQ(rec.calls().size(), 1u);
    EXPECT_EQ(rec.calls()[0].op, "fillSolidRect");
    // The reader exists but tests false. Keeping it is how a failed load is told from one not yet
    // tried, and so why the second paint reads nothing.
    ASSERT_TRUE(media.m_pReader);
    EXPECT_FALSE(*media.m_pReader);
    EXPECT_FALSE(media.m_pPage);
    const int reads = acc->reads;
    media.renderAt(t0, &rec, svg::Matrix(), svg::Matrix(), 1, noRegions, rt.doc.get(), 1, svg::SoundAlignNone);
    EXPECT_EQ(acc->reads, reads) << "the reader that did not load stays in place";
    float x0, y0, x1, y1;
    bool opaque;
    // Without a page there is nothing to measure, even with a paint context. A broken picture
    // differs here, as it answers with an assumed size.
    EXPECT_FALSE(media.getMediaBoundingBox(svg::Matrix(), x0, y0, x1, y1, opaque, &rec, rt.doc.get()));
}

// ---- choosing the media ------------------------------------------------------------------------

struct FactoryCase {
    const char* uri;
    const char* type;
    int kind; // -1: no media
    int pageIndex;
};

class ImageFactoryTest : public BitmapMediaTest, public ::testing::WithParamInterface<FactoryCase> {};

// The ten zero bytes could not be decoded, and the read count must stay 0, so the choice rests on
// the type and the address alone.
TEST_P(ImageFactoryTest, imageMediaFactoryMakesAPictureOrAPDFPageWithoutReading)
{
    const FactoryCase& c = GetParam();
    auto acc = std::make_shared<BytesAccessor>(std::vector<unsigned char>(10), c.uri);
    std::unique_ptr<svg::MediaPlayer::Media> media(
        svg::Image::imageMediaFactory(rt.doc.get(), acc, ContentType(c.type), false));
    ASSERT_TRUE(media);
    EXPECT_EQ(media->kind(), c.kind);
    EXPECT_EQ(acc->reads, 0);
    if (auto* page = dynamic_cast<svg::PDFMedia*>(media.get())) {
        EXPECT_EQ(page->m_nPageIndex, c.pageIndex) << c.uri;
    } else if (auto* pic = dynamic_cast<svg::ImageMedia*>(media.get())) {
        // Compared with the parsed type, so that parameters such as "; q=1" do not get in the way.
        EXPECT_EQ(pic->m_strMimeType, ContentType(c.type).mimeType());
    }
}

// A fragment counts pages from 1, so "#3" gives index 2. No fragment, 0, a negative number or
// trailing letters as in "#3x" all fall back to the first page. A missing type is taken as a
// picture.
INSTANTIATE_TEST_SUITE_P(
    Types, ImageFactoryTest,
    ::testing::Values(FactoryCase{"http://d.example/a.pdf#3", "application/pdf", 6, 2},
                      FactoryCase{"http://d.example/a.pdf", "application/pdf", 6, 0},
                      FactoryCase{"http://d.example/a.pdf#0", "application/pdf", 6, 0},
                      FactoryCase{"http://d.example/a.pdf#-1", "application/pdf", 6, 0},
                      FactoryCase{"http://d.example/a.pdf#3x", "application/pdf", 6, 0},
                      FactoryCase{"http://d.example/a.png", "image/png", 0, 0},
                      FactoryCase{"http://d.example/a.jpg", "image/jpeg; q=1", 0, 0},
                      FactoryCase{"http://d.example/a", "", 0, 0}));

// What the seams of the video factory and the nested documents were asked.
struct SeamLog {
    // The hooks are lambdas without captures, so they can reach the log only through a static like
    // this one.
    static SeamLog& get()
    {
        static SeamLog l;
        return l;
    }
    int videos = 0, documents = 0;
    svg::VideoMediaRequest lastVideo;
};

// Stands in for a video or a nested document. It paints nothing and has no container, because only
// its kind is looked at.
class FakeMedia : public svg::MediaPlayer::Media {
public:
    explicit FakeMedia(int32_t kind) : Media(kind, nullptr) {}
    void renderAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
    }
};

struct ChoiceCase {
    const char* uri;
    ResAc::ResAcType accessor;
    const char* type;
    const char* made; // "none", "picture", "pdf", "video", "document"
};

class ImageChoiceTest : public BitmapMediaTest, public ::testing::WithParamInterface<ChoiceCase> {
protected:
    void SetUp() override
    {
        // The log outlives each case, so it is emptied here; otherwise counts and the last video
        // request would carry over.
        SeamLog::get() = SeamLog();
        svg::Video::ms_pfnVideoMediaFactory = [](const svg::VideoMediaRequest& r) -> svg::MediaPlayer::Media* {
            ++SeamLog::get().videos;
            SeamLog::get().lastVideo = r;
            return new FakeMedia(svg::MediaPlayer::MEDIA_VIDEO);
        };
        svg::Image::ms_pfnOpenNestedDocument = [](svg::Container*, svg::Element*, bool smil, bool,
                                                  const std::shared_ptr<ResAc>&,
                                                  const ContentType&) -> svg::MediaPlayer::Media* {
            ++SeamLog::get().documents;
            return new FakeMedia(smil ? svg::MediaPlayer::MEDIA_SMIL_DOCUMENT : svg::MediaPlayer::MEDIA_SVG_DOCUMENT);
        };
    }
    void TearDown() override
    {
        // The hooks are static too and would otherwise stay in force for tests that do not expect
        // them.
        svg::Video::ms_pfnVideoMediaFactory = nullptr;
        svg::Image::ms_pfnOpenNestedDocument = nullptr;
    }
};

TEST_P(ImageChoiceTest, aResourceBecomesTheMediaOfItsType)
{
    const ChoiceCase& c = GetParam();
    auto acc = std::make_shared<BytesAccessor>(std::vector<unsigned char>(10), c.uri, c.accessor);
    svg::MultiMedia::MediaSettings settings;
    // Distinct values in both settings, and true as the last argument below, so that the checks on
    // the video request show each one arriving in its own field.
    settings.subtitleFormat = "srt";
    settings.syncVariable = "sync";
    std::unique_ptr<svg::MediaPlayer::Media> media(
        svg::Image::mediaFactory(nullptr, rt.doc.get(), settings, acc, ContentType(c.type), true));
    // The real classes are asked for first. What is left is a FakeMedia from one of the hooks,
    // told apart by its kind, so "document" covers both SVG and SMIL.
    const std::string made = !media                                       ? "none"
                             : dynamic_cast<svg::PDFMedia*>(media.get())   ? "pdf"
                             : dynamic_cast<svg::ImageMedia*>(media.get()) ? "picture"
                             : media->kind() == svg::MediaPlayer::MEDIA_VIDEO ? "video"
                                                                              : "document";
    EXPECT_EQ(made, c.made) << c.uri << " " << c.type;
    if (made == "video") {
        EXPECT_EQ(SeamLog::get().lastVideo.subtitleFormat, "srt");
        EXPECT_EQ(SeamLog::get().lastVideo.syncVariable, "sync");
        EXPECT_TRUE(SeamLog::get().lastVideo.flag);
    }
}

// For a network address ending in .png the extension outweighs a text type, while the same name
// from a file with text/plain becomes a document. HTML and SMIL types give no media. GIF is
// handled as video, audio/mpeg and an untyped data address as pictures, and an unknown application
// type is tried as a document.
INSTANTIATE_TEST_SUITE_P(
    Types, ImageChoiceTest,
    ::testing::Values(ChoiceCase{"http://w.example/a.png", ResAc::TYPE_NET, "text/plain", "picture"},
                      ChoiceCase{"/srv/a.png", ResAc::TYPE_FILE, "text/plain", "document"},
                      ChoiceCase{"http://w.example/a.png", ResAc::TYPE_NET, "text/html", "picture"},
                      ChoiceCase{"http://w.example/page.html", ResAc::TYPE_NET, "text/html", "none"},
                      ChoiceCase{"/srv/page", ResAc::TYPE_FILE, "text/html", "none"},
                      ChoiceCase{"http://w.example/show.smil", ResAc::TYPE_NET, "application/smil", "none"},
                      ChoiceCase{"http://w.example/show", ResAc::TYPE_NET, "application/smil+xml", "none"},
                      ChoiceCase{"http://w.example/a.svg", ResAc::TYPE_NET, "image/svg+xml", "document"},
                      ChoiceCase{"http://w.example/a.bin", ResAc::TYPE_NET, "application/x-unknown", "document"},
                      ChoiceCase{"http://w.example/a.mp4", ResAc::TYPE_NET, "video/mp4", "video"},
                      ChoiceCase{"http://w.example/a.gif", ResAc::TYPE_NET, "image/gif", "video"},
                      ChoiceCase{"http://w.example/a.mp3", ResAc::TYPE_NET, "audio/mpeg", "picture"},
                      ChoiceCase{"http://w.example/a.pdf#2", ResAc::TYPE_NET, "application/pdf", "pdf"},
                      ChoiceCase{"http://w.example/a.jpg", ResAc::TYPE_NET, "image/jpeg", "picture"},
                      ChoiceCase{"data:,", ResAc::TYPE_DATA, "", "picture"}));

} // namespace
