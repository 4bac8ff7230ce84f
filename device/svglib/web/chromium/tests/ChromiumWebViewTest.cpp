// The page view against the real browser: the life of a view, frames and status, viewport,
// input, navigation policy, inline markup, identity headers, dialogs, downloads, crashes.
#include "ChromiumEngineFixture.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "device/svglib/web/chromium/ChromiumWebSession.h"
#include "device/svglib/web/chromium/internal/SVGClientAndHandler.h"
#include "utils/tests/LogCapture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace svg::chromiumtest {
namespace {

using namespace std::chrono_literals;

// The waits follow the order in which a view reports itself: first frame, then unchanged, then a
// new frame once the page repaints. openLogged has returned by then, so the page's last script has
// run, but that says nothing of frames, which is why the status is polled separately.
TEST_F(ChromiumFixture, aViewReachesShownAndReportsFirstNewAndUnchangedFrames)
{
    // The div fills the whole 200 x 100 page, so the press at (10, 10) is sure to hit it. Its
    // handler changes the colour as well as logging, because a log line alone would give the
    // browser nothing new to paint.
    auto v = openLogged("status.html",
                        "<div id=d style='width:200px;height:100px;background:#0000ff'></div>"
                        "<script>document.onmousedown=()=>{d.style.background='#ff0000';console.log('clicked')}</script>");
    ASSERT_TRUE(v);
    EXPECT_TRUE(waitStatus(*v, WebView::StatusFirstFrame));
    EXPECT_EQ(v->state(), ChromiumWebView::Shown);
    // Reaching the unchanged status first matters: otherwise a frame left over from loading could
    // satisfy the wait for a new frame below, and the click would prove nothing.
    EXPECT_TRUE(waitStatus(*v, WebView::StatusUnchanged));
    v->mouseDown(10, 10, EventTrigger::Button(0), 0);
    v->mouseUp(10, 10, EventTrigger::Button(0), 0);
    ASSERT_TRUE(waitLog("clicked"));
    EXPECT_TRUE(waitStatus(*v, WebView::StatusNewFrame));
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    // At zoom 1 the frame has the page's own size, so 200 x 100 comes back without scaling.
    ASSERT_TRUE(v->copyFrame(w, h, px));
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
}

TEST_F(ChromiumFixture, framesHaveTheSurfacesSizeAtEveryScaleAndTheFirstIsThePagesOwn)
{
    // A page shown smaller or larger than its own size (a document made for another screen).
    // 301 x 151 at 0.9 is a surface of 270 x 135, whose sides the page's one scale misses.
    const struct {
        int width, height;
        float zoom;
    } cases[] = {{300, 150, 0.5f}, {300, 150, 1.5f}, {300, 150, 2.0f}, {301, 151, 0.9f}};
    // Each scale gets a page file of its own, named after ten times the zoom (0.5 gives
    // scale5.html, 1.5 gives scale15.html), so no case can be shown an earlier case's page.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        auto v = openLogged("scale" + std::to_string(int(c.zoom * 10)) + ".html",
                            "<div style='width:301px;height:151px;background:#00ff00'></div>", c.width, c.height,
                            c.zoom);
        ASSERT_TRUE(v);
        ASSERT_TRUE(waitStatus(*v, WebView::StatusFirstFrame));
        int w = 0, h = 0;
        std::vector<unsigned char> px;
        ASSERT_TRUE(v->copyFrame(w, h, px));
        // The expected sides are cut, not rounded, by the same cast makeView uses for the
        // viewport: 301 * 0.9 = 270.9 gives 270 and 151 * 0.9 = 135.9 gives 135. Changing the cast
        // in one place only would fail the odd-sized case.
        EXPECT_EQ(w, static_cast<int>(c.width * c.zoom));
        EXPECT_EQ(h, static_cast<int>(c.height * c.zoom));
        // The page's green, never the blank page the target starts with.
        const size_t middle = (static_cast<size_t>(h / 2) * w + w / 2) * 4;
        // Guards the reads below; middle + 3 is the last byte of the centre pixel. For 270 x 135
        // the centre is row 67, column 135, so middle is (67 * 270 + 135) * 4 = 72900 in a buffer
        // of 145800 bytes.
        ASSERT_LT(middle + 3, px.size());
        // The bytes run blue, green, red, alpha, so pure green is 0, 255, 0. The limits of 40 and
        // 215 allow small colour shifts while still telling green from a white page, whose blue
        // and red would be high.
        EXPECT_LT(px[middle + 0], 40);
        EXPECT_GT(px[middle + 1], 215);
        EXPECT_LT(px[middle + 2], 40);
    }
}

TEST_F(ChromiumFixture, drawsFastWithinOnePixelAndEqualViewportsGiveOneOverride)
{
    auto v = openLogged("viewport.html", "<p>x</p>");
    ASSERT_TRUE(v);
    // Width and height are each compared with a slack of one pixel: 801 x 599 is off by one on
    // both sides and still draws fast, while 802 x 600 is off by two on one side and does not.
    v->setViewport(800, 600, 800, 600, 1, 0, 0, 1920, 1080);
    EXPECT_TRUE(v->drawsFast(801, 599));
    EXPECT_TRUE(v->drawsFast(799, 601));
    EXPECT_FALSE(v->drawsFast(802, 600));
    // The log's length serves as a bookmark: matching() looks from this index on, so the commands
    // of opening the page, which may include overrides of their own, stay out of the count.
    const size_t from = world().sent().size();
    v->setViewport(640, 480, 640, 480, 1, 0, 0, 1920, 1080);
    v->setViewport(640, 480, 640, 480, 1, 0, 0, 1920, 1080);
    // Nothing is waited for here, so the check relies on the override being recorded by the time
    // setViewport returns. One command for two calls shows that the second, with equal values,
    // sent nothing.
    EXPECT_EQ(world().sent().matching(from, {"Emulation.setDeviceMetricsOverride"}).size(), 1u);
}

TEST_F(ChromiumFixture, pointerKeysAndTouchReachThePageInItsPixels)
{
    // The page logs what its handlers receive, so the checks below see both ends: the commands
    // that were written and the events the page made of them. The last argument is a zoom of 2,
    // which makes surface and page coordinates differ.
    auto v = openLogged("input.html",
                        "<input id=i autofocus style='width:100px'>"
                        "<script>document.onmousemove=e=>console.log('move '+e.clientX+' '+e.clientY);"
                        "i.onkeypress=e=>console.log('press '+e.key);"
                        "document.addEventListener('touchstart',e=>console.log('touchstart '+e.touches.length));"
                        "document.addEventListener('touchend',e=>console.log('touchend '+e.touches.length));"
                        "</script>",
                        200, 100, 2);
    ASSERT_TRUE(v);
    // Surface pixels are divided by the zoom: (101, 50) / 2 is (50.5, 25), and the page reports 51
    // for the half pixel. An odd x is used so that the rounding shows.
    v->mouseMove(101, 50, 0);
    EXPECT_TRUE(waitLog("move 51 25"));
    v->focusIn();
    size_t from = world().sent().size();
    // Ctrl+A: the key-down and the character 1.
    v->keyDown(65, 38, 0x1);
    // The log holds the commands as JSON text, so the control character is searched for in its
    // escaped form. The blank after the colon is part of the match too: another layout of the JSON
    // would break this wait and the count of char commands below.
    EXPECT_TRUE(waitSent(from, {"\"type\": \"char\"", "\\u0001"}));
    from = world().sent().size();
    v->keyPress("abcdef", 0);
    ASSERT_TRUE(waitLog("press d"));
    // Six characters go in and four char commands come out, for a to d. The wait for "press d"
    // comes first so that the count is taken after the last of them was sent and handled.
    EXPECT_EQ(world().sent().matching(from, {"Input.dispatchKeyEvent", "\"type\": \"char\""}).size(), 4u);
    EXPECT_TRUE(noLog("press e", 300));
    // Slots in states 0 and 2 are not forwarded; one press, then its release.
    from = world().sent().size();
    // The first number of a slot is its state and the second its id, followed by x and y. Of the
    // three slots only the one in state 1, with id 2, becomes a touch, so the page counts one
    // finger.
    v->touchFrame({{0, 1, 10, 10}, {1, 2, 20, 20}, {2, 3, 30, 30}}, 0);
    EXPECT_TRUE(waitLog("touchstart 1"));
    // The same id 2 comes back in state 4, the release, and the page counts no fingers left. The
    // slots that were not forwarded cause no commands here either, which leaves two touch commands
    // for both frames.
    v->touchFrame({{4, 2, 20, 20}}, 0);
    EXPECT_TRUE(waitLog("touchend 0"));
    EXPECT_EQ(world().sent().matching(from, {"Input.dispatchTouchEvent"}).size(), 2u);
}

