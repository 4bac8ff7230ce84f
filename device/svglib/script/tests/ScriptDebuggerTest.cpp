// svg::Debugger driven by a front end on a thread of its own while the test's thread plays the
// document: stops, steps, break requests, breakpoints and the inspection records.
#include "ScriptTestSupport.h"

#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/Debugger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using scripttest::ScriptDocument;

// The debugger under test with two additions: it logs each engine mode change as a number and
// gives the tests access to the base class's mutex. The tests read the log only while no front end
// thread is running, so they take no lock for it.
class FrontEnd : public svg::Debugger {
public:
    void engineModeChanged(EngineMode mode) override { modes.push_back(static_cast<int>(mode)); }
    // What setInterrupt and untrap expect their caller to hold.
    std::mutex& mutex() { return m_mutex; }
    std::vector<int> modes; // under the debugger's mutex
};

// The front end's thread; `done` tells it the player thread has finished its script.
class Session {
public:
    // Built from a ScriptDocument, the session can run source through eval().
    explicit Session(ScriptDocument& d) : m_d(&d), m_root(d.root()) { m_root.attachDebugger(&dbg); }
    // Built from a bare root, m_d stays null and eval() must not be called. The test loads its
    // document itself and then calls finish().
    explicit Session(svg::TopLevel& root) : m_root(root) { m_root.attachDebugger(&dbg); }
    ~Session()
    {
        // The thread has to be joined before the debugger is detached, because its function may
        // still be calling dbg. Calling finish() a second time here is harmless: the flag is
        // already set and the thread is no longer joinable.
        finish();
        m_root.detachDebugger(&dbg);
    }
    // Starts the front end's thread. The function object is copied into the thread, but what it
    // captured by reference has to live until finish(). Call this before the script runs, since a
    // stop parks the player thread until someone resumes it.
    void front(std::function<void(Session&)> fn)
    {
        m_thread = std::thread([this, fn] { fn(*this); });
    }
    // The next stop's dbg_wait result, or 0 when the player thread finished without one.
    int waitStop()
    {
        for (;;) {
            // The flag is read before the poll, so once it is seen set, one more poll still
            // follows before 0 is returned.
            const bool finished = done.load();
            if (int r = dbg.dbg_wait(false))
                return r;
            if (finished)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void finish()
    {
        // The flag is set before the join because a thread sitting in waitStop() leaves its loop
        // only on a stop or on this flag. Nothing clears it again, so a session serves one
        // scripted run.
        done = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Runs the source on the calling thread, which is the one that gets parked at stops, then
    // joins the front end. After it returns, the test may read the variables the front end's
    // function wrote without further locking.
    std::string eval(const std::string& source)
    {
        std::string out = m_d->eval(source);
        finish();
        return out;
    }
    // Gives the current stop as "uri:line", for example "test.js:2".
    std::string where()
    {
        auto pc = dbg.dbg_get_pc();
        return pc.uri.toString() + ":" + std::to_string(pc.line);
    }
    // Gives the call stack innermost frame first, as in "thrower@1 script@3". The text is built
    // while the script is parked, so tests can compare it after the resume.
    std::string stack()
    {
        std::vector<svg::Debugger::StackFrame*> frames;
        dbg.dbg_get_call_stack(frames);
        std::string out;
        for (auto* f : frames)
            out += (out.empty() ? "" : " ") + f->name + "@" + std::to_string(f->line);
        return out;
    }
    // Joins the records in the order the debugger gave them, so comparing the result checks order
    // as well as content: an array [1, 2, 3] reads "length=3|0=1|1=2|2=3".
    static std::string list(const std::vector<svg::Debugger::PropertyInfo*>& props)
    {
        std::string out;
        for (auto* p : props)
            out += (out.empty() ? "" : "|") + p->name + "=" + p->value;
        return out;
    }

    FrontEnd dbg;
    // Written by the player's thread and polled by the front end's, hence atomic.
    std::atomic<bool> done{false};

private:
    ScriptDocument* m_d = nullptr;
    svg::TopLevel& m_root;
    std::thread m_thread;
};

using Props = std::vector<svg::Debugger::PropertyInfo*>;

// The name under which source passed to ScriptDocument::eval is reported, so breakpoints meant for
// such source have to use this URI.
const URI kTestJs = URI::fromString("test.js");

// The stop's line and the innermost frame's name, "-" when the script ended without a stop.
std::string stopAt(Session& s)
{
    if (!s.waitStop())
        return "-";
    std::vector<svg::Debugger::StackFrame*> frames;
    s.dbg.dbg_get_call_stack(frames);
    return std::to_string(s.dbg.dbg_get_pc().line) + " " + (frames.empty() ? "?" : frames[0]->name);
}

// Covers the life of a stop: a breakpoint can be set before its script exists, dbg_wait reports a
// stop once, and a throw stops even though the script catches it.
TEST(ScriptDebugger, StopsAreReportedOnceAndAThrowStopsWithItsText)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    Session s(d);
    ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, 2));
    s.dbg.dbg_continue(); // running: nothing
    s.dbg.dbg_step_over();
    std::vector<int> waits;
    std::string where, exception, plain;
    s.front([&](Session& s) {
        waits.push_back(s.waitStop());
        // The script is still parked here, yet the poll gives 0, because the call before it
        // already took the report.
        waits.push_back(s.dbg.dbg_wait(false));
        where = s.where();
        // At a breakpoint there is no exception, and the text is then "undefined".
        plain = s.dbg.dbg_get_exception();
        s.dbg.dbg_continue();
        waits.push_back(s.waitStop());
        exception = s.dbg.dbg_get_exception() + " at " + s.where() + " [" + s.stack() + "]";
        s.dbg.dbg_continue();
        waits.push_back(s.waitStop());
    });
    EXPECT_EQ(s.eval("function thrower() { throw new Error('boom'); }\n"
                     "var x = 1;\n"
                     "try { thrower(); } catch (e) { x = 2; }\n"
                     "x"),
              "2");
    // In order: 3 for the breakpoint, 0 for the stop already reported, 2 for the throw, and 0
    // because the script ended without another stop.
    EXPECT_EQ(waits, (std::vector<int>{3, 0, 2, 0}));
    EXPECT_EQ(where, "test.js:2");
    EXPECT_EQ(plain, "undefined");
    // One stop for the throw, though it unwinds two frames.
    EXPECT_EQ(exception, "Error: boom at test.js:1 [thrower@1 script@3]");
    // Each of the two stops adds the pair 0, 1. The continue and the step made before the script
    // ran add nothing.
    EXPECT_EQ(s.dbg.modes, (std::vector<int>{0, 1, 0, 1}));
}

