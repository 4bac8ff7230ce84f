/*
 * Keeps the timing attributes of one element and turns them into the values its life cycle runs
 * on. Text goes through parseAttribute or setStringTrait into the fields ending in Attr, or is
 * kept as raw text for begin, end and expr. computeEffectiveValues then settles conflicts and
 * inherited defaults into the plain fields such as m_dur and m_fill, and has to run again after an
 * attribute changes. State of a running element sits apart in m_pRun, which may be null. The
 * notify methods pass a removal or a repeat on to the child timings.
 */
#include "device/svglib/smil/SMILTiming.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/style/AttributeParsers.h"

#include <cstring>
#include <vector>

namespace svg {

// Quarks are interned by these initialisers before the map below (same unit, later) indexes them.
const StringToChoiceMap::Entry SMILTiming::ms_aAnimationEventToEvent[18] = {
    {Quark("focusin"), Event::DOMFOCUSIN},      {Quark("focusout"), Event::DOMFOCUSOUT},
    {Quark("activate"), Event::DOMACTIVATE},    {Quark("click"), Event::CLICK},
    {Quark("mousedown"), Event::MOUSEDOWN},     {Quark("mouseup"), Event::MOUSEUP},
    {Quark("mouseover"), Event::MOUSEOVER},     {Quark("mousemove"), Event::MOUSEMOVE},
    {Quark("mouseout"), Event::MOUSEOUT},       {Quark("load"), Event::LOAD},
    {Quark("resize"), Event::RESIZE},           {Quark("scroll"), Event::SCROLL},
    {Quark("zoom"), Event::SVGZOOM},            {Quark("rotate"), Event::SVGROTATE},
    {Quark("beginEvent"), Event::BEGIN_EVENT},  {Quark("endEvent"), Event::END_EVENT},
    {Quark("repeatEvent"), Event::REPEAT_EVENT}, {Quark("activateEvent"), Event::DOMACTIVATE},
};
// The count has to match the array. "activate" and "activateEvent" give the same event, so the
// event alone does not tell which word was written.
const StringToChoiceMap SMILTiming::ms_mapAnimationEventToEvent(ms_aAnimationEventToEvent, 18);
const StringToChoiceMap* const SMILTiming::ms_parseAnimationEvent = &SMILTiming::ms_mapAnimationEventToEvent;

namespace {

// setStringTrait checks ids as a range, so TraitBegin must stay the lowest and TraitRestart the
// highest.
enum TraitId : int32_t {
    TraitBegin = 0,
    TraitEnd = 1,
    TraitDur = 2,
    TraitMin = 3,
    TraitMax = 4,
    TraitFill = 5,
    TraitRepeatCount = 6,
    TraitRepeatDur = 7,
    TraitRestart = 8,
};

int rank(ClockValue::Kind k)
{
    // Sort order of the kinds, used by ClockLess: real times come first, then indefinite, then
    // unresolved, then whatever else there is.
    switch (k) {
    case ClockValue::Resolved:
        return 0;
    case ClockValue::Indefinite:
        return 1;
    case ClockValue::Unresolved:
        return 2;
    default:
        return 3;
    }
}

// Keyword to value in the order given (index), or `other` when the text is none of them.
int32_t keyword(const char* v, std::initializer_list<const char*> words, int32_t other)
{
    // The position in the list is the stored code, so the lists in parseAttribute and
    // setStringTrait must keep the same order, and the numbers tested in computeEffectiveValues
    // depend on it. The match is exact, including case.
    int32_t i = 0;
    for (const char* w : words) {
        if (strcmp(v, w) == 0)
            return i;
        ++i;
    }
    return other;
}

const ClockValue kIndefinite{ClockValue::Indefinite, ticks(0)};
const ClockValue kUnresolved{ClockValue::Unresolved, ticks(0)};

// "indefinite" gives -1; a number (a trailing "%" scales by 0.01) above 0 is taken; else 0.
float repeatCountValue(const char* v)
{
    if (strcmp(v, "indefinite") == 0)
        return -1;
    float f = 0;
    // Written as a negation so that a NaN is turned down too. 0 therefore means "no usable count":
    // "-2", "0" and "abc" all give 0, while "2.5" gives 2.5.
    if (!ParseNumber()(v, f) || !(f > 0))
        return 0;
    return f;
}

} // namespace

bool SMILTiming::ClockLess::operator()(const ClockValue& a, const ClockValue& b) const
{
    const int ra = rank(a.kind), rb = rank(b.kind);
    if (ra != rb)
        return ra < rb;
    // Ticks are compared only between resolved times. Two indefinite values are equal whatever
    // their ticks, which keeps this a valid ordering for sorted containers: 5s, 10s, indefinite,
    // unresolved.
    return ra == 0 && a.ticks < b.ticks;
}

SMILTiming::SMILTiming(Element* element, TimeContainerSemantics semantics)
    : m_semantics(semantics), m_element(element)
{
}

// Only what was parsed is carried over. The computed values, the parent, the children and the run
// state are not copied, so computeEffectiveValues has to run for the copy before its effective
// values mean anything.
SMILTiming::SMILTiming(Element* element, const SMILTiming& s)
    : m_beginText(s.m_beginText), m_endText(s.m_endText), m_durAttr(s.m_durAttr), m_minAttr(s.m_minAttr),
      m_maxAttr(s.m_maxAttr), m_restartAttr(s.m_restartAttr), m_restartDefaultAttr(s.m_restartDefaultAttr),
      m_repeatCountAttr(s.m_repeatCountAttr), m_repeatDurAttr(s.m_repeatDurAttr), m_fillAttr(s.m_fillAttr),
      m_fillDefaultAttr(s.m_fillDefaultAttr), m_endsyncAttr(s.m_endsyncAttr), m_endsyncIdAttr(s.m_endsyncIdAttr),
      m_syncBehaviorAttr(s.m_syncBehaviorAttr), m_syncBehaviorDefaultAttr(s.m_syncBehaviorDefaultAttr),
      m_syncToleranceAttr(s.m_syncToleranceAttr), m_syncToleranceDefaultAttr(s.m_syncToleranceDefaultAttr),
      m_syncMaster(s.m_syncMaster), m_semantics(s.m_semantics), m_element(element), m_exprText(s.m_exprText)
{
}

SMILTiming::~SMILTiming()
{
    // Normally the element left the rendering tree first; an entry still scheduled must not
    // outlive the timing it would run.
    if (m_pRun && m_pRun->m_pScheduledEntry && m_pRun->m_pScheduleContainer) {
        Container* holder = m_pRun->m_pScheduleContainer;
        Timed* entry = m_pRun->m_pScheduledEntry;
        // Both fields are emptied before the call, so code reached through cancel finds no entry
        // left to cancel a second time.
        m_pRun->m_pScheduledEntry = nullptr;
        m_pRun->m_pScheduleContainer = nullptr;
        holder->cancel(holder->documentTimeline(), entry);
    }
}

const SMILTiming::InitialRun SMILTiming::ms_initialRun;

SMILTiming::RunState& SMILTiming::makeRun()
{
    // Replaces and destroys any earlier run state, so references to the old one must not be kept
    // across this call.
    m_pRun = std::make_unique<RunState>();
    return *m_pRun;
}

void SMILTiming::notifyParentRestart(const ClockValue&, Container*) {}

void SMILTiming::notifyBegin(const ClockValue&, Container*, bool) {}

void SMILTiming::notifyEnd(const ClockValue&, Container*) {}

void SMILTiming::notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited)
{
    // The effect loses its begin time before the children are ended.
    run().m_effectBegin = kUnresolved;
    endChildrenEarly(time, container, visited);
}

