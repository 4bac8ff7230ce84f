/*
 * Loads small configuration documents through ConfigLoader and checks what ends up in the
 * SVGPlayerConfig: the ordered sources, the player settings and the streaming servers. Most tests
 * build the main document with configDoc, pass streaming documents as further arguments of load,
 * then read l.config. Invalid content mostly leaves load at 0 and shows up only in the log, so a
 * LogCapture has to exist before the load it watches. Some settings land in statics of the engine
 * or change the working directory; these outlive a test, which is why several tests put them back.
 */
#include "device/svgrender/XMLReaderConfig.h"
#include "device/svgrender/XMLReaderPlayer.h"
#include "utils/QOVSerial.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svgrender/EngineSwitches.h"

#include "ConfigTestSupport.h"
#include "utils/AppPaths.h"
#include "utils/tests/LogCapture.h"

#include "device/svglib/dom/SVG.h"

#include <gtest/gtest.h>


using svgrendertest::ConfigLoader;
using svgrendertest::configDoc;

namespace {

// Flattens the sources into key and address pairs in the container's own order, so one comparison
// checks both the keys and the order of play.
std::vector<std::pair<int32_t, std::string>> sourceList(const SVGPlayerConfig& c)
{
    std::vector<std::pair<int32_t, std::string>> out;
    for (const auto& [k, u] : c.sources)
        out.emplace_back(k, u.toString());
    return out;
}

using Sources = std::vector<std::pair<int32_t, std::string>>;

TEST(XMLReaderConfigTest, sourcesWithoutPriorityKeepDocumentOrder)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<sources><svg:animation xlink:href='http://h/a.svg'/>"
                               "<svg:video xlink:href='http://h/b.mp4'/><svg:image xlink:href='http://h/c.png'/>"
                               "</sources>")),
              0);
    EXPECT_TRUE(l.config->isConfigFile);
    // Without priorities the keys count up from -99 in document order, and the lowest key comes
    // first.
    EXPECT_EQ(sourceList(*l.config),
              (Sources{{-99, "http://h/a.svg"}, {-98, "http://h/b.mp4"}, {-97, "http://h/c.png"}}));
}

TEST(XMLReaderConfigTest, aPriorityRaisesASourceAndTheNextOneFollowsIt)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<sources><svg:animation xlink:href='http://h/0.svg' priority='0'/>"
                               "<svg:animation xlink:href='http://h/1.svg' priority='1'/>"
                               "<svg:animation xlink:href='http://h/none.svg'/></sources>")),
              0);
    // Priority 0 gives -99 and priority 1 gives -198, a step of 99 downwards. The source without a
    // priority takes the key after the previous one, -197, and so plays right behind it and ahead
    // of priority 0.
    EXPECT_EQ(sourceList(*l.config),
              (Sources{{-198, "http://h/1.svg"}, {-197, "http://h/none.svg"}, {-99, "http://h/0.svg"}}));
}

TEST(XMLReaderConfigTest, negativePrioritiesOtherElementsAndEmptyLinksAreIgnored)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<sources><svg:animation xlink:href='http://h/neg.svg' priority='-1'/>"
                               "<svg:rect xlink:href='http://h/rect.svg'/><animation xlink:href='http://h/ns.svg'/>"
                               "<svg:animation xlink:href=''/><svg:animation xlink:href='http://h/ok.svg'/>"
                               "<svg:animation xlink:href='http://h/huge.svg' priority='2000000000'/>"
                               "</sources>")),
              0);
    // A refused source uses up no key, so the good one still gets -99. With 99 keys per step, a
    // priority of two billion would need a key far beyond the range of int32_t.
    EXPECT_EQ(sourceList(*l.config), (Sources{{-99, "http://h/ok.svg"}}));
}