// The return values tell whether the set of breakpoints changed: setting one twice, or clearing
// one that was never set, gives false.
TEST(ScriptDebugger, BreakpointsAreKeptByLocationWhetherOrNotAScriptHoldsThem)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    Session s(d);
    const URI other = URI::fromString("other.js");
    EXPECT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, 3)); // a comment line: no instruction
    EXPECT_FALSE(s.dbg.dbg_set_trap(nullptr, kTestJs, 3));
    EXPECT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, 40)); // beyond the script
    EXPECT_TRUE(s.dbg.dbg_set_trap(nullptr, other, 1));
    EXPECT_FALSE(s.dbg.dbg_clear_trap(nullptr, kTestJs, 7));
    std::string stops;
    // Should the script stop after all, the continue lets it run on, so the test fails on the text
    // of `stops` instead of hanging.
    s.front([&](Session& s) {
        stops = stopAt(s);
        s.dbg.dbg_continue();
    });
    EXPECT_EQ(s.eval("var a = 1;\nvar b = 2;\n// nothing here\nb + a"), "3");
    EXPECT_EQ(stops, "-");
    std::vector<svg::Debugger::Location> traps;
    s.dbg.dbg_get_trap_list(traps);
    std::string listed;
    for (const auto& t : traps)
        listed += t.uri.toString() + ":" + std::to_string(t.line) + " ";
    // The list is sorted by URI and then by line, not by the order of setting: other.js was added
    // last and comes first. Breakpoints that matched no instruction are still there after the
    // script has run.
    EXPECT_EQ(listed, "other.js:1 test.js:3 test.js:40 ");
    EXPECT_TRUE(s.dbg.dbg_clear_trap(nullptr, kTestJs, 40));
    EXPECT_FALSE(s.dbg.dbg_clear_trap(nullptr, kTestJs, 40));
}

