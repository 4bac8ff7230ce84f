/*
 * Checks the overlays drawn over a document: the information panel, an alert document and the safe
 * mode box. The first tests call the renderer's static text builders and either compare the
 * strings or parse them with libxml2 to prove they are well formed. The OverlayRig tests start and
 * stop overlays on a renderer with a test chain and clock, then look at the overlay pointers, the
 * log or the pixels. The last fixture builds the panel from a real interface, in a child process
 * inside its own network namespace, and skips where the machine does not allow that.
 */
#include "RenderTestSupport.h"
#include "device/svglib/dom/Document.h"
#include "device/svgrender/SVGDisplay.h"
#include "utils/QOVSerial.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

using namespace svgrendertest;

namespace {

// The element names of a well-formed document, in document order; empty when it is not.
std::vector<std::string> elementNames(const std::string& text)
{
    std::vector<std::string> names;
    // NONET keeps libxml2 from fetching anything over the network. The other two flags silence its
    // messages, so a malformed text shows up just as an empty list.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "overlay.svg", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return names;
    // Siblings are handled by the loop and children by recursion, which gives document order. It
    // is a std::function because a plain lambda cannot call itself by name.
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr n) {
        for (; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE) {
                names.push_back(reinterpret_cast<const char*>(n->name));
                walk(n->children);
            }
    };
    walk(xmlDocGetRootElement(doc));
    // The names were copied into strings, so they outlive the tree freed here.
    xmlFreeDoc(doc);
    return names;
}

