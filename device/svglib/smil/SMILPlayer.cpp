#include "device/svglib/smil/SMILPlayer.h"

namespace svg {

// The quarks are interned by these initialisers, before the maps below (same unit, later) read them.
const StringToChoiceMap::Entry SMILPlayer::ms_aszStringToFit[7] = {
    {Quark(""), FitNone},  {Quark("hidden"), FitHidden},     {Quark("fill"), FitFill},   {Quark("meet"), FitMeet},
    {Quark("meetBest"), FitMeetBest}, {Quark("scroll"), FitScroll}, {Quark("slice"), FitSlice},
};
const StringToChoiceMap SMILPlayer::ms_mapStringToFit(ms_aszStringToFit, 7);

const StringToChoiceMap::Entry SMILPlayer::ms_aszStringToAlignPoint[10] = {
    {Quark(""), AlignNone},
    {Quark("topLeft"), AlignTopLeft},
    {Quark("topMid"), AlignTopMid},
    {Quark("topRight"), AlignTopRight},
    {Quark("midLeft"), AlignMidLeft},
    {Quark("center"), AlignCenter},
    {Quark("midRight"), AlignMidRight},
    {Quark("bottomLeft"), AlignBottomLeft},
    {Quark("bottomMid"), AlignBottomMid},
    {Quark("bottomRight"), AlignBottomRight},
};
StringToChoiceMap SMILPlayer::ms_mapStringToAlignPoint(ms_aszStringToAlignPoint, 10);

const StringToChoiceMap::Entry SMILPlayer::ms_aszStringToSoundAlign[4] = {
    {Quark(""), SoundAlignNone},
    {Quark("both"), SoundAlignBoth},
    {Quark("left"), SoundAlignLeft},
    {Quark("right"), SoundAlignRight},
};
const StringToChoiceMap SMILPlayer::ms_mapStringToSoundAlign(ms_aszStringToSoundAlign, 4);

namespace {

// The alignment table is hashed at start whatever its size says (ten rows hash anyway).
[[maybe_unused]] const bool gs_bAlignIndexed = (SMILPlayer::ms_mapStringToAlignPoint.init_ht(), true);

} // namespace

} // namespace svg
