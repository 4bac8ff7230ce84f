// smiltest::Timeline: a document runtime for timing tests and the timeline dump tool — a runtime
// root over an in-memory SVG or SMIL text, a container that plays it (with a stand-in root time
// container while the root `svg` element carries no timing of its own), a frame driver and a
// transcript of the begin, repeat and end events the timing model schedules. Player thread only;
// one Timeline at a time (it installs process-wide seams and puts them back when it goes).
#pragma once

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "device/svglib/smil/SMILTiming.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace smiltest {

// A resource over a text held in memory.
class TextResAc : public ResAc {
public:
    explicit TextResAc(std::string text, const char* uri)
        : ResAc(nullptr, TYPE_FILE, URI::fromString(uri), URI(), -1), m_strText(std::move(text))
    {
        m_iLength = static_cast<int64_t>(m_strText.size());
        m_bLengthKnown = true;
    }
    size_t read(void* buffer, size_t count, bool) override
    {
        const size_t n = std::min(count, m_strText.size() - m_nPos);
        std::copy_n(m_strText.data() + m_nPos, n, static_cast<char*>(buffer));
        m_nPos += n;
        return n;
    }
    void close() override
    {
        m_nPos = 0;
        ResAc::close();
    }
    int64_t seek(int64_t offset, Seek) override
    {
        m_nPos = std::min(static_cast<size_t>(offset), m_strText.size());
        return static_cast<int64_t>(m_nPos);
    }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return m_nPos == m_strText.size(); }

private:
    std::string m_strText;
    size_t m_nPos = 0;
};

// Plays a parsed document: opening enters the tree; each frame runs the document timeline.
class TimelineContainer : public svg::Container {
public:
    TimelineContainer(svg::TopLevel* root, Type type) : Container(type, root, nullptr, nullptr) {}
    ~TimelineContainer() override { close(); }

