/*
 * Checks which part of a wall document a player shows, and what it does when the wall does not
 * list it. Most tests write a small SVG to a scratch directory, open it with a frame driver under
 * a screen id and serial number, run a frame, and then read the rectangle and error flag from the
 * root element. The serial number and the mirroring switch are static, so the fixture puts them
 * back after each test. Others ask the description for its map of outputs, parse output names on
 * their own, or count log lines. The last one serves the screen list over local HTTP and takes the
 * server away between frames.
 */
#include "device/svglib/dom/MultiScreen.h"

#include "DomTestSupport.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "utils/QOVSerial.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <chrono>
#include <thread>

namespace {

using svg::testing::DocumentFrameDriver;
using svg::testing::ScratchDir;

const std::string kNs = std::string("xmlns=\"http://www.w3.org/2000/svg\" xmlns:qov=\"") +
                        "http://www.morvanel.com/qov" + "\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

// Both the wall and the external configuration bind their prefix to this one value, so their
// prefixed names fall in the same namespace.
std::string qovNamespace()
{
    return XMLNamespaces::MORVANEL.c_str();
}

// A 400 × 200 document of four 100 × 200 columns, with a multiscreen description.
std::string wall(const std::string& multiScreenAttributes, const std::string& screens)
{
    // The viewBox equals the width and height, so screen rectangles can be read directly in
    // document units. An empty screens string leaves the description without children, for tests
    // that supply the screens through an href.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:qov=\"" + qovNamespace() +
           "\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"400\" height=\"200\" viewBox=\"0 0 400 200\">"
           "<qov:multiScreen " +
           multiScreenAttributes + ">" + screens +
           "</qov:multiScreen>"
           "<rect x=\"0\" width=\"100\" height=\"200\" fill=\"#ff0000\"/>"
           "<rect x=\"100\" width=\"100\" height=\"200\" fill=\"#00ff00\"/>"
           "<rect x=\"200\" width=\"100\" height=\"200\" fill=\"#0000ff\"/>"
           "<rect x=\"300\" width=\"100\" height=\"200\" fill=\"#ffff00\"/></svg>";
}

// One screen may list several players: SER-1 and SER-2 both show the left half.
const std::string kScreens = "<qov:screen id=\"left\" qov:players=\"SER-1, SER-2\" qov:viewBox=\"0 0 200 200\"/>"
                             "<qov:screen id=\"right\" qov:players=\"SER-3\" qov:viewBox=\"200 0 200 200\"/>";
// Here the ids themselves are the output names, and no player is given.
const std::string kOutputs =
    "<qov:screen id=\"HDMI1\" qov:viewBox=\"0 0 200 200\"/><qov:screen id=\"HDMI2\" qov:viewBox=\"200 0 200 200\" "
    "qov:orientation=\"rotateLeft\"/>";
// Entries pair a player with one of its outputs. P1.HDMI0 and P1.HDMI2x on screen c are not valid
// output names, so c belongs to P2 alone. If they counted, P1's part would reach to x = 400
// instead of 300.
const std::string kAdvanced =
    "<qov:screen id=\"a\" qov:players=\"P1.HDMI1\" qov:viewBox=\"100 0 100 200\"/>"
    "<qov:screen id=\"b\" qov:players=\"P1.HDMI2\" qov:viewBox=\"200 0 100 200\"/>"
    "<qov:screen id=\"c\" qov:players=\"P2.HDMI1, P1.HDMI0, P1.HDMI2x\" qov:viewBox=\"300 0 100 200\"/>";

class MultiScreenTest : public ::testing::Test {
protected:
    // Both are static members, so a value left behind would choose screens in tests that run later
    // in the same process.
    void TearDown() override
    {
        QOVSerial::ms_strSerialNumber = m_strSavedSerial;
        svg::MultiScreen::ms_bMirroring = false;
    }
    // Returns only whether the document opened; callers run a frame before they read the
    // rectangle. A test may call it again: the new driver replaces the old one, so pointers taken
    // from the earlier document must not be used afterwards.
    bool open(const std::string& text, const std::string& screenId, const std::string& serial)
    {
        std::string path = m_oDir.file("wall" + std::to_string(++m_nFiles) + ".svg");
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the driver opens the path.
        std::ofstream(path) << text;
        QOVSerial::ms_strSerialNumber = serial;
        m_pDriver = std::make_unique<DocumentFrameDriver>(100, 100);
        m_pDriver->root().setScreenId(screenId);
        return m_pDriver->open(path);
    }
    svg::Document* doc() { return m_pDriver->document(); }
    // Fetch it again after each open(), since it is reached through the current driver's document.
    svg::MultiScreen* description() { return doc()->root()->m_pMultiScreen; }

