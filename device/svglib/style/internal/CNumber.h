// C-locale number conversion for the attribute readers: strtod/strtof/strtol with the "C"
// grammar whatever the process locale. Internal to device/svglib/style; any thread.
#pragma once

#include <cstdlib>
#include <locale.h>

namespace svg::internal {

// The "C" locale object, made once and kept for the life of the process.
locale_t cLocale();

inline double strtodC(const char* s, char** end)
{
    return strtod_l(s, end, cLocale());
}
inline float strtofC(const char* s, char** end)
{
    return strtof_l(s, end, cLocale());
}
inline long strtolC(const char* s, char** end)
{
    return strtol_l(s, end, 10, cLocale());
}

} // namespace svg::internal
