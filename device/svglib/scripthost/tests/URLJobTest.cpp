// getURL and postURL (result objects, resource jobs, text decoding to UTF-8, the preview
// sample), sendComPort and writeCOMPort, and the rules for documents that are not the device's
// own: from a document served over http, the device's files and ports stay out of reach.
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/tests/HostileServer.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/media/AsyncAudioPlayer.h"
#include "device/svglib/media/tests/AudioCapture.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/scripthost/SVGGlobal.h"
#include "device/svglib/scripthost/tests/RequestTestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <string>

namespace {

using scripttest::ScriptDocument;

TEST(URLJob, DecodingToUTF8)
{
    struct Case {
        std::string bytes;
        const char* type;
        const char* text;
    } cases[] = {
        {"plain", "text/plain", "plain"},
        {"\xEF\xBB\xBFmarked", "text/plain", "marked"},
        {std::string("\xFF\xFE\x00\x00h\x00\x00\x00", 8), "", "h"},                  // UTF-32LE by its mark
        {std::string("\xFF\xFEh\x00i\x00", 6), "", "hi"},                             // UTF-16LE by its mark
        {std::string("\xFE\xFF\x00h", 4), "", "h"},                                   // UTF-16BE
        {std::string("\x00\x00\xFE\xFF\x00\x00\x00h", 8), "", "h"},                   // UTF-32BE
        {"<?xml version=\"1.0\" encoding='ISO-8859-1'?><a>\xE9</a>", "text/xml; charset=UTF-8",
         "<?xml version=\"1.0\" encoding='ISO-8859-1'?><a>\xC3\xA9</a>"},             // the declaration wins
        {"caf\xE9", "text/plain; charset=iso-8859-1", "caf\xC3\xA9"},
        {"<?xml encoding=\"x\"", "text/plain", "<?xml encoding=\"x\""}, // not an XML type: no declaration
    };
    for (const auto& c : cases) {
        std::string out, charset, error;
        size_t produced = 0;
        EXPECT_TRUE(svg::decodeToUTF8(c.bytes, ContentType(c.type), out, charset, error, produced)) << c.text;
        EXPECT_EQ(out, c.text);
    }
    std::string out = "kept", charset, error;
    size_t produced = 0;
    EXPECT_FALSE(svg::decodeToUTF8("ok", ContentType("text/plain; charset=no-such-charset"), out, charset, error,
                                   produced));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(error.empty());
}

// ISO-8859-1 has a converter of its own: it equals the system's for every byte value, at every
// offset from the eight-byte steps, under each name of the set.
TEST(URLJob, Latin1DecodingEqualsTheSystemConverter)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string ascii = "0123456789abcdefghij";
    const std::string bodies[] = {all, ascii + all + ascii, ascii.substr(0, 7) + "\xE9", "\xE9" + ascii, "", "\xFF"};
    for (const char* name : {"ISO-8859-1", "iso8859-1", "latin1", "L1"}) {
        for (const std::string& body : bodies) {
            gsize written = 0;
            gchar* expected = g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8", "ISO-8859-1",
                                        nullptr, &written, nullptr);
            ASSERT_NE(expected, nullptr);
            std::string out, charset, error;
            size_t produced = 0;
            EXPECT_TRUE(svg::decodeToUTF8(body, ContentType(std::string("text/plain; charset=") + name), out, charset,
                                          error, produced));
            EXPECT_EQ(out, std::string(expected, written)) << name << " " << body.size();
            g_free(expected);
        }
    }
}

TEST(URLJob, GetURLDeliversResultObjects)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    std::ofstream(d.file("feed.txt")) << "caf\xC3\xA9";
    std::ofstream(d.file("data.xml")) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>";
    d.frame(0);
    d.eval("var got = []; function keep(r) { got.push([r.success, r.content, r.contentType,"
           " Object.keys(r).join('+')].join('|')); }");
    d.eval("getURL('feed.txt', keep); getURL('data.xml', keep); getURL('missing.txt', keep);"
           "getURL('data:text/plain,abc', {operationComplete: keep}); getURL('feed.txt', {});"
           "getURL('feed.txt'); getURL('feed.txt', null);");
    d.frame(10);
    d.frame(20);
    EXPECT_EQ(d.eval("got.sort().join('\\n')"),
              "false|||success+content+contentType\n"
              "true|<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>é</a>|application/xml|"
              "success+content+contentType\n"
              "true|abc|text/plain|success+content+contentType\n"
              "true|café|text/plain|success+content+contentType");
    // postURL to a file is refused (http and https only); the callback still hears of it.
    d.eval("got = []; postURL('feed.txt', 'body', keep);");
    d.frame(30);
    EXPECT_EQ(d.eval("got.join()"), "false|||success+content+contentType");
}

