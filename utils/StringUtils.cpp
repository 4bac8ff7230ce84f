#include "utils/StringUtils.h"

#include <cstdio>
#include <new>

std::string strvfmt(const char* format, va_list args)
{
    std::string buf;
    size_t size = 512;
    try {
        for (;;) {
            buf.resize(size);
            va_list copy;
            va_copy(copy, args);
            int n = vsnprintf(buf.data(), size, format, copy);
            va_end(copy);
            if (n < 0) {
                size *= 2;
                continue;
            }
            if (static_cast<size_t>(n) >= size) {
                size = static_cast<size_t>(n) + 1;
                continue;
            }
            // A "%c" of 0 ends the text there.
            buf.resize(buf.find('\0') == std::string::npos ? static_cast<size_t>(n) : buf.find('\0'));
            return buf;
        }
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

std::string strfmt(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = strvfmt(format, args);
    va_end(args);
    return s;
}
