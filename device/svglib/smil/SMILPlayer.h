// svg::SMILPlayer, as far as it exists yet: the keyword tables of the SMIL layout attributes (fit,
// alignment points, soundAlign) that regions, media references and viewport fitting read. The
// document player itself joins this class later. Tables are built before main; any thread reads.
#pragma once

#include "device/svglib/smil/SMILLayout.h"
#include "device/svglib/style/StringToChoiceMap.h"

namespace svg {

class SMILPlayer {
public:
    // Values of svg::Fit; the empty keyword (0) means not set. No index.
    static const StringToChoiceMap::Entry ms_aszStringToFit[7];
    static const StringToChoiceMap ms_mapStringToFit;
    // Values of svg::AlignPoint; hashed at start.
    static const StringToChoiceMap::Entry ms_aszStringToAlignPoint[10];
    static StringToChoiceMap ms_mapStringToAlignPoint;
    // Values of svg::SoundAlign, "both" before "left" and "right". No index.
    static const StringToChoiceMap::Entry ms_aszStringToSoundAlign[4];
    static const StringToChoiceMap ms_mapStringToSoundAlign;
};

} // namespace svg