    // Read while the fixture is constructed, before open() can overwrite the static.
    std::string m_strSavedSerial = QOVSerial::ms_strSerialNumber;
    ScratchDir m_oDir{"multiscreen"};
    int m_nFiles = 0;
    // Declared last so that it is destroyed first, while the scratch directory still exists.
    std::unique_ptr<DocumentFrameDriver> m_pDriver;
};

struct WallCase {
    const char* name;
    std::string multiScreen; // attributes of the description
    std::string screens;
    bool mirroring;
    const char* screenId;
    const char* serial;
    // When false, the rectangle below is not read and the document's full 400 by 200 is expected.
    bool listed;
    float x, y, width, height; // the screen rectangle when listed
};

// GoogleTest prints parameters through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const WallCase& c)
{
    return os << c.name;
}

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class MultiScreenWallTest : public MultiScreenTest, public ::testing::WithParamInterface<WallCase> {};

TEST_P(MultiScreenWallTest, choosesThisScreensRectangle)
{
    const WallCase& c = GetParam();
    // Set before the frame that chooses the rectangle; TearDown clears it.
    svg::MultiScreen::ms_bMirroring = c.mirroring;
    ASSERT_TRUE(open(wall(c.multiScreen, c.screens), c.screenId, c.serial));
    m_pDriver->frame(0);
    svg::SVG* root = doc()->root();
    ASSERT_NE(description(), nullptr);
    EXPECT_EQ(root->m_bMultiScreenError, !c.listed);
    const svg::ViewBoxSpec& box = root->m_oScreenViewBox;
    if (c.listed) {
        EXPECT_FALSE(box.none);
        EXPECT_FLOAT_EQ(box.x, c.x);
        EXPECT_FLOAT_EQ(box.y, c.y);
        EXPECT_FLOAT_EQ(box.width, c.width);
        EXPECT_FLOAT_EQ(box.height, c.height);
    } else {
        // Unlisted: the document's own size, shown as the error screen.
        EXPECT_FLOAT_EQ(box.width, 400);
        EXPECT_FLOAT_EQ(box.height, 200);
    }
}

// A matching id wins over the serial number, and an unknown id such as "nope" falls back to it.
// The id "fullscreen" and mirroring both give the whole 400 by 200 without an error, although
// SER-9 is not listed. AdvancedUnion joins P1's columns 100 to 200 and 200 to 300 into x = 100,
// width 200. The case names become test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Walls, MultiScreenWallTest,
    ::testing::Values(WallCase{"SingleById", "", kScreens, false, "right", "", true, 200, 0, 200, 200},
                      WallCase{"SingleBySerial", "", kScreens, false, "", "SER-2", true, 0, 0, 200, 200},
                      WallCase{"SingleIdBeforeSerial", "", kScreens, false, "left", "SER-3", true, 0, 0, 200, 200},
                      WallCase{"SingleUnknownIdFallsToSerial", "", kScreens, false, "nope", "SER-3", true, 200, 0,
                               200, 200},
                      WallCase{"SingleUnlisted", "", kScreens, false, "", "SER-9", false, 0, 0, 0, 0},
                      WallCase{"SingleFullscreen", "", kScreens, false, "fullscreen", "SER-9", true, 0, 0, 400, 200},
                      WallCase{"Mirroring", "", kScreens, true, "", "SER-9", true, 0, 0, 400, 200},
                      WallCase{"GridById", "qov:multiOutput=\"true\"", kOutputs, false, "HDMI2", "", true, 200, 0,
                               200, 200},
                      WallCase{"AdvancedUnion", "qov:multiOutput=\"advanced\"", kAdvanced, false, "P1", "", true,
                               100, 0, 200, 200},
                      WallCase{"AdvancedBySerial", "qov:multiOutput=\"advanced\"", kAdvanced, false, "", "P2", true,
                               300, 0, 100, 200},
                      WallCase{"AdvancedUnlisted", "qov:multiOutput=\"advanced\"", kAdvanced, false, "P3", "", false,
                               0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<WallCase>& info) { return std::string(info.param.name); });

TEST_F(MultiScreenTest, givesEachOutputOfAnAdvancedWallItsRectangleRelativeToThePlayersPart)
{
    // The players entries name outputs of the player's serial number.
    ASSERT_TRUE(open(wall("qov:multiOutput=\"advanced\"", kAdvanced), "", "P1"));
    m_pDriver->frame(0);
    std::map<uint32_t, svg::ContentOutput> outputs;
    // The screen id is empty, so the serial number P1 alone picks the player. The map is keyed by
    // output number.
    ASSERT_TRUE(description()->getMultiOutputConfig(doc(), doc()->currentTime(), "", "P1", outputs));
    ASSERT_EQ(outputs.size(), 2u);
    // P1's part starts at x = 100, which is subtracted: column 100 to 200 becomes 0 to 100, and
    // 200 to 300 becomes 100 to 200. The four numbers are left, top, right and bottom edges, not a
    // width and height.
    EXPECT_EQ(outputs[1], (svg::ContentOutput{0, 0, 100, 200, svg::OrientationHorizontal}));
    EXPECT_EQ(outputs[2], (svg::ContentOutput{100, 0, 200, 200, svg::OrientationHorizontal}));
}

TEST_F(MultiScreenTest, givesEachBareOutputOfASimpleWallItsRectangleAndOrientation)
{
    ASSERT_TRUE(open(wall("qov:multiOutput=\"true\"", kOutputs), "", ""));
    m_pDriver->frame(0);
    std::map<uint32_t, svg::ContentOutput> outputs;
    ASSERT_TRUE(description()->getMultiOutputConfig(doc(), doc()->currentTime(), "", "", outputs));
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1], (svg::ContentOutput{0, 0, 200, 200, svg::OrientationHorizontal}));
    // The right edge is 200 + 200 = 400. With no player named, the rectangle stays in document
    // coordinates.
    EXPECT_EQ(outputs[2], (svg::ContentOutput{200, 0, 400, 200, svg::OrientationRotateLeft}));
    // Without multiple outputs there is no output map.
    ASSERT_TRUE(open(wall("", kOutputs), "", ""));
    m_pDriver->frame(0);
    // The map still holds two entries from the first wall, so this also shows that a refused call
    // empties it.
    EXPECT_FALSE(description()->getMultiOutputConfig(doc(), doc()->currentTime(), "", "", outputs));
    EXPECT_TRUE(outputs.empty());
}

