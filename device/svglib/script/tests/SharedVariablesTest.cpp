// The shared-variable script API: SharedVariable objects over a shared-variable server that two
// runtime roots share, their listeners, compare-and-set, the event channel between top levels,
// the trust rules, collection and the web watches.
#include "ScriptTestSupport.h"

#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/SharedVarTrigger.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/Triggers.h"
#include "device/svglib/dom/tests/DomTestSupport.h"
#include "device/svglib/web/WebView.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

// Expected timestamps are computed from this copy while ScriptDocument::play sets the clock from
// ScriptDocument::kWallStart, so the two must stay equal. The unit is nanoseconds: document time
// 20 ms is kWallStart + 20 * 1000000.
constexpr int64_t kWallStart = 1700000000000000000; // ScriptDocument::play's wall clock at 0 ms

// Two players' documents on one server, each its own runtime root.
struct TwoDocuments {
    // Declared before the documents so that it is destroyed after them: both runtime roots are
    // given a plain pointer to it.
    SharedVar::Server server;
    ScriptDocument a;
    ScriptDocument b;
    TwoDocuments()
    {
        // Both documents are already open at this point, because ScriptDocument opens its file in
        // its constructor, but no frame has been played yet.
        a.root().setSharedVariables(&server, nullptr);
        b.root().setSharedVariables(&server, nullptr);
    }
    // Runs `a` through all its frames up to `ms` before `b` starts, so the two are not
    // interleaved. Each document continues after its own last frame: play(20) after play(0) runs
    // the frames at 10 and 20 ms.
    void play(int64_t ms)
    {
        a.play(ms);
        b.play(ms);
    }
};

TEST(SharedVariables, ASetReachesTheOtherDocumentAtItsWallClockTime)
{
    TwoDocuments t;
    ASSERT_TRUE(t.a.opened() && t.b.opened());
    t.play(0);
    // A fresh variable has a null value, which join() turns into nothing, hence the leading comma
    // in the expected text. The last item shows that asking twice for one name gives the same
    // object.
    EXPECT_EQ(t.b.eval("var v = createSharedVariable('x'), seen = [];"
                       "v.addUpdateListener(function (o) { seen.push(o === v, this === v, o.value, o.lastUpdateTime,"
                       " o.name); }); [v.value, v.lastUpdateTime, v === createSharedVariable('x')].join()"),
              ",0,true");
    t.play(20);
    // A set is not visible to the script that makes it: `w.value` still reads null here and
    // changes only once later frames have run.
    EXPECT_EQ(t.a.eval("var w = createSharedVariable('x'); w.set(42); String(w.value)"), "null");
    // eval runs at the document's current time, 20 ms after play(20), and scripts see
    // lastUpdateTime in milliseconds: 1700000000000 + 20 = 1700000000020. The stamp is the moment
    // of the set, not of the frame that delivers it.
    const int64_t stampMs = (kWallStart + 20 * 1000000) / 1000000;
    // B has played no frame since the set, so its listener cannot have run yet.
    EXPECT_EQ(t.b.eval("seen.join()"), "");
    t.play(30);
    EXPECT_EQ(t.b.eval("seen.join()"), "true,true,42," + std::to_string(stampMs) + ",x");
    // The setter's own object hears it back through its document's client.
    EXPECT_EQ(t.a.eval("[w.value, w.lastUpdateTime].join()"), "42," + std::to_string(stampMs));
}

TEST(SharedVariables, TestAndSetAppliesOnlyOverTheExpectedValue)
{
    TwoDocuments t;
    ASSERT_TRUE(t.a.opened() && t.b.opened());
    t.play(0);
    t.b.eval("var v = createSharedVariable('door'), calls = 0; v.addUpdateListener(function () { calls++; });");
    t.a.eval("var w = createSharedVariable('door'); w.set('open');");
    t.play(20);
    ASSERT_EQ(t.b.eval("[v.value, calls].join()"), "open,1");
    struct Case {
        const char* expected;
        const char* value;
        const char* after;
    } const cases[] = {
        {"shut", "locked", "open,1"}, // refused: nobody hears of it
        {"open", "shut", "shut,2"},
        {"", "ajar", "shut,2"},
    };
    // The cases share one variable and must run in this order: "shut" is refused over "open", then
    // "open" matches and leaves "shut" for the third case. Times go 30, 40, 50 because play() does
    // nothing for a time already reached; the 10 ms rise gives each document exactly one new frame
    // per case.
    int64_t t0 = 30;
    for (const Case& c : cases) {
        t.a.eval(std::string("w.testAndSet('") + c.expected + "', '" + c.value + "')");
        t.play(t0);
        t0 += 10;
        EXPECT_EQ(t.b.eval("[v.value, calls].join()"), c.after) << c.expected;
    }
}

