#include "device/resac/logs/RenderLogEntry.h"

namespace svg {

std::string RenderLogEntry::typeToString(Type type)
{
    switch (type) {
    case 1:
        return "auxCmd";
    case 2:
    case 13:
        return "alert";
    case 3:
    case 14:
        return "info";
    case 4:
    case 15:
        return "warning";
    case 5:
    case 16:
        return "error";
    case 12:
        return "debug";
    default:
        return "???";
    }
}

} // namespace svg
