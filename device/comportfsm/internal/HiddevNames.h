// Names of hiddev report types in the HID code's log lines.
#pragma once

#include <linux/hiddev.h>

namespace comport::internal {

inline const char* hiddevTypeName(unsigned type)
{
    switch (type) {
    case HID_REPORT_TYPE_INPUT: return "input";
    case HID_REPORT_TYPE_OUTPUT: return "output";
    case HID_REPORT_TYPE_FEATURE: return "feature";
    default: return "<unknown>";
    }
}

} // namespace comport::internal
