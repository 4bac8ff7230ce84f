// printf-style formatting in the "C" locale (decimal point "."), for shader text, colour text
// and descriptions that must not change with the process locale. Internal; any thread.
#pragma once

#include <string>

namespace svg::internal {

std::string cfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace svg::internal
