// Fuzzes the script byte encodings: the input's bytes decode in every encoding and the text
// encodes back, at every capacity from the input's first byte, never writing past the capacity
// or past what the length functions promised; valid round trips give back the same bytes.
#include "device/svglib/script/StringEncoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using svg::StringEncoding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const int32_t slack = data[0] % 16;
    const uint8_t* bytes = data + 1;
    const auto n = static_cast<int32_t>(size - 1);
    const StringEncoding encodings[] = {StringEncoding::ASCII,  StringEncoding::UTF8,   StringEncoding::UCS2,
                                        StringEncoding::Base64, StringEncoding::Binary, StringEncoding::Hex};
    // The bytes as UTF-16 units too, for the encoders.
    std::vector<char16_t> units(static_cast<size_t>(n / 2));
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    for (StringEncoding e : encodings) {
        // Bytes to text.
        const int32_t chars = svg::getCharsLength(bytes, n, e);
        if (chars < 0)
            abort();
        const int32_t capacity = chars > slack ? chars - slack : chars;
        std::vector<char16_t> text(static_cast<size_t>(chars) + 1, u'\xfeed');
        int32_t count = n;
        const int32_t written = svg::decodeString(bytes, count, text.data(), capacity, e);
        if (written < 0 || written > capacity || count < 0 || count > n ||
            text[static_cast<size_t>(capacity)] != u'\xfeed')
            abort();
        // The single-byte form writes the same characters where it applies.
        std::vector<char> latin(static_cast<size_t>(chars) + 1, '\x5a');
        const int32_t narrow = svg::decodeStringLatin1(bytes, n, latin.data(), capacity, e);
        if (e == StringEncoding::UTF8 || e == StringEncoding::UCS2) {
            if (narrow != -1)
                abort();
        } else {
            if (narrow != written || latin[static_cast<size_t>(capacity)] != '\x5a')
                abort();
            for (int32_t i = 0; i < written; ++i)
                if (static_cast<char16_t>(static_cast<unsigned char>(latin[static_cast<size_t>(i)])) !=
                    text[static_cast<size_t>(i)])
                    abort();
        }
        // Text to bytes.
        const auto m = static_cast<int32_t>(units.size());
        const int32_t need = svg::getByteLength(units.data(), m, e);
        if (need < 0)
            abort();
        std::vector<uint8_t> out(static_cast<size_t>(need) + 1, 0xA5);
        const int32_t room = need > slack ? need - slack : need;
        int32_t consumed = -1;
        const int32_t made = svg::encodeString(units.data(), m, out.data(), room, e, &consumed);
        if (made < 0 || made > room || consumed < 0 || consumed > m || out[static_cast<size_t>(room)] != 0xA5)
            abort();
        // With room for all of it, what is written is what the lengths counted: text to the four
        // text encodings, bytes to every one but UTF-8 (a sequence cut by the end waits) and UCS-2
        // (a high surrogate at the end waits for its other half).
        if (slack == 0) {
            const bool exactChars = e != StringEncoding::UTF8 && e != StringEncoding::UCS2;
            if (exactChars && written != chars)
                abort();
            const bool exactBytes = e == StringEncoding::ASCII || e == StringEncoding::Binary ||
                                    e == StringEncoding::UCS2 || e == StringEncoding::UTF8;
            if (exactBytes && (made != need || consumed != m))
                abort();
        }
        // Lossless encodings give the same bytes back from the whole text.
        if ((e == StringEncoding::Hex || e == StringEncoding::Base64 || e == StringEncoding::Binary) && slack == 0) {
            std::vector<uint8_t> back(static_cast<size_t>(n) + 4);
            const int32_t again =
                svg::encodeString(text.data(), written, back.data(), static_cast<int32_t>(back.size()), e);
            if (again != n || !std::equal(back.begin(), back.begin() + n, bytes))
                abort();
        }
    }
    return 0;
}
