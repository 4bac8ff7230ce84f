// The EGL device's outputs text, output numbers, requests, connector matching, modes, layout
// classes, colour requests and output reports.
#include "device/svglib/gpu/tests/EGLTestSupport.h"

#include "modeset/StaticHDRParams.h"
#include "utils/tests/LogCapture.h"

using namespace svg;
using namespace svg::egltest;

namespace {

// Checks how outputs text, content maps and mode requests turn into the device's table of outputs,
// and what is derived from it: the surface box, frame period, layout class, colour requests and
// reports. Parsing, naming and colour tests use a device that was never created. The others create
// one on the rig and then edit its mode descriptions, requests or output rectangles in place
// before calling the step under test again. Such edits carry over to the next case, so each case
// sets or restores the fields it depends on.
modeset::ScanParams params(modeset::ScanParams::Timings timings, uint32_t width, uint32_t height)
{
    modeset::ScanParams p;
    p.timings = timings;
    p.width = width;
    p.height = height;
    return p;
}

// Counts lines, not occurrences: a line holding the text twice adds one, since the comparison
// yields 0 or 1.
size_t countLines(LogCapture& log, const std::string& part)
{
    size_t n = 0;
    for (const auto& l : log.lines())
        n += l.find(part) != std::string::npos;
    return n;
}

} // namespace

TEST(EGLOutputsTest, parseOutputsKeepsTheValidEntriesOfThisCard)
{
    using C = EGLDevice::OutputConfig;
    // Spaces around entries are dropped, and entries of another card are left out. Numbers must
    // fit: x = 2147483648 is one above the int32 maximum and drops the entry, and card 4294967296,
    // which would become 0 when cut to 32 bits, is not taken for card 0. card00 is stored under
    // the name card0. An unknown orientation word drops the whole entry. Of two entries for one
    // output the later wins.
    const struct {
        const char* text;
        EGLDevice::OutputConfigMap expected;
    } cases[] = {
        {"card0-HDMI-A-1:0:0, card0-HDMI-A-2:1920:0:rotate180 ,card1-DP-1",
         {{"card0-HDMI-A-1", C{0, 0, OrientationHorizontal}}, {"card0-HDMI-A-2", C{1920, 0, OrientationRotate180}}}},
        {"card0-HDMI-A-1:-100", {{"card0-HDMI-A-1", C{-100, 0, OrientationHorizontal}}}},
        {"card0-HDMI-A-1:abc", {}},
        {"card0-HDMI-A-1:1:2:upsideDown", {}},
        {"card00-HDMI-A-1", {{"card0-HDMI-A-1", C{}}}},
        {"card0-DP-2:5:6:rotateLeft", {{"card0-DP-2", C{5, 6, OrientationRotateLeft}}}},
        {"card0-eDP-1::7", {}}, // an empty x matches no group
        {"card0-HDMI-A-1:2147483648", {}},
        {"card0-HDMI-A-1:-2147483647", {{"card0-HDMI-A-1", C{-2147483647, 0, OrientationHorizontal}}}},
        {"card4294967296-HDMI-A-1", {}},
        {"", {}},
        {"card0-HDMI-A-1:1, card0-HDMI-A-1:2", {{"card0-HDMI-A-1", C{2, 0, OrientationHorizontal}}}},
    };
    // Parsing needs no card. The device belongs to card 0 before create, which is why card1
    // entries are dropped.
    EGLDevice device(sRGB, std::make_shared<DisplayInfo>());
    for (const auto& c : cases) {
        // A new capture per case, so the line count covers this text alone.
        LogCapture log("qov.svglib.paint.gl");
        EGLDevice::OutputConfigMap got;
        device.parseOutputs(got, c.text);
        EXPECT_EQ(got, c.expected) << c.text;
        // A skipped entry says nothing; each kept one logs one line.
        const size_t entries = c.expected.size();
        // The text with a repeated output is left out, because its two entries end up as one in
        // the map and the map's size no longer tells the number of lines.
        if (std::string(c.text).find(", card0-HDMI-A-1:2") == std::string::npos) {
            EXPECT_EQ(countLines(log, "Output "), entries) << c.text;
        }
    }
    // The log line names the connector without its card prefix.
    LogCapture log("qov.svglib.paint.gl");
    EGLDevice::OutputConfigMap got;
    device.parseOutputs(got, "card0-HDMI-A-2:1920:0:rotate180");
    EXPECT_NE(log.text().find("Output HDMI-A-2: x: 1920, y: 0, rotate180"), std::string::npos) << log.text();
}

