#include "device/svglib/dom/XLINK.h"

namespace svg {

Quark XLINK::HREF;

void XLINK::init()
{
    HREF.init("href");
}

} // namespace svg
