// The display output interface and the display configuration: the base output's configure,
// capture hook, render log and dummy device, and the outputs the configuration fixtures build
// (each fixture also passes xmllint).
#include "device/svgrender/SVGDisplay.h"

#include "ConfigTestSupport.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/SVGDisplayFile.h"
#include "device/svgrender/SVGDisplayEGL.h"
#include "device/svgrender/SVGDisplayHeadless.h"
#include "device/svgrender/InputEventSource.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace svgrendertest;

namespace {

// The smallest concrete output: it has no swap chain, so what the tests see comes from the base
// class. The two helpers reach the pending render log and the capture pointer inside the base, and
// each takes the mutex that belongs to its data.
class PlainDisplay : public SVGDisplay {
public:
    PlainDisplay() : SVGDisplay(2) {}
    SwapChain* getSwapChain() override { return nullptr; }
    void addLog(int n)
    {
        std::lock_guard<std::mutex> g(renderLogMutex);
        pendingRenderLog.emplace_back(n, svg::ClockValue(), URI(), "entry " + std::to_string(n));
    }
    svg::CaptureVideoOut* sink()
    {
        std::lock_guard<std::recursive_mutex> g(displayMutex);
        return captureSink;
    }
};

TEST(SVGDisplayTest, startsWithTheDefaultsOfAnUnconfiguredOutput)
{
    PlainDisplay d;
    EXPECT_EQ(d.adapter, 2u);
    EXPECT_EQ(d.region, (svg::Region{0, 0, 0, 0}));
    EXPECT_TRUE(d.hwVideoDecode);
    EXPECT_EQ(d.audioLayout, 3u);
    EXPECT_EQ(d.volume, 1.0);
    EXPECT_EQ(d.aspectRatio, AspectOther);
    EXPECT_TRUE(d.underScan());
    EXPECT_EQ(d.renderingMode, svg::sRGB);
    EXPECT_EQ(d.multiOutputMode, svg::MultiOutputSingle);
    ASSERT_NE(d.displayInfo, nullptr);
    EXPECT_EQ(*d.displayInfo, *svg::DisplayInfo::makeSDR());
    EXPECT_EQ(d.audioContext, nullptr);
    EXPECT_TRUE(d.available);
    EXPECT_TRUE(d.startDisplay());
    EXPECT_TRUE(d.stopDisplay());
    EXPECT_EQ(d.getEventSource(), nullptr);
    EXPECT_TRUE(d.variableFPS());
    EXPECT_EQ(d.capturePixelFormat(), -1);
}

TEST(SVGDisplayTest, configureTakesTheSizeAndANewColourDescriptionAndLeavesChangedAlone)
{
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::Render));
    PlainDisplay d;
    // Holding a second reference keeps the first description alive past configure, so the test can
    // check further down that it was replaced and not rewritten in place.
    std::shared_ptr<svg::DisplayInfo> before = d.displayInfo;
    svg::DisplayInfo hdr;
    hdr.setDefaultHDRParams();
    // Preset to true because the base must not write it: starting from false, a configure that
    // cleared the flag would go unnoticed.
    bool changed = true;
    EXPECT_TRUE(d.configure(1920, 1080, false, 63, 0.25, svg::Rec2020, hdr, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(d.region, (svg::Region{0, 0, 1920, 1080}));
    EXPECT_EQ(d.width, 1920u);
    EXPECT_EQ(d.height, 1080u);
    EXPECT_FALSE(d.hwVideoDecode);
    EXPECT_EQ(d.audioLayout, 63u);
    EXPECT_EQ(d.volume, 0.25);
    EXPECT_EQ(d.renderingMode, svg::Rec2020);
    EXPECT_NE(d.displayInfo, before); // outstanding references keep the old description
    EXPECT_EQ(*d.displayInfo, hdr);
    EXPECT_EQ(*before, *svg::DisplayInfo::makeSDR());
    EXPECT_NE(log.text().find("Rendering mode: " + hdr.getDescription(svg::Rec2020)), std::string::npos)
        << log.text();
}

TEST(SVGDisplayTest, theCaptureHookAndTheRenderLogAreHandedOverUnderTheirLocks)
{
    PlainDisplay d;
    // Only the address of this sink matters here. It is declared after the display and so is
    // destroyed before it, which is why the hook has to be cleared while the sink still exists.
    struct Sink : svg::CaptureVideoOut {
        void push(std::unique_ptr<svg::RawFrame>&) override {}
    } sink;
    d.startCaptureVideoOut(&sink);
    EXPECT_EQ(d.sink(), &sink);
    d.stopCaptureVideoOut();
    EXPECT_EQ(d.sink(), nullptr);

    d.addLog(1);
    d.addLog(2);
    // One element is already there to show that reading appends: 1 + 2 pending entries give 3,
    // with the new ones at index 1 and 2.
    std::vector<svg::RenderLogEntry> out(1);
    d.readRenderLog(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].text, "entry 1");
    EXPECT_EQ(out[2].text, "entry 2");
    // The first read took the pending entries away, so a second one finds nothing and the size
    // stays 3.
    d.readRenderLog(out);
    EXPECT_EQ(out.size(), 3u);
}

