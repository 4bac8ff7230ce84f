// The animation sandwich: selection, priority order and application of a target's animations.
#include "device/svglib/smil/AnimateCommon.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/smil/SMILTiming.h"
#include "device/svglib/style/AnimationTarget.h"

#include <cstdlib>
#include <memory>

namespace svg {

bool (*AnimateCommon::ms_pfnDependsOn)(const SMILTiming*, const SMILTiming*) = nullptr;

ClockValue AnimateCommon::applyAnimationToTarget(AnimationTarget*, const ClockValue&, bool* continuous)
{
    if (continuous)
        *continuous = false;
    return ClockValue(ClockValue::Indefinite, ticks(0));
}

namespace {

bool selected(const AnimateCommon& a, const ClockValue& t)
{
    if (a.isActiveAt(t))
        return true;
    const SMILTiming* tm = a.timing();
    if (!tm)
        return false;
    const SMILTiming::RunState& r = tm->runView();
    if (r.m_removed)
        return false;
    if (r.m_state == 5)
        return true;
    const bool atEnd = t.kind == r.m_activeEnd.kind && (!t.isResolved() || t.ticks == r.m_activeEnd.ticks);
    return r.m_state == 3 && (atEnd || tm->m_fill == 1);
}

// -1: a first, 1: b first, 0: undecided, by the begin of the applied effects.
int compareEffectBegin(const ClockValue& a, const ClockValue& b)
{
    if (b.kind == ClockValue::Media)
        return 0;
    switch (a.kind) {
    case ClockValue::Resolved:
        if (!b.isResolved())
            return -1;
        return a.ticks < b.ticks ? -1 : a.ticks > b.ticks ? 1 : 0;
    case ClockValue::Indefinite:
        return b.kind == ClockValue::Unresolved ? -1 : b.isResolved() ? 1 : 0;
    case ClockValue::Unresolved:
        return b.kind == ClockValue::Unresolved ? 0 : 1;
    default:
        return 0;
    }
}

} // namespace

int compareAnimationPriority(const void* pa, const void* pb)
{
    const AnimateCommon* a = *static_cast<const AnimateCommon* const*>(pa);
    const AnimateCommon* b = *static_cast<const AnimateCommon* const*>(pb);
    if (a == b)
        return 0;
    if (a->m_attributeType == 2 && b->m_attributeType == 1)
        return -1;
    if (a->m_attributeType == 1 && b->m_attributeType == 2)
        return 1;
    const SMILTiming* ta = a->timing();
    const SMILTiming* tb = b->timing();
    if (ta && tb) {
        if (int c = compareEffectBegin(ta->runView().m_effectBegin, tb->runView().m_effectBegin))
            return c;
        if (AnimateCommon::ms_pfnDependsOn) {
            if (AnimateCommon::ms_pfnDependsOn(tb, ta))
                return -1;
            if (AnimateCommon::ms_pfnDependsOn(ta, tb))
                return 1;
        }
        const Element* ea = ta->m_element;
        const Element* eb = tb->m_element;
        if (ea && eb && ea->document())
            return ea->document()->compare(ea, eb);
    }
    // Outside a document: a stable answer, so two distinct animations never compare equal.
    return a < b ? -1 : 1;
}

void applyAnimationSandwich(AnimationTarget& target, const ClockValue& time)
{
    target.m_bContinuous = false;
    const AnimationTarget::Animations& animations = target.animations();
    if (animations.empty()) {
        target.setReturnedTime(ClockValue(ClockValue::Indefinite, ticks(0)));
        return;
    }
    // The number of animations on one target is the document's choice: a small inline buffer
    // covers the common case without allocating, larger sets go to the heap instead of the stack.
    constexpr size_t kInline = 16;
    AnimateCommon* inlineBuffer[kInline];
    std::unique_ptr<AnimateCommon*[]> heap;
    AnimateCommon** list = inlineBuffer;
    if (animations.size() > kInline) {
        heap.reset(new AnimateCommon*[animations.size()]);
        list = heap.get();
    }
    size_t n = 0;
    for (AnimateCommon* a : animations)
        if (a && selected(*a, time))
            list[n++] = a;
    if (n == 2) {
        if (compareAnimationPriority(&list[1], &list[0]) < 0)
            std::swap(list[0], list[1]);
    } else if (n > 2) {
        std::qsort(list, n, sizeof(AnimateCommon*), compareAnimationPriority);
    }
    // The last applied animation's answer; nothing reads it while the sandwich runs.
    ClockValue returned(ClockValue::Indefinite, ticks(0));
    for (size_t i = 0; i < n; ++i) {
        bool continuous = false;
        returned = list[i]->applyAnimationToTarget(&target, time, &continuous);
        target.m_bContinuous = target.m_bContinuous || continuous;
        target.resolve(time);
    }
    target.setReturnedTime(returned);
}

namespace {
[[maybe_unused]] const bool gs_bSandwichHooked = (AnimationTarget::ms_pfnApplyAnimations = &applyAnimationSandwich, true);
} // namespace

} // namespace svg
