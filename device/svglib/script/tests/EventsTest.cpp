// The events module: EventEmitter registration, once-only listeners, the listener limit's
// warning, emission order and `this`.
#include "ScriptTestSupport.h"

#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/tests/DomTestSupport.h"
#include "device/svglib/script/internal/ContentLibrary.h"
#include "device/svglib/script/internal/ScriptLog.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using scripttest::ScriptDocument;

const char* const kPrelude = "var E = require('events').EventEmitter, log = [];"
                             "function f() { log.push('f' + [].slice.call(arguments).join('/')); }"
                             "function g() { log.push('g'); }";

TEST(Events, RegistrationsAndEmissions)
{
    ScriptDocument d(std::string("<script>") + kPrelude + "</script>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    struct Case {
        const char* script;
        const char* log;
    } const cases[] = {
        {"var e = new E(); e.on('x', f); e.on('x', f); e.emit('x', 1, 2); e.emit('x')", "f1/2,f"},
        {"var e = new E(); e.once('x', f); e.emit('x', 1); e.emit('x', 2)", "f1"},
        {"var e = new E(); e.once('x', f); e.on('x', f); e.emit('x', 1); e.emit('x', 2)", "f1,f2"},
        // The once list is shared: `on` for b takes f off it, so f stays for a.
        {"var e = new E(); e.once('a', f); e.on('b', f); e.emit('a', 1); e.emit('a', 2)", "f1,f2"},
        // ...and a once-only f registered for a is once-only when b calls it too.
        {"var e = new E(); e.once('a', f); e.addListener('b', f); e.once('b', f); e.emit('b', 3); e.emit('a', 4)",
         "f3,f4"},
        {"var e = new E(); e.on('x', f); e.on('x', g); e.removeListener('x', f); e.emit('x')", "g"},
        {"var e = new E(); e.on('x', f); e.removeAllListeners(); e.emit('x', 1)", "f1"},
        {"var e = new E(); e.once('x', f); e.removeAllListeners('x'); e.emit('x', 1); e.on('x', f); e.emit('x', 2);"
         " e.emit('x', 3)",
         "f2,f3"},
        {"var e = new E(); e.on('newListener', function (n, l) { log.push(String(n) + ':' + (l === f)); });"
         " e.on('x', f); e.on('x', f); e.once(7, f)",
         "newListener:false,x:true,7:true"},
        {"var e = new E(); log.push(e.emit('none') === e, e.on('x', f) === e, e.listeners() === null,"
         " E.prototype.emit.length, E.prototype.on.length)",
         "true,true,true,1,2"},
        {"var e = new E(), l = e.listeners('x'); l.push(f); e.emit('x', 5); log.push(l === e.listeners('x'))",
         "f5,true"},
        {"var e = new E(); e.on('x', function () { log.push(this === window || this === self || "
         "typeof document); }); e.emit('x')",
         "true"},
        // Any number of arguments; what is not a function in the array is passed over, and a
        // listener's own call and apply properties play no part.
        {"var e = new E(), h = function (a) { log.push('h' + a); }; h.call = h.apply = null; e.on('x', h);"
         " e.listeners('x').push(3); e.emit('x', 1, 2, 3, 4); e.on('y', f); e.emit('y', 1, 2, 3, 4); e.emit('y', 5, 6, "
         "7)",
         "h1,f1/2/3/4,f5/6/7"},
        // A listener that throws does not stop the others.
        {"var e = new E(); e.on('x', function () { throw 1; }); e.on('x', g); e.emit('x')", "g"},
        // A listener removing itself during the emission shifts the array under the loop.
        {"var e = new E(); function h() { log.push('h'); e.removeListener('x', h); } e.on('x', h); e.on('x', g);"
         " e.emit('x'); e.emit('x')",
         "h,g"},
        // An event name meets its listeners whatever its characters or the form it is given in.
        {"var e = new E(); e.on('\\u00fc', f); e.on('\\u20ac', g); e.emit('\\u00fc', 1); e.emit('\\u20ac')", "f1,g"},
        {"var e = new E(); e.on('\\ud800', f); e.emit('\\ud800', 2)", "f2"},
        {"var e = new E(); e.on(7, f); e.emit('7', 4); e.emit(7, 5); e.emit({toString: function () { return '7'; }}, "
         "6)",
         "f4,f5,f6"},
        // emit in script tells the once-only listeners apart however late the first comes, and its
        // record of an emitter is invisible and needs no extensible emitter.
        {"var e = new E(); e.on('x', g); for (var i = 0; i < 3000; ++i) e.emit('x'); log = [];"
         " e.once('x', f); e.emit('x', 1); e.emit('x', 2)",
         "g,f1,g"},
        {"var e = new E(); e.on('x', g); e.emit('x'); e.once('y', f); e.emit('y', 3); e.emit('y', 4); e.emit('x')",
         "g,f3,g"},
        {"var e = new E(); Object.preventExtensions(e); e.on('x', f); e.emit('x', 5);"
         " log.push(Reflect.ownKeys(e).length, Object.isExtensible(e))",
         "f5,0,false"},
        {"var e = new E(); e.on('x', f); e.emit('toString'); e.emit('__proto__'); e.emit('x', 7)", "f7"},
        // Every count of arguments reaches the listener as given, with the global as `this`,
        // strict or not; a bound listener keeps its own `this`.
        {"var e = new E(); e.on('x', function () { log.push(arguments.length + ':' + (this === window)); });"
         " e.on('x', function () { 'use strict'; log.push([].join.call(arguments, '/') + ':' + (this === window)); });"
         " e.emit('x'); e.emit('x', undefined); e.emit('x', 1, 2); e.emit('x', 1, 2, 3); e.emit('x', 1, 2, 3, 4, 5)",
         "0:true,:true,1:true,:true,2:true,1/2:true,3:true,1/2/3:true,5:true,1/2/3/4/5:true"},
        {"var e = new E(), o = {}; e.on('x', function (a) { log.push(a + ':' + (this === o)); }.bind(o)); e.emit('x', "
         "1);"
         " e.on('y', (a, b) => log.push(a + b)); e.emit('y', 2, 3)",
         "1:true,5"},
        // What a listener adds in an emission waits for the next one; what it removes shifts the
        // array under the loop: a later listener removed is not called, and removing an earlier
        // one moves the next listener into the slot already passed, so that it misses this one.
        {"var e = new E(); e.on('x', function () { log.push('a'); e.on('x', g); }); e.emit('x'); e.emit('x')", "a,a,g"},
        {"var e = new E(), k = function () { log.push('k'); }; e.on('x', function () { log.push('a');"
         " e.removeListener('x', g); }); e.on('x', g); e.on('x', k); e.emit('x'); e.emit('x')",
         "a,k,a,k"},
        {"var e = new E(), k = function () { log.push('k'); }; e.on('x', g); e.on('x', function () { log.push('a');"
         " e.removeListener('x', g); }); e.on('x', k); e.emit('x'); e.emit('x')",
         "g,a,a,k"},
        // A once-only listener added in an emission runs in the next, once (and is added anew by
        // the third); one removed first never runs.
        {"var e = new E(); e.on('x', function () { log.push('a'); e.once('x', g); }); e.emit('x'); e.emit('x');"
         " e.emit('x')",
         "a,a,g,a"},
        {"var e = new E(); e.once('x', g); e.removeListener('x', g); e.emit('x'); e.once('y', f);"
         " e.removeAllListeners('y'); e.emit('y', 1)",
         ""},
        // An emission inside a listener, of the same event or another, leaves the outer one's
        // arguments, `this` and remaining listeners as they were.
        {"var e = new E(), depth = 0; e.on('x', function (a) { log.push(a + ':' + (this === window));"
         " if (depth++ < 2) e.emit('x', a + 1); }); e.on('x', function (a) { log.push('b' + a); });"
         " e.on('y', function (a) { log.push('y' + a); e.emit('x', 9); }); e.emit('y', 0)",
         "y0,9:true,10:true,11:true,b11,b10,b9"},
        {"var e = new E(); e.on('x', function (a, b, c) { log.push(a + b + c, this === window);"
         " throw new Error('listener'); }); e.on('x', function (a, b, c) { log.push(a + b + c, this === window); });"
         " e.emit('x', 1, 2, 3); e.emit('x', 'a', 'b', 'c')",
         "6,true,6,true,abc,true,abc,true"},
        // Not an emitter (the global that listeners get as `this` among them, which shows no
        // trace of that): nothing happens, nothing fails.
        {"var keys = Reflect.ownKeys(window).length, e = new E(); e.on('x', g); e.emit('x');"
         " E.prototype.emit.call(window, 'x'); E.prototype.on.call(window, 'x', f); E.prototype.emit.call(window, 'x', "
         "1);"
         " log.push(Reflect.ownKeys(window).length - keys)",
         "g,0"},
        {"var o = Object.create(E.prototype); o.on('x', f); o.emit('x'); log.push(o.listeners('x'))", ""},
        {"var e = new E(); e.on('x', f); var o = Object.create(e); o.emit('x', 6); E.prototype.emit.call(7, 'x')", ""},
        {"log.push(typeof E('x'))", "undefined"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d.eval(std::string("log = []; ") + c.script + "; log.join()"), c.log) << c.script;
    }
}

