// svg::QOV: the 41 name quarks used in the system's own content namespace (XMLNamespaces::MORVANEL). Null until
// svg::init, then read-only from any thread.
#pragma once

#include "device/svglib/dom/NameLists.h"
#include "utils/Quark.h"

namespace svg {

class QOV {
public:
#define QOV_DECLARE_QUARK(id, text) static Quark id;
    QOV_QOV_NAMES(QOV_DECLARE_QUARK)
#undef QOV_DECLARE_QUARK
    static constexpr int kNameCount = 41;
    // Interns the names in list order; only svg::init calls it.
    static void init();
};

} // namespace svg
