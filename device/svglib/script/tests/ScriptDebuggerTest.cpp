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
    explicit Session(ScriptDocument& d) : m_d(&d), m_root(d.root()) { m_root.attachDebugger(&dbg); }
    explicit Session(svg::TopLevel& root) : m_root(root) { m_root.attachDebugger(&dbg); }
    ~Session()
    {
        finish();
        m_root.detachDebugger(&dbg);
    }
    void front(std::function<void(Session&)> fn)
    {
        m_thread = std::thread([this, fn] { fn(*this); });
    }
    // The next stop's dbg_wait result, or 0 when the player thread finished without one.
    int waitStop()
    {
        for (;;) {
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
        done = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string eval(const std::string& source)
    {
        std::string out = m_d->eval(source);
        finish();
        return out;
    }
    std::string where()
    {
        auto pc = dbg.dbg_get_pc();
        return pc.uri.toString() + ":" + std::to_string(pc.line);
    }
    std::string stack()
    {
        std::vector<svg::Debugger::StackFrame*> frames;
        dbg.dbg_get_call_stack(frames);
        std::string out;
        for (auto* f : frames)
            out += (out.empty() ? "" : " ") + f->name + "@" + std::to_string(f->line);
        return out;
    }
    static std::string list(const std::vector<svg::Debugger::PropertyInfo*>& props)
    {
        std::string out;
        for (auto* p : props)
            out += (out.empty() ? "" : "|") + p->name + "=" + p->value;
        return out;
    }

    FrontEnd dbg;
    std::atomic<bool> done{false};

private:
    ScriptDocument* m_d = nullptr;
    svg::TopLevel& m_root;
    std::thread m_thread;
};

using Props = std::vector<svg::Debugger::PropertyInfo*>;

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
        waits.push_back(s.dbg.dbg_wait(false));
        where = s.where();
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
    EXPECT_EQ(waits, (std::vector<int>{3, 0, 2, 0}));
    EXPECT_EQ(where, "test.js:2");
    EXPECT_EQ(plain, "undefined");
    // One stop for the throw, though it unwinds two frames.
    EXPECT_EQ(exception, "Error: boom at test.js:1 [thrower@1 script@3]");
    EXPECT_EQ(s.dbg.modes, (std::vector<int>{0, 1, 0, 1}));
}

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
    EXPECT_EQ(listed, "other.js:1 test.js:3 test.js:40 ");
    EXPECT_TRUE(s.dbg.dbg_clear_trap(nullptr, kTestJs, 40));
    EXPECT_FALSE(s.dbg.dbg_clear_trap(nullptr, kTestJs, 40));
}

TEST(ScriptDebugger, ABreakpointSetBeforeTheDocumentLoadsStopsItsScript)
{
    svg::testing::ScratchDir dir("debugger-load");
    const std::string path = dir.file("later.svg");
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
        if (auto* v = frames.empty() ? nullptr : s.dbg.dbg_lookup_variable(*frames[0]->scope, "loaded"))
            loaded = v->value;
        s.dbg.dbg_continue();
    });
    EXPECT_TRUE(driver.open(path));
    driver.frame(0);
    s.finish();
    EXPECT_EQ(stop, uri.toString() + ":3");
    EXPECT_EQ(loaded, "1");
}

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
        ScriptDocument d;
        ASSERT_TRUE(d.opened());
        Session s(d);
        ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, c.breakLine));
        std::string seen;
        s.front([&](Session& s) {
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
            s.dbg.dbg_continue();
        });
        EXPECT_EQ(s.eval(program), "3") << c.breakLine;
        EXPECT_EQ(seen, c.expected) << "break at " << c.breakLine;
    }
}

TEST(ScriptDebugger, BreakWhileStoppedCancelsTheChosenStep)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    Session s(d);
    ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, 1));
    std::string second;
    s.front([&](Session& s) {
        s.waitStop();
        std::unique_lock<std::mutex> hold(s.dbg.mutex());
        s.dbg.setInterrupt(svg::Debugger::StepMode::StepOver, nullptr);
        hold.unlock();
        s.dbg.dbg_break(nullptr); // stopped: the step is cancelled, still stopped
        second = std::to_string(s.dbg.dbg_wait(false));
        hold.lock();
        s.dbg.untrap(); // resumes with the (cancelled) step mode
        hold.unlock();
        second += " " + stopAt(s);
    });
    EXPECT_EQ(s.eval("var a = 1;\nvar b = 2;\na + b"), "3");
    EXPECT_EQ(second, "0 -");
}

TEST(ScriptDebugger, ABreakRequestStopsAnEndlessLoopAndTrappingOffEndsIt)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    JSContext* cx = d.cx();
    Session s(d);
    std::string stop, count;
    s.front([&](Session& s) {
        s.dbg.dbg_break(cx); // the request waits for the script
        stop = stopAt(s);
        std::vector<svg::Debugger::StackFrame*> frames;
        s.dbg.dbg_get_call_stack(frames);
        if (auto* n = frames.empty() ? nullptr : s.dbg.dbg_lookup_variable(*frames[0]->scope, "n"))
            count = n->type;
        s.dbg.dbg_disable_trapping(); // resumes; stops are off
        s.dbg.dbg_break(cx);          // now ends the running frame
    });
    EXPECT_EQ(s.eval("var n = 0;\nfor (;;) {\n  n++;\n}\n'never'"), "undefined");
    EXPECT_EQ(stop.substr(stop.find(' ')), " script");
    EXPECT_TRUE(stop[0] == '2' || stop[0] == '3') << stop;
    EXPECT_EQ(count, "number");
}

TEST(ScriptDebugger, WithTrappingOffAThrowDoesNotStopAndABreakAbandonsOnlyTheRunningFunction)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    JSContext* cx = d.cx();
    Session s(d);
    s.dbg.dbg_disable_trapping();
    EXPECT_EQ(d.eval("var caught = 0;\ntry { throw new Error('x'); } catch (e) { caught = 1; }\ncaught"), "1");
    EXPECT_EQ(s.dbg.dbg_wait(false), 0);
    EXPECT_TRUE(s.dbg.modes.empty());

    s.dbg.dbg_enable_trapping();
    ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, 2));
    std::string stop;
    s.front([&](Session& s) {
        stop = stopAt(s);
        s.dbg.dbg_disable_trapping(); // resumes the loop; the breakpoint no longer stops
        s.dbg.dbg_break(cx);          // ends spin, whose caller goes on
    });
    EXPECT_EQ(s.eval("function spin() {\n  for (;;) {}\n}\nspin();\n'after ' + caught"), "after 1");
    EXPECT_EQ(stop, "2 spin");
}

TEST(ScriptDebugger, TheModelSideIsNotBlockedWhileStopped)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    svg::RenderLock* lock = d.root().renderLock();
    ASSERT_NE(lock, nullptr);
    Session s(d);
    ASSERT_TRUE(s.dbg.dbg_set_trap(nullptr, kTestJs, 1));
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
    lock->rlock(); // as a frame does
    EXPECT_EQ(s.eval("1 + 1"), "2");
    EXPECT_TRUE(lock->heldByCaller());
    lock->runlock(false);
    EXPECT_EQ(modelSide, 0);
    EXPECT_TRUE(lock->mlock());
    lock->munlock();
}

} // namespace