TEST(SVGRenderOverlayTest, escapesXMLSpecialCharacters)
{
    // All five XML special characters are covered, both quotes included because values also land
    // in attributes. The UTF-8 bytes of é and € must come through unchanged.
    struct {
        const char *in, *out;
    } cases[] = {{"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
                 {"plain text", "plain text"},
                 {"\"q\" >", "&quot;q&quot; &gt;"},
                 {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
                 {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(SVGRender::escapeXML(c.in), c.out) << c.in;
}

SVGRender::InfoPanel panel()
{
    // linkUp keeps its default here, and with it the full panel with both address rows is
    // expected. The link-down test clears it explicitly.
    SVGRender::InfoPanel p;
    p.firmware = "3.2.1";
    p.ipv4 = "192.168.1.10";
    p.ipv6 = "[fe80::1]";
    p.mac = "00:16:3e:0a:0b:0c";
    p.serial = "SN123";
    p.hostName = "player1";
    p.screenId = "lobby";
    p.ethernet = true;
    return p;
}

TEST(SVGRenderOverlayTest, writesTheInformationPanelByteForByte)
{
    // Labels and values are two separate text areas that match up by line alone: seven entries and
    // six breaks in each. The fade starts at 29 and lasts 1, so it ends together with the
    // document's dur of 30, as does the bar shrinking from 1152 to 0.
    const std::string want =
        "<?xml version='1.0' encoding='UTF-8'?><svg xmlns='http://www.w3.org/2000/svg' dur='30' viewBox='0 0 1280 "
        "720' viewport-fill='none'>\n"
        "<g transform='translate(32, 384)' text-align='start' font-family='DejaVu Sans' font-size='35' "
        "fill='#bfbfbf'>\n"
        "<rect width='1216' height='312' fill='blue' fill-opacity='0.7' stroke='black' stroke-width='5' />\n"
        "<textArea height='272' width='540' transform='translate(32, 8)' xml:space='preserve'>Firmware:<tbreak/>IP:"
        "<tbreak/>IPv6:<tbreak/>MAC:<tbreak/>Serial:<tbreak/>Hostname:<tbreak/>Screen ID:</textArea>\n"
        "<textArea height='272' width='1900' transform='translate(224, 8)' xml:space='preserve'>3.2.1<tbreak/>"
        "192.168.1.10<tbreak/>[fe80::1]<tbreak/>00:16:3e:0a:0b:0c<tbreak/>SN123<tbreak/>player1.local<tbreak/>lobby"
        "</textArea>\n"
        "<rect width='1152' height='8' transform='translate(32, 292)' fill='#bfbfbf'>\n"
        "<animate attributeName='width' values='1152;0' begin='0' dur='30' fill='freeze'/></rect>\n"
        "<animate attributeName='opacity' values='1;0' begin='29' dur='1' fill='freeze'/></g>\n"
        "</svg>";
    EXPECT_EQ(SVGRender::infoPanelText(panel()), want);
}

TEST(SVGRenderOverlayTest, panelWithTheLinkDownListsWhatIsLeft)
{
    // With the link down the IP and IPv6 rows go from both columns. An empty MAC drops its row,
    // and so does a screen ID that is empty or "[not defined]". The closing message is a label
    // without a value, so the left column is one entry longer than the right.
    struct {
        bool ethernet;
        const char* mac;
        const char* screen;
        const char *labels, *values;
    } cases[] = {
        {true, "00:16:3e:0a:0b:0c", "lobby",
         "Firmware:<tbreak/>MAC:<tbreak/>Serial:<tbreak/>Hostname:<tbreak/>Screen ID:<tbreak/>Network cable "
         "disconnected</textArea>",
         "3.2.1<tbreak/>00:16:3e:0a:0b:0c<tbreak/>SN123<tbreak/>player1.local<tbreak/>lobby</textArea>"},
        {false, "", "[not defined]", "Firmware:<tbreak/>Serial:<tbreak/>Hostname:<tbreak/>Link down</textArea>",
         "3.2.1<tbreak/>SN123<tbreak/>player1.local</textArea>"},
        {false, "", "", "Firmware:<tbreak/>Serial:<tbreak/>Hostname:<tbreak/>Link down</textArea>",
         "3.2.1<tbreak/>SN123<tbreak/>player1.local</textArea>"},
    };
    for (const auto& c : cases) {
        SVGRender::InfoPanel p = panel();
        p.linkUp = false;
        p.ethernet = c.ethernet;
        p.mac = c.mac;
        p.screenId = c.screen;
        const std::string text = SVGRender::infoPanelText(p);
        // The searched text runs from the start of the text area to its closing tag, so an extra
        // or missing row in a column fails the test.
        EXPECT_NE(text.find(std::string("xml:space='preserve'>") + c.labels), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("xml:space='preserve'>") + c.values), std::string::npos) << text;
        EXPECT_FALSE(elementNames(text).empty());
    }
}

TEST(SVGRenderOverlayTest, panelValuesCannotAddMarkup)
{
    // Each value tries a different way out: closing the text area, ending an attribute quote,
    // bringing a ready-made entity and adding a line break of its own.
    SVGRender::InfoPanel p = panel();
    p.screenId = "</textArea><script>x</script>";
    p.hostName = "h'><a href='x";
    p.serial = "&amp;";
    p.firmware = "<tbreak/>";
    const std::string text = SVGRender::infoPanelText(p);
    auto names = elementNames(text);
    // Malformed text gives an empty list, with which the zero counts below would pass for the
    // wrong reason.
    ASSERT_FALSE(names.empty()) << text;
    EXPECT_EQ(std::count(names.begin(), names.end(), "script"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a"), 0);
    // Seven rows need six breaks a column, 12 in all; an unescaped firmware value would make it
    // 13.
    EXPECT_EQ(std::count(names.begin(), names.end(), "tbreak"), 12); // the six breaks of each column only
    EXPECT_NE(text.find("&lt;/textArea&gt;&lt;script&gt;x&lt;/script&gt;</textArea>"), std::string::npos);
}

TEST(SVGRenderOverlayTest, alertDocumentIsWellFormedWithAQuery)
{
    // The query holds a bare ampersand, which is not allowed in an XML attribute; the link must
    // carry it as an entity for the document to parse.
    const std::string text = SVGRender::alertOverlayText("http://alerts.example/a.svg?a=1&b=2", 1920, 1080);
    EXPECT_EQ(elementNames(text), (std::vector<std::string>{"svg", "animation"})) << text;
    EXPECT_NE(text.find("xlink:href='http://alerts.example/a.svg?a=1&amp;b=2'"), std::string::npos);
    EXPECT_NE(text.find("viewBox='0 0 1920 1080'"), std::string::npos);
    EXPECT_NE(text.find("width='1920' height='1080'"), std::string::npos);
}

TEST(SVGRenderOverlayTest, safeModeDocumentIsWellFormed)
{
    // The list is flat, so this fixes the elements and their order but not how they nest.
    EXPECT_EQ(elementNames(SVGRender::safemodeOverlayText()),
              (std::vector<std::string>{"svg", "g", "animateTransform", "rect", "textArea"}));
}

const char* const kWhite = "white";

class OverlayRig : public ::testing::Test {
protected:
    // A plain function pointer takes only lambdas without captures; settings that depend on the
    // rig, such as a scratch path, have to go through setConfig afterwards. The ASSERT leaves just
    // this helper, so the calling test runs on after a failure.
    void make(uint32_t w, uint32_t h, void (*adjust)(SVGRenderConfig&) = nullptr)
    {
        rig = std::make_unique<RenderRig>(3, FrameDuration(1, 50), w, h, adjust);
        ASSERT_EQ(rig->open(filledDocument(w, h, kWhite)), 0);
    }
    std::vector<uint32_t> picture()
    {
        std::vector<uint32_t> px;
        for (uint32_t y = 0; y < rig->chain.height; ++y)
            for (uint32_t x = 0; x < rig->chain.width; ++x)
                px.push_back(rig->chain.pixel(x, y));
        return px;
    }
    std::unique_ptr<RenderRig> rig;
};

TEST_F(OverlayRig, twoPressesWithinASecondGiveOnePanelAndALaterPressARestart)
{
    make(64, 36);
    const int64_t t0 = 1700000000LL * 1000000000;
    rig->render->startOverlay(svg::UTCClockValue(t0));
    ASSERT_NE(rig->render->infoOverlay(), nullptr);
    svg::Document* first = rig->render->infoOverlay();
    // Half a second after the first press: the same document and the first start time must remain.
    rig->render->startOverlay(svg::UTCClockValue(t0 + 500000000));
    EXPECT_EQ(rig->render->infoOverlay(), first);
    EXPECT_EQ(rig->render->infoOverlayStart(), t0);
    rig->render->startOverlay(svg::UTCClockValue(t0 + 10000000000LL));
    // The pointer is not compared with the first one, since a new document may be given the
    // address of a freed one. The start time proves the restart.
    ASSERT_NE(rig->render->infoOverlay(), nullptr);
    EXPECT_EQ(rig->render->infoOverlayStart(), t0 + 10000000000LL);
}

TEST_F(OverlayRig, panelShowsOnTheNextFrameAndIsGoneAfterThirtySeconds)
{
    make(128, 72);
    ASSERT_TRUE(rig->frames(1));
    const auto content = picture();
    rig->render->postSysEvent();
    ASSERT_TRUE(rig->frames(1));
    ASSERT_NE(rig->render->infoOverlay(), nullptr);
    EXPECT_NE(picture(), content);
    // 31 s takes the clock past the panel's 30 s. The document below is plain white and static, so
    // the picture must equal the earlier one exactly.
    rig->clock.t += 31000000000LL;
    ASSERT_TRUE(rig->frames(2));
    EXPECT_EQ(rig->render->infoOverlay(), nullptr);
    EXPECT_EQ(picture(), content);
}

TEST_F(OverlayRig, aConfiguredDocumentThatCannotBeFetchedShowsNothing)
{
    make(64, 36, [](SVGRenderConfig& c) { c.info = "file:///nonexistent/overlay.svg"; });
    rig->render->startOverlay(svg::UTCClockValue(1700000000LL * 1000000000));
    // The built-in panel does not step in for a configured document that fails to load.
    EXPECT_EQ(rig->render->infoOverlay(), nullptr);
}

TEST_F(OverlayRig, aConfiguredDocumentOfIndefiniteDurationStaysUntilTheClockGoesBack)
{
    make(64, 36);
    const std::string path = rig->scratch.write(
        "overlay.svg", "<svg xmlns='http://www.w3.org/2000/svg' dur='indefinite' viewBox='0 0 64 36'>"
                       "<rect width='10' height='10' fill='red'/></svg>");
    SVGRenderConfig config = rig->render->config();
    config.info = "file://" + path;
    rig->render->setConfig(config, false);
    const int64_t t0 = 1700000000LL * 1000000000;
    rig->render->startOverlay(svg::UTCClockValue(t0));
    ASSERT_NE(rig->render->infoOverlay(), nullptr);
    // The overlay is drawn directly into a buffer from the chain, so the test can choose the time
    // without running the frame loop.
    auto buffer = rig->chain.getBuffer();
    ASSERT_TRUE(buffer && buffer->paintCtx);
    rig->render->renderOverlay(svg::UTCClockValue(t0 + 3600000000000LL), buffer->paintCtx.get());
    EXPECT_NE(rig->render->infoOverlay(), nullptr);
    // One nanosecond before the overlay's start is enough to end it, while an hour after it was
    // not.
    rig->render->renderOverlay(svg::UTCClockValue(t0 - 1), buffer->paintCtx.get());
    EXPECT_EQ(rig->render->infoOverlay(), nullptr);
}

TEST_F(OverlayRig, rotatedAlertSwapsTheViewportAndStopping)
{
    make(192, 108);
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::Render));
    // The output is 1920x1080, but a quarter turn makes the alert's viewport 1080x1920, which the
    // log line reports.
    rig->render->setDim(1920, 1080, 0, 0, AspectOther, 0, "rotateRight", 0, 0);
    ASSERT_EQ(rig->open(filledDocument(1080, 1920, kWhite)), 0);
    rig->render->startAlertOverlay(svg::UTCClockValue(1), URI::fromData(filledDocument(8, 8, "red"), "image/svg+xml"));
    EXPECT_NE(rig->render->alertOverlay(), nullptr);
    EXPECT_NE(log.text().find("with viewport 1080x1920"), std::string::npos) << log.text();
    rig->render->stopAlertOverlay();
    EXPECT_EQ(rig->render->alertOverlay(), nullptr);
    // A second stop, with no alert left, must be accepted.
    rig->render->stopAlertOverlay();
}

// The first column of the box's blue fill on a row inside it.
int boxLeft(RenderRig& rig, uint32_t y)
{
    for (uint32_t x = 0; x < rig.chain.width; ++x) {
        uint32_t p = rig.chain.pixel(x, y);
        // Pixels are 0xRRGGBB. Pure blue 0x0000ff passes; the white document fails on its red of
        // 0xff and black fails on its blue of 0. With no match the result is -1, which fails the
        // range checks of the caller.
        if ((p & 0xff) > 0xc0 && ((p >> 16) & 0xff) < 0xa0)
            return static_cast<int>(x);
    }
    return -1;
}

TEST_F(OverlayRig, safeModeBoxDriftsAlongTheBottom)
{
    make(1280, 720);
    rig->render->startSafemodeOverlay();
    svg::Document* box = rig->render->safemodeOverlay();
    ASSERT_NE(box, nullptr);
    rig->render->startSafemodeOverlay();
    EXPECT_EQ(rig->render->safemodeOverlay(), box);
    ASSERT_TRUE(rig->frames(1));
    int at0 = boxLeft(*rig, 670);
    EXPECT_GE(at0, 1060);
    EXPECT_LE(at0, 1066);
    auto c = rig->render->clocks();
    // Only the document time jumps, to 300 s; the frame times stay as they were. The box must
    // therefore move with document time: from about 1063 to about 933, some 130 pixels to the
    // left.
    rig->render->setClocks(c.frameTime, c.nextFrameTime, 300000000000LL, c.loopStart);
    ASSERT_TRUE(rig->frames(1));
    int at300 = boxLeft(*rig, 670);
    EXPECT_GE(at300, 930);
    EXPECT_LE(at300, 936);
}

// The panel from the device data of a network namespace of the test's own: eth0, one end of
// a veth pair, whose link follows the other end. Nothing outside the namespace is touched.
class OverlayNamespace : public OverlayRig {
protected:
    // The arguments go through a shell, so they may hold a pipe. The redirection and the exit
    // status then belong to the last command, which lets waitForState test the result of grep.
    static bool ip(const std::string& args) { return system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0; }
    // The kernel sets a link's operational state (what IFF_RUNNING reports) some time after the
    // change, from its own work queue: waits until eth0's state is `state` ("UP", "LOWERLAYERDOWN").
    bool waitForState(const std::string& state)
    {
        // The steady clock keeps the 20 s limit independent of changes to the wall clock.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ip("-n " + m_ns + " -o link show dev eth0 | grep -q 'state " + state + " '")) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make a network namespace";
        // The process id keeps the namespaces of test runs at the same time apart.
        m_ns = "qovoverlay" + std::to_string(getpid());
        if (!ip("netns add " + m_ns))
            GTEST_SKIP() << "cannot make a network namespace here (ip netns add failed)";
        // Set as soon as the namespace exists, because TearDown also runs after a skip or failure
        // further down and must then delete it.
        m_made = true;
        const std::string n = "-n " + m_ns + " ";
        // The chain stops at the first command that fails. Address generation is turned off before
        // the link comes up, so fe80::1 is the one link-local address, and nodad makes it usable
        // without waiting for duplicate detection.
        bool ok =
            ip(n + "link add eth0 address 00:16:3e:0a:0b:0c type veth peer name peer0 address 00:16:3e:0a:0b:0d") &&
            ip(n + "link set dev eth0 addrgenmode none") && ip(n + "link set dev peer0 addrgenmode none") &&
            ip(n + "addr add 192.168.1.10/24 dev eth0") && ip(n + "addr add fe80::1/64 dev eth0 nodad") &&
            ip(n + "link set dev eth0 up") && ip(n + "link set dev peer0 up");
        if (!ok)
            GTEST_SKIP() << "cannot make a veth pair in the namespace";
        ASSERT_TRUE(waitForState("UP")) << "eth0 never came up";
        make(64, 36, [](SVGRenderConfig& c) { c.screenId = "lobby"; });
    }
    void TearDown() override
    {
        rig.reset();
        if (m_made)
            ip("netns del " + m_ns);
    }
    // The panel text built in a child inside the namespace (with its own sysfs); "" on failure.
    std::string panelInNamespace()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return "";
        // The namespace and mount changes are made in a child, so the test process keeps its own
        // network and /sys.
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int nsfd = open(("/var/run/netns/" + m_ns).c_str(), O_RDONLY);
            // The order matters. A sysfs mount shows the devices of the network namespace it is
            // mounted from, so setns comes first. The mount namespace is then made private to the
            // child and its mounts slaves, so that unmounting /sys does not spread to the host.
            // Exit code 2 is kept for a failure in these steps.
            if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0 || unshare(CLONE_NEWNS) != 0 ||
                mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 || umount2("/sys", MNT_DETACH) != 0 ||
                mount(m_ns.c_str(), "/sys", "sysfs", 0, nullptr) != 0)
                _exit(2);
            // Changes the child's copy of the variable; the parent's value stays.
            QOVSerial::ms_strActiveNetIface = "eth0";
            // The leading OK line tells a finished panel from a child that died before writing.
            std::string text = "OK\n" + SVGRender::infoPanelText(rig->render->collectInfoPanel());
            ssize_t w = write(fds[1], text.data(), text.size());
            _exit(w == static_cast<ssize_t>(text.size()) ? 0 : 3);
        }
        // While the parent holds a write end open, read would never report the end of the data.
        close(fds[1]);
        std::string text;
        char buf[4096];
        for (;;) {
            struct pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0)
                break; // bounded: a stuck child fails the test instead of hanging it
            ssize_t r = read(fds[0], buf, sizeof buf);
            if (r <= 0)
                break;
            text.append(buf, static_cast<size_t>(r));
        }
        close(fds[0]);
        int status = 0;
        // After a failed fork pid is -1, and kill with -1 would signal every process it may reach.
        // After a normal exit the kill has no effect, and waitpid still collects the exit code.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        m_bCannotEnter = WIFEXITED(status) && WEXITSTATUS(status) == 2;
        return text.rfind("OK\n", 0) == 0 ? text.substr(3) : "";
    }
    std::string m_ns;
    bool m_made = false;
    bool m_bCannotEnter = false; // the child could not enter the namespace with a sysfs of its own
};