// Refusal shows in two ways: setURI returns false, and an entry with the address goes to the
// render log. The short waits of 100 ms are enough because no browser has to answer before the
// entry is written.
TEST_F(ChromiumFixture, fileAndOtherSchemesAreRefusedWithTheirTexts)
{
    auto v = makeView();
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->setURI(URI::fromString("file:///tmp/a.html"), ClockValue()));
    RenderLogEntry e;
    ASSERT_TRUE(waitLog("HTML resource with file scheme forbidden: '" + URI::fromString("file:///tmp/a.html").toUserString() +
                            "'",
                        100, &e));
    EXPECT_EQ(e.type, 8);
    EXPECT_FALSE(v->setURI(URI::fromString("ftp://h/a.html"), ClockValue()));
    EXPECT_TRUE(waitLog("HTML resource must be http or inline: 'ftp://h/a.html'", 100));
    // An address without a scheme is treated like a file address, so it gets the file text and not
    // the one for unsupported schemes.
    EXPECT_FALSE(v->setURI(URI::fromString("a/b.html"), ClockValue()));
    EXPECT_TRUE(waitLog("HTML resource with file scheme forbidden: 'a/b.html'", 100));
    EXPECT_EQ(v->state(), ChromiumWebView::None) << "nothing was started for refused content";
}

TEST_F(ChromiumFixture, aPageCannotReachLocalFilesInFramesOrFetches)
{
    auto v = openLogged("local.html",
                        "<iframe src='file:///etc/hostname'></iframe>"
                        "<script>fetch('file:///etc/hostname').then(()=>console.log('got file'),()=>console.log('blocked'))"
                        "</script>");
    ASSERT_TRUE(v);
    EXPECT_TRUE(waitLog("blocked"));
    EXPECT_TRUE(waitLog("Not allowed to load local resource"));
    // findLog searches all the entries kept in m_vLog as well as new ones, so this also fails if
    // the text came earlier during the test. The two waits before it make sure the fetch has
    // already been decided.
    EXPECT_TRUE(noLog("got file", 200));
}

TEST_F(ChromiumFixture, popupsWithoutGestureAreRefusedAndAClickOpeningAWindowNavigates)
{
    const std::string second = page("second.html", "<script>console.log('second page')</script>");
    // Taken before the page opens, because its timer may call window.open while openLogged is
    // still waiting; commands written in that time have to be within the searched range.
    const size_t from = world().sent().size();
    // The link fills the page, so the press at (50, 50) hits it. preventDefault stops the link's
    // own "#" navigation, which leaves window.open as the one effect of the click. Both calls open
    // the same address, and the checks tell them apart by time.
    auto v = openLogged("popup.html",
                        "<a id=a href='#' style='display:block;width:200px;height:100px'>x</a>"
                        "<script>setTimeout(()=>{window.open('" + second + "');console.log('opened')},10);"
                        "a.onclick=e=>{e.preventDefault();window.open('" + second + "')}</script>");
    ASSERT_TRUE(v);
    ASSERT_TRUE(waitLog("opened"));
    // Without a gesture the browser makes no second page at all.
    EXPECT_TRUE(noLog("second page", 500));
    // No close command means there was no second target to close, so the call was stopped by the
    // browser itself and not cleaned up afterwards by the engine.
    EXPECT_TRUE(world().sent().matching(from, {"Target.closeTarget"}).empty());
    // A person's click that opens a window replaces the page; the new window is closed.
    v->mouseDown(50, 50, EventTrigger::Button(0), 0x100);
    v->mouseUp(50, 50, EventTrigger::Button(0), 0);
    EXPECT_TRUE(waitLog("second page"));
    EXPECT_TRUE(waitSent(from, {"Target.closeTarget"}));
}

TEST_F(ChromiumFixture, dialogsAreAnsweredAtOnceAndLogged)
{
    // A dialog halts the script until it is answered. The "ready" script stands after this one, so
    // openLogged returning already shows that none of the three dialogs was left open.
    auto v = openLogged("dialogs.html", "<script>alert('hello');console.log('c='+confirm('sure?'));"
                                        "console.log('p='+JSON.stringify(prompt('name?','x')))</script>");
    ASSERT_TRUE(v);
    RenderLogEntry e;
    ASSERT_TRUE(waitLog("hello", 5000, &e));
    EXPECT_EQ(e.type, 13);
    EXPECT_TRUE(waitLog("confirm: 'sure?'"));
    EXPECT_TRUE(waitLog("prompt: 'name?'"));
    EXPECT_TRUE(waitLog("c=true"));
    // The prompt is accepted with an empty text and not with the page's default 'x'.
    // JSON.stringify makes the difference visible: an empty string logs as two quotes, a dismissed
    // prompt would log as null.
    EXPECT_TRUE(waitLog("p=\"\""));
}

// A document that missed the page setup gets no page events and no new-document scripts (the
// browser's dialog events among them): turning the page events off gives that state at will.
// Its dialogs are still answered, by the page script every main world gets.
TEST_F(ChromiumFixture, dialogsAreAnsweredAlsoInADocumentWithoutPageEvents)
{
    // The same page logic runs with the page events on and then off; the tags A and B keep the log
    // texts of the two rounds apart, since entries of the first round are still in m_vLog during
    // the second.
    for (const bool pageEvents : {true, false}) {
        SCOPED_TRACE(pageEvents ? "page events" : "no page events");
        auto v = openLogged(pageEvents ? "setup.html" : "nosetup.html", "");
        ASSERT_TRUE(v);
        if (!pageEvents) {
            // call() is used here and not send() because the reply has to be in before the next
            // setURI: the events must already be off when the new document starts.
            devtools::Client::Reply r = world().engine()->client()->call("Page.disable", nullptr, v->sessionId(),
                                                                          std::chrono::milliseconds(5000));
            ASSERT_TRUE(r.ok) << r.error;
        }
        // Counting starts after the page events were switched and before the navigation, so the
        // last check of the round covers the whole life of the page with the dialogs.
        const size_t from = world().sent().size();
        const std::string tag = pageEvents ? "A" : "B";
        // The dialogs wait for the page script, which a document without the setup gets only
        // once its main world exists.
        const std::string url = page("late" + tag + ".html",
                                     "<!doctype html><script>const t = setInterval(() => {"
                                     " if (!globalThis.__qovDialogsOn) return; clearInterval(t);"
                                     " alert('late " + tag + "'); console.log('c" + tag + "=' + confirm('sure " + tag + "?'));"
                                     " console.log('p" + tag + "=' + JSON.stringify(prompt('name?', 'x')));"
                                     "}, 5)</script>");
        ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
        RenderLogEntry e;
        ASSERT_TRUE(waitLog("late " + tag, 10000, &e));
        EXPECT_EQ(e.type, 13);
        EXPECT_EQ(e.uri.toString(), url);
        EXPECT_TRUE(waitLog("confirm: 'sure " + tag + "?'"));
        EXPECT_TRUE(waitLog("c" + tag + "=true"));
        EXPECT_TRUE(waitLog("p" + tag + "=\"\""));
        // Answered in the page: the browser had no dialog to answer.
        EXPECT_TRUE(world().sent().matching(from, {"Page.handleJavaScriptDialog"}).empty());
    }
}

TEST_F(ChromiumFixture, consoleLevelsBecomeRenderLogTypes)
{
    auto v = openLogged("console.html", "<script>console.warn('w1');console.error('e1');console.debug('d1');"
                                        "console.info('i1')</script>");
    ASSERT_TRUE(v);
    // The four levels map to four different types: debug 12, info 14, warning 15, error 16. The
    // address is checked as well, since an entry has to name the page that logged it.
    for (auto [text, type] : std::vector<std::pair<std::string, int>>{{"w1", 15}, {"e1", 16}, {"d1", 12}, {"i1", 14}}) {
        RenderLogEntry e;
        ASSERT_TRUE(waitLog(text, 5000, &e)) << text;
        EXPECT_EQ(e.type, type) << text;
        EXPECT_EQ(e.uri.toString(), world().web().url("/console.html")) << text;
    }
}

TEST_F(ChromiumFixture, aDownloadIsRefused)
{
    // The server sends /file.bin as an attachment, which a browser would download instead of
    // showing. The navigation is put off by 100 ms so that the page can load and log "ready"
    // first.
    auto v = openLogged("download.html", "<script>setTimeout(()=>location.href='/file.bin',100)</script>");
    ASSERT_TRUE(v);
    ASSERT_TRUE(waitStatus(*v, WebView::StatusFirstFrame));
    // The absence of a file cannot be waited for as an event, so the test gives a download one
    // second to appear before it looks.
    std::this_thread::sleep_for(1000ms);
    // The search covers the scratch folder, under which the player's paths for this test binary
    // were set. The star after the name also finds a partly written file with a suffix added to
    // it.
    const std::string find = "find '" + world().scratch() + "' -name 'file.bin*' | wc -l";
    FILE* f = popen(find.c_str(), "r");
    // Starting at -1 keeps an unread count from looking like the expected 0.
    int count = -1;
    ASSERT_EQ(fscanf(f, "%d", &count), 1);
    pclose(f);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(v->state(), ChromiumWebView::Shown) << "the page stays";
}

