// The preview corpus: each document of tests/data/preview rendered by the player at 1280 x 720
// beside rsvg-convert rendering the same document (an animated one's static twin), compared
// with ImageMagick. Every document sits on an opaque background, since compare's AE metric
// ignores alpha.
#include "StandInDocument.h"
#include "TelvoraTestSupport.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svgrender/SVGPlayer.h"

#include <gtest/gtest.h>

using namespace telvoratest;

namespace {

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
        if (!svg::TopLevel::ms_pfnMakeContainer || StandInDocument::installed())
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
    Outcome r = run(quote(player()) + " -preview -s 1280x720 -t " + quote(ours) + " " + quote(data + c.document) +
                    " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(run("pngcheck -q " + quote(ours)).status, 0) << "no valid preview of " << c.document;
    ASSERT_EQ(run("rsvg-convert -w 1280 -h 720 -o " + quote(ref) + " " + quote(data + c.reference)).status, 0);
    Outcome diff = run("compare -metric AE " + std::string(c.compareOptions) + " " + quote(ours) + " " + quote(ref) +
                       " null: 2>&1");
    long different = std::atol(diff.out.c_str());
    EXPECT_LE(different, c.maxDifferent) << c.document << ": " << diff.out;
    if (different > c.maxDifferent && std::getenv("QOV_KEEP_PREVIEWS")) {
        std::filesystem::copy_file(ours, std::string("/tmp/ours-") + c.document + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(ref, std::string("/tmp/ref-") + c.document + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// 921 pixels are 0.1 % of 1280 x 720; text is compared blurred, as the text tests do.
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
                      CorpusCase{"text.svg", "text.svg", "-blur 0x1 -fuzz 20%", 20}),
    [](const auto& info) {
        std::string n = info.param.document;
        return n.substr(0, n.find('.'));
    });

} // namespace
