// The script runtime: contexts and realms per runtime root and document, the script clock,
// the reporter's texts, the watchdog on an injected clock, handles across collections, the
// memory limit per root, the value helpers.
#include "ScriptTestSupport.h"

#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/internal/Exceptions.h"

#include <gtest/gtest.h>

#include <thread>

#include <cmath>
#include <cstring>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's own count (its header is not installed with the compiler here).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using scripttest::ScriptDocument;

// The process's resident set (VmRSS), in bytes. Under AddressSanitizer (its quarantine keeps freed
// blocks resident) and ThreadSanitizer the shadow memory grows with the heap: there the heap still
// allocated stands in.
int64_t residentBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#endif
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            int64_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        std::getline(status, key);
    }
    return 0;
}

TEST(ScriptRuntime, TheEngineStartsWithTheFirstScriptContextNotWithTheDocumentEngine)
{
    // A fresh copy of this program (the threadsafe death-test style re-executes it), where the
    // environment has started the document engine and nothing has run a script yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failures;
            if (svg::jscriptStarted())
                failures += "started by svg::init; ";
            {
                ScriptDocument d;
                if (!d.opened() || d.eval("6 * 7") != "42")
                    failures += "the first script did not run; ";
            }
            if (!svg::jscriptStarted())
                failures += "not started by the first script; ";
            std::fprintf(stderr, "%s\n", failures.c_str());
            std::fflush(stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The engine stops once, after its last context: never under a live one, and a runtime root
// released on the thread that ran its scripts takes that thread's context with it.
TEST(ScriptRuntime, TheEngineStopsOnceAfterItsLastContext)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failures;
            {
                ScriptDocument d;
                if (!d.opened() || d.eval("6 * 7") != "42")
                    failures += "the script did not run; ";
                svg::jscript_shutdown();
                if (!svg::jscriptStarted() || d.eval("1 + 1") != "2")
                    failures += "stopped under a live context; ";
            }
            std::thread player([&failures] {
                ScriptDocument e;
                if (!e.opened() || e.eval("'on' + 'thread'") != "onthread")
                    failures += "no script on the thread; ";
                e.root().releaseScriptRuntime();
                if (svg::ThreadEngine::liveEngines() != 0)
                    failures += "the thread's context outlived its runtime; ";
            });
            player.join();
            svg::jscript_shutdown();
            if (svg::jscriptStarted())
                failures += "not stopped; ";
            svg::jscript_shutdown(); // once only
            if (svg::jscript_init())
                failures += "started again; ";
            std::fprintf(stderr, "%s\n", failures.c_str());
            std::fflush(stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ScriptRuntime, DocumentsGetAContextAndARealmEach)
{
    ScriptDocument a, b;
    ASSERT_TRUE(a.opened());
    ASSERT_NE(a.cx(), nullptr);
    // One context per thread, shared by the runtime roots.
    EXPECT_EQ(a.cx(), b.cx());
    EXPECT_EQ(a.eval("var shared = 1; y = 2; typeof shared"), "number");
    // Variables and undeclared assignments stay in their document.
    EXPECT_EQ(b.eval("typeof shared + ' ' + typeof y"), "undefined undefined");
    EXPECT_EQ(a.eval("[] instanceof Array"), "true");
}

TEST(ScriptRuntime, TheScriptClockFollowsTheFrameNotTheSystem)
{
    ScriptDocument d;
    d.frame(100);
    int64_t wall = d.root().wallClock().count();
    // Two reads in one call agree; the value is the frame's wall clock (in ms).
    EXPECT_EQ(d.eval("var t1 = Date.now(), t2 = Date.now(); t1 === t2"), "true");
    EXPECT_EQ(d.eval("String(Date.now())"), std::to_string(wall / 1000000));
    // A handler for an event 40 ms before the document's time sees the clock 40 ms behind.
    svg::ClockValue earlier(d.doc()->currentTime().ticks - std::chrono::milliseconds(40));
    EXPECT_EQ(d.eval("String(Date.now())", &earlier), std::to_string(wall / 1000000 - 40));
    EXPECT_EQ(d.eval("String(new Date().getTime())", &earlier), std::to_string(wall / 1000000 - 40));
    // Dates made from arguments, Date() as a function and the statics are the engine's own.
    EXPECT_EQ(d.eval("new Date(0).toISOString()"), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(d.eval("String(Date.UTC(2000, 0, 1))"), "946684800000");
    EXPECT_EQ(d.eval("new Date() instanceof Date && Date.prototype.constructor === Date"), "true");
    EXPECT_EQ(d.eval("typeof Date()"), "string");
}

TEST(ScriptRuntime, ReporterTexts)
{
    struct Case {
        const char* message;
        const char* expected;
    } cases[] = {
        {"trailing newline and space\n ", "trailing newline and space"},
        {" \t\n", " \t\n"}, // only white space: unchanged
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(svg::formatReport(c.message, nullptr, false), c.expected) << c.message;

    ScriptDocument d;
    // An error object: its place; the source line with the token mark.
    EXPECT_EQ(d.eval("var x = ;"), "!SyntaxError: expected expression, got ';': at test.js:1: var x =  -> <- ;");
    EXPECT_EQ(d.eval("nothing.here"), "!ReferenceError: nothing is not defined: at test.js:1");
    // Any other thrown value: where it was thrown.
    EXPECT_EQ(d.eval("\n throw 'boom'"), "!uncaught exception: boom: thrown at test.js:2");
}

TEST(ScriptRuntime, LegacySyntaxFailsToCompileWithItsErrorLine)
{
    ScriptDocument d;
    JSContext* cx = d.cx();
    ASSERT_NE(cx, nullptr);
    d.log();
    auto script = d.doc()->compile(cx, "for each (var x in [1]) {}", "legacy.js", 3, true);
    EXPECT_EQ(script, nullptr);
    auto lines = d.log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "5 SyntaxError: missing ( after for: at legacy.js:3: for  -> <- each (var x in [1]) {}");
    EXPECT_EQ(lines[1], "5 Compile script failed for script starting at legacy.js:3");
}

TEST(ScriptRuntime, CompiledScriptsShareTheCacheAndRunInTheCallersDocument)
{
    ScriptDocument a, b;
    JSContext* cx = a.cx();
    ASSERT_NE(cx, nullptr);
    auto first = a.doc()->compile(cx, "counter = (typeof counter == 'number' ? counter : 0) + 1", "c.js", 1, false);
    auto again = a.doc()->compile(cx, "counter = (typeof counter == 'number' ? counter : 0) + 1", "c.js", 1, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_NE(a.doc()->compile(cx, "1", "c.js", 1, true), a.doc()->compile(cx, "1", "c.js", 1, true));
    {
        svg::ScriptCallScope scope(a.doc(), a.doc()->currentTime());
        first->run(cx);
        first->run(cx);
    }
    EXPECT_EQ(a.eval("String(counter)"), "2");
    EXPECT_EQ(b.eval("typeof counter"), "undefined");
    // An empty program compiles and does nothing.
    auto empty = a.doc()->compile(cx, "", "e.js", 1, true);
    ASSERT_NE(empty, nullptr);
    svg::ScriptCallScope scope(a.doc(), a.doc()->currentTime());
    empty->run(cx);
}

TEST(ScriptRuntime, EvalAsBoolean)
{
    ScriptDocument d;
    JSContext* cx = d.cx();
    ASSERT_NE(cx, nullptr);
    struct Case {
        const char* source;
        bool expected;
    } cases[] = {{"0", false}, {"1 == 1", true}, {"throw 1", true}, {"''", false}, {"'x'", true}, {"null", false}};
    svg::ScriptCallScope scope(d.doc(), d.doc()->currentTime());
    for (const Case& c : cases) {
        auto script = d.doc()->compile(cx, c.source, "expr", 1, true);
        ASSERT_NE(script, nullptr) << c.source;
        EXPECT_EQ(script->evalAsBoolean(cx, nullptr), c.expected) << c.source;
    }
    svg::CompiledScript none;
    EXPECT_TRUE(none.evalAsBoolean(cx, nullptr));
    // A scope object in front of the global: its names first, the global's behind.
    JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
    JSAutoRealm realm(cx, global);
    JS::RootedObject scopeObject(cx, JS_NewPlainObject(cx));
    ASSERT_TRUE(JS_DefineProperty(cx, scopeObject, "id", 7, JSPROP_ENUMERATE));
    auto script = d.doc()->compile(cx, "id == 7 && typeof Math == 'object'", "expr", 1, true);
    EXPECT_TRUE(script->evalAsBoolean(cx, svg::jsa::refFor(cx, scopeObject)));
    auto missing = d.doc()->compile(cx, "id == 7", "expr", 1, true);
    EXPECT_TRUE(missing->evalAsBoolean(cx, nullptr)); // ReferenceError: true
}

TEST(ScriptRuntime, ExceptionsAndTheirNames)
{
    ScriptDocument d;
    struct Case {
        const char* source;
        const char* expected;
    } cases[] = {
        {"var e = new DOMException(8); e.name + '|' + e.toString()", "NotFoundError|NotFoundError"},
        {"var e = DOMException(0); '[' + e.name + '|' + e.toString() + ']'", "[|]"},
        {"var e = new DOMException(26); String(e.name) + '|' + String(e.toString())", "null|null"},
        {"var e = new DOMException('8'); String(e.name)", "null"},
        {"var e = new DOMException(); e.hasOwnProperty('code') + '|' + String(e.name)", "false|null"},
        {"String(DOMException.TIMEOUT_ERR) + String(DOMException.NOT_FOUND_ERR)", "238"},
        {"new SVGException(2).toString()", "SVGException(SVG_MATRIX_NOT_INVERTABLE)"},
        {"new GlobalException(0).toString()", "GlobalException(NO_ERR)"},
        {"String(GlobalException.UNKNOWN_ERR) + SVGException.SVG_INVALID_VALUE_ERR", "41"},
        {"DOMException.TIMEOUT_ERR = 5; String(DOMException.TIMEOUT_ERR)", "23"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.source), c.expected) << c.source;
}

// A clock the test moves: one second per reading.
int64_t g_fakeNow = 0;
// The allocator's bytes in use (the sanitizers' own count under a sanitizer).
int64_t allocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 info = ::mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

int64_t fakeClock()
{
    return g_fakeNow += 1000000000;
}

// A document's global variable read without running a script (once the frame's budget is spent,
// any script stops at its first check).
double globalNumber(ScriptDocument& d, const char* name)
{
    JSContext* cx = d.cx();
    JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
    JSAutoRealm realm(cx, global);
    JS::RootedValue value(cx);
    if (!JS_GetProperty(cx, global, name, &value) || !value.isNumber())
        return std::nan("");
    return value.toNumber();
}

TEST(ScriptRuntime, WatchdogThrowsOnceThenStops)
{
    ScriptDocument d;
    ASSERT_NE(d.cx(), nullptr);
    auto saved = svg::TopLevel::ms_pfnWatchdogClock;
    svg::TopLevel::ms_pfnWatchdogClock = &fakeClock;
    g_fakeNow = 1000000000;
    d.root().resetJScriptTimeOut();
    // The script catches the timeout, records it and keeps looping: then it is stopped.
    EXPECT_EQ(d.eval("var caught = -1; try { while (true) {} } catch (e) { caught = e.code; } while (true) {}"),
              "!stopped");
    EXPECT_EQ(globalNumber(d, "caught"), 23);
    // The frame's budget is spent: the next long script stops without an exception.
    EXPECT_EQ(d.eval("caught = 0; try { while (true) {} } catch (e) { caught = e.code; }"), "!stopped");
    EXPECT_EQ(globalNumber(d, "caught"), 0);
    d.root().resetJScriptTimeOut();
    // A short script within the budget runs to its end.
    EXPECT_EQ(d.eval("var n = 0; for (var i = 0; i < 1000; ++i) n += i; String(n)"), "499500");
    svg::TopLevel::ms_pfnWatchdogClock = saved;
    d.root().resetJScriptTimeOut();
}

// A timer whose callback the watchdog ended is not called again, whichever kind it is; the
// document's other timers go on. On the test clock every check-in reads a second later.
TEST(ScriptRuntime, ATimerTheWatchdogStoppedIsNotCalledAgain)
{
    struct Case {
        const char* name;
        const char* source;
    } cases[] = {
        {"interval", "setInterval(function () { calls++; while (true) {} }, 100);"},
        {"interval that catches the timeout",
         "setInterval(function () { calls++; try { while (true) {} } catch (e) {} while (true) {} }, 100);"},
        {"uDOM timer", "var u = createTimer(100, 100); u.addEventListener('SVGTimer', function () { calls++; "
                       "while (true) {} }, false); u.start();"},
    };
    auto saved = svg::TopLevel::ms_pfnWatchdogClock;
    svg::TopLevel::ms_pfnWatchdogClock = &fakeClock;
    for (const Case& c : cases) {
        ScriptDocument d;
        ASSERT_TRUE(d.opened());
        g_fakeNow = 1000000000;
        EXPECT_EQ(d.eval(std::string("var calls = 0, healthy = 0; setInterval(function () { healthy++; }, 100);") +
                         c.source + "'set'"),
                  "set")
            << c.name;
        d.play(1000);
        EXPECT_EQ(globalNumber(d, "calls"), 1) << c.name;
        EXPECT_GE(globalNumber(d, "healthy"), 9) << c.name;
        EXPECT_FALSE(d.root().scriptRuntimeDead()) << c.name;
    }
    svg::TopLevel::ms_pfnWatchdogClock = saved;
}

// A timeout that sets up its successor before it loops escapes the cancelling: after the
// watchdog stopped the document's scripts in three frames they are off, and the frames go on.
TEST(ScriptRuntime, ScriptsTheWatchdogKeepsStoppingAreTurnedOff)
{
    auto saved = svg::TopLevel::ms_pfnWatchdogClock;
    svg::TopLevel::ms_pfnWatchdogClock = &fakeClock;
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    g_fakeNow = 1000000000;
    EXPECT_EQ(d.eval("var calls = 0; function tick() { setTimeout(tick, 100); calls++; while (true) {} }"
                     "setTimeout(tick, 100); 'set'"),
              "set");
    d.play(1000);
    EXPECT_TRUE(d.root().scriptRuntimeDead());
    EXPECT_EQ(d.cx(), nullptr);
    d.play(1500);
    svg::TopLevel::ms_pfnWatchdogClock = saved;
}

// The player's stop (another thread, as at SIGTERM) ends a running script at its next check-in,
// long before the watchdog's budget, and no script of that root runs afterwards.
TEST(ScriptRuntime, TheStopOfThePlayerEndsARunningScript)
{
    ScriptDocument d;
    ASSERT_NE(d.cx(), nullptr);
    d.root().resetJScriptTimeOut();
    std::thread stopper([&d] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        d.root().stopScripts();
    });
    EXPECT_EQ(d.eval("while (true) {}"), "!stopped");
    stopper.join();
    EXPECT_FALSE(d.root().scriptTimedOut());
    EXPECT_EQ(d.eval("var n = 0; for (var i = 0; i < 1e9; ++i) n += i; String(n)"), "!stopped");
}

TEST(ScriptRuntime, HandlesFollowTheirObjectsThroughCollections)
{
    ScriptDocument d;
    JSContext* cx = d.cx();
    ASSERT_NE(cx, nullptr);
    JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
    svg::ScriptRef* kept = nullptr;
    svg::ScriptRef* dropped = nullptr;
    {
        JSAutoRealm realm(cx, global);
        JS::RootedValue f(cx), g(cx), n41(cx, JS::Int32Value(41)), n7(cx, JS::Int32Value(7));
        d.eval("function make(n) { return function () { return n; }; }");
        ASSERT_TRUE(JS_CallFunctionName(cx, global, "make", JS::HandleValueArray(n41), &f));
        ASSERT_TRUE(JS_CallFunctionName(cx, global, "make", JS::HandleValueArray(n7), &g));
        kept = svg::jsa::refFor(cx, &f.toObject());
        EXPECT_EQ(svg::jsa::refFor(cx, &f.toObject()), kept); // one handle per object
        svg::holdScriptRef(kept);
        svg::jsa::rootRef(kept);
        dropped = svg::jsa::refFor(cx, &g.toObject());
        svg::holdScriptRef(dropped);
    }
    // A full and a shrinking collection move the function out of the nursery and again.
    JS_GC(cx);
    JS::PrepareForFullGC(cx);
    JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    EXPECT_EQ(svg::jsa::refObject(dropped), nullptr);
    ASSERT_NE(svg::jsa::refObject(kept), nullptr);
    {
        JSAutoRealm realm(cx, global);
        JS::RootedValue f(cx, JS::ObjectValue(*svg::jsa::refObject(kept))), r(cx);
        svg::ScriptCallScope scope(d.doc(), d.doc()->currentTime());
        ASSERT_TRUE(JS::Call(cx, JS::UndefinedHandleValue, f, JS::HandleValueArray::empty(), &r));
        EXPECT_EQ(r.toInt32(), 41);
    }
    svg::jsa::unrootRef(kept);
    svg::releaseScriptRef(kept);
    svg::releaseScriptRef(dropped);
}

TEST(ScriptRuntime, MemoryLimitStopsOneRootAndLeavesTheOthers)
{
    ScriptDocument hog, other;
    ASSERT_NE(hog.cx(), nullptr);
    ASSERT_NE(other.cx(), nullptr);
    hog.root().setScriptMemoryLimit(16u << 20);
    // One-step allocations past the limit: a RangeError the script can catch.
    EXPECT_EQ(hog.eval("try { new Uint8Array(1 << 30); 'made' } catch (e) { e instanceof RangeError }"), "true");
    EXPECT_EQ(hog.eval("try { 'x'.repeat(1 << 28); 'made' } catch (e) { e.name }"), "RangeError");
    EXPECT_EQ(hog.eval("try { new Array(1e8).fill(0); 'made' } catch (e) { e.name }"), "RangeError");
    EXPECT_EQ(hog.eval("try { ''.padStart(1 << 28); 'made' } catch (e) { e.name }"), "RangeError");
    // A text that fits, whose parsed values would not.
    EXPECT_EQ(hog.eval("var text = '[' + '0,'.repeat(2 << 20) + '0]'; try { JSON.parse(text); 'made' } "
                       "catch (e) { e.name }"),
              "RangeError");
    EXPECT_EQ(hog.eval("JSON.parse('[1, 2]').length"), "2");
    EXPECT_EQ(hog.eval("new Uint8Array(1024).length + new ArrayBuffer(8).byteLength"), "1032");
    hog.log();
    // Growth step by step: the interrupt check stops it, the root's scripts are off, and the
    // process grew by little more than the limit.
    const int64_t before = residentBytes();
    EXPECT_EQ(hog.eval("var keep = []; while (true) keep.push(new Array(10000).join('ab'));"), "!stopped");
    const int64_t grown = residentBytes() - before;
    EXPECT_LT(grown, int64_t(16u << 20) * 11 / 10 + (8 << 20)) << grown;
    EXPECT_TRUE(hog.root().scriptRuntimeDead());
    EXPECT_EQ(hog.cx(), nullptr);
    // Playback goes on; the other root's scripts run.
    hog.frame(40);
    EXPECT_EQ(other.eval("String(1 + 1)"), "2");
}

// Between frames the renderer asks requireGC and calls idle: past three quarters of the activity
// threshold (2000) idle collects fully and starts the count again; below, the engine decides.
TEST(ScriptRuntime, IdleCollectsFullyOnlyPastThreeQuartersOfTheThreshold)
{
    ScriptDocument d;
    JSContext* cx = d.cx();
    ASSERT_NE(cx, nullptr);
    auto majors = [&] { return JS_GetGCParameter(cx, JSGC_MAJOR_GC_NUMBER); };
    d.root().addActivity(4000);
    d.root().idle(); // a full collection: the count starts at 0
    EXPECT_FALSE(d.root().requireGC());
    d.root().addActivity(1500);
    uint32_t before = majors();
    d.root().idle();
    EXPECT_EQ(majors(), before) << "at 1500 of 2000 the engine decides (a small heap: no collection)";
    d.root().addActivity(500);
    EXPECT_FALSE(d.root().requireGC()) << "2000 is not past the threshold";
    d.root().addActivity(1);
    EXPECT_TRUE(d.root().requireGC());
    d.root().idle();
    EXPECT_EQ(majors(), before + 1);
    EXPECT_FALSE(d.root().requireGC());
    // Scripts run on after it.
    EXPECT_EQ(d.eval("String(2 * 21)"), "42");
}

TEST(ScriptRuntime, ValueHelpers)
{
    ScriptDocument d;
    JSContext* cx = d.cx();
    ASSERT_NE(cx, nullptr);
    JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
    JSAutoRealm realm(cx, global);
    JS::RootedValue v(cx);
    struct IntCase {
        JS::Value value;
        bool ok;
        int32_t out;
    } ints[] = {{JS::DoubleValue(3.5), false, 3},
                {JS::Int32Value(-4), true, -4},
                {JS::DoubleValue(std::nan("")), false, 0},
                {JS::DoubleValue(1e10), false, 1410065408}};
    for (const IntCase& c : ints) {
        v = c.value;
        int32_t out = 0;
        EXPECT_EQ(svg::JS_ValueToInt(cx, v, &out), c.ok);
        if (c.value.isNumber() && std::isfinite(c.value.toNumber())) {
            EXPECT_EQ(out, c.out);
        }
    }
    JS::RootedValue seven(cx);
    ASSERT_TRUE(svg::JS_NewStringValue(cx, "7", &seven));
    int32_t out = 0;
    EXPECT_TRUE(svg::JS_ValueToInt(cx, seven, &out));
    EXPECT_EQ(out, 7);
    uint32_t u = 0;
    v = JS::Int32Value(-1);
    EXPECT_FALSE(svg::JS_ValueToUnsigned(cx, v, &u));
    EXPECT_EQ(u, 4294967295u);
    v = JS::DoubleValue(4294967295.0);
    EXPECT_TRUE(svg::JS_ValueToUnsigned(cx, v, &u));
    int64_t ll = 0;
    v = JS::DoubleValue(-2.5e12);
    EXPECT_TRUE(svg::JS_ValueToLongLong(cx, v, ll));
    EXPECT_EQ(ll, -2500000000000);
    float f = 0;
    v = JS::DoubleValue(INFINITY);
    EXPECT_FALSE(svg::JS_ValueToSVGNumber(cx, v, f));
    v = JS::DoubleValue(0.1);
    EXPECT_TRUE(svg::JS_ValueToSVGNumber(cx, v, f));
    EXPECT_EQ(f, 0.1f);
    // Finite as a double, infinite once rounded to a float: refused, the target untouched.
    v = JS::DoubleValue(1e39);
    EXPECT_FALSE(svg::JS_ValueToSVGNumber(cx, v, f));
    EXPECT_EQ(f, 0.1f);
    v = JS::DoubleValue(-1e39);
    EXPECT_FALSE(svg::JS_ValueToSVGNumber(cx, v, f));
    v = JS::DoubleValue(3.4e38);
    EXPECT_TRUE(svg::JS_ValueToSVGNumber(cx, v, f));
    EXPECT_EQ(f, 3.4e38f);
    svg::JS_NewLongLongValue(cx, int64_t(1) << 31, &v);
    EXPECT_TRUE(v.isDouble());
    svg::JS_NewLongLongValue(cx, -(int64_t(1) << 31), &v);
    EXPECT_TRUE(v.isInt32());
    // Malformed UTF-8 turns into question marks; big-endian UTF-16 is swapped.
    ASSERT_TRUE(svg::JS_NewStringValue(cx,
                                       "a\xff"
                                       "b",
                                       3, &v));
    std::string text;
    ASSERT_TRUE(svg::jsa::toUTF8(cx, v, text));
    EXPECT_EQ(text.find_first_not_of("a?b"), std::string::npos);
    EXPECT_EQ(text.substr(0, 2), "a?");
    const uint16_t be[] = {0x4100, 0xac20};
    ASSERT_TRUE(svg::JS_NewStringValueBE(cx, be, 2, &v));
    ASSERT_TRUE(svg::jsa::toUTF8(cx, v, text));
    EXPECT_EQ(text, "A\xe2\x82\xac");
    ASSERT_TRUE(svg::JS_NewStringValue(cx, nullptr, &v));
    EXPECT_EQ(JS_GetStringLength(v.toString()), 0u);
    // ASCII and other UTF-8 give the same strings; an inner NUL is kept.
    const struct {
        const char* utf8;
        size_t length;
        std::u16string units;
    } kTexts[] = {{"plain", 5, u"plain"}, {"a\0b", 3, std::u16string(u"a\0b", 3)}, {"caf\xc3\xa9", 5, u"caf\u00e9"},
                  {"\xe2\x82\xac" "1", 4, u"\u20ac1"}};
    for (const auto& t : kTexts) {
        ASSERT_TRUE(svg::JS_NewStringValue(cx, t.utf8, t.length, &v));
        JSLinearString* linear = JS_EnsureLinearString(cx, v.toString());
        ASSERT_NE(linear, nullptr);
        std::u16string got(JS::GetLinearStringLength(linear), u'\0');
        JS::CopyLinearStringChars(got.data(), linear, got.size());
        EXPECT_EQ(got, t.units) << t.utf8;
    }
    // Constants: read-only and permanent.
    static const svg::JSConstIntSpec kSpecs[] = {{"ONE", 1}, {"TWO", 2}, {nullptr, 0}};
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    ASSERT_TRUE(svg::JS_DefineConstInts(cx, object, kSpecs));
    ASSERT_TRUE(JS_DefineProperty(cx, global, "consts", object, 0));
    EXPECT_EQ(d.eval("consts.ONE = 5; delete consts.TWO; consts.ONE + consts.TWO + Object.keys(consts).length"), "3");
    JS::RootedObject error(cx, svg::newTypeError(cx, "bad"));
    ASSERT_NE(error, nullptr);
    JS::RootedValue message(cx);
    ASSERT_TRUE(JS_GetProperty(cx, error, "message", &message));
    ASSERT_TRUE(svg::jsa::toUTF8(cx, message, text));
    EXPECT_EQ(text, "bad");
}

} // namespace

// Texts reach native code as the engine's own UTF-8 encoding gives them, whichever way they are
// stored: one-byte and two-byte, ropes, pairs and lone surrogates, an inner NUL (the text ends
// there), and either side of the length up to which they are encoded without its buffer.
TEST(ScriptRuntime, TextsConvertAsTheEnginesUTF8)
{
    ScriptDocument d;
    JSContext* cx = d.cx();
    ASSERT_NE(cx, nullptr);
    JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
    const std::string n = std::to_string(svg::jsa::kDirectUTF8Length);
    const char* sources[] = {
        "'plain'", "''", "'caf\\u00e9'", "'\\u20ac and \\u00e9'", "'\\ud83d\\ude00!'", "'lone \\ud800 high'",
        "'lone \\udc00 low'", "'a\\u0000b'", "'caf\\u00e9\\u0000b'", "var x = 'rope'; x + ' of ' + x + String(42)",
        "'\\u00ff'.repeat(N)", "'\\u00ff'.repeat(N + 1)", "'\\u20ac'.repeat(N)", "'\\u20ac'.repeat(N + 1)",
        "'x'.repeat(N - 1) + '\\ud800'",
    };
    for (const char* raw : sources) {
        std::string source = raw;
        for (size_t at; (at = source.find('N')) != std::string::npos;)
            source.replace(at, 1, n);
        JSAutoRealm realm(cx, global);
        JS::CompileOptions options(cx);
        JS::SourceText<mozilla::Utf8Unit> text;
        ASSERT_TRUE(text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed));
        JS::RootedValue value(cx);
        ASSERT_TRUE(JS::Evaluate(cx, options, text, &value)) << source;
        ASSERT_TRUE(value.isString()) << source;
        JS::RootedString string(cx, value.toString());
        JS::UniqueChars engine = JS_EncodeStringToUTF8(cx, string);
        ASSERT_TRUE(engine) << source;
        std::string got = "unset";
        ASSERT_TRUE(svg::jsa::toUTF8(cx, value, got)) << source;
        EXPECT_EQ(got, std::string(engine.get())) << source;
    }
}

// A loop that keeps every object it makes fills the engine's heap: near its maximum the engine
// would collect on almost every allocation (hundreds of full collections) before giving up. A
// few full collections that leave the heap nearly full end that root's scripts as out of
// memory; the other root goes on.
TEST(ScriptRuntime, ALoopThatKeepsEveryObjectStopsAsOutOfMemory)
{
    ScriptDocument hog, other;
    JSContext* cx = hog.cx();
    ASSERT_NE(cx, nullptr);
    ASSERT_NE(other.cx(), nullptr);
    hog.root().resetJScriptTimeOut();
    const uint32_t before = JS_GetGCParameter(cx, JSGC_MAJOR_GC_NUMBER);
    EXPECT_EQ(hog.eval("var a = []; for (;;) a.push({});"), "!stopped");
    const uint32_t collections = JS_GetGCParameter(cx, JSGC_MAJOR_GC_NUMBER) - before;
    // Growing to the maximum takes a handful of collections, then four more in a row find it full.
    EXPECT_LT(collections, 40u);
    EXPECT_TRUE(hog.root().scriptRuntimeDead());
    hog.frame(40);
    EXPECT_EQ(other.eval("String(6 * 7)"), "42");
}

// Memory the process freed before and a script then reuses does not raise the resident size:
// the allocator's own count (and the zone's GC heap) still trigger the exact measure.
TEST(ScriptRuntime, MemoryReusedFromEarlierFreesCountsAgainstTheLimit)
{
    ScriptDocument hog;
    ASSERT_NE(hog.cx(), nullptr);
    hog.root().setScriptMemoryLimit(16u << 20);
    hog.root().resetJScriptTimeOut();
    // 64 MiB freed in small blocks behind a block still held: it stays in the process.
    std::vector<void*> blocks;
    for (int i = 0; i < (64 << 20) / 4096; ++i) {
        blocks.push_back(std::malloc(4096));
        std::memset(blocks.back(), 1, 4096);
    }
    void* fence = std::malloc(4096);
    for (void* block : blocks)
        std::free(block);
    const int64_t before = allocatedBytes();
    EXPECT_EQ(hog.eval("var keep = []; while (true) keep.push(new Array(10000).join('ab'));"), "!stopped");
    const int64_t grown = allocatedBytes() - before;
    std::free(fence);
    EXPECT_TRUE(hog.root().scriptRuntimeDead());
    EXPECT_LT(grown, int64_t(16u << 20) * 11 / 10 + (8 << 20)) << grown;
}