    bool open(std::shared_ptr<ResAc> resource, const ContentType&) override
    {
        if (!doOpen(resource) || !cachedParse(m_pResource, m_pTopLevel))
            return false;
        afterOpen();
        svg::Element* root = getRootElement();
        if (!root)
            return false;
        if (type() == TYPE_DOCUMENT && !root->timing()) {
            // The root `svg` element's own timing is not part of this engine build: a par that
            // stands for it, as the document's top time container.
            m_pStandIn = std::make_unique<svg::SMILTiming>(root, svg::SMILTiming::SemanticsPar);
            m_pStandIn->enterRenderingTree(this, m_oCurrentTime);
        }
        root->enterRenderingTreeRecursive(this, m_oCurrentTime);
        return true;
    }
    void close() override
    {
        if (svg::Element* root = getRootElement(); root && root->inRenderingTree())
            root->leaveRenderingTreeRecursive(this, m_oCurrentTime);
        if (m_pStandIn) {
            m_pStandIn->leaveRenderingTree(this, m_oCurrentTime);
            m_pStandIn.reset();
        }
        Container::close();
    }
    svg::SMILTiming* topTimeContainer() override
    {
        if (m_pStandIn)
            return m_pStandIn.get();
        svg::Element* root = getRootElement();
        if (!root)
            return nullptr;
        if (type() == TYPE_DOCUMENT)
            return root->timing();
        for (svg::XMLNode* n = root->firstChild(); n; n = n->rawNextSibling())
            if (n->isElement() && static_cast<svg::XMLElement*>(n)->kind() == svg::SMIL_BODY)
                return static_cast<svg::Element*>(static_cast<svg::XMLElement*>(n))->timing();
        return nullptr;
    }
    void notifyConditionalChange() override {}
    void animateAt(const svg::ClockValue& outer, svg::PaintCtx* ctx, const svg::Matrix& frame, const svg::Matrix&,
                   svg::Container*, float, svg::SoundAlign) override
    {
        doAnimateAt(frame, outer);
        doTimed(outer, ctx);
        // The document's animation pass, for the elements that act in it without painting.
        if (svg::Element* root = getRootElement())
            for (svg::XMLNode* n = root; n; n = nextElement(n, root))
                if (n->isElement() && static_cast<svg::XMLElement*>(n)->kind() == svg::SVG_AUXCMD)
                    static_cast<svg::Element*>(static_cast<svg::XMLElement*>(n))->applyAnimationAfter(currentTime(),
                                                                                                     nullptr);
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
    void clearAllCache(svg::PaintCtx*) override {}

    svg::Element* byId(const std::string& id)
    {
        svg::XMLElement* e = getElementById(id);
        return e && e->isEngineElement() ? static_cast<svg::Element*>(e) : nullptr;
    }
    svg::SMILTiming* timingOf(const std::string& id)
    {
        svg::Element* e = byId(id);
        return e ? e->timing() : nullptr;
    }

private:
    static svg::XMLNode* nextElement(svg::XMLNode* n, svg::XMLNode* root)
    {
        if (n->isElement())
            if (svg::XMLNode* c = static_cast<svg::XMLElement*>(n)->firstChild())
                return c;
        while (n && n != root) {
            if (svg::XMLNode* s = n->rawNextSibling())
                return s;
            n = n->parent();
        }
        return nullptr;
    }

    std::unique_ptr<svg::SMILTiming> m_pStandIn;
};

// One event of the transcript.
struct TimingEvent {
    int64_t at;                      // document time, ns
    std::string id;                  // element id ("" for none)
    int32_t type;                    // beginEvent, repeatEvent or endEvent
    int32_t detail;                  // repeat number
    // The element's place in the tree when the event came (child indices from the top), for
    // the dispatch order: a discard may free the element before the transcript is read.
    std::vector<int> position;
};

// The place of a node in its tree: child indices from the top down.
inline std::vector<int> treePosition(const svg::XMLNode* node)
{
    std::vector<int> out;
    for (const svg::XMLNode* n = node; n && n->parent(); n = n->parent())
        out.push_back(n->indexInParent());
    return std::vector<int>(out.rbegin(), out.rend());
}

class Timeline {
public:
    Timeline()
    {
        svg::init(false);
        current() = this;
        m_previousSchedule = svg::ContainerSeam::ms_pfnScheduleTimeEvent;
        m_previousMake = svg::TopLevel::ms_pfnMakeContainer;
        svg::ContainerSeam::ms_pfnScheduleTimeEvent = [](svg::Container* c, svg::Element* e, int32_t type,
                                                         int32_t detail, int64_t at) {
            Timeline* self = current();
            if (self->m_bRecording)
                self->m_events.push_back(TimingEvent{at, e ? e->id() : std::string(), type, detail,
                                                     e ? treePosition(e) : std::vector<int>()});
            return self->m_previousSchedule ? self->m_previousSchedule(c, e, type, detail, at) : false;
        };
        svg::TopLevel::ms_pfnMakeContainer = [](svg::TopLevel* root, svg::Container::Type type) -> svg::Container* {
            return new TimelineContainer(root, type);
        };
        m_lock.m_pTopLevel = &m_root;
    }
    ~Timeline()
    {
        m_root.close();
        svg::ContainerSeam::ms_pfnScheduleTimeEvent = m_previousSchedule;
        svg::TopLevel::ms_pfnMakeContainer = m_previousMake;
        current() = nullptr;
        svg::fini();
    }
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // A SMIL text when it starts with (white space and) "<smil", an SVG text otherwise.
    bool open(const std::string& text, const char* uri = "file:///data/doc.svg")
    {
        const size_t first = text.find_first_not_of(" \t\r\n");
        const bool smil = first != std::string::npos && text.compare(first, 5, "<smil") == 0;
        // The wall clock of the first frame, so that wall-clock conditions resolve on entry.
        m_root.setWallClock(svg::UTCClockValue(kStartUTC), svg::UTCClockValue(kStartUTC));
        m_lock.mlock();
        const bool ok = m_root.open(std::make_shared<TextResAc>(text, uri),
                                    ContentType(smil ? "application/smil" : "image/svg+xml"));
        m_lock.munlock();
        return ok && doc();
    }
    TimelineContainer* doc() { return static_cast<TimelineContainer*>(m_root.topContainer()); }
    svg::TopLevel& root() { return m_root; }

