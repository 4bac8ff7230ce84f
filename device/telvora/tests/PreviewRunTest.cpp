// The preview mode end to end: options, fitting, output names and PNG formats as pngcheck sees
// them. Runs in-process; the engine's own document maker is used when it has one.
#include "device/telvora/Previewer.h"

#include "PNGPicture.h"
#include "StandInDocument.h"
#include "TelvoraTestSupport.h"
#include "device/svglib/dom/SVG.h"
#include "device/svgrender/SVGPlayer.h"
#include "utils/AppPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace telvoratest;

namespace {

std::string doc(int w, int h)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " + std::to_string(w) + " " + std::to_string(h) +
           "'><rect width='" + std::to_string(w) + "' height='" + std::to_string(h) + "' fill='#3366cc'/></svg>\n";
}

class PreviewRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SVGPlayer::init(false);
        StandInDocument::installIfNeeded();
    }
    void SetUp() override
    {
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        // The player's own initial directory stays untouched.
        g_strPreviewInitialDir = dir.file("initial");
        dir.write("d43.svg", doc(400, 300));
        dir.write("d169.svg", doc(1600, 900));
        dir.write("docs/x.svg", doc(1280, 720));
    }
    void TearDown() override
    {
        std::filesystem::current_path(old);
        // Later factories of this process stay out of the removed scratch folder.
        qovInitPaths("telvora", "");
    }

    int preview(std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        return preview_main(static_cast<int>(argv.size()), argv.data());
    }
    // The 640 × 360 preview of `svg`, written as NAME.svg, read back from NAME.png.
    Picture previewOf(const std::string& name, const std::string& svg)
    {
        dir.write(name + ".svg", svg);
        EXPECT_EQ(preview({"-s", "640x360", "-t", name + ".png", name + ".svg"}), 0);
        return readPNG(dir.file(name + ".png"));
    }
    // pngcheck's summary of a file: "(WxH, <kind>", or empty when it refuses the file.
    std::string check(const std::string& file)
    {
        Outcome r = run("pngcheck " + quote(dir.file(file)) + " 2>&1");
        if (r.status != 0)
            return "";
        size_t a = r.out.find('('), b = r.out.find(", non-interlaced");
        return a == std::string::npos || b == std::string::npos ? r.out : r.out.substr(a, b - a);
    }

    Scratch dir;
    std::filesystem::path old;
};

TEST_F(PreviewRunTest, aFourByThreeDocumentGivesA120By90RGBPictureBesideIt)
{
    EXPECT_EQ(preview({"d43.svg"}), 0);
    EXPECT_EQ(check(".preview.d43.svg.png"), "(120x90, 24-bit RGB");
    // With -xh the fitted height equals the output height: still RGB.
    EXPECT_EQ(preview({"-xh", "-t", "xh.png", "d43.svg"}), 0);
    EXPECT_EQ(check("xh.png"), "(120x90, 24-bit RGB");
}

TEST_F(PreviewRunTest, aDocumentWithWebPagesAndACanvasPreviewsWithoutThePages)
{
    dir.write("embed.svg",
              "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 400 300'>"
              "<rect width='400' height='300' fill='#3366cc'/>"
              "<iframe width='200' height='100' src='http://127.0.0.1:9/page.html' allow='qov-api'/>"
              "<foreignObject y='100' width='200' height='100'><body xmlns='http://www.w3.org/1999/xhtml'>"
              "<p>text</p></body></foreignObject>"
              "<canvas x='200' width='100' height='100'/></svg>\n");
    EXPECT_EQ(preview({"embed.svg"}), 0);
    EXPECT_EQ(check(".preview.embed.svg.png"), "(120x90, 24-bit RGB");
}

TEST_F(PreviewRunTest, aWideDocumentInASquareIsLetterboxedWithExtendedHeight)
{
    EXPECT_EQ(preview({"-s", "160x160", "-t", "fit.png", "d169.svg", "-xh", "-t", "box.png", "d169.svg"}), 0);
    EXPECT_EQ(check("fit.png"), "(160x90, 24-bit RGB");
    EXPECT_EQ(check("box.png"), "(160x160, 32-bit RGB+alpha");
}

TEST_F(PreviewRunTest, rejectedSizesKeepThePreviousOneAndTheRunFailsItsSetUp)
{
    EXPECT_EQ(preview({"-s", "0x90", "-s", "160", "-s", "ax3", "-pm", "4", "d169.svg"}), 1);
    EXPECT_EQ(check(".preview.d169.svg.png"), "(160x90, 24-bit RGB");
}

