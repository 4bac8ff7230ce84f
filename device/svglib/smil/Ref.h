// svg::Ref, as far as it exists yet: the registration point a SMIL media reference uses when it
// plays in no region. The reference element itself joins this class later. Constant.
#pragma once

#include <string>

namespace svg {

class Ref {
public:
    static const std::string ms_strRegPointCenter; // "center"
};

} // namespace svg