TEST(ScriptDebugger, ABreakpointSetBeforeTheDocumentLoadsStopsItsScript)
{
    svg::testing::ScratchDir dir("debugger-load");
    const std::string path = dir.file("later.svg");
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before the driver opens it.
    std::ofstream(path) << scripttest::svgDocument("<script>\nvar loaded = 1;\nloaded = 2;\n</script>");
    svg::testing::DocumentFrameDriver driver(100, 100);
    Session s(driver.root());
    const URI uri = URI::fromFileName(path);
    ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, uri, 3));
    std::string stop, loaded;
    s.front([&](Session& s) {
        stop = s.waitStop() ? s.where() : "-";
        std::vector<svg::Debugger::StackFrame*> frames;
        s.dbg.dbg_get_call_stack(frames);
        // The frame list is empty when there was no stop, so it is checked before the first frame
        // is used.
        if (auto* v = frames.empty() ? nullptr : s.dbg.dbg_lookup_variable(*frames[0]->scope, "loaded"))
            loaded = v->value;
        s.dbg.dbg_continue();
    });
    EXPECT_TRUE(driver.open(path));
    driver.frame(0);
    // Without eval() the test has to end the session itself, and only after both the load and the
    // frame, either of which may be where the script runs.
    s.finish();
    EXPECT_EQ(stop, uri.toString() + ":3");
    EXPECT_EQ(loaded, "1");
}

// One run: stop at a breakpoint, then take the steps in turn. `expected` joins the stops with
// commas, as in "2 g,3 g,7 f".
struct StepCase {
    unsigned breakLine;
    std::vector<std::string> steps; // "over", "into", "out"
    std::string expected;           // line and frame of each stop after a step
};

TEST(ScriptDebugger, StepsStopWhereTheyShould)
{
    const std::string program = "function g(x) {\n"  // 1
                                "  var y = x * 2;\n"  // 2
                                "  return y;\n"       // 3
                                "}\n"                 // 4
                                "function f() {\n"    // 5
                                "  var a = 1;\n"      // 6
                                "  var b = g(a);\n"   // 7
                                "  return b + 1;\n"   // 8
                                "}\n"                 // 9
                                "f();\n";             // 10
    const StepCase cases[] = {
        {7, {"over"}, "8 f"},                 // over a line that calls a function
        {7, {"into"}, "2 g"},                 // into the called function's first line
        {2, {"out"}, "7 f"},                  // out to the caller, just after the call
        {3, {"over"}, "7 f"},                 // over the last line of a function: its caller
        {7, {"into", "over", "over"}, "2 g,3 g,7 f"},
        {6, {"over", "over", "over"}, "7 f,8 f,10 script"},
    };
    for (const StepCase& c : cases) {
        // Each case has its own document and session, so no breakpoint or unfinished step carries
        // over from the case before.
        ScriptDocument d;
        ASSERT_TRUE(d.opened());
        Session s(d);
        ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, c.breakLine));
        std::string seen;
        s.front([&](Session& s) {
            // With no stop there is nothing to step from. `seen` then stays empty and the
            // comparison below fails.
            if (!s.waitStop())
                return;
            for (const std::string& step : c.steps) {
                if (step == "over")
                    s.dbg.dbg_step_over();
                else if (step == "into")
                    s.dbg.dbg_step_into();
                else
                    s.dbg.dbg_step_out();
                seen += (seen.empty() ? "" : ",") + stopAt(s);
            }
            // Needed after the last step, which leaves the script parked; eval() would otherwise
            // not return.
            s.dbg.dbg_continue();
        });
        // Stepping must not change the result: f sets a to 1, g doubles it to 2, and f returns 2 +
        // 1.
        EXPECT_EQ(s.eval(program), "3") << c.breakLine;
        EXPECT_EQ(seen, c.expected) << "break at " << c.breakLine;
    }
}

