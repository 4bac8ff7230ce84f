// The engine itself: its command line, the proxy text, refusals when it cannot run a browser
// safely, the bounds on a browser that never answers, and the sandbox of the real browser.
#include "ChromiumEngineFixture.h"

#include "device/svglib/web/chromium/internal/SVGAppAndBrowserProcess.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <gmock/gmock.h>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace svg::chromiumtest {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

TEST(WebKitChromiumUnitTest, theCommandLineKeepsTheBrowserHeadlessOnThePipeAndOffTheNetwork)
{
    std::vector<std::string> off = SVGAppAndBrowserProcess::commandLine("/p", "/p/chromium.log", false, false);
    std::vector<std::string> on = SVGAppAndBrowserProcess::commandLine("/p", "/p/chromium.log", true, false);
    for (const char* s : {"--headless", "--remote-debugging-pipe", "--user-data-dir=/p", "--enable-logging",
                          "--log-file=/p/chromium.log", "--no-first-run", "--no-default-browser-check",
                          "--disable-background-networking", "--disable-component-update",
                          "--autoplay-policy=no-user-gesture-required", "--disable-gpu-process-crash-limit",
                          "--disable-features=HttpsUpgrades,WebUIOmniboxPopup,WebUIOmniboxAimPopup"})
        EXPECT_THAT(off, Contains(std::string(s)));
    EXPECT_EQ(on.size(), off.size() + 1);
    EXPECT_THAT(off, Not(Contains(std::string("--enable-audio-capture-processing"))));
    EXPECT_THAT(on, Contains(std::string("--enable-audio-capture-processing")));
    for (const std::vector<std::string>* line : {&off, &on})
        for (const std::string& s : *line) {
            EXPECT_EQ(s.find("no-sandbox"), std::string::npos);
            EXPECT_EQ(s.find("remote-debugging-port"), std::string::npos);
            EXPECT_EQ(s.find("use-fake-ui-for-media-stream"), std::string::npos);
        }
    std::vector<std::string> gpu = SVGAppAndBrowserProcess::commandLine("/p", "/l", false, true);
    EXPECT_THAT(gpu, Contains(std::string("--use-angle=gles-egl")));
    EXPECT_THAT(off, Not(Contains(std::string("--use-angle=gles-egl"))));
}

TEST(WebKitChromiumUnitTest, theEnvironmentNamesNoBusAndNoSecret)
{
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "k", 1);
    std::vector<std::string> env = SVGAppAndBrowserProcess::environment("/prof");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("AWS_SECRET_ACCESS_KEY");
    EXPECT_THAT(env, Contains(std::string("HOME=/prof")));
    for (const std::string& e : env) {
        EXPECT_EQ(e.find("DBUS"), std::string::npos) << e;
        EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
    }
}

TEST(WebKitChromiumUnitTest, theProxyTextLosesOneTrailingSlash)
{
    EXPECT_EQ(WebKitChromium::proxyText("http://proxy:3128/"), "http://proxy:3128");
    EXPECT_EQ(WebKitChromium::proxyText("http://proxy:3128"), "http://proxy:3128");
    EXPECT_EQ(WebKitChromium::proxyText("http://p//"), "http://p/");
    EXPECT_EQ(WebKitChromium::proxyText(""), "");
}

TEST(WebKitChromiumUnitTest, theSandboxNeedsUserNamespaces)
{
    char dir[] = "/tmp/qov-userns-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string zero = std::string(dir) + "/zero", many = std::string(dir) + "/many";
    qovtest::writeFile(zero, "0\n");
    qovtest::writeFile(many, "96337\n");
    EXPECT_FALSE(SVGAppAndBrowserProcess::sandboxAvailable(zero));
    EXPECT_EQ(SVGAppAndBrowserProcess::sandboxAvailable(many),
              qovtest::fileText("/proc/sys/kernel/unprivileged_userns_clone").find('0') != 0);
    qovtest::removeTree(dir);
}

