/*
 * Expands one name list twice, first to define the quarks, then to intern them.
 */
#include "device/svglib/dom/GLOBAL.h"

namespace svg {

#define QOV_DEFINE_QUARK(id, text) Quark GLOBAL::id;
QOV_GLOBAL_NAMES(QOV_DEFINE_QUARK)
#undef QOV_DEFINE_QUARK

void GLOBAL::init()
{
#define QOV_INIT_QUARK(id, text) id.init(text);
    QOV_GLOBAL_NAMES(QOV_INIT_QUARK)
#undef QOV_INIT_QUARK
}

} // namespace svg
