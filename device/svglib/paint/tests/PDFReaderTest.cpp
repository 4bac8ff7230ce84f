#include "device/svglib/paint/PDFReader.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/internal/PopplerReader.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/URI.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace st = svg::testing;
using svg::PDFReader;

namespace {

const std::string kData = std::string(QOV_TEST_DATA) + "/pdf/";

// An accessor over bytes in memory that counts seeks and reads; it may hide its length, claim a
// longer one than it holds, or throw once past an offset.
class MemoryAccessor : public ResAc {
public:
    MemoryAccessor(std::vector<unsigned char> bytes, bool lengthKnown, int64_t claimedLength = -1)
        : ResAc(nullptr, TYPE_DATA, URI::fromString("http://user:pw@docs.example/doc.pdf"), URI(), 0),
          m_aBytes(std::move(bytes))
    {
        if (lengthKnown) {
            m_iLength = claimedLength >= 0 ? claimedLength : static_cast<int64_t>(m_aBytes.size());
            m_bLengthKnown = true;
        }
    }
    size_t read(void* buffer, size_t count, bool) override
    {
        ++reads;
        if (throwAfter >= 0 && m_iPos >= throwAfter)
            throw std::runtime_error("connection reset");
        const size_t at = static_cast<size_t>(m_iPos);
        const size_t n = at >= m_aBytes.size() ? 0 : std::min(count, m_aBytes.size() - at);
        if (n)
            std::memcpy(buffer, m_aBytes.data() + at, n);
        m_iPos += static_cast<int64_t>(n);
        return n;
    }
    void close() override { m_iPos = 0; }
    int64_t seek(int64_t offset, Seek) override
    {
        ++seeks;
        return m_iPos = offset;
    }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t count) override { return count; }
    bool eof() const override { return static_cast<size_t>(m_iPos) >= m_aBytes.size(); }

    int seeks = 0;
    int reads = 0;
    int64_t throwAfter = -1;

private:
    std::vector<unsigned char> m_aBytes;
};

std::shared_ptr<MemoryAccessor> fixture(const std::string& name)
{
    return std::make_shared<MemoryAccessor>(st::readFile(kData + name), true);
}

// pdfinfo's page sizes in points.
std::vector<std::pair<double, double>> pdfinfoSizes(const std::string& file, int pages)
{
    std::istringstream in(
        st::capture("pdfinfo -f 1 -l " + std::to_string(pages) + " '" + file + "' 2>/dev/null"));
    std::vector<std::pair<double, double>> sizes;
    std::string line;
    while (std::getline(in, line)) {
        int page;
        double w, h;
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3)
            sizes.emplace_back(w, h);
    }
    return sizes;
}

// Pixels of a raster (native premultiplied BGRA) against a reference PNG (unpremultiplied
// RGBA): the share of pixels with a channel more than `tolerance` apart, compared premultiplied.
double shareBeyond(svg::RasterSurface& raster, const std::string& png, int tolerance, int& refW, int& refH)
{
    std::vector<unsigned char> rgba = st::imageMagickRGBA(png, refW, refH);
    if (refW != raster.getWidth() || refH != raster.getHeight())
        return 1.0;
    unsigned char* pixels = nullptr;
    int stride = 0;
    if (!raster.map(svg::RasterSurface::AccessRead, pixels, stride))
        return 1.0;
    int64_t beyond = 0;
    for (int y = 0; y < refH; ++y)
        for (int x = 0; x < refW; ++x) {
            const unsigned char* p = pixels + static_cast<size_t>(y) * stride + x * 4;
            const unsigned char* r = rgba.data() + (static_cast<size_t>(y) * refW + x) * 4;
            const int a = r[3];
            const int want[4] = {r[2] * a / 255, r[1] * a / 255, r[0] * a / 255, a};
            for (int c = 0; c < 4; ++c)
                if (std::abs(int(p[c]) - want[c]) > tolerance) {
                    ++beyond;
                    break;
                }
        }
    return double(beyond) / (double(refW) * refH);
}

class PDFReaderTest : public ::testing::Test {
protected:
    PDFReaderTest() : device(svg::sRGB, 1920, 1080, nullptr) {}
    svg::CairoRasterDevice device;
    st::ScratchDir scratch{"pdf"};
};

struct PageNumCase {
    const char* text;
    int index;
};

class PDFPageNumTest : public ::testing::TestWithParam<PageNumCase> {};