struct OutputNameCase {
    const char* text;
    // 0 means the text names no output, which is why outputs count from 1.
    uint32_t number;
    const char* player;
};

class OutputNameTest : public ::testing::TestWithParam<OutputNameCase> {};

TEST_P(OutputNameTest, readsThePlayerAndTheOutputNumber)
{
    std::string player;
    EXPECT_EQ(svg::parseOutputName(GetParam().text, player), GetParam().number) << GetParam().text;
    // The player string is checked only for a valid name; its content after a failed parse is left
    // open.
    if (GetParam().number) {
        EXPECT_EQ(player, GetParam().player);
    }
}

// The name is split at its last dot, so "a.b.HDMI3" belongs to player "a.b". A missing number,
// trailing characters, a zero and lower case all yield 0. 4294967295 is the largest 32-bit number
// and is accepted; one more is not.
INSTANTIATE_TEST_SUITE_P(Names, OutputNameTest,
                         ::testing::Values(OutputNameCase{"P1.HDMI2", 2, "P1"}, OutputNameCase{"HDMI1", 1, ""},
                                           OutputNameCase{"a.b.HDMI3", 3, "a.b"}, OutputNameCase{"P1.HDMI0", 0, ""},
                                           OutputNameCase{"P1.HDMI2x", 0, ""}, OutputNameCase{"P1.HDMI", 0, ""},
                                           OutputNameCase{"HDMI4294967295", 4294967295u, ""},
                                           OutputNameCase{"HDMI4294967296", 0, ""}, OutputNameCase{"hdmi1", 0, ""},
                                           OutputNameCase{"", 0, ""}));

