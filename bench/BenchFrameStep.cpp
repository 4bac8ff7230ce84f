// One frame step of a document: 10,000 timeline items due and 1,000 events dispatched up a
// 20-deep ancestor chain, in ms per frame beside the 16.7 ms of a 60 Hz frame, and beside a plain
// priority-queue scheduler with a hand-written bubbling loop doing the same work.
#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "utils/XMLInput.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <queue>
#include <string>
#include <vector>

namespace {

constexpr int kItems = 10000;
constexpr int kEvents = 1000;
constexpr int kDepth = 20;
// One sixtieth of a second rounded up to a whole nanosecond; both benchmarks move their clock on
// by this much per frame.
constexpr int64_t kFrame = 16666667; // ns

// Bumped by expiring items and by listeners in both benchmarks, then passed to DoNotOptimize so
// the compiler can't drop the callbacks' work. It is never reset, so its value is a running total
// and not a count per frame.
int64_t g_calls = 0;

// The cheapest possible timeline item: expiring costs one increment, so the time measured is that
// of scheduling, ordering and calling.
class Step : public svg::Timed {
public:
    explicit Step(int key) : Timed(PRIORITY_SCRIPT_TIMER), m_key(key) {}
    int64_t expire(const svg::ClockValue&, svg::Container*, svg::PaintCtx*) override
    {
        ++g_calls;
        return NONE;
    }
    // Due order comes first and the key breaks ties, which gives equal items a fixed order. Ties
    // are common here: keys 5, 1005, 2005 and so on up to 9005 share the due time t - 5. The cast
    // requires that whatever ties with a Step is a Step too.
    bool isBefore(const Timed& other) const override
    {
        if (int c = compareDue(*this, other))
            return c < 0;
        return m_key < static_cast<const Step&>(other).m_key;
    }

private:
    int m_key;
};

class BenchContainer : public svg::Container {
public:
    explicit BenchContainer(svg::TopLevel* root) : Container(TYPE_DOCUMENT, root, nullptr, nullptr) {}
    // Closing here, and not in a base destructor, means that virtual calls made by close() still
    // reach this class's overrides. The benchmark also closes the document itself, so close() has
    // to accept a second call.
    ~BenchContainer() override { close(); }
    bool open(std::shared_ptr<ResAc>, const ContentType&) override { return false; }
    void notifyConditionalChange() override {}
    // Takes over the new document time first and then runs the timed items against it. The
    // remaining arguments play no part because nothing is placed or painted.
    void animateAt(const svg::ClockValue& outer, svg::PaintCtx* ctx, const svg::Matrix& frame, const svg::Matrix&,
                   svg::Container*, float, svg::SoundAlign) override
    {
        doAnimateAt(frame, outer);
        doTimed(outer, ctx);
    }
    // Empty, so painting adds nothing to the frame time.
    void renderAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
    }
    bool setViewport(float, float, const std::string&, const std::string&) override { return true; }
    void getSuggestedViewPortSize(float&, float&, float, float, bool) override {}
    bool hasRootElement() override { return getRootElement() != nullptr; }
    void clearAllCache(svg::PaintCtx*) override {}
};

// Builds a single chain with no siblings: the svg root, kDepth - 2 = 18 nested groups and the
// rect, 20 elements in all. Changing kDepth keeps the markup balanced because both loops use the
// same bound.
std::string chainDocument()
{
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg'>";
    for (int i = 0; i < kDepth - 2; ++i)
        s += "<g>";
    s += "<rect id='leaf'/>";
    for (int i = 0; i < kDepth - 2; ++i)
        s += "</g>";
    return s + "</svg>";
}

