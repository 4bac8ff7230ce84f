#include "device/svgrender/QOVCONFIG.h"

#define QOVCONFIG_DEFINE(id, text) Quark QOVCONFIG::id;
QOVCONFIG_NAMES(QOVCONFIG_DEFINE)
#undef QOVCONFIG_DEFINE

void QOVCONFIG::init()
{
#define QOVCONFIG_INIT(id, text) id.init(text);
    QOVCONFIG_NAMES(QOVCONFIG_INIT)
#undef QOVCONFIG_INIT
}