TEST_P(PDFPageNumTest, turnsAOneBasedNumberIntoAnIndexAndEverythingElseIntoZero)
{
    EXPECT_EQ(PDFReader::pageNum(GetParam().text), GetParam().index) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Texts, PDFPageNumTest,
                         ::testing::Values(PageNumCase{"3", 2}, PageNumCase{"1", 0}, PageNumCase{"0", 0},
                                           PageNumCase{"-2", 0}, PageNumCase{"2a", 0}, PageNumCase{"", 0},
                                           PageNumCase{"-", 0}, PageNumCase{"+3", 0}, PageNumCase{" 3", 0},
                                           PageNumCase{"99999999999", 0}, PageNumCase{"2147483647", 2147483646},
                                           PageNumCase{"2147483648", 0}, PageNumCase{"0003", 2}));

TEST_F(PDFReaderTest, aResourceOfUnknownLengthIsRefused)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    auto acc = std::make_shared<MemoryAccessor>(st::readFile(kData + "pages.pdf"), false);
    auto reader = device.createPDFReader(acc);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(*reader);
    EXPECT_EQ(reader->getNumPages(), 0);
    EXPECT_EQ(acc->reads, 0);
    EXPECT_NE(capture.text().find("Cannot load PDF document http://user:***@docs.example/doc.pdf: need the document length."),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(capture.text().find("pw@"), std::string::npos) << "credentials are never logged";
    EXPECT_FALSE(svg::popplerReaderFactory(acc));
}

TEST_F(PDFReaderTest, pageCountAndSizesAgreeWithPdfinfo)
{
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    ASSERT_TRUE(reader && *reader);
    ASSERT_EQ(reader->getNumPages(), 3);
    const auto sizes = pdfinfoSizes(kData + "pages.pdf", 3);
    ASSERT_EQ(sizes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto page = reader->makePage(i);
        EXPECT_FALSE(page->m_bFailed);
        EXPECT_EQ(page->m_nIndex, i);
        EXPECT_NEAR(page->m_fWidth, sizes[i].first, 0.01) << "page " << i + 1;
        EXPECT_NEAR(page->m_fHeight, sizes[i].second, 0.01) << "page " << i + 1;
    }
}

TEST_F(PDFReaderTest, aPageBeyondTheDocumentFailsWithSizeZero)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    for (int index : {3, -1}) {
        auto page = reader->makePage(index);
        EXPECT_TRUE(page->m_bFailed);
        EXPECT_EQ(page->m_fWidth, 0);
        auto scaled = reader->makeScaledPage(page, 1, 1);
        scaled->render(&device);
        EXPECT_TRUE(scaled->rendered());
        EXPECT_FALSE(scaled->getSurfaceOut(svg::BackendCairo));
    }
    EXPECT_NE(capture.text().find("Cannot load PDF page 4 http://user:***@docs.example/doc.pdf: Page not found or content "
                                  "error."),
              std::string::npos)
        << capture.text();
}

struct OddCase {
    const char* file;
    int pages;               // 0: does not load
    const char* expected;    // a message the load logs; empty for none
};

class PDFOddFixtureTest : public PDFReaderTest, public ::testing::WithParamInterface<OddCase> {};

TEST_P(PDFOddFixtureTest, loadsOrRefusesWithTheMessageOfItsCase)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    auto reader = device.createPDFReader(fixture(GetParam().file));
    ASSERT_TRUE(reader);
    EXPECT_EQ(bool(*reader), GetParam().pages > 0);
    EXPECT_EQ(reader->getNumPages(), GetParam().pages);
    if (*GetParam().expected) {
        EXPECT_NE(capture.text().find(GetParam().expected), std::string::npos) << capture.text();
    }
    if (GetParam().pages > 0) {
        auto scaled = reader->makeScaledPage(reader->makePage(0), 0.5f, 0.5f);
        scaled->render(&device);
        EXPECT_TRUE(scaled->getSurfaceOut(svg::BackendCairo)) << "a loaded page renders";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PDFOddFixtureTest,
    ::testing::Values(
        OddCase{"encrypted.pdf", 0,
                "Cannot load PDF document http://user:***@docs.example/doc.pdf: Password required or incorrect password."},
        OddCase{"damaged.pdf", 0, "Cannot load PDF document http://user:***@docs.example/doc.pdf: File not in PDF format or "
                                  "corrupted."},
        OddCase{"attachment.pdf", 3, "Unsupported PDF feature: Attachment"},
        OddCase{"restricted.pdf", 3, ""}, OddCase{"badxref.pdf", 3, ""}));

