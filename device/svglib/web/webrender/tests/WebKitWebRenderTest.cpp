// The headless renderer engine against a fake driver (a Python program on loopback): its command
// line and launch pipe, the start-up line, the token on every command, restarts and retries, and
// the page view's frame file.
#include "device/svglib/web/webrender/WebKitWebRender.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/StoreLogCapture.h"
#include "device/svglib/web/webrender/WebRenderWebView.h"
#include "utils/AppPaths.h"
#include "utils/JSON.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace svg {
namespace {

// Records its arguments, the launch pipe and every request (one JSON line each) and answers
// each command name with the statuses of behaviour.json in turn, counted across launches (the
// last one repeats; 200 without an entry).
constexpr const char* kFakeDriver = R"PY(
import json, os, socket, sys, http.server
here = os.environ['FAKE_DIR']
secret = os.read(3, 4096).decode()
with open(os.path.join(here, 'launches.log'), 'a') as f:
    f.write(json.dumps({'argv': sys.argv, 'pipe': secret, 'cwd': os.getcwd()}) + '\n')
try:
    behaviour = json.load(open(os.path.join(here, 'behaviour.json')))
except Exception:
    behaviour = {}
def counts():
    try:
        return json.load(open(os.path.join(here, 'counts.json')))
    except Exception:
        return {}
class H(http.server.BaseHTTPRequestHandler):
    def answer(self):
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n).decode() if n else ''
        name = self.path.split('?')[0].lstrip('/')
        with open(os.path.join(here, 'requests.log'), 'a') as f:
            f.write(json.dumps({'method': self.command, 'path': self.path, 'auth': self.headers.get('Authorization'),
                                'agent': self.headers.get('User-Agent'), 'type': self.headers.get('Content-Type'),
                                'body': body}) + '\n')
        seq = behaviour.get(name, [200])
        c = counts()
        i = c.get(name, 0)
        c[name] = i + 1
        json.dump(c, open(os.path.join(here, 'counts.json'), 'w'))
        status = seq[min(i, len(seq) - 1)]
        self.send_response(status)
        self.send_header('Content-Length', '0')
        self.end_headers()
    do_GET = answer
    do_POST = answer
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
sys.stderr.write('fake driver up\n')
print('Now listening on port %d' % s.server_address[1], flush=True)
s.serve_forever()
)PY";

class WebRenderEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = qovtest::makeTempDir("webrender");
        qovInitPaths("telvora", m_strDir);
        setenv("FAKE_DIR", m_strDir.c_str(), 1);
        const std::string driver = m_strDir + "/driver";
        qovtest::writeFile(driver, std::string("#!") + qovtest::kPython3 + "\n" + kFakeDriver);
        chmod(driver.c_str(), 0755);
        WebKitWebRender::ms_strDriverPath = driver;
        WebKitWebRender::ms_nRetryUnitMs = 20;
        m_oConfig.enable = false;
        m_oConfig.tempDir = m_strDir + "/factory/";
        m_pFactory = std::make_unique<ResourceFactory>(&m_oConfig, "");
    }
    void TearDown() override
    {
        m_pEngine.reset();
        m_pFactory.reset();
        WebKitWebRender::ms_strDriverPath.clear();
        WebKitWebRender::ms_nRetryUnitMs = 1000;
        qovtest::removeTree(m_strDir);
    }
    void behaviour(const std::string& json) { qovtest::writeFile(m_strDir + "/behaviour.json", json); }
    WebKitWebRender& engine()
    {
        if (!m_pEngine)
            m_pEngine = std::make_unique<WebKitWebRender>(m_pFactory.get(), "127.0.0.1", 0);
        return *m_pEngine;
    }
    std::vector<JSON::Ptr> lines(const std::string& name)
    {
        std::vector<JSON::Ptr> out;
        std::ifstream in(m_strDir + "/" + name);
        std::string l;
        while (std::getline(in, l))
            if (JSON::Ptr j = JSON::parse(l))
                out.push_back(std::move(j));
        return out;
    }
    // Waits until `name` holds at least `n` records.
    bool waitLines(const std::string& name, size_t n, int seconds = 30)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (lines(name).size() < n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    static std::string str(const JSON* j, const char* key)
    {
        const JSON* v = j ? j->get(key) : nullptr;
        return v && v->type == JSON::TypeString ? v->toString() : std::string();
    }

    std::string m_strDir;
    ResourceFactoryConfig m_oConfig;
    std::unique_ptr<ResourceFactory> m_pFactory;
    std::unique_ptr<WebKitWebRender> m_pEngine;
};