// A callback made just before its answer comes lives in the young generation, which a collection
// that the result's own objects set off moves: the callback is still the one called. Many answers
// with a small young generation, so that collections fall inside deliveries.
TEST(URLJob, ACallbackMovedByACollectionWhileItsResultIsMadeIsStillCalled)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    JS_SetGCParameter(d.cx(), JSGC_MIN_NURSERY_BYTES, 192 * 1024);
    JS_SetGCParameter(d.cx(), JSGC_MAX_NURSERY_BYTES, 192 * 1024);
    d.eval("var called = 0, asked = 0;");
    constexpr int kFrames = 400, kPerFrame = 50;
    for (int f = 1; f <= kFrames; ++f) {
        d.eval("for (var i = 0; i < " + std::to_string(kPerFrame) + "; ++i) { var pad = [i, {i: i}, 'p' + i];"
               " getURL('data:text/plain,' + i, function (r) { if (r.success) ++called; }); ++asked; }");
        d.frame(f * 10);
    }
    d.frame(kFrames * 10 + 10);
    EXPECT_EQ(d.eval("called + '/' + asked"), std::to_string(kFrames * kPerFrame) + "/" +
                                                  std::to_string(kFrames * kPerFrame));
}

// An answer past the 16 MiB body limit fails, queued or cached, and the render log says why.
TEST(URLJob, AnAnswerPastTheBodyLimitIsLogged)
{
    qovtest::Nginx nginx("");
    qovtest::writeFile(nginx.www + "/big.bin", std::string(16777217, 'x'));
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/big.bin";
    requesttest::PooledDocument d;
    ASSERT_TRUE(d.opened());
    d.eval("var got = []; getURL('" + url + "', function (r) { got.push('queued ' + r.success); });"
           "getURL('" + url + "', function (r) { got.push('cached ' + r.success); }, 1);");
    ASSERT_TRUE(d.playUntil("got.length == 2"));
    EXPECT_EQ(d.eval("got.sort().join()"), "cached false,queued false");
    const std::string log = d.renderLog();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("getURL error on URI \"" + url + "\"", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_NE(log.find("Response body too big"), std::string::npos) << log;
}

namespace silent {

// A loopback server that accepts every connection and holds it without a byte of answer, until
// the client hangs up or the test closes it; it counts the connections it holds at once.
class Server {
public:
    Server()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 64) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Server() { close(); }
    // Every held connection is closed, and so is the listening socket: requests fail from now on.
    void close()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    size_t mostAtOnce() const { return m_uMost; }
    size_t accepted() const { return m_uAccepted; }

    int port = 0;

private:
    void serve()
    {
        std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
        while (!m_bStop) {
            if (::poll(fds.data(), fds.size(), 20) < 0)
                break;
            for (size_t i = fds.size(); i-- > 1;) {
                char byte[512];
                if ((fds[i].revents & (POLLHUP | POLLERR)) ||
                    ((fds[i].revents & POLLIN) && ::recv(fds[i].fd, byte, sizeof byte, 0) <= 0)) {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<long>(i));
                }
            }
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    fds.push_back({c, POLLIN, 0});
                    ++m_uAccepted;
                }
            }
            m_uMost = std::max<size_t>(m_uMost, fds.size() - 1);
        }
        for (size_t i = 1; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }

    int m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::atomic<bool> m_bStop{false};
    std::atomic<size_t> m_uMost{0};
    std::atomic<size_t> m_uAccepted{0};
    std::thread m_thread;
};