void SMILTiming::notifyRepeat(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited)
{
    if (m_children.empty())
        return;
    // A new iteration of a time container plays its children again from the start.
    endChildrenEarly(time, container, visited);
    // A copy of the child list, because the calls below may change m_children while it is being
    // walked. Every child is reset before the first is rescheduled, so none is scheduled while a
    // sibling still holds times from the last iteration.
    const std::vector<SMILTiming*> children(m_children.begin(), m_children.end());
    for (SMILTiming* c : children)
        c->resetInstanceTimes(container, this, time, visited);
    // Rescheduling one child may detach another; one that no longer belongs here is skipped.
    for (SMILTiming* c : children)
        if (c->m_parent == this)
            c->rescheduleLifeCycle(container, time, visited);
}

Element* SMILTiming::getDefaultEventsTarget(Container*)
{
    return nullptr;
}

bool SMILTiming::inRenderingTree() const
{
    return m_element && m_element->inRenderingTree();
}

bool SMILTiming::hasRepeatCountAttribute() const
{
    // Looks in the attribute map and not at m_repeatCountAttr, which is 0 both for a missing
    // attribute and for an unusable one.
    return m_element && m_element->attributes().get(XMLName(SVG::REPEATCOUNT, m_element->name().ns)) != nullptr;
}