TEST_F(WebRenderEngineTest, theDriverGetsItsCommandLineAndTheTokenOnlyOverItsPipe)
{
    struct Case {
        bool proxy;
        size_t args;
    } cases[] = {{false, 20}, {true, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy ? "proxy" : "no proxy");
        m_pEngine.reset();
        qovtest::removeTree(m_strDir + "/launches.log");
        qovtest::removeTree(m_strDir + "/requests.log");
        if (c.proxy)
            m_pFactory->setCustomProxy("http", "127.0.0.1", 3128, false, "proxyuser", "proxysecret");
        engine().queueClose(7);
        ASSERT_TRUE(waitLines("requests.log", 1));
        std::vector<JSON::Ptr> launches = lines("launches.log");
        ASSERT_EQ(launches.size(), 1u);
        const JSON* argv = launches[0]->get("argv");
        ASSERT_TRUE(argv);
        ASSERT_EQ(argv->size(), c.args);
        std::vector<std::string> a;
        for (const JSON::Ptr& v : argv->values())
            a.push_back(v->toString());
        EXPECT_EQ(a[1], "--disk-cache");
        EXPECT_EQ(a[4], qovWebDir() + "cache");
        EXPECT_EQ(a[17 + (c.proxy ? 2 : 0)], qovShareDir() + "webservice/webservice.js");
        EXPECT_EQ(a[18 + (c.proxy ? 2 : 0)], "auto");
        EXPECT_EQ(a.back(), "tmp");
        if (c.proxy) {
            EXPECT_EQ(a[17], "--proxy");
            EXPECT_EQ(a[18], "http://127.0.0.1:3128");
        }
        for (const std::string& s : a)
            EXPECT_EQ(s.find("secret"), std::string::npos) << s;
        EXPECT_EQ(str(launches[0].get(), "cwd") + "/", qovWebDir());
        const std::string pipe = str(launches[0].get(), "pipe");
        ASSERT_EQ(pipe.rfind("token ", 0), 0u) << pipe;
        const std::string token = pipe.substr(6, 32);
        EXPECT_EQ(pipe.find("proxy-auth proxyuser:proxysecret\n") != std::string::npos, c.proxy) << pipe;
        std::vector<JSON::Ptr> requests = lines("requests.log");
        EXPECT_EQ(str(requests[0].get(), "path"), "/close?id=7");
        EXPECT_EQ(str(requests[0].get(), "auth"), "Bearer " + token);
        EXPECT_EQ(str(requests[0].get(), "agent"), "telvora/phantom1");
        EXPECT_EQ(engine().announcedPort() != 0, true);
        for (const char* d : {"tmp", "cache", "webstorage", "offstorage", "cookiejar"}) {
            struct stat st {};
            EXPECT_EQ(stat((qovWebDir() + d).c_str(), &st), 0) << d;
        }
    }
}