// `this` of a listener is the global of the document whose script emits, however the emissions
// of one emitter alternate between documents, library files and script calls.
TEST(Events, ListenersGetTheGlobalOfTheScriptThatEmits)
{
    svg::testing::ScratchDir dir("events-library");
    std::ofstream(dir.file("emits.js")) << "var m = require('events'); m.library = this; m.em.emit('x');";
    svg::setContentLibraryFolder(dir.path() + "/");
    ScriptDocument d("<script>var m = require('events'), seen = []; m.em = new m.EventEmitter();"
                     " m.em.on('x', function () { seen.push(this); }); m.em.emit('x');</script>"
                     "<script xlink:href='http://download.morvanel.com/qovjslibs/emits.js'/>");
    d.frame(0);
    svg::setContentLibraryFolder("");
    ASSERT_TRUE(d.opened());
    svg::Document inner(&d.root(), d.doc(), nullptr);
    ASSERT_TRUE(
        inner.open(std::make_shared<domtest::StringResAc>(scripttest::svgDocument("<rect width='1' height='1'/>")),
                   ContentType("image/svg+xml")));
    EXPECT_EQ(d.evalIn(&inner, "var m = require('events'); m.inner = this; m.em.emit('x'); m.em.emit('x'); ''"), "");
    const char* const kNames = "seen.map(function (g) { return g === window ? 'top' : g === m.library ? 'library' :"
                               " g === m.inner ? 'inner' : '?'; }).join()";
    EXPECT_EQ(d.eval(std::string("m.em.emit('x'); ") + kNames), "top,library,inner,inner,top");
    inner.close();
    EXPECT_EQ(d.eval(std::string("m.em.emit('x'); ") + kNames), "top,library,inner,inner,top,top");
}

