// svg::XLINK: the one XLink name quark, svg::XLINK::HREF ("href"). Null until svg::init, then
// read-only from any thread.
#pragma once

#include "utils/Quark.h"

namespace svg {

class XLINK {
public:
    static Quark HREF;
    static constexpr int kNameCount = 1;
    static void init();
};

} // namespace svg