// Splits a step into its two halves, choosing the mode and resuming, to place a break request
// between them.
TEST(ScriptDebugger, BreakWhileStoppedCancelsTheChosenStep)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    Session s(d);
    ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, 1));
    std::string second;
    s.front([&](Session& s) {
        s.waitStop();
        // setInterrupt and untrap are called with the mutex held, while the dbg_ calls are made
        // without it, as elsewhere in these tests. The lock is therefore dropped and taken again
        // in between.
        std::unique_lock<std::mutex> hold(s.dbg.mutex());
        s.dbg.setInterrupt(svg::Debugger::StepMode::StepOver, nullptr);
        hold.unlock();
        s.dbg.dbg_break(nullptr); // stopped: the step is cancelled, still stopped
        // Expected to be 0: a break asked for during a stop does not produce a second report.
        second = std::to_string(s.dbg.dbg_wait(false));
        hold.lock();
        s.dbg.untrap(); // resumes with the (cancelled) step mode
        hold.unlock();
        // Had the step survived the break, this would read "2 script". The "-" shows that the
        // script ran to its end.
        second += " " + stopAt(s);
    });
    EXPECT_EQ(s.eval("var a = 1;\nvar b = 2;\na + b"), "3");
    EXPECT_EQ(second, "0 -");
}

TEST(ScriptDebugger, ABreakRequestStopsAnEndlessLoopAndTrappingOffEndsIt)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // Fetched on the player's thread before the front end starts, which then only passes it on.
    JSContext* cx = d.cx();
    Session s(d);
    std::string stop, count;
    s.front([&](Session& s) {
        // May run before the script has even begun. The request is kept until the engine next
        // checks for it, so the front end needs no timing here.
        s.dbg.dbg_break(cx); // the request waits for the script
        stop = stopAt(s);
        std::vector<svg::Debugger::StackFrame*> frames;
        s.dbg.dbg_get_call_stack(frames);
        if (auto* n = frames.empty() ? nullptr : s.dbg.dbg_lookup_variable(*frames[0]->scope, "n"))
            count = n->type;
        // The order matters. A break means a stop while trapping is on and an end to the running
        // frame once it is off, so trapping goes off first.
        s.dbg.dbg_disable_trapping(); // resumes; stops are off
        s.dbg.dbg_break(cx);          // now ends the running frame
    });
    // The loop is in the top-level script itself, so ending that frame leaves no caller to go on,
    // and the evaluation gives undefined in place of 'never'.
    EXPECT_EQ(s.eval("var n = 0;\nfor (;;) {\n  n++;\n}\n'never'"), "undefined");
    EXPECT_EQ(stop.substr(stop.find(' ')), " script");
    // The request can land on the loop's head or on its body, so either line is right.
    EXPECT_TRUE(stop[0] == '2' || stop[0] == '3') << stop;
    EXPECT_EQ(count, "number");
}

