// Whole documents played through svg::Document into a Cairo raster, compared with rsvg-convert of
// the same file (static fixtures) or of a static twin holding the values expected at the time
// (animated fixtures): at most 0.1 % of the pixels may differ by more than 2 % per channel.
#include "device/svglib/dom/Document.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/PlaceholderElement.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/paint/testing/PixelDriver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

using svg::testing::DocumentFrameDriver;
using svg::testing::ScratchDir;

struct PixelCase {
    const char* fixture; // in data/document
    const char* twin;    // static twin rendered by the peer; null: the fixture itself
    int64_t ms;          // document time of the frame
    int width, height;
    const char* needs = nullptr; // element names whose classes the fixture needs, comma-separated
    int64_t stepMs = 0;          // also play the frames between, this far apart (the freezer's case)
    // Differing pixels allowed, in thousandths of the raster. An element whose transform runs is
    // cached in its static pose and composited through the running delta; a rotated or scaled
    // delta resamples the surface, which moves the antialiased edge pixels by a few levels.
    double permille = 1;
    bool stock = false;          // the runtime root has the player's stock pictures
};

// The player's stock pictures, from the source tree's share folder.
std::string stockShareDir()
{
    return std::string(QOV_TEST_DATA) + "/../../../../../share/telvora/";
}

// Whether every named element kind is modelled as a graphic element yet.
std::string missingKind(const char* needs)
{
    if (!needs)
        return std::string();
    std::string list = needs;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        svg::XMLDocument doc;
        svg::XMLElement* e = svg::Element::factory(svg::SVG_NONE, domtest::svgName(name.c_str()), nullptr,
                                                   XMLAttributeMap(), &doc, 1);
        doc.setDocumentElement(e);
        // A kind counts once its own class replaced the placeholder (graphic kinds: and draws).
        bool placeholder = dynamic_cast<svg::PlaceholderElement*>(e) != nullptr;
        bool graphicKind = name != "animate" && name != "set" && name != "animateTransform";
        if (!e->isEngineElement() || placeholder || (graphicKind && !static_cast<svg::Element*>(e)->graphic()))
            return name;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return std::string();
}

std::ostream& operator<<(std::ostream& os, const PixelCase& c)
{
    return os << c.fixture << "@" << c.ms << "ms" << (c.stepMs ? " in steps" : "");
}

