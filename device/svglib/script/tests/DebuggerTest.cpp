// The debugger bridge: an attached svg::DebuggerHooks hears of new scripts, frames, throws and
// destroyed scripts, only for the operations it overrides.
#include "ScriptTestSupport.h"

#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/DebuggerHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scripttest::ScriptDocument;

// Records what a debugger attached to a document's root hears: counters for throws, calls and
// destroyed scripts, and a file:line entry for each new script. The test attaches it once with
// four operation bits and once with none, and expects the mask from overrides() to decide which
// hooks run. Each recorder is declared before its document and detached while both still exist, so
// the root never holds a dead pointer.
class RecordingHooks : public svg::DebuggerHooks {
public:
    explicit RecordingHooks(uint32_t ops) : m_uOps(ops) {}
    uint32_t overrides() const override { return m_uOps; }
    int32_t throw_hook(JSContext*, JSObject*, JSObject*) override
    {
        ++throws;
        return 1;
    }
    void new_script_hook(JSContext*, const char* file, uint32_t line, JSObject*, JSObject*) override
    {
        files.push_back(std::string(file) + ":" + std::to_string(line));
    }
    void destroy_script_hook(JSContext*, JSObject*) override { ++destroyed; }
    // Entering and leaving share this hook, told apart by the flag, so equal counts mean that no
    // frame was left unreported.
    void call_hook(JSContext*, JSObject*, bool before, bool*) override { (before ? enters : leaves)++; }
    void toplevelchange_hook() override { ++changes; }

    std::vector<std::string> files;
    int throws = 0, destroyed = 0, enters = 0, leaves = 0, changes = 0;

private:
    uint32_t m_uOps;
};

TEST(Debugger, HooksHearWhatTheyOverride)
{
    RecordingHooks all(svg::DebuggerHooks::OP_THROW | svg::DebuggerHooks::OP_NEW_SCRIPT |
                       svg::DebuggerHooks::OP_DESTROY_SCRIPT | svg::DebuggerHooks::OP_CALL);
    {
        ScriptDocument d("<script>function f() { return 1 } f();</script>");
        ASSERT_TRUE(d.opened());
        d.root().attachDebugger(&all);
        d.frame(0);
        EXPECT_EQ(d.eval("try { throw new Error('x') } catch (e) {} f(); 'done'"), "done");
        EXPECT_FALSE(all.files.empty());
        EXPECT_GE(all.throws, 1);
        EXPECT_GE(all.enters, 2);
        EXPECT_EQ(all.enters, all.leaves);
        // Closing comes before detaching, because destroyed scripts can be counted only while the
        // recorder is still attached.
        d.doc()->close();
        EXPECT_GE(all.destroyed, 1);
        d.root().detachDebugger(&all);
    }
    RecordingHooks none(0);
    ScriptDocument d("<script>function f() { return 1 } f();</script>");
    d.root().attachDebugger(&none);
    d.frame(0);
    EXPECT_EQ(d.eval("try { throw 1 } catch (e) {} 'done'"), "done");
    EXPECT_TRUE(none.files.empty());
    // The counters start at zero and only grow, so a zero sum means that each of them is zero.
    EXPECT_EQ(none.throws + none.enters + none.leaves, 0);
    d.root().detachDebugger(&none);
}

} // namespace