TEST_F(WebRenderEngineTest, serverErrorsRestartTheDriverAndOtherFailuresDropTheCommand)
{
    behaviour(R"({"open": [503, 200], "resize": [404]})");
    StoreLogCapture log(gs_pWebKitLogger);
    engine().queueOpenURI(URI::fromString("http://127.0.0.1:1/p.html"), "alice", "wonderland", 1, 800, 600, 800, 600,
                          1, 0, 0, 1920, 1080, false, "", "");
    engine().queueResize(1, 640, 480, 640, 480, 1.5f, 0, 0, 1920, 1080);
    engine().queueClose(1);
    ASSERT_TRUE(waitLines("requests.log", 4));
    std::vector<JSON::Ptr> r = lines("requests.log");
    ASSERT_EQ(r.size(), 4u);
    // The open came twice (503, a new driver, the same command again), the resize once (404).
    EXPECT_EQ(str(r[0].get(), "path"), str(r[1].get(), "path"));
    EXPECT_EQ(str(r[0].get(), "method"), "POST");
    EXPECT_EQ(str(r[0].get(), "body"), "pass=wonderland&user=alice");
    EXPECT_EQ(str(r[0].get(), "type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(str(r[0].get(), "path").find("wonderland"), std::string::npos);
    EXPECT_EQ(str(r[2].get(), "path").rfind("/resize?", 0), 0u);
    EXPECT_NE(str(r[2].get(), "path").find("zoom=1.5"), std::string::npos);
    EXPECT_EQ(str(r[3].get(), "path"), "/close?id=1");
    EXPECT_EQ(lines("launches.log").size(), 2u);
    // Each launch has a token of its own.
    EXPECT_NE(str(r[0].get(), "auth"), str(r[1].get(), "auth"));
    EXPECT_EQ(str(r[1].get(), "auth"), str(r[3].get(), "auth"));
    const std::string all = log.all();
    EXPECT_NE(all.find("Request failed: 503"), std::string::npos) << all;
    EXPECT_NE(all.find("Request failed: 404"), std::string::npos) << all;
    EXPECT_EQ(all.find("wonderland"), std::string::npos) << "no credentials in the log";
}

TEST_F(WebRenderEngineTest, aCommandIsDroppedAfterFiveRetriesAndTheNextStartsAfresh)
{
    behaviour(R"({"keyPress": [503], "close": [200]})");
    StoreLogCapture log(gs_pWebKitLogger);
    engine().queueKeyPress(3, "a b");
    engine().queueClose(3);
    ASSERT_TRUE(waitLines("requests.log", 7));
    std::vector<JSON::Ptr> r = lines("requests.log");
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(str(r[i].get(), "path"), "/keyPress?id=3&text=a%20b") << i;
    EXPECT_EQ(str(r[6].get(), "path"), "/close?id=3");
    EXPECT_EQ(lines("launches.log").size(), 7u) << "every failed attempt restarts the driver";
    size_t dropped = 0;
    for (const std::string& l : log.at("WARN"))
        dropped += l == "Request dropped after 5 retries: GET keyPress?id=3&text=a%20b";
    EXPECT_EQ(dropped, 1u) << log.all();
}

TEST_F(WebRenderEngineTest, aDriverThatNeverAnnouncesItsPortFailsEachAttemptAndTheThreadLives)
{
    // No start-up line, and a driver that cannot even be run: each attempt fails without a
    // status, and the engine still serves the next command.
    qovtest::writeFile(m_strDir + "/silent", std::string("#!") + qovtest::kPython3 +
                                                  "\nimport sys\nprint('Now listening on port 0', flush=True)\nsys.exit(3)\n");
    chmod((m_strDir + "/silent").c_str(), 0755);
    WebKitWebRender::ms_strDriverPath = m_strDir + "/silent";
    StoreLogCapture log(gs_pWebKitLogger);
    engine().queueClose(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto droppedCount = [&] {
        size_t n = 0;
        for (const std::string& l : log.at("WARN"))
            n += l.rfind("Request dropped after 5 retries: GET close?id=", 0) == 0;
        return n;
    };
    while (droppedCount() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(droppedCount(), 1u) << log.all();
    EXPECT_EQ(engine().announcedPort(), 0u) << "port 0 is no announcement";
    WebKitWebRender::ms_strDriverPath = m_strDir + "/driver";
    engine().queueClose(2);
    ASSERT_TRUE(waitLines("requests.log", 1));
    EXPECT_EQ(str(lines("requests.log")[0].get(), "path"), "/close?id=2");
}

TEST_F(WebRenderEngineTest, withoutASettingTheDriverComesFromTheSearchPathOrIsNamedMissing)
{
    const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    WebKitWebRender::ms_strDriverPath.clear();
    StoreLogCapture log(gs_pWebKitLogger);
    {
        // Nothing beside the test program, nothing on the path: the attempt fails and says why.
        setenv("PATH", (m_strDir + "/none:/usr/bin:/bin").c_str(), 1);
        engine().queueClose(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto named = [&] {
            for (const std::string& l : log.at("ERROR"))
                if (l == "Web renderer 'telvora-webrender' not found")
                    return true;
            return false;
        };
        while (!named() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(named()) << log.all();
        m_pEngine.reset();
    }
    const std::string bin = m_strDir + "/bin";
    mkdir(bin.c_str(), 0755);
    ASSERT_EQ(rename((m_strDir + "/driver").c_str(), (bin + "/telvora-webrender").c_str()), 0);
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    engine().queueClose(2);
    const bool served = waitLines("requests.log", 1);
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(served) << log.all();
    EXPECT_EQ(str(lines("requests.log")[0].get(), "path"), "/close?id=2");
}

TEST_F(WebRenderEngineTest, startUpLinesGiveTheirPort)
{
    const struct {
        const char* line;
        unsigned port;
    } cases[] = {{"Now listening on port 8123", 8123}, {"Now listening on port 0", 0}, {"Now listening on port x", 0},
                 {"now listening on port 80", 0},     {"Now listening on port 80 extra", 0},
                 {"Now listening on port 70000", 0},  {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(WebKitWebRender::parseStartupLine(c.line), c.port) << c.line;
}

} // namespace
} // namespace svg

namespace svg {
namespace {

// A PNG of w × h in one colour, written whole (as the driver does) with the given mtime.
void writeFrame(const std::string& path, int w, int h, const char* colour, int64_t mtimeSec)
{
    const std::string cmd = std::string(qovtest::kPython3) + " -c \"from PIL import Image; Image.new('RGB', (" +
                            std::to_string(w) + ", " + std::to_string(h) + "), '" + colour + "').save('" + path +
                            ".part', 'PNG')\" && mv '" + path + ".part' '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const timespec times[2] = {{mtimeSec, 0}, {mtimeSec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(WebRenderEngineTest, viewsOpenPagesUnderNewIdsAndFollowTheirFrameFile)
{
    auto v = std::static_pointer_cast<WebRenderWebView>(engine().createWebView(nullptr, URI(), false));
    ASSERT_TRUE(v);
    TextInputMode mode;
    EXPECT_EQ(v->pollStatus(mode), WebView::StatusNothing);
    v->mouseClick(1, 1, EventTrigger::Button(0), 0);
    v->keyPress("a", 0);
    // Only web pages go to the driver.
    EXPECT_FALSE(v->setURI(URI::fromString("file:///etc/passwd"), ClockValue()));
    EXPECT_EQ(v->pageId(), 0u);
    ASSERT_TRUE(v->setURI(URI::fromString("http://127.0.0.1:9/a.html"), ClockValue()));
    auto w = std::static_pointer_cast<WebRenderWebView>(engine().createWebView(nullptr, URI(), false));
    ASSERT_TRUE(w->setHTML("<p>x</p>", URI::fromString("http://127.0.0.1:9/"), ClockValue()));
    ASSERT_TRUE(v->setURI(URI::fromString("http://127.0.0.1:9/b.html"), ClockValue()));
    EXPECT_EQ(v->pageId(), 3u) << "ids are the engine's, never reused";
    EXPECT_EQ(v->framePath(), qovWebDir() + "tmp/3.png");
    // Equal viewports send nothing; a zoom change sends a resize.
    v->setViewport(960, 1080, 960, 1080, 1, 0, 0, 1920, 1080);
    v->setViewport(960, 1080, 960, 1080, 2, 0, 0, 1920, 1080);
    // Character keys come as text; control and special keys as keys.
    v->keyDown('A', 0, 0);
    v->keyDown(27, 0, 0x1 | 0x2);
    v->keyPress("a", 0);
    EXPECT_EQ(v->pollStatus(mode), WebView::StatusUnchanged) << "no frame yet";
    // The engine's thread makes the frame folder before it starts the driver.
    ASSERT_TRUE(waitLines("launches.log", 1));
    writeFrame(v->framePath(), 960, 1080, "red", 1000);
    EXPECT_EQ(v->pollStatus(mode), WebView::StatusFirstFrame);
    EXPECT_EQ(v->pollStatus(mode), WebView::StatusUnchanged);
    writeFrame(v->framePath(), 960, 1080, "blue", 1001);
    EXPECT_EQ(v->pollStatus(mode), WebView::StatusNewFrame);
    EXPECT_EQ(v->pollStatus(mode), WebView::StatusUnchanged);
    EXPECT_TRUE(v->drawsFast(959, 1081));
    EXPECT_FALSE(v->drawsFast(958, 1080));
    ASSERT_TRUE(waitLines("requests.log", 7));
    std::vector<JSON::Ptr> r = lines("requests.log");
    std::vector<std::string> paths;
    for (const JSON::Ptr& j : r)
        paths.push_back(str(j.get(), "path").substr(0, str(j.get(), "path").find('?')) + " " +
                        (str(j.get(), "path").find("id=") != std::string::npos
                             ? str(j.get(), "path").substr(str(j.get(), "path").find("id="), 4)
                             : std::string()));
    const std::vector<std::string> want = {"/open id=1", "/open id=2", "/close id=1", "/open id=3",
                                           "/resize id=3", "/keyDown id=3", "/keyPress id=3"};
    EXPECT_EQ(paths, want);
    EXPECT_EQ(str(r[1].get(), "type"), "text/html");
    EXPECT_EQ(str(r[1].get(), "body"), "<p>x</p>");
    EXPECT_NE(str(r[5].get(), "path").find("code=Escape&flags=100663296"), std::string::npos) << str(r[5].get(), "path");
}

} // namespace
} // namespace svg
