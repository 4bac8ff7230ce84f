// svg::MediaObject, as far as it exists yet: the keyword table of the `sensitivity` attribute of
// SMIL media objects. The media object itself joins this class later. Built before main; any
// thread reads.
#pragma once

#include "device/svglib/style/StringToChoiceMap.h"

namespace svg {

class MediaObject {
public:
    // "opaque" 0, "transparent" 1; no empty row (an empty text is a miss). No index.
    static const StringToChoiceMap::Entry ms_aszStringToSensitivity[2];
    static const StringToChoiceMap ms_mapStringToSensitivity;
};

} // namespace svg