TEST(Events, TheEleventhListenerWarnsUnlessTheLimitIsOff)
{
    ScriptDocument d(std::string("<script>") + kPrelude + "</script>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    struct Case {
        const char* setup;
        int listeners;
        size_t warnings;
    } const cases[] = {
        {"", 10, 0},
        {"", 11, 1},
        {"", 12, 2},
        {"e.setMaxListeners(0);", 40, 0},
        {"e.setMaxListeners(2);", 3, 1},
        {"e.setMaxListeners(2.5);", 11, 1}, // not a whole number: the default stays
    };
    for (const Case& c : cases) {
        LogCapture capture(svg::scriptlog::logger()->getName());
        d.eval(std::string("var e = new E();") + c.setup + "for (var i = 0; i < " + std::to_string(c.listeners) +
               "; i++) e.on('tick', function () {});");
        size_t warnings = 0;
        for (const std::string& line : capture.lines())
            if (line.find("listeners registered for event 'tick', memory leak?") != std::string::npos)
                ++warnings;
        EXPECT_EQ(warnings, c.warnings) << c.setup << c.listeners;
    }
    LogCapture capture(svg::scriptlog::logger()->getName());
    d.eval("var e = new E(); for (var i = 0; i < 11; i++) e.on('tick', function () {});");
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_NE(capture.lines().back().find("More than 10 listeners registered for event 'tick', memory leak?"),
              std::string::npos);
}

} // namespace