// Two parts on one document: first scripts that must run untouched with trapping off, then a
// function that has to be cut short while its caller goes on.
TEST(ScriptDebugger, WithTrappingOffAThrowDoesNotStopAndABreakAbandonsOnlyTheRunningFunction)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    JSContext* cx = d.cx();
    Session s(d);
    s.dbg.dbg_disable_trapping();
    // Run through the document and not through s.eval(), which would mark the session as finished.
    // waitStop() below could then give up before the script reaches its breakpoint.
    EXPECT_EQ(d.eval("var caught = 0;\ntry { throw new Error('x'); } catch (e) { caught = 1; }\ncaught"), "1");
    // Without a requested break, the periodic checks of a long script end nothing.
    EXPECT_EQ(d.eval("var n = 0;\nfor (var i = 0; i < 20000000; ++i) n += 1;\nn"), "20000000");
    EXPECT_EQ(s.dbg.dbg_wait(false), 0);
    // Neither the throw nor the long loop may put the engine into its stopped mode, not even
    // briefly.
    EXPECT_TRUE(s.dbg.modes.empty());

    s.dbg.dbg_enable_trapping();
    ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, 2));
    std::string stop;
    s.front([&](Session& s) {
        stop = stopAt(s);
        s.dbg.dbg_disable_trapping(); // resumes the loop; the breakpoint no longer stops
        s.dbg.dbg_break(cx);          // ends spin, whose caller goes on
    });
    // Only spin is abandoned: the top-level script continues after the call and reads `caught`,
    // which the first evaluation left at 1 in the same global.
    EXPECT_EQ(s.eval("function spin() {\n  for (;;) {}\n}\nspin();\n'after ' + caught"), "after 1");
    EXPECT_EQ(stop, "2 spin");
}

// A frame holds the render lock for reading while its scripts run. If a stop kept a writer
// waiting, the model side would hang for as long as the front end looks around.
TEST(ScriptDebugger, TheModelSideIsNotBlockedWhileStopped)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    svg::RenderLock* lock = d.root().renderLock();
    ASSERT_NE(lock, nullptr);
    Session s(d);
    ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, 1));
    // Stays -1 if the front end never reaches its check, which keeps that apart from a refusal (0)
    // and from a lock that was obtained (1).
    int modelSide = -1;
    s.front([&](Session& s) {
        if (!s.waitStop())
            return;
        const bool got = lock->mlock(); // gives up at once: the frame is suspended
        if (got)
            lock->munlock();
        modelSide = got;
        s.dbg.dbg_continue();
    });
    // Taken before the script starts. A stop can only happen inside the evaluation, so the front
    // end's attempt is made while this thread has the read lock.
    lock->rlock(); // as a frame does
    EXPECT_EQ(s.eval("1 + 1"), "2");
    // The stop must leave the lock as it found it: once resumed, the frame has its read lock and
    // can release it normally.
    EXPECT_TRUE(lock->heldByCaller());
    lock->runlock(false);
    EXPECT_EQ(modelSide, 0);
    // With the frame over, the same call succeeds, so the earlier refusal came from the frame and
    // not from the lock as such.
    EXPECT_TRUE(lock->mlock());
    lock->munlock();
}

// Inspection of one stop: `inspect` runs on the front end's thread while the script is parked at
// the breakpoint.
void inspectAt(ScriptDocument& d, unsigned line, const std::string& program,
               const std::function<void(Session&, std::vector<svg::Debugger::StackFrame*>&)>& inspect)
{
    Session s(d);
    ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, line));
    // Checked at the end, because an inspection that never ran would otherwise pass without having
    // tested anything.
    bool stopped = false;
    s.front([&](Session& s) {
        if (!s.waitStop())
            return;
        stopped = true;
        std::vector<svg::Debugger::StackFrame*> frames;
        s.dbg.dbg_get_call_stack(frames);
        // A failed ASSERT in the callback returns from the callback alone. The continue after it
        // still runs, so the player thread is not left parked.
        inspect(s, frames);
        s.dbg.dbg_continue();
    });
    s.eval(program);
    EXPECT_TRUE(stopped);
}

// Finds the first record with this name, or null. Null is an expected answer too, since some tests
// check that an entry is absent.
const svg::Debugger::PropertyInfo* named(const Props& props, const std::string& name)
{
    for (auto* p : props)
        if (p->name == name)
            return p;
    return nullptr;
}