// A misspelling or a source without the SVG namespace plays the fallback: the log must say why,
// once per name, with where it is.
TEST(XMLReaderConfigTest, unknownElementsAreWarnedOnceWithTheirLineAndFile)
{
    ConfigLoader l;
    // Must be created before the load, as the warnings are written while the document is read.
    LogCapture log("qov.config");
    ASSERT_EQ(l.load(configDoc("<sourcs>\n<svg:animation xlink:href='http://h/a.svg'/></sourcs>\n"
                               "<sources>\n<animation xlink:href='http://h/b.svg'/>\n"
                               "<animation xlink:href='http://h/c.svg'/>\n<other:x xmlns:other='urn:o'/>"
                               "<svg:image xlink:href='http://h/d.png'/>\n<plain xmlns=''/></sources>\n"
                               "<sourcs/>\n<resource><virtualHost host='h' xlink:href='/srv/'/></resource>\n"
                               "<debugLog><logger name='qov.a' level='debug'/><loger/></debugLog>\n"
                               "<x:extension xmlns:x='urn:vendor'/>\n")),
              0);
    EXPECT_EQ(sourceList(*l.config), (Sources{{-99, "http://h/d.png"}})) << "the reader goes on as before";
    const std::string file = l.scratch.file("qovconfig.xml");
    const std::string text = log.text();
    // Matched up to the line end, which shows that a plain misspelling does not get the hint about
    // sources and the SVG namespace that the next check expects.
    EXPECT_NE(text.find("WARN Unknown configuration element 'sourcs' at line 3 of " + file + ", skipped\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("WARN Unknown configuration element 'animation' at line 6 of " + file +
                        ", skipped: a source is an animation, image or video element of the SVG namespace\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("'plain' at line 9"), std::string::npos) << "no namespace is the configuration's slip too";
    EXPECT_NE(text.find("'loger' at line 12"), std::string::npos) << text;
    size_t warnings = 0;
    // Starts each search one character after the last hit, so every warning is counted once.
    for (size_t at = text.find("Unknown configuration element"); at != std::string::npos;
         at = text.find("Unknown configuration element", at + 1))
        ++warnings;
    // The four names are sourcs, animation, plain and loger.
    EXPECT_EQ(warnings, 4u) << "once per name; other namespaces and the resource section are not ours to judge\n"
                            << text;
}

TEST(XMLReaderConfigTest, unknownElementsOfThePlayerSectionAreWarnedButNotItsDisplaysOrDevices)
{
    ConfigLoader l;
    LogCapture log("qov.config");
    ASSERT_EQ(l.load(configDoc("<player>\n<svgrendr overScanMargin='7'/>\n<svgrender overScanMargin='5'/>"
                               "<displayFile dir='frames/'/><displayFB><displayHeadless/></displayFB>"
                               "<capture><video index='1' path='/dev/video0'/></capture><reporting/>"
                               "<svgrendr/><v:extra xmlns:v='urn:vendor'/></player>")),
              0);
    // The misspelled element comes first with 7 and sets nothing; the value is that of the correct
    // one.
    EXPECT_EQ(l.config->overScanMargin, 5);
    const std::string text = log.text();
    EXPECT_NE(text.find("WARN Unknown configuration element 'svgrendr' at line 4 of "), std::string::npos) << text;
    // The search starts inside the name of the first warning, which is behind that warning's own
    // opening words, so a hit can only be a second warning.
    EXPECT_EQ(text.find("Unknown configuration element", text.find("svgrendr") + 1), std::string::npos)
        << "once, and nothing about the display, capture or vendor elements\n"
        << text;
}

TEST(XMLReaderConfigTest, aSecondSourcesSectionReplacesTheFirst)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<sources><svg:animation xlink:href='http://h/a.svg'/></sources>"
                               "<sources><svg:animation xlink:href='http://h/b.svg'/></sources>")),
              0);
    // The key is -99 again and not -98: the new section restarts the numbering as well as the
    // list.
    EXPECT_EQ(sourceList(*l.config), (Sources{{-99, "http://h/b.svg"}}));
}

TEST(XMLReaderConfigTest, sourcesInsideTheContentFolderBecomeServerURIs)
{
    ConfigLoader l;
    // The initial directory is process-wide: later tests of this process must not keep using the
    // scratch folder after it is gone.
    std::string savedInitial = qovInitialDir();
    // Has to come before the load, since relative links are resolved against the initial directory
    // while the document is read.
    qovInitPaths("telvora", l.scratch.path());
    // A destructor does the restoring because a failed ASSERT returns from the test at once. It is
    // declared after the loader, so it runs before the loader and its scratch folder are
    // destroyed.
    struct Restore {
        std::string dir;
        ~Restore() { qovInitPaths("telvora", dir); }
    } restore{savedInitial};
    ASSERT_EQ(l.load(configDoc("<sources><svg:animation xlink:href='a.svg'/>"
                               "<svg:animation xlink:href='" +
                               URI::fromFileName(l.scratch.path() + "/content/").toString() +
                               "'/><svg:animation xlink:href='/etc/other.svg'/></sources>")),
              0);
    auto list = sourceList(*l.config);
    ASSERT_EQ(list.size(), 3u);
    // The relative link lands in the content folder and is rewritten to a server address, with the
    // folder's own path cut off.
    EXPECT_EQ(list[0].second, "qov://server/a.svg");
    EXPECT_EQ(list[1].second, URI::fromFileName(l.scratch.path() + "/content/").toString()) << "the folder itself";
    EXPECT_EQ(list[2].second, "/etc/other.svg") << "outside the folder: as written";
    EXPECT_EQ(l.config->serverPath.getFileName(), l.scratch.path() + "/content/");
}

TEST(XMLReaderConfigTest, aRootOutsideTheConfigurationNamespaceSetsNothing)
{
    ConfigLoader l;
    ASSERT_EQ(l.load("<configFile xmlns='urn:other' xmlns:svg='http://www.w3.org/2000/svg' "
                     "xmlns:xlink='http://www.w3.org/1999/xlink'><sources>"
                     "<svg:animation xlink:href='http://h/a.svg'/></sources></configFile>"),
              0);
    // The load itself succeeds with 0, so a caller learns that this was not a configuration only
    // from isConfigFile.
    EXPECT_FALSE(l.config->isConfigFile);
    EXPECT_TRUE(l.config->sources.empty());
}

TEST(XMLReaderConfigTest, aMalformedDocumentFailsAndKeepsWhatWasRead)
{
    ConfigLoader l;
    LogCapture log("qov.config");
    // The player element is left open, so the parser meets the error only after the sources
    // section is complete.
    int rc = l.load(std::string(svgrendertest::kConfigHead) +
                    "<sources><svg:animation xlink:href='http://h/a.svg'/></sources><player>");
    EXPECT_NE(rc, 0);
    // A failed load is not an empty one: the sources read before the error stay in the
    // configuration.
    EXPECT_EQ(sourceList(*l.config), (Sources{{-99, "http://h/a.svg"}}));
    EXPECT_NE(log.text().find("ERROR Parse error: '"), std::string::npos) << log.text();
}