TEST_F(ChromiumFixture, inlineMarkupIsServedForItsOwnAddress)
{
    auto v = makeView();
    ASSERT_TRUE(v);
    // The markup is handed over as text, and the script's location.href shows which address the
    // page believes it has: the one given here, so relative links and the page's origin follow
    // from it.
    ASSERT_TRUE(v->setHTML("<p>inline</p><script>console.log('inline at '+location.href)</script>",
                           URI::fromString(world().web().url("/dir/")), ClockValue()));
    EXPECT_TRUE(waitLog("inline at " + world().web().url("/dir/")));
    EXPECT_FALSE(v->setHTML("<p>again</p>", URI::fromString(world().web().url("/")), ClockValue()))
        << "a view with a browser takes no second markup";
    // A second view is needed because the first one takes no further markup. The player's own
    // address is not one a browser can open, so the page runs on the plain http fake origin
    // instead.
    auto fake = makeView();
    ASSERT_TRUE(fake);
    ASSERT_TRUE(fake->setHTML("<script>console.log('fake at '+location.href)</script>", URI::fromString("qov://player/"),
                              ClockValue()));
    EXPECT_TRUE(waitLog("fake at http://content.qov.invalid/"));
}

TEST_F(ChromiumFixture, aPageOnThePlainFakeOriginNeverLoadsFromTheSecureOne)
{
    auto v = makeView();
    ASSERT_TRUE(v);
    // Set before setHTML, since the page's fetch may be refused before the wait for its log entry
    // has even begun.
    const size_t from = world().sent().size();
    ASSERT_TRUE(v->setHTML("<script>fetch('https://content.qov.invalid/x.txt').then(() => console.log('upgrade loaded'),"
                           " e => console.log('upgrade refused'))</script>",
                           URI::fromString("qov://player/"), ClockValue()));
    EXPECT_TRUE(waitLog("upgrade refused"));
    // The log entry alone would prove little: the browser's host rules resolve no names, so the
    // fetch would fail in any case. The failRequest command shows that the engine itself turned
    // the request down.
    EXPECT_TRUE(waitSent(from, {"Fetch.failRequest", "BlockedByClient"}));
}

TEST_F(ChromiumFixture, thePlayersOwnContentAndTheAuthorisationEndpointAreServedByThePlayer)
{
    // The folder is reached through the virtual host "player", which is added to the world's
    // shared factory. The files below may still be written after that, as they are read when a
    // page asks for them.
    const std::string content = world().scratch() + "/content";
    mkdir(content.c_str(), 0755);
    mkdir((content + "/img").c_str(), 0755);
    qovtest::writeFile(content + "/img/a.txt", "hello");
    world().factory()->addVirtualHost("player", "file://" + content + "/");
    qovtest::writeFile(content + "/framed.html",
                       "<script>fetch('img/a.txt').then(r => parent.postMessage('framed got ' + r.status, '*'),"
                       " () => parent.postMessage('framed refused', '*'))</script>");
    // The page tries the cases one after another: a file asked for with a query, which still finds
    // img/a.txt and its 5 bytes; a POST, answered 405; and the authorisation endpoint. The frame
    // cannot be read from outside easily, so it reports through postMessage and this page logs it.
    qovtest::writeFile(content + "/own.html",
                       "<!doctype html><script>(async () => {"
                       "const r = await fetch('img/a.txt?x=1');"
                       "console.log('sub ' + r.status + ' ' + (await r.text()) + ' ' + r.headers.get('content-length'));"
                       "const p = await fetch('img/a.txt', {method: 'POST'});"
                       "console.log('post ' + p.status);"
                       "const o = await fetch('https://oauth.qov.invalid/authorize').catch(() => null);"
                       "console.log('oauth ' + (o ? o.status : 'refused'));"
                       "})(); addEventListener('message', e => console.log(e.data))</script>"
                       "<iframe src='framed.html'></iframe>");
    auto granted = makeView();
    ASSERT_TRUE(granted);
    // The fourth argument switches the page API on and the last names the origin it is meant for,
    // here that of the player's own content. The endpoint's 403 below depends on this: it is an
    // answer, unlike the refusal the plain view gets.
    granted->setOpenOptions(WebView::ScrollbarShown, "", "", true, false, URI::fromString("qov://player/").getOrigin());
    ASSERT_TRUE(granted->setURI(URI::fromString("qov://player/own.html"), ClockValue()));
    EXPECT_TRUE(waitLog("sub 200 hello 5"));
    EXPECT_TRUE(waitLog("post 405"));
    EXPECT_TRUE(waitLog("oauth 403")) << "no such account, but the page may ask";
    // A frame of the player's own content inside it is served too.
    EXPECT_TRUE(waitLog("framed got 200"));
    // Without the page API the endpoint does not answer.
    auto plain = makeView();
    ASSERT_TRUE(plain);
    // This page comes from the same folder and host as the granted one, so the missing page API is
    // the one difference that can explain why its request fails instead of getting a 403.
    qovtest::writeFile(content + "/plain.html", "<script>fetch('https://oauth.qov.invalid/authorize').then(o =>"
                                                " console.log('plain oauth ' + o.status), () => console.log("
                                                "'plain oauth refused'))</script>");
    ASSERT_TRUE(plain->setURI(URI::fromString("qov://player/plain.html"), ClockValue()));
    EXPECT_TRUE(waitLog("plain oauth refused"));
}

TEST_F(ChromiumFixture, identityHeadersGoOnlyToThePagesOwnOrigin)
{
    auto v = makeView();
    ASSERT_TRUE(v);
    // The headers come as one text with CRLF between the lines. /hdr.js logs the port it was
    // served from and the serial header it received, so each server tells in the page's log what
    // reached it.
    v->setOpenOptions(WebView::ScrollbarShown, "", "X-morvanel-serial: 4711\r\nX-telvora-version: 9", false, false,
                      URI::Origin());
    const std::string url = page("headers.html", "<script src='/hdr.js'></script><script src='" +
                                                     world().other().url("/hdr.js") + "'></script>");
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    EXPECT_TRUE(waitLog(std::to_string(world().web().port()) + ":4711"));
    // The text "port:" would also match if the serial had been sent, so this wait only shows that
    // the other server's script has run. The next line is the actual check, and it needs this one
    // first to mean anything.
    EXPECT_TRUE(waitLog(std::to_string(world().other().port()) + ":"));
    EXPECT_TRUE(noLog(std::to_string(world().other().port()) + ":4711", 200));
}

TEST_F(ChromiumFixture, mediaPermissionsGoToTheElementsOwnOriginOnly)
{
    // The page logs its port, the permission's state and whether its policy allows the microphone.
    // Both values are needed: in the foreign frame the state reads "granted" as well, and it is
    // the policy's false that keeps the frame out.
    const std::string query = "<script>navigator.permissions.query({name:'microphone'}).then("
                              "s=>console.log(location.port+' mic '+s.state+' '+"
                              "document.featurePolicy.allowsFeature('microphone')))</script>";
    qovtest::writeFile(world().other().www + "/frame.html", query);
    auto v = openLogged("media.html", query + "<iframe src='" + world().other().url("/frame.html") + "'></iframe>");
    ASSERT_TRUE(v);
    EXPECT_TRUE(waitLog(std::to_string(world().web().port()) + " mic granted true"));
    // A frame of another origin inside the page may not use them.
    EXPECT_TRUE(waitLog(std::to_string(world().other().port()) + " mic granted false"));
    // A page the element's content leads to on another origin is granted nothing.
    auto led = openLogged("leads.html", "<script>setTimeout(()=>location.href='" + world().other().url("/frame.html") +
                                            "',50)</script>");
    ASSERT_TRUE(led);
    // As a main page the other origin is allowed by policy to ask, hence true, but its state is
    // "prompt": the grant did not follow the view to the new origin.
    EXPECT_TRUE(waitLog(std::to_string(world().other().port()) + " mic prompt true"));
}

TEST_F(ChromiumFixture, thePageAPIGrantEndsWhenTheMainFrameLeavesItsOrigin)
{
    auto v = makeView();
    ASSERT_TRUE(v);
    const URI own = URI::fromString(world().web().url("/"));
    // The grant is tied to the origin given here, with the page API switched on by the fourth
    // argument. The steps below then move the main frame within that origin and out of it.
    v->setOpenOptions(WebView::ScrollbarShown, "", "", true, false, own.getOrigin());
    const std::string same = page("api2.html", "<script>console.log('api same')</script>");
    // The page moves on by itself after 50 ms. That covers a navigation the engine did not start,
    // which must be judged by the same rule as one made through setURI.
    const std::string url = page("api.html", "<script>console.log('api first');setTimeout(()=>location.href='" + same +
                                                 "',50)</script>");
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    ASSERT_TRUE(waitLog("api same"));
    EXPECT_EQ(v->apiGrantOrigin(), own.getOrigin()) << "a page of the same origin keeps it";
    // away.html is on the element's own origin, so setURI has no reason to drop the grant. It is
    // the redirect made by its script that leaves the origin and has to withdraw it.
    const std::string away = page("away.html", "<script>location.href='" + world().other().url("/frame2.html") + "'</script>");
    qovtest::writeFile(world().other().www + "/frame2.html", "<script>console.log('api away')</script>");
    ASSERT_TRUE(v->setURI(URI::fromString(away), ClockValue()));
    ASSERT_TRUE(waitLog("api away"));
    EXPECT_TRUE(v->apiGrantOrigin().getScheme().empty()) << "withdrawn on another origin";
    // Without the API option nothing is granted; another element origin grants nothing.
    v->setOpenOptions(WebView::ScrollbarShown, "", "", false, false, own.getOrigin());
    ASSERT_TRUE(v->setURI(URI::fromString(same), ClockValue()));
    // Checked straight after setURI, without waiting for the page: the grant must already be
    // settled when the navigation is started. An empty scheme is how an origin that grants nothing
    // shows itself.
    EXPECT_TRUE(v->apiGrantOrigin().getScheme().empty());
}