TEST_F(OverlayNamespace, panelFollowsTheLinkOfTheActiveInterface)
{
    std::string up = panelInNamespace();
    // Can be tested only after the first call, which sets the flag. From here on an empty text is
    // a failure, not a reason to skip.
    if (m_bCannotEnter)
        GTEST_SKIP() << "cannot enter the network namespace with a sysfs of its own here";
    ASSERT_FALSE(up.empty()) << "child failed";
    EXPECT_NE(up.find("IP:<tbreak/>IPv6:<tbreak/>MAC:"), std::string::npos) << up;
    EXPECT_NE(up.find("<tbreak/>192.168.1.10<tbreak/>[fe80::1]<tbreak/>00:16:3e:0a:0b:0c<tbreak/>"), std::string::npos)
        << up;
    EXPECT_NE(up.find("<tbreak/>Screen ID:</textArea>"), std::string::npos);
    // Taking the peer down removes the carrier from eth0, which itself stays set up.
    ASSERT_TRUE(ip("-n " + m_ns + " link set dev peer0 down"));
    ASSERT_TRUE(waitForState("LOWERLAYERDOWN")) << "eth0 kept its link";
    std::string down = panelInNamespace();
    ASSERT_FALSE(down.empty()) << "child failed";
    EXPECT_NE(down.find("Firmware:<tbreak/>MAC:<tbreak/>Serial:<tbreak/>Hostname:<tbreak/>Screen ID:<tbreak/>"
                        "Network cable disconnected</textArea>"),
              std::string::npos)
        << down;
    // The IPv4 address is still configured on eth0, so it is the link state that must keep it off
    // the panel.
    EXPECT_EQ(down.find("192.168.1.10"), std::string::npos);
}

} // namespace
