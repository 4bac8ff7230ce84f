/*
 * Defines the quarks and interns their texts from one name list, keeping both in step.
 */
#include "device/svglib/dom/QOV.h"

namespace svg {

#define QOV_DEFINE_QUARK(id, text) Quark QOV::id;
QOV_QOV_NAMES(QOV_DEFINE_QUARK)
#undef QOV_DEFINE_QUARK

void QOV::init()
{
#define QOV_INIT_QUARK(id, text) id.init(text);
    QOV_QOV_NAMES(QOV_INIT_QUARK)
#undef QOV_INIT_QUARK
}

} // namespace svg
