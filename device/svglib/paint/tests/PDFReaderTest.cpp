#include "device/svglib/paint/PDFReader.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/internal/PDFChildReader.h"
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

#include <signal.h>
#include <unistd.h>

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

// A PDF written here: `pages` content streams, each page drawing its stream with the forms given
// (form i draws form i + 1 `fanout` times; the last fills a square).
std::vector<unsigned char> makePdf(const std::vector<std::string>& pageContents, int forms = 0, int fanout = 0)
{
    std::vector<std::string> objects; // object i + 1
    const int pages = static_cast<int>(pageContents.size());
    // 1 catalog, 2 pages, then per page: page, content; then the forms.
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    const int firstForm = 3 + 2 * pages;
    std::string resources = "<< /XObject << ";
    for (int f = 0; f < forms; ++f)
        resources += "/F" + std::to_string(f) + " " + std::to_string(firstForm + f) + " 0 R ";
    resources += ">> >>";
    auto stream = [](const std::string& dict, const std::string& body) {
        return "<< " + dict + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
    };
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources +
                          " /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back(stream("", pageContents[i]));
    }
    for (int f = 0; f < forms; ++f) {
        std::string body;
        if (f + 1 < forms)
            for (int k = 0; k < fanout; ++k)
                body += "q 1 0 0 1 0.01 0 cm /F" + std::to_string(f + 1) + " Do Q\n";
        else
            body = "0 0 1 rg 10 10 50 50 re f";
        objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources " + resources, body));
    }
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return std::vector<unsigned char>(out.begin(), out.end());
}

// Restores the child limits a test changes.
struct ChildLimits {
    ~ChildLimits()
    {
        svg::PDFChildSettings::setAddressSpace(0);
        svg::PDFChildSettings::setMillisPerPage(0);
    }
};

TEST_F(PDFReaderTest, thePlayerProcessNeverMapsThePDFLibrary)
{
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    auto scaled = reader->makeScaledPage(reader->makePage(0), 0.5f, 0.5f);
    scaled->render(&device);
    ASSERT_TRUE(scaled->getRasterOut());
    const std::string maps = st::capture("cat /proc/" + std::to_string(getpid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("libpoppler"), std::string::npos);
}

// Forms nested 8 deep, each drawing the next 10 times: 10^7 squares, rendering for minutes. The
// child is killed at the time limit, that page fails as a PDF error, and the document's other
// page and other documents still render.
TEST_F(PDFReaderTest, aPageThatOverrunsTheTimeLimitFailsAndTheOtherPagesRender)
{
    ChildLimits restore;
    svg::PDFChildSettings::setMillisPerPage(1500);
    LogCapture capture(svg::loggerName(svg::MEDIA));
    auto bomb = makePdf({"/F0 Do", "0 1 0 rg 0 0 200 200 re f"}, 8, 10);
    ASSERT_LT(bomb.size(), 8192u);
    auto reader = device.createPDFReader(std::make_shared<MemoryAccessor>(bomb, true));
    ASSERT_TRUE(reader && *reader);
    ASSERT_EQ(reader->getNumPages(), 2);
    auto slow = reader->makeScaledPage(reader->makePage(0), 1, 1);
    slow->render(&device);
    EXPECT_TRUE(slow->failed());
    EXPECT_FALSE(slow->getRasterOut());
    EXPECT_NE(capture.text().find("Cannot render PDF page 1 http://user:***@docs.example/doc.pdf: the PDF process took "
                                  "longer than 1500 ms."),
              std::string::npos)
        << capture.text();
    auto fine = reader->makeScaledPage(reader->makePage(1), 1, 1);
    fine->render(&device);
    ASSERT_TRUE(fine->getRasterOut());
    unsigned char* px = nullptr;
    int stride = 0;
    ASSERT_TRUE(fine->getRasterOut()->map(svg::RasterSurface::AccessRead, px, stride));
    EXPECT_EQ(px[100 * stride + 100 * 4 + 1], 255) << "green";
    EXPECT_EQ(px[100 * stride + 100 * 4 + 0], 0);
    auto other = device.createPDFReader(fixture("pages.pdf"));
    EXPECT_EQ(other->getNumPages(), 3);
}

TEST_F(PDFReaderTest, aDocumentWhoseProcessGrowsPastTheMemoryLimitFailsAsThatDocument)
{
    ChildLimits restore;
    svg::PDFChildSettings::setAddressSpace(1 << 20); // less than any process needs to start
    LogCapture capture(svg::loggerName(svg::MEDIA));
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(*reader);
    EXPECT_EQ(reader->getNumPages(), 0);
    EXPECT_NE(capture.text().find("Cannot load PDF document http://user:***@docs.example/doc.pdf: the PDF process"),
              std::string::npos)
        << capture.text();
    svg::PDFChildSettings::setAddressSpace(0);
    EXPECT_EQ(device.createPDFReader(fixture("pages.pdf"))->getNumPages(), 3);
}

TEST_F(PDFReaderTest, aDocumentsChildEndsWithItsLastReaderOrPage)
{
    auto reader = device.createPDFReader(fixture("pages.pdf"));
    auto* child = dynamic_cast<svg::PDFChildReader*>(reader.get());
    ASSERT_TRUE(child);
    const pid_t pid = child->m_pDocument->childPid();
    ASSERT_GT(pid, 0);
    auto page = reader->makePage(0);
    reader.reset();
    EXPECT_EQ(kill(pid, 0), 0) << "the page keeps the document";
    page.reset();
    EXPECT_NE(kill(pid, 0), 0) << "killed and reaped";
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
