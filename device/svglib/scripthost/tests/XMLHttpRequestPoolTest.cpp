// XMLHttpRequest and getURL on the download pool of a resource factory with a disk cache, as
// the player runs them: event orders against loopback peers (progress, upload, abort, timeout,
// 404), the queue of at most 21 waiting URL requests, bodies over the limit, and a document
// closed with requests in flight.
#include "device/resac/ResourceFactory.h"
#include "device/resac/cache/CacheManager2.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/scripthost/tests/RequestTestSupport.h"
#include "device/svglib/scripthost/XHRSendJob.h"
#include "utils/QOVJob.h"
#include "utils/QOVThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using requesttest::PooledDocument;

const std::string kData = QOV_TEST_DATA;

// The events of one request, repeated "progress" events collapsed.
const char* const kTracker = "var log = [];"
                             "function note(t) { if (log[log.length - 1] !== t || t.indexOf('progress') < 0) "
                             "log.push(t); if (t == 'progress' && abortInLoading && x.readyState == 3) x.abort(); }"
                             "var abortInLoading = false;"
                             "function track(x) {"
                             "  ['loadstart','progress','abort','error','load','timeout','loadend'].forEach("
                             "    function (t) { x.addEventListener(t, function () { note(t); }, false);"
                             "      x.upload['on' + t] = function () { note('up-' + t); }; });"
                             "  x.onreadystatechange = function () { note('rs' + x.readyState); };"
                             "  return x; }";

