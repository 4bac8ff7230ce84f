#include "device/svglib/smil/MediaObject.h"

namespace svg {

const StringToChoiceMap::Entry MediaObject::ms_aszStringToSensitivity[2] = {
    {Quark("opaque"), 0},
    {Quark("transparent"), 1},
};
const StringToChoiceMap MediaObject::ms_mapStringToSensitivity(ms_aszStringToSensitivity, 2);

} // namespace svg
