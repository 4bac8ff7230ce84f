#include "device/svglib/dom/XMLEVENTS.h"

namespace svg {

#define QOV_DEFINE_QUARK(id, text) Quark XMLEVENTS::id;
QOV_XMLEVENTS_NAMES(QOV_DEFINE_QUARK)
#undef QOV_DEFINE_QUARK

void XMLEVENTS::init()
{
#define QOV_INIT_QUARK(id, text) id.init(text);
    QOV_XMLEVENTS_NAMES(QOV_INIT_QUARK)
#undef QOV_INIT_QUARK
}

} // namespace svg
