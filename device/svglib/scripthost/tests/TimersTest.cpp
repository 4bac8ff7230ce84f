// Script timers: window timers (ids, delays, string callbacks, clearing from the callback) and the
// uDOM Timer objects (createTimer, delay, repeatInterval, running, start, stop, SVGTimer events).
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/scripthost/tests/ScriptRows.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

TEST(Timers, WindowTimerIdsAndArguments)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("var fired = [];");
    scripttest::expectScriptRows(d, {
        {"String(setTimeout(function () {}, 100))", "1"},
        {"String(setTimeout('fired.push(1)', 100))", "2"},
        {"String(setInterval(function () {}, 100))", "3"},
        {"clearTimeout(2); String(setTimeout(function () {}, 100))", "2"}, // the lowest free id
        {"String(setTimeout(function () {}, -5))", "4"},                   // a negative delay is 0
        {"String(setTimeout())", "null"},
        {"String(setTimeout(null, 10))", "null"},
        {"String(setTimeout(function () {}, 10, 'vbscript'))", "null"},
        {"String(setTimeout(function () {}, 10, 'JAVASCRIPT'))", "5"},
        {"try { setTimeout(42, 10); 'made' } catch (e) { String(e.code) }", "17"},
        {"try { setTimeout('(', 10); 'made' } catch (e) { e.name }", "SyntaxError"},
        {"clearTimeout(-1); clearTimeout('x'); clearInterval(99); 'ok'", "ok"},
        {"typeof clearInterval + setTimeout.length + createTimer.length", "function21"},
        // Beyond 9.2e12 ms the nanoseconds no longer fit: the delay saturates instead.
        {"String(setTimeout(function () {}, 1e16))", "6"},
    });
}

TEST(Timers, WindowTimersFireOnTheDocumentsClock)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.play(0);
    EXPECT_EQ(d.eval("var got = [], start = Date.now();"
                     "setTimeout(function () { got.push('once@' + (Date.now() - start)); }, 100);"
                     "setTimeout('got.push(\"text\")', 150);"
                     "var n = 0, every = setInterval(function () { got.push('every'); if (++n == 3) "
                     "clearInterval(every); }, 40); 'ok'"),
              "ok");
    d.play(400);
    EXPECT_EQ(d.eval("got.join()"), "every,every,once@100,every,text");
}

// A document of script and text only is replayed from its frame record once nothing in it
// moves; its pending timers are still due on time, both kinds, and their changes show.
TEST(Timers, TimersFireInADocumentWithoutAnimation)
{
    ScriptDocument d("<text id='t' x='10' y='50'>0</text><rect id='r' width='10' height='10' fill='red'/>"
                     "<script><![CDATA["
                     "var n = 0, log = [];"
                     "setInterval(function () { log.push('i' + (++n)); "
                     "document.getElementById('t').textContent = '' + n; }, 500);"
                     "setTimeout(function () { log.push('o'); }, 700);"
                     "var u = createTimer(250, 500);"
                     "u.addEventListener('SVGTimer', function () { log.push('u');"
                     "document.getElementById('r').setAttribute('fill', 'green'); }, false);"
                     "u.start();"
                     "]]></script>");
    ASSERT_TRUE(d.opened());
    d.play(1600, 20);
    EXPECT_EQ(d.eval("log.join()"), "u,i1,o,u,i2,u,i3");
    EXPECT_EQ(d.eval("document.getElementById('t').textContent"), "3");
}

TEST(Timers, TimerObjects)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    scripttest::expectScriptRows(d, {
        {"var t = createTimer(100, 50); [t.delay, t.repeatInterval, t.running].join()", "100,50,false"},
        // No delay is -1 ns: read as whole milliseconds (truncated) that is 0.
        {"var u = createTimer(); [u.delay, u.repeatInterval].join()", "0,-1"},
        {"u.start(); String(u.running)", "false"}, // no delay: nothing to start
        {"try { new t.constructor(); 'made' } catch (e) { 'refused' }", "refused"},
        {"t.delay = 'x'; t.repeatInterval = 'y'; [t.delay, t.repeatInterval].join()", "100,50"},
        {"var p = Object.getPrototypeOf(t); [p.delay, p.repeatInterval, p.running].join()", "-1,-1,false"},
        {"p.start(); p.stop(); 'ok'", "ok"},
    });
}

// A timer stopped at 300 ms with 100 ms left and started again 700 ms later fires 100 ms after
// that; a repeating one fires each interval after the previous firing.
TEST(Timers, ATimerStoppedAndStartedAgainResumesWithWhatWasLeft)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    ASSERT_TRUE(d.defineGC());
    d.play(0);
    // A running timer that no variable holds lives, and so do its listeners, across a moving
    // collection.
    d.eval("(function () { var a = createTimer(150, -1); a.addEventListener('SVGTimer', "
           "function () { anon = 'fired'; }, false); a.start(); })(); var anon = ''; gc();");
    d.eval("var got = []; var t = createTimer(400, -1);"
           "t.addEventListener('SVGTimer', function (e) { got.push(e.type + '@' + Math.round(now())); }, false);"
           "var r = createTimer(100, 200);"
           "r.addEventListener('SVGTimer', function (e) { got.push('r' + (e.target === r) + r.delay); "
           "if (got.length > 3) r.stop(); }, false);"
           "function now() { return Date.now() - start; } var start = Date.now(); t.start(); r.start();");
    d.play(300);
    EXPECT_EQ(d.eval("gc(); anon"), "fired");
    EXPECT_EQ(d.eval("t.stop(); [t.running, t.delay].join()"), "false,100");
    d.play(1000);
    EXPECT_EQ(d.eval("t.start(); [t.running, t.delay].join()"), "true,100");
    d.play(1200);
    EXPECT_EQ(d.eval("[t.running, got.join()].join(' ')"), "false rtrue200,rtrue200,rtrue200,rtrue200,SVGTimer@1100");
}

} // namespace
