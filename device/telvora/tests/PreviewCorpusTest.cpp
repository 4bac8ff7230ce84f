// The preview corpus: each document of tests/data/preview rendered by the player at 1280 x 720
// beside rsvg-convert rendering the same document (an animated one's static twin), compared
// with ImageMagick. Every document sits on an opaque background, since compare's AE metric
// ignores alpha.
#include "StandInDocument.h"
#include "TelvoraTestSupport.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/PlaceholderElement.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svgrender/SVGPlayer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

using namespace telvoratest;

namespace {

void collectPlaceholders(const svg::XMLNode* node, std::set<std::string>& out)
{
    for (; node; node = node->rawNextSibling()) {
        auto* e = dynamic_cast<const svg::XMLElement*>(node);
        if (!e)
            continue;
        // A placeholder keeps its children, so a defs that is one still holds what it defines.
        if (dynamic_cast<const svg::PlaceholderElement*>(e) && e->kind() != svg::SVG_DEFS)
            out.insert(svg::aElementToString[e->kind()]);
        collectPlaceholders(e->firstChild(), out);
    }
}

// The element kinds of a document that this build's engine keeps as placeholders (kinds whose
// class has not joined the engine yet, so they draw nothing).
std::set<std::string> placeholderKinds(const std::string& path)
{
    std::set<std::string> kinds;
    ResourceFactoryConfig cfg;
    cfg.enable = false;
    Scratch tmp;
    cfg.tempDir = tmp.file("tmp/");
    ResourceFactory factory(&cfg, "");
    svg::TopLevel root(nullptr);
    auto res = factory.newResAc(URI::fromFileName(path), URI::Empty, -1, ResourceOptions());
    res->get(ResAc::GET_DEFAULT);
    if (root.open(res, res->getContentType()) && root.topContainer())
        if (svg::Element* e = root.topContainer()->getRootElement())
            collectPlaceholders(e, kinds);
    root.close();
    return kinds;
}

struct CorpusCase {
    const char* document;
    const char* reference; // what rsvg-convert renders
    const char* compareOptions;
    long maxDifferent; // pixels beyond the fuzz
};

class PreviewCorpusTest : public ::testing::TestWithParam<CorpusCase> {
protected:
    void SetUp() override
    {
        SVGPlayer::init(false);
        if (!StandInDocument::engineMakes(svg::Container::TYPE_DOCUMENT))
            GTEST_SKIP() << "this build's engine cannot open SVG documents yet";
        if (!have("rsvg-convert") || !have("compare"))
            GTEST_SKIP() << "needs rsvg-convert and ImageMagick";
    }
    void TearDown() override { SVGPlayer::fini(); }
    Scratch dir;
};

TEST_P(PreviewCorpusTest, matchesTheReferenceRendererWithinTheTolerance)
{
    const CorpusCase& c = GetParam();
    std::string data = std::string(QOV_TEST_DATA) + "/preview/";
    std::string ours = dir.file("ours.png"), ref = dir.file("ref.png");
    std::set<std::string> missing = placeholderKinds(data + c.document);
    if (!missing.empty()) {
        std::string names;
        for (const std::string& m : missing)
            names += " <" + m + ">";
        GTEST_SKIP() << c.document << ": the engine does not draw" << names << " yet";
    }
    Outcome r = runPrivate(quote(player()) + " -preview -s 1280x720 -t " + quote(ours) + " " + quote(data + c.document) +
                    " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(run("pngcheck -q " + quote(ours)).status, 0) << "no valid preview of " << c.document;
    ASSERT_EQ(run("rsvg-convert -w 1280 -h 720 -o " + quote(ref) + " " + quote(data + c.reference)).status, 0);
    // A blank preview beside a blank reference would agree: each must show more than its
    // background.
    for (const std::string& picture : {ours, ref})
        EXPECT_GT(std::atol(run("convert " + quote(picture) + " -format %k info:").out.c_str()), 1)
            << c.document << ": " << picture << " is one colour";
    const long different = differingPixels(ours, ref, c.compareOptions);
    EXPECT_GE(different, 0) << c.document << ": no comparison";
    EXPECT_LE(different, c.maxDifferent) << c.document;
    if ((different < 0 || different > c.maxDifferent) && std::getenv("QOV_KEEP_PREVIEWS")) {
        std::filesystem::copy_file(ours, std::string("/tmp/ours-") + c.document + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(ref, std::string("/tmp/ref-") + c.document + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// 921 pixels are 0.1 % of 1280 x 720. Text is compared blurred, as the text tests do, at their
// 20 pixels: drawn as outlines as the peer draws them, this document's lines (72 and 48 px) come
// out 0 pixels apart blurred (860 unblurred at 2 %, all on the glyphs' antialiased edges).
INSTANTIATE_TEST_SUITE_P(
    Corpus, PreviewCorpusTest,
    ::testing::Values(CorpusCase{"shapes.svg", "shapes.svg", "-fuzz 2%", 921},
                      CorpusCase{"paths.svg", "paths.svg", "-fuzz 2%", 921},
                      CorpusCase{"gradients.svg", "gradients.svg", "-fuzz 2%", 921},
                      CorpusCase{"images.svg", "images.svg", "-fuzz 2%", 921},
                      CorpusCase{"transforms.svg", "transforms.svg", "-fuzz 2%", 921},
                      CorpusCase{"opacity.svg", "opacity.svg", "-fuzz 2%", 921},
                      CorpusCase{"structure.svg", "structure.svg", "-fuzz 2%", 921},
                      CorpusCase{"animated.svg", "animated.static.svg", "-fuzz 2%", 921},
                      CorpusCase{"scripted.svg", "scripted.static.svg", "-fuzz 2%", 921},
                      CorpusCase{"udom.svg", "udom.static.svg", "-fuzz 2%", 921},
                      CorpusCase{"canvas-clock.svg", "canvas-clock.static.svg", "-fuzz 2%", 921},
                      CorpusCase{"text.svg", "text.svg", "-blur 0x1 -fuzz 20%", 20}),
    [](const auto& info) {
        std::string n = info.param.document;
        n = n.substr(0, n.find('.'));
        n.erase(std::remove(n.begin(), n.end(), '-'), n.end()); // test names take no '-'
        return n;
    });

// A SMIL presentation (regions with z-index and fit, img, brush) beside a hand-written SVG twin
// that rsvg-convert renders.
TEST(PreviewSMILTest, aPresentationMatchesItsHandWrittenTwin)
{
    SVGPlayer::init(false);
    bool smil = StandInDocument::engineMakes(svg::Container::TYPE_SMIL);
    SVGPlayer::fini();
    if (!smil)
        GTEST_SKIP() << "this build has no SMIL document player yet";
    Scratch dir;
    std::string data = std::string(QOV_TEST_DATA) + "/preview/";
    std::string ours = dir.file("ours.png"), ref = dir.file("ref.png");
    ASSERT_EQ(runPrivate(quote(player()) + " -preview -s 1280x720 -t " + quote(ours) + " " +
                  quote(data + "presentation.smil"))
                  .status,
              0);
    ASSERT_EQ(run("pngcheck -q " + quote(ours)).status, 0);
    ASSERT_EQ(run("rsvg-convert -w 1280 -h 720 -o " + quote(ref) + " " + quote(data + "presentation.twin.svg")).status,
              0);
    const long different = differingPixels(ours, ref, "-fuzz 2%");
    EXPECT_GE(different, 0) << "no comparison";
    EXPECT_LE(different, 921);
}

// A document served over the network may not read the device's files: its file: script is
// refused and logged, its own script still runs, and the picture shows only what the document
// itself draws.
TEST(PreviewScriptTrustTest, aNetworkDocumentsFileScriptIsRefused)
{
    SVGPlayer::init(false);
    bool svgDocuments = StandInDocument::engineMakes(svg::Container::TYPE_DOCUMENT);
    SVGPlayer::fini();
    if (!svgDocuments)
        GTEST_SKIP() << "this build's engine cannot open SVG documents yet";
    if (!have("nginx") || !have("compare"))
        GTEST_SKIP() << "needs nginx and ImageMagick";
    Scratch dir;
    const std::string secret = dir.file("secret.js");
    std::ofstream(secret) << "document.getElementById('bg').setAttribute('fill', '#ff0000');";
    qovtest::Nginx server;
    std::ofstream(server.www + "/doc.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='320' "
           "height='180' viewBox='0 0 320 180'><rect width='320' height='180' fill='#ffffff'/>"
           "<rect id='bg' width='320' height='180' fill='#0000ff'/>"
           "<script xlink:href='file://" + secret + "'/>"
           "<script>document.getElementById('bg').setAttribute('height', '90');</script></svg>";
    std::ofstream(dir.file("twin.svg"))
        << "<svg xmlns='http://www.w3.org/2000/svg' width='320' height='180' viewBox='0 0 320 180'>"
           "<rect width='320' height='180' fill='#ffffff'/><rect width='320' height='90' fill='#0000ff'/></svg>";
    const std::string ours = dir.file("ours.png"), ref = dir.file("ref.png");
    // The refusal goes to the system log, as every render-log error of the offline modes.
    const std::string log = syslogOf(quote(player()) + " -preview -s 320x180 -t " + quote(ours) + " " +
                                     quote(server.url("/doc.svg")) + " >/dev/null 2>&1");
    if (log == "SKIP")
        GTEST_SKIP() << "needs root for a private mount namespace";
    EXPECT_NE(log.find(secret + " refused: a document from the network may not read the device's files"),
              std::string::npos)
        << log;
    ASSERT_TRUE(std::filesystem::exists(ours)) << log;
    ASSERT_EQ(run("rsvg-convert -w 320 -h 180 -o " + quote(ref) + " " + quote(dir.file("twin.svg"))).status, 0);
    const long different = differingPixels(ours, ref, "-fuzz 2%");
    EXPECT_GE(different, 0) << "no comparison";
    EXPECT_LE(different, 58);
}

// A traced coastline of a million segments and more: the path draws its first segments up to
// the bound of one path (here a blue square and then segments that add nothing), leaves out the
// rest (a second square) and says so once in the log; rsvg-convert draws the twin that holds
// only the first square.
TEST(PreviewLongPathTest, aPathPastTheBoundDrawsItsFirstSegmentsAndLogsTheCut)
{
    SVGPlayer::init(false);
    bool svgDocuments = StandInDocument::engineMakes(svg::Container::TYPE_DOCUMENT);
    SVGPlayer::fini();
    if (!svgDocuments)
        GTEST_SKIP() << "this build's engine cannot open SVG documents yet";
    if (!have("rsvg-convert") || !have("compare"))
        GTEST_SKIP() << "needs rsvg-convert and ImageMagick";
    Scratch dir;
    const char* head = "<svg xmlns='http://www.w3.org/2000/svg' version='1.2' baseProfile='tiny' width='320' "
                       "height='180' viewBox='0 0 320 180'><rect width='320' height='180' fill='#ffffff'/>";
    std::string d = "M 20 20 h 100 v 100 h -100 z";
    d.reserve(5 * 1000000 + 64);
    for (int i = 5; i < 1000000; ++i)
        d += " l0 0"; // up to the bound: one million segments
    d += " M 200 20 h 100 v 100 h -100 z";
    std::ofstream(dir.file("coast.svg")) << head << "<path id='coast' fill='#0000ff' d='" << d << "'/></svg>\n";
    std::ofstream(dir.file("twin.svg")) << head << "<path fill='#0000ff' d='M 20 20 h 100 v 100 h -100 z'/></svg>\n";
    const std::string ours = dir.file("ours.png"), ref = dir.file("ref.png");
    // Render-log warnings of the offline modes go to the system log.
    const std::string log = syslogOf(quote(player()) + " -preview -s 320x180 -t " + quote(ours) + " " +
                                     quote(dir.file("coast.svg")) + " >/dev/null 2>&1");
    if (log == "SKIP")
        GTEST_SKIP() << "needs root for a private mount namespace";
    const std::string cut = "Path 'coast' has 1000005 segments: only the first 1000000 are drawn";
    const size_t at = log.find(cut);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(cut, at + 1), std::string::npos) << "logged more than once: " << log;
    ASSERT_TRUE(std::filesystem::exists(ours)) << log;
    ASSERT_EQ(run("rsvg-convert -w 320 -h 180 -o " + quote(ref) + " " + quote(dir.file("twin.svg"))).status, 0);
    const long different = differingPixels(ours, ref, "-fuzz 2%");
    EXPECT_GE(different, 0) << "no comparison";
    EXPECT_LE(different, 58);
}

} // namespace