// Settings of one test, restored after it.
class EngineSettings {
public:
    EngineSettings() : m_path(WebKitChromium::ms_strBrowserPath), m_ns(WebKitChromium::ms_strUserNamespacesFile),
        m_start(WebKitChromium::ms_nStartBoundMs), m_view(WebKitChromium::ms_nViewBoundMs), m_initial(qovInitialDir())
    {
    }
    ~EngineSettings()
    {
        WebKitChromium::ms_strBrowserPath = m_path;
        WebKitChromium::ms_strUserNamespacesFile = m_ns;
        WebKitChromium::ms_nStartBoundMs = m_start;
        WebKitChromium::ms_nViewBoundMs = m_view;
        qovInitPaths("telvora", m_initial.substr(0, m_initial.size() - 1));
    }

private:
    std::string m_path, m_ns;
    int m_start, m_view;
    std::string m_initial;
};

class WebKitChromiumTest : public ChromiumFixture {
protected:
    // An executable script in the scratch folder, readable by the browser's user.
    std::string script(const std::string& name, const std::string& text)
    {
        const std::string path = world().scratch() + "/" + name;
        qovtest::writeFile(path, text);
        chmod(path.c_str(), 0755);
        return path;
    }
    EngineSettings m_oSettings;
};

TEST_F(WebKitChromiumTest, aWebFolderThatDoesNotResolveMakesNoViewAndNeverWaits)
{
    qovInitPaths("telvora", "/nonexistent/qov-initial");
    // A wait for a browser would last the whole start-up bound.
    WebKitChromium::ms_nStartBoundMs = kPatienceMs;
    WebKitChromium engine(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.createWebView(nullptr, URI(), false), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kPatienceMs));
    EXPECT_FALSE(engine.eraseCookie("http://a/", "", "n"));
    EXPECT_FALSE(engine.clearAllCookies());
}

TEST_F(WebKitChromiumTest, withUserNamespacesOffNoBrowserIsStarted)
{
    const std::string off = world().scratch() + "/userns-off";
    qovtest::writeFile(off, "0\n");
    WebKitChromium::ms_strUserNamespacesFile = off;
    WebKitChromium engine(nullptr);
    EXPECT_EQ(engine.createWebView(nullptr, URI(), false), nullptr);
    EXPECT_EQ(engine.browserPid(), 0);
}

TEST_F(WebKitChromiumTest, aBrowserThatNeverAnswersHoldsNoCallPastItsBound)
{
    // Each start of the child is marked with its process id; the child outlives every bound of
    // the test, so that a call waiting for its answer or its end would last longer than those.
    const std::string marks = world().scratch() + "/silent-marks";
    mkdir(marks.c_str(), 0777);
    chmod(marks.c_str(), 0777); // the browser's user marks its start there when the tests run as root
    const std::string starts = marks + "/starts";
    const int lifeSeconds = 2 * kPatienceMs / 1000;
    WebKitChromium::ms_strBrowserPath = script(
        "silent-browser", "#!/bin/sh\necho $$ >> '" + starts + "'\nexec sleep " + std::to_string(lifeSeconds) + "\n");
    const int startBoundMs = 600;
    WebKitChromium::ms_nStartBoundMs = startBoundMs;
    const auto t0 = std::chrono::steady_clock::now();
    {
        WebKitChromium engine(nullptr);
        EXPECT_EQ(engine.createWebView(nullptr, URI(), false), nullptr);
        // It waited for the start-up, for its bound and not for the child.
        const auto waited = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(waited, std::chrono::milliseconds(startBoundMs));
        EXPECT_LT(waited, std::chrono::milliseconds(kPatienceMs));
        // The start given up, its child stopped: the engine's thread reads the bound when it has
        // spawned the child, which on a loaded machine can come after the view's own wait, so the
        // bound is changed only once the start has ended (the child gone). Bounded against a start
        // that never ends.
        pid_t first = 0;
        for (int i = 0; i < kPatienceMs / 25; ++i) {
            first = static_cast<pid_t>(std::atoi(qovtest::fileText(starts).c_str()));
            errno = 0;
            if (first > 0 && kill(first, 0) == -1 && errno == ESRCH)
                break;
            std::this_thread::sleep_for(25ms);
        }
        ASSERT_GT(first, 0) << "the child never started";
        errno = 0;
        ASSERT_EQ(kill(first, 0), -1) << "the given-up start left its child running";
        // A second view within the minute does not start it again, and does not wait (a wait
        // would last the whole start-up bound).
        WebKitChromium::ms_nStartBoundMs = kPatienceMs;
        const auto t1 = std::chrono::steady_clock::now();
        EXPECT_EQ(engine.createWebView(nullptr, URI(), false), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(kPatienceMs));
    }
    // The engine ends with its child: stopped and reaped, not left to its own end.
    const std::string started = qovtest::fileText(starts);
    ASSERT_EQ(std::count(started.begin(), started.end(), '\n'), 1) << started;
    const pid_t child = static_cast<pid_t>(std::atoi(started.c_str()));
    ASSERT_GT(child, 0);
    errno = 0;
    EXPECT_EQ(kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(lifeSeconds));
}