// A view whose page API is granted to the test server's pages.
static std::shared_ptr<ChromiumWebView> grantedView(std::shared_ptr<ChromiumWebView> v, const std::string& origin)
{
    // A null view is passed on as it is, which lets the caller test the result once. The options
    // have to be set before the content is opened, as the callers do.
    if (v)
        v->setOpenOptions(WebView::ScrollbarShown, "", "", true, false, URI::fromString(origin).getOrigin());
    return v;
}

TEST_F(ChromiumFixture, serialDataAndSharedVariablesReachThePagesBridge)
{
    auto v = grantedView(makeView(), world().web().url("/"));
    const std::string url = page("bridge.html", "<script>__qovBridge.addListener((n,...a)=>console.log('bridge '+n+' '+"
                                                "JSON.stringify(a)))</script><script>console.log('ready')</script>");
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    ASSERT_TRUE(waitLog("ready"));
    // Serial data reaches the views that are listed with the document, so the view is entered here
    // and taken out again at the end of the test.
    m_pDriver->document()->addSerialWebView(v.get());
    // The page's main world may be announced just after its first script ran: repeat until heard.
    bool heard = false;
    // Up to 100 rounds of 50 ms, about five seconds. The data is sent anew each time because a
    // delivery made before the bridge is ready is not kept for later; the page may therefore log
    // it more than once, which does no harm here.
    for (int i = 0; i < 100 && !heard; ++i) {
        m_pDriver->document()->deliverSerialData(COMReport(OrderedReport::COM_RECEIVED, UTCClockValue(), 2, "A\xff"));
        // The byte 0xff arrives in the page as the character U+00FF. The log text is UTF-8, where
        // that character takes two bytes, which is why the expected text is written as a character
        // and not as the raw byte.
        heard = findLog("bridge com [2,\"A\u00ff\"]", 50, nullptr);
    }
    EXPECT_TRUE(heard) << "each byte one UTF-16 unit";
    // One call is enough here, as the loop above has shown that the bridge hears the view. The
    // time goes through as a whole number of 16 digits, without loss or exponent.
    v->updateSharedVariable("temp", "21.5", 1700000000000000);
    EXPECT_TRUE(waitLog("bridge update [\"temp\",\"21.5\",1700000000000000]"));
    m_pDriver->document()->removeSerialWebView(v.get());
}

