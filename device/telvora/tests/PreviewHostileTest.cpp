// Hostile documents through the preview mode, as a user runs it: documents that show
// themselves (directly or through another file) and missing documents. Each run must finish,
// stay far below 1 GiB, write a valid picture with the rest of the document drawn, and say what
// went wrong on standard error.
#include "TelvoraTestSupport.h"
#include "device/telvora/Previewer.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>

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
    EXPECT_EQ(r.status, kPreviewStatusNoPicture);
    EXPECT_NE(r.out.find("/no/such.svg"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR"), std::string::npos) << r.out;
}

// A thumbnail maker runs the preview and looks at its status: every document that gives no
// picture fails the run with one status, whatever the reason, and standard error says why.
struct RefusedCase {
    const char* name;
    const char* file;
    std::string body;
    const char* reason; // on standard error
};

std::string manyElements(int count)
{
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 160 90'>\n";
    svg.reserve(static_cast<size_t>(count) * 12 + 100);
    for (int i = 0; i < count; ++i)
        svg += "<g/>";
    return svg + "\n</svg>\n";
}

class PreviewRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PreviewRefusedTest, aDocumentThatGivesNoPictureFailsTheRunWithItsReasonOnStandardError)
{
    const RefusedCase& c = GetParam();
    Scratch dir;
    dir.write(c.file, c.body);
    dir.write("good.svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 9'><rect width='16' height='9' "
                          "fill='#00ff00'/></svg>\n");
    const std::string out = dir.file("out.png");
    Outcome r = runPrivate(quote(player()) + " -preview -t " + quote(out) + " " + quote(dir.file(c.file)) + " 2>&1");
    EXPECT_EQ(r.status, kPreviewStatusNoPicture) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(out));
    // A good document after it still gets its picture; the run still fails.
    r = runPrivate(quote(player()) + " -preview -t " + quote(out) + " " + quote(dir.file(c.file)) + " " +
                   quote(dir.file("good.svg")) + " 2>&1");
    EXPECT_EQ(r.status, kPreviewStatusNoPicture) << r.out;
    EXPECT_TRUE(std::filesystem::exists(out));
    // The good one alone: success.
    r = runPrivate(quote(player()) + " -preview -t " + quote(dir.file("good.png")) + " " + quote(dir.file("good.svg")) +
                   " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PreviewRefusedTest,
    ::testing::Values(RefusedCase{"moreThan100000Elements", "big.svg", manyElements(100001), "when open for preview"},
                      RefusedCase{
                          "smilWithAnXMLError", "bad.smil",
                          "<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout><root-layout width='160' height='90'/>"
                          "</layout></head><body><img src='a.png' dur='2s'></body></smil>\n",
                          "when open for preview"},
                      RefusedCase{"svgWithAnXMLError", "bad.svg",
                                  "<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>\n", "when open for preview"},
                      RefusedCase{"emptyFile", "empty.svg", "", "when open for preview"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

} // namespace
