// Fuzzes the decoding of received bytes cut into chunks: the input chooses the encoding and the
// cut points, and the strings of the chunks together must equal one decode of all the bytes.
#include "device/svglib/script/StringEncoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using svg::StringEncoding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    const StringEncoding encodings[] = {StringEncoding::ASCII,  StringEncoding::UTF8,   StringEncoding::UCS2,
                                        StringEncoding::Base64, StringEncoding::Binary, StringEncoding::Hex};
    const StringEncoding encoding = encodings[data[0] % 6];
    // Byte 1 gives the number of cut points; the next ones their positions.
    const size_t cuts = std::min<size_t>(data[1] % 16, size - 2);
    const uint8_t* bytes = data + 2 + cuts;
    const auto n = static_cast<int32_t>(size - 2 - cuts);
    std::vector<int32_t> points;
    for (size_t i = 0; i < cuts; ++i)
        points.push_back(n > 0 ? data[2 + i] % (n + 1) : 0);
    std::sort(points.begin(), points.end());
    points.push_back(n);

    svg::ChunkDecoder whole(encoding);
    std::u16string expected;
    whole.decode(bytes, n, expected, true);

    svg::ChunkDecoder chunked(encoding);
    std::u16string got;
    int32_t at = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const bool last = i + 1 == points.size();
        chunked.decode(bytes + at, points[i] - at, got, last);
        at = points[i];
    }
    if (got != expected)
        abort();
    return 0;
}
