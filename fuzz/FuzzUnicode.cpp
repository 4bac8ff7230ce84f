// Fuzzes the UTF-8 decoders and the UTF-16 encoder: no form may write past its measure, the
// bounded forms converted in pieces must give what the whole conversion gives, and the counted
// and zero-terminated forms must agree.
#include "utils/Unicode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    // Exactly sized heap copies, so that the sanitizer sees any read past the input.
    std::vector<char> bytes(data, data + size);
    const char* in = bytes.data();
    const int n = static_cast<int>(size);

    const int words = utf8NumWords(in, n);
    std::vector<unsigned short> whole(static_cast<size_t>(words) + 1);
    const int w = utf8To16N(in, n, whole.data(), true);
    if (w > words || whole[static_cast<size_t>(w)] != 0)
        abort();

    const int cps = utf8NumCodePoints(in, n);
    std::vector<unsigned> ucs4(static_cast<size_t>(cps) + 1);
    if (utf8ToUCS4N(in, n, ucs4.data(), false) > cps)
        abort();

    for (int capacity : {2, 5}) {
        std::vector<unsigned short> pieces, buf(static_cast<size_t>(capacity));
        const char* p = in;
        int left = n;
        while (left > 0) {
            int before = left;
            int got = utf8To16MaxN(p, left, buf.data(), capacity);
            pieces.insert(pieces.end(), buf.begin(), buf.begin() + got);
            if (left == before && got == 0)
                abort();  // no progress
        }
        if (pieces != std::vector<unsigned short>(whole.begin(), whole.begin() + w))
            abort();
    }

    // Text without NUL converts the same through the zero-terminated forms.
    if (size == 0 || std::memchr(in, 0, size) == nullptr) { // an empty input may come as a null pointer
        std::string z(in, size);
        UTF16String s;
        utf8To16Z(z.c_str(), s);
        if (s != UTF16String(whole.begin(), whole.begin() + w))
            abort();
        if (isValidUTF8Z(z.c_str()) != isValidUTF8N(in, n))
            abort();
        std::vector<unsigned> m(static_cast<size_t>(cps) + 1);
        const char* p = z.c_str();
        utf8ToUCS4MaxZ(p, m.data(), cps + 1);
        if (*p != 0)
            abort();
    }

    // The same bytes read as UTF-16 units.
    std::vector<unsigned short> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    std::string utf8;
    utf16To8N(units.data(), static_cast<int>(units.size()), utf8);
    if (static_cast<int>(utf8.size()) != utf16NumBytes(units.data(), static_cast<int>(units.size())))
        abort();
    if (!isValidUTF8N(utf8.data(), static_cast<int>(utf8.size())))
        abort();
    return 0;
}
