// The preview maps a codec module only for a picture that needs it: a plain document maps none,
// a WebP and a HEIF picture map their two modules once each and draw right, and a player whose
// WebP module is gone previews the document with that picture's decode error and the rest drawn.
// The same for the script engine: only a document with a script maps it, once, and a player
// without it previews the document as written, without what its script would have changed. And
// for logging: a preview that logs nothing maps no log4cxx, one without the logging module
// writes its lines to standard error. Nor does the program map the GPU stack for a preview, nor
// the small libraries behind modules of their own (a GIF's giflib: mapped by a GIF picture, once),
// and it maps the text layout and bus libraries at their first call, for a document with text.
#include "device/telvora/Previewer.h"

#include "PNGPicture.h"
#include "StandInDocument.h"
#include "TelvoraTestSupport.h"
#include "device/svgrender/SVGPlayer.h"
#include "utils/AppPaths.h"
#include "utils/QOVModule.h"
#include "utils/qovlog.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

using namespace telvoratest;
using qovtest::inFreshProcess;
using qovtest::mappedFiles;

namespace {

namespace fs = std::filesystem;

// Libraries a document without pictures, media, calendars, network resources or scripts must not
// bring in: the modules and what they link (the input devices' and the sound server's too: a
// preview reads none and plays nothing). (libwebp
// is not among them while the PDF library, through libtiff, links it.)
const char* const kHeavy[] = {"libqov-", "libheif",   "libavif",    "libjxl",  "libraw",    "libavformat", "libavcodec",
                              "libavutil", "libva", "libcurl.so", "libssh2", "libical", "libicui18n", "libcoap", "libssl", "libcrypto",
                              "libmozjs", "/libinput.so", "libwacom", "libexif", "/libass.so",
                              "libsqlite3", "libpulse", "libsndfile", "libdbus-1", "liblog4cxx"};

// The GPU stack of the card output: a preview paints in memory and maps none of it. (Checked on
// the program only: the test process links the headless GL device.)
const char* const kGpuStack[] = {"libEGL", "libGLdispatch", "libgbm", "libdrm", "libpciaccess", "libwayland-server"};

// The small libraries behind modules or tables of their own: the screencast's JPEG decoder, GIF
// pictures, ICC profiles, devices, capabilities, international host names and JSON. (Checked on
// the program only: the test process links some of them.)
const char* const kStartUp[] = {"libturbojpeg", "libgif",    "liblcms2",    "libudev",
                                "/libcap.so",   "libidn.so", "libjson-glib"};

// 100 × 100, quadrants red, green, blue and white (top left, top right, bottom left, bottom right).
const int kQuadrant[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
const int kBackground = 0x80;

bool makePictures(const Scratch& dir)
{
    std::string q = quote(dir.file("q.png"));
    return run("convert -size 50x50 xc:red xc:lime +append \\( -size 50x50 xc:blue xc:white +append \\) -append "
               "PNG24:" +
               q + " >/dev/null 2>&1")
                   .status == 0 &&
           run("cwebp -quiet -lossless " + q + " -o " + quote(dir.file("q.webp")) + " >/dev/null 2>&1").status == 0 &&
           run("heif-enc -q 95 " + q + " -o " + quote(dir.file("q.heic")) + " >/dev/null 2>&1").status == 0;
}

// Three pictures in a row on grey: the PNG, the WebP and the HEIF twin of it. Previewed with
// -pm 0, which draws pictures from their own files (not from prepared ".preview." PNGs).
std::string document()
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' version='1.2' "
           "viewBox='0 0 300 100'><rect width='300' height='100' fill='#808080'/>"
           "<image width='100' height='100' xlink:href='q.png'/>"
           "<image x='100' width='100' height='100' xlink:href='q.webp'/>"
           "<image x='200' width='100' height='100' xlink:href='q.heic'/></svg>\n";
}

// Differences of picture `slot` (0-2) of a 300 × 100 preview from the quadrant colours, or from
// the grey background when `drawn` is false; per channel within `tolerance`, sampled at the
// quadrant centres.
std::string compareSlot(const Picture& p, int slot, bool drawn, int tolerance)
{
    if (p.width != 300 || p.height != 100)
        return "preview is " + std::to_string(p.width) + "x" + std::to_string(p.height) + "; ";
    std::string out;
    for (int q = 0; q < 4; ++q) {
        int x = slot * 100 + 25 + 50 * (q % 2), y = 25 + 50 * (q / 2);
        for (int c = 0; c < 3; ++c) {
            int want = drawn ? kQuadrant[q][c] : kBackground;
            int got = p.rows[y][4 * x + c];
            if (std::abs(got - want) > tolerance)
                out += "slot " + std::to_string(slot) + " at " + std::to_string(x) + "," + std::to_string(y) +
                       " channel " + std::to_string(c) + ": " + std::to_string(got) + " for " + std::to_string(want) +
                       "; ";
        }
    }
    return out;
}

// A file of the build tree in the installed layout of a test: linked, or copied.
void place(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec)
        fs::copy_file(from, to);
}