TEST(XMLReaderConfigTest, loadingWithoutAnAccessorReportsItsExactMessage)
{
    LogCapture log("qov.config");
    // Built directly and not through ConfigLoader, so nothing has given it an accessor to read
    // with.
    SVGPlayerConfig c;
    EXPECT_EQ(c.loadConfig(), -1);
    EXPECT_NE(log.text().find("ERROR Config get error: no Resource'"), std::string::npos) << log.text();
}

TEST(XMLReaderConfigTest, debugLoggersTakeOnlyDebugAndTraceLevels)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<logger name='qov.outside'/><debugLog><logger name='qov.a' level='DEBUG'/>"
                               "<logger level='trace'/><logger name='qov.b' level='INFO'/></debugLog>")),
              0);
    const auto& d = l.config->debugLoggers;
    // The logger outside debugLog is not taken. The one at INFO keeps its entry but has no level,
    // so code going through the list must allow for an entry without one.
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].logger->getName(), "qov.a");
    // The level word is accepted in either case: DEBUG here, trace in the next entry.
    EXPECT_EQ(d[0].level, qovlog::Level::Debug);
    // An entry without a name stands for the root logger.
    EXPECT_EQ(d[1].logger, qovlog::getRootLogger());
    EXPECT_EQ(d[1].level, qovlog::Level::Trace);
    EXPECT_EQ(d[2].logger->getName(), "qov.b");
    EXPECT_FALSE(d[2].level);
}

TEST(XMLReaderConfigTest, anHttpMainDocumentLeavesTheLocalPathEmpty)
{
    SVGPlayerConfig c;
    c.setInput(URI::fromString("http://h/qovconfig.xml"), URI(), URI());
    EXPECT_TRUE(c.localPath.isEmpty());
    // With no local path to put in front, the server path stays the bare relative folder.
    EXPECT_EQ(c.serverPath.getFileName(), "content/");
}

// ---- player settings ----

TEST(XMLReaderPlayerTest, animationSetsSizeDurationSpeedAndAspectRatio)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<player><animation dur='10s' width='1920' height='1080' speed='fast'/></player>")), 0);
    const SVGPlayerConfig& c = *l.config;
    EXPECT_EQ(c.dur.kind, svg::ClockValue::Resolved);
    EXPECT_EQ(c.dur.ticks, std::chrono::seconds(10));
    EXPECT_EQ(c.width, 1920u);
    EXPECT_EQ(c.height, 1080u);
    EXPECT_EQ(c.speed, PlayFast);
    EXPECT_EQ(c.aspectRatio, AspectOther) << "no aspectRatio attribute gives 3";
    // The dur values indefinite and media come after a valid one and leave it untouched, so the 10
    // seconds survive both later elements.
    ASSERT_EQ(l.load(configDoc("<player><animation dur='10s'/><animation aspectRatio='4:3' dur='indefinite'/>"
                               "<animation aspectRatio='4:3' dur='media'/></player>")),
              0);
    EXPECT_EQ(l.config->aspectRatio, Aspect4x3);
    EXPECT_EQ(l.config->dur.kind, svg::ClockValue::Resolved) << "indefinite and media are not accepted";
    EXPECT_EQ(l.config->dur.ticks, std::chrono::seconds(10));
}

TEST(XMLReaderPlayerTest, ioSchedulesDailyAndWeekly)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<player><io onTime='8:00'/></player>")), 0);
    EXPECT_FALSE(l.config->render.io.autoOnOff()) << "only one of the pair changes no day";
    ASSERT_EQ(l.load(configDoc("<player><io onTime='8:00' offTime='20:00' logIO='true'/></player>")), 0);
    // The daily pair fills all seven days alike.
    for (const auto& d : l.config->render.io.onOff)
        EXPECT_EQ(d.toString(), "On from 08:00 to 20:00");
    EXPECT_TRUE(l.config->render.io.logIO);
    // A single weekday attribute switches to the weekly plan: the daily pair is then not used for
    // the other days, which stay empty, nor does its offTime complete Monday.
    ASSERT_EQ(l.load(configDoc("<player><io onTime='8:00' offTime='20:00' mondayOn='9'/></player>")), 0);
    // Index 1 is Monday. The bare '9' is read as nine o'clock, and a day with only an on time
    // prints without an end.
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(l.config->render.io.onOff[d].toString(), d == 1 ? "On at 09:00" : "") << d;
}

TEST(XMLReaderPlayerTest, serialPortsOverwriteByNumberAndSteerThePowerSaveFlags)
{
    ConfigLoader l;
    // Both serialPort elements name port 1, so the second replaces the first as a whole. Its flow
    // control is 0 and not the earlier RTS/CTS, because the settings are not merged.
    ASSERT_EQ(l.load(configDoc("<player><io enablePowerSave='true'/>"
                               "<serialPort portNumber='1' baudRate='19200' parity='even' flowControl='RTS/CTS'/>"
                               "<serialPort portNumber='1' baudRate='38400' parity='odd' enablePowerSave='false' "
                               "dev='ttyS1' logIO='true'/></player>")),
              0);
    const auto& r = l.config->render;
    ASSERT_EQ(r.serialPorts.size(), 1u);
    const auto& p = r.serialPorts.at(1);
    EXPECT_EQ(p.baudRate, 38400);
    EXPECT_EQ(p.parity, 2);
    EXPECT_EQ(p.flowControl, 0);
    EXPECT_EQ(p.dev, "ttyS1");
    // A serialPort writes the flags of the io section too, and the later element in the document
    // wins: here the port comes after io and turns power saving off.
    EXPECT_FALSE(r.io.enablePowerSave);
    EXPECT_TRUE(r.io.logIO);
    // The same two settings in the other order, so io has the last word and power saving stays on.
    ASSERT_EQ(l.load(configDoc("<player><serialPort portNumber='2' enablePowerSave='false'/>"
                               "<io enablePowerSave='true'/></player>")),
              0);
    EXPECT_TRUE(l.config->render.io.enablePowerSave);
}

