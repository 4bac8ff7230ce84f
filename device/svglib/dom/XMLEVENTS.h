// svg::XMLEVENTS: the 8 name quarks used in the XML Events namespace. Null until svg::init, then read-only from any
// thread.
#pragma once

#include "device/svglib/dom/NameLists.h"
#include "utils/Quark.h"

namespace svg {

class XMLEVENTS {
public:
#define QOV_DECLARE_QUARK(id, text) static Quark id;
    QOV_XMLEVENTS_NAMES(QOV_DECLARE_QUARK)
#undef QOV_DECLARE_QUARK
    static constexpr int kNameCount = 8;
    // Interns the names in list order; only svg::init calls it.
    static void init();
};

} // namespace svg