bool SMILTiming::parseAttribute(const XMLName& name, const char* value, XMLDocument*)
{
    // Timing attributes count only in the element's own namespace; others are left to the caller.
    if (!m_element || name.ns != m_element->name().ns)
        return false;
    const char* v = value ? value : "";
    const Quark& n = name.name;
    ClockValue t;
    if (n == SVG::BEGIN) {
        m_beginText = v;
    } else if (n == SVG::END) {
        m_endText = v;
    } else if (n == SVG::DUR) {
        const bool ok = t.parse(v, false, false);
        // Empty or bad text means no duration given. "media" is accepted only when the implicit
        // duration is already known, and otherwise ends up unresolved as well.
        m_durAttr = (!ok || *v == '\0' || (t.kind == ClockValue::Media && !m_implicitDurKnown)) ? kUnresolved : t;
    } else if (n == SVG::MIN) {
        const bool ok = t.parse(v, true, false);
        // Bad text falls back to the value that limits nothing: 0 for min here, indefinite for max
        // below.
        m_minAttr = ok && (t.isResolved() || (t.kind == ClockValue::Media && m_implicitDurKnown)) ? t
                                                                                                  : ClockValue(ticks(0));
    } else if (n == SVG::MAX) {
        const bool ok = t.parse(v, false, false);
        m_maxAttr = ok && (t.isResolved() || (t.kind == ClockValue::Media && m_implicitDurKnown)) ? t : kIndefinite;
    } else if (n == SVG::RESTART) {
        // 3 means that restartDefault decides, and 4 in the default field means that the parent
        // decides. Unknown words land on these codes too.
        m_restartAttr = keyword(v, {"always", "whenNotActive", "never"}, 3);
    } else if (n == SVG::RESTARTDEFAULT) {
        m_restartDefaultAttr = keyword(v, {"always", "whenNotActive", "never"}, 4);
    } else if (n == SVG::REPEATCOUNT) {
        m_repeatCountAttr = repeatCountValue(v);
    } else if (n == SVG::REPEAT) {
        // With both attributes present, repeatCount wins whichever of the two is parsed first.
        if (!hasRepeatCountAttribute())
            m_repeatCountAttr = repeatCountValue(v);
    } else if (n == SVG::REPEATDUR) {
        m_repeatDurAttr = t.parse(v, false, false) ? t : kUnresolved;
    } else if (n == SVG::FILL) {
        m_fillAttr = keyword(v, {"remove", "freeze", "hold", "transition", "auto"}, 5);
    } else if (n == SVG::FILLDEFAULT) {
        m_fillDefaultAttr = keyword(v, {"remove", "freeze", "hold", "transition", "auto"}, 6);
    } else if (n == SVG::ENDSYNC) {
        // Text that is no keyword is taken as an id: "all" gives 2 and an empty id, "clip1" gives
        // 4 and the id "clip1". Empty text counts as "last".
        m_endsyncAttr = *v == '\0' ? 1 : keyword(v, {"first", "last", "all", "media"}, 4);
        m_endsyncIdAttr = m_endsyncAttr == 4 ? std::string(v) : std::string();
    } else if (n == SVG::SYNCBEHAVIOR || n == SVG::SYNCBEHAVIOUR) {
        const int32_t k = keyword(v, {"canSlip", "locked", "independent"}, -1);
        // Shifted by one so that 0 can mean "use the default": "canSlip" is 1, "locked" 2,
        // "independent" 3, and an unknown word goes from -1 to 0. In the default field below, an
        // unknown word becomes 4, which means inherit.
        m_syncBehaviorAttr = k + 1;
    } else if (n == SVG::SYNCBEHAVIORDEFAULT || n == SVG::SYNCBEHAVIOURDEFAULT) {
        const int32_t k = keyword(v, {"canSlip", "locked", "independent"}, 3);
        m_syncBehaviorDefaultAttr = k + 1;
    } else if (n == SVG::SYNCTOLERANCE) {
        m_syncToleranceAttr = strcmp(v, "default") != 0 && t.parse(v, false, false) ? t : kIndefinite;
    } else if (n == SVG::SYNCTOLERANCEDEFAULT) {
        m_syncToleranceDefaultAttr = strcmp(v, "inherit") != 0 && t.parse(v, false, false) ? t : kIndefinite;
    } else if (n == SVG::SYNCMASTER) {
        m_syncMaster = strcmp(v, "true") == 0;
    } else if (n == SVG::EXPR) {
        m_exprText = v;
        // A compiled form of the old text is no longer valid; the script part roots and
        // unroots it, so releasing our share is all that is left here.
        if (m_pRun)
            m_pRun->m_exprScript.reset();
        // The text has been stored, yet the answer is the same as for an unknown name, so the
        // caller can still pass the attribute on.
        return false;
    } else {
        return false;
    }
    return true;
}

