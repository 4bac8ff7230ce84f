/*
 * Turns the text of CoAP requests into structs, and timestamps into ETag bytes and back. Queries
 * and event lines are cut at their separators first and then read piece by piece, so a malformed
 * piece is dropped without losing the others. Both parsers share one number reader, whose errno
 * result the event-line parser also checks.
 */
#include "device/sharedvar/internal/CoAPText.h"

#include "utils/StringUtils.h"
#include "utils/URI.h"

#include <cerrno>
#include <cstdlib>

namespace SharedVar {

namespace {

// A signed decimal number at the start of text; false when there is none.
bool leadingNumber(const std::string& text, int64_t& out)
{
    if (text.empty())
        return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // Also refuses leading blanks, which strtoll would skip. "12ab" passes as 12, so a caller that
    // needs the whole text to be a number checks the rest itself.
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    errno = 0;
    out = strtoll(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

CoAPRequest parseCoAPQuery(const std::string& query)
{
    CoAPRequest r;
    std::vector<std::string> params;
    // Split before decoding, so an escaped separator stays inside its value: "v=a%26b&t=7" gives
    // name "a&b" and ts 7.
    split(query, params, '&');
    for (const std::string& p : params) {
        if (p.size() < 2)
            continue;
        std::string value = p.substr(2);
        if (p.compare(0, 2, "v=") == 0) {
            r.name = ::URI::unescapeURI(value);
        } else if (p.compare(0, 2, "t=") == 0) {
            int64_t ts = 0;
            if (leadingNumber(value, ts))
                r.ts = ts;
        } else if (p.compare(0, 2, "x=") == 0) {
            r.hasExpected = true;
            r.expected = ::URI::unescapeURI(value);
        }
    }
    return r;
}

std::vector<EventLine> parseEventLines(const std::string& payload)
{
    std::vector<EventLine> out;
    std::vector<std::string> lines;
    split(payload, lines, '\n');
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        split(line, fields, ' ');
        if (fields.size() != 3)
            continue;
        int64_t ts = 0;
        if (fields[0].empty() || fields[0][0] == '+' || !leadingNumber(fields[0], ts) || ts < 1)
            continue;
        // The whole field must be the number.
        size_t digits = fields[0][0] == '-' ? 1 : 0;
        while (digits < fields[0].size() && fields[0][digits] >= '0' && fields[0][digits] <= '9')
            ++digits;
        // strtoll clamps an overflowing number to the int64 maximum, which passes the range test
        // above. Only errno, still as leadingNumber left it, shows the overflow, so nothing that
        // may change errno can go in between.
        if (digits != fields[0].size() || errno == ERANGE)
            continue;
        out.push_back(EventLine{ts, fields[1], fields[2]});
    }
    return out;
}

void putETag(uint8_t out[8], int64_t ts)
{
    uint64_t v = static_cast<uint64_t>(ts);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t readETag(const uint8_t* data, size_t length)
{
    if (!data || length != 8)
        return 0;
    uint64_t v = 0;
    // From the highest byte down: the bytes 02 01 and six zeros give 258.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | data[i];
    int64_t ts = static_cast<int64_t>(v);
    return ts < 1 ? 0 : ts;
}

std::string printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        // The backslash is escaped too, so a peer's literal "\x0A" cannot pass for an escaped line
        // feed.
        if (c < 0x20 || c >= 0x7F || c == '\\')
            out += strfmt("\\x%02X", c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

} // namespace SharedVar