TEST_F(ChromiumFixture, onlyTheGrantedMainFrameReachesTheDocumentThroughTheBridge)
{
    // A third-party frame inside the granted page calls too; and a view without the grant.
    qovtest::writeFile(world().other().www + "/third.html",
                       "<script>__qovBridge.send('writeCOMPort', 7, 'X');console.log('third sent')</script>");
    // The same body is used for both views, so the grant alone decides what gets through. The port
    // numbers name the sender: 7 is the foreign frame, 3 a main page. A port 3 report from the
    // ungranted view would appear as a second "3:" entry.
    const std::string body = "<iframe src='" + world().other().url("/third.html") + "'></iframe><script>"
                             "__qovBridge.send('readCOM', true);"
                             "__qovBridge.send('writeCOMPort', 3, '\\u00ff\\u0041');"
                             "__qovBridge.send('sendCOMPort', 'monitor', 'PowerOn', ['1', 2, '3']);"
                             "console.log('main sent')</script>";
    auto granted = grantedView(makeView(), world().web().url("/"));
    auto other = makeView();
    ASSERT_TRUE(granted && other);
    ASSERT_TRUE(granted->setURI(URI::fromString(page("granted.html", body)), ClockValue()));
    ASSERT_TRUE(waitLog("main sent"));
    ASSERT_TRUE(waitLog("third sent"));
    ASSERT_TRUE(other->setURI(URI::fromString(page("ungranted.html", body + "<script>console.log('other sent')</script>")),
                              ClockValue()));
    ASSERT_TRUE(waitLog("other sent"));
    // Reports and commands are collected by the document's top level, from which the test takes
    // them just as the player would; the page's own log cannot tell whether a call was accepted.
    TopLevel* top = m_pDriver->document()->topLevel();
    // The engine thread acts on calls in the order they came: a marker call from the granted page
    // after the others tells when all were taken.
    ASSERT_TRUE(granted->setURI(URI::fromString(page("marker.html", "<script>__qovBridge.send('writeCOMPort', 9, 'M')"
                                                                    "</script>")),
                                ClockValue()));
    // Draining removes the reports, so they are gathered here across the rounds. In the expected
    // text below, "\xff" and "A" are separate literals because a hex escape would otherwise
    // swallow the letter A as a further digit.
    std::vector<std::string> reports;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::find(reports.begin(), reports.end(), "9:M") == reports.end() &&
           std::chrono::steady_clock::now() < deadline) {
        top->drainOutgoingReports([&](std::shared_ptr<OrderedReport> r) {
            // Reports of other kinds may come through the same queue. The kind has to be tested
            // before the cast, since only a COM_SENT report is known to be a COMReport here.
            if (r->kind() == OrderedReport::COM_SENT) {
                auto c = std::static_pointer_cast<COMReport>(r);
                reports.push_back(std::to_string(c->port) + ":" + c->data);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A kind-8 report of 255 and 65 from the granted page; nothing from the iframe or the other view.
    EXPECT_EQ(reports, (std::vector<std::string>{"3:\xff" "A", "9:M"}));
    // The page passed ['1', 2, '3'] and two arguments arrive: the number 2 is left out, not turned
    // into text. A single record also shows that the ungranted view's call, which had the same
    // body, was dropped.
    std::vector<TopLevel::AuxCommandRecord> aux;
    top->drainAuxCommands([&](const TopLevel::AuxCommandRecord& r) { aux.push_back(r); });
    ASSERT_EQ(aux.size(), 1u);
    EXPECT_EQ(aux[0].command, "PowerOn");
    EXPECT_EQ(aux[0].arguments, (std::vector<std::string>{"1", "3"}));

    // The main frame after it went to another origin is heard no more.
    const std::string away = world().other().url("/away.html");
    // The call from the other origin uses port 5, a number no other page uses, so a report of it
    // would be recognised at once.
    qovtest::writeFile(world().other().www + "/away.html",
                       "<script>__qovBridge.send('writeCOMPort', 5, 'Z');console.log('away sent')</script>");
    ASSERT_TRUE(granted->setURI(URI::fromString(page("leave.html", "<script>location.href='" + away + "'</script>")),
                                ClockValue()));
    ASSERT_TRUE(waitLog("away sent"));
    // The view returns to the granted origin and sends a new marker. Since calls are handled in
    // order, the arrival of "9:N" means that the call from the other origin has been dealt with
    // too.
    ASSERT_TRUE(granted->setURI(URI::fromString(page("marker2.html", "<script>__qovBridge.send('writeCOMPort', 9, 'N')"
                                                                     "</script>")),
                                ClockValue()));
    // The reports of the first part must go, so that the comparison at the end can ask for the
    // marker alone.
    reports.clear();
    const auto deadline2 = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::find(reports.begin(), reports.end(), "9:N") == reports.end() &&
           std::chrono::steady_clock::now() < deadline2) {
        top->drainOutgoingReports([&](std::shared_ptr<OrderedReport> r) {
            auto c = std::static_pointer_cast<COMReport>(r);
            reports.push_back(std::to_string(c->port) + ":" + c->data);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(reports, (std::vector<std::string>{"9:N"}));
}

TEST_F(ChromiumFixture, aFocusedFieldAsksForItsKeyboard)
{
    // Each press moves the focus to the next element.
    auto v = openLogged("keyboard.html", "<input id=n inputmode=numeric><input id=t><button id=b>b</button>"
                                         "<script>let i=0;document.onmousedown=e=>{e.preventDefault();"
                                         "[n,t,b][i++].focus()}</script>");
    ASSERT_TRUE(v);
    // Polls up to 500 times with 5 ms between, at least 2.5 seconds, because the focus change has
    // to travel from the page to the view before pollStatus can hand out the mode.
    auto waitMode = [&](int32_t want) {
        for (int i = 0; i < 500; ++i) {
            TextInputMode mode;
            v->pollStatus(mode);
            if (mode == want)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    // The element has the focus, as the player gives it before keys go to the page.
    v->focusIn();
    // The handler sits on the document and picks the element by a counter, so the place of the
    // press does not matter. Its preventDefault keeps the browser from moving the focus to
    // whatever lies under the pointer.
    auto press = [&] {
        v->mouseDown(150, 80, EventTrigger::Button(0), 0x100);
        v->mouseUp(150, 80, EventTrigger::Button(0), 0);
    };
    press();
    EXPECT_TRUE(waitMode(6)) << "numeric";
    press();
    EXPECT_TRUE(waitMode(1)) << "a field without inputmode: the default keyboard";
    press();
    EXPECT_TRUE(waitMode(0)) << "a button takes the focus: no keyboard";
    v->resetTextInputMode();
}

TEST_F(ChromiumFixture, aPageThatFailsToLoadIsLogged)
{
    // The capture has to exist before the navigation starts, or the logger's line could be missed.
    LogCapture log("qov.svglib.media.webkit");
    auto v = makeView();
    ASSERT_TRUE(v);
    // Holds a port that refuses connections for as long as it lives, so it must stay in scope
    // until the load has failed.
    const qovtest::RefusedPort closed;
    const std::string page = "http://127.0.0.1:" + std::to_string(closed.port()) + "/x.html";
    ASSERT_TRUE(v->setURI(URI::fromString(page), ClockValue()));
    RenderLogEntry e;
    ASSERT_TRUE(waitLog("Load error in frame 'main': net::ERR_CONNECTION_REFUSED", 10000, &e));
    EXPECT_EQ(e.type, 16);
    // And once on the engine's logger, which reaches standard error in play mode.
    const std::string line = "WARN Web page '" + page + "' could not be loaded: net::ERR_CONNECTION_REFUSED";
    // The render log and the engine's logger are filled separately, so the line may come a little
    // after the entry; up to 100 rounds of 50 ms are allowed for it.
    for (int i = 0; i < 100 && log.text().find(line) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t at = log.text().find(line);
    ASSERT_NE(at, std::string::npos) << log.text();
    // The search goes on behind the first hit, so a second report of the same failure, even in
    // other words around this text, makes the test fail.
    EXPECT_EQ(log.text().find("could not be loaded", at + line.size()), std::string::npos) << log.text();
}

// A page whose server was away is loaded again on the resource layer's error schedule: the first
// wait at random between one and two first waits, each later one doubled up to the ceiling.
struct RetryWaitCase {
    const char* name;
    // All times are in microseconds. A last wait of 0 stands for no wait so far and selects the
    // random first wait; any other value is the wait to be doubled.
    int64_t lastUs, firstUs, ceilingUs;
    int32_t random;
    int64_t waitUs;
};

class PageRetryWaitTest : public ::testing::TestWithParam<RetryWaitCase> {};

TEST_P(PageRetryWaitTest, followsTheErrorSchedule)
{
    const RetryWaitCase& c = GetParam();
    // The first wait is firstUs plus a share of it given by the draw over 2147483647: a draw of
    // 1073741824 is about half, so 10 s becomes 15 s. Later waits ignore the draw.
    EXPECT_EQ(SVGClientAndHandler::nextRetryWait(c.lastUs, c.firstUs, c.ceilingUs, c.random), c.waitUs);
}

// The rows fix the order of the limits. 200 s doubled is 400 s, held at the ceiling of 300 s. With
// a ceiling of 4 s below a first wait of 10 s, the first wait wins. The draw of -1 gives the full
// 20 s, as its sign is dropped and not its value negated, which would give hardly more than 10 s.
INSTANTIATE_TEST_SUITE_P(
    Waits, PageRetryWaitTest,
    ::testing::Values(RetryWaitCase{"firstAtTheLeast", 0, 10'000'000, 300'000'000, 0, 10'000'000},
                      RetryWaitCase{"firstAtTheMost", 0, 10'000'000, 300'000'000, 2147483647, 20'000'000},
                      RetryWaitCase{"firstHalfway", 0, 10'000'000, 300'000'000, 1073741824, 15'000'000},
                      RetryWaitCase{"aNegativeDrawIsTakenAsPositive", 0, 10'000'000, 300'000'000, -1, 20'000'000},
                      RetryWaitCase{"doubled", 15'000'000, 10'000'000, 300'000'000, 0, 30'000'000},
                      RetryWaitCase{"heldAtTheCeiling", 200'000'000, 10'000'000, 300'000'000, 0, 300'000'000},
                      RetryWaitCase{"neverBelowTheFirst", 300'000'000, 10'000'000, 4'000'000, 0, 10'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChromiumFixture, crashesReloadAtOnceThenAtMostOnceAMinute)
{
    // The fake clock counts nanoseconds. It is static so that the lambda below can read it without
    // a capture, as a capturing lambda could not be stored in the function pointer.
    static int64_t s_now = 1'000'000'000'000'000'000LL;
    auto saved = WebKitChromium::ms_pfnNow;
    WebKitChromium::ms_pfnNow = [] { return s_now; };
    auto v = openLogged("crash.html", "<script>console.log('loaded '+performance.now())</script>");
    ASSERT_TRUE(v);
    std::shared_ptr<devtools::Client> c = world().engine()->client();
    ASSERT_TRUE(c);
    // Forgets both the kept entries and those still waiting in the document, so that a later wait
    // for "ready" can be met only by the reloaded page. The position in the command log is taken
    // before the crash is sent, as the reload may follow at once.
    auto crash = [&] {
        m_vLog.clear();
        m_pDriver->root().takeRenderLog();
        const size_t from = world().sent().size();
        c->send("Page.crash", nullptr, v->sessionId());
        return from;
    };
    // First crash: reloaded at once.
    size_t from = crash();
    EXPECT_TRUE(waitSent(from, {"Page.navigate", "crash.html"}));
    EXPECT_TRUE(waitLog("ready"));
    // Ten seconds later: the reload waits for the end of the minute (here 59.9 s later).
    s_now += 59'900'000'000LL;
    // The fake clock now stands 59.9 s after the first crash, so 0.1 s of the minute is left and
    // the reload comes after a real wait of about 100 ms.
    from = crash();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitSent(from, {"Page.navigate", "crash.html"}));
    // The limit is 90 ms and not 100 because the time is taken after the crash command was sent,
    // so a little of the delay may already have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms) << "the reload was delayed";
    EXPECT_TRUE(waitLog("ready"));
    // The clock is shared by all engines of the process, so the real one has to be put back for
    // whatever runs next.
    WebKitChromium::ms_pfnNow = saved;
}

} // namespace
} // namespace svg::chromiumtest

namespace svg::chromiumtest {
namespace {

// An engine that makes no browser (user namespaces "off"), for the resource factory alone.
class MappingTest : public ChromiumFixture {
protected:
    void SetUp() override
    {
        ChromiumFixture::SetUp();
        // A skip in the base class returns from that SetUp alone; without this test the code below
        // would go on without a world behind it.
        if (IsSkipped())
            return;
        const std::string off = world().scratch() + "/userns-off";
        qovtest::writeFile(off, "0\n");
        m_strSaved = WebKitChromium::ms_strUserNamespacesFile;
        // The file with "0" takes the place of the real setting while the engine is constructed,
        // and the saved path is put back right after. The world's own engine was started earlier,
        // so it keeps its browser.
        WebKitChromium::ms_strUserNamespacesFile = off;
        m_oConfig.enable = false;
        m_oConfig.tempDir = world().scratch() + "/factory/";
        m_pFactory = std::make_unique<ResourceFactory>(&m_oConfig, "");
        // Nothing has to listen on this address: the tests look at how addresses are mapped and do
        // not load from it.
        m_pFactory->addVirtualHost("player", "http://127.0.0.1:8080/content/");
        m_pEngine = std::make_unique<WebKitChromium>(m_pFactory.get());
        WebKitChromium::ms_strUserNamespacesFile = m_strSaved;
    }
    void TearDown() override
    {
        // The engine was given a plain pointer to the factory, so it goes first, then the factory.
        // The document the views were made for goes last, in the base class.
        m_pEngine.reset();
        m_pFactory.reset();
        ChromiumFixture::TearDown();
    }
    std::string m_strSaved;
    // The factory is given the address of this object. Declared before the factory, it also
    // outlives it if the members are destroyed without TearDown.
    ResourceFactoryConfig m_oConfig;
    std::unique_ptr<ResourceFactory> m_pFactory;
    std::unique_ptr<WebKitChromium> m_pEngine;
};

TEST_F(MappingTest, thePlayersOwnContentMovesToTheFakeOriginAndOnlyWebAndInlineContentPasses)
{
    struct Case {
        const char* uri;
        bool secure;
        const char* mapped; // empty: refused
        const char* realBase;
        const char* message;
    };
    // The mapping drops the player's host and keeps path, query and fragment, while realBase
    // remembers where the content really is. A secure context changes the scheme of the fake
    // origin and not the base. Web addresses stay as they are with an empty base, and the data
    // address is encoded anew: the 8 bytes of <p>x</p> become 12 base64 characters.
    const Case cases[] = {
        {"qov://player/dir/page.html?x=1#f", false, "http://content.qov.invalid/dir/page.html?x=1#f",
         "http://127.0.0.1:8080/content/", ""},
        {"qov://player/dir/page.html?x=1", true, "https://content.qov.invalid/dir/page.html?x=1",
         "http://127.0.0.1:8080/content/", ""},
        {"project://p/a.html", false, "http://content.qov.invalid/a.html", "project://p/", ""},
        {"http://example.test/a.html", false, "http://example.test/a.html", "", ""},
        {"https://example.test/", false, "https://example.test/", "", ""},
        {"data:text/html,<p>x</p>", false, "data:text/html;base64,PHA+eDwvcD4=", "", ""},
        {"file:///tmp/a.html", false, "", "", "HTML resource with file scheme forbidden"},
        {"/tmp/a.html", false, "", "", "HTML resource with file scheme forbidden"},
        {"a/b.html", false, "", "", "HTML resource with file scheme forbidden"},
        {"ftp://h/a.html", false, "", "", "HTML resource must be http or inline"},
        {"javascript:alert(1)", false, "", "", "HTML resource must be http or inline"},
        {"", false, "", "", "HTML resource must be http or inline"},
    };
    for (const Case& c : cases) {
        // View and session are made anew for each row, so that a base address or option left by
        // one row cannot pass for the result of the next.
        ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
        view.setOpenOptions(WebView::ScrollbarShown, "", "", false, c.secure, URI::Origin());
        ChromiumWebSession session;
        // Several rows share one message, so the entries of the row before must go, both the kept
        // ones and those not yet fetched; otherwise an old entry would satisfy the wait.
        m_vLog.clear();
        m_pDriver->root().takeRenderLog();
        URI mapped = view.getRealFakeURI(URI::fromString(c.uri), ClockValue(), session);
        EXPECT_EQ(mapped.toString(), std::string(c.mapped)) << c.uri;
        EXPECT_EQ(session.m_uriRealBase.toString(), std::string(c.realBase)) << c.uri;
        if (*c.message) {
            RenderLogEntry e;
            EXPECT_TRUE(waitLog(c.message, 100, &e)) << c.uri;
            EXPECT_EQ(e.type, 8) << c.uri;
        }
    }
}

TEST_F(MappingTest, theOpenOptionsReachTheSession)
{
    ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
    // The Cookie line is left out on purpose in the expected map: a header list given with the
    // options may not set cookies. The other lines are split at CRLF and at the colon, with the
    // blank after it removed.
    view.setOpenOptions(WebView::ScrollbarHidden, "UA/1", "A: 1\r\nCookie: c\r\nB: 2", false, true, URI::Origin());
    ChromiumWebSession session;
    view.applyCustomOptions(session);
    EXPECT_TRUE(session.m_bSecureContext);
    EXPECT_EQ(session.m_strUserAgent, "UA/1");
    EXPECT_EQ(session.m_mapHeaders, (std::multimap<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
}

TEST_F(MappingTest, aViewLeavesTheDocumentsSerialReadersWhenItGoes)
{
    Container* doc = m_pDriver->document();
    ASSERT_NE(doc->topLevel(), nullptr);
    // Held by pointers so that the test decides when each view is destroyed; the document itself
    // has just their addresses.
    auto view = std::make_unique<ChromiumWebView>(m_pEngine.get(), doc, URI(), false);
    auto other = std::make_unique<ChromiumWebView>(m_pEngine.get(), doc, URI(), false);
    doc->addSerialWebView(view.get());
    doc->addSerialWebView(other.get());
    ASSERT_TRUE(doc->topLevel()->comSubscribed(doc));
    view.reset();
    EXPECT_TRUE(doc->topLevel()->comSubscribed(doc)) << "the other view still reads the serial data";
    // Would reach freed memory (ASan) if the view were still listed.
    doc->deliverSerialData(COMReport(OrderedReport::COM_RECEIVED, UTCClockValue(), 1, "x"));
    other.reset();
    // The document takes serial data only while a reader is listed: none is once both went.
    EXPECT_FALSE(doc->topLevel()->comSubscribed(doc));
}

TEST_F(MappingTest, aViewWithoutBrowserDropsInputAndReportsNothing)
{
    ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
    view.setViewport(800, 600, 800, 600, 1, 0, 0, 1920, 1080);
    view.mouseMove(1, 2, 0);
    view.keyDown(65, 38, 0x1);
    view.keyPress("abc", 0);
    view.touchFrame({{1, 1, 1, 1}}, 0);
    view.updateSharedVariable("v", "1", 0);
    view.onReadCOM(1, "x");
    // The mode is an output and is set even when there is nothing to report, so a caller can read
    // it without giving it a value first.
    TextInputMode mode;
    EXPECT_EQ(view.pollStatus(mode), WebView::StatusNothing);
    EXPECT_EQ(mode, TextInputNone);
    EXPECT_EQ(view.state(), ChromiumWebView::None);
    // No browser: nothing is painted.
    view.render(m_pDriver->context(), Matrix(), 1, svg::vector<Region>(), 1);
}

TEST_F(MappingTest, aFrameOfAnotherSizeThanTheSurfaceIsDroppedAndBothSizesLogged)
{
    LogCapture log("qov.svglib.media.webkit");
    ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
    view.setViewport(64, 64, 64, 64, 1, 0, 0, 64, 64);
    m_pDriver->frame(0);
    // The first paint makes the surface.
    view.render(m_pDriver->context(), Matrix(), 1, svg::vector<Region>(), 1);
    // The buffer fits its stated size, 32 * 16 * 4 bytes, so the mismatch with the 64 x 64 surface
    // is the one reason left to drop the frame.
    view.takeFrame(32, 16, std::vector<unsigned char>(32 * 16 * 4, 255));
    TextInputMode mode;
    EXPECT_EQ(view.pollStatus(mode), WebView::StatusNothing) << "the frame is not shown";
    EXPECT_NE(log.text().find("Paint main invalid: frame 32x16, surface 64x64"), std::string::npos) << log.text();
}

TEST_F(MappingTest, aFrameOfAnotherSizeIsNeverTheFirstEvenBeforeTheFirstPaint)
{
    // No paint has made the surface yet: the render size decides.
    LogCapture log("qov.svglib.media.webkit");
    ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
    view.setViewport(64, 64, 64, 64, 1, 0, 0, 64, 64);
    view.takeFrame(32, 16, std::vector<unsigned char>(32 * 16 * 4, 255));
    TextInputMode mode;
    EXPECT_EQ(view.pollStatus(mode), WebView::StatusNothing);
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    EXPECT_FALSE(view.copyFrame(w, h, px)) << w << "x" << h;
    EXPECT_NE(log.text().find("Paint main invalid: frame 32x16, surface 64x64"), std::string::npos) << log.text();
    // The fill value 7 marks this frame: reading it back below shows that the picture held is this
    // one and nothing of the refused frame, which was filled with 255.
    view.takeFrame(64, 64, std::vector<unsigned char>(64 * 64 * 4, 7));
    EXPECT_NE(view.pollStatus(mode), WebView::StatusNothing);
    ASSERT_TRUE(view.copyFrame(w, h, px));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(px[0], 7);
}

TEST_F(MappingTest, aStillPaintsTheLastFrameOnceThereIsOne)
{
    ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
    view.setViewport(8, 8, 8, 8, 1, 0, 0, 8, 8);
    EXPECT_EQ(view.still(), nullptr) << "no frame yet";
    // Opaque blue, premultiplied BGRA.
    std::vector<unsigned char> blue(8 * 8 * 4);
    for (size_t i = 0; i < blue.size(); i += 4) {
        // Only blue and alpha are set; green and red stay 0 from the vector's construction. With
        // full alpha the premultiplied values equal the plain ones.
        blue[i] = 255;
        blue[i + 3] = 255;
    }
    view.takeFrame(8, 8, std::vector<unsigned char>(blue));
    std::shared_ptr<WebView> still = view.still();
    ASSERT_NE(still, nullptr);
    // A later frame of the view is not the still's.
    view.takeFrame(8, 8, std::vector<unsigned char>(8 * 8 * 4, 255));
    m_pDriver->frame(0);
    still->render(m_pDriver->context(), Matrix(), 1, svg::vector<Region>(), 1);
    // The pixel reads as alpha, red, green, blue from the top byte down, so this is opaque blue.
    // Had the still followed the view, it would show the later frame, which is white.
    EXPECT_EQ(m_pDriver->pixel(4, 4), 0xff0000ffu);
    // A frame of another size than the view paints at is no picture of it.
    view.setViewport(16, 8, 16, 8, 1, 0, 0, 16, 8);
    EXPECT_EQ(view.still(), nullptr);
}

TEST_F(MappingTest, aFrameMadeBeforeTheDocumentBeganIsDropped)
{
    // The browser's steady clock (seconds): the document began at 100; a frame of the blank page
    // it replaced, made at 99.99 but delivered after, is not the page's.
    const struct {
        double madeAt;
        bool shown;
    } cases[] = {{99.99, false}, {100.0, true}, {100.2, true}, {-1, true}};
    // The limit itself counts as belonging to the document: 100.0 is shown, 99.99 is not. A time
    // of -1 stands for a frame without a known time, which is let through.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.madeAt);
        ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
        view.setViewport(8, 8, 8, 8, 1, 0, 0, 8, 8);
        view.mainDocumentStarted(100.0);
        view.takeFrame(8, 8, std::vector<unsigned char>(8 * 8 * 4, 255), -1, c.madeAt);
        TextInputMode mode;
        EXPECT_EQ(view.pollStatus(mode) != WebView::StatusNothing, c.shown);
        int w = 0, h = 0;
        std::vector<unsigned char> px;
        EXPECT_EQ(view.copyFrame(w, h, px), c.shown);
    }
    // A later document: frames of the one before it go too.
    ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
    view.setViewport(8, 8, 8, 8, 1, 0, 0, 8, 8);
    view.mainDocumentStarted(100.0);
    view.takeFrame(8, 8, std::vector<unsigned char>(8 * 8 * 4, 1), -1, 100.5);
    view.mainDocumentStarted(101.0);
    view.takeFrame(8, 8, std::vector<unsigned char>(8 * 8 * 4, 2), -1, 100.9);
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    // The frame of the first document, filled with 1, is still held: the start of a new document
    // does not discard the picture, it just refuses frames made before 101.0, such as the one from
    // 100.9.
    ASSERT_TRUE(view.copyFrame(w, h, px));
    EXPECT_EQ(px[0], 1);
}

// Premultiplied B, G, R, A pixels of one colour.
std::vector<unsigned char> solid(int w, int h, unsigned char b, unsigned char g, unsigned char r)
{
    // The width is widened before the multiplication so that the product is formed in size_t and
    // not in int.
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

// For a pixel of the document's context, shift 16 gives red, 8 green and 0 blue: 0xff0000ff has
// 255 at shift 0 and 0 at shift 16. The result is signed so that callers can subtract two channels
// and get a negative difference.
int channel(uint32_t p, int shift)
{
    return static_cast<int>((p >> shift) & 0xFF);
}

TEST_F(MappingTest, thePopupsPlaceAndSizeAreItsPageRectangleAtTheScaleAndOtherFramesAreDropped)
{
    LogCapture log("qov.svglib.media.webkit");
    ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
    view.setViewport(300, 150, 200, 100, 1.5f, 0, 0, 1920, 1080);
    view.popupShow(true);
    // Each value ceil(value * 1.5): (15, 30), 152 x 50.
    view.popupSize(10, 20, 101, 33);
    TextInputMode mode;
    // 101 * 1.5 is 151.5, so the width is rounded up to 152 and the height from 49.5 to 50. A
    // frame of 151, the width that cutting would give, is the closest wrong size and must be
    // dropped.
    view.takePopupFrame(151, 50, solid(151, 50, 0, 0, 255));
    EXPECT_EQ(view.pollStatus(mode), WebView::StatusNothing) << "a frame of another size is not shown";
    EXPECT_NE(log.text().find("Paint popup invalid: frame 151x50, surface 152x50"), std::string::npos) << log.text();
    view.takePopupFrame(152, 50, solid(152, 50, 0, 0, 255));
    EXPECT_NE(view.pollStatus(mode), WebView::StatusNothing);
    // A size no frame may have is refused and the one before stays.
    view.popupSize(0, 0, 9000, 10);
    EXPECT_NE(log.text().find("Popup size refused: 13500x15"), std::string::npos) << log.text();
    // 9000 * 1.5 is 13500, which was refused. That a frame of 152 x 50 is still taken shows that
    // the surface kept its earlier size and was not lost with the refused one.
    view.takePopupFrame(152, 50, solid(152, 50, 0, 0, 255));
    EXPECT_NE(view.pollStatus(mode), WebView::StatusNothing);
}

TEST_F(MappingTest, aPopupIsAtMostThePagesOrTheScreensSize)
{
    ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
    view.setViewport(200, 100, 200, 100, 1, 0, 0, 1920, 1080);
    // The limit is inclusive and holds for each side by itself: the full screen fits, and one
    // pixel more in either direction does not, however small the other side is.
    EXPECT_TRUE(view.popupFits(1920, 1080));
    EXPECT_FALSE(view.popupFits(1921, 10));
    EXPECT_FALSE(view.popupFits(10, 1081));
    // Without a screen size, the page's.
    view.setViewport(200, 100, 200, 100, 1, 0, 0, 0, 0);
    EXPECT_TRUE(view.popupFits(200, 100));
    EXPECT_FALSE(view.popupFits(201, 100));
}

TEST_F(MappingTest, hidingThePopupShowsAFrameAndTheNextPopupStartsEmpty)
{
    ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
    view.setViewport(64, 64, 64, 64, 1, 0, 0, 64, 64);
    // Each poll takes the news with it, so every check below depends on the poll before it. Adding
    // or removing one would shift what the later ones see.
    TextInputMode mode;
    // Shown before any frame of it: nothing new to paint.
    view.popupShow(true);
    EXPECT_EQ(view.pollStatus(mode), WebView::StatusNothing);
    // Hidden without ever being painted: a new frame all the same.
    view.popupShow(false);
    EXPECT_NE(view.pollStatus(mode), WebView::StatusNothing);
    view.popupShow(true);
    view.popupSize(8, 8, 16, 16);
    // A place and size alone give nothing to paint; the popup counts as new once its first frame
    // is there.
    EXPECT_EQ(view.pollStatus(mode), WebView::StatusNothing);
    view.takePopupFrame(16, 16, solid(16, 16, 0, 0, 255));
    EXPECT_NE(view.pollStatus(mode), WebView::StatusNothing);
    // Moving a painted popup is a new frame; showing it again after a hide is not, until it paints.
    view.popupSize(9, 8, 16, 16);
    EXPECT_NE(view.pollStatus(mode), WebView::StatusNothing);
    view.popupShow(false);
    EXPECT_NE(view.pollStatus(mode), WebView::StatusNothing);
    view.popupShow(true);
    // The hide threw the popup's picture away. If it were kept, the next list would flash up with
    // the rows of the one before.
    EXPECT_EQ(view.pollStatus(mode), WebView::StatusNothing);
}

TEST_F(MappingTest, thePopupIsPaintedOverThePageAndFadesWithItAsOnePicture)
{
    ChromiumWebView view(m_pEngine.get(), m_pDriver->document(), URI(), false);
    view.setViewport(64, 64, 64, 64, 1, 0, 0, 64, 64);
    m_pDriver->frame(0);
    view.render(m_pDriver->context(), Matrix(), 1, svg::vector<Region>(), 1); // makes the surfaces
    view.takeFrame(64, 64, solid(64, 64, 255, 0, 0));                       // a blue page
    view.popupShow(true);
    view.popupSize(8, 8, 16, 16);
    view.takePopupFrame(16, 16, solid(16, 16, 0, 0, 255)); // a red list at (8, 8)
    svg::vector<Region> clips;
    clips.push_back(Region{0, 0, 64, 64});
    // The list covers 8 to 23 on both axes, so x = 24 is the first column outside and shows the
    // page. At half opacity red over white gives (255, 128, 128). Blending page and list one after
    // the other would give about (191, 64, 128) instead, because the blue page would show through.
    const struct {
        float opacity;
        int x, y;
        int r, g, b;
    } cases[] = {
        {1, 12, 12, 255, 0, 0},      {1, 40, 40, 0, 0, 255},      {1, 24, 12, 0, 0, 255},
        // Over the white background at half opacity: the list is not darkened by the page under it.
        {0.5f, 12, 12, 255, 128, 128}, {0.5f, 40, 40, 128, 128, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.opacity << " at " << c.x << "," << c.y);
        m_pDriver->frame(0);
        view.render(m_pDriver->context(), Matrix(), c.opacity, clips, 1);
        const uint32_t p = m_pDriver->pixel(c.x, c.y);
        EXPECT_NEAR(channel(p, 16), c.r, 3) << std::hex << p;
        EXPECT_NEAR(channel(p, 8), c.g, 3) << std::hex << p;
        EXPECT_NEAR(channel(p, 0), c.b, 3) << std::hex << p;
    }
    // Under a matrix the list keeps its place on the page: scaled by 2 it covers (16, 16) to (48, 48).
    m_pDriver->frame(0);
    view.render(m_pDriver->context(), Matrix(2, 0, 0, 2, 0, 0), 1, clips, 1);
    // (40, 40) is page point (20, 20), inside the list, and (52, 20) is (26, 10), just right of
    // it. Without the matrix applied to the popup's place, the first point would show the blue
    // page.
    EXPECT_NEAR(channel(m_pDriver->pixel(40, 40), 16), 255, 3);
    EXPECT_NEAR(channel(m_pDriver->pixel(52, 20), 0), 255, 3);
    // Hidden, the page alone.
    view.popupShow(false);
    m_pDriver->frame(0);
    view.render(m_pDriver->context(), Matrix(), 1, clips, 1);
    EXPECT_NEAR(channel(m_pDriver->pixel(12, 12), 0), 255, 3);
    EXPECT_NEAR(channel(m_pDriver->pixel(12, 12), 16), 0, 3);
}

TEST_F(ChromiumFixture, aFramePaintsIntoTheDocumentsContext)
{
    auto v = openLogged("paint.html", "<div style='width:64px;height:64px;background:#0000ff'></div>", 64, 64);
    ASSERT_TRUE(v);
    ASSERT_TRUE(waitStatus(*v, WebView::StatusFirstFrame));
    // The first frames may show the page before it painted: wait for its blue.
    int fw = 0, fh = 0;
    std::vector<unsigned char> px;
    for (int i = 0; i < 500; ++i) {
        // The size is tested first, which makes the index valid: (32 * 64 + 32) * 4 = 8320 in
        // 16384 bytes. Blue must be high and red low, since a white page also has a high blue.
        if (v->copyFrame(fw, fh, px) && fw == 64 && fh == 64 && px[(32 * 64 + 32) * 4] > 240 &&
            px[(32 * 64 + 32) * 4 + 2] < 16)
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(fw, 64);
    ASSERT_EQ(fh, 64);
    svg::vector<Region> clips;
    clips.push_back(Region{0, 0, 64, 64});
    m_pDriver->frame(0);
    v->render(m_pDriver->context(), Matrix(), 1, clips, 1);
    const uint32_t p = m_pDriver->pixel(32, 32);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 255, 8) << std::hex << p; // blue
    EXPECT_LE(static_cast<int>((p >> 8) & 0xFF), 8) << std::hex << p;
    EXPECT_LE(static_cast<int>((p >> 16) & 0xFF), 8) << std::hex << p;
    // Half opacity over the white background.
    m_pDriver->frame(0);
    v->render(m_pDriver->context(), Matrix(), 0.5f, clips, 1);
    const uint32_t q = m_pDriver->pixel(32, 32);
    // Red is 0 in the page and 255 in the white background, so half opacity gives about 128. Blue
    // would be 255 in both and could not show the blending.
    EXPECT_NEAR(static_cast<int>((q >> 16) & 0xFF), 128, 10) << std::hex << q;
}

TEST_F(ChromiumFixture, onlyTheMainFramePaintsAPopupAndNeverOneLargerThanItsScreen)
{
    LogCapture log("qov.svglib.media.webkit");
    // The inner frame asks for a small popup of 8 x 8 that would fit, so the context it comes from
    // is the reason left to refuse it.
    const std::string inner = page("inner-popup.html",
                                   "<script>__qovPopup(JSON.stringify({show: true, x: 0, y: 0, width: 8, height: 8,"
                                   " png: ''}));console.log('inner called')</script>");
    // The main frame may ask, but its width of 5000 is more than the 1920 of the screen given in
    // makeView. The two calls thus test the two rules separately.
    auto v = openLogged("outer-popup.html",
                        "<iframe src='" + inner + "'></iframe>"
                        "<script>__qovPopup(JSON.stringify({show: true, x: 0, y: 0, width: 5000, height: 8, png: ''}))"
                        "</script>");
    ASSERT_TRUE(v);
    EXPECT_TRUE(waitLog("inner called"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (log.text().find("place or size out of range") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(log.text().find("Paint popup invalid: place or size out of range"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Popup refused from context"), std::string::npos) << log.text();
    // This message would stand for an accepted popup, so its absence shows that neither call got
    // as far as being shown.
    EXPECT_EQ(log.text().find("Popup show: true"), std::string::npos) << log.text();
}

TEST_F(ChromiumFixture, anOpenSelectListIsPaintedBelowItAndAPressOnItChoosesItsRow)
{
    // The page's own list is a window of the browser's that no frame shows: the view paints the
    // list the page draws of it.
    auto v = openLogged("select.html",
                        "<div style='position:absolute;inset:0;background:#c0c0c0'></div>"
                        "<select id=s style='position:absolute;left:10px;top:10px;width:120px;font-size:16px'>"
                        "<option>One</option><option>Two</option><option>Three</option></select>"
                        "<script>s.onchange=()=>console.log('chose '+s.value)</script>",
                        200, 150);
    ASSERT_TRUE(v);
    LogCapture log("qov.svglib.media.webkit");
    // The fixture's own driver is 64 x 64, too small for the list, so a second one of the page's
    // size takes the painting. It opens the fixture's empty document just to have a context.
    testing::DocumentFrameDriver out(200, 150);
    ASSERT_TRUE(out.open(world().scratch() + "/doc.svg"));
    svg::vector<Region> clips;
    clips.push_back(Region{0, 0, 200, 150});
    // Waits until the list's place (below the select, x 10 to 130) shows the list's light
    // background (the select's own) or the page's grey.
    const auto listShown = [&](bool want) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (std::chrono::steady_clock::now() < deadline) {
            TextInputMode mode;
            v->pollStatus(mode);
            out.frame(0);
            v->render(out.context(), Matrix(), 1, clips, 1);
            // The point (120, 60) lies below the closed select, near the right end of the list's
            // second row, clear of the short option text. That row must not be the marked one, or
            // its colour would count neither as light nor as grey.
            const uint32_t p = out.pixel(120, 60);
            const bool white = channel(p, 16) > 224 && channel(p, 8) > 224 && channel(p, 0) > 224;
            const bool grey = std::abs(channel(p, 16) - 0xc0) < 12;
            if ((want && white) || (!want && grey))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        // On a timeout the last picture is kept in the scratch folder next to the other files of
        // the test, for a look at what was painted instead.
        out.writePNG(world().scratch() + "/select-list.png");
        return false;
    };
    ASSERT_TRUE(listShown(false)) << "the page";
    v->mouseDown(60, 20, EventTrigger::LEFT, 0);
    v->mouseUp(60, 20, EventTrigger::LEFT, 0);
    ASSERT_TRUE(listShown(true)) << "the open list\n" << log.text();
    // Its first row, the chosen option, in the selection's colour.
    const uint32_t first = out.pixel(120, 42);
    // The marked row is recognised by blue being well above red, not by one exact colour. The
    // light rows and the grey page have nearly equal channels and cannot pass.
    EXPECT_GT(channel(first, 0), channel(first, 16) + 60) << std::hex << first;
    // The third row (rows of 22 page pixels from the select's bottom, about y 33): pressed, it is chosen.
    v->mouseDown(60, 33 + 2 * 22 + 11, EventTrigger::LEFT, 0);
    // The y value is the middle of the third row: 33 + 2 * 22 + 11 = 88, with the rows at 33 to
    // 55, 55 to 77 and 77 to 99. The 11 pixels of slack on both sides cover small differences in
    // row height.
    v->mouseUp(60, 33 + 2 * 22 + 11, EventTrigger::LEFT, 0);
    EXPECT_TRUE(waitLog("chose Three"));
    EXPECT_TRUE(listShown(false)) << "the list goes";
    // Opened again, a press on the page beside it closes the browser's list, and the painted one
    // goes with it.
    v->mouseDown(60, 20, EventTrigger::LEFT, 0);
    v->mouseUp(60, 20, EventTrigger::LEFT, 0);
    ASSERT_TRUE(listShown(true)) << "the list again";
    v->mouseDown(180, 140, EventTrigger::LEFT, 0);
    v->mouseUp(180, 140, EventTrigger::LEFT, 0);
    EXPECT_TRUE(listShown(false)) << "closed by the browser";
    // A wait of 0 ms still makes one full search, as findLog looks before it checks the time, so
    // the second check covers what the first has gathered.
    EXPECT_TRUE(noLog("chose One", 200) && noLog("chose Two", 0)) << "nothing else chosen";
    // The browser's list takes the keys: Escape closes it (keys reach a page whose element has
    // the document's focus).
    v->focusIn();
    v->mouseDown(60, 20, EventTrigger::LEFT, 0);
    v->mouseUp(60, 20, EventTrigger::LEFT, 0);
    ASSERT_TRUE(listShown(true)) << "the list once more";
    v->keyDown(27, 9, 0);
    v->keyUp(27, 9, 0);
    EXPECT_TRUE(listShown(false)) << "closed by Escape";
    // The arrows move the browser's mark and the painted one with it; Enter chooses the row.
    v->mouseDown(60, 20, EventTrigger::LEFT, 0);
    v->mouseUp(60, 20, EventTrigger::LEFT, 0);
    ASSERT_TRUE(listShown(true)) << "the list for the keys";
    // Reads the picture painted last and paints nothing itself, so a call must follow listShown or
    // the loop below, which bring the picture up to date.
    const auto marked = [&](int y) {
        const uint32_t p = out.pixel(120, y);
        return channel(p, 0) > channel(p, 16) + 60;
    };
    EXPECT_TRUE(marked(33 + 2 * 22 + 11)) << "Three, the chosen one";
    const int32_t up = getKeyIdentifierFromString("Up");
    v->keyDown(up, 111, 0);
    v->keyUp(up, 111, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    // listShown cannot be used for this wait: the up arrow marks the second row, and that is where
    // its test point lies. The loop polls and paints in the same way but looks at the middle of
    // that row, y = 66.
    while (!marked(33 + 22 + 11) && std::chrono::steady_clock::now() < deadline) {
        TextInputMode mode;
        v->pollStatus(mode);
        out.frame(0);
        v->render(out.context(), Matrix(), 1, clips, 1);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(marked(33 + 22 + 11)) << "Two, after the up arrow";
    // Taken from the same picture as the check before it: the mark has moved from the third row to
    // the second and was not merely added there.
    EXPECT_FALSE(marked(33 + 2 * 22 + 11));
    v->keyDown(1114138, 36, 0);
    v->keyUp(1114138, 36, 0);
    EXPECT_TRUE(waitLog("chose Two"));
    EXPECT_TRUE(listShown(false)) << "closed by Enter";
}

} // namespace
} // namespace svg::chromiumtest