void SMILTiming::computeEffectiveValues()
{
    m_dur = m_durAttr;
    // A contradictory pair is dropped as a whole: min 10s with max 5s becomes 0 and indefinite.
    // Equal values are kept.
    if (m_minAttr.isResolved() && m_maxAttr.isResolved() && m_maxAttr.ticks < m_minAttr.ticks) {
        m_min = ClockValue(ticks(0));
        m_max = kIndefinite;
    } else {
        m_min = m_minAttr;
        m_max = m_maxAttr;
    }
    // Inherited defaults: this timing, then its parents, while the value says "inherit".
    auto inherited = [this](int32_t own, int32_t fromDefault, int32_t inheritValue, auto field) {
        // An explicit value wins at once. With fill 5 (use the default) and an own fillDefault of
        // 6 (inherit), the parent's fillDefault is read next, and so on upwards; -1 says that the
        // whole chain only inherited. The parent links must therefore be set before this runs.
        if (own != fromDefault)
            return own;
        for (const SMILTiming* t = this; t; t = t->m_parent) {
            const int32_t v = t->*field;
            if (v != inheritValue)
                return v;
        }
        return -1;
    };
    int32_t r = inherited(m_restartAttr, 3, 4, &SMILTiming::m_restartDefaultAttr);
    m_restart = r < 0 ? 0 : r;
    int32_t f = inherited(m_fillAttr, 5, 6, &SMILTiming::m_fillDefaultAttr);
    // "auto", or no answer from the chain, depends on the other attributes: freeze when dur, end,
    // repeatCount and repeatDur are all absent, otherwise remove. So fill "auto" with dur "5s"
    // gives remove.
    if (f == 4 || f < 0)
        f = (!m_durAttr.isResolved() && m_durAttr.kind == ClockValue::Unresolved && m_endText.empty() &&
             m_repeatCountAttr == 0 && m_repeatDurAttr.kind == ClockValue::Unresolved)
                ? 1
                : 0;
    m_fill = f;
    int32_t s = inherited(m_syncBehaviorAttr, 0, 4, &SMILTiming::m_syncBehaviorDefaultAttr);
    // A chain without an answer means "locked".
    m_syncBehavior = s < 0 ? 2 : s;
    // A sequence ends with its last child, so its endsync attribute is ignored.
    if (m_semantics == SemanticsSeq) {
        m_endsync = 1;
        m_endsyncId.clear();
    } else {
        m_endsync = m_endsyncAttr;
        m_endsyncId = m_endsyncIdAttr;
    }
    m_repeatCount = m_repeatCountAttr;
    m_repeatDur = m_repeatDurAttr;
    // New values void the iteration and child bookkeeping of an existing run; none is created just
    // for this.
    if (m_pRun) {
        m_pRun->m_iteration = -1;
        m_pRun->m_activeChild = nullptr;
        m_pRun->m_previousChild = nullptr;
        m_pRun->m_pauseSequence = 0;
    }
}

bool SMILTiming::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapSMILTraits.lookup(this, name, info);
}

