// svg::AlignPoint, svg::Fit and svg::SoundAlign: the values of the SMIL layout attributes
// (regPoint/regAlign/mediaAlign, fit, soundAlign). Their keyword tables are svg::SMILPlayer's.
#pragma once

#include <cstdint>

namespace svg {

// Horizontally 1, 4, 7 are left, 2, 5, 8 middle, 3, 6, 9 right; vertically 1-3 top, 4-6 middle,
// 7-9 bottom. 0: not set.
enum AlignPoint : int32_t {
    AlignNone = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignMidLeft = 4,
    AlignCenter = 5,
    AlignMidRight = 6,
    AlignBottomLeft = 7,
    AlignBottomMid = 8,
    AlignBottomRight = 9,
};

enum Fit : int32_t { FitNone = 0, FitHidden = 1, FitFill = 2, FitMeet = 3, FitMeetBest = 4, FitScroll = 5, FitSlice = 6 };

enum SoundAlign : int32_t { SoundAlignNone = 0, SoundAlignLeft = 1, SoundAlignRight = 2, SoundAlignBoth = 3 };

} // namespace svg