TEST(SVGDisplayTest, everyOutputWithoutDevicesReportsTheOneDummyDevice)
{
    PlainDisplay a, b;
    std::vector<svg::OutputDevice*> da = a.getOutputDevices();
    std::vector<svg::OutputDevice*> db = b.getOutputDevices();
    ASSERT_EQ(da.size(), 1u);
    ASSERT_EQ(db.size(), 1u);
    // Pointer identity, not equal contents: two separate outputs hand out the very same device
    // object, so neither can own it alone.
    EXPECT_EQ(da[0], db[0]);
    std::vector<svg::OutputInfo> infos = da[0]->getOutputInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].name, "");
    EXPECT_TRUE(infos[0].connectorKnown);
    EXPECT_TRUE(infos[0].hdmi);
    EXPECT_EQ(infos[0].cecPhysicalAddress, 0xFFFF);
    EXPECT_EQ(infos[0].details, nullptr);
}

TEST(SVGDisplayTest, anEmptyResourceDescribesNoOutputAndLogsNothing)
{
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::Display));
    // No accessor means no display and no message, unlike a document that fails to parse, which
    // also gives null but is logged.
    EXPECT_EQ(SVGDisplay::newSVGDisplay(nullptr), nullptr);
    EXPECT_TRUE(log.lines().empty());
}

// ---- the configuration fixtures ----

enum class Kind { None, File, Headless, Unavailable, EGL };

struct ConfCase {
    const char* fixture;
    Kind kind;
    int fileType;                 // for Kind::File
    unsigned width, height, fps;  // for Kind::Headless
    // Compared for Kind::EGL as well.
    unsigned buffers;
    const char* logged;           // a text the display logger shows, or null
};

class DisplayConfTest : public ::testing::TestWithParam<ConfCase> {
protected:
    void SetUp() override
    {
        initEngineNames();
        ResourceFactoryConfig cfg;
        cfg.tempDir = scratch.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "");
        // Relative folders of the fixtures are made in the scratch folder.
        ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
        // The working directory belongs to the whole process, so the old one is saved first; from
        // here on a relative folder such as frames/ lands in the scratch folder.
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    }
    // Runs before the members are destroyed, so the process has left the scratch folder by the
    // time that object goes away.
    void TearDown() override { ASSERT_EQ(chdir(cwd), 0); }

    // Opened after SetUp has changed the directory, so QOV_TEST_DATA has to be an absolute path; a
    // relative one would be looked up in the scratch folder.
    std::string fixture(const std::string& name) { return std::string(QOV_TEST_DATA) + "/display/" + name; }

    // Declared before the factory, so it is destroyed after it and the factory's temporary folder
    // has its parent for as long as the factory lives.
    Scratch scratch;
    std::unique_ptr<ResourceFactory> factory;
    char cwd[4096] = {};
};