// Looks at one stop inside a function whose arguments cover the kinds of value, from the innermost
// scope out to the global.
TEST(ScriptDebugger, VariablesRenderAsTheirTypesAndScopesEndAtTheGlobal)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    const std::string program = "var glob = 7;\n"
                                "function show(str, num, date, flag, nothing, fn, nat, obj) {\n"
                                "  return 0;\n"
                                "}\n"
                                "show('hi', 0.1, new Date(0), true, null, function named() {}, Math.max, {});\n";
    inspectAt(d, 3, program, [](Session& s, std::vector<svg::Debugger::StackFrame*>& frames) {
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0]->name, "show");
        EXPECT_EQ(frames[0]->line, 3u);
        EXPECT_EQ(frames[0]->uri.toString(), "test.js");
        EXPECT_EQ(frames[1]->name, "script");
        EXPECT_EQ(frames[1]->line, 5u);
        ASSERT_NE(frames[0]->scope, nullptr);
        EXPECT_EQ(frames[0]->scope->name, "show");
        // The line where the function begins, as opposed to the frame's current line, which is 3.
        EXPECT_EQ(frames[0]->scope->baseLine, 2u); // the function's own script
        EXPECT_EQ(frames[0]->scope->object->type, "closure");
        EXPECT_EQ(frames[0]->scope->object->name, "[Outer scope]");
        // `value` is compared as a prefix, which lets the date row check its class alone. `opens`
        // says whether the record can be expanded; a date and null have the type "object" and
        // still cannot.
        struct Row {
            const char* name;
            const char* type;
            std::string value;
            bool opens;
        };
        const Row rows[] = {
            {"str", "string", "\"hi\"", false},
            {"num", "number", "0.1", false},
            {"date", "object", "[Date] " + s.dbg.dbg_get_exception().substr(0, 0), false},
            {"flag", "boolean", "true", false},
            {"nothing", "object", "null", false},
            {"fn", "function", "named()", true},
            {"obj", "object", "[Object]", true},
            {"glob", "number", "7", false}, // a global, seen from the function's scope
        };
        for (const Row& r : rows) {
            auto* v = s.dbg.dbg_lookup_variable(*frames[0]->scope, r.name);
            ASSERT_NE(v, nullptr) << r.name;
            EXPECT_EQ(v->type, r.type) << r.name;
            EXPECT_EQ(v->value.substr(0, r.value.size()), r.value) << r.name;
            EXPECT_EQ(v->isObject(), r.opens) << r.name;
        }
        // A date shows its text; a native function is not rendered at all.
        auto* date = s.dbg.dbg_lookup_variable(*frames[0]->scope, "date");
        ASSERT_NE(date, nullptr);
        EXPECT_NE(date->value.find("1970"), std::string::npos) << date->value;
        // The argument nat holds Math.max, yet its lookup gives null, just as for a name that
        // exists nowhere.
        EXPECT_EQ(s.dbg.dbg_lookup_variable(*frames[0]->scope, "nat"), nullptr);
        EXPECT_EQ(s.dbg.dbg_lookup_variable(*frames[0]->scope, "nowhere"), nullptr);
        // The outermost function's scope has no parent scope of its own kind.
        EXPECT_EQ(s.dbg.dbg_get_parent_scope(*frames[0]->scope), nullptr);
        // The top-level frame's `this` is the document's global.
        ASSERT_NE(frames[1]->thisInfo, nullptr);
        EXPECT_EQ(frames[1]->thisInfo->value, "[SVGGlobal]");
    });
}

TEST(ScriptDebugger, NestedFunctionScopesWalkOutward)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    const std::string program = "function outer() {\n"
                                "  var o = 1;\n"
                                "  function inner() {\n"
                                "    var i = o + 1;\n"
                                "    return i;\n"
                                "  }\n"
                                "  return inner();\n"
                                "}\n"
                                "outer();\n";
    inspectAt(d, 5, program, [](Session& s, std::vector<svg::Debugger::StackFrame*>& frames) {
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(s.stack(), "inner@5 outer@7 script@9");
        auto* parent = s.dbg.dbg_get_parent_scope(*frames[0]->scope);
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(parent->name, ""); // found through the walk
        auto* o = s.dbg.dbg_lookup_variable(*parent, "o");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->value, "1");
        // A lookup goes outward only, so a variable of inner cannot be seen from the scope of
        // outer.
        EXPECT_EQ(s.dbg.dbg_lookup_variable(*parent, "i"), nullptr);
        Props vars;
        s.dbg.dbg_get_properties(*frames[0]->scope->object, vars);
        ASSERT_NE(named(vars, "i"), nullptr);
        EXPECT_EQ(named(vars, "i")->value, "2");
        EXPECT_EQ(s.dbg.dbg_get_parent_scope(*parent), nullptr);
    });
}