TEST(XMLReaderPlayerTest, svgrenderClampsVolumeAndLatencies)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<player><svgrender/></player>")), 0);
    EXPECT_DOUBLE_EQ(l.config->render.volume, 100);
    // The defaults without attributes: full volume and 750 ms.
    EXPECT_EQ(l.config->render.maxLatency.ticks, std::chrono::milliseconds(750));
    // Both values are above their limits: the volume comes down from 250 to 100, the latency from
    // 2 seconds to 1.
    ASSERT_EQ(l.load(configDoc("<player><svgrender volume='250' maxLatency='2s' audioLayout='auto'/></player>")), 0);
    EXPECT_DOUBLE_EQ(l.config->render.volume, 100);
    EXPECT_EQ(l.config->render.maxLatency.ticks, std::chrono::seconds(1));
    EXPECT_EQ(l.config->render.audioLayout, 0u);
    ASSERT_EQ(l.load(configDoc("<player><svgrender volume='-3' maxLatency='500ms' interactLatency='800ms'/>"
                               "</player>")),
              0);
    EXPECT_DOUBLE_EQ(l.config->render.volume, 0);
    // The interaction latency cannot exceed the maximum latency, so 800 ms is cut to the 500 ms
    // given beside it.
    EXPECT_EQ(l.config->render.interactLatency.ticks, std::chrono::milliseconds(500));
}

TEST(XMLReaderPlayerTest, hdrDefaultsFollowTheModeOnHDRCapableProcessors)
{
    ConfigLoader l; // starts the engine, which reads the processor's features
    if (!XMLReaderPlayer::hdrCapable())
        GTEST_SKIP() << "this processor lacks AVX2 or F16C";
    // A diffuse white of 203 lies below the PQ defaults, which therefore stay at 2000 for the peak
    // and 1000 for the full frame.
    ASSERT_EQ(l.load(configDoc("<player><svgrender hdr='pq' color='rec2020' diffuseWhite='203'/></player>")), 0);
    const SVGPlayerConfig& c = *l.config;
    EXPECT_EQ(c.colorSpace, 2);
    EXPECT_TRUE(c.wideGamut);
    EXPECT_EQ(c.displayInfo.hdrMode, svg::PQ);
    EXPECT_FLOAT_EQ(c.displayInfo.maxBrightness, 2000);
    EXPECT_FLOAT_EQ(c.displayInfo.maxFullFrameBrightness, 1000);
    ASSERT_EQ(l.load(configDoc("<player><svgrender hdr='pq' diffuseWhite='3000'/></player>")), 0);
    // A diffuse white above the defaults lifts them: neither the peak nor the full frame may be
    // darker than white, so both become 3000.
    EXPECT_FLOAT_EQ(l.config->displayInfo.maxBrightness, 3000);
    EXPECT_FLOAT_EQ(l.config->displayInfo.maxFullFrameBrightness, 3000);
    ASSERT_EQ(l.load(configDoc("<player><svgrender hdr='hlg'/></player>")), 0);
    EXPECT_FLOAT_EQ(l.config->displayInfo.maxBrightness, 1000);
    // Asking for HDR does not widen the gamut by itself; that takes the color attribute.
    EXPECT_EQ(l.config->colorSpace, 0);
    EXPECT_FALSE(l.config->wideGamut);
}

// The colour word chooses the mode; every wide mode draws half-float frames, which the display's
// description says, so a document declaring that description keeps the mode.
TEST(XMLReaderPlayerTest, colourChoosesTheModeAndTheDescriptionsFrameBufferFormat)
{
    ConfigLoader l;
    if (!XMLReaderPlayer::hdrCapable())
        GTEST_SKIP() << "this processor lacks AVX2 or F16C";
    // Each wide colour word has its own number and the FP16 format. The words are matched exactly,
    // so 'Display-P3' with capitals counts as unknown and gives plain sRGB, just like a missing
    // attribute.
    const struct {
        const char* attribute;
        int32_t colorSpace;
        svg::DisplayInfo::FrameBufferFormat format;
    } cases[] = {
        {" color='rec2020'", 2, svg::DisplayInfo::FP16},     {" color='display-p3'", 1, svg::DisplayInfo::FP16},
        {" color='srgb-linear'", 3, svg::DisplayInfo::FP16}, {" color='srgb'", 0, svg::DisplayInfo::sRGB8},
        {" color='Display-P3'", 0, svg::DisplayInfo::sRGB8}, {"", 0, svg::DisplayInfo::sRGB8},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(l.load(configDoc(std::string("<player><svgrender") + k.attribute + "/></player>")), 0);
        EXPECT_EQ(l.config->colorSpace, k.colorSpace) << k.attribute;
        // wideGamut follows from the colour space alone: it is set for any number but 0.
        EXPECT_EQ(l.config->wideGamut, k.colorSpace != 0) << k.attribute;
        EXPECT_EQ(l.config->displayInfo.frameBufferFormat, k.format) << k.attribute;
    }
}