// Pixels that differ by more than 2 % in some channel, as ImageMagick counts them; -1 when
// compare printed no count (it exits with 1 whenever the pictures differ at all).
double differingPixels(const std::string& a, const std::string& b)
{
    std::string out;
    if (FILE* p = popen(("compare -metric AE -fuzz 2% '" + a + "' '" + b + "' null: 2>&1").c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    char* end = nullptr;
    double v = std::strtod(out.c_str(), &end);
    return end == out.c_str() ? -1 : v;
}

// A copy of the document whose root says the raster size, so that the peer fits the view box
// into it by the document's own preserveAspectRatio, as an embedder's viewport request does.
// The pictures beside the document go along, so that its relative references still reach them.
std::string sizedCopy(const std::string& path, int width, int height, const std::string& out)
{
    const std::string from = path.substr(0, path.rfind('/') + 1), to = out.substr(0, out.rfind('/') + 1);
    for (const char* picture : {"picture.png", "photo.jpg", "photo-upright.png", "broken.png"})
        if (std::ifstream(from + picture))
            std::ofstream(to + picture, std::ios::binary) << std::ifstream(from + picture, std::ios::binary).rdbuf();
    std::ofstream(to + "image_not_found.png", std::ios::binary)
        << std::ifstream(stockShareDir() + "icons/image_not_found.png", std::ios::binary).rdbuf();
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t open = text.find("<svg");
    size_t close = text.find('>', open);
    std::string tag = text.substr(open, close - open);
    tag = std::regex_replace(tag, std::regex(R"(\s(width|height)="[^"]*")"), "");
    tag += " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
    std::ofstream(out) << text.substr(0, open) << tag << text.substr(close);
    return out;
}

class DocumentPixelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(DocumentPixelTest, matchesTheReferenceRendererAtTheFrameTime)
{
    const PixelCase& c = GetParam();
    if (std::string missing = missingKind(c.needs); !missing.empty())
        GTEST_SKIP() << "the " << missing << " element does not paint yet";
    ScratchDir dir("document-pixels");
    std::string fixture = domtest::dataPath(std::string("document/") + c.fixture);
    std::string twin = c.twin ? domtest::dataPath(std::string("document/") + c.twin) : fixture;
    std::string ours = dir.file("ours.png"), peer = dir.file("peer.png");

    // The driver's runtime root takes its stock pictures when it is made.
    struct StockHooks {
        explicit StockHooks(bool on)
        {
            if (!on)
                return;
            svg::TopLevel::ms_pfnNewPixbufFactory = [] { return new svg::PixbufFactory(stockShareDir()); };
            svg::TopLevel::ms_pfnDeletePixbufFactory = [](svg::PixbufFactory* f) { delete f; };
        }
        ~StockHooks()
        {
            svg::TopLevel::ms_pfnNewPixbufFactory = nullptr;
            svg::TopLevel::ms_pfnDeletePixbufFactory = nullptr;
        }
    } stockHooks(c.stock);
    DocumentFrameDriver driver(c.width, c.height);
    ASSERT_TRUE(driver.open(fixture));
    driver.frame(0);
    for (int64_t t = c.stepMs; c.stepMs > 0 && t < c.ms; t += c.stepMs)
        driver.frame(t);
    if (c.ms != 0)
        driver.frame(c.ms);
    ASSERT_TRUE(driver.writePNG(ours));
    std::string sized = sizedCopy(twin, c.width, c.height, dir.file("peer.svg"));
    ASSERT_TRUE(svg::testing::run("rsvg-convert -b white -o '" + peer + "' '" + sized + "'"));
    // Both flattened onto opaque white at the same size.
    ASSERT_TRUE(svg::testing::run("convert '" + ours + "' -background white -flatten '" + ours + "'"));
    double limit = c.permille * 0.001 * c.width * c.height;
    double differing = differingPixels(ours, peer);
    if (differing > limit && std::getenv("KEEP_PIXELS")) {
        svg::testing::run("cp '" + ours + "' /tmp/" + c.fixture + "-ours.png");
        svg::testing::run("cp '" + peer + "' /tmp/" + c.fixture + "-peer.png");
    }
    EXPECT_GE(differing, 0) << "compare failed";
    EXPECT_LE(differing, limit) << c.fixture << " at " << c.ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, DocumentPixelTest,
    ::testing::Values(
        PixelCase{"shapes.svg", nullptr, 0, 200, 150}, PixelCase{"shapes.svg", nullptr, 40, 200, 150},
        PixelCase{"shapes.svg", nullptr, 0, 400, 300}, PixelCase{"paths.svg", nullptr, 0, 160, 120},
        PixelCase{"gradients.svg", nullptr, 0, 200, 100}, PixelCase{"transforms.svg", nullptr, 0, 200, 200, "g"},
        PixelCase{"opacity.svg", nullptr, 0, 200, 120}, PixelCase{"opacity-group.svg", nullptr, 0, 200, 120, "g"},
        PixelCase{"viewbox-meet.svg", nullptr, 0, 300, 150}, PixelCase{"viewbox-slice.svg", nullptr, 0, 300, 150},
        PixelCase{"viewbox-none.svg", nullptr, 0, 240, 120}, PixelCase{"image.svg", nullptr, 0, 200, 100, "image"},
        PixelCase{"image-jpeg.svg", "image-jpeg-twin.svg", 0, 200, 100, "image"},
        PixelCase{"image-missing.svg", "image-missing-twin.svg", 0, 200, 100, "image", 0, 1, true},
        PixelCase{"use.svg", nullptr, 0, 200, 100, "use"}, PixelCase{"switch.svg", nullptr, 0, 200, 100, "switch"},
        PixelCase{"animated-set.svg", "animated-set-2s.svg", 2000, 200, 100, "set,animate"},
        PixelCase{"animated-set.svg", "animated-set-0.5s.svg", 500, 200, 100},
        PixelCase{"set-only.svg", "set-only-before.svg", 750, 200, 100, nullptr, 250},
        PixelCase{"set-only.svg", "set-only-after.svg", 1500, 200, 100, nullptr, 250},
        PixelCase{"animate-color.svg", "animate-color-1s.svg", 1000, 200, 100},
        PixelCase{"animate-color.svg", "animate-color-3.5s.svg", 3500, 200, 100, nullptr, 500},
        PixelCase{"animate-transform.svg", "animate-transform-1s.svg", 1000, 200, 100, nullptr, 0, 4},
        PixelCase{"animate-motion.svg", "animate-motion-2.1s.svg", 2100, 200, 100, nullptr, 700},
        PixelCase{"animate-remove.svg", "animate-remove-1.5s.svg", 1500, 200, 100, nullptr, 250},
        PixelCase{"discard.svg", "discard-before.svg", 750, 200, 100, nullptr, 250},
        PixelCase{"discard.svg", "discard-1.2s.svg", 1200, 200, 100, nullptr, 200},
        PixelCase{"discard.svg", "discard-after.svg", 2000, 200, 100, nullptr, 250}));

} // namespace

namespace {

using svg::testing::PixelDriver;

// The shape corpus of the graphic elements, played whole through the document at 1280 × 720.
class DocumentShapeCorpusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DocumentShapeCorpusTest, agreesWithRsvgConvertThroughTheDocument)
{
    const std::string name = GetParam();
    std::string svgFile = std::string(QOV_TEST_DATA) + "/../../../graphics/tests/data/pixels/" + name + ".svg";
    ScratchDir dir("document-shape-corpus");
    std::string ours = dir.file("ours.png"), theirs = dir.file("rsvg.png"), error;
    PixelDriver::Frame frame;
    frame.throughDocument = true;
    ASSERT_TRUE(PixelDriver::renderPng(svgFile, ours, frame, &error)) << error;
    ASSERT_TRUE(PixelDriver::rsvgConvert(svgFile, theirs, frame.width, frame.height, &error)) << error;
    std::string message;
    long differing = PixelDriver::compareAE(ours, theirs, 2, false, &message);
    EXPECT_GE(differing, 0) << message;
    EXPECT_LE(differing, frame.width * frame.height / 1000) << name << ": " << message;
}

INSTANTIATE_TEST_SUITE_P(Shapes, DocumentShapeCorpusTest,
                         ::testing::Values("circles", "gradients", "lines", "paths", "polys", "rects"));

} // namespace