TEST(ScriptDebugger, MembersAreListedByTheClassTableAndByLevel)
{
    ScriptDocument d("<text id='t'>a\nb</text>");
    ASSERT_TRUE(d.opened());
    const std::string program =
        "function P() { this.own = 1; }\n"
        "P.prototype.shared = 2;\n"
        "var root = document.documentElement;\n"
        "var text = document.getElementById('t').firstChild;\n"
        "var arr = [1, 2, 3];\n"
        "var buf = new Buffer([5, 6]);\n"
        "var mine = new P();\n"
        "var inherited = Object.create({ a: 1, b: 'x' });\n"
        "var nat = { m: Math.max, n: 1 };\n"
        "var stop = 0;\n";
    inspectAt(d, 10, program, [](Session& s, std::vector<svg::Debugger::StackFrame*>& frames) {
        ASSERT_FALSE(frames.empty());
        auto var = [&](const char* name) { return s.dbg.dbg_lookup_variable(*frames[0]->scope, name); };
        // Opening a missing record gives an empty list, so a failed lookup shows up as a failed
        // comparison rather than a null dereference.
        auto open = [&](const svg::Debugger::PropertyInfo* p) {
            Props out;
            if (p)
                s.dbg.dbg_get_properties(*p, out);
            return out;
        };
        // The svg element: its class table, one base class after another down to Node.
        auto* root = var("root");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->value, "[SVGSVGElement] <svg>");
        Props level = open(root);
        ASSERT_FALSE(level.empty());
        // The cut at 37 characters falls inside the third name. It fixes the order, base class
        // entry first and then the element's own members, without tying the test to later values.
        EXPECT_EQ(Session::list(level).substr(0, 37), "[SVGElement]=|currentScale=1|currentR");
        const char* chain[] = {"[SVGElement]", "[Element]", "[Node]"};
        // Each turn opens the entry of the next base class, so after the loop `level` holds the
        // members of Node.
        for (const char* base : chain) {
            auto* entry = named(level, base);
            ASSERT_NE(entry, nullptr) << base;
            EXPECT_EQ(entry->type, "object");
            level = open(entry);
        }
        // This count changes with the class table of Node: adding or removing a member there means
        // adjusting it.
        EXPECT_EQ(level.size(), 12u);
        ASSERT_NE(named(level, "localName"), nullptr);
        EXPECT_EQ(named(level, "localName")->value, "\"svg\"");
        EXPECT_EQ(named(level, "childCount")->value, "1");

        auto* text = var("text");
        ASSERT_NE(text, nullptr);
        // The line break in the text is shown as a backslash and an n, which keeps the value on
        // one line.
        EXPECT_EQ(text->value, "[CharacterData] \"a\\nb\"");

        Props arr = open(var("arr"));
        EXPECT_EQ(Session::list(arr), "length=3|0=1|1=2|2=3");

        Props buf = open(var("buf"));
        ASSERT_GE(buf.size(), 2u) << var("buf")->value;
        EXPECT_EQ(Session::list(buf).substr(0, 7), "0=5|1=6"); // then what its prototypes hold
        ASSERT_NE(named(buf, "1"), nullptr);
        EXPECT_EQ(named(buf, "1")->value, "6");

        // Own properties, then no entry for a plain prototype; all on the prototype: its own.
        EXPECT_EQ(Session::list(open(var("mine"))), "own=1");
        // This object has no properties of its own, so those of its prototype take their place.
        EXPECT_EQ(Session::list(open(var("inherited"))), "a=1|b=\"x\"");
        // The native function m is left out of a listing, as it is from a lookup.
        EXPECT_EQ(Session::list(open(var("nat"))), "n=1");

        // The global: the table's members first, then its own properties, no prototype entry.
        Props global = open(frames[0]->thisInfo);
        ASSERT_FALSE(global.empty());
        EXPECT_EQ(global[0]->name, "MULTI_SCREEN_ID");
        ASSERT_NE(named(global, "arr"), nullptr);
        EXPECT_EQ(named(global, "__proto__"), nullptr);
        // Base class entries are the ones whose names begin with a bracket, so the global must not
        // have one.
        for (auto* p : global)
            EXPECT_NE(p->name.substr(0, 1), "[") << p->name;
    });
}