TEST_F(MultiScreenTest, showsTheErrorScreenAndWarnsOncePerMissingStreak)
{
    LogCapture log("qov.svglib.multiscreen");
    ASSERT_TRUE(open(wall("", kScreens), "", "SER-9"));
    // Three frames in a row miss the screen, yet one line is expected: the warning belongs to the
    // streak, not to the frame.
    for (int i = 0; i < 3; ++i)
        m_pDriver->frame(i * 40);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Multiscreen id not set but document is single output multiscreen document"),
              std::string::npos)
        << lines[0];
    // Black with the error picture, nothing of the document (whose corner is red).
    uint32_t corner = m_pDriver->pixel(0, 0);
    EXPECT_EQ(corner, 0xff000000u);
    EXPECT_TRUE(doc()->root()->m_bMultiScreenError);

    // A newly opened document starts its own streak, so it warns again. Neither P7 nor SER-9 is on
    // this wall, and the message must name both.
    ASSERT_TRUE(open(wall("qov:multiOutput=\"advanced\"", kAdvanced), "P7", "SER-9"));
    // Created after open(), so the line it catches has to come from one of the two frames.
    LogCapture again("qov.svglib.multiscreen");
    m_pDriver->frame(0);
    m_pDriver->frame(40);
    lines = again.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Multiscreen id 'P7' or serial number 'SER-9' not found in multi output multiscreen "
                            "document"),
              std::string::npos)
        << lines[0];
}

TEST_F(MultiScreenTest, readsScreensNamedByFragmentElsewhereInTheDocument)
{
    std::string text = wall("xlink:href=\"#bag\"", "") ;
    // The group goes in just before the closing tag, after the description that refers to it, so
    // the reference must also resolve forwards.
    text.insert(text.find("</svg>"), "<defs><g id=\"bag\">" + kScreens + "</g></defs>");
    ASSERT_TRUE(open(text, "right", ""));
    m_pDriver->frame(0);
    EXPECT_FALSE(doc()->root()->m_bMultiScreenError);
    EXPECT_FLOAT_EQ(doc()->root()->m_oScreenViewBox.x, 200);
}

// The external configuration on a local HTTP server; the server stops between two reloads.
class MultiScreenServerTest : public MultiScreenTest {
protected:
    // ASSERT_TRUE leaves by a plain return, so this helper has to stay void. The server's log goes
    // to the other scratch directory, outside the one being served.
    void startServer()
    {
        m_nPort = qovtest::freePort();
        m_oServer.start({qovtest::kPython3, "-m", "http.server", std::to_string(m_nPort), "--bind", "127.0.0.1",
                         "--directory", m_oWww.path()},
                        m_oDir.file("server.log"));
        ASSERT_TRUE(m_oServer.waitForPort(m_nPort));
    }
    void writeConfig(const std::string& screens)
    {
        // The default namespace and the prefix are bound to the same value, so a bare screen
        // element and its qov:viewBox attribute both belong to it. Each call overwrites the same
        // file, which is how a test changes the configuration.
        std::ofstream(m_oWww.file("wall.xml")) << "<screens xmlns:qov=\"" << qovNamespace() << "\" xmlns=\""
                                               << qovNamespace() << "\">" << screens << "</screens>";
    }