TEST(XMLReaderPlayerTest, withoutTheHDRKernelsColourAndHDRAreNotRead)
{
    // Created before the flag is changed, because starting the engine reads the processor's
    // features and would set the flag again.
    ConfigLoader l;
    bool saved = gs_bHasF16C;
    gs_bHasF16C = false;
    int rc = l.load(configDoc("<player><svgrender hdr='pq' color='rec2020' diffuseWhite='203'/></player>"));
    // Put back before the first ASSERT. That macro returns from the test on failure and would
    // leave the flag off for every later test in the process.
    gs_bHasF16C = saved;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(l.config->colorSpace, 0);
    EXPECT_FALSE(l.config->wideGamut);
    EXPECT_EQ(l.config->displayInfo.hdrMode, svg::Gamma);
    EXPECT_FLOAT_EQ(l.config->displayInfo.maxBrightness, 203) << "SDR: the white reference";
}

TEST(XMLReaderPlayerTest, smallElementsFillTheirFields)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<player><overlay xlink:href='ftp://h/o.svg'/><reporting deviceName=''/>"
                               "<multiscreen screenId='wall-2'/><info href='i.json'/><tscalibration xx='2' ty='5'/>"
                               "<interactivity allowEvents='false' sharedVarPort='1234' sharedVarPSK='s3cret'/>"
                               "<capture><video index='1' path='/dev/video0' name='cam'/><video index='0' path='/x'/>"
                               "<audio index='2' id='hw:1' name='mic'/><audio index='3'/></capture>"
                               "<video index='5' path='/dev/video5'/></player>")),
              0);
    const SVGPlayerConfig& c = *l.config;
    // An ftp address is refused for the overlay, while the https one at the end of the test is
    // taken.
    EXPECT_TRUE(c.overlay.isEmpty());
    EXPECT_EQ(c.render.deviceName, QOVSerial::ms_strSerialNumber);
    EXPECT_EQ(c.render.screenId, "wall-2");
    EXPECT_EQ(c.render.info, "i.json");
    // The two attributes given replace the first and last numbers of an identity transform; the
    // four not given keep 0, 0, 1 and 0.
    EXPECT_EQ(c.touchCalibration, (std::array<float, 6>{2, 0, 0, 1, 0, 5}));
    EXPECT_FALSE(c.render.allowEvents);
    EXPECT_EQ(c.render.sharedVarPort, 1234);
    EXPECT_EQ(c.render.sharedVarPSK, "s3cret");
    // Of the video entries only 'cam' remains. The one with index 0 and no name is left out, and
    // the video element outside the capture section is not a capture device at all.
    ASSERT_EQ(c.videoCaptureDevices.size(), 1u);
    EXPECT_EQ(c.videoCaptureDevices[0].name, "cam");
    // The audio entry that has nothing but an index is dropped.
    ASSERT_EQ(c.audioCaptureDevices.size(), 1u);
    EXPECT_EQ(c.audioCaptureDevices[0].id, "hw:1");
    ASSERT_EQ(l.load(configDoc("<player><overlay xlink:href='https://h/o.svg'/></player>")), 0);
    EXPECT_EQ(l.config->overlay.toString(), "https://h/o.svg");
}

TEST(XMLReaderPlayerTest, muteReachesTheMediaOfTheEngine)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<player><svglib mute='true'/></player>")), 0);
    EXPECT_TRUE(EngineSwitches::ms_bAudioMute);
    // The switch is held twice, once for the player and once for the media classes, and the
    // setting has to reach both.
    EXPECT_TRUE(svg::MediaPlayer::ms_bAudioMute);
    // Checks the way back as well. The flag is static, so without this load the media of later
    // tests would stay muted.
    ASSERT_EQ(l.load(configDoc("<player><svglib mute='false'/></player>")), 0);
    EXPECT_FALSE(svg::MediaPlayer::ms_bAudioMute);
}

TEST(XMLReaderPlayerTest, engineSwitchesReachTheEngine)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<player><svglib cache='false' cachegroup='on' timestamp='on' fps='on' "
                               "parallelDecoding='none'/></player>")),
              0);
    EXPECT_FALSE(svg::SVG::ms_bEnableCaching);
    EXPECT_TRUE(svg::SVG::ms_bDebugCacheGroups);
    EXPECT_TRUE(svg::SVG::ms_bShowTimestamp);
    EXPECT_TRUE(svg::SVG::ms_bShowFPS);
    EXPECT_EQ(svg::SVG::ms_eParallelDecoding, 0);
    // Turns every switch the other way. This shows that the attributes are read both ways and does
    // not leave the debug displays on for later tests, as these are statics.
    ASSERT_EQ(l.load(configDoc("<player><svglib cache='true' cachegroup='off' timestamp='off' fps='off' "
                               "parallelDecoding='auto'/></player>")),
              0);
    EXPECT_TRUE(svg::SVG::ms_bEnableCaching);
    EXPECT_FALSE(svg::SVG::ms_bDebugCacheGroups);
    EXPECT_FALSE(svg::SVG::ms_bShowTimestamp);
    EXPECT_FALSE(svg::SVG::ms_bShowFPS);
    EXPECT_EQ(svg::SVG::ms_eParallelDecoding, 1);
}