TEST(SharedVariables, NothingIsPublishedWithoutAScriptWallClock)
{
    TwoDocuments t;
    ASSERT_TRUE(t.a.opened() && t.b.opened());
    t.play(0);
    t.b.eval("var v = createSharedVariable('x');");
    const svg::ClockValue indefinite(svg::ClockValue::Indefinite, svg::ticks{0});
    // Added to kWallStart this comes to -1000, so the script's time falls below zero on the wall
    // clock.
    const svg::ClockValue early(svg::ClockValue::Resolved, svg::ticks{-kWallStart - 1000});
    t.a.eval("var w = createSharedVariable('x');");
    // The trailing `1` is the script's result, so getting "1" back shows that set and
    // fireSharedEvent returned normally instead of throwing.
    EXPECT_EQ(t.a.eval("w.set('indefinite'); fireSharedEvent('keydown', 'U+0041'); 1", &indefinite), "1");
    EXPECT_EQ(t.a.eval("w.set('before the epoch'); 1", &early), "1");
    // Has to come after the last play() of A, which sets the wall clock again in every frame. For
    // the same reason only B is played below.
    t.a.root().setWallClock(svg::UTCClockValue(0), svg::UTCClockValue(0));
    EXPECT_EQ(t.a.eval("w.set('no wall clock'); 1"), "1");
    t.b.play(40);
    EXPECT_EQ(t.b.eval("String(v.value)"), "null");
}

TEST(SharedVariables, ListenersAreKeptOnceAndTheObjectLivesWhileItHasOne)
{
    TwoDocuments t;
    // defineGC needs the opened document's context, and the scripts below call the gc() it
    // installs.
    ASSERT_TRUE(t.a.opened() && t.b.opened() && t.b.defineGC());
    t.play(0);
    const SharedVar::URI uri = SharedVar::URI::local("g");
    // The inner function keeps `v` out of the globals, so after it returns the listener is what
    // keeps the object alive through gc(). `f` is added once without and once with the third
    // argument, and both count as the same listener.
    t.b.eval("var calls = []; function f(o) { calls.push(o.value); }"
             "(function () { var v = createSharedVariable('g'); v.addUpdateListener(f); v.addUpdateListener(f, false);"
             " })(); gc();");
    ASSERT_NE(t.b.doc()->sharedVarClient(), nullptr);
    // The object survived the collection: its client still subscribes, and the listener makes the
    // document report pending jobs.
    EXPECT_TRUE(t.b.doc()->sharedVarClient()->subscribes(uri));
    EXPECT_TRUE(t.b.doc()->hasJobsPending());
    t.a.eval("createSharedVariable('g').set('1')");
    t.play(20);
    // `f` can be removed without a kept reference because createSharedVariable returns the
    // existing object for a name while that object lives.
    EXPECT_EQ(t.b.eval("calls.join()"), "1"); // once, although added twice
    // The last listener gone, the object goes with the next collection and unsubscribes.
    t.b.eval("createSharedVariable('g').removeUpdateListener(f); gc();");
    EXPECT_FALSE(t.b.doc()->hasJobsPending());
    EXPECT_FALSE(t.b.doc()->sharedVarClient()->subscribes(uri));
    // The document's table of objects must lose the entry too, not just the client its
    // subscription.
    EXPECT_EQ(t.b.doc()->sharedVariableObjects().count(uri), 0u);
}

TEST(SharedVariables, TheClassRefusesConstructionAndForeignObjects)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    EXPECT_EQ(d.eval("try { new SharedVariable(); 'made' } catch (x) { String(x.code) }"), "9");
    // `p` becomes a global of the document, and the next script uses it again. The last item shows
    // that a call without a name gives null instead of throwing.
    EXPECT_EQ(d.eval("var p = SharedVariable.prototype; [typeof Object.getOwnPropertyDescriptor(p, 'value').get,"
                     " p.set.length, p.testAndSet.length, p.addUpdateListener.length, createSharedVariable.length,"
                     " fireSharedEvent.length, String(createSharedVariable())].join()"),
              "function,1,2,1,1,1,null");
    // The getter and the method, called on a plain object, give undefined and do not throw.
    EXPECT_EQ(d.eval("var o = Object.create(SharedVariable.prototype); "
                     "[typeof Object.getOwnPropertyDescriptor(SharedVariable.prototype, 'name').get.call({}),"
                     " typeof p.set.call({}, 1)].join()"),
              "undefined,undefined");
    // Without a server the object still comes, is never updated, and no client is made.
    EXPECT_EQ(d.eval("var v = createSharedVariable('x'); v.set('1'); [v.name, String(v.value)].join()"), "x,null");
    // Plays a later frame so that a pending update would have had its chance to arrive before the
    // value is read again.
    d.frame(100);
    EXPECT_EQ(d.eval("String(v.value)"), "null");
    EXPECT_EQ(d.doc()->sharedVarClient(), nullptr);
}