TEST_P(DisplayConfTest, theFirstOutputElementDecides)
{
    const ConfCase& c = GetParam();
    const std::string path = fixture(c.fixture);
    if (svg::testing::run("command -v xmllint")) {
        EXPECT_TRUE(svg::testing::run("xmllint --noout " + path)) << path;
    }
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::Display));
    auto resource = factory->newResAc(URI::fromFileName(path), URI(), -1, ResourceOptions());
    std::unique_ptr<SVGDisplay> d = SVGDisplay::newSVGDisplay(resource);
    switch (c.kind) {
    case Kind::None:
        EXPECT_EQ(d, nullptr);
        break;
    case Kind::File: {
        // A dynamic_cast of null gives null, so the assertion below catches both a missing display
        // and one of another type.
        auto* file = dynamic_cast<SVGDisplayFile*>(d.get());
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->available);
        EXPECT_FALSE(file->variableFPS());
        FrameBuffer2 frame(nullptr);
        // Document time is in nanoseconds and the name carries milliseconds: 1500000000 / 1000000
        // = 1500, hence 00001500 after the dash.
        frame.documentTime = 1500000000;
        EXPECT_EQ(file->fileName(frame, c.fileType == SVGDisplayFile::PPM ? "ppm" : "png"),
                  std::string("frames/00000000-00001500.") + (c.fileType == SVGDisplayFile::PPM ? "ppm" : "png"));
        EXPECT_TRUE(std::filesystem::is_directory(scratch.file("frames")));
        // The type shows in the file a frame becomes.
        file->configure(2, 2, true, 3, 1, svg::sRGB, *svg::DisplayInfo::makeSDR(), *std::make_unique<bool>());
        ASSERT_TRUE(file->startDisplay());
        std::unique_ptr<FrameBuffer2> b = file->getBuffer();
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(file->queueBuffer(std::move(b)));
        const std::string ext = c.fileType == SVGDisplayFile::PPM ? ".ppm" : ".png";
        EXPECT_TRUE(std::filesystem::exists(scratch.file("frames/00000000-00000000" + ext)));
        // The next document starts at document time 0 again: its frame goes beside the first.
        b = file->getBuffer();
        ASSERT_NE(b, nullptr);
        // Going back to time 0 would give the name of the first file again; the leading number
        // goes from 0 to 1 instead, so both files remain.
        b->documentTime = 0;
        EXPECT_TRUE(file->queueBuffer(std::move(b)));
        EXPECT_TRUE(std::filesystem::exists(scratch.file("frames/00000000-00000000" + ext)));
        EXPECT_TRUE(std::filesystem::exists(scratch.file("frames/00000001-00000000" + ext)));
        break;
    }
    case Kind::Headless: {
        auto* headless = dynamic_cast<SVGDisplayHeadless*>(d.get());
        ASSERT_NE(headless, nullptr);
        EXPECT_TRUE(headless->available);
        EXPECT_EQ(headless->region, (svg::Region{0, 0, int(c.width), int(c.height)}));
        // The rate is kept as a duration of one over it: 25 frames per second become
        // FrameDuration(1, 25).
        EXPECT_EQ(headless->frameDuration, FrameDuration(1, c.fps));
        EXPECT_EQ(headless->nbBuffers, c.buffers);
        break;
    }
    case Kind::EGL: {
        // No card here: built and available all the same; it fails at start.
        auto* egl = dynamic_cast<SVGDisplayEGL*>(d.get());
        ASSERT_NE(egl, nullptr);
        EXPECT_TRUE(egl->available);
        EXPECT_EQ(egl->adapter, 1u);
        EXPECT_EQ(egl->cardName(), "card1");
        EXPECT_EQ(egl->nbBuffers, c.buffers);
        EXPECT_FALSE(egl->watchingHotPlug());
        EXPECT_FALSE(egl->startDisplay());
        break;
    }
    case Kind::Unavailable:
        // An output was recognised but can't be used: the object is returned all the same, so a
        // caller has to test available as well as null.
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(d->available);
        break;
    }
    if (c.logged) {
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

// Buffer counts outside 1 to 16 are clamped: -5 gives 1 and 40 gives 16, both with a message,
// while 0 and abc also end at 1 with no message asked for here. A bad number affects its own field
// alone: in the 1920x row the width is 1280 while height 1080 and rate 25 stand. A rate of 0 has
// no fallback and makes the display unavailable.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DisplayConfTest,
    ::testing::Values(ConfCase{"file-before-egl.xml", Kind::File, SVGDisplayFile::PNG, 0, 0, 0, 0,
                               "Build SVGDisplayFile(dir=frames/)"},
                      ConfCase{"file-ppm-upper.xml", Kind::File, SVGDisplayFile::PNG, 0, 0, 0, 0, nullptr},
                      ConfCase{"file-ppm.xml", Kind::File, SVGDisplayFile::PPM, 0, 0, 0, 0, nullptr},
                      ConfCase{"gl-before-file.xml", Kind::File, SVGDisplayFile::PNG, 0, 0, 0, 0, nullptr},
                      ConfCase{"headless-defaults.xml", Kind::Headless, 0, 1280, 720, 30, 3, nullptr},
                      ConfCase{"headless-buffers-0.xml", Kind::Headless, 0, 1280, 720, 30, 1, nullptr},
                      ConfCase{"headless-buffers-abc.xml", Kind::Headless, 0, 1280, 720, 30, 1, nullptr},
                      ConfCase{"headless-buffers--5.xml", Kind::Headless, 0, 1280, 720, 30, 1,
                               "nbBuffers -5 out of range, using 1"},
                      ConfCase{"headless-buffers-40.xml", Kind::Headless, 0, 1280, 720, 30, 16,
                               "nbBuffers 40 out of range, using 16"},
                      ConfCase{"headless-width-1920x.xml", Kind::Headless, 0, 1280, 1080, 25, 3, nullptr},
                      ConfCase{"headless-fps-0.xml", Kind::Unavailable, 0, 0, 0, 0, 0,
                               "Headless display with a frame rate of 0, display not available"},
                      ConfCase{"egl.xml", Kind::EGL, 0, 0, 0, 0, 4,
                               "Build SVGDisplayEGL( adapter=1, output='HDMI-A-1', audio='hdmi', canvas='1920 1080', "
                               "nbbuffer=4+45, hotplug=off )"},
                      ConfCase{"foreign-root.xml", Kind::None, 0, 0, 0, 0, 0, nullptr},
                      ConfCase{"none.xml", Kind::None, 0, 0, 0, 0, 0, nullptr}),
    [](const ::testing::TestParamInfo<ConfCase>& info) {
        // Test names may hold only letters, digits and underscores and must be unique. The last
        // four characters, .xml, are cut off and the rest is mapped, so headless-buffers--5.xml
        // becomes headless_buffers__5; a fixture name therefore needs at least four characters.
        std::string n = info.param.fixture;
        n = n.substr(0, n.size() - 4);
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(DisplayConfParseTest, aDocumentThatCannotBeParsedKeepsWhatWasBuiltAndSaysWhere)
{
    initEngineNames();
    Scratch scratch;
    ResourceFactoryConfig cfg;
    cfg.tempDir = scratch.file("tmp/");
    ResourceFactory factory(&cfg, "");
    // The closing player tag arrives while unclosed is still open, so the parser stops there. No
    // output element came before it, which is why nothing had been built and the result is null.
    const std::string path = scratch.write(
        "broken.xml", "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'><player><unclosed></player>");
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::Display));
    auto resource = factory.newResAc(URI::fromFileName(path), URI(), -1, ResourceOptions());
    EXPECT_EQ(SVGDisplay::newSVGDisplay(resource), nullptr);
    EXPECT_NE(log.text().find("Parse error: '"), std::string::npos) << log.text();
}

} // namespace