// A command line the preview cannot follow as written fails with status 1 (the run was not set
// up as asked), while the documents are still drawn with the settings before the refused option.
TEST_F(PreviewRunTest, everyRefusedOptionGivesStatusOne)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-s", "0x0"},         {"-s", "-5x90"},         {"-s", "160x0"},   {"-s", "32768x90"},
        {"-s", "160x99999999999"}, {"-s", "160x90junk"}, {"-unknown"},      {"-initialDir"},
        {"-s"},                {"-t"},                  {"-d"},
    };
    for (const std::vector<std::string>& options : cases) {
        std::filesystem::remove(dir.file(".preview.d43.svg.png"));
        std::vector<std::string> args = {"d43.svg"};
        // An option without its value must come last to lack it.
        args.insert(args.end(), options.begin(), options.end());
        if (options.size() == 2 || options[0] == "-unknown")
            std::rotate(args.begin(), args.begin() + 1, args.end());
        EXPECT_EQ(preview(args), 1) << options[0] << " " << (options.size() > 1 ? options[1] : "");
        EXPECT_EQ(check(".preview.d43.svg.png"), "(120x90, 24-bit RGB") << options[0];
    }
    // The largest size the preview draws is taken.
    EXPECT_EQ(preview({"-s", "32767x2", "-t", "wide.png", "d43.svg"}), 0);
    EXPECT_EQ(check("wide.png"), "(3x2, 24-bit RGB");
}

TEST_F(PreviewRunTest, theWorkDirectoryIsReadThroughTheVirtualHostAndTheNameFollowsTheArgument)
{
    for (std::string work : {std::string("docs"), dir.file("docs")}) {
        std::filesystem::remove(dir.file(".preview.x.svg.png"));
        EXPECT_EQ(preview({"-d", work, "x.svg"}), 0);
        EXPECT_EQ(check(".preview.x.svg.png"), "(160x90, 24-bit RGB") << work;
        EXPECT_FALSE(std::filesystem::exists(dir.file("docs/.preview.x.svg.png")));
    }
}

// Names of the command line count from the working directory as the shell's do, ".." steps
// included: the document, -t and -d, and the output name beside the document.
TEST_F(PreviewRunTest, namesWithParentStepsCountFromTheWorkingDirectory)
{
    std::filesystem::create_directories(dir.file("docs/sub"));
    std::filesystem::current_path(dir.file("docs"));
    for (std::string name : {"../d43.svg", "sub/../../d43.svg", "../docs/../d43.svg"}) {
        std::filesystem::remove(dir.file(".preview.d43.svg.png"));
        EXPECT_EQ(preview({name}), 0) << name;
        EXPECT_EQ(check(".preview.d43.svg.png"), "(120x90, 24-bit RGB") << name;
    }
    EXPECT_EQ(preview({"-t", "../up.png", "x.svg"}), 0);
    EXPECT_EQ(check("up.png"), "(160x90, 24-bit RGB");
    // The work directory through the folder above.
    EXPECT_EQ(preview({"-d", "../docs", "-t", "sub/../../work.png", "x.svg"}), 0);
    EXPECT_EQ(check("work.png"), "(160x90, 24-bit RGB");
}