TEST(SharedVariables, AnInputEventReachesEveryOtherTopLevelOnce)
{
    TwoDocuments t;
    ASSERT_TRUE(t.a.opened() && t.b.opened());
    t.play(0);
    const char* listen = "var keys = []; document.documentElement.addEventListener('keydown', function (e) {"
                         " keys.push(e.keyIdentifier); }, false);";
    t.a.eval(listen);
    t.b.eval(listen);
    // 15 ms falls between the frames at 10 and 20 ms, so the event is still ahead of both
    // documents when it is posted.
    const int64_t when = kWallStart + 15 * 1000000;
    // Posted to A alone; B can get it only through the server.
    t.a.doc()->postUITrigger(svg::UTCClockValue(when),
                             std::make_shared<svg::KeyboardEventTrigger>(svg::EventTrigger::KEYDOWN,
                                                                         svg::UTCClockValue(when), 0x42, 66, 0));
    // B has it on its timeline at the posted wall-clock time (microsecond precision).
    ASSERT_TRUE(t.b.doc()->readSharedVariables());
    bool found = false;
    for (const svg::Timed* item : t.b.doc()->wallClockTimeline())
        found = found || (item->priority() == svg::Timed::PRIORITY_INPUT && item->due() == when);
    EXPECT_TRUE(found);
    t.play(30);
    // One entry in A as well: the event it shared does not come back to it as a second key press.
    EXPECT_EQ(t.a.eval("keys.join()"), "U+0042");
    EXPECT_EQ(t.b.eval("keys.join()"), "U+0042");
    // A script's event, and one of a name the event text does not know.
    t.a.eval("fireSharedEvent('keydown', 'U+0043'); fireSharedEvent('nonsense', 'U+0044');");
    t.play(50);
    EXPECT_EQ(t.a.eval("keys.join()"), "U+0042,U+0043");
    EXPECT_EQ(t.b.eval("keys.join()"), "U+0042,U+0043");
}

// Documents from a network origin may not inject input into every player on the server, nor
// reach other servers through names.
TEST(SharedVariables, AnUntrustedDocumentNeitherFiresEventsNorNamesOtherServers)
{
    SharedVar::Server server;
    ScriptDocument trusted;
    // Uses the driver directly because ScriptDocument can only open a local file, and this
    // document has to be opened as a network resource with a foreign address.
    svg::testing::DocumentFrameDriver driver(100, 100);
    // Set before open() so that the server is in place whenever the document's own script runs.
    driver.root().setSharedVariables(&server, nullptr);
    trusted.root().setSharedVariables(&server, nullptr);
    ASSERT_TRUE(driver.open(std::make_shared<domtest::StringResAc>(
        scripttest::svgDocument("<script>var keys = []; document.documentElement.addEventListener('keydown',"
                                " function (e) { keys.push(e.keyIdentifier); }, false);"
                                "var remote = createSharedVariable('x@192.0.2.1:1234'), local = "
                                "createSharedVariable('y'); fireSharedEvent('keydown', 'U+0041');</script>"),
        ResAc::TYPE_NET, "http://foreign.example/doc.svg")));
    ASSERT_TRUE(trusted.opened());
    trusted.play(0);
    trusted.eval("var keys = []; document.documentElement.addEventListener('keydown', function (e) {"
                 " keys.push(e.keyIdentifier); }, false);");
    driver.frame(0);
    trusted.play(30);
    driver.frame(30);
    EXPECT_EQ(trusted.eval("keys.join()"), "");
    // The same remote name gives the trusted document an object, with the name kept whole.
    EXPECT_EQ(trusted.eval("var r = createSharedVariable('x@192.0.2.1:1234'); r ? r.name : 'null'"),
              "x@192.0.2.1:1234");
    JSContext* cx = driver.document()->getJSContext();
    ASSERT_NE(cx, nullptr);
    // The untrusted document's own variables work; its remote name gave null.
    const SharedVar::URI local = SharedVar::URI::local("y");
    EXPECT_EQ(driver.document()->sharedVariableObjects().count(local), 1u);
    // With "y" present and a total of one, the refused remote name has left no entry behind.
    EXPECT_EQ(driver.document()->sharedVariableObjects().size(), 1u);
}