TEST_F(WebKitChromiumTest, aBrowserThatStopsAnsweringAfterStartUpHoldsNoViewPastItsBound)
{
    // Answers the version, then nothing: the view's create waits only its bound.
    WebKitChromium::ms_strBrowserPath = script(
        "mute-browser", std::string("#!") + qovtest::kPython3 +
                            "\nimport os\nbuf=b''\nwhile True:\n    d=os.read(3,65536)\n    if not d: break\n    buf+=d\n"
                            "    while b'\\0' in buf:\n        m,buf=buf.split(b'\\0',1)\n"
                            "        if b'Browser.getVersion' in m:\n"
                            "            os.write(4,b'{\"id\":1,\"result\":{\"product\":\"Mute/1\"}}\\0')\n");
    const int viewBoundMs = 500;
    WebKitChromium::ms_nViewBoundMs = viewBoundMs;
    WebKitChromium engine(nullptr);
    auto v = std::static_pointer_cast<ChromiumWebView>(engine.createWebView(nullptr, URI(), false));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(engine.product(), "Mute/1");
    // The browser never answers the creation: a load that waited for it would never return, one
    // that gave up early would not have waited its bound.
    const auto t0 = std::chrono::steady_clock::now();
    // The page stays asked for (the browser may only be slow); nothing shows meanwhile.
    EXPECT_TRUE(v->setURI(URI::fromString("http://127.0.0.1:1/"), ClockValue()));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(viewBoundMs));
    EXPECT_LT(waited, std::chrono::milliseconds(kPatienceMs));
    EXPECT_EQ(v->state(), ChromiumWebView::Creating);
    TextInputMode mode;
    EXPECT_EQ(v->pollStatus(mode), WebView::StatusNothing);
    // Dropping the view stops the creation's wait: a close that still waited for the browser's
    // answer would never return.
    const auto t1 = std::chrono::steady_clock::now();
    v.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(kPatienceMs));
}

TEST_F(WebKitChromiumTest, aBrowserSlowerThanTheViewBoundStillGetsThePage)
{
    // Makes its target only after the player stopped waiting (the test says when, with a file),
    // as a loaded machine does; every command is written to a file, so the page's load can be seen.
    const std::string heard = world().scratch() + "/slow-browser.log";
    qovtest::writeFile(heard, "");
    chmod(heard.c_str(), 0666); // the browser's user writes it when the tests run as root
    const std::string go = world().scratch() + "/slow-browser.go";
    unlink(go.c_str());
    WebKitChromium::ms_strBrowserPath = script(
        "slow-browser", std::string("#!") + qovtest::kPython3 + R"PY(
import json, os, time
log = open(')PY" + heard + R"PY(', 'a')
buf = b''
while True:
    d = os.read(3, 65536)
    if not d:
        break
    buf += d
    while b'\0' in buf:
        m, buf = buf.split(b'\0', 1)
        msg = json.loads(m)
        method = msg.get('method', '')
        result = {}
        if method == 'Browser.getVersion':
            result = {'product': 'Slow/1'}
        elif method == 'Target.createBrowserContext':
            result = {'browserContextId': 'C1'}
        elif method == 'Target.createTarget':
            while not os.path.exists(')PY" + go + R"PY('):
                time.sleep(0.01)
            result = {'targetId': 'T1'}
        elif method == 'Target.attachToTarget':
            result = {'sessionId': 'S1'}
        log.write(method + ' ' + json.dumps(msg.get('params', {})) + '\n')
        log.flush()
        answer = {'id': msg['id'], 'result': result}
        if 'sessionId' in msg:
            answer['sessionId'] = msg['sessionId']
        os.write(4, (json.dumps(answer) + '\0').encode())
)PY");
    WebKitChromium::ms_nViewBoundMs = 300;
    WebKitChromium engine(nullptr);
    auto v = std::static_pointer_cast<ChromiumWebView>(engine.createWebView(nullptr, URI(), false));
    ASSERT_NE(v, nullptr);
    v->setViewport(320, 200, 320, 200, 1, 0, 0, 320, 200);
    EXPECT_TRUE(v->setURI(URI::fromString("http://127.0.0.1:1/first.html"), ClockValue()));
    // A later content while the target is still coming is the one it opens.
    EXPECT_TRUE(v->setURI(URI::fromString("http://127.0.0.1:1/news.html"), ClockValue()));
    qovtest::writeFile(go, "");
    std::string text;
    for (int i = 0; i < kPatienceMs / 20 && text.find("Page.navigate") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        text = qovtest::fileText(heard);
    }
    ASSERT_NE(text.find("Page.navigate"), std::string::npos) << text;
    const std::string navigate = text.substr(text.find("Page.navigate"));
    EXPECT_NE(navigate.find("news.html"), std::string::npos) << navigate;
    EXPECT_EQ(text.find("first.html"), std::string::npos) << text;
    EXPECT_LT(text.find("Target.createTarget"), text.find("Page.navigate"));
    EXPECT_EQ(v->state(), ChromiumWebView::Open);
}