int32_t SMILTiming::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value)
{
    // In the rendering tree the values in effect are reported, outside it the attributes as set.
    const bool live = inRenderingTree();
    if (id == TraitDur) {
        if (live)
            value = runView().m_simpleDur.unparse("s");
        else
            value = m_durAttr.kind == ClockValue::Unresolved ? std::string() : m_durAttr.unparse("s");
        return TRAIT_OK;
    }
    if (id == TraitRestart) {
        const int32_t r = live ? m_restart : m_restartAttr;
        // Also covers code 3, so an element that leaves the choice to restartDefault reads
        // "always" while outside the tree.
        value = r == 1 ? "whenNotActive" : r == 2 ? "never" : "always";
        return TRAIT_OK;
    }
    // Only dur and restart can be read as strings, although setStringTrait takes all nine ids.
    return NOT_SUPPORTED_ERR;
}

int32_t SMILTiming::setStringTrait(int32_t id, const char* value, XMLDocument* document)
{
    if (id < TraitBegin || id > TraitRestart)
        return NOT_SUPPORTED_ERR;
    if (inRenderingTree())
        return NOT_SUPPORTED_ERR; // takes effect only on the next entry, so refused while in
    const char* v = value ? value : "";
    ClockValue t;
    switch (id) {
    case TraitBegin:
    case TraitEnd: {
        // Parsed only to check the text, and the list is then thrown away. What is stored is the
        // text itself.
        TimePointList scratch;
        Container* container = document ? document->asContainer() : nullptr;
        if (!parseTimePointList(v, scratch, container))
            return INVALID_ACCESS_ERR;
        (id == TraitBegin ? m_beginText : m_endText) = v;
        return TRAIT_OK;
    }
    case TraitDur:
        // Stricter than parseAttribute: bad text returns an error and leaves the old value, where
        // the attribute would fall back to unresolved.
        if (!t.parse(v, false, false) || (t.kind == ClockValue::Media && !m_implicitDurKnown))
            return INVALID_ACCESS_ERR;
        m_durAttr = t;
        return TRAIT_OK;
    case TraitMin:
    case TraitMax:
        if (!t.parse(v, id == TraitMin, false) ||
            !(t.isResolved() || (t.kind == ClockValue::Media && m_implicitDurKnown)))
            return INVALID_ACCESS_ERR;
        (id == TraitMin ? m_minAttr : m_maxAttr) = t;
        return TRAIT_OK;
    case TraitFill: {
        // "default" is accepted here as code 5, the same code parseAttribute stores when it finds
        // no keyword.
        const int32_t f = keyword(v, {"remove", "freeze", "hold", "transition", "auto", "default"}, -1);
        if (f < 0)
            return INVALID_ACCESS_ERR;
        m_fillAttr = f;
        return TRAIT_OK;
    }
    case TraitRepeatCount: {
        const float c = repeatCountValue(v);
        // An exact comparison is enough, as repeatCountValue returns a literal 0 for text it
        // rejects.
        if (c == 0)
            return INVALID_ACCESS_ERR;
        m_repeatCountAttr = c;
        return TRAIT_OK;
    }
    case TraitRepeatDur:
        if (!t.parse(v, false, false) || t.kind == ClockValue::Media)
            return INVALID_ACCESS_ERR;
        m_repeatDurAttr = t;
        return TRAIT_OK;
    default: { // restart
        const int32_t r = keyword(v, {"always", "whenNotActive", "never"}, -1);
        if (r < 0)
            return INVALID_ACCESS_ERR;
        m_restartAttr = r;
        return TRAIT_OK;
    }
    }
}

// These hooks stay null until they are set from elsewhere, so a caller has to test them first, as
// trace does.
int (*SMILTiming::ms_pfnEvalExpr)(SMILTiming*, Element*, const std::string&, std::shared_ptr<CompiledScript>&,
                                  Container*, const ClockValue&) = nullptr;
void (*SMILTiming::ms_pfnRootExpr)(CompiledScript*, Container*) = nullptr;
void (*SMILTiming::ms_pfnTraceExpr)(CompiledScript*, JSTracer*) = nullptr;

void SMILTiming::trace(JSTracer* tracer)
{
    // Reports the compiled expression to the garbage collector. Without run state, script or hook
    // there is nothing to report.
    if (m_pRun && m_pRun->m_exprScript && ms_pfnTraceExpr)
        ms_pfnTraceExpr(m_pRun->m_exprScript.get(), tracer);
}

void SMILTiming::clear()
{
    // Gives up this object's share of the compiled script only; m_exprText stays, so the
    // expression can be compiled again.
    if (m_pRun)
        m_pRun->m_exprScript.reset();
}

} // namespace svg
