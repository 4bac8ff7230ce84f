// Test helpers of the document runtime: a small container over a parsed fixture, a frame driver
// standing in for the renderer's per-frame loop, and a script stand-in that records the listener
// calls the dispatch makes.
#pragma once

#include "DomTestSupport.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Handler.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rttest {

// A container that plays a parsed document: opening enters the tree into the rendering tree;
// the pointer hits the element chosen by `hitTest` (by default the one with the id "hit").
class TestContainer : public svg::Container {
public:
    explicit TestContainer(svg::TopLevel* root, svg::Container* parent = nullptr, svg::Element* owner = nullptr,
                           Type type = TYPE_DOCUMENT)
        : Container(type, root, parent, owner)
    {
    }
    ~TestContainer() override { close(); }

    bool open(std::shared_ptr<ResAc> resource, const ContentType&) override
    {
        ++opens;
        if (m_pResource)
            close(); // a reused container plays the new resource
        if (!doOpen(resource))
            return false;
        if (!cachedParse(m_pResource, m_pTopLevel))
            return false;
        afterOpen();
        if (svg::Element* root = getRootElement())
            root->enterRenderingTreeRecursive(this, m_oCurrentTime);
        return true;
    }
    void close() override
    {
        if (svg::Element* root = getRootElement(); root && root->inRenderingTree())
            root->leaveRenderingTreeRecursive(this, m_oCurrentTime);
        Container::close();
    }
    void notifyConditionalChange() override { ++conditionalChanges; }
    void animateAt(const svg::ClockValue& outer, svg::PaintCtx* ctx, const svg::Matrix& frame, const svg::Matrix&,
                   svg::Container*, float, svg::SoundAlign) override
    {
        doAnimateAt(frame, outer);
        doTimed(outer, ctx);
    }
    void renderAt(const svg::ClockValue& outer, svg::PaintCtx* ctx, const svg::Matrix& frame,
                  const svg::Matrix& parent, float, const svg::vector<svg::Region>&, svg::Container* pc, float audio,
                  svg::SoundAlign align) override
    {
        doRenderAt(outer, ctx, frame, parent, pc, audio, align);
    }
    bool setViewport(float, float, const std::string&, const std::string&) override { return true; }
    void getSuggestedViewPortSize(float& w, float& h, float dw, float dh, bool) override
    {
        w = dw;
        h = dh;
    }
    bool hasRootElement() override { return getRootElement() != nullptr; }
    void clearAllCache(svg::PaintCtx*) override { ++cacheClears; }
    void dispatchPointerEvent(svg::PaintCtx* ctx, svg::MouseEvent* event) override
    {
        if (dispatchMouseOutEvent(ctx, event))
            return;
        Container::dispatchPointerEvent(ctx, event, hitTest ? hitTest(event->screenX, event->screenY) : byId("hit"));
    }
    void dispatchTouchFrameEvent(svg::PaintCtx* ctx, svg::TouchFrameEvent* event) override
    {
        Container::dispatchTouchFrameEvent(ctx, event, nullptr);
    }
    bool switchSVGFocus(svg::Element* element, const svg::ClockValue&, bool) override
    {
        focusChanges.push_back(element ? element->id() : "-");
        setFocusedElement(element);
        return true;
    }
    bool navigateSVGFocus(int32_t direction, const svg::ClockValue&, bool) override
    {
        navigations.push_back(direction);
        return true;
    }
    void doRestart(const svg::ClockValue& time) override { restarts.push_back(time.ticks.count()); }
    bool playbackOrderAll() override { return orderAll; }

    svg::Element* byId(const std::string& id)
    {
        svg::XMLElement* e = getElementById(id);
        return e && e->isEngineElement() ? static_cast<svg::Element*>(e) : nullptr;
    }

    std::function<svg::Element*(int32_t x, int32_t y)> hitTest;
    std::vector<std::string> focusChanges;
    std::vector<int32_t> navigations;
    std::vector<int64_t> restarts;
    int opens = 0;
    int conditionalChanges = 0;
    int cacheClears = 0;
    bool orderAll = false;
};

// The renderer's frame loop: the render side of the lock, the queued reports, one frame step.
class FrameDriver {
public:
    FrameDriver(svg::TopLevel& root, svg::RenderLock& lock) : m_root(root), m_lock(lock) {}
    // One frame at document time `t` (ns) and wall clock `utc` (ns, 0: start + t).
    void frame(int64_t t, int64_t utc = 0)
    {
        m_lock.rlock();
        int64_t wall = utc ? utc : kStartUTC + t;
        m_root.setWallClock(svg::UTCClockValue(wall), svg::UTCClockValue(wall));
        for (auto& r : m_queue)
            m_root.postReport(svg::UTCClockValue(r->time()), r);
        m_queue.clear();
        if (svg::Container* c = m_root.topContainer())
            c->animateAt(svg::ClockValue(svg::ticks{t}), paint(), svg::Matrix::identity, svg::Matrix::identity,
                         nullptr, 1.0f, static_cast<svg::SoundAlign>(3));
        m_lock.runlock(false);
    }
    void post(std::shared_ptr<svg::OrderedReport> report) { m_queue.push_back(std::move(report)); }
    // A pointer-capable frame needs a paint context; the tests never paint through it, but the
    // timeline reads its frame step (none here).
    static svg::PaintCtx* paint()
    {
        static svg::RecordingPaintCtx* ctx = new svg::RecordingPaintCtx; // outlives every test at exit
        return ctx;
    }