    // One frame at document time t (ns).
    void frame(int64_t t)
    {
        m_lock.rlock();
        const int64_t wall = kStartUTC + t;
        m_root.setWallClock(svg::UTCClockValue(wall), svg::UTCClockValue(wall));
        if (svg::Container* c = m_root.topContainer())
            c->animateAt(svg::ClockValue(svg::ticks{t}), nullptr, svg::Matrix::identity, svg::Matrix::identity,
                         nullptr, 1.0f, static_cast<svg::SoundAlign>(3));
        m_lock.runlock(false);
    }
    // Frames every `step` ns from the last frame time up to and including `until`.
    void runUntil(int64_t until, int64_t step = 10000000)
    {
        for (int64_t t = m_last; t <= until; t += step)
            frame(t);
        m_last = until + step;
    }

    // The transcript in the order the container dispatches the events: by time, then document
    // order of the elements, then begin before repeat before end, then repeat number.
    std::vector<TimingEvent> events()
    {
        std::vector<TimingEvent> sorted = m_events;
        auto rank = [](int32_t type) {
            return type == svg::Event::BEGIN_EVENT ? 0 : type == svg::Event::REPEAT_EVENT ? 1 : 2;
        };
        std::stable_sort(sorted.begin(), sorted.end(), [&](const TimingEvent& a, const TimingEvent& b) {
            if (a.at != b.at)
                return a.at < b.at;
            if (a.position != b.position)
                return a.position < b.position;
            if (rank(a.type) != rank(b.type))
                return rank(a.type) < rank(b.type);
            return a.detail < b.detail;
        });
        return sorted;
    }
    // "0.000s a begin", "2.000s a repeat 1", "4.000s a end", one line each, up to `until`.
    std::string transcript(int64_t until)
    {
        std::string out;
        for (const TimingEvent& e : events()) {
            if (e.at > until)
                continue;
            char line[256];
            const char* what = e.type == svg::Event::BEGIN_EVENT    ? "begin"
                               : e.type == svg::Event::REPEAT_EVENT ? "repeat"
                                                                    : "end";
            const double seconds = static_cast<double>(e.at) / 1e9;
            if (e.type == svg::Event::REPEAT_EVENT)
                snprintf(line, sizeof line, "%.3fs %s %s %d\n", seconds, e.id.empty() ? "-" : e.id.c_str(), what,
                         e.detail);
            else
                snprintf(line, sizeof line, "%.3fs %s %s\n", seconds, e.id.empty() ? "-" : e.id.c_str(), what);
            out += line;
        }
        return out;
    }
    void clearEvents() { m_events.clear(); }
    // Whether the transcript records events (on by default; long runs switch it off).
    void setRecording(bool on) { m_bRecording = on; }

    static constexpr int64_t kStartUTC = 1700000000LL * 1000000000LL;

private:
    static Timeline*& current()
    {
        static Timeline* s_current = nullptr;
        return s_current;
    }

    svg::RenderLock m_lock;
    svg::TopLevel m_root{&m_lock};
    std::vector<TimingEvent> m_events;
    int64_t m_last = 0;
    bool m_bRecording = true;
    decltype(svg::ContainerSeam::ms_pfnScheduleTimeEvent) m_previousSchedule = nullptr;
    decltype(svg::TopLevel::ms_pfnMakeContainer) m_previousMake = nullptr;
};

} // namespace smiltest