void BM_FrameStep(benchmark::State& state)
{
    svg::init(false);
    svg::uninstallScriptEngine(); // the listeners below are stand-ins, not script objects
    // A non-null context is handed out for every container. It is only a marker: the listener hook
    // below reads none of its arguments, so neither this pointer nor the 0x100 listener reference
    // is dereferenced there.
    svg::EventTarget::ms_pfnScriptContext = [](svg::Container*) { return reinterpret_cast<JSContext*>(0x1); };
    svg::Container::ms_pfnCallListener = [](JSContext*, svg::Container*, svg::ScriptRef*, svg::Event*) { ++g_calls; };
    // Declared before the top level and the document, which use it, so it is destroyed after both
    // of them.
    svg::RenderLock lock;
    svg::TopLevel root(&lock);
    BenchContainer doc(&root);
    int l = -1, c = -1;
    unsigned elements = 0;
    doc.parse(std::make_unique<XMLStringInput>(chainDocument()), l, c, elements, true);
    doc.getRootElement()->enterRenderingTreeRecursive(&doc, svg::ClockValue(svg::ticks{0}));
    auto* leaf = static_cast<svg::Element*>(doc.getElementById("leaf"));
    int depth = 0;
    // Climbs from the leaf to the root and puts one click listener on each element. The count is
    // reported as a counter, so a document that parsed to something other than 20 levels shows up
    // in the results.
    for (svg::XMLElement* e = leaf; e; e = e->parent(), ++depth)
        static_cast<svg::Element*>(e)->addEventListener(&doc, reinterpret_cast<JSContext*>(0x1), svg::Event::CLICK,
                                                        reinterpret_cast<svg::ScriptRef*>(0x100));
    int64_t t = 0;
    double seconds = 0;
    for (auto _ : state) {
        t += kFrame;
        // The clock starts before the lock is taken and stops after it is released, so locking,
        // allocating the 10,000 items and building the events all count towards the frame.
        auto t0 = std::chrono::steady_clock::now();
        lock.rlock();
        // The wall clock advances by the same t as the document time, so the two never drift
        // apart. The base of 1.7e18 ns still fits in a signed 64-bit integer.
        root.setWallClock(svg::UTCClockValue(1700000000LL * 1000000000LL + t), svg::UTCClockValue());
        // Due times run from t down to t - 999, so no item lies in the future and one animateAt
        // call has the whole batch to run. Item 0 is due at t, item 1999 at t - 999.
        for (int i = 0; i < kItems; ++i)
            doc.scheduleAtDocumentTime(t - i % 1000, new Step(i));
        // Runs the items before any event is dispatched. The paint context can be null because
        // Step::expire ignores it.
        doc.animateAt(svg::ClockValue(svg::ticks{t}), nullptr, svg::Matrix::identity, svg::Matrix::identity, nullptr,
                      1, static_cast<svg::SoundAlign>(3));
        // A fresh event for each dispatch, so no propagation state carries over from the previous
        // click.
        for (int i = 0; i < kEvents; ++i) {
            svg::MouseEvent click(svg::Event::CLICK, doc.currentTime(), &doc, 1, 0, 0, 0, 0, 0, 0);
            doc.dispatchEvent(leaf, &click);
        }
        lock.runlock(false);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    benchmark::DoNotOptimize(g_calls);
    // Seconds to milliseconds, averaged over the frames: 0.5 s over 100 iterations gives 5 ms.
    state.counters["ms_per_frame"] = seconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["budget_ms"] = 16.7;
    state.counters["depth"] = depth;
    // The hooks are static and would outlive this function, so they are cleared here. The document
    // is then closed while the engine is still up, ahead of svg::fini().
    svg::EventTarget::ms_pfnScriptContext = nullptr;
    svg::Container::ms_pfnCallListener = nullptr;
    doc.close();
    svg::fini();
}
BENCHMARK(BM_FrameStep)->Unit(benchmark::kMillisecond);

// The same work with what a developer would reach for first: std::priority_queue of
// std::function items and a parent-pointer loop over vectors of callbacks.
void BM_FrameStepPriorityQueue(benchmark::State& state)
{
    struct Item {
        int64_t due;
        int key;
        std::function<void()> run;
        // Reversed on purpose: std::priority_queue keeps its largest element on top, so the later
        // item must compare as smaller. With due times 5 and 9, the item due at 9 is "less" and 5
        // comes out first; equal times go by the lower key, as in Step::isBefore.
        bool operator<(const Item& o) const { return due != o.due ? due > o.due : key > o.key; }
    };
    struct Node {
        Node* parent;
        std::vector<std::function<void()>> listeners;
    };
    // Sized in full before any address is taken, since growing the vector later would leave the
    // parent pointers dangling. Node 0 is the leaf and node 19 the root, whose parent is null.
    std::vector<Node> chain(kDepth);
    for (int i = 0; i < kDepth; ++i) {
        chain[i].parent = i + 1 < kDepth ? &chain[i + 1] : nullptr;
        chain[i].listeners.push_back([] { ++g_calls; });
    }
    int64_t t = 0;
    double seconds = 0;
    for (auto _ : state) {
        t += kFrame;
        auto t0 = std::chrono::steady_clock::now();
        std::priority_queue<Item> queue;
        for (int i = 0; i < kItems; ++i)
            queue.push(Item{t - i % 1000, i, [] { ++g_calls; }});
        while (!queue.empty() && queue.top().due <= t) {
            // Copied out before pop(), which destroys the element that top() refers to.
            Item it = queue.top();
            queue.pop();
            it.run();
        }
        // 1,000 events times 20 nodes with one listener each make 20,000 calls, on top of the
        // 10,000 items.
        for (int i = 0; i < kEvents; ++i)
            for (Node* n = &chain[0]; n; n = n->parent)
                for (auto& f : n->listeners)
                    f();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    benchmark::DoNotOptimize(g_calls);
    state.counters["ms_per_frame"] = seconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["budget_ms"] = 16.7;
}
BENCHMARK(BM_FrameStepPriorityQueue)->Unit(benchmark::kMillisecond);

} // namespace