// The build's module `name` into module folder `folder` (ending with "/").
void placeModule(const char* name, const std::string& folder)
{
    std::string built = fs::path(player()).parent_path().string() + "/../lib/telvora/";
    place(built + QOVModule::fileName(name), folder + QOVModule::fileName(name));
}

int preview(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    return preview_main(static_cast<int>(argv.size()), argv.data());
}

class PreviewModulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // As the program does, logging is set up before the engine: its start-up lines are
        // below the preview's level and open no logging module.
        qovlog::configureOffline("configurePreviewLog");
        SVGPlayer::init(false);
        StandInDocument::installIfNeeded();
    }
    void SetUp() override
    {
        if (!have("convert") || !have("cwebp") || !have("heif-enc"))
            GTEST_SKIP() << "needs ImageMagick, cwebp and heif-enc";
    }
    void TearDown() override { qovInitPaths("telvora", ""); }
};

// (A machine without the proxy file logs that it is missing, at warning level, when the first
// request asks for a proxy: a document of local files asks none.)
TEST_F(PreviewModulesTest, aDocumentWithoutPicturesMapsNoModule)
{
    inFreshProcess([] {
        Scratch dir;
        g_strPreviewInitialDir = dir.file("initial");
        dir.write("plain.svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                               "<rect width='5' height='5' fill='red'/></svg>\n");
        if (preview({"-s", "10x10", "-t", dir.file("plain.png"), dir.file("plain.svg")}) != 0)
            return std::string("preview failed");
        if (readPNG(dir.file("plain.png")).width != 10)
            return std::string("no preview written");
        std::string failures;
        for (const char* part : kHeavy)
            for (const std::string& f : mappedFiles(part))
                failures += "mapped " + f + "; ";
        return failures;
    });
}

TEST_F(PreviewModulesTest, aWebPAndAHeifPictureMapTheirModulesOnceAndDrawRight)
{
    inFreshProcess([] {
        Scratch dir;
        g_strPreviewInitialDir = dir.file("initial");
        if (!makePictures(dir))
            return std::string("could not make the pictures");
        dir.write("doc.svg", document());
        if (preview({"-pm", "0", "-s", "300x100", "-t", dir.file("out.png"), dir.file("doc.svg")}) != 0)
            return std::string("preview failed");
        std::string failures;
        for (const char* name : {"image-webp", "image-heif"}) {
            std::set<std::string> files = mappedFiles(QOVModule::fileName(name));
            if (files.size() != 1)
                failures += std::string(name) + " mapped from " + std::to_string(files.size()) + " files; ";
            else if (files.begin()->rfind(QOVModule::directory(), 0) != 0)
                failures += std::string(name) + " mapped from " + *files.begin() + "; ";
        }
        for (const char* name : {"image-avif", "image-jxl", "image-raw", "media-ffmpeg"})
            if (!mappedFiles(QOVModule::fileName(name)).empty())
                failures += std::string(name) + " mapped without a picture for it; ";
        Picture p = readPNG(dir.file("out.png"));
        failures += compareSlot(p, 0, true, 0);
        failures += compareSlot(p, 1, true, 0); // lossless
        failures += compareSlot(p, 2, true, 12);
        return failures;
    });
}

// The corpus' scripted chart (320 × 180 on #fefae0): its script removes the red placeholder bar
// at the top, draws five bars and adds a circle of 15 px radius at 290,30. Empty when the
// samples say the script ran (`ran`) or did not.
std::string compareScripted(const Picture& p, bool ran)
{
    if (p.width != 320 || p.height != 180)
        return "preview is " + std::to_string(p.width) + "x" + std::to_string(p.height) + "; ";
    struct Sample {
        int x, y, rgb;
    };
    const Sample kRan[] = {{160, 10, 0xfefae0}, {290, 30, 0x023047}, {40, 150, 0x264653}};
    const Sample kNot[] = {{160, 10, 0xd00000}, {290, 30, 0xfefae0}, {40, 150, 0xfefae0}};
    std::string out;
    for (const Sample& s : ran ? kRan : kNot)
        for (int c = 0; c < 3; ++c) {
            int want = (s.rgb >> (16 - 8 * c)) & 0xff, got = p.rows[s.y][4 * s.x + c];
            if (std::abs(got - want) > 2)
                out += "at " + std::to_string(s.x) + "," + std::to_string(s.y) + " channel " + std::to_string(c) +
                       ": " + std::to_string(got) + " for " + std::to_string(want) + "; ";
        }
    return out;
}

std::string scriptedDocument()
{
    return readFile(std::string(QOV_TEST_DATA) + "/preview/scripted.svg");
}

TEST_F(PreviewModulesTest, aScriptedDocumentMapsTheScriptModuleOnceAndRunsItsScript)
{
    inFreshProcess([] {
        Scratch dir;
        g_strPreviewInitialDir = dir.file("initial");
        dir.write("plain.svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                               "<rect width='5' height='5' fill='red'/></svg>\n");
        if (preview({"-s", "10x10", "-t", dir.file("plain.png"), dir.file("plain.svg")}) != 0)
            return std::string("plain preview failed");
        std::string failures;
        if (!mappedFiles("libmozjs").empty())
            failures += "the script engine mapped before a script; ";
        dir.write("chart.svg", scriptedDocument());
        for (const char* out : {"chart1.png", "chart2.png"}) {
            if (preview({"-s", "320x180", "-t", dir.file(out), dir.file("chart.svg")}) != 0)
                return failures + "scripted preview failed";
            failures += compareScripted(readPNG(dir.file(out)), true);
        }
        std::set<std::string> files = mappedFiles(QOVModule::fileName("script-mozjs"));
        if (files.size() != 1)
            failures += "script-mozjs mapped from " + std::to_string(files.size()) + " files; ";
        else if (files.begin()->rfind(QOVModule::directory(), 0) != 0)
            failures += "script-mozjs mapped from " + *files.begin() + "; ";
        if (mappedFiles("libmozjs").empty())
            failures += "the script engine's library is not mapped; ";
        return failures;
    });
}

// The program itself, not this test process: it exports to the script module only the symbols
// that module binds, and the chart's script still runs.
TEST_F(PreviewModulesTest, theProgramRunsADocumentsScriptThroughItsModule)
{
    Scratch dir;
    dir.write("chart.svg", scriptedDocument());
    std::string command = quote(player()) + " -preview -s 320x180 -t " + quote(dir.file("out.png")) + " " +
                          quote(dir.file("chart.svg"));
    ASSERT_EQ(run(command + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(compareScripted(readPNG(dir.file("out.png")), true), "");
}

// The program itself: a preview that logs nothing loads no logging library (nor any of the
// heavy ones, nor the GPU stack), as the loader reports it.
TEST_F(PreviewModulesTest, theProgramLoadsNoLoggingLibraryForAPreviewThatLogsNothing)
{
    Scratch dir;
    dir.write("plain.svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                           "<rect width='5' height='5' fill='red'/></svg>\n");
    std::string command = "LD_DEBUG=libs LD_DEBUG_OUTPUT=" + quote(dir.file("ld")) + " " + quote(player()) +
                          " -preview -s 10x10 -t " + quote(dir.file("plain.png")) + " " + quote(dir.file("plain.svg"));
    ASSERT_EQ(run(command + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(readPNG(dir.file("plain.png")).width, 10);
    std::string trace;
    for (const auto& e : fs::directory_iterator(dir.file("")))
        if (e.path().filename().string().rfind("ld.", 0) == 0)
            trace += readFile(e.path().string());
    ASSERT_NE(trace.find("calling init"), std::string::npos) << "no loader trace";
    for (const char* part : kHeavy)
        EXPECT_EQ(trace.find(std::string(part)), std::string::npos) << part;
    for (const char* part : kGpuStack)
        EXPECT_EQ(trace.find(std::string(part)), std::string::npos) << part;
    for (const char* part : kStartUp)
        EXPECT_EQ(trace.find(std::string(part)), std::string::npos) << part;
}

// The libraries the program maps at their first call (text layout, the bus, JPEG pictures, APR's
// utilities, and the libraries under them): a document without text or pictures maps none of
// them, one with text maps the text libraries and is drawn as by the engine linked to them.
const char* const kAtFirstCall[] = {"libpango-1.0", "libpangoft2", "libharfbuzz.so", "libgio-2.0",
                                    "libgobject-2.0", "libjpeg",   "libaprutil-1"};

// The loader's trace of the program previewing `doc` into `png` at 320 × 180.
std::string tracedPreview(const Scratch& dir, const std::string& doc, const std::string& png)
{
    std::string command = "LD_DEBUG=libs LD_DEBUG_OUTPUT=" + quote(dir.file("ld")) + " " + quote(player()) +
                          " -preview -s 320x180 -t " + quote(png) + " " + quote(doc);
    if (run(command + " >/dev/null 2>&1").status != 0)
        return std::string();
    std::string trace;
    for (const auto& e : fs::directory_iterator(dir.file("")))
        if (e.path().filename().string().rfind("ld.", 0) == 0) {
            trace += readFile(e.path().string());
            fs::remove(e.path());
        }
    return trace;
}

TEST_F(PreviewModulesTest, theProgramMapsTheTextAndBusLibrariesAtTheirFirstCall)
{
    if (!QOV_TELVORA_LAZY_LIBRARIES)
        GTEST_SKIP() << "this build links them at start";
    Scratch dir;
    dir.write("plain.svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                           "<rect width='5' height='5' fill='red'/></svg>\n");
    std::string trace = tracedPreview(dir, dir.file("plain.svg"), dir.file("plain.png"));
    ASSERT_NE(trace.find("calling init"), std::string::npos) << "no loader trace";
    for (const char* part : kAtFirstCall)
        EXPECT_EQ(trace.find(std::string(part)), std::string::npos) << part;

    const std::string text = std::string(QOV_SOURCE_DIR) + "/device/telvora/tests/data/preview/text.svg";
    trace = tracedPreview(dir, text, dir.file("text.png"));
    ASSERT_NE(trace.find("calling init"), std::string::npos) << "no loader trace";
    for (const char* part : {"libpango-1.0", "libpangoft2", "libharfbuzz.so"})
        EXPECT_NE(trace.find(std::string(part)), std::string::npos) << part;
    g_strPreviewInitialDir = dir.file("initial");
    ASSERT_EQ(preview({"-s", "320x180", "-t", dir.file("linked.png"), text}), 0);
    Picture lazy = readPNG(dir.file("text.png")), linked = readPNG(dir.file("linked.png"));
    ASSERT_EQ(lazy.width, 320);
    EXPECT_EQ(lazy.height, linked.height);
    EXPECT_TRUE(lazy.rows == linked.rows) << "the program's text differs from the linked engine's";
}

// A GIF picture maps the GIF module once (and giflib with it) and is drawn right; the PNG beside
// it maps neither.
TEST_F(PreviewModulesTest, aGifPictureMapsTheGifModuleOnceAndDrawsRight)
{
    inFreshProcess([] {
        Scratch dir;
        g_strPreviewInitialDir = dir.file("initial");
        if (!makePictures(dir) ||
            run("convert " + quote(dir.file("q.png")) + " " + quote(dir.file("q.gif")) + " >/dev/null 2>&1").status !=
                0)
            return std::string("could not make the pictures");
        dir.write("gif.svg", "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                             "version='1.2' viewBox='0 0 300 100'><rect width='300' height='100' fill='#808080'/>"
                             "<image width='100' height='100' xlink:href='q.png'/>"
                             "<image x='100' width='100' height='100' xlink:href='q.gif'/></svg>\n");
        if (preview({"-pm", "0", "-s", "300x100", "-t", dir.file("out.png"), dir.file("gif.svg")}) != 0)
            return std::string("preview failed");
        std::string failures;
        std::set<std::string> files = mappedFiles(QOVModule::fileName("media-gif"));
        if (files.size() != 1 || files.begin()->rfind(QOVModule::directory(), 0) != 0)
            failures += "media-gif mapped from " + std::to_string(files.size()) + " files; ";
        if (mappedFiles("/libgif.so").size() != 1)
            failures += "giflib not mapped once; ";
        Picture p = readPNG(dir.file("out.png"));
        failures += compareSlot(p, 0, true, 0);
        failures += compareSlot(p, 1, true, 0); // four palette colours, exact
        failures += compareSlot(p, 2, false, 0);
        return failures;
    });
}

// The player as installed, with an empty module folder beside it: the scripted chart previews
// as written (placeholder bar, no bars, no circle) with one line saying why.
TEST_F(PreviewModulesTest, withoutTheScriptModuleADocumentPreviewsWithoutItsScript)
{
    Scratch dir;
    dir.write("chart.svg", scriptedDocument());
    fs::create_directories(dir.file("bin"));
    fs::create_directories(dir.file("lib/telvora"));
    place(player(), dir.file("bin/telvora"));
    placeModule("log-log4cxx", dir.file("lib/telvora/"));
    std::string command = quote(dir.file("bin/telvora")) + " -preview -s 320x180 -t " + quote(dir.file("out.png")) +
                          " " + quote(dir.file("chart.svg"));
    std::string log = syslogOf(command);
    if (log == "SKIP")
        EXPECT_EQ(run(command + " >/dev/null 2>&1").status, 0);
    else {
        EXPECT_NE(log.find("Module 'script-mozjs' is not available"), std::string::npos) << log;
        EXPECT_NE(log.find("The script engine is not available: documents play without scripts."), std::string::npos)
            << log;
    }
    EXPECT_EQ(compareScripted(readPNG(dir.file("out.png")), false), "");
}

// The player as installed, with its module folder beside it holding only the HEIF module.
TEST_F(PreviewModulesTest, withoutItsModuleAPictureFailsAndTheRestIsDrawn)
{
    Scratch dir;
    ASSERT_TRUE(makePictures(dir));
    dir.write("doc.svg", document());
    fs::create_directories(dir.file("bin"));
    fs::create_directories(dir.file("lib/telvora"));
    place(player(), dir.file("bin/telvora"));
    placeModule("image-heif", dir.file("lib/telvora/"));
    placeModule("log-log4cxx", dir.file("lib/telvora/"));

    std::string command = quote(dir.file("bin/telvora")) + " -preview -pm 0 -s 300x100 -t " +
                          quote(dir.file("out.png")) + " " + quote(dir.file("doc.svg"));
    std::string log = syslogOf(command);
    if (log == "SKIP")
        EXPECT_EQ(run(command + " >/dev/null 2>&1").status, 0);
    else {
        EXPECT_NE(log.find("Module 'image-webp' is not available"), std::string::npos) << log;
        EXPECT_NE(log.find("Unsupported image resource (unimplemented): " + dir.file("q.webp")), std::string::npos)
            << log;
    }
    Picture p = readPNG(dir.file("out.png"));
    EXPECT_EQ(compareSlot(p, 0, true, 0), "");
    EXPECT_EQ(compareSlot(p, 1, false, 0), "");
    EXPECT_EQ(compareSlot(p, 2, true, 12), "");
}

// The player as installed with an empty module folder: no logging module either. The preview
// still draws what it can, and its lines (the pictures' errors) go to standard error after one
// notice.
TEST_F(PreviewModulesTest, withoutTheLoggingModuleLinesGoToStandardError)
{
    Scratch dir;
    ASSERT_TRUE(makePictures(dir));
    dir.write("doc.svg", document());
    fs::create_directories(dir.file("bin"));
    fs::create_directories(dir.file("lib/telvora"));
    place(player(), dir.file("bin/telvora"));
    Outcome r = run(quote(dir.file("bin/telvora")) + " -preview -pm 0 -s 300x100 -t " + quote(dir.file("out.png")) +
                    " " + quote(dir.file("doc.svg")) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string notice = "The logging module is not available: log lines go to standard error.\n";
    size_t at = r.out.find(notice);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(notice, at + 1), std::string::npos) << "said twice: " << r.out;
    EXPECT_NE(r.out.find("Module 'log-log4cxx' is not available"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Unsupported image resource (unimplemented): " + dir.file("q.webp")), std::string::npos)
        << r.out;
    Picture p = readPNG(dir.file("out.png"));
    EXPECT_EQ(compareSlot(p, 0, true, 0), "");
    EXPECT_EQ(compareSlot(p, 1, false, 0), "");
    EXPECT_EQ(compareSlot(p, 2, false, 0), "");
}

} // namespace