TEST_F(PDFReaderTest, arbitraryBytesAreNotAPDF)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    std::vector<unsigned char> png = st::readFile(kData + "page1.svg");
    auto reader = device.createPDFReader(std::make_shared<MemoryAccessor>(png, true));
    EXPECT_FALSE(*reader);
    EXPECT_NE(capture.text().find(": File not in PDF format or corrupted."), std::string::npos) << capture.text();
}

TEST_F(PDFReaderTest, anOpaquePageRendersOntoWhiteAsPdftoppmDoes)
{
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    for (int index : {0, 2}) {
        auto page = reader->makePage(index);
        ASSERT_FALSE(page->m_bTransparent);
        const float scale = 1.5f;
        auto scaled = reader->makeScaledPage(page, scale, scale);
        EXPECT_EQ(scaled->pixelWidth(), std::lround(page->m_fWidth * scale));
        EXPECT_FALSE(scaled->rendered());
        scaled->render(&device);
        ASSERT_TRUE(scaled->rendered());
        svg::RasterSurface* raster = scaled->getRasterOut();
        ASSERT_TRUE(raster);
        EXPECT_EQ(raster->getType(), svg::SurfaceRGB);
        EXPECT_EQ(raster->bytesPerPixel(), 4);
        const std::string ref = scratch.file("ref" + std::to_string(index));
        ASSERT_TRUE(st::run("pdftoppm -png -singlefile -r " + std::to_string(72 * scale) + " -f " +
                            std::to_string(index + 1) + " -l " + std::to_string(index + 1) + " '" + kData +
                            "pages.pdf' '" + ref + "'"));
        int w = 0, h = 0;
        // Edges are antialiased differently by the two rasterisers: at most 2 % of the pixels
        // may differ by more than 24 levels in a channel.
        EXPECT_LE(shareBeyond(*raster, ref + ".png", 24, w, h), 0.02) << "page " << index + 1;
        EXPECT_EQ(w, scaled->pixelWidth());
        EXPECT_EQ(h, scaled->pixelHeight());
        unsigned char* px = nullptr;
        int stride = 0;
        ASSERT_TRUE(raster->map(svg::RasterSurface::AccessRead, px, stride));
        EXPECT_EQ(px[3], 0xFF) << "opaque pixels keep their fourth byte set";
        EXPECT_EQ(px[0], 0xFF) << "the page corner is white";
    }
}

TEST_F(PDFReaderTest, aTransparentPageRendersOntoTransparentPixelsAsPdftocairoDoes)
{
    auto reader = device.createPDFReader(fixture("alpha.pdf"));
    auto page = reader->makePage(0);
    ASSERT_FALSE(page->m_bFailed);
    page->m_bTransparent = true;
    auto scaled = reader->makeScaledPage(page, 2, 2);
    scaled->render(&device);
    svg::RasterSurface* raster = scaled->getRasterOut();
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->getType(), svg::SurfaceARGB);
    EXPECT_EQ(raster->bytesPerPixel(), 4);
    const std::string ref = scratch.file("alpha");
    ASSERT_TRUE(st::run("pdftocairo -png -transp -singlefile -r 144 '" + kData + "alpha.pdf' '" + ref + "'"));
    int w = 0, h = 0;
    EXPECT_LE(shareBeyond(*raster, ref + ".png", 2, w, h), 0.001);
    unsigned char* px = nullptr;
    int stride = 0;
    ASSERT_TRUE(raster->map(svg::RasterSurface::AccessRead, px, stride));
    EXPECT_EQ(px[3], 0) << "outside the shapes nothing is painted";
}

TEST_F(PDFReaderTest, everyRenderingModeGetsFourBytesAPixel)
{
    for (svg::RenderingMode mode : {svg::sRGB, svg::DisplayP3, svg::Rec2020, svg::scRGB}) {
        svg::CairoRasterDevice wide(mode, 640, 480, nullptr);
        auto reader = wide.createPDFReader(fixture("pages.pdf"));
        auto scaled = reader->makeScaledPage(reader->makePage(0), 1, 1);
        scaled->render(&wide);
        ASSERT_TRUE(scaled->getRasterOut()) << svg::renderingModeName(mode);
        EXPECT_EQ(scaled->getRasterOut()->bytesPerPixel(), 4) << svg::renderingModeName(mode);
    }
}