TEST(EGLOutputsTest, outputNumAcceptsOnlyThisCardsHDMIANames)
{
    EGLDevice device(sRGB, std::make_shared<DisplayInfo>());
    // 0 means that the name has no number, so an output called 0 cannot be told from a bad name
    // and is refused. A number too large to hold gives 0 as well, instead of a wrapped value.
    const struct {
        const char* name;
        unsigned number;
    } cases[] = {{"card0-HDMI-A-3", 3}, {"card1-HDMI-A-3", 0}, {"card0-DP-3", 0}, {"card0-HDMI-A-0", 0},
                 {"card0-HDMI-A-x", 0}, {"card0-HDMI-A-", 0}, {"card0-HDMI-A-12", 12}, {"card0-HDMI-A-99999999999", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(device.outputNum(c.name), c.number) << c.name;
    // The opposite direction: the number and the device's own card make the full name.
    EXPECT_EQ(device.outputName(2), "card0-HDMI-A-2");
    EXPECT_EQ(device.getDeviceName(), "card0");
}

TEST(EGLOutputsTest, oneRequestServesEveryNumberedOutput)
{
    EGLRig rig({modeOf(32, 16), modeOf(32, 16)});
    // The request names no output, which is what lets it serve as the pattern for all numbered
    // ones.
    modeset::OutputModeRequest one;
    one.modeline = "";
    // The keys are output numbers and become card0-HDMI-A-1 and card0-HDMI-A-2. The rectangles are
    // left, top, right, bottom, so the second output is 32 wide, from 32 to 64.
    ContentOutputMap content = {{1, {0, 0, 32, 16, OrientationHorizontal}}, {2, {32, 0, 64, 16, OrientationHorizontal}}};
    ASSERT_TRUE(rig.create("", sRGB, nullptr, content, {one})) << rig.error;
    const auto& req = rig.device->requestModes();
    // The single request became two, one per output. The count is checked fatally because both are
    // indexed next.
    ASSERT_EQ(req.modes.size(), 2u);
    EXPECT_EQ(req.modes[0].output, "card0-HDMI-A-1");
    EXPECT_EQ(req.modes[1].output, "card0-HDMI-A-2");
    EXPECT_EQ(req.outputs, (std::vector<std::string>{"card0-HDMI-A-1", "card0-HDMI-A-2"}));
    EXPECT_EQ(rig.device->outputs().size(), 2u);
    // The box is the union of both rectangles. Two outputs of equal size side by side also count
    // as a grid, not as a custom layout.
    EXPECT_EQ(rig.device->surfaceBox(), (EGLDevice::Box{0, 0, 64, 16}));
    EXPECT_EQ(rig.device->multiOutputMode(), MultiOutputGrid);
}

TEST(EGLOutputsTest, withoutConfigurationTheFirstConnectedOutputIsUsed)
{
    EGLRig rig({modeOf(32, 16), modeOf(24, 8)});
    // Unplugged before create, so the choice must fall on the second output although the first
    // comes earlier.
    rig.card->setConnected(rig.conns[0], false);
    ASSERT_TRUE(rig.create()) << rig.error;
    // The default request drives both; without configuration one output is kept, the connected one.
    ASSERT_EQ(rig.device->outputs().size(), 1u);
    const auto& o = *rig.device->outputs().begin()->second;
    EXPECT_EQ(o.name, "card0-HDMI-A-2");
    // The size comes from the second output's own 24 x 8 mode.
    EXPECT_EQ(rig.device->surfaceBox(), (EGLDevice::Box{0, 0, 24, 8}));
    ASSERT_EQ(rig.device->requestModes().modes.size(), 1u);
    // The default request keeps its empty output name; choosing a connector does not write the
    // name back.
    EXPECT_TRUE(rig.device->requestModes().modes[0].output.empty());
    ASSERT_TRUE(rig.device->requestModes().modes[0].params);
    EXPECT_EQ(rig.device->requestModes().modes[0].params->timings, modeset::ScanParams::Native);
}

TEST(EGLOutputsTest, modeLineSizesAreTurnedForQuarterTurns)
{
    EGLRig rig({modeOf(32, 16)});
    // The output needs a place in the text, as the 10, 20 in the rectangles below comes from the
    // configuration.
    ASSERT_TRUE(rig.create("card0-HDMI-A-1:10:20:rotateLeft")) << rig.error;
    EGLDevice& d = *rig.device;
    const struct {
        const char* modeline;
        std::optional<modeset::ScanParams> params;
        ScreenOrientation orientation;
        EGLDevice::Box rect;
    } cases[] = {
        {"1080p = 1920 1080 60 148.5", std::nullopt, OrientationRotateLeft, {10, 20, 1090, 1940}},
        {"1920 1080", std::nullopt, OrientationRotateRight, {10, 20, 1090, 1940}},
        {"1080p = 1920 1080", std::nullopt, OrientationRotate180, {10, 20, 1930, 1100}},
        // No size in the line: the mode's, without looking at the parameters.
        {"name = abc", params(modeset::ScanParams::CVT, 640, 480), OrientationHorizontal, {10, 20, 42, 36}},
        {"", params(modeset::ScanParams::CVT, 640, 480), OrientationHorizontal, {10, 20, 650, 500}},
        {"", params(modeset::ScanParams::Native, 640, 480), OrientationRotateLeft, {10, 20, 26, 52}},
    };
    for (const auto& c : cases) {
        // All cases share one device, so the request is filled in again completely each time.
        d.requestModes().modes.resize(1);
        d.requestModes().modes[0].output = "card0-HDMI-A-1";
        d.requestModes().modes[0].modeline = c.modeline;
        d.requestModes().modes[0].params = c.params;
        // Emptied first, so the single output found afterwards was built by this call from this
        // case's request.
        d.outputs().clear();
        EGLDevice::OutputConfigMap configs = {{"card0-HDMI-A-1", {10, 20, c.orientation}}};
        d.getConnectors(configs, {});
        ASSERT_EQ(d.outputs().size(), 1u);
        const auto& o = *d.outputs().begin()->second;
        EXPECT_EQ((EGLDevice::Box{o.left, o.top, o.right, o.bottom}), c.rect) << c.modeline;
        EXPECT_EQ(o.orientation, c.orientation);
    }
}

TEST(EGLOutputsTest, theFastestOutputSetsTheFramePeriod)
{
    EGLRig rig({modeOf(32, 16), modeOf(32, 16)});
    ASSERT_TRUE(rig.create("card0-HDMI-A-1:0:0,card0-HDMI-A-2:32:0")) << rig.error;
    EGLDevice& d = *rig.device;
    // A reference to the device's own list: the edits below are what getModes works from.
    auto& modes = d.modeDescriptions();
    ASSERT_EQ(modes.size(), 2u);
    auto first = modes.begin(), second = std::next(first);
    // The rate is clock / (htotal * vtotal): 148500000 / (2200 * 1125) = 60 and 148500000 / (2640
    // * 1125) = 50. The period is in nanoseconds and cut down, so 60 Hz gives 16666666. The first
    // two rows swap the outputs to show that their order does not matter.
    const struct {
        uint64_t clock1, clock2;
        uint32_t h1, v1, h2, v2;
        int64_t period;
        uint32_t num, den;
    } cases[] = {
        {148500000, 148500000, 2200, 1125, 2640, 1125, 16666666, 1, 60}, // 60 over 50 Hz
        {148500000, 148500000, 2640, 1125, 2200, 1125, 16666666, 1, 60},
        {74250000, 74250000, 1980, 750, 1980, 750, 20000000, 1, 50},
    };
    uint32_t num = 0, den = 0;
    for (const auto& c : cases) {
        first->clock = c.clock1;
        first->htotal = c.h1;
        first->vtotal = c.v1;
        second->clock = c.clock2;
        second->htotal = c.h2;
        second->vtotal = c.v2;
        // Works the period out again from the edited descriptions.
        d.getModes();
        EXPECT_EQ(d.framePeriod(), c.period);
        d.frameDur(num, den);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
    }
    // Set directly as a fraction of a second, the period keeps its exact terms: 1001 / 60000 is
    // returned unchanged, while the nanosecond value is cut down from 16683333.3.
    d.setFramePeriod(1001, 60000);
    d.frameDur(num, den);
    EXPECT_EQ(num, 1001u);
    EXPECT_EQ(den, 60000u);
    EXPECT_EQ(d.framePeriod(), 16683333);
    // 2^32 does not fit the 32-bit numerator, so both terms are divided by 1000: 4294967296
    // becomes 4294967 and 3000 becomes 3.
    d.setFramePeriod(uint64_t(1) << 32, 3000);
    d.frameDur(num, den);
    EXPECT_EQ(num, uint32_t((uint64_t(1) << 32) / 1000));
    EXPECT_EQ(den, 3u);
}

TEST(EGLOutputsTest, aMismatchOfTheSameAspectIsLoggedAndHDRFallsBack)
{
    EGLRig rig({modeOf(64, 36)});
    auto display = std::make_shared<DisplayInfo>();
    // The display info is shared with the device, which writes the mode it settled on back into
    // it.
    display->hdrMode = PQ;
    {
        // The scope ends this capture before the loop below opens its own.
        LogCapture log("qov.svglib.paint.gl");
        ASSERT_TRUE(rig.create("card0-HDMI-A-1:0:0", DisplayP3, display)) << rig.error;
        EXPECT_NE(log.text().find("WARN No HDR display connected, rendering in SDR mode instead"), std::string::npos);
        EXPECT_EQ(display->hdrMode, Gamma);
    }
    EGLDevice& d = *rig.device;
    auto& o = *d.outputs().begin()->second;
    // The connected mode is 64 x 36. An output of 32 x 18 has the same aspect but another size and
    // is logged; 64 x 48 has another aspect and passes without this message; an equal size has
    // nothing to report.
    const struct {
        int32_t w, h;
        bool logged;
    } cases[] = {{32, 18, true}, {64, 48, false}, {64, 36, false}};
    for (const auto& c : cases) {
        // Setting right and bottom sets width and height directly, because the output was placed
        // at 0, 0.
        o.right = c.w;
        o.bottom = c.h;
        LogCapture log("qov.svglib.paint.gl");
        d.getModes();
        const bool logged = log.text().find("Multi-output resolution mismatch") != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.w << "x" << c.h << log.text();
        if (c.logged) {
            EXPECT_NE(log.text().find("detected on output card0-HDMI-A-1: got 64x36, expected 32x18."),
                      std::string::npos);
        }
    }
    // One PQ output keeps an HDR description.
    display->hdrMode = PQ;
    // create has already changed the wish to Gamma, so PQ was asked for again above. Now a mode
    // description reports PQ, and the wish must survive the same call.
    d.modeDescriptions().front().transferFunction = modeset::TransferFunction::PQ;
    d.modeDescriptions().front().gammaLutSize = 262144;
    d.getModes();
    EXPECT_EQ(display->hdrMode, PQ);
    EXPECT_TRUE(display->fixedFP16Scale);
}

TEST(EGLOutputsTest, layoutsAreClassified)
{
    // Four outputs are needed, as the largest layouts below place four rectangles.
    EGLRig rig({modeOf(32, 16), modeOf(32, 16), modeOf(32, 16), modeOf(32, 16)});
    ASSERT_TRUE(rig.create("card0-HDMI-A-1,card0-HDMI-A-2:32,card0-HDMI-A-3:64,card0-HDMI-A-4:96")) << rig.error;
    EGLDevice& d = *rig.device;
    ASSERT_EQ(d.outputs().size(), 4u);
    using R = std::vector<EGLDevice::Box>;
    // Only the rectangles are edited, so these sizes need not match the 32 x 16 modes.
    const int W = 1920, H = 1080;
    // A grid needs equal sizes, even steps and every cell filled. Steps of 1920 and then 3900 -
    // 1920 = 1980 are uneven. Gaps of 20 between the cells are tolerated, gaps of 600 are not. In
    // the overlapping case the step of 1910 is smaller than the width of 1920, which makes the
    // layout custom. Identical rectangles mean mirroring.
    const struct {
        const char* what;
        R rects;
        MultiOutputMode mode;
    } cases[] = {
        {"one", {{0, 0, W, H}}, MultiOutputSingle},
        {"two the same", {{0, 0, W, H}, {0, 0, W, H}}, MultiOutputMirroring},
        {"a row of three", {{0, 0, W, H}, {W, 0, 2 * W, H}, {2 * W, 0, 3 * W, H}}, MultiOutputGrid},
        {"uneven spacing", {{0, 0, W, H}, {1920, 0, 3840, H}, {3900, 0, 5820, H}}, MultiOutputCustom},
        {"different sizes", {{0, 0, W, H}, {W, 0, W + 1280, 720}}, MultiOutputCustom},
        {"2 x 2 with gaps of 20",
         {{0, 0, W, H}, {1940, 0, 1940 + W, H}, {0, 1100, W, 1100 + H}, {1940, 1100, 1940 + W, 1100 + H}},
         MultiOutputGrid},
        {"2 x 2 with gaps of 600",
         {{0, 0, W, H}, {2520, 0, 2520 + W, H}, {0, 1680, W, 1680 + H}, {2520, 1680, 2520 + W, 1680 + H}},
         MultiOutputCustom},
        {"an L of three", {{0, 0, W, H}, {W, 0, 2 * W, H}, {0, H, W, 2 * H}}, MultiOutputCustom},
        {"overlapping by a step", {{0, 0, W, H}, {W - 10, 0, 2 * W - 10, H}}, MultiOutputCustom},
    };
    for (const auto& c : cases) {
        size_t i = 0;
        // The first outputs take the case's rectangles and the surplus ones are erased. The
        // iterator moves on by hand, because erase already returns the next element.
        for (auto it = d.outputs().begin(); it != d.outputs().end();) {
            if (i < c.rects.size()) {
                it->second->left = c.rects[i].left;
                it->second->top = c.rects[i].top;
                it->second->right = c.rects[i].right;
                it->second->bottom = c.rects[i].bottom;
                ++it;
            } else {
                it = d.outputs().erase(it);
            }
            ++i;
        }
        EXPECT_EQ(d.getMultiOutputMode(), c.mode) << c.what;
        // Put the four back for the next case.
        if (d.outputs().size() < 4) {
            // Cleared and built again from the configuration create was given. After a case with
            // four rectangles this is not needed, as the next case overwrites or erases each of
            // them.
            d.outputs().clear();
            d.getConnectors(d.outputConfigs(), {});
        }
    }
}

TEST(EGLOutputsTest, colourRequestsFollowTheRenderingMode)
{
    // An sRGB device asks for no colour management and no HDR data, even when the display is set
    // to PQ. The other modes are managed, but HDR data comes only with PQ or HLG: Rec2020 with
    // Gamma has none. scRGB uses the sRGB primaries, hence its red x of 0.640.
    const struct {
        RenderingMode mode;
        HDRMode hdr;
        modeset::Gamut gamut;
        bool managed;
        bool present;
        modeset::TransferFunction transfer;
        float redX; // of the primaries used
    } cases[] = {
        {sRGB, PQ, modeset::Gamut::sRGB, false, false, modeset::TransferFunction::Identity, 0},
        {DisplayP3, PQ, modeset::Gamut::DisplayP3, true, true, modeset::TransferFunction::PQ, 0.680f},
        {Rec2020, Gamma, modeset::Gamut::Rec2020, true, false, modeset::TransferFunction::Identity, 0},
        {scRGB, HLG, modeset::Gamut::sRGB, true, true, modeset::TransferFunction::HLG, 0.640f},
        {Rec2020, PQ, modeset::Gamut::Rec2020, true, true, modeset::TransferFunction::PQ, 0.708f},
    };
    for (const auto& c : cases) {
        auto display = std::make_shared<DisplayInfo>();
        display->hdrMode = c.hdr;
        display->maxBrightness = 1000;
        display->diffuseWhite = 203;
        display->maxFullFrameBrightness = 400;
        // Not created: the requests depend on the mode and the display info alone.
        EGLDevice d(c.mode, display);
        // Two requests, to show that each one is filled in and not just the first.
        d.requestModes().modes.resize(2);
        d.configureColorSpace();
        for (const auto& r : d.requestModes().modes) {
            EXPECT_EQ(r.gamut, c.gamut) << c.mode;
            EXPECT_EQ(r.colorManaged, c.managed) << c.mode;
            // Fatal, because the HDR data is dereferenced below when present.
            ASSERT_EQ(bool(r.hdr), c.present) << c.mode;
            if (!r.hdr)
                continue;
            EXPECT_EQ(r.hdr->transferFunction, c.transfer);
            EXPECT_NEAR(r.hdr->redX, c.redX, 1e-3);
            // The minimum is 1 although the display info sets no such value here. maxBrightness
            // serves both as maximum luminance and as maxCLL, diffuseWhite as the white level, and
            // maxFullFrameBrightness as maxFALL.
            EXPECT_EQ(r.hdr->minLuminance, 1.0f);
            EXPECT_EQ(r.hdr->maxLuminance, 1000.0f);
            EXPECT_EQ(r.hdr->whiteLevel, 203.0f);
            EXPECT_EQ(r.hdr->maxCLL, 1000.0f);
            EXPECT_EQ(r.hdr->maxFALL, 400.0f);
        }
    }
    // A mode outside the known ones must throw before any request is touched; the gamut set here
    // shows whether one was changed.
    EGLDevice bad(RenderingMode(7), std::make_shared<DisplayInfo>());
    bad.requestModes().modes.resize(1);
    bad.requestModes().modes[0].gamut = modeset::Gamut::Rec2020;
    EXPECT_THROW(bad.configureColorSpace(), std::runtime_error);
    EXPECT_EQ(bad.requestModes().modes[0].gamut, modeset::Gamut::Rec2020); // unchanged
}

TEST(EGLOutputsTest, outputReportsCarryTheModeRegionAndHDR)
{
    EGLRig rig({modeOf(32, 16)});
    ASSERT_TRUE(rig.create()) << rig.error;
    EGLDevice& d = *rig.device;
    // A reference into the device, so each case can rewrite the description and have it reported
    // without creating the device again.
    modeset::OutputModeDesc& m = d.modeDescriptions().front();
    // The address digits are packed with the first in the lowest four bits: 1, 2, 3, 4 gives
    // 0x4321, and 1, 0, 0, 0 gives 0x0001. Four times 15 gives 0xFFFF. The hdr object is left out
    // for sRGB gamut with sRGB transfer, but present for DisplayP3 with the Identity transfer.
    const struct {
        modeset::Gamut gamut;
        modeset::TransferFunction transfer;
        uint32_t bpc;
        uint8_t address[4];
        bool hdmi;
        const char* json;
        uint16_t cec;
    } cases[] = {
        {modeset::Gamut::sRGB, modeset::TransferFunction::sRGB, 8, {15, 15, 15, 15}, false,
         R"({ "colorspace": "RGB 4:4:4", "height": 2160, "refresh": 60, "region": { "x1": 0, "x2": 3840, "y1": 0, "y2": 2160 }, "width": 3840 })",
         0xFFFF},
        {modeset::Gamut::Rec2020, modeset::TransferFunction::PQ, 10, {1, 0, 0, 0}, true,
         R"({ "colorspace": "RGB 4:4:4", "hdr": { "bpc": 10, "gamut": "Rec2020", "transfer": "PQ" }, "height": 2160, "refresh": 60, "region": { "x1": 0, "x2": 3840, "y1": 0, "y2": 2160 }, "width": 3840 })",
         0x0001},
        {modeset::Gamut::DisplayP3, modeset::TransferFunction::Identity, 8, {1, 2, 3, 4}, true,
         R"({ "colorspace": "RGB 4:4:4", "hdr": { "bpc": 8, "gamut": "DisplayP3", "transfer": "Identity" }, "height": 2160, "refresh": 60, "region": { "x1": 0, "x2": 3840, "y1": 0, "y2": 2160 }, "width": 3840 })",
         0x4321},
    };
    for (const auto& c : cases) {
        m.hdisplay = 3840;
        m.vdisplay = 2160;
        // With the totals below the refresh rate is 594000000 / (4400 * 2250) = 60, the number in
        // the report.
        m.clock = 594000000;
        m.htotal = 4400;
        m.vtotal = 2250;
        m.colorSpace = modeset::ColorSpace::RGB444;
        m.gamut = c.gamut;
        m.transferFunction = c.transfer;
        m.bpc = c.bpc;
        m.hdmi = c.hdmi;
        std::copy(c.address, c.address + 4, m.physicalAddress);
        auto& o = *d.outputs().begin()->second;
        // The region is taken from the output's rectangle and not from the mode, so it is set as
        // well.
        o.left = o.top = 0;
        o.right = 3840;
        o.bottom = 2160;
        auto infos = d.getOutputInfos();
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0].name, "card0-HDMI-A-1");
        EXPECT_EQ(infos[0].hdmi, c.hdmi);
        EXPECT_TRUE(infos[0].connectorKnown);
        EXPECT_EQ(infos[0].cecPhysicalAddress, c.cec);
        std::string text;
        // Compared as text, so the order of the keys and the spacing on the single line belong to
        // what is checked.
        infos[0].details->stringify(text, -1);
        EXPECT_EQ(text, c.json);
    }
}