// The stop holds the debugger's mutex while its thread runs what the front end asks: a getter
// that compiles code makes the engine report a new script there, on that same thread.
class CountingFrontEnd : public FrontEnd {
public:
    void new_script_hook(JSContext* cx, const char* file, uint32_t line, JSObject* script,
                         JSObject* function) override
    {
        // Counted first and then passed on, so the base class still records the script. The
        // counter is atomic because the hook runs on the script's thread while the front end reads
        // it.
        ++scripts;
        FrontEnd::new_script_hook(cx, file, line, script, function);
    }
    std::atomic<int> scripts{0};
};

// Session owns a plain FrontEnd, so this test attaches its own kind, runs its own thread, and
// joins before it detaches. A hook that waited for the mutex held by the stop would hang the test.
TEST(ScriptDebugger, AScriptCompiledWhileStoppedIsRecordedWithoutWaitingForTheStop)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    CountingFrontEnd dbg;
    d.root().attachDebugger(&dbg);
    ASSERT_TRUE(dbg.dbg_set_trap(nullptr, kTestJs, 2));
    std::string value;
    int before = 0, after = 0;
    std::thread front([&] {
        while (!dbg.dbg_wait(false))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<svg::Debugger::StackFrame*> frames;
        dbg.dbg_get_call_stack(frames);
        before = dbg.scripts.load();
        if (auto* o = frames.empty() ? nullptr : dbg.dbg_lookup_variable(*frames[0]->scope, "o"))
            if (auto* g = dbg.dbg_lookup_property(*o, "g"))
                value = g->value;
        after = dbg.scripts.load();
        dbg.dbg_continue();
    });
    EXPECT_EQ(d.eval("var o = { get g() { made = new Function('return 42'); return 41; } }, made;\n"
                     "o.g;\n"
                     "made()"),
              "42");
    front.join();
    d.root().detachDebugger(&dbg);
    EXPECT_EQ(value, "41");
    EXPECT_GT(after, before);
}

// A clock that moves only when the test moves it. The front end advances it while the player
// thread may read it, hence atomic.
std::atomic<int64_t> g_watchdogNow{0};
int64_t watchdogNow()
{
    return g_watchdogNow.load();
}

TEST(ScriptDebugger, TimeParkedAtAStopIsNotChargedToTheFrameBudget)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    auto saved = svg::TopLevel::ms_pfnWatchdogClock;
    svg::TopLevel::ms_pfnWatchdogClock = &watchdogNow;
    g_watchdogNow = 1000000000;
    // Starts the budget from the replaced clock. A start time taken from the real clock could not
    // be compared with it.
    d.root().resetJScriptTimeOut();
    Session s(d);
    ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, 2));
    s.front([&](Session& s) {
        if (!s.waitStop())
            return;
        // Nothing else moves this clock, so the time parked is the only thing that could use up
        // the budget.
        g_watchdogNow += 20000000000; // twenty seconds at the stop, past the 15 s budget
        s.dbg.dbg_continue();
    });
    // The loop runs long enough for the watchdog to look at the budget.
    EXPECT_EQ(s.eval("var n = 0;\nn = 1;\nfor (var i = 0; i < 20000000; ++i) n += 1;\n'ran ' + n"), "ran 20000001");
    // The clock is a static member shared by all roots, so it is put back, and the budget is then
    // restarted from it.
    svg::TopLevel::ms_pfnWatchdogClock = saved;
    d.root().resetJScriptTimeOut();
}

} // namespace
