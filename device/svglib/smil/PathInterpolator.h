// svg::PathInterpolator: path animation — every value is a path with the same command list, and
// the numbers are blended like a float list (paced by the mean point distance) while the command
// list is written onto the animated path. Player thread only.
#pragma once

#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/smil/Interpolator.h"

namespace svg {

class PathInterpolator : public VectorInterpolator {
public:
    using PathSlot = PathSpec* (*)(AnimationTarget*);

    // With an animation the values are built at once; `target` supplies the command list of an
    // additive animation.
    PathInterpolator(AnimateCommon* animation, PathSlot slot, AnimationTarget* target);

    void init(AnimateCommon* animation, AnimationTarget* target);
    // One path up to the next ';' or the end; false when it does not parse or its command list
    // differs from the interpolator's (the first path read sets it).
    bool parseVector(const char*& cursor, vector<float>& out, int position) override;
    using VectorInterpolator::parseVector;
    // The interpolator's command list, then the coordinates; nothing without usable values.
    void computeValue(AnimationTarget* target, const AnimateCommon* animation, float iteration, int index,
                      float progress) override;

    vector<PathSpec::Command> m_commands;
    bool m_bCommandsSet = false; // a first path (or the additive target) fixed m_commands
    PathSlot m_pathSlot;
};

} // namespace svg