TEST_F(WebKitChromiumTest, aFirstViewAskedWhileTheBrowserStartsWaitsForIt)
{
    // The engine's thread starts the child before the first view is asked for (as it does when
    // the player thread is slower to come): that start is waited for, not throttled.
    const std::string marks = world().scratch() + "/marks";
    mkdir(marks.c_str(), 0777);
    chmod(marks.c_str(), 0777); // the browser's user marks its start there when the tests run as root
    const std::string started = marks + "/started";
    WebKitChromium::ms_strBrowserPath = script(
        "late-browser", std::string("#!") + qovtest::kPython3 + "\nimport os, time\nopen('" + started +
                            "', 'w').close()\ntime.sleep(1)\nbuf=b''\nwhile True:\n    d=os.read(3,65536)\n"
                            "    if not d: break\n    buf+=d\n"
                            "    while b'\\0' in buf:\n        m,buf=buf.split(b'\\0',1)\n"
                            "        if b'Browser.getVersion' in m:\n"
                            "            os.write(4,b'{\"id\":1,\"result\":{\"product\":\"Late/1\"}}\\0')\n");
    WebKitChromium engine(nullptr);
    for (int i = 0; i < kPatienceMs / 10 && access(started.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(access(started.c_str(), F_OK), 0);
    EXPECT_NE(engine.createWebView(nullptr, URI(), false), nullptr);
    EXPECT_EQ(engine.product(), "Late/1");
}

// A browser that answers nothing until the test writes `go`, then makes its target; it never
// answers Target.closeTarget. Every command is written to `heard`.
std::string heldBrowserScript(const std::string& heard, const std::string& go)
{
    return std::string("#!") + qovtest::kPython3 + R"PY(
import json, os, time
log = open(')PY" + heard + R"PY(', 'a')
buf = b''
while True:
    d = os.read(3, 65536)
    if not d:
        break
    buf += d
    while b'\0' in buf:
        m, buf = buf.split(b'\0', 1)
        msg = json.loads(m)
        method = msg.get('method', '')
        log.write(method + ' ' + json.dumps(msg.get('params', {})) + '\n')
        log.flush()
        while not os.path.exists(')PY" + go + R"PY('):
            time.sleep(0.01)
        result = {}
        if method == 'Browser.getVersion':
            result = {'product': 'Held/1'}
        elif method == 'Target.createBrowserContext':
            result = {'browserContextId': 'C1'}
        elif method == 'Target.createTarget':
            result = {'targetId': 'T1'}
        elif method == 'Target.attachToTarget':
            result = {'sessionId': 'S1'}
        elif method == 'Target.closeTarget':
            continue
        answer = {'id': msg['id'], 'result': result}
        if 'sessionId' in msg:
            answer['sessionId'] = msg['sessionId']
        os.write(4, (json.dumps(answer) + '\0').encode())
)PY";
}

// Real-time play: the player's thread sets it off; restored after each test.
class RealTimePlay {
public:
    RealTimePlay() { WebKit::ms_bPlayerWaits = false; }
    ~RealTimePlay() { WebKit::ms_bPlayerWaits = true; }
};

TEST_F(WebKitChromiumTest, inRealTimePlayAViewAskedWhileTheBrowserStartsIsMadeAtOnceAndOpensItsPageWhenItAnswers)
{
    const std::string heard = world().scratch() + "/held-browser.log";
    qovtest::writeFile(heard, "");
    chmod(heard.c_str(), 0666); // the browser's user writes it when the tests run as root
    const std::string go = world().scratch() + "/held-browser.go";
    unlink(go.c_str());
    WebKitChromium::ms_strBrowserPath = script("held-browser", heldBrowserScript(heard, go));
    // Waits of the player's thread would last these bounds.
    WebKitChromium::ms_nStartBoundMs = kPatienceMs;
    WebKitChromium::ms_nViewBoundMs = kPatienceMs;
    RealTimePlay realTime;
    WebKitChromium engine(nullptr);
    // The browser cannot have answered: the view comes without it, and so does the load.
    auto v = std::static_pointer_cast<ChromiumWebView>(engine.createWebView(nullptr, URI(), false));
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(engine.contextReady());
    v->setViewport(320, 200, 320, 200, 1, 0, 0, 320, 200);
    EXPECT_TRUE(v->setURI(URI::fromString("http://127.0.0.1:1/first.html"), ClockValue()));
    // A later content while the browser still starts is the one it opens.
    EXPECT_TRUE(v->setURI(URI::fromString("http://127.0.0.1:1/news.html"), ClockValue()));
    EXPECT_EQ(v->state(), ChromiumWebView::Creating);
    TextInputMode mode;
    EXPECT_EQ(v->pollStatus(mode), WebView::StatusNothing);
    qovtest::writeFile(go, "");
    std::string text;
    for (int i = 0; i < kPatienceMs / 20 && text.find("Page.navigate") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        text = qovtest::fileText(heard);
    }
    ASSERT_NE(text.find("Page.navigate"), std::string::npos) << text;
    EXPECT_NE(text.substr(text.find("Page.navigate")).find("news.html"), std::string::npos) << text;
    EXPECT_EQ(text.find("first.html"), std::string::npos) << text;
    EXPECT_EQ(v->state(), ChromiumWebView::Open);
    // Its close is not waited for: the browser never answers it, and the view goes at once (a
    // close that waited would hold for the whole view bound); its context goes once it answers.
    const auto t0 = std::chrono::steady_clock::now();
    v.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kPatienceMs));
    for (int i = 0; i < kPatienceMs / 20 && text.find("Target.closeTarget") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        text = qovtest::fileText(heard);
    }
    EXPECT_NE(text.find("Target.closeTarget"), std::string::npos) << text;
    EXPECT_EQ(text.find("Target.disposeBrowserContext"), std::string::npos) << text;
}