// A web view that ignores everything except shared-variable updates, which it records as text for
// the test to compare.
class WatchingView : public svg::WebView {
public:
    void setViewport(int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t, int32_t, int32_t) override {}
    void setAlpha(bool) override {}
    void setOpenOptions(Scrollbar, const std::string&, const std::string&, bool, bool, const URI::Origin&) override {}
    bool setHTML(const std::string&, const URI&, const svg::ClockValue&) override { return false; }
    bool setURI(const URI&, const svg::ClockValue&) override { return false; }
    bool drawsFast(int32_t, int32_t) override { return false; }
    void render(svg::PaintCtx*, const svg::Matrix&, float, const svg::vector<svg::Region>&, float) override {}
    void mouseClick(int32_t, int32_t, svg::EventTrigger::Button, int32_t) override {}
    void mouseDown(int32_t, int32_t, svg::EventTrigger::Button, int32_t) override {}
    void mouseUp(int32_t, int32_t, svg::EventTrigger::Button, int32_t) override {}
    void mouseMove(int32_t, int32_t, int32_t) override {}
    void mouseWheel(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void mouseOut() override {}
    void keyDown(int32_t, int32_t, int32_t) override {}
    void keyUp(int32_t, int32_t, int32_t) override {}
    void keyPress(const std::string&, int32_t) override {}
    void focusIn() override {}
    void focusOut() override {}
    void touchFrame(const std::vector<TouchSlot>&, int32_t) override {}
    void updateSharedVariable(const std::string& name, const std::string& value, int64_t time) override
    {
        // `name` is the one given to addWebWatch, not the variable's own: "temp" watched as "t" is
        // recorded as "t=21.5@1700000000000000".
        updates.push_back(name + "=" + value + "@" + std::to_string(time));
    }
    std::vector<std::string> updates;
};

TEST(SharedVariables, WebViewsWatchingAVariableGetItsValuesUnlessTornDown)
{
    TwoDocuments t;
    ASSERT_TRUE(t.a.opened() && t.b.opened());
    t.play(0);
    WatchingView watching;
    WatchingView leaving;
    const SharedVar::URI uri = SharedVar::URI::local("temp");
    t.b.doc()->addWebWatch(uri, &watching, "t");
    t.b.doc()->addWebWatch(uri, &leaving, "t2");
    // Teardown begins before the value is set, while the watch is still registered, so it is the
    // teardown state that must hold the update back.
    t.b.doc()->beginWebViewTeardown(&leaving);
    t.a.eval("createSharedVariable('temp').set('21.5')");
    t.play(20);
    // Web views get the time in microseconds, whereas scripts read lastUpdateTime in milliseconds.
    const std::string stamp = std::to_string(kWallStart / 1000); // set in the frame at 0 ms
    EXPECT_EQ(watching.updates, std::vector<std::string>{"t=21.5@" + stamp});
    EXPECT_TRUE(leaving.updates.empty());
    t.b.doc()->removeWebWatches(&leaving);
    t.b.doc()->endWebViewTeardown(&leaving);
    EXPECT_EQ(t.b.doc()->webWatchesOf(uri).size(), 1u);
}

TEST(SharedVariables, TriggersOrderByTimestampThenVariable)
{
    // The timestamp decides first, so "z" at 1 comes before "a" at 2. On equal timestamps the
    // variable decides, and a prefix sorts first: "a" before "ab".
    struct Case {
        int64_t tsA;
        const char* nameA;
        int64_t tsB;
        const char* nameB;
        bool aFirst;
    } const cases[] = {
        {1, "z", 2, "a", true},
        {2, "a", 1, "z", false},
        {1, "a", 1, "ab", true},
        {1, "b", 1, "a", false},
    };
    for (const Case& c : cases) {
        svg::SharedVarTrigger a(c.tsA, SharedVar::URI::local(c.nameA), "");
        svg::SharedVarTrigger b(c.tsB, SharedVar::URI::local(c.nameB), "");
        EXPECT_EQ(a.isBefore(b), c.aFirst) << c.nameA << " " << c.nameB;
    }
}

TEST(SharedVariables, CloseLetsTheClientAndTheObjectsGo)
{
    TwoDocuments t;
    ASSERT_TRUE(t.a.opened() && t.b.opened());
    t.play(0);
    // The listener gives the document pending work and a live object, so close() has both to
    // release.
    t.b.eval("createSharedVariable('x').addUpdateListener(function () {});");
    ASSERT_TRUE(t.b.doc()->hasJobsPending());
    t.b.root().close();
    // close() may leave no document at all or one without a client; either is accepted.
    EXPECT_EQ(t.b.doc() ? t.b.doc()->sharedVarClient() : nullptr, nullptr);
    // The server forgets the document's subscriptions with its client.
    t.a.eval("createSharedVariable('x').set('after')");
    // Only A plays on: the server has to handle a set on a variable whose other subscriber has
    // closed.
    t.a.play(20);
}

} // namespace
