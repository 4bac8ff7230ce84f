// Hostile documents through the preview mode, as a user runs it: documents that show
// themselves (directly or through another file) and missing documents. Each run must finish,
// stay far below 1 GiB, write a valid picture with the rest of the document drawn, and say what
// went wrong on standard error.
#include "TelvoraTestSupport.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

using namespace telvoratest;

namespace {

constexpr long kMaxRssKiB = 1L << 20; // 1 GiB

// A green picture showing the document `href` twice, in its top-left and bottom-right quarters;
// without the green ground when `ground` is false.
std::string twoImagesOf(const std::string& href, bool ground = true)
{
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' "
                      "xmlns:xlink='http://www.w3.org/1999/xlink' width='160' height='90'>\n";
    if (ground)
        svg += "  <rect width='160' height='90' fill='#00ff00'/>\n";
    svg += "  <image xlink:href='" + href + "' width='80' height='45'/>\n";
    svg += "  <image xlink:href='" + href + "' x='80' y='45' width='80' height='45'/>\n";
    return svg + "</svg>\n";
}

const char* const kSelfSMIL = R"(<smil xmlns='http://www.w3.org/ns/SMIL' version='3.0' baseProfile='Language'>
 <head>
  <layout>
   <root-layout width='160' height='90' backgroundColor='#00ff00'/>
   <region xml:id='a' left='0' top='0' width='80' height='45'/>
   <region xml:id='b' left='80' top='45' width='80' height='45'/>
  </layout>
 </head>
 <body>
  <par dur='indefinite'>
   <ref src='self.smil' type='application/smil+xml' region='a'/>
   <ref src='self.smil' type='application/smil+xml' region='b'/>
  </par>
 </body>
</smil>
)";

struct HostileCase {
    const char* name;
    const char* document; // the file previewed
};

class PreviewHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(PreviewHostileTest, aDocumentThatShowsItselfIsRefusedAndTheRestDrawn)
{
    Scratch dir;
    dir.write("self.svg", twoImagesOf("self.svg"));
    dir.write("ping.svg", twoImagesOf("pong.svg"));
    dir.write("pong.svg", twoImagesOf("ping.svg", false));
    dir.write("self.smil", kSelfSMIL);
    const std::string out = dir.file("out.png");
    Outcome r = runPrivate(quote(player()) + " -preview -s 160x90 -t " + quote(out) + " " +
                           quote(dir.file(GetParam().document)) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    struct rusage use {};
    getrusage(RUSAGE_CHILDREN, &use);
    EXPECT_LT(use.ru_maxrss, kMaxRssKiB) << "KiB";
    if (!have("pngcheck") || !have("convert"))
        GTEST_SKIP() << "needs pngcheck and ImageMagick";
    ASSERT_EQ(run("pngcheck -q " + quote(out)).status, 0) << "no valid preview";
    // The corner no nested document covers shows the document's own green.
    Outcome pixel = run("convert " + quote(out) + " -format '%[pixel:p{150,5}]' info:");
    EXPECT_NE(pixel.out.find("0,255,0"), std::string::npos) << pixel.out;
}

INSTANTIATE_TEST_SUITE_P(Documents, PreviewHostileTest,
                         ::testing::Values(HostileCase{"svgShowsItselfTwice", "self.svg"},
                                           HostileCase{"twoSvgFilesShowEachOther", "ping.svg"},
                                           HostileCase{"smilShowsItselfTwice", "self.smil"}),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(PreviewErrorTest, aMissingDocumentIsReportedOnStandardError)
{
    Scratch dir;
    Outcome r = runPrivate(quote(player()) + " -preview -t " + quote(dir.file("x.png")) + " /no/such.svg 2>&1");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("/no/such.svg"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR"), std::string::npos) << r.out;
}

} // namespace
