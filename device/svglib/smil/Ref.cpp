#include "device/svglib/smil/Ref.h"

namespace svg {

const std::string Ref::ms_strRegPointCenter = "center";

} // namespace svg
