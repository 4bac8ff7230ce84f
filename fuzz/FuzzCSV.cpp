// The comma-separated field reader under every rule set and separator, and the cell-name
// decoder, over arbitrary bytes: every field read advances or ends the line, nothing is read
// past the text, and a decoded name gives a column and row in range.
#include "device/svglib/scripthost/CSVParser.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char separator = static_cast<char>(data[0]);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    for (int rules = 0; rules < 4; ++rules) {
        svg::CSVReader reader(text, n, separator, rules & 1, rules & 2);
        std::string field;
        size_t guard = 0;
        while (!reader.atEnd()) {
            while (!reader.atLineEnd()) {
                const size_t before = reader.position();
                const bool ok = reader.readField(field);
                if (field.size() > n || reader.position() > n)
                    abort();
                if (!ok) {
                    if (!reader.atEnd())
                        abort();
                    break;
                }
                if (reader.position() == before && !reader.atSeparator() && !reader.atLineEnd())
                    abort();
                reader.skipSeparator();
                if (++guard > 4 * n + 8)
                    abort();
            }
            reader.skipRestOfLine();
            if (++guard > 4 * n + 8)
                abort();
        }
    }
    int32_t column = 0, row = 0;
    if (svg::decodeXLSCellName(std::string(text, n), column, row) && (column < 0 || row < 0))
        abort();
    return 0;
}
