// Percent-encoding helpers of URI: one pass over the input, one growing output string.
#include "utils/URI.h"

#include "utils/StringUtils.h"
#include "utils/internal/URIEscape.h"

#include <cstring>

namespace uri_detail {

namespace {

// The bytes at which smartEscapeAppend stops to decide. '[' has to be among them, or appendRuns
// would copy it as plain text and miss the bracket runs.
constexpr CharSet makeDisplaySensitive()
{
    CharSet s("#%&/:=?@[]");
    for (int c = 0; c < 0x20; ++c)
        s.add(static_cast<unsigned char>(c));
    return s;
}

constexpr CharSet DISPLAY_SENSITIVE = makeDisplaySensitive();

// Reads the two hex digits behind the '%' at pos: "%41" gives 4 * 16 + 1 = 65, 'A'. With fewer
// than two characters left, or a character that is no hex digit, it returns false and leaves value
// unset.
inline bool escapeAt(std::string_view text, size_t pos, unsigned char& value)
{
    if (pos + 2 >= text.size())
        return false;
    int hi = hexValue(text[pos + 1]);
    int lo = hexValue(text[pos + 2]);
    if (hi < 0 || lo < 0)
        return false;
    value = static_cast<unsigned char>(hi * 16 + lo);
    return true;
}

// Both modes return npos when no '%' is left; in bracket mode a '%' inside a closed "[[...]]" run
// is passed over.
inline size_t nextPercent(std::string_view text, size_t start, bool bracketMode)
{
    return bracketMode ? URI::findSkipPattern(text, '%', start) : text.find('%', start);
}

// Decodes for display, but leaves controls, space, '%' and the bytes of keepEscaped in their
// escaped form. Decoding "%25" in "%2541" would give "%41", which reads as the escape of another
// character.
void smartUnescapePlain(std::string& out, std::string_view text, const CharSet& keepEscaped)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        size_t pct = text.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(text.data() + i, n - i);
            return;
        }
        out.append(text.data() + i, pct - i);
        unsigned char v;
        if (escapeAt(text, pct, v)) {
            if (v < 0x21 || v == '%' || keepEscaped.has(v))
                out.append(text.data() + pct, 3);
            else
                out += static_cast<char>(v);
            // Going past the whole escape keeps a decoded byte from being taken as the start of
            // another one.
            i = pct + 3;
        } else {
            // A '%' that starts no valid escape is copied as text, and the scan goes on right
            // behind it: "%%41" becomes "%A".
            out += '%';
            i = pct + 1;
        }
    }
}

} // namespace

// Returns the position just past the closing "]]", or npos if no run starts at pos or it is never
// closed; callers then treat the '[' as ordinary text. For "[[a]]" at 0 the close is found at 3
// and the result is 5.
size_t bracketRunEnd(std::string_view text, size_t pos)
{
    if (pos + 1 >= text.size() || text[pos] != '[' || text[pos + 1] != '[')
        return std::string_view::npos;
    size_t e = text.find("]]", pos + 2);
    return e == std::string_view::npos ? e : e + 2;
}

namespace {

// Copies text to out: runs of bytes that `plain` accepts as they are, "[[...]]" runs as they are in
// bracket mode, and every other byte through `special`, which appends its form and returns how many
// bytes it consumed. The three escaping writers differ only in those two decisions.
template <typename Plain, typename Special>
inline void appendRuns(std::string& out, std::string_view text, bool bracketMode, Plain plain, Special special)
{
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        // In bracket mode plain must reject '[', since a run is recognised only where this loop
        // stops.
        while (j < n && plain(static_cast<unsigned char>(text[j])))
            ++j;
        out.append(text.data() + i, j - i);
        if (j == n)
            break;
        if (bracketMode && text[j] == '[') {
            size_t e = bracketRunEnd(text, j);
            if (e != std::string_view::npos) {
                out.append(text.data() + j, e - j);
                i = e;
                continue;
            }
        }
        // special has to report at least one byte, or the loop would not advance. It reports more
        // when it has used up a whole escape.
        i = j + special(j, static_cast<unsigned char>(text[j]));
    }
}

} // namespace

// Treats the input as unescaped text: a '%' that is not in keep gets escaped itself, so running
// this over text that is already escaped escapes it twice.
void escapeAppend(std::string& out, std::string_view text, const CharSet& keep, bool bracketMode)
{
    appendRuns(
        out, text, bracketMode, [](unsigned char c) { return UNRESERVED.has(c); },
        [&](size_t, unsigned char c) {
            if (keep.has(c))
                out += static_cast<char>(c);
            else
                appendEscape(out, c);
            return size_t(1);
        });
}

// Appends to what out already holds. A broken escape does not stop it: the '%' is copied, the rest
// is still decoded, and false is returned at the end. "50%" gives "50%" and false.
bool unescapeAppend(std::string& out, std::string_view text, bool bracketMode)
{
    bool valid = true;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        size_t pct = nextPercent(text, i, bracketMode);
        if (pct == std::string_view::npos) {
            out.append(text.data() + i, n - i);
            break;
        }
        out.append(text.data() + i, pct - i);
        unsigned char v;
        if (escapeAt(text, pct, v)) {
            out += static_cast<char>(v);
            i = pct + 3;
        } else {
            out += '%';
            valid = false;
            i = pct + 1;
        }
    }
    return valid;
}

// Takes the same walk as unescapeAppend without writing, so it returns true for the texts that
// unescapeAppend accepts in the same mode.
bool validEscaping(std::string_view text, bool bracketMode)
{
    size_t i = 0;
    for (;;) {
        size_t pct = nextPercent(text, i, bracketMode);
        if (pct == std::string_view::npos)
            return true;
        unsigned char v;
        if (!escapeAt(text, pct, v))
            return false;
        i = pct + 3;
    }
}