TEST(XMLHttpRequestPool, EventOrders)
{
    qovtest::PythonPeer peer(kData + "/xhr-peer.py", "xhr-peer");
    qovtest::Nginx nginx;
    qovtest::RefusedPort refused;
    PooledDocument d;
    ASSERT_TRUE(d.opened());
    d.eval(kTracker);
    struct Case {
        const char* name;
        std::string setup; // makes `x` and sends it
        const char* events;
        const char* after;            // read when done
        const char* events2 = nullptr; // the other order a frame may see, where there is one
    } cases[] = {
        {"GET", "x.open('GET', '" + peer.url("/trickle?parts=5&delay=60") + "'); x.send();",
         "rs1,loadstart,rs2,rs3,progress,rs4,progress,load,loadend", "200,5000"},
        {"POST", "x.open('POST', '" + peer.url("/trickle?parts=3&delay=60") + "'); x.send(new Array(20001).join('b'));",
         "rs1,loadstart,up-loadstart,up-progress,up-load,up-loadend,rs2,rs3,progress,rs4,progress,load,loadend",
         "200,3000"},
        // nginx's error page: the transfer hands an error body over as it ends, so a frame sees
        // the bytes with the end, or (the worker held between the two) just before it.
        {"404", "x.open('GET', '" + nginx.url("/missing.txt") + "'); x.send();",
         "rs1,loadstart,rs2,rs3,rs4,progress,load,loadend", "404,153",
         "rs1,loadstart,rs2,rs3,progress,rs4,progress,load,loadend"},
        {"abort", "x.open('GET', '" + peer.url("/trickle?parts=20&delay=60") +
                      "'); abortInLoading = true; x.send();",
         "rs1,loadstart,rs2,rs3,progress,rs4,progress,abort,loadend", "0,0"},
        {"timeout", "x.open('GET', '" + peer.url("/hold?ms=1500") + "'); x.timeout = 100; x.send();",
         "rs1,loadstart,rs4,progress,timeout,loadend", "0,0"},
        {"refused port", "x.open('GET', 'http://127.0.0.1:" + std::to_string(refused.port()) +
                             "/'); x.send();",
         "rs1,loadstart,rs4,progress,error,loadend", "0,0"},
    };
    for (const auto& c : cases) {
        d.eval("log = []; abortInLoading = false; var x = track(new XMLHttpRequest());" + c.setup);
        ASSERT_TRUE(d.playUntil("log.indexOf('loadend') >= 0")) << c.name << ": " << d.eval("log.join()");
        const std::string events = d.eval("log.join()");
        EXPECT_EQ(events, c.events2 && events == c.events2 ? c.events2 : c.events) << c.name;
        EXPECT_EQ(d.eval("[x.status, x.responseText.length].join()"), c.after) << c.name;
    }
    const std::string log = d.renderLog();
    EXPECT_NE(log.find("XHR error status reported for GET on URI \"" + nginx.url("/missing.txt") + "\": 404"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("XHR timeout after 100ms while doing a GET"), std::string::npos) << log;
}

TEST(XMLHttpRequestPool, BodiesOverTheLimitFail)
{
    qovtest::PythonPeer peer(kData + "/xhr-peer.py", "xhr-peer");
    PooledDocument d;
    ASSERT_TRUE(d.opened());
    d.eval("var got = {}; function get(tag, url) { var x = new XMLHttpRequest(); x.open('GET', url);"
           "  x.responseType = 'arraybuffer';"
           "  x.onload = function () { got[tag] = 'load:' + x.response.byteLength; };"
           "  x.onerror = function () { got[tag] = 'error:' + x.status; }; x.send(); }"
           "get('limit', '" + peer.url("/chunked?size=16777216") + "');"
           "get('over', '" + peer.url("/chunked?size=16777217") + "');");
    ASSERT_TRUE(d.playUntil("Object.keys(got).length == 2"));
    EXPECT_EQ(d.eval("[got.limit, got.over].join()"), "load:16777216,error:0");
    EXPECT_NE(d.renderLog().find("Response body too big"), std::string::npos);
}

// Bodies of a megabyte and more, announced or grown chunk by chunk as they come, arrive whole
// (byte i is i % 251, so a misplaced page or chunk shows); one aborted while it grows hangs up
// at its next bytes (its worker is not kept to the end of the body) and is freed.
TEST(XMLHttpRequestPool, LargeBodiesArriveWhole)
{
    qovtest::PythonPeer peer(kData + "/xhr-peer.py", "xhr-peer");
    qovtest::Nginx nginx;
    const size_t announced = (3 << 20) + 5;
    std::string ramp(announced, '\0');
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<char>(i % 251);
    qovtest::writeFile(nginx.www + "/ramp.bin", ramp);
    const uint64_t held = svg::XHRSendJob::ms_uHeld;
    PooledDocument d;
    ASSERT_TRUE(d.opened());
    d.eval("var got = {}; function get(tag, url, abortAt) { var x = new XMLHttpRequest(); x.open('GET', url);"
           "  x.responseType = 'arraybuffer';"
           "  x.onprogress = function (e) { if (abortAt && e.loaded >= abortAt) x.abort(); };"
           "  x.onload = function () { var v = new Uint8Array(x.response), bad = -1;"
           "    for (var i = 0; i < v.length; ++i) if (v[i] != i % 251) { bad = i; break; }"
           "    got[tag] = v.length + (bad < 0 ? ' whole' : ' wrong at ' + bad); };"
           "  x.onabort = function () { got[tag] = 'aborted'; };"
           "  x.onerror = function () { got[tag] = 'error'; }; x.send(); }");
    struct Case {
        const char* tag;
        std::string url;
        int abortAt;
        const char* expected;
    } cases[] = {
        {"announced", nginx.url("/ramp.bin"), 0, "3145733 whole"},
        {"chunked", peer.url("/chunked?ramp=1&size=5242883"), 0, "5242883 whole"},
        // Aborted in the peer's pause after the first megabyte.
        {"aborted", peer.url("/chunked?ramp=1&size=16777216&hold=1500"), 1 << 20, "aborted"},
    };
    for (const auto& c : cases) {
        d.eval(std::string("get('") + c.tag + "', '" + c.url + "', " + std::to_string(c.abortAt) + ")");
        ASSERT_TRUE(d.playUntil(std::string("'") + c.tag + "' in got")) << c.tag;
        EXPECT_EQ(d.eval(std::string("got['") + c.tag + "']"), c.expected) << c.tag << "\n" << d.renderLog();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (peer.log().find("DROPPED /chunked?ramp=1&size=16777216") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(peer.log().find("DROPPED /chunked?ramp=1&size=16777216"), std::string::npos) << peer.log();
    d.resetFactory(); // waits for the aborted job's worker
    EXPECT_EQ(svg::XHRSendJob::ms_uHeld.load(), held);
}

// A root that goes while its scripts still reach finished requests frees their bodies: three
// roots in a row, each keeping two 16 MiB responses (unread, so they stay with their requests),
// all load within a budget that holds only two such bodies beside what earlier tests left.
TEST(XMLHttpRequestPool, ARootThatGoesFreesTheBodiesItsScriptsStillHold)
{
    qovtest::Nginx nginx;
    qovtest::writeFile(nginx.www + "/big.bin", std::string(svg::kXHRBodyLimit, 'b'));
    const uint64_t budget = svg::XHRSendJob::ms_uBudget, held = svg::XHRSendJob::ms_uHeld;
    struct Restore {
        uint64_t value;
        ~Restore() { svg::XHRSendJob::ms_uBudget = value; }
    } restore{budget};
    svg::XHRSendJob::ms_uBudget = held + 2 * uint64_t(svg::kXHRBodyLimit) + (1 << 20);
    for (int root = 0; root < 3; ++root) {
        {
            PooledDocument d;
            ASSERT_TRUE(d.opened());
            d.eval("var kept = [], got = []; for (var i = 0; i < 2; ++i) (function (x) {"
                   "  x.open('GET', '" + nginx.url("/big.bin") + "'); x.responseType = 'arraybuffer';"
                   "  x.onloadend = function () { got.push(x.status + ':' + x.getResponseHeader('Content-Length')); };"
                   "  kept.push(x); x.send(); })(new XMLHttpRequest());");
            ASSERT_TRUE(d.playUntil("got.length == 2")) << "root " << root;
            EXPECT_EQ(d.eval("got.join()"), "200:16777216,200:16777216") << "root " << root << "\n" << d.renderLog();
        }
        EXPECT_EQ(svg::XHRSendJob::ms_uHeld.load(), held) << "root " << root;
    }
}

// An arraybuffer response is the body itself: read twice it is one object with the bytes served,
// and its bytes leave the requests' budget while the request lives on (they are the root's now).
TEST(XMLHttpRequestPool, AnArrayBufferResponseTakesTheBodyOver)
{
    qovtest::Nginx nginx;
    std::string body(3 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + 1);
    qovtest::writeFile(nginx.www + "/body.bin", body);
    const uint64_t held = svg::XHRSendJob::ms_uHeld;
    PooledDocument d;
    ASSERT_TRUE(d.opened());
    d.eval("var x = new XMLHttpRequest(), seen = null; x.open('GET', '" + nginx.url("/body.bin") + "');"
           "x.responseType = 'arraybuffer'; x.onload = function () { seen = x.response; }; x.send();");
    ASSERT_TRUE(d.playUntil("seen !== null"));
    EXPECT_EQ(svg::XHRSendJob::ms_uHeld.load(), held);
    const uint64_t charged = d.root().scriptMemoryCharged();
    EXPECT_GE(charged, body.size());
    EXPECT_EQ(d.eval("var v = new Uint8Array(x.response); [x.response === seen, v.length, v[0], v[1], v[v.length - 1],"
                     " x.readyState].join()"),
              "true,3145728,1,8," + std::to_string(static_cast<uint8_t>((body.size() - 1) * 7 + 1)) + ",4");
    // Gone with the request and its buffer: the charge goes back.
    d.eval("x = null; seen = null; v = null;");
    JS_GC(d.doc()->getJSContext());
    EXPECT_LE(d.root().scriptMemoryCharged(), charged - body.size());
}

// An arraybuffer response counts against the root's script memory limit as any buffer does:
// one that does not fit beside garbage buffers fits after a collection (and stays counted), one
// over the limit is null.
TEST(XMLHttpRequestPool, AnArrayBufferResponseOverTheScriptLimitCollectsFirstAndIsNullBeyondIt)
{
    qovtest::Nginx nginx;
    const size_t size = 5 << 20, limit = 8 << 20;
    qovtest::writeFile(nginx.www + "/five.bin", std::string(size, 'f'));
    qovtest::writeFile(nginx.www + "/nine.bin", std::string(9 << 20, 'n'));
    PooledDocument d;
    ASSERT_TRUE(d.opened());
    d.root().setScriptMemoryLimit(limit);
    d.eval("var seen, x; function get(path) { seen = undefined; x = new XMLHttpRequest();"
           "  x.open('GET', '" + nginx.url("") + "' + path); x.responseType = 'arraybuffer';"
           "  x.onload = function () { seen = x.response; }; x.send(); }");
    // The first one read and dropped: still charged until a collection finds it.
    d.eval("get('/five.bin')");
    ASSERT_TRUE(d.playUntil("seen !== undefined"));
    EXPECT_EQ(d.eval("String(seen && seen.byteLength)"), std::to_string(size));
    EXPECT_EQ(d.eval("get('/five.bin'); 'sent'"), "sent");
    ASSERT_TRUE(d.playUntil("seen !== undefined"))
        << (d.root().scriptRuntimeDead() ? "the root's scripts ran out of memory" : "no response");
    EXPECT_EQ(d.eval("String(seen && new Uint8Array(seen)[seen.byteLength - 1])"), std::to_string(int('f')));
    JS_GC(d.doc()->getJSContext());
    const uint64_t charged = d.root().scriptMemoryCharged();
    EXPECT_GE(charged, size); // the live response, counted
    EXPECT_LE(charged, limit);
    // Over the limit, even after a collection: null, read twice.
    d.eval("get('/nine.bin')");
    ASSERT_TRUE(d.playUntil("seen !== undefined"));
    EXPECT_EQ(d.eval("[x.status, seen === null, x.response === null].join()"), "200,true,true");
    EXPECT_LE(d.root().scriptMemoryCharged(), limit);
    EXPECT_FALSE(d.root().scriptRuntimeDead());
}

// A root whose scripts run out of memory frees what their objects own: two finished requests
// the scripts keep (their bodies unread, so held in the requests' budget) go back at once.
TEST(XMLHttpRequestPool, ARootOutOfMemoryFreesTheRequestsItsScriptsKept)
{
    qovtest::Nginx nginx;
    qovtest::writeFile(nginx.www + "/one.bin", std::string(1 << 20, 'o'));
    const uint64_t held = svg::XHRSendJob::ms_uHeld;
    {
        PooledDocument d;
        ASSERT_TRUE(d.opened());
        d.eval("var kept = [], got = []; for (var i = 0; i < 2; ++i) (function (x) {"
               "  x.open('GET', '" + nginx.url("/one.bin") + "'); x.responseType = 'arraybuffer';"
               "  x.onloadend = function () { got.push(x.status); }; kept.push(x); x.send(); })(new XMLHttpRequest());");
        ASSERT_TRUE(d.playUntil("got.length == 2"));
        EXPECT_EQ(d.eval("got.join()"), "200,200");
        EXPECT_GE(svg::XHRSendJob::ms_uHeld.load(), held + (2 << 20));
        d.root().setScriptMemoryLimit(16u << 20);
        EXPECT_EQ(d.eval("var keep = []; while (true) keep.push(new Array(10000).join('ab'));"), "!");
        ASSERT_TRUE(d.root().scriptRuntimeDead());
        EXPECT_EQ(svg::XHRSendJob::ms_uHeld.load(), held);
        d.play(100); // playback goes on without them
    }
    EXPECT_EQ(svg::XHRSendJob::ms_uHeld.load(), held);
}

// A job that keeps one pool worker busy until it is let go.
class BlockingJob : public QOVJob {
public:
    void run() override
    {
        std::unique_lock<std::mutex> hold(m_lock);
        ++running;
        m_cond.wait(hold, [this] { return m_bReleased; });
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bReleased = true;
        m_cond.notify_all();
    }
    static std::atomic<int> running;

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_bReleased = false;
};
std::atomic<int> BlockingJob::running{0};

TEST(URLJobPool, TheTwentySecondWaitingRequestIsAnsweredAtOnce)
{
    qovtest::Nginx nginx;
    qovtest::writeFile(nginx.www + "/a.txt", "a");
    PooledDocument d;
    ASSERT_TRUE(d.opened());
    // Every worker busy: the queue job waits in the pool, and its requests with it.
    QOVThreadPool* pool = d.factory().cacheManager()->downloadPool();
    std::vector<std::unique_ptr<BlockingJob>> blockers;
    BlockingJob::running = 0;
    for (size_t i = 0; i < pool->workerCount(); ++i) {
        blockers.push_back(std::make_unique<BlockingJob>());
        ASSERT_TRUE(pool->queue(blockers.back().get(), QOVThread::Normal, 9));
    }
    for (int i = 0; i < 2000 && BlockingJob::running < static_cast<int>(blockers.size()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(BlockingJob::running, static_cast<int>(blockers.size()));
    EXPECT_EQ(d.eval("var got = []; for (var i = 1; i <= 22; ++i) (function (n) { getURL('" + nginx.url("/a.txt") +
                     "', function (r) { got.push(n + ':' + r.success); }); })(i); got.join()"),
              "22:false");
    for (auto& b : blockers)
        b->release();
    ASSERT_TRUE(d.playUntil("got.length == 22"));
    EXPECT_EQ(d.eval("got.slice(1).every(function (s, i) { return s == (i + 1) + ':true'; })"), "true");
    for (auto& b : blockers)
        pool->waitOnJob(b.get());
}

// Closing a document with requests in flight calls no callback, and every job (its response
// bytes with it) is freed once its worker is done.
TEST(XMLHttpRequestPool, ADocumentClosedWithRequestsInFlightFreesEveryJob)
{
    qovtest::PythonPeer peer(kData + "/xhr-peer.py", "xhr-peer");
    // Bodies of finished requests of earlier tests may still wait for the collector.
    const uint64_t before = svg::XHRSendJob::ms_uHeld.load();
    {
        PooledDocument d;
        ASSERT_TRUE(d.opened());
        d.eval("var called = 0; for (var i = 0; i < 3; ++i) {"
               "  var x = new XMLHttpRequest(); x.open('GET', '" + peer.url("/trickle?parts=10&delay=50") + "');"
               "  x.onloadend = function () { ++called; }; x.send();"
               "  getURL('" + peer.url("/hold?ms=300") + "', function () { ++called; }); }");
        d.play(d.doc()->currentTime().ticks.count() / 1000000 + 20);
        EXPECT_EQ(d.eval("called"), "0");
        d.resetFactory(); // closes the document, then waits for the workers
    }
    EXPECT_LE(svg::XHRSendJob::ms_uHeld.load(), before);
}

} // namespace