TEST_F(WebKitChromiumTest, inRealTimePlayAViewDroppedBeforeTheBrowserAnsweredMakesNoTarget)
{
    const std::string heard = world().scratch() + "/held-browser-2.log";
    qovtest::writeFile(heard, "");
    chmod(heard.c_str(), 0666);
    const std::string go = world().scratch() + "/held-browser-2.go";
    unlink(go.c_str());
    WebKitChromium::ms_strBrowserPath = script("held-browser-2", heldBrowserScript(heard, go));
    WebKitChromium::ms_nStartBoundMs = kPatienceMs;
    RealTimePlay realTime;
    WebKitChromium engine(nullptr);
    auto v = std::static_pointer_cast<ChromiumWebView>(engine.createWebView(nullptr, URI(), false));
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->setURI(URI::fromString("http://127.0.0.1:1/first.html"), ClockValue()));
    // The view's creator waits for the browser's start: dropping the view ends that wait (one
    // that did not would hold the player's thread for the whole start-up bound).
    const auto t0 = std::chrono::steady_clock::now();
    v.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kPatienceMs));
    qovtest::writeFile(go, "");
    for (int i = 0; i < kPatienceMs / 20 && !engine.contextReady(); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(engine.contextReady());
    EXPECT_EQ(qovtest::fileText(heard).find("Target.createTarget"), std::string::npos) << qovtest::fileText(heard);
}