TEST_F(PDFReaderTest, aScaleThatRoundsToNoPixelsFailsWithoutRendering)
{
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    auto scaled = reader->makeScaledPage(reader->makePage(0), 0.001f, 1);
    EXPECT_EQ(scaled->pixelWidth(), 0);
    scaled->render(&device);
    EXPECT_TRUE(scaled->rendered());
    EXPECT_TRUE(scaled->failed());
    EXPECT_FALSE(scaled->getSurfaceOut(svg::BackendCairo));
    EXPECT_FALSE(scaled->getRasterOut());
}

TEST_F(PDFReaderTest, aPageTooLargeForTheDecodeLimitFailsInsteadOfAskingForTheMemory)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    auto scaled = reader->makeScaledPage(reader->makePage(2), 400, 400);
    scaled->render(&device);
    EXPECT_TRUE(scaled->failed());
    EXPECT_FALSE(scaled->getRasterOut());
    EXPECT_NE(capture.text().find("larger than the decode limit"), std::string::npos) << capture.text();
}

// A device whose first raster request fails.
class FlakyDevice : public svg::CairoRasterDevice {
public:
    FlakyDevice() : svg::CairoRasterDevice(svg::sRGB, 640, 480, nullptr) {}
    svg::RasterSurface* createRasterSurface(svg::SurfaceType type, int w, int h, unsigned flags) override
    {
        ++requests;
        return requests == 1 ? nullptr : svg::CairoRasterDevice::createRasterSurface(type, w, h, flags);
    }
    int requests = 0;
};

TEST_F(PDFReaderTest, aFailedRenderingStaysFailedUntilTheCacheIsCleared)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    FlakyDevice flaky;
    auto reader = flaky.createPDFReader(fixture("pages.pdf"));
    auto scaled = reader->makeScaledPage(reader->makePage(0), 1, 1);
    scaled->render(&flaky);
    EXPECT_TRUE(scaled->failed());
    EXPECT_NE(capture.text().find("Cannot load PDF document http://user:***@docs.example/doc.pdf: no bitmap."),
              std::string::npos);
    scaled->render(&flaky);
    EXPECT_EQ(flaky.requests, 1) << "a failed page is not rendered again";
    scaled->clearAllCache(nullptr);
    EXPECT_FALSE(scaled->rendered());
    scaled->render(&flaky);
    EXPECT_EQ(flaky.requests, 2);
    EXPECT_TRUE(scaled->getSurfaceOut(svg::BackendCairo));
    scaled->render(&flaky);
    EXPECT_EQ(flaky.requests, 2) << "a rendered page is kept";
}

TEST_F(PDFReaderTest, sequentialBlocksAreReadWithoutSeekingAndARepeatedBlockGivesTheSameBytes)
{
    std::vector<unsigned char> bytes(300000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 13 + (i >> 9));
    auto acc = std::make_shared<MemoryAccessor>(bytes, true);
    svg::PopplerDocument doc(acc); // not a PDF: the block reads stand on their own
    ASSERT_FALSE(doc.m_pDocument);
    doc.m_iBlockPos = -1;
    std::vector<unsigned char> got(1024);
    ASSERT_TRUE(doc.getBlock(0, got.data(), got.size()));
    const int seeks = acc->seeks;
    // Requests that each start where the accessor stands.
    int64_t at = doc.m_iPos;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(doc.getBlock(at, got.data(), got.size())) << i;
        EXPECT_EQ(0, std::memcmp(got.data(), bytes.data() + at, got.size())) << i;
        at = doc.m_iPos;
    }
    EXPECT_EQ(acc->seeks, seeks) << "sequential blocks do not seek";
    // The same block twice, the second time after the cache moved on.
    std::vector<unsigned char> first(4000), second(4000);
    ASSERT_TRUE(doc.getBlock(1000, first.data(), first.size()));
    doc.m_iBlockPos = -1;
    ASSERT_TRUE(doc.getBlock(1000, second.data(), second.size()));
    EXPECT_EQ(first, second);
    EXPECT_EQ(0, std::memcmp(first.data(), bytes.data() + 1000, first.size()));
    EXPECT_EQ(doc.m_iPos, 1000 + 65536) << "the position follows the bytes read";
    // The last bytes, shorter than a block.
    std::vector<unsigned char> tail(10);
    ASSERT_TRUE(doc.getBlock(static_cast<int64_t>(bytes.size()) - 10, tail.data(), tail.size()));
    EXPECT_EQ(0, std::memcmp(tail.data(), bytes.data() + bytes.size() - 10, 10));
}

