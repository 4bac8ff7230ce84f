// svg::ColorInterpolator: colour animation — colour values (and the keywords currentColor and
// inherit, resolved at every frame for animateColor) blended component by component into a
// colour, paint or transparent-colour target, with a discrete text fallback for what cannot be
// blended. Player thread only.
#pragma once

#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/Interpolator.h"

#include <cstdint>
#include <memory>

namespace svg {

class ColorSpec;
class PaintSpec;
struct TransparentColorSpec;

class ColorInterpolator : public VectorInterpolator {
public:
    enum ColorType : int32_t { NotRead = -1, Unusable = 0, Colour = 1, CurrentColor = 2, Inherit = 3 };

    ColorInterpolator();
    ~ColorInterpolator() override;

    // Binds the slot by the target's class (Color, Paint, TransparentColor; anything else binds
    // nothing) and builds the values, or the discrete fallback.
    void init(AnimateCommon* animation, AnimationTarget* target);
    bool parseVector(const char*& cursor, vector<float>& out, int position) override;
    void assignUnderlyingValue(vector<float>& out, uint64_t count) override;
    // currentColor and inherit are read at every frame.
    bool resolvedPerFrame() const override;
    // Without keyword resolution (what animate does with colour values).
    void computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration, int index,
                      float progress) override;
    // With currentColor and inherit resolved at the time (what animateColor does).
    void computeValue(AnimationTarget* target, const AnimateCommon* animation, const ClockValue& time,
                      float iteration, int index, float progress);

    ColorSpec* (*m_colorSlot)(AnimationTarget*) = nullptr;
    PaintSpec* (*m_paintSlot)(AnimationTarget*) = nullptr;
    TransparentColorSpec* (*m_transparentSlot)(AnimationTarget*) = nullptr;
    std::unique_ptr<DiscreteInterpolator> m_pFallback;
    vector<int32_t> m_kinds; // one ColorType per parsed value, by position

private:
    void resolveKeywords(AnimationTarget* target, const ClockValue& time);
    void write(AnimationTarget* target, const AnimateCommon* animation, float iteration, int index, float progress);
};

} // namespace svg