    ScratchDir m_oWww{"multiscreen-www"};
    // Declared after the directory it serves, so it is destroyed before that directory.
    qovtest::ChildProcess m_oServer;
    int m_nPort = 0;
};

TEST_F(MultiScreenServerTest, keepsTheLastGoodScreensWhenTheConfigurationServerGoesAway)
{
    writeConfig("<screen id=\"s1\" qov:viewBox=\"100 0 100 200\"/>");
    startServer();
    ResourceFactory::ms_strReleaseFile = m_oDir.file("no-release");
    ResourceFactoryConfig cfg;
    cfg.enable = false;                      // no disk cache
    cfg.minDuration = cfg.maxDuration = 0;   // every frame asks the server whether the file changed
    // The wall is opened through a resource of this factory rather than through open(), so the
    // caching settings above apply. The serial number is not set on this path; the screen id s1
    // makes the choice.
    auto factory = std::make_unique<ResourceFactory>(&cfg, "test");
    std::string path = m_oDir.file("wall.svg");
    std::ofstream(path) << wall("xlink:href=\"http://127.0.0.1:" + std::to_string(m_nPort) + "/wall.xml\"", "");
    ResourceOptions options;
    ResAcPtr resource = factory->newResAc(URI::fromFileName(path), URI(), -1, options);
    ASSERT_TRUE(resource->get(ResAc::GET_DEFAULT));
    m_pDriver = std::make_unique<DocumentFrameDriver>(100, 100);
    m_pDriver->root().setScreenId("s1");
    ASSERT_TRUE(m_pDriver->open(resource));
    m_pDriver->frame(0);
    // Stops here if the first load failed, since all that follows compares with a configuration
    // that was read.
    ASSERT_FALSE(doc()->root()->m_bMultiScreenError);
    EXPECT_FLOAT_EQ(doc()->root()->m_oScreenViewBox.x, 100);
    ASSERT_NE(description()->configDocument(), nullptr);

    // A changed configuration is read again while the server is there.
    writeConfig("<screen id=\"s1\" qov:viewBox=\"300 0 100 200\"/>");
    // The server dates files to the second: make the change visible at once.
    std::filesystem::last_write_time(m_oWww.file("wall.xml"),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    // Polls for up to 40 rounds of 50 ms, about two seconds, and ends as soon as the new rectangle
    // shows. The check after the loop reports a timeout.
    for (int i = 1; i <= 40 && doc()->root()->m_oScreenViewBox.x != 300; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_pDriver->frame(i * 40);
    }
    EXPECT_FLOAT_EQ(doc()->root()->m_oScreenViewBox.x, 300);

    // The server goes away; the next check fails and the wall keeps its screens, logged once.
    LogCapture log("qov.svglib.multiscreen");
    m_oServer.stop();
    // Comparing this pointer later shows that the very same configuration document was kept, not
    // an equal one loaded again.
    svg::XMLDocument* before = description()->configDocument();
    // Each matching line adds 1, because the comparison converts to 0 or 1.
    auto failures = [&] {
        int n = 0;
        for (const std::string& line : log.lines())
            n += line.find("not loaded") != std::string::npos;
        return n;
    };
    // The check runs beside the frames: a later frame takes its failure in.
    int i = 50;
    // Counting from 50 puts the first frame at 2000 ms, past the earlier loop's latest possible
    // 1600, so document time never runs backwards.
    for (; i <= 90 && failures() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_pDriver->frame(i * 40);
    }
    // Runs five more frames with the server still gone. The limit is fixed once, from the first
    // index not yet used, and the failure count must stay at 1 through these frames.
    for (const int last = i + 4; i <= last; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_pDriver->frame(i * 40);
    }
    EXPECT_EQ(description()->configDocument(), before);
    EXPECT_EQ(failures(), 1);
    EXPECT_FALSE(doc()->root()->m_bMultiScreenError);
    EXPECT_FLOAT_EQ(doc()->root()->m_oScreenViewBox.x, 300);
    // The driver is a fixture member and would outlive the local factory, so it is released first.
    m_pDriver.reset();
    factory.reset();
}

} // namespace