TEST(XMLReaderPlayerTest, echoCancellationReachesTheBrowserEngine)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc("<player><svglib echoCancellation='true'/></player>")), 0);
    EXPECT_TRUE(EngineSwitches::ms_bEnableEchoCancellation);
    // The player's flag and the engine's are separate statics, so both are checked.
    EXPECT_TRUE(svg::SVG::ms_bEnableEchoCancellation);
    ASSERT_EQ(l.load(configDoc("<player><svglib echoCancellation='false'/></player>")), 0);
    EXPECT_FALSE(svg::SVG::ms_bEnableEchoCancellation);
}

TEST(XMLReaderPlayerTest, pathSetsTheFoldersAndTheWorkingDirectory)
{
    ConfigLoader l;
    std::filesystem::path saved = std::filesystem::current_path();
    std::string root = l.scratch.path() + "/root/";
    // The folder has to exist before the load, which makes it the working directory.
    std::filesystem::create_directories(root);
    int rc = l.load(configDoc("<player><path root='" + root + "' server='srv/' usb='/media/stick/' "
                              "screenShot='/var/shots/s.jpg'/></player>"));
    // Read before the old directory is put back, and compared only at the end. Both steps come
    // ahead of the first ASSERT, so a failure cannot leave the process in the scratch folder.
    std::filesystem::path now = std::filesystem::current_path();
    std::filesystem::current_path(saved);
    ASSERT_EQ(rc, 0);
    const SVGPlayerConfig& c = *l.config;
    EXPECT_EQ(c.localPath.getFileName(), root);
    // A relative server path is placed under the root, while the absolute usb and screenshot paths
    // are taken as written.
    EXPECT_EQ(c.serverPath.getFileName(), root + "srv/");
    EXPECT_EQ(c.usbPath.getFileName(), "/media/stick/");
    EXPECT_EQ(c.screenshotPath.getFileName(), "/var/shots/s.jpg");
    // Compared in canonical form, since the working directory is reported with symbolic links
    // resolved and the scratch path may contain one.
    EXPECT_EQ(std::filesystem::canonical(now), std::filesystem::canonical(root));
    // The factory must follow the new folder too: a localserver address now resolves below root +
    // "srv/".
    EXPECT_EQ(l.factory->getRealURI(URI::fromString("qov://localserver/a.svg")).getFileName(), root + "srv/a.svg");
}

// ---- streaming ----

std::string streamingDoc(const std::string& body) { return "<streaming>" + body + "</streaming>"; }

// A server that passes all the checks: a valid port, and an end point with a path, a codec and a
// range of even ports in rising order. Tests use it when they need one that is kept.
const char* kGoodRTSP = "<rtsp portNumber='554'><endPoint path='/live' videoCodec='h264'>"
                        "<range startIP='239.0.0.1' endIP='239.0.0.9' startPort='5000' endPort='5010'/>"
                        "</endPoint></rtsp>";

TEST(XMLReaderStreamingTest, anRTSPServerNeedsAnEndPointWithARange)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc(""), streamingDoc(kGoodRTSP)), 0);
    ASSERT_EQ(l.config->streaming.rtsp.size(), 1u);
    EXPECT_EQ(l.config->streaming.rtsp.front().port, 554u);
    EXPECT_EQ(l.config->streaming.rtsp.front().endPoints.front().ranges.size(), 1u);

    LogCapture log("qov.config");
    ASSERT_EQ(l.load(configDoc(""), streamingDoc("<rtsp portNumber='554'><endPoint path='/live'></endPoint></rtsp>")),
              0);
    // The refusal cascades: an end point without a range is dropped, which leaves the server with
    // none, so it is dropped as well.
    EXPECT_TRUE(l.config->streaming.rtsp.empty());
    std::string t = log.text();
    size_t warn = t.find("WARN RTSP endpoint '/live'for server on port 554 ignored because is has no address range");
    size_t err = t.find("ERROR RTSP server on port 554 ignored because there is no endpoint configured");
    EXPECT_NE(warn, std::string::npos) << t;
    EXPECT_NE(err, std::string::npos) << t;
    // The order follows from that: the end point is judged first, the server after it.
    EXPECT_LT(warn, err);
}

// One invalid element and the log line it must produce. The body is placed inside a streaming
// element, and the name becomes part of the test's name.
struct MessageCase {
    const char* name;
    const char* body;
    const char* message;
};

class StreamingMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(StreamingMessageTest, anInvalidElementIsLoggedWithItsExactMessage)
{
    ConfigLoader l;
    LogCapture log("qov.config");
    // The load must still return 0, as an invalid element is skipped and reported but does not
    // make the configuration fail.
    ASSERT_EQ(l.load(configDoc(""), streamingDoc(GetParam().body)), 0);
    // Searched for within the whole log, because one body can cause several messages. A server
    // with a bad role, for instance, has no end point either.
    EXPECT_NE(log.text().find(GetParam().message), std::string::npos) << log.text();
}