// A getURL to the silent server and one to nginx beside it, through the disk cache or with it off
// (a plain network accessor, whose get would wait for the answer): the one to nginx is answered
// while the silent one still waits, which is told of its failure only once the server closes.
void answersBesideTheSilentOne(bool cached, const std::function<void(ResourceFactoryConfig&)>& configure)
{
    Server server;
    ASSERT_NE(server.port, 0);
    qovtest::Nginx nginx("");
    qovtest::writeFile(nginx.www + "/ok.txt", "ok");
    requesttest::PooledDocument d("", "", "", [&](ResourceFactoryConfig& c) {
        c.enable = cached;
        if (configure)
            configure(c);
    });
    ASSERT_TRUE(d.doc());
    ASSERT_EQ(d.opened(), cached); // opened: with its cache
    d.eval("var got = {}; getURL('http://127.0.0.1:" + std::to_string(server.port) +
           "/never', function (r) { got.silent = r.success; }, 1);"
           "getURL('http://127.0.0.1:" + std::to_string(nginx.port()) +
           "/ok.txt', function (r) { got.ok = r.content; }, 1);");
    const bool answered = d.playUntil("got.ok !== undefined");
    server.close();
    ASSERT_TRUE(answered);
    EXPECT_EQ(d.eval("got.ok + ' ' + ('silent' in got)"), "ok false");
    ASSERT_TRUE(d.playUntil("'silent' in got"));
    EXPECT_EQ(d.eval("got.silent"), "false");
}

} // namespace silent

// A getURL to a server that accepts and never answers holds no frame: through the disk cache its
// pool fetches it, and with the cache off a background thread does. The silent server stays
// silent until the test closes it, so what is judged is the order of the answers, whatever the
// machine's speed.
TEST(URLJob, ASilentServerHoldsNoFrameBack)
{
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "through the disk cache" : "with the cache off");
        silent::answersBesideTheSilentOne(cached, {});
    }
}

// The same with the cache's file system past its free-space floor (a full disk): the cache plays
// the body from the network, and its get leaves that fetch to a background thread as well.
TEST(URLJob, ASilentServerHoldsNoFrameBackWhenTheCacheIsAtItsFloor)
{
    silent::answersBesideTheSilentOne(true, [](ResourceFactoryConfig& c) {
        c.minFreeSpace = 1.0f; // any file system is past it
        c.minFreeSpaceBytes = 0;
    });
}

