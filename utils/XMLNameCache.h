// XMLNameCache: quarks of the name texts a libxml2 parser hands out. Its dictionary gives the same
// pointer for the same text, so a small cache keyed on the address saves the global intern table;
// a hit is checked by content, so an address reused for other text is never mistaken. One thread.
#pragma once

#include "utils/Quark.h"

#include <array>
#include <cstddef>
#include <utility>

class XMLNameCache {
public:
    // The null quark for a null text.
    Quark intern(const char* text);
    // The slot of an address; `hit` when it holds that address with the same text.
    std::pair<const char*, Quark>& slot(const char* text, bool& hit);

private:
    static constexpr size_t SIZE = 128;
    std::array<std::pair<const char*, Quark>, SIZE> m_aSlots{};
};