TEST_F(WebKitChromiumTest, aDeadBrowserStartsAgainAtTheNextViewAtMostOnceAMinute)
{
    static int64_t s_now = 2'000'000'000'000'000'000LL;
    auto savedNow = WebKitChromium::ms_pfnNow;
    WebKitChromium::ms_pfnNow = [] { return s_now; };
    WebKitChromium::ms_strBrowserPath = script(
        "version-browser", std::string("#!") + qovtest::kPython3 +
                               "\nimport os\nbuf=b''\nwhile True:\n    d=os.read(3,65536)\n    if not d: break\n    buf+=d\n"
                               "    while b'\\0' in buf:\n        m,buf=buf.split(b'\\0',1)\n"
                               "        if b'Browser.getVersion' in m:\n"
                               "            os.write(4,b'{\"id\":1,\"result\":{\"product\":\"Fake/2\"}}\\0')\n");
    WebKitChromium::ms_nViewBoundMs = 300;
    {
        WebKitChromium engine(nullptr);
        ASSERT_NE(engine.createWebView(nullptr, URI(), false), nullptr);
        const pid_t first = engine.browserPid();
        ASSERT_GT(first, 0);
        // The child dies (as a crash would end it).
        ASSERT_EQ(kill(first, SIGKILL), 0);
        for (int i = 0; i < kPatienceMs / 10 && engine.contextReady(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(engine.contextReady());
        // Within the minute of its start: no view, at once (a wait would last the whole
        // start-up bound).
        s_now += 30'000'000'000LL;
        WebKitChromium::ms_nStartBoundMs = kPatienceMs;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(engine.createWebView(nullptr, URI(), false), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kPatienceMs));
        // A minute after it: a new child.
        s_now += 31'000'000'000LL;
        EXPECT_NE(engine.createWebView(nullptr, URI(), false), nullptr);
        EXPECT_GT(engine.browserPid(), 0);
        EXPECT_NE(engine.browserPid(), first);
    }
    WebKitChromium::ms_pfnNow = savedNow;
}

// The processes below `pid`, with their command lines.
std::vector<std::pair<pid_t, std::string>> descendants(pid_t root)
{
    std::map<pid_t, pid_t> parent;
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::string stat = qovtest::fileText("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            parent[pid] = ppid;
    }
    closedir(d);
    std::vector<std::pair<pid_t, std::string>> out;
    for (const auto& [pid, pp] : parent) {
        for (pid_t up = pp; up > 1; up = parent.count(up) ? parent[up] : 0)
            if (up == root) {
                std::string cmd = qovtest::fileText("/proc/" + std::to_string(pid) + "/cmdline");
                std::replace(cmd.begin(), cmd.end(), '\0', ' ');
                out.emplace_back(pid, cmd);
                break;
            }
    }
    return out;
}

std::string statusField(pid_t pid, const std::string& name)
{
    std::string status = qovtest::fileText("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos)
        return std::string();
    size_t begin = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(begin, status.find('\n', begin) - begin);
}

std::string nsLink(pid_t pid, const char* ns)
{
    char buffer[128] = {};
    std::string path = "/proc/" + std::to_string(pid) + "/ns/" + ns;
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST_F(ChromiumFixture, theRenderersRunSandboxedAsAnUnprivilegedUser)
{
    auto v = openLogged("sandbox.html", "<p>sandboxed</p>");
    ASSERT_TRUE(v);
    const pid_t browser = world().engine()->browserPid();
    ASSERT_GT(browser, 0);
    if (geteuid() == 0) {
        EXPECT_EQ(statusField(browser, "Uid").substr(0, 5), "65534") << "the browser runs as nobody";
    }
    int renderers = 0;
    for (const auto& [pid, cmd] : descendants(browser)) {
        if (cmd.find("--type=renderer") == std::string::npos)
            continue;
        ++renderers;
        EXPECT_EQ(statusField(pid, "Seccomp"), "2") << cmd;
        EXPECT_NE(nsLink(pid, "user"), nsLink(browser, "user")) << "a user namespace of its own";
        EXPECT_NE(nsLink(pid, "pid"), nsLink(browser, "pid")) << "a PID namespace of its own";
        EXPECT_NE(statusField(pid, "Uid").substr(0, 1), "0");
    }
    EXPECT_GE(renderers, 1);
}

} // namespace
} // namespace svg::chromiumtest
