// svg::AnimateCommon: the animation model shared by every animation element — calcMode,
// additive and accumulate, the value texts, keyTimes and keySplines with their flattened spline
// tables, and the step from a document time to iteration, key interval and progress. Player
// thread only.
#pragma once

#include "device/svglib/dom/TraitAccess.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/smil/ClockValue.h"

#include <cstdint>
#include <string>

namespace svg {

class AnimationTarget;
class SMILTiming;


class AnimateCommon : public virtual TraitAccess {
public:
    enum CalcMode : int32_t { Discrete = 0, Linear = 1, Paced = 2, Spline = 3 };

    // One cubic easing curve of a key interval.
    struct SplineControl {
        int curved = 0; // 0: identity; 1: `table` is used
        float x1 = 0, y1 = 0, x2 = 1, y2 = 1;
        PathSpec::Table table;

        // Flattens the curve into the table keyed by x.
        void init();
        // The eased progress for progress p, within 0..1.
        float apply(float p) const;
    };

    explicit AnimateCommon(const SMILTiming* timing = nullptr) : m_pTiming(timing) {}
    virtual ~AnimateCommon() = default;

    // The timing record this animation reads its interval from (the element's own).
    void setTiming(const SMILTiming* timing) { m_pTiming = timing; }
    const SMILTiming* timing() const { return m_pTiming; }

    // Reads keyTimes and keySplines from their texts for the effective calcMode; malformed texts
    // leave the lists empty.
    void parseKeyTimesAndSplines();
    // Completes or generates the key times for n values, with n - 1 paced distances when given.
    void initKeyTimesAndSplines(int n, const vector<float>* distances, bool discreteSpacing);
    // Iteration, key interval index and progress at the document time; the result tells whether
    // the time lies at or after the end of the active duration. `returned`, when given, receives
    // the time since which the value has not changed.
    bool computeProgress(const ClockValue& time, float& iteration, int& index, float& progress,
                         ClockValue* returned = nullptr) const;
    // The rule that selects an animation for the sandwich: inside its active interval at t.
    bool isActiveAt(const ClockValue& time) const;

    // Writes this animation's value at the time into the target; tells whether the value keeps
    // changing with time and returns the time since which it has not changed. The animation
    // elements override it; the model alone writes nothing.
    virtual ClockValue applyAnimationToTarget(AnimationTarget* target, const ClockValue& time, bool* continuous);

    // The string traits of the animation attributes, answered by the animation elements; the
    // model alone supports none (9).
    virtual int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value);
    virtual int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getNumberTrait;
    using TraitAccess::getPathTrait;
    using TraitAccess::getRectTrait;
    using TraitAccess::getRGBColorTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setNumberTrait;
    using TraitAccess::setPathTrait;
    using TraitAccess::setRectTrait;
    using TraitAccess::setRGBColorTrait;

    // Grammar of the two texts (exposed for reuse and testing). Failures return empty lists.
    static vector<double> parseKeyTimes(const char* text);
    static vector<SplineControl> parseKeySplines(const char* text);

    // Effective attribute values (the element fills them from its attributes).
    CalcMode m_calcMode = Linear;
    bool m_additiveSum = false;   // additive="sum"
    bool m_accumulateSum = false; // accumulate="sum"
    std::string m_valuesText;
    std::string m_fromText;
    std::string m_toText;
    std::string m_byText;
    std::string m_keyTimesText;
    std::string m_keySplinesText;

    int32_t m_attributeType = 2; // resolved: 1 CSS property, 2 XML attribute

    vector<double> m_keyTimes;
    vector<SplineControl> m_keySplines;

    // Whether `b`'s timing depends on `a`'s; supplied by the timing engine (null: never).
    static bool (*ms_pfnDependsOn)(const SMILTiming* b, const SMILTiming* a);

private:
    const SMILTiming* m_pTiming;
};

// The sandwich order, in the form qsort takes (pointers to AnimateCommon pointers): negative
// when a's animation is applied first. Not a strict weak order (dependency and begin rules can
// disagree), so it is used with qsort, never with std::sort.
int compareAnimationPriority(const void* a, const void* b);

// The animation sandwich at the time: every active or frozen animation of the target, lowest
// priority first, each followed by the target's resolve. Installed into
// AnimationTarget::ms_pfnApplyAnimations.
void applyAnimationSandwich(AnimationTarget& target, const ClockValue& time);

} // namespace svg
