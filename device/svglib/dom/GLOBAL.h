// svg::GLOBAL: the 9 name quarks used in no namespace: the element names of generated feed documents. Null until
// svg::init, then read-only from any thread.
#pragma once

#include "device/svglib/dom/NameLists.h"
#include "utils/Quark.h"

namespace svg {

class GLOBAL {
public:
#define QOV_DECLARE_QUARK(id, text) static Quark id;
    QOV_GLOBAL_NAMES(QOV_DECLARE_QUARK)
#undef QOV_DECLARE_QUARK
    static constexpr int kNameCount = 9;
    // Interns the names in list order; only svg::init calls it.
    static void init();
};

} // namespace svg