// The port cases lie above 65535, the largest port number: 65536 is the first value past it.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamingMessageTest,
    ::testing::Values(
        MessageCase{"rtspPort", "<rtsp portNumber='70000'/>",
                    "ERROR RTSP server ignored because port number 70000 is invalid"},
        MessageCase{"webrtcPort", "<webrtc portNumber='65536'/>",
                    "ERROR WebRTC server ignored because port number 65536 is invalid"},
        MessageCase{"rtmpUrl", "<rtmp/>", "ERROR RTMP server ignored because the target URL is not specified"},
        MessageCase{"destination", "<iptv name='tv'><destination ip='' port='5'/></iptv>",
                    "ERROR iptv stream 'tv' invalid destination ':5' ignored"},
        MessageCase{"iptvNoDestination", "<iptv name='tv' videoCodec='h264'></iptv>",
                    "ERROR IPTV stream 'tv' ignored because it has no destination"},
        MessageCase{"iptvNoCodec", "<iptv name='tv'><destination ip='1.2.3.4' port='5'/></iptv>",
                    "ERROR IPTV stream 'tv' ignored because it has no audio or video stream"},
        MessageCase{"roleNoName", "<rtsp portNumber='554'><role/></rtsp>",
                    "ERROR RTSP role with no name ignored for RTSP server on port 554"},
        MessageCase{"roleAnonymous", "<rtsp portNumber='554'><role name='anonymous'><user login='a' password='b'/>"
                                     "</role></rtsp>",
                    "ERROR RTSP role name 'anonymous' is reserved and will be ignored for RTSP server on port 554"},
        MessageCase{"roleNoUser", "<rtsp portNumber='554' auth='basic'><role name='staff'></role></rtsp>",
                    "WARN RTSP role 'staff'for server on port 554 ignored because it has no user"},
        MessageCase{"endPointNoPath", "<rtsp portNumber='554'><endPoint/></rtsp>",
                    "ERROR RTSP endpoint with no path ignored for RTSP server on port 554"},
        MessageCase{"webrtcEndPointNoPath", "<webrtc portNumber='8080'><endPoint/></webrtc>",
                    "ERROR WebRTC endpoint with no path ignored for WebRTC server on port 8080"},
        MessageCase{"webrtcNoEndPoint", "<webrtc portNumber='8080'></webrtc>",
                    "ERROR WebRTC server on port 8080 ignored because there is no endpoint configured"},
        MessageCase{"oddRange", "<rtsp portNumber='554'><endPoint path='/p'><range startIP='a' endIP='b' "
                                "startPort='5000' endPort='5001'/></endPoint></rtsp>",
                    "ERROR invalid address range ignored for RTSP endpoint '/p' on the RTSP server on port 554"},
        MessageCase{"videoProfile", "<rtmp url='rtmp://h/x' videoCodec='h264' videoProfile='extended'/>",
                    "WARN video profile 'extended' unknown, using 'auto' instead"}),
    [](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

// A refused range leaves its end point without one, and that takes the server away too, so the
// number of servers tells whether the range was kept.
TEST(XMLReaderStreamingTest, rangesMustBeEvenOrderedPorts)
{
    struct {
        const char* start;
        const char* end;
        // Refused are an odd end (5001), a range with no width, a start of 0, an end below the
        // start, and an end of 65536, one past the highest port. Only 5000 to 5010 passes.
        bool kept;
    } cases[] = {{"5000", "5001", false}, {"5000", "5000", false}, {"5000", "5010", true}, {"0", "10", false},
                 {"5010", "5000", false}, {"65534", "65536", false}};
    for (const auto& c : cases) {
        // A new loader for every case, so nothing of one range can carry over to the next.
        ConfigLoader l;
        std::string body = std::string("<rtsp portNumber='554'><endPoint path='/p'><range startIP='a' endIP='b' "
                                       "startPort='") +
                           c.start + "' endPort='" + c.end + "'/></endPoint></rtsp>";
        ASSERT_EQ(l.load(configDoc(""), streamingDoc(body)), 0);
        EXPECT_EQ(l.config->streaming.rtsp.size(), c.kept ? 1u : 0u) << c.start << "-" << c.end;
    }
}

TEST(XMLReaderStreamingTest, rolesOnAServerWithoutAuthenticationRefuseTheEndPoint)
{
    ConfigLoader l;
    LogCapture log("qov.config");
    ASSERT_EQ(l.load(configDoc(""),
                     streamingDoc("<rtsp portNumber='554'>"
                                  "<endPoint path='/secret' roles='staff, admin'><range startIP='a' endIP='b' "
                                  "startPort='5000' endPort='5010'/></endPoint>"
                                  "<endPoint path='/open'><range startIP='a' endIP='b' startPort='5000' "
                                  "endPort='5010'/></endPoint></rtsp>")),
              0);
    std::string t = log.text();
    EXPECT_NE(t.find("ERROR roles list on RTSP endpoint '/secret' is ignored because no authentication method is "
                     "enabled on the RTSP server on port 554"),
              std::string::npos)
        << t;
    ASSERT_EQ(l.config->streaming.rtsp.size(), 1u);
    const auto& eps = l.config->streaming.rtsp.front().endPoints;
    // The end point is dropped rather than opened to everybody, since the server has no means of
    // telling who belongs to a role. The open one beside it keeps the server alive.
    ASSERT_EQ(eps.size(), 1u) << "the restricted end point is not served to anyone";
    EXPECT_EQ(eps.front().path, "/open");

    ASSERT_EQ(l.load(configDoc(""),
                     streamingDoc("<rtsp portNumber='554' auth='digest'><role name='staff'>"
                                  "<user login='u' password='p'/><user login='nopass'/></role>"
                                  "<endPoint path='/secret' roles='staff, admin'><range startIP='a' endIP='b' "
                                  "startPort='5000' endPort='5010'/></endPoint></rtsp>")),
              0);
    ASSERT_EQ(l.config->streaming.rtsp.size(), 1u);
    const auto& server = l.config->streaming.rtsp.front();
    ASSERT_EQ(server.roles.size(), 1u);
    // The user without a password is left out, but the role stays because another user remains.
    EXPECT_EQ(server.roles.front().users.size(), 1u);
    // The list is split at the comma and the space after it is removed. 'admin' stays in it
    // although the server defines no such role.
    EXPECT_EQ(server.endPoints.front().roles, (std::list<std::string>{"staff", "admin"}));
}

TEST(XMLReaderStreamingTest, streamParametersAndTheirDefaults)
{
    ConfigLoader l;
    ASSERT_EQ(l.load(configDoc(""),
                     streamingDoc("<webrtc portNumber='0'><endPoint path='/a' audioCodec='opus' authKey='k'/>"
                                  "<endPoint path='/b' audioCodec='aac' videoCodec='h264' videoProfile='main' "
                                  "keyFrameInterval='2s'/><endPoint path='/c' videoCodec='vp8' "
                                  "keyFrameInterval='indefinite'/></webrtc>"
                                  "<iptv programTableInterval='250ms' diffServ='64' videoCodec='h264'>"
                                  "<destination ip='239.1.1.1' port='1234'/></iptv>"
                                  "<iptv programTableInterval='soon' diffServ='46' audioCodec='mp2'>"
                                  "<destination ip='239.1.1.1' port='1234'/></iptv>")),
              0);
    const auto& s = l.config->streaming;
    ASSERT_EQ(s.webrtc.size(), 1u);
    // Port 0 is accepted for WebRTC and is no error, unlike the 65536 in the table above.
    EXPECT_EQ(s.webrtc.front().port, 0u);
    auto ep = s.webrtc.front().endPoints.begin();
    EXPECT_EQ(ep->params.downMix, DownMixStereo) << "opus without downMix";
    EXPECT_EQ(ep->authKey, "k");
    ++ep;
    EXPECT_EQ(ep->params.downMix, DownMixSurround) << "aac without downMix";
    EXPECT_EQ(ep->params.videoProfile, VideoProfileMain);
    EXPECT_DOUBLE_EQ(ep->params.keyFrameInterval, 2.0);
    ++ep;
    EXPECT_EQ(ep->params.videoProfile, VideoProfileAuto);
    // The fallback for 'indefinite' is half a second; the interval is kept in seconds as a
    // floating number.
    EXPECT_DOUBLE_EQ(ep->params.keyFrameInterval, 0.5);
    ASSERT_EQ(s.iptv.size(), 2u);
    EXPECT_EQ(s.iptv.front().programTableInterval, 250);
    // The DiffServ code has six bits, so 63 is the highest value. 64 does not fit and becomes -1,
    // while the 46 of the second stream is kept.
    EXPECT_EQ(s.iptv.front().diffServ, -1);
    // Kept in milliseconds; 'soon' is not a time, so the default of 500 applies.
    EXPECT_EQ(s.iptv.back().programTableInterval, 500);
    EXPECT_EQ(s.iptv.back().diffServ, 46);
}

TEST(XMLReaderStreamingTest, bothStreamingDocumentsAndTheInlineSectionAddUp)
{
    ConfigLoader l;
    const char* rtmp = "<rtmp url='rtmp://h/live' videoCodec='h264'/>";
    ASSERT_EQ(l.load(configDoc(std::string("<streaming>") + rtmp + "</streaming>"), streamingDoc(rtmp),
                     streamingDoc(rtmp)),
              0);
    // One from the inline section and one from each of the two documents. They all have the same
    // address, so equal entries are not merged.
    EXPECT_EQ(l.config->streaming.rtmp.size(), 3u);
}

TEST(XMLReaderStreamingTest, aLinkedStreamingFileThatIsMissingFailsTheLoad)
{
    ConfigLoader l;
    LogCapture log("qov.config");
    // A file the configuration links to must exist, and its absence fails the whole load. Both a
    // parse error and the streaming file error are logged.
    EXPECT_NE(l.load(configDoc("<streaming xlink:href='missing-streaming.xml'/>")), 0);
    EXPECT_NE(log.text().find("ERROR Streaming config file error in "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("ERROR Parse error: '"), std::string::npos) << log.text();
    // The missing file named by the streaming URI itself is no failure.
    EXPECT_EQ(l.load(configDoc("")), 0);
}

TEST(XMLReaderStreamingTest, aLinkedStreamingFileIsReadRelativeToTheConfiguration)
{
    ConfigLoader l;
    // Written into the folder that holds the configuration, and before the load, because the bare
    // file name in the link is resolved from there.
    l.scratch.write("linked.xml", streamingDoc(kGoodRTSP));
    ASSERT_EQ(l.load(configDoc("<streaming xlink:href='linked.xml'/>")), 0);
    EXPECT_EQ(l.config->streaming.rtsp.size(), 1u);
}

TEST(XMLReaderStreamingTest, aBrokenStreamingDocumentFailsAndSkipsTheLivePreview)
{
    ConfigLoader l;
    LogCapture log("qov.config");
    // The second document breaks off inside its first element, so the load returns -1 even though
    // the main configuration is fine.
    EXPECT_EQ(l.load(configDoc(""), "<streaming><rtmp url='x'", streamingDoc("<rtmp url='rtmp://h/x'/>")), -1);
    EXPECT_NE(log.text().find("ERROR Streaming config file error in "), std::string::npos) << log.text();
    EXPECT_TRUE(l.config->streaming.rtmp.empty() || l.config->streaming.rtmp.size() == 1u);
    // The live preview document comes after the broken one and must not add an error of its own.
    EXPECT_EQ(log.text().find("Live preview config file error"), std::string::npos);
}

} // namespace
