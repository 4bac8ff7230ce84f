// String helpers over std::string (UTF-8 everywhere): printf-style formatting, trims,
// split/join, hex, number parsing. Stateless; any thread.
#pragma once

#include <cstdarg>
#include <string>

std::string strfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string strvfmt(const char* format, va_list args);