// The cookie jar of an HTTP document lies in the initial directory the command line names (its
// first request opens it), not in the one the run started with.
TEST_F(PreviewRunTest, theCookieJarLiesInTheInitialDirectoryOfTheCommandLine)
{
    std::filesystem::create_directories(dir.file("other"));
    // Nothing listens on the discard port of loopback: the request fails, after asking the jar.
    EXPECT_EQ(preview({"-initialDir", dir.file("other"), "http://127.0.0.1:9/x.svg"}), kPreviewStatusNoPicture);
    EXPECT_TRUE(std::filesystem::exists(dir.file("other/cookiejar/cookie.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("initial/cookiejar")));
}

// An author's mistake that still leaves a picture (a region the layout lacks, a missing file, an
// unknown element) keeps the status 0 and is named on standard error, in play mode's line.
TEST_F(PreviewRunTest, contentWarningsOfADocumentReachStandardError)
{
    dir.write("mistakes.smil",
              "<smil xmlns='http://www.w3.org/ns/SMIL' version='3.0' baseProfile='Language'><head><layout>"
              "<root-layout width='400' height='300' backgroundColor='#3366cc'/>"
              "<region id='main' width='400' height='300'/></layout></head>"
              "<body><par><img xml:id='offer' src='d43.svg' region='mian' dur='indefinite'/>"
              "<img src='gone.png' region='main' dur='indefinite'/><vidoe src='x.mp4'/></par></body></smil>\n");
    testing::internal::CaptureStderr();
    const int status = preview({"mistakes.smil"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(check(".preview.mistakes.smil.png"), "(120x90, 24-bit RGB");
    for (const char* text : {"WARN  qov.content          - 6\t", "Region 'mian' of <img> 'offer' is not in the layout",
                             "File not found : '", "gone.png'", "Unknown element <vidoe> "})
        EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
}

TEST_F(PreviewRunTest, eachDocumentGetsItsOwnNameOrTheSharedTarget)
{
    EXPECT_EQ(preview({"d43.svg", "docs/x.svg"}), 0);
    EXPECT_EQ(check(".preview.d43.svg.png"), "(120x90, 24-bit RGB");
    EXPECT_EQ(check("docs/.preview.x.svg.png"), "(160x90, 24-bit RGB");
    // One -t for two documents: the second replaces the first.
    EXPECT_EQ(preview({"-t", "out.png", "d43.svg", "d169.svg"}), 0);
    EXPECT_EQ(check("out.png"), "(160x90, 24-bit RGB");
}

// A name that URI text would cut at '#' or '?', or unescape at '%', still names its file, also
// through the work directory; a name that is no file is still read as a URI.
TEST_F(PreviewRunTest, anArgumentThatNamesAFileIsThatFileWhateverItsCharacters)
{
    for (std::string name : {"a#b.svg", "c?d.svg", "e%41.svg", "f #1.svg"}) {
        dir.write(name, doc(400, 300));
        dir.write("docs/" + name, doc(1280, 720));
        EXPECT_EQ(preview({name}), 0);
        EXPECT_EQ(check(".preview." + name + ".png"), "(120x90, 24-bit RGB") << name;
        EXPECT_EQ(preview({"-t", "abs.png", dir.file(name)}), 0);
        EXPECT_EQ(check("abs.png"), "(120x90, 24-bit RGB") << name;
        std::filesystem::remove(dir.file("abs.png"));
        EXPECT_EQ(preview({"-d", "docs", "-t", "work.png", name}), 0);
        EXPECT_EQ(check("work.png"), "(160x90, 24-bit RGB") << name;
        std::filesystem::remove(dir.file("work.png"));
    }
    // "d43.svg#x" is no file: the URI's path is d43.svg.
    EXPECT_EQ(preview({"-t", "frag.png", "d43.svg#x"}), 0);
    EXPECT_EQ(check("frag.png"), "(120x90, 24-bit RGB");
}

TEST_F(PreviewRunTest, documentsThatCannotBeReadOrNamedAreSkippedAndTheRunGoesOn)
{
    dir.write("broken.svg", "this is no document");
    EXPECT_EQ(preview({"missing.svg", "http://example.invalid/a.svg", "broken.svg", "d43.svg"}),
              kPreviewStatusNoPicture);
    EXPECT_EQ(check(".preview.d43.svg.png"), "(120x90, 24-bit RGB");
    EXPECT_FALSE(std::filesystem::exists(dir.file(".preview.missing.svg.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.file(".preview.broken.svg.png")));
}

TEST_F(PreviewRunTest, aPreviewPaintsWithoutCacheGroups)
{
    svg::SVG::ms_bEnableCaching = true;
    EXPECT_EQ(preview({"d43.svg"}), 0);
    EXPECT_FALSE(svg::SVG::ms_bEnableCaching);
    svg::SVG::ms_bEnableCaching = true;
}

// The prepared picture beside a video (".preview.clip.mp4.png") is drawn in the video's place in
// the modes that take prepared pictures, beside a picture that has none.
TEST_F(PreviewRunTest, aVideosPreparedPictureIsDrawnInItsPlace)
{
    if (run("convert -size 160x90 xc:red PNG24:" + quote(dir.file(".preview.clip.mp4.png")) +
            " && convert -size 160x90 xc:blue PNG24:" + quote(dir.file("photo.png")) + " >/dev/null 2>&1")
            .status != 0)
        GTEST_SKIP() << "needs ImageMagick";
    dir.write("posters.svg", "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                             "version='1.2' viewBox='0 0 320 90'><rect width='320' height='90' fill='#808080'/>"
                             "<video width='160' height='90' xlink:href='clip.mp4'/>"
                             "<image x='160' width='160' height='90' xlink:href='photo.png'/></svg>\n");
    struct Case {
        const char* mode;
        bool pictureDrawn; // mode 2 shows a picture without a prepared one as itself
    };
    for (Case c : {Case{"2", true}, Case{"3", false}}) {
        const std::string out = std::string("pm") + c.mode + ".png";
        ASSERT_EQ(preview({"-pm", c.mode, "-s", "320x90", "-t", out, "posters.svg"}), 0) << c.mode;
        Picture p = readPNG(dir.file(out));
        ASSERT_EQ(p.width, 320) << c.mode;
        const uint8_t* video = &p.rows[45][4 * 80];
        EXPECT_TRUE(video[0] > 240 && video[1] < 15 && video[2] < 15)
            << "mode " << c.mode << ": " << int(video[0]) << "," << int(video[1]) << "," << int(video[2]);
        if (c.pictureDrawn) {
            const uint8_t* picture = &p.rows[45][4 * 240];
            EXPECT_TRUE(picture[0] < 15 && picture[1] < 15 && picture[2] > 240) << "mode " << c.mode;
        }
    }
}

// A presentation is fitted by its root layout's size, as a document is by its own.
TEST_F(PreviewRunTest, aFourByThreePresentationIsFittedByItsRootLayout)
{
    if (!StandInDocument::engineMakes(svg::Container::TYPE_SMIL))
        GTEST_SKIP() << "this build has no SMIL document player";
    dir.write("p43.smil", "<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout><root-layout width='400' "
                          "height='300' backgroundColor='#3366cc'/></layout></head><body/></smil>\n");
    EXPECT_EQ(preview({"p43.smil"}), 0);
    EXPECT_EQ(check(".preview.p43.smil.png"), "(120x90, 24-bit RGB");
    EXPECT_EQ(preview({"-s", "160x160", "-xh", "-t", "box.png", "p43.smil"}), 0);
    EXPECT_EQ(check("box.png"), "(160x160, 32-bit RGB+alpha");
}

TEST_F(PreviewRunTest, fontconfigsConfigurationIsReadOnlyForADocumentWithText)
{
    // A configuration that Fontconfig warns about whenever it reads it.
    dir.write("fonts.conf", "<fontconfig><qovNoSuchElement/></fontconfig>\n");
    struct Case {
        const char* name;
        const char* body;
        bool read;
    };
    const Case cases[] = {
        {"shapes.svg", "<rect width='20' height='10' fill='red'/><circle cx='30' cy='20' r='5'/>", false},
        {"text.svg", "<text x='2' y='20' font-size='12'>Hi</text>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, std::string("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 30'>") + c.body +
                              "</svg>\n");
        const std::string png = std::string(c.name) + ".png";
        Outcome r = runPrivate("cd " + quote(dir.path()) + " && FONTCONFIG_FILE=" + quote(dir.file("fonts.conf")) +
                               " " + quote(player()) + " -preview -s 40x30 -t " + png + " " + c.name + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("qovNoSuchElement") != std::string::npos, c.read) << r.out;
        EXPECT_EQ(check(png), "(40x30, 24-bit RGB");
    }
}

TEST(PreviewOptionErrorsTest, aRejectedSizeIsReportedToTheSystemLog)
{
    std::string got = syslogOf(quote(player()) + " -preview -s 0x90 -t 2>/dev/null >/dev/null");
    if (got == "SKIP")
        GTEST_SKIP() << "needs root for a private mount namespace";
    EXPECT_NE(got.find("Argument for option -s on the command line for preview mode is invalid (expect <w>x<h> with "
                       "w > 0 and h > 0): 0x90"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("Option -t on the command line for preview mode needs an argument"), std::string::npos) << got;
}

TEST(PreviewOptionErrorsTest, aPresentationWithoutASMILPlayerFailsWithItsTypeInTheSystemLog)
{
    SVGPlayer::init(false);
    bool smil = StandInDocument::engineMakes(svg::Container::TYPE_SMIL);
    SVGPlayer::fini();
    if (smil)
        GTEST_SKIP() << "this build previews SMIL presentations";
    Scratch dir;
    std::string smilDoc = std::string(QOV_TEST_DATA) + "/preview/presentation.smil";
    std::string got = syslogOf("cd " + quote(dir.path()) + " && " + quote(player()) + " -preview -t out.png " +
                               quote(smilDoc) + " 2>/dev/null >/dev/null");
    if (got == "SKIP")
        GTEST_SKIP() << "needs root for a private mount namespace";
    EXPECT_NE(got.find("Cannot parse document '" + smilDoc + "' with type 'application/smil"), std::string::npos)
        << got;
    EXPECT_NE(got.find("This build has no document engine for type 'application/smil"), std::string::npos) << got;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
}

} // namespace

namespace {

// The colour of the pixel at (x, y) as "#rrggbb".
std::string pixel(const Picture& p, int x, int y)
{
    if (y < 0 || y >= p.height || x < 0 || x >= p.width)
        return "outside";
    const uint8_t* px = &p.rows[static_cast<size_t>(y)][static_cast<size_t>(x) * 4];
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", px[0], px[1], px[2]);
    return text;
}

} // namespace

// A preview at a later time shows what play mode shows then: begins on the repeats of another
// animation (repeat(1) at 1 s, repeat(2) plus 0.25 s, every repeat for 0.6 s) have fired by 2.5 s.
TEST_F(PreviewRunTest, beginsOnRepeatEventsHaveFiredByTheSnapshotTime)
{
    const Picture p = previewOf("repeats",
              "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 640 360' snapshotTime='2.5'>"
              "<rect width='640' height='360' fill='#ffffff'/>"
              "<rect x='20' y='20' width='40' height='40' fill='#0000ff'>"
              "<animate id='pulse' attributeName='x' from='20' to='120' dur='1s' repeatCount='6'/></rect>"
              "<rect x='20' y='120' width='160' height='160' fill='#ff0000'>"
              "<set attributeName='fill' to='#008000' begin='pulse.repeat(1)'/></rect>"
              "<rect x='240' y='120' width='160' height='160' fill='#ff0000'>"
              "<set attributeName='fill' to='#008000' begin='pulse.repeat(2)+0.25s'/></rect>"
              "<rect x='460' y='120' width='160' height='160' fill='#ff0000'>"
              "<set attributeName='fill' to='#008000' begin='pulse.repeatEvent' dur='0.6s'/></rect>"
              "<rect x='460' y='300' width='160' height='40' fill='#ff0000'>"
              "<set attributeName='fill' to='#008000' begin='pulse.repeat(3)'/></rect></svg>\n");
    ASSERT_EQ(p.width, 640);
    EXPECT_EQ(pixel(p, 100, 200), "#008000") << "repeat(1)";
    EXPECT_EQ(pixel(p, 320, 200), "#008000") << "repeat(2)+0.25s";
    EXPECT_EQ(pixel(p, 540, 200), "#008000") << "repeatEvent, the one of 2 s";
    EXPECT_EQ(pixel(p, 540, 320), "#ff0000") << "repeat(3) comes at 3 s";
}

// The same for an animation that begins after 0 (its first iteration starts between two steps
// of the preview): what begins on its repeat events, by name and by count, has begun.
TEST_F(PreviewRunTest, repeatsOfALaterAnimationHaveFiredByTheSnapshotTime)
{
    const Picture p = previewOf("late",
              "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 640 360' snapshotTime='1.9'>"
              "<rect width='640' height='360' fill='#ffffff'/>"
              "<rect x='20' y='20' width='40' height='40' fill='#0000ff'>"
              "<animate id='late' attributeName='x' from='20' to='120' begin='0.5s' dur='0.5s' repeatCount='4'/>"
              "</rect>"
              "<rect x='20' y='120' width='160' height='160' fill='#ff0000'>"
              "<set attributeName='fill' to='#008000' begin='late.repeatEvent'/></rect>"
              "<rect x='240' y='120' width='160' height='160' fill='#ff0000'>"
              "<set attributeName='fill' to='#008000' begin='late.repeat(2)'/></rect>"
              "<rect x='460' y='120' width='160' height='160' fill='#ff0000'>"
              "<set attributeName='fill' to='#008000' begin='late.repeat(3)'/></rect></svg>\n");
    ASSERT_EQ(p.width, 640);
    EXPECT_EQ(pixel(p, 100, 200), "#008000") << "repeatEvent, the first at 1 s";
    EXPECT_EQ(pixel(p, 320, 200), "#008000") << "repeat(2), at 1.5 s";
    EXPECT_EQ(pixel(p, 540, 200), "#ff0000") << "repeat(3) comes at 2 s";
}