TEST_F(PDFReaderTest, anAccessorShorterThanItsLengthOrFailingIsLoggedAndRefused)
{
    std::vector<unsigned char> bytes = st::readFile(kData + "pages.pdf");
    {
        LogCapture capture(svg::loggerName(svg::MEDIA));
        auto reader = device.createPDFReader(
            std::make_shared<MemoryAccessor>(bytes, true, static_cast<int64_t>(bytes.size()) + 5000));
        EXPECT_NE(capture.text().find("Cannot read inside PDF http://user:***@docs.example/doc.pdf: eof."), std::string::npos)
            << capture.text();
    }
    {
        LogCapture capture(svg::loggerName(svg::MEDIA));
        auto acc = std::make_shared<MemoryAccessor>(bytes, true);
        acc->throwAfter = 0;
        auto reader = device.createPDFReader(acc);
        EXPECT_FALSE(*reader);
        EXPECT_NE(capture.text().find("Cannot read inside PDF http://user:***@docs.example/doc.pdf: connection reset."),
                  std::string::npos)
            << capture.text();
    }
}

TEST_F(PDFReaderTest, theLibraryIsInitialisedAgainByAUseAfterShutdown)
{
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    svg::finiPDF();
    EXPECT_EQ(svg::PopplerLib::ms_pPDFLib, nullptr);
    EXPECT_EQ(reader->getNumPages(), 3);
    EXPECT_NE(svg::PopplerLib::ms_pPDFLib, nullptr);
    svg::finiPDF();
    reader.reset(); // the document closes after shutdown: it initialises the library first
    EXPECT_NE(svg::PopplerLib::ms_pPDFLib, nullptr);
}

TEST_F(PDFReaderTest, pagesOfOneDocumentRenderOnSeveralThreadsAtOnce)
{
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    auto page = reader->makePage(2);
    auto reference = reader->makeScaledPage(page, 0.75f, 0.75f);
    reference->render(&device);
    ASSERT_TRUE(reference->getRasterOut());
    std::vector<std::shared_ptr<svg::ScaledPDFPage>> pages;
    for (int i = 0; i < 8; ++i)
        pages.push_back(reader->makeScaledPage(i % 2 ? page : reader->makePage(2), 0.75f, 0.75f));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i)
                pages[(i + t) % 8]->render(&device);
        });
    for (auto& t : threads)
        t.join();
    unsigned char *want = nullptr, *got = nullptr;
    int ws = 0, gs = 0;
    ASSERT_TRUE(reference->getRasterOut()->map(svg::RasterSurface::AccessRead, want, ws));
    for (auto& p : pages) {
        ASSERT_TRUE(p->getRasterOut());
        ASSERT_TRUE(p->getRasterOut()->map(svg::RasterSurface::AccessRead, got, gs));
        for (int y = 0; y < p->pixelHeight(); ++y)
            ASSERT_EQ(0, std::memcmp(want + y * ws, got + y * gs, static_cast<size_t>(p->pixelWidth()) * 4));
    }
}

TEST_F(PDFReaderTest, aPaintedPageLandsAtItsPlaceUnscaled)
{
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    auto scaled = reader->makeScaledPage(reader->makePage(0), 2, 2);
    std::unique_ptr<svg::PaintCtx> ctx(device.createPaintCtx(400, 300, svg::SurfaceARGB, 0, 0));
    ASSERT_TRUE(ctx && *ctx);
    // The page at scale 2 placed with a translation: its raster lands pixel for pixel.
    const svg::Matrix ctm(2, 0, 0, 2, 30, 20);
    ctx->paintPDFPage(scaled, ctm, 1, {});
    ASSERT_TRUE(scaled->getRasterOut());
    auto* cairo = dynamic_cast<svg::CairoPaintCtx*>(ctx.get());
    ASSERT_TRUE(cairo);
    unsigned char* dst = cairo->pixels();
    const int ds = cairo->rowBytes();
    ASSERT_TRUE(dst);
    unsigned char* src = nullptr;
    int ss = 0;
    ASSERT_TRUE(scaled->getRasterOut()->map(svg::RasterSurface::AccessRead, src, ss));
    for (int y : {0, 50, 150, 224})
        for (int x : {0, 40, 200, 299})
            EXPECT_EQ(0, std::memcmp(dst + (y + 20) * ds + (x + 30) * 4, src + y * ss + x * 4, 4)) << x << "," << y;
    EXPECT_EQ(dst[10 * ds + 10 * 4 + 3], 0) << "nothing outside the page";
}

} // namespace