// A board polls a feed twice a second while its server holds every answer: the document keeps a
// bounded number of polls waiting and of connections open, a poll past the bound is told of its
// failure at once (and the log says so once), and once the server goes each waiting poll is told
// too: every poll gets exactly one answer.
TEST(URLJob, APollOfASilentServerKeepsABoundedNumberWaiting)
{
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "through the disk cache" : "with the cache off");
        silent::Server server;
        ASSERT_NE(server.port, 0);
        requesttest::PooledDocument d("", "", "", [&](ResourceFactoryConfig& c) { c.enable = cached; });
        ASSERT_TRUE(d.doc());
        d.eval("var asked = 0, failed = 0, answered = 0; setInterval(function () { ++asked;"
               " getURL('http://127.0.0.1:" + std::to_string(server.port) + "/feed.json', function (r) {"
               " ++answered; if (!r.success) ++failed; }, 1); }, 500);");
        // A minute of polls, far more than the bound, while the server holds them all.
        std::string log;
        for (int second = 0; second < 60; ++second) {
            d.play(d.played() + 1000);
            log += d.renderLog();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(d.eval("asked"), "120");
        EXPECT_LE(d.doc()->resAcJobCount(), svg::ResAcJob::kMaxWaiting);
        // Every poll not waiting has had its answer, a failure.
        EXPECT_EQ(d.eval("asked - answered"), std::to_string(d.doc()->resAcJobCount()));
        EXPECT_EQ(d.eval("failed == answered"), "true");
        EXPECT_LE(server.mostAtOnce(), svg::ResAcJob::kMaxFetching);
        server.close();
        ASSERT_TRUE(d.playUntil("answered == asked"));
        EXPECT_EQ(d.eval("failed == asked"), "true");
        log += d.renderLog();
        size_t lines = 0;
        for (size_t at = 0; (at = log.find("getURL requests are waiting for their servers", at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(lines, 1u) << log;
    }
}

// A board polls two feeds twice a second: one of a server that holds every answer, one of a
// server that answers. Once the silent server's polls fill its bound (waiting and, with the cache
// off, fetching), the other feed's polls are still answered, each with its content, and the
// silent server is still held to its bound.
TEST(URLJob, APollOfASilentServerLeavesAnotherServersFeedAnswered)
{
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "through the disk cache" : "with the cache off");
        silent::Server server;
        ASSERT_NE(server.port, 0);
        qovtest::Nginx nginx("");
        qovtest::writeFile(nginx.www + "/ticker.txt", "tick");
        requesttest::PooledDocument d("", "", "", [&](ResourceFactoryConfig& c) { c.enable = cached; });
        ASSERT_TRUE(d.doc());
        d.eval("var silentAsked = 0, silentFailed = 0, asked = 0, ticks = 0, missed = 0;"
               "setInterval(function () { ++silentAsked; getURL('http://127.0.0.1:" +
               std::to_string(server.port) +
               "/feed.json', function (r) { if (!r.success) ++silentFailed; }, 1); }, 500);"
               "function tick() { ++asked; getURL('http://127.0.0.1:" +
               std::to_string(nginx.port()) +
               "/ticker.txt?' + asked, function (r) { if (r.success && r.content == 'tick') ++ticks; else ++missed; }, "
               "1); }");
        // Past the bound: 30 s of polls while the server holds them all.
        for (int second = 0; second < 30; ++second) {
            d.play(d.played() + 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(d.eval("silentFailed > 0"), "true") << "the silent server's polls never reached their bound";
        for (int poll = 1; poll <= 5; ++poll) {
            d.eval("tick();");
            ASSERT_TRUE(d.playUntil("ticks + missed == " + std::to_string(poll))) << poll;
        }
        EXPECT_EQ(d.eval("ticks + ' ' + missed"), "5 0");
        EXPECT_LE(d.doc()->resAcJobCount(), svg::ResAcJob::kMaxWaiting);
        EXPECT_LE(server.mostAtOnce(), svg::ResAcJob::kMaxFetching);
        server.close();
    }
}

// A board polls five feeds, each of its own server that holds every answer: over all of them the
// document keeps at most kMaxWaitingAll polls waiting, each one past it is told of its failure at
// once, and once the servers go every poll has had exactly one answer.
TEST(URLJob, PollsOfManySilentServersKeepABoundedNumberWaitingOverAll)
{
    constexpr int kServers = 5;
    static_assert(kServers * svg::ResAcJob::kMaxWaiting > svg::ResAcJob::kMaxWaitingAll);
    silent::Server servers[kServers];
    std::string ports;
    for (const silent::Server& server : servers) {
        ASSERT_NE(server.port, 0);
        ports += (ports.empty() ? "" : ",") + std::to_string(server.port);
    }
    requesttest::PooledDocument d;
    ASSERT_TRUE(d.doc());
    d.eval("var ports = [" + ports +
           "], asked = 0, failed = 0, answered = 0; setInterval(function () {"
           " ports.forEach(function (port) { ++asked; getURL('http://127.0.0.1:' + port + '/feed.json',"
           " function (r) { ++answered; if (!r.success) ++failed; }, 1); }); }, 500);");
    for (int second = 0; second < 30; ++second) {
        d.play(d.played() + 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(d.eval("asked"), std::to_string(kServers * 60));
    EXPECT_EQ(d.doc()->resAcJobCount(), svg::ResAcJob::kMaxWaitingAll);
    EXPECT_EQ(d.eval("asked - answered"), std::to_string(svg::ResAcJob::kMaxWaitingAll));
    EXPECT_EQ(d.eval("failed == answered"), "true");
    for (silent::Server& server : servers)
        server.close();
    ASSERT_TRUE(d.playUntil("answered == asked"));
    EXPECT_EQ(d.eval("failed == asked"), "true");
}

// A board polling twice a second a server that takes a second to answer each poll, with the disk
// cache off (a fetch of its own for each poll): every poll gets its answer, the whole body, as
// without the bounds above.
TEST(URLJob, APollOfASlowServerGetsEveryAnswer)
{
    qovtest::HostileServer server;
    requesttest::PooledDocument d("", "", "", [](ResourceFactoryConfig& c) { c.enable = false; });
    ASSERT_TRUE(d.doc());
    // 20 blocks of 16 KiB, one every 50 ms: a second a body.
    d.eval("var asked = 0, whole = 0, answered = 0; var every = setInterval(function () {"
           " if (++asked == 12) clearInterval(every);"
           " getURL('" + server.url("/slow?size=327680&poll=") + "' + asked, function (r) {"
           " ++answered; if (r.success && r.content.length == 327680) ++whole; }, 1); }, 500);");
    // In real time: the server's second is the wall clock's.
    const auto start = std::chrono::steady_clock::now();
    while (d.eval("answered < 12") == "true" && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        d.play(d.played() + 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(d.eval("asked + ' ' + answered + ' ' + whole"), "12 12 12");
}

// Flags 3 with the disk cache off: the fetch a change calls for runs on a background thread, and
// its answer becomes the accessor's own, so the next change is seen and the content comes again.
TEST(URLJob, WithoutACacheTrackedContentIsDeliveredAgainAfterAChange)
{
    qovtest::Nginx nginx("");
    qovtest::writeFile(nginx.www + "/v.txt", "one");
    requesttest::PooledDocument d("", "", "", [](ResourceFactoryConfig& c) { c.enable = false; });
    ASSERT_TRUE(d.doc());
    d.eval("var got = []; getURL('http://127.0.0.1:" + std::to_string(nginx.port()) +
           "/v.txt', function (r) { got.push(r.content); }, 3);");
    ASSERT_TRUE(d.playUntil("got.length == 1"));
    EXPECT_EQ(d.eval("got.join()"), "one");
    for (const char* next : {"two, longer", "three"}) {
        const std::string before = d.eval("got.length");
        qovtest::writeFile(nginx.www + "/v.txt", next);
        ResourceFactory& factory = d.factory();
        factory.setTime(svg::UTCClockValue(factory.getTime().count() + 3600 * 1000000000LL));
        ASSERT_TRUE(d.playUntil("got.length > " + before)) << next;
        EXPECT_EQ(d.eval("got[got.length - 1]"), next);
    }
    EXPECT_EQ(d.eval("got.join('|')"), "one|two, longer|three");
}

// Flags 3: the content comes once, and again after each change of the file.
TEST(URLJob, TrackedContentIsDeliveredAgainAfterAChange)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    std::ofstream(d.file("v.txt")) << "one";
    d.frame(0);
    d.eval("var got = []; getURL('v.txt', function (r) { got.push(r.content); }, 3);");
    for (int t = 10; t <= 50; t += 10)
        d.frame(t);
    EXPECT_EQ(d.eval("got.join()"), "one");
    {
        std::ofstream f(d.file("v.txt"));
        f << "two, longer";
    }
    // The change shows once the content is no longer fresh by the factory's clock; frames poll
    // without blocking.
    ResourceFactory* factory = d.doc()->resource()->factory();
    factory->setTime(svg::UTCClockValue(factory->getTime().count() + 3600 * 1000000000LL));
    for (int t = 60; t <= 3000 && d.eval("got.length") == "1"; t += 10)
        d.frame(t);
    EXPECT_EQ(d.eval("got.join()"), "one,two, longer");
}

TEST(URLJob, PreviewModeAnswersRSSWithTheSample)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.root().setPreviewMode(2);
    d.frame(0);
    d.eval("var got = []; function keep(r) { got.push(r.contentType + ':' + r.content.length); }"
           "getURL('http://example.invalid/feeds/rss.xml?x=1', keep); getURL('http://example.invalid/other', keep);"
           "postURL('http://example.invalid/rss', 'b', keep);");
    d.frame(10);
    EXPECT_EQ(d.eval("got.join()"), "application/xml+rss:385");
    EXPECT_EQ(std::string(svg::kPreviewRSSSample).size(), 385u);
}

// propFindURL at depth 0, 1 and infinity against Apache's WebDAV folder: the collection itself
// only at depth 0 (without a file name), its members at depth 1, everything below at infinity.
TEST(URLJob, PropFindListsCollections)
{
    qovtest::DavApache dav;
    mkdir((dav.www + "/list").c_str(), 0777);
    mkdir((dav.www + "/list/sub").c_str(), 0777);
    dav.put("/list/a.txt", "aaa");
    dav.put("/list/sub/b.txt", "bb");
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    const std::string url = dav.url("/list/");
    d.eval("var got = {}; function keep(tag) { return function (r) { got[tag] = [r.success, r.contentType,"
           "  r.content.map(function (e) { return [e.filename, e.href, e.resourcetype, e.getcontentlength,"
           "    e.getlastmodified instanceof Date, typeof e.getetag].join(' '); }).join(';')].join('|'); }; }"
           "propFindURL('" + url + "', keep('0'), 0); propFindURL('" + url + "', keep('1'));"
           "propFindURL('" + url + "', keep('inf'), Infinity); propFindURL('" + dav.url("/nothing/") +
           "', keep('missing'));");
    std::string log; // eval empties the render log: keep what each frame wrote
    for (int t = 10; t <= 20000 && d.eval("Object.keys(got).length") != "4"; t += 10) {
        d.frame(t);
        for (const auto& line : d.log())
            log += line + "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A local document's answers name the whole address (another origin than the document's);
    // a collection's file name is empty (its last segment is a directory).
    const std::string base = dav.url("");
    EXPECT_EQ(d.eval("got['0']"), "true|application/json| " + base + "/list/ collection  true string");
    EXPECT_EQ(d.eval("got['1']"), "true|application/json|a.txt " + base + "/list/a.txt file 3 true string; " + base +
                                      "/list/sub/ collection  true string");
    EXPECT_EQ(d.eval("got['inf']"), "true|application/json|a.txt " + base + "/list/a.txt file 3 true string; " +
                                        base + "/list/sub/ collection  true string;b.txt " + base +
                                        "/list/sub/b.txt file 2 true string");
    EXPECT_EQ(d.eval("got.missing"), "false|application/json|");
    EXPECT_NE(log.find("Error while listing URI \"" + dav.url("/nothing/") + "\""), std::string::npos)
        << log << d.eval("got.missing");
}

// Bytes a report queue holds, as "port:hex".
std::vector<std::string> drainCOM(svg::TopLevel& root)
{
    std::vector<std::string> out;
    root.drainOutgoingReports([&out](const std::shared_ptr<svg::OrderedReport>& r) {
        auto* com = dynamic_cast<svg::COMReport*>(r.get());
        if (!com || com->kind() != svg::OrderedReport::COM_SENT)
            return;
        std::string hex;
        for (unsigned char c : com->data)
            hex += strfmt("%02X", c);
        out.push_back(std::to_string(com->port) + ":" + hex);
    });
    return out;
}

TEST(SerialPort, WriteCOMPortBytes)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    struct Case {
        const char* call;
        const char* queued; // "" when nothing is queued
    } cases[] = {
        {"writeCOMPort('AB')", "0:4142"},
        {"writeCOMPort(2, 'AB')", "2:4142"},
        {"writeCOMPort(-1, 'AB')", "0:4142"},
        {"writeCOMPort([72, 300, 'x'])", "0:482C00"},
        {"writeCOMPort(new Uint8Array([1, 2, 3]))", "0:010203"},
        {"writeCOMPort(new Uint8Array(0))", "0:"},
        {"writeCOMPort(new Uint8Array([9, 8]).buffer)", "0:0908"},
        {"writeCOMPort(new DataView(new Uint8Array([7]).buffer))", "0:07"},
        {"writeCOMPort('\\u0141')", "0:41"},
        {"writeCOMPort(null)", ""},
        {"writeCOMPort(undefined)", "0:756E646566696E6564"},
        {"writeCOMPort()", ""},
        {"writeCOMPort(1, new Buffer([0xde, 0xad]))", "1:DEAD"},
    };
    for (const auto& c : cases) {
        d.eval(c.call);
        auto queued = drainCOM(d.root());
        EXPECT_EQ(queued.empty() ? std::string() : queued.front(), c.queued) << c.call;
        EXPECT_LE(queued.size(), 1u) << c.call;
    }
}

TEST(SerialPort, SendComPortQueuesAuxCommands)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("sendComPort('monitor', 'PowerOff'); sendComPort('p', 'c', 'a', 2, {toString: function () { throw 1; }},"
           " 'dropped'); sendComPort('only');");
    std::vector<std::string> got;
    d.root().drainAuxCommands([&got](const svg::TopLevel::AuxCommandRecord& r) {
        std::string line = r.target + ":" + r.command;
        for (const auto& a : r.arguments)
            line += "," + a;
        got.push_back(line);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"monitor:PowerOff", "p:c,a,2"}));
}

// The player's power-off document is a data: document at the top: trusted, so its command
// reaches the auxiliary-command list.
TEST(SerialPort, ATopDataDocumentDrivesThePorts)
{
    svg::testing::DocumentFrameDriver driver(100, 100);
    ResourceFactoryConfig config;
    config.enable = false;
    ResourceFactory factory(&config, "");
    const std::string text = "<?xml version='1.0' encoding='utf-8'?>\n"
                             "<svg xmlns='http://www.w3.org/2000/svg' viewport-fill='black'>\n"
                             " <script><![CDATA[sendComPort( 'monitor', 'PowerOff' );]]></script>\n"
                             "</svg>\n";
    auto resource = factory.newResAc(URI::fromData(text, "image/svg+xml"), URI::Empty, -1, ResourceOptions());
    ASSERT_TRUE(resource->get(ResAc::GET_DEFAULT));
    ASSERT_TRUE(driver.open(resource));
    driver.frame(0);
    driver.frame(10);
    EXPECT_TRUE(driver.document()->isTrusted());
    std::vector<std::string> got;
    driver.root().drainAuxCommands([&got](const svg::TopLevel::AuxCommandRecord& r) {
        got.push_back(r.target + ":" + r.command);
    });
    EXPECT_EQ(got, std::vector<std::string>{"monitor:PowerOff"});
    driver.root().close();
}

// A document served over http is not the device's own: the device's files, its own schemes,
// its ports, and other origins' answers without their consent stay out of its reach, and the
// render log says why. The same requests from a local document go through.
TEST(URLJob, AServedDocumentCannotReachTheDevice)
{
    qovtest::Nginx nginx("location = /cors/open.txt { add_header Access-Control-Allow-Origin *; }\n"
                         "location = /cors/closed.txt { }\n");
    qovtest::writeFile(nginx.www + "/same.txt", "same-origin");
    mkdir((nginx.www + "/cors").c_str(), 0755);
    qovtest::writeFile(nginx.www + "/cors/open.txt", "open");
    qovtest::writeFile(nginx.www + "/cors/closed.txt", "closed");
    qovtest::writeFile(nginx.www + "/doc.svg", scripttest::svgDocument(""));
    requesttest::PooledDocument d("", nginx.url("/doc.svg"));
    ASSERT_TRUE(d.opened());
    ASSERT_FALSE(d.doc()->isTrusted());
    d.eval("var got = []; function keep(tag) { return function (r) { got.push(tag + '=' + r.success + ':' + "
           "r.content); }; }"
           "getURL('file:///etc/hostname', keep('file')); getURL('same.txt', keep('same'));");
    EXPECT_EQ(d.eval("var codes = []; ['qov://config/', 'project://x/y'].forEach(function (u) {"
                     "  try { var x = new XMLHttpRequest(); x.open('GET', u); codes.push('opened'); }"
                     "  catch (e) { codes.push(e.code); } }); codes.join()"),
              "18,18");
    d.eval("var events = []; function xhr(url, tag) { var x = new XMLHttpRequest(); x.open('GET', url);"
           "  x.onload = function () { events.push(tag + ':load:' + x.status + ':' + x.responseText); };"
           "  x.onerror = function () { events.push(tag + ':error:' + x.status + ':' + x.responseText); };"
           "  x.send(); }"
           "xhr('" + nginx.url("/same.txt") + "', 'same'); xhr('" + nginx.url("/to-other") + "', 'redirected');"
           "xhr('http://localhost:" + std::to_string(nginx.port()) + "/cors/open.txt', 'open');"
           "xhr('http://localhost:" + std::to_string(nginx.port()) + "/cors/closed.txt', 'closed');"
           "writeCOMPort('AB'); sendComPort('monitor', 'PowerOff');");
    // The device's HID equipment: listed to none, and a device reached through an event is not
    // driven either.
    auto device = std::make_shared<svg::HIDDevice>(4);
    d.root().setHIDList({device});
    EXPECT_EQ(d.eval("String(HID.length) + String(HID[0])"), "0undefined");
    d.eval("document.documentElement.addEventListener('hid', function (e) {"
           "  e.device.sendOutputReport([1]); e.device.sendFeatureReport(2, [3]); e.device.getFeatureReport(); },"
           "  false);");
    svg::HIDEvent plugged(d.doc()->currentTime(), d.doc()->getRootElement(),
                          std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_PLUGGED, svg::UTCClockValue(1), device));
    d.doc()->dispatchEvent(d.doc()->getRootElement(), &plugged);
    // The background player takes no address of the device from it either.
    svgtest::CaptureOnly mixer;
    svg::AsyncAudioPlayer player(&d.factory(), &mixer, nullptr);
    d.root().setAsyncAudioPlayer(&player);
    d.eval("var a = navigator.qovAudioPlayer; a.setPlaylistURI('file:///etc/list.m3u');"
           "a.setCollectionURI('qov://config/'); a.setPlaylist(['file:///etc/a.wav', 'b.wav'], 'project://x/');");
    std::string log = d.renderLog(); // what the calls above wrote
    d.root().setAsyncAudioPlayer(nullptr);
    ASSERT_TRUE(d.playUntil("got.length == 1 && events.length == 4"));
    log += d.renderLog();
    EXPECT_EQ(d.eval("got.sort().join()"), "same=true:same-origin");
    // A redirect to another origin that does not allow the document is refused as well.
    EXPECT_EQ(d.eval("events.sort().join()"),
              "closed:error:0:,open:load:200:open,redirected:error:0:,same:load:200:same-origin");
    int queued = 0;
    d.root().drainOutgoingReports([&queued](const std::shared_ptr<svg::OrderedReport>&) { ++queued; });
    EXPECT_EQ(queued, 0);
    int aux = 0;
    d.root().drainAuxCommands([&aux](const svg::TopLevel::AuxCommandRecord&) { ++aux; });
    EXPECT_EQ(aux, 0);
    for (const char* why : {"/etc/hostname\" refused", "XHR to \"qov://config/\" refused",
                            "Cross-origin answer refused", "writeCOMPort refused", "sendComPort refused",
                            "HID report refused", "setPlaylistURI of \"file:/etc/list.m3u\" refused",
                            "setCollectionURI of \"qov://config/\" refused",
                            "setPlaylist of \"file:/etc/a.wav\" refused", "setPlaylist base \"project://x/\" refused"})
        EXPECT_NE(log.find(why), std::string::npos) << why << "\n" << log;
}

// What an untrusted document's requests carry: its own origin gets the identity headers, another
// origin does not (also when a redirect takes a same-origin request there), and with credentials the answer is readable
// only when the peer names the document's origin and allows credentials ("*" is not enough).
TEST(URLJob, CrossOriginRequestsOfAServedDocumentCarryNothingOfTheDevice)
{
    const std::string echo = "default_type text/plain; return 200 "
                             "\"version=[$http_x_telvora_version] cookie=[$http_cookie] origin=[$http_origin]\";";
    qovtest::Nginx nginx("location = /id { add_header Access-Control-Allow-Origin *; " + echo +
                         " }\n"
                         "location = /id-cred { add_header Access-Control-Allow-Origin $http_origin; "
                         "add_header Access-Control-Allow-Credentials true; " +
                         echo +
                         " }\n"
                         "location = /to-other-id { return 302 http://127.0.0.1:$server_port/id; }\n");
    qovtest::writeFile(nginx.www + "/doc.svg", scripttest::svgDocument(""));
    // The document comes from "localhost", the other origin is "127.0.0.1".
    const std::string other = "http://127.0.0.1:" + std::to_string(nginx.port());
    const std::string home = "http://localhost:" + std::to_string(nginx.port());
    requesttest::PooledDocument d("", home + "/doc.svg", "9.9");
    ASSERT_TRUE(d.opened());
    d.eval("var got = {}; function get(tag, url, cred) { var x = new XMLHttpRequest(); x.open('GET', url);"
           "  x.withCredentials = cred; x.onloadend = function () { got[tag] = x.status + ' ' + x.responseText; };"
           "  x.send(); }"
           "get('same', '" +
           home + "/id', false); get('other', '" + other +
           "/id', false);"
           "get('cred', '" +
           other + "/id-cred', true); get('cred-star', '" + other +
           "/id', true);"
           "get('redirected', '" +
           home +
           "/to-other-id', false);"
           "postURL('" +
           home + "/to-other-id', '', function (r) { got.posted = r.success + ' ' + r.content; });");
    ASSERT_TRUE(d.playUntil("Object.keys(got).length == 6"));
    EXPECT_EQ(d.eval("got.same"), "200 version=[9.9] cookie=[] origin=[]");
    EXPECT_EQ(d.eval("got.other"), "200 version=[] cookie=[] origin=[" + home + "]");
    EXPECT_EQ(d.eval("got.cred"), "200 version=[] cookie=[] origin=[" + home + "]");
    // "*" does not let a request with credentials read the answer.
    EXPECT_EQ(d.eval("got['cred-star']"), "0 ");
    // A same-origin request redirected to another origin leaves the device's identity behind.
    EXPECT_EQ(d.eval("got.redirected"), "200 version=[] cookie=[] origin=[]");
    EXPECT_EQ(d.eval("got.posted"), "true version=[] cookie=[] origin=[]");
}

} // namespace
