#include "device/svglib/style/internal/CFormat.h"

#include <cstdarg>
#include <locale.h>

#include "device/svglib/style/internal/CNumber.h"
#include "utils/StringUtils.h"

namespace svg::internal {

std::string cfmt(const char* format, ...)
{
    // uselocale switches this thread only; the previous setting is restored before returning.
    const locale_t previous = uselocale(cLocale());
    va_list args;
    va_start(args, format);
    std::string s = strvfmt(format, args);
    va_end(args);
    uselocale(previous);
    return s;
}

} // namespace svg::internal