// Brings text that may already hold escapes to one form. An escaped byte becomes raw if it is
// unreserved or in decodable, and otherwise stays escaped. A raw byte stays raw if it is in either
// set. With '/' in rawOnly alone, "/" and "%2F" both stay as they are, so a separator and an
// escaped slash remain distinct.
void normalizeAppend(std::string& out, std::string_view text, const CharSet& decodable, const CharSet& rawOnly,
                     bool bracketMode)
{
    appendRuns(
        out, text, bracketMode, [](unsigned char c) { return UNRESERVED.has(c); },
        [&](size_t j, unsigned char c) {
            unsigned char v;
            // A '%' without two hex digits falls through to the raw rules below and is escaped
            // unless one of the sets holds it.
            if (c == '%' && escapeAt(text, j, v)) {
                if (UNRESERVED.has(v) || decodable.has(v))
                    out += static_cast<char>(v);
                else
                    appendEscape(out, v);
                return size_t(3);
            }
            if (rawOnly.has(c) || decodable.has(c))
                out += static_cast<char>(c);
            else
                appendEscape(out, c);
            return size_t(1);
        });
}

// Only bytes in DISPLAY_SENSITIVE reach the decision below, so a byte in escape has an effect only
// if it is in that set too. A literal '%' is escaped in any case, so that it cannot be read back
// as the start of an escape.
void smartEscapeAppend(std::string& out, std::string_view text, const CharSet& escape, bool bracketMode)
{
    appendRuns(
        out, text, bracketMode, [](unsigned char c) { return !DISPLAY_SENSITIVE.has(c); },
        [&](size_t, unsigned char c) {
            if (c < 0x20 || c == '%' || escape.has(c))
                appendEscape(out, c);
            else
                out += static_cast<char>(c);
            return size_t(1);
        });
}

void smartUnescapeAppend(std::string& out, std::string_view text, const CharSet& keepEscaped, bool bracketMode)
{
    if (!bracketMode) {
        smartUnescapePlain(out, text, keepEscaped);
        return;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t r = text.find("[[", start);
        // If no closed run follows, the whole rest is handled as plain text, including an unclosed
        // "[[".
        size_t e = r == std::string_view::npos ? r : bracketRunEnd(text, r);
        if (e == std::string_view::npos) {
            smartUnescapePlain(out, text.substr(start), keepEscaped);
            return;
        }
        smartUnescapePlain(out, text.substr(start, r - start), keepEscaped);
        out.append(text.data() + r, e - r);
        start = e;
    }
}

} // namespace uri_detail

using namespace uri_detail;

// Finds c outside closed "[[...]]" runs. Looking for '%' in "[[%]]%41", the first hit is at 2, but
// the run from 0 closes at 3, so the search restarts at 5 and returns 5. A run that is never
// closed hides nothing.
size_t URI::findSkipPattern(std::string_view text, char c, size_t start)
{
    for (;;) {
        size_t pos = text.find(c, start);
        if (pos == std::string_view::npos)
            return pos;
        size_t run = text.find("[[", start);
        if (run == std::string_view::npos || run >= pos)
            return pos;
        size_t close = text.find("]]", run + 2);
        if (close == std::string_view::npos)
            return pos;
        // A run that closes before the character does not hide it, but a later run still may.
        if (close < pos && close + 2 > pos)
            return pos;
        start = close + 2;
    }
}

// The result points into text, so it is valid only as long as text is. Null input gives null, the
// same answer as for a character that is not found.
const char* URI::findSkipPattern(const char* text, char c)
{
    if (!text)
        return nullptr;
    std::string_view view(text);
    size_t pos = findSkipPattern(view, c, 0);
    return pos == std::string_view::npos ? nullptr : text + pos;
}

// Returns the decoded text even when an escape is broken; only *valid tells the difference. valid
// may be null if the caller does not care.
std::string URI::unescapeURI(std::string_view text, bool* valid, bool bracketMode)
{
    std::string out;
    // Unescaping never lengthens the text, so this one reservation is enough. In the escaping
    // functions below it is just a starting size, since an escape takes more room than the byte it
    // replaces.
    out.reserve(text.size());
    bool ok = unescapeAppend(out, text, bracketMode);
    if (valid)
        *valid = ok;
    return out;
}

bool URI::validateEscaping(std::string_view text, bool bracketMode)
{
    return validEscaping(text, bracketMode);
}

std::string URI::escapeURIComponent(std::string_view text, std::string_view keep, bool bracketMode)
{
    std::string out;
    out.reserve(text.size());
    escapeAppend(out, text, CharSet(keep), bracketMode);
    return out;
}

std::string URI::normalizeURIComponent(std::string_view text, std::string_view decodable, std::string_view rawOnly,
                                       bool bracketMode)
{
    std::string out;
    out.reserve(text.size());
    normalizeAppend(out, text, CharSet(decodable), CharSet(rawOnly), bracketMode);
    return out;
}

std::string URI::smartEscapeURIComponent(std::string_view text, std::string_view escape, bool bracketMode)
{
    std::string out;
    out.reserve(text.size());
    smartEscapeAppend(out, text, CharSet(escape), bracketMode);
    return out;
}

std::string URI::smartUnescapeURIComponent(std::string_view text, std::string_view keepEscaped, bool bracketMode)
{
    std::string out;
    out.reserve(text.size());
    smartUnescapeAppend(out, text, CharSet(keepEscaped), bracketMode);
    return out;
}