    static constexpr int64_t kStartUTC = 1700000000LL * 1000000000LL;

private:
    svg::TopLevel& m_root;
    svg::RenderLock& m_lock;
    std::vector<std::shared_ptr<svg::OrderedReport>> m_queue;
};

// One recorded listener call.
struct Call {
    std::string where; // id of the current target, "#doc" for the document
    svg::Event::Type type;
    int32_t detail;
};

// Stands in for the script engine: a pretend context for every container, script listeners as
// numbered objects that record their calls and may act on the event.
class ScriptStandIn {
public:
    ScriptStandIn()
    {
        current() = this;
        svg::EventTarget::ms_pfnScriptContext = [](svg::Container*) { return reinterpret_cast<JSContext*>(0x1); };
        svg::Container::ms_pfnCallListener = [](JSContext*, svg::Container*, svg::ScriptRef* l, svg::Event* e) {
            current()->called(l, e);
        };
        svg::Handler::ms_pfnRun = [](svg::Handler* h, svg::Event* e, svg::Element*, svg::Container*) {
            current()->calls.push_back(Call{"handler:" + h->id(), e->type(), 0});
            return true;
        };
    }
    ~ScriptStandIn()
    {
        svg::EventTarget::ms_pfnScriptContext = nullptr;
        svg::Container::ms_pfnCallListener = nullptr;
        svg::Handler::ms_pfnRun = nullptr;
        current() = nullptr;
    }
    JSContext* cx() { return reinterpret_cast<JSContext*>(0x1); }

    // A listener on `target` for `type`; `act` runs after the call is recorded.
    svg::ScriptRef* listen(svg::EventTarget* target, svg::Container* container, svg::Event::Type type,
                     std::function<void(svg::Event*)> act = {})
    {
        auto* object = reinterpret_cast<svg::ScriptRef*>(static_cast<uintptr_t>(0x100 + 0x10 * m_acts.size()));
        m_acts[object] = std::move(act);
        target->addEventListener(container, cx(), type, object);
        return object;
    }
    // "type@where" for every call, in order.
    std::vector<std::string> trace() const
    {
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(std::string(svg::Event::getEventName(c.type)) + "@" + c.where +
                          (c.detail ? "/" + std::to_string(c.detail) : ""));
        return out;
    }

    std::vector<Call> calls;

private:
    static ScriptStandIn*& current()
    {
        static ScriptStandIn* s_current = nullptr;
        return s_current;
    }
    void called(svg::ScriptRef* listener, svg::Event* e)
    {
        std::string where = "#doc";
        if (e->currentTarget() && e->currentTarget()->targetKind() == svg::EventTarget::TARGET_ELEMENT)
            where = static_cast<svg::Element*>(e->currentTarget())->id();
        int32_t detail = 0;
        if (e->uiEvent() && e->type() != svg::Event::KEYDOWN && e->type() != svg::Event::KEYUP &&
            e->type() != svg::Event::TEXTINPUT)
            detail = static_cast<svg::UIEvent*>(e)->detail();
        calls.push_back(Call{where, e->type(), detail});
        if (auto& act = m_acts[listener])
            act(e);
    }
    std::map<svg::ScriptRef*, std::function<void(svg::Event*)>> m_acts;
};

// A runtime root whose top container is a TestContainer over the given text.
struct Runtime {
    Runtime()
    {
        svg::TopLevel::ms_pfnMakeContainer = [](svg::TopLevel* root, svg::Container::Type type) -> svg::Container* {
            return new TestContainer(root, nullptr, nullptr, type);
        };
        lock.m_pTopLevel = &root;
    }
    ~Runtime() { svg::TopLevel::ms_pfnMakeContainer = nullptr; }
    bool open(const std::string& text, const char* uri = "file:///data/doc.svg", const char* mime = "image/svg+xml")
    {
        lock.mlock();
        bool ok = root.open(std::make_shared<domtest::StringResAc>(text, ResAc::TYPE_FILE, uri), ContentType(mime));
        lock.munlock();
        return ok;
    }
    TestContainer* doc() { return static_cast<TestContainer*>(root.topContainer()); }

    svg::RenderLock lock;
    svg::TopLevel root{&lock};
    FrameDriver driver{root, lock};
};

} // namespace rttest
