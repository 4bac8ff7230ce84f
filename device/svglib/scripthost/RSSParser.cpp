/*
 * Turns the text of an RSS or Atom feed into script-visible data: feed text goes in, and a list of
 * statements, a small element tree or a JavaScript array comes out. The text is first given links
 * for items that lack an identifier, then parsed by Raptor, whose triples reach one C callback. A
 * separate XML pass collects Media RSS data, and the callback merges it in just before the
 * statement that places an item in its channel. The two consumers gather properties per subject
 * and treat that membership statement as the end of the item, so they depend on this order. HTML,
 * date and number helpers convert the values, and one Raptor world is shared by the parses.
 */
#include "device/svglib/scripthost/RSSParser.h"

#include "device/resac/MimeConvert.h"
#include "device/resac/calendar/ICalTime.h"
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/GLOBAL.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Runtime.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/internal/Host.h"
#include "device/svglib/scripthost/internal/RaptorModule.h"
#include "utils/JSON.h"
#include "utils/Unicode.h"
#include "utils/URI.h"
#include "utils/XMLInput.h"
#include "utils/XMLName.h"
#include "utils/XMLReader.h"

#include <cstring>
#include <functional>
#include <map>

namespace svg {

namespace {

// Entity names without '&' and ';', paired with their Unicode code points. Case matters: "Dagger"
// is 8225 and "dagger" is 8224. The array has to stay above g_htmlEntities, because objects in one
// translation unit are initialised in order of definition and the map is built from it.
const StringToChoiceMap::Entry s_htmlEntities[] = {
    {Quark("quot"), 34}, {Quark("amp"), 38}, {Quark("apos"), 39}, {Quark("lt"), 60}, {Quark("gt"), 62},
    {Quark("nbsp"), 160}, {Quark("iexcl"), 161}, {Quark("cent"), 162}, {Quark("pound"), 163}, {Quark("curren"), 164},
    {Quark("yen"), 165}, {Quark("brvbar"), 166}, {Quark("sect"), 167}, {Quark("uml"), 168}, {Quark("copy"), 169},
    {Quark("ordf"), 170}, {Quark("laquo"), 171}, {Quark("not"), 172}, {Quark("shy"), 173}, {Quark("reg"), 174},
    {Quark("macr"), 175}, {Quark("deg"), 176}, {Quark("plusmn"), 177}, {Quark("sup2"), 178}, {Quark("sup3"), 179},
    {Quark("acute"), 180}, {Quark("micro"), 181}, {Quark("para"), 182}, {Quark("middot"), 183},
    {Quark("cedil"), 184}, {Quark("sup1"), 185}, {Quark("ordm"), 186}, {Quark("raquo"), 187}, {Quark("frac14"), 188},
    {Quark("frac12"), 189}, {Quark("frac34"), 190}, {Quark("iquest"), 191}, {Quark("Agrave"), 192},
    {Quark("Aacute"), 193}, {Quark("Acirc"), 194}, {Quark("Atilde"), 195}, {Quark("Auml"), 196},
    {Quark("Aring"), 197}, {Quark("AElig"), 198}, {Quark("Ccedil"), 199}, {Quark("Egrave"), 200},
    {Quark("Eacute"), 201}, {Quark("Ecirc"), 202}, {Quark("Euml"), 203}, {Quark("Igrave"), 204},
    {Quark("Iacute"), 205}, {Quark("Icirc"), 206}, {Quark("Iuml"), 207}, {Quark("ETH"), 208}, {Quark("Ntilde"), 209},
    {Quark("Ograve"), 210}, {Quark("Oacute"), 211}, {Quark("Ocirc"), 212}, {Quark("Otilde"), 213},
    {Quark("Ouml"), 214}, {Quark("times"), 215}, {Quark("Oslash"), 216}, {Quark("Ugrave"), 217},
    {Quark("Uacute"), 218}, {Quark("Ucirc"), 219}, {Quark("Uuml"), 220}, {Quark("Yacute"), 221},
    {Quark("THORN"), 222}, {Quark("szlig"), 223}, {Quark("agrave"), 224}, {Quark("aacute"), 225},
    {Quark("acirc"), 226}, {Quark("atilde"), 227}, {Quark("auml"), 228}, {Quark("aring"), 229},
    {Quark("aelig"), 230}, {Quark("ccedil"), 231}, {Quark("egrave"), 232}, {Quark("eacute"), 233},
    {Quark("ecirc"), 234}, {Quark("euml"), 235}, {Quark("igrave"), 236}, {Quark("iacute"), 237},
    {Quark("icirc"), 238}, {Quark("iuml"), 239}, {Quark("eth"), 240}, {Quark("ntilde"), 241}, {Quark("ograve"), 242},
    {Quark("oacute"), 243}, {Quark("ocirc"), 244}, {Quark("otilde"), 245}, {Quark("ouml"), 246},
    {Quark("divide"), 247}, {Quark("oslash"), 248}, {Quark("ugrave"), 249}, {Quark("uacute"), 250},
    {Quark("ucirc"), 251}, {Quark("uuml"), 252}, {Quark("yacute"), 253}, {Quark("thorn"), 254}, {Quark("yuml"), 255},
    {Quark("OElig"), 338}, {Quark("oelig"), 339}, {Quark("Scaron"), 352}, {Quark("scaron"), 353},
    {Quark("Yuml"), 376}, {Quark("fnof"), 402}, {Quark("circ"), 710}, {Quark("tilde"), 732}, {Quark("Alpha"), 913},
    {Quark("Beta"), 914}, {Quark("Gamma"), 915}, {Quark("Delta"), 916}, {Quark("Epsilon"), 917},
    {Quark("Zeta"), 918}, {Quark("Eta"), 919}, {Quark("Theta"), 920}, {Quark("Iota"), 921}, {Quark("Kappa"), 922},
    {Quark("Lambda"), 923}, {Quark("Mu"), 924}, {Quark("Nu"), 925}, {Quark("Xi"), 926}, {Quark("Omicron"), 927},
    {Quark("Pi"), 928}, {Quark("Rho"), 929}, {Quark("Sigmaf"), 930}, {Quark("Sigma"), 931}, {Quark("Tau"), 932},
    {Quark("Upsilon"), 933}, {Quark("Phi"), 934}, {Quark("Chi"), 935}, {Quark("Psi"), 936}, {Quark("Omega"), 937},
    {Quark("alpha"), 945}, {Quark("beta"), 946}, {Quark("gamma"), 947}, {Quark("delta"), 948},
    {Quark("epsilon"), 949}, {Quark("zeta"), 950}, {Quark("eta"), 951}, {Quark("theta"), 952}, {Quark("iota"), 953},
    {Quark("kappa"), 954}, {Quark("lambda"), 955}, {Quark("mu"), 956}, {Quark("nu"), 957}, {Quark("xi"), 958},
    {Quark("omicron"), 959}, {Quark("pi"), 960}, {Quark("rho"), 961}, {Quark("sigmaf"), 962}, {Quark("sigma"), 963},
    {Quark("tau"), 964}, {Quark("upsilon"), 965}, {Quark("phi"), 966}, {Quark("chi"), 967}, {Quark("psi"), 968},
    {Quark("omega"), 969}, {Quark("thetasym"), 977}, {Quark("upsih"), 978}, {Quark("piv"), 982},
    {Quark("ensp"), 8194}, {Quark("emsp"), 8195}, {Quark("thinsp"), 8201}, {Quark("zwnj"), 8204},
    {Quark("zwj"), 8205}, {Quark("lrm"), 8206}, {Quark("rlm"), 8207}, {Quark("ndash"), 8211}, {Quark("mdash"), 8212},
    {Quark("lsquo"), 8216}, {Quark("rsquo"), 8217}, {Quark("sbquo"), 8218}, {Quark("ldquo"), 8220},
    {Quark("rdquo"), 8221}, {Quark("bdquo"), 8222}, {Quark("dagger"), 8224}, {Quark("Dagger"), 8225},
    {Quark("bull"), 8226}, {Quark("hellip"), 8230}, {Quark("permil"), 8240}, {Quark("prime"), 8242},
    {Quark("Prime"), 8243}, {Quark("lsaquo"), 8249}, {Quark("rsaquo"), 8250}, {Quark("oline"), 8254},
    {Quark("euro"), 8364}, {Quark("trade"), 8482}, {Quark("larr"), 8592}, {Quark("uarr"), 8593},
    {Quark("rarr"), 8594}, {Quark("darr"), 8595}, {Quark("harr"), 8596}, {Quark("crarr"), 8629},
    {Quark("forall"), 8704}, {Quark("part"), 8706}, {Quark("exists"), 8707}, {Quark("empty"), 8709},
    {Quark("nabla"), 8711}, {Quark("isin"), 8712}, {Quark("notin"), 8713}, {Quark("ni"), 8715},
    {Quark("prod"), 8719}, {Quark("sum"), 8721}, {Quark("minus"), 8722}, {Quark("lowast"), 8727},
    {Quark("radic"), 8730}, {Quark("prop"), 8733}, {Quark("infin"), 8734}, {Quark("ang"), 8736},
    {Quark("and"), 8743}, {Quark("or"), 8744}, {Quark("cap"), 8745}, {Quark("cup"), 8746}, {Quark("int"), 8747},
    {Quark("there4"), 8756}, {Quark("sim"), 8764}, {Quark("cong"), 8773}, {Quark("asymp"), 8776},
    {Quark("ne"), 8800}, {Quark("equiv"), 8801}, {Quark("le"), 8804}, {Quark("ge"), 8805}, {Quark("sub"), 8834},
    {Quark("sup"), 8835}, {Quark("nsub"), 8836}, {Quark("sube"), 8838}, {Quark("supe"), 8839},
    {Quark("oplus"), 8853}, {Quark("otimes"), 8855}, {Quark("perp"), 8869}, {Quark("sdot"), 8901},
    {Quark("lceil"), 8968}, {Quark("rceil"), 8969}, {Quark("lfloor"), 8970}, {Quark("rfloor"), 8971},
    {Quark("loz"), 9674}, {Quark("spades"), 9824}, {Quark("clubs"), 9827}, {Quark("hearts"), 9829},
    {Quark("diams"), 9830},
};

} // namespace

// The count comes from sizeof, so adding a row to the table needs no second edit.
const StringToChoiceMap g_htmlEntities(s_htmlEntities, sizeof s_htmlEntities / sizeof s_htmlEntities[0]);

// Subject that MediaReader writes while the item's identifier is still unknown; statementHandler
// swaps in the real one. The leading control character is not allowed in XML 1.0 text, which keeps
// it apart from identifiers a feed can spell.
const char* const kMediaItemPlaceholder = "\x01item";

namespace {

// What Windows-1252 puts at 0x80..0x9F; 0 for the five bytes it leaves unassigned.
const uint16_t kWindows1252[32] = {0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
                                   0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178};

// NUL is not white, so scans bounded by an end pointer do not run over a terminator by treating it
// as space.
bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ASCII ranges only, independent of the locale; bytes of multi-byte UTF-8 characters fall outside
// and end a reference's run.
bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// `a` is a slice of n bytes without a terminator, `b` a C string; the length test comes first so
// the loop stays inside both.
bool equalsIgnoringCase(const char* a, size_t n, const char* b)
{
    if (std::strlen(b) != n)
        return false;
    // The casts matter because tolower is undefined for negative values other than EOF, which a
    // signed char above 0x7F would give.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The src of an img tag running from `tag` ('<') to `end` ('>'); false when the tag is no img
// or names no quoted src before a malformed attribute.
bool imageSource(const char* tag, const char* end, std::string& src)
{
    const char* p = tag + 1;
    while (p < end && isWhite(*p))
        ++p;
    const char* name = p;
    while (p < end && !isWhite(*p))
        ++p;
    if (!equalsIgnoringCase(name, static_cast<size_t>(p - name), "img"))
        return false;
    // Each pass consumes one name="value" pair. For <img alt='x' src="a.png"> the first pass reads
    // alt and moves on, the second matches src and returns a.png. An attribute without '=' stops
    // the search: in <img ismap src="a.png"> the character after "ismap " is 's', so the result is
    // false.
    for (;;) {
        while (p < end && isWhite(*p))
            ++p;
        if (p >= end)
            return false;
        const char* attr = p;
        while (p < end && *p != '=' && !isWhite(*p))
            ++p;
        const size_t attrLength = static_cast<size_t>(p - attr);
        while (p < end && isWhite(*p))
            ++p;
        if (p >= end || *p != '=')
            return false;
        ++p;
        while (p < end && isWhite(*p))
            ++p;
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        const char* value = p;
        // Only the quote character that opened the value closes it, so title="it's" is read as one
        // value.
        while (p < end && *p != quote)
            ++p;
        if (p >= end)
            return false;
        if (equalsIgnoringCase(attr, attrLength, "src")) {
            src.assign(value, p);
            return true;
        }
        // Steps over the closing quote; otherwise the next pass would take it as the start of an
        // attribute name.
        ++p;
    }
}

// The code point of a reference's run (without '&' and ';'); '?' for anything that names none.
uint32_t referenceValue(const char* run, size_t n)
{
    // Numeric form. "#65" is read in base 10 from index 1 and "#x20AC" in base 16 from index 2,
    // giving 8364. A bare "#" or "#x" has no digits left and yields '?'.
    if (n > 0 && run[0] == '#') {
        bool hex = n > 1 && (run[1] == 'x' || run[1] == 'X');
        size_t i = hex ? 2 : 1;
        if (i >= n)
            return '?';
        uint32_t v = 0;
        for (; i < n; ++i) {
            const char c = run[i];
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                d = static_cast<uint32_t>(c - 'A' + 10);
            else
                return '?';
            v = v * (hex ? 16u : 10u) + d; // wraps in 32 bits, as the readers of these feeds do
        }
        // Zero becomes '?', including a value that wrapped round to zero, because htmlToText cuts
        // its result at the first NUL.
        return v ? v : '?';
    }
    const std::string name(run, n);
    int32_t v = 0;
    if (name.empty() || !g_htmlEntities.lookup(name.c_str(), v) || v <= 0)
        return '?';
    return static_cast<uint32_t>(v);
}

} // namespace

// Works in three passes: tags removed, C1 characters repaired, references decoded. Tags go first
// so that "&lt;b&gt;" survives as the visible text "<b>" instead of being stripped. `html` must
// not point into `text`, which is cleared before the input is read. A null `html` gives empty
// text, and `image` is written only when an img with a quoted src is found, so callers start with
// an empty string.
void htmlToText(const char* html, std::string& text, std::string* image)
{
    text.clear();
    if (!html)
        return;
    const char* p = html;
    while (*p && static_cast<unsigned char>(*p) <= 0x20)
        ++p;
    // Tags out; the first img's source when asked.
    std::string plain;
    bool wantImage = image != nullptr;
    for (;;) {
        // A '<' with no later '>' is not a tag: "a < b" reaches the branch below and is kept whole
        // as the tail.
        const char* open = std::strchr(p, '<');
        const char* close = open ? std::strchr(open, '>') : nullptr;
        if (!close) {
            const char* end = p + std::strlen(p);
            // The tail loses trailing spaces and control characters, matching what was skipped at
            // the front.
            while (end > p && static_cast<unsigned char>(end[-1]) <= 0x20)
                --end;
            plain.append(p, end);
            break;
        }
        plain.append(p, open);
        if (wantImage) {
            std::string src;
            if (imageSource(open, close, src)) {
                *image = src;
                // The first img with a src ends the search, even when that src is empty.
                wantImage = false;
            }
        }
        p = close + 1;
        if (!*p)
            break;
    }
    // C1 controls back to the Windows-1252 punctuation they stood for.
    std::string repaired;
    repaired.reserve(plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(plain[i]);
        // Zero at the end of the string, so a final 0xC2 fails the range test and is copied as it
        // is.
        const unsigned char next = i + 1 < plain.size() ? static_cast<unsigned char>(plain[i + 1]) : 0;
        // U+0080 to U+009F are encoded in UTF-8 as C2 80 to C2 9F, so the second byte indexes the
        // table directly. C2 93 gives index 0x13, which holds 0x201C, a left double quotation
        // mark.
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            const uint16_t cp = kWindows1252[next - 0x80];
            if (cp)
                utf8Append(cp, repaired);
            else
                repaired.push_back('\0');
            // Two input bytes were consumed; the loop's own increment covers just one of them.
            ++i;
            continue;
        }
        repaired.push_back(static_cast<char>(c));
    }
    // Character references, each decoded once.
    for (size_t i = 0; i < repaired.size(); ++i) {
        const char c = repaired[i];
        if (c != '&') {
            text.push_back(c);
            continue;
        }
        // The run is an optional '#' followed by letters and digits. The 'x' of a hexadecimal
        // reference counts as a letter here, and referenceValue sorts out the rest.
        size_t j = i + 1;
        if (j < repaired.size() && repaired[j] == '#')
            ++j;
        while (j < repaired.size() && isAlnum(repaired[j]))
            ++j;
        // Without a closing ';' this is a plain ampersand. It is copied alone and the scan resumes
        // at the next character, so "AT&T" comes through unchanged.
        if (j >= repaired.size() || repaired[j] != ';') {
            text.push_back('&');
            continue;
        }
        // The run excludes both delimiters: for "&amp;" at i = 0, j is 4 and the length is 3. The
        // result goes straight to `text` and is not scanned again, so "&amp;lt;" becomes "&lt;"
        // and not "<".
        utf8Append(referenceValue(repaired.data() + i + 1, j - i - 1), text);
        i = j;
    }
    // The NULs pushed for unassigned C1 bytes end the text here, so whatever follows the first of
    // them is dropped.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
}

namespace {

// Advances the caller's cursor in place. Tabs and line breaks are not skipped, so in
// parseRFC822Date they end the field.
void skipSpaces(const char*& p)
{
    while (*p == ' ')
        ++p;
}

// Digits as a number, at most `max` (more digits fail); false without a digit.
bool readNumber(const char*& p, int64_t max, int64_t& out, size_t* digits = nullptr)
{
    // Without a digit the cursor stays where it was and `out` is 0, which lets parseRFC822Date
    // treat a missing minute or second as zero. When the limit is exceeded the cursor rests on the
    // offending digit and `digits` is not written.
    const char* start = p;
    out = 0;
    while (*p >= '0' && *p <= '9') {
        out = out * 10 + (*p - '0');
        if (out > max)
            return false;
        ++p;
    }
    if (digits)
        *digits = static_cast<size_t>(p - start);
    return p != start;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar (month 0..11).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from March, which puts the leap day at the end. 1 January 1970 becomes
    // month 1 of year 1969: era 4, year of era 369, day of year 306, day of era 135080. 4 * 146097
    // + 135080 - 719468 is 0, the epoch.
    m += 1;
    y -= m <= 2;
    // Shifting negative years by 399 makes the division round down, so the year of era stays
    // within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Counts the days before a month with March as month 0, using integer division: April gives
    // (153 + 2) / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

// Reads fields left to right with one cursor and writes `seconds` only on success. "Tue, 10 Jun
// 2003 04:00:00 GMT" is day 12213 since the epoch plus 14400 seconds, so 1055217600. The weekday,
// the time and the zone may be absent; day, month and year may not.
bool parseRFC822Date(const std::string& text, int64_t& seconds)
{
    const char* p = text.c_str();
    // The weekday name is skipped without being checked against the date.
    if (const char* comma = std::strchr(p, ','))
        p = comma + 1;
    skipSpaces(p);
    int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!readNumber(p, 1000000, day) || day == 0)
        return false;
    skipSpaces(p);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = -1;
    // Matches three letters, case included. Since the cursor then moves exactly three characters,
    // a spelled-out "June" leaves an 'e' where the year should start, and the date is refused.
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(p, kMonths[i], 3) == 0)
            month = i;
    if (month < 0)
        return false;
    p += 3;
    skipSpaces(p);
    size_t yearDigits = 0;
    if (!readNumber(p, 1000000, year, &yearDigits))
        return false;
    // Two-digit years as mail dates read them: 00-49 in this century, 50-99 in the last.
    if (yearDigits <= 2)
        year += year < 50 ? 2000 : 1900;
    else if (year < 1900)
        return false;
    skipSpaces(p);
    // A missing time means midnight. Seconds are optional too: with "04:00 GMT" the last
    // readNumber finds a space and leaves `second` at 0.
    if (readNumber(p, 1000000, hour)) {
        if (*p == ':')
            ++p;
        if (readNumber(p, 1000000, minute) && *p == ':')
            ++p;
        readNumber(p, 1000000, second);
    }
    // The day is added to the first of the month, so a day beyond the month's end rolls over: 31
    // Feb 2003 is counted as 3 Mar 2003.
    int64_t t = (daysFromCivil(year, month, 1) + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
    skipSpaces(p);
    int sign = 0;
    int64_t zone = 0;
    if (*p == '+' || *p == '-') {
        sign = *p == '+' ? 1 : -1;
        ++p;
        // A sign with no digits after it names no offset, so the time is taken as UTC.
        if (!readNumber(p, 1000000, zone))
            sign = 0;
    } else {
        // Offsets are written as hours * 100 + minutes, the same form as a numeric zone, so both
        // go through one conversion below. Names absent from the table, such as GMT, leave `sign`
        // at 0 and mean UTC.
        static const struct {
            const char* name;
            int offset;
        } kZones[] = {{"EST", -500}, {"EDT", -400}, {"CST", -600}, {"CDT", -500},
                      {"MST", -700}, {"MDT", -600}, {"PST", -800}, {"PDT", -700}};
        for (const auto& z : kZones)
            if (std::strncmp(p, z.name, 3) == 0) {
                sign = z.offset < 0 ? -1 : 1;
                zone = z.offset < 0 ? -z.offset : z.offset;
            }
    }
    const int64_t zh = zone / 100, zm = zone % 100;
    // Offsets run to 23:59 either way; anything else is read as UTC.
    if (sign && zone != 0 && zh <= 23 && zm <= 59)
        t -= sign * (zh * 3600 + zm * 60);
    seconds = t;
    return true;
}

// A type declared by the feed wins; the converter is asked about the URL only when there is none.
std::string FeedEnclosure::mimeType() const
{
    return type.empty() ? MimeConvert::ms_oConverter.getMimeType(url) : type;
}

// Compares criteria in falling priority and returns at the first difference: declared by the feed,
// image type, default flag, pixel area, byte length. Enclosures made by addImage have an empty
// node and so lose to declared ones. Equal enclosures give false, which makes finishItem keep the
// earlier one.
bool FeedEnclosure::isBetterThan(const FeedEnclosure& other) const
{
    if (!node.empty() != !other.node.empty())
        return !node.empty();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    const bool picture = mimeType().rfind("image/", 0) == 0, otherPicture = other.mimeType().rfind("image/", 0) == 0;
    if (picture != otherPicture)
        return picture;
    if (isDefault != other.isDefault)
        return isDefault;
    // Widened to 64 bits before multiplying, because both sides can be as large as 0xFFFFFFFF. An
    // enclosure missing either dimension has area 0.
    const uint64_t area = uint64_t(width) * height, otherArea = uint64_t(other.width) * other.height;
    if (area != otherArea)
        return area > otherArea;
    return length > other.length;
}

namespace {

// Vocabulary prefixes. A predicate is a prefix joined directly to a local name, so a trailing '#'
// or '/' is part of the constant. kAtom ends without one, hence its summary predicate ends in
// "Atomsummary".
const std::string kRDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string kRSS = "http://purl.org/rss/1.0/";
const std::string kRSS091 = "http://purl.org/rss/1.0/modules/rss091#";
const std::string kContent = "http://purl.org/rss/1.0/modules/content/";
const std::string kEnc = "http://purl.oclc.org/net/rss_2.0/enc#";
const std::string kMedia = "http://search.yahoo.com/mrss/";
const std::string kAtom = "http://www.w3.org/2005/Atom";

// Recognises RDF container membership properties, such as _1 or _2 after the RDF prefix. At least
// one character must follow the underscore; it is not checked to be a digit.
bool isMembership(const std::string& p)
{
    return p.size() > kRDF.size() + 1 && p.compare(0, kRDF.size(), kRDF) == 0 && p[kRDF.size()] == '_';
}

// A Media RSS reader over the same text: groups and contents of each item or entry.
class MediaReader : public XMLReader {
public:
    explicit MediaReader(const std::string& base) : XMLReader(OPT_IGNORE_ENCODING), m_strBase(base) {}

    // One list per non-empty item or entry, in document order. statementHandler looks lists up by
    // that position, so an item without media still needs its empty list.
    std::vector<std::vector<FeedStatement>> items;

    // Tracks position by depth alone: itemDepth and groupDepth hold the depth of the open item and
    // group, or -1 outside them. Statements are emitted parent first, a content node before its
    // attributes, because the consumers attach attributes to the enclosure they saw last.
    void read()
    {
        const Quark media(kMedia);
        int itemDepth = -1, groupDepth = -1;
        std::string group;
        int nodes = 0;
        for (int type; (type = readNode()) != 0;) {
            const int depth = nodeDepth();
            if (type == 15) { // end of an element
                if (depth == groupDepth)
                    groupDepth = -1;
                // Leaving an item also closes a group left open inside it, so a later item does
                // not start with a stale group.
                if (depth == itemDepth)
                    itemDepth = groupDepth = -1;
                continue;
            }
            if (type != 1)
                continue;
            XMLName name;
            bool empty = false;
            readElementName(name, empty);
            const std::string local = name.name ? name.name.str() : std::string();
            // Items are recognised by local name in whichever namespace. Inside one, a further
            // "item" or "entry" does not open a new list, since itemDepth is already set.
            if (itemDepth < 0) {
                if ((local == "item" || local == "entry") && !empty) {
                    itemDepth = depth;
                    items.emplace_back();
                }
                continue;
            }
            if (name.ns != media)
                continue;
            std::vector<FeedStatement>& out = items.back();
            if (local == "group" && groupDepth < 0 && depth == itemDepth + 1) {
                // One counter serves groups and contents over the whole feed, so a node name such
                // as qovmedia3 identifies a single node.
                group = "qovmedia" + std::to_string(++nodes);
                out.push_back({kMediaItemPlaceholder, kMedia + "group", group});
                // An empty group still gets its statement, but its depth is not stored, because
                // the stored depth is cleared by an end node.
                if (!empty)
                    groupDepth = depth;
            } else if (local == "content" && (depth == itemDepth + 1 || (groupDepth >= 0 && depth == groupDepth + 1))) {
                const std::string node = "qovmedia" + std::to_string(++nodes);
                // Inside a group the subject is the group's node, otherwise the item itself.
                // Consumers therefore have to remember which group belongs to the current item.
                out.push_back({groupDepth >= 0 ? group : kMediaItemPlaceholder, kMedia + "content", node});
                const std::string url = attributeValue("url", "");
                if (!url.empty()) {
                    // Relative URLs are resolved against the feed's base; if that yields nothing,
                    // the attribute's own text is kept. The URL is filed under the enclosure
                    // vocabulary, so media contents and ordinary enclosures share the same
                    // handling later.
                    URI resolved = URI::fromString(url);
                    resolved.resolve(URI::fromString(m_strBase));
                    const std::string text = resolved.toString();
                    out.push_back({node, kEnc + "url", text.empty() ? url : text});
                }
                auto add = [&](const char* attribute, const std::string& predicate) {
                    const std::string v = attributeValue(attribute, "");
                    // A missing attribute and an empty one look the same here and produce no
                    // statement.
                    if (!v.empty())
                        out.push_back({node, predicate, v});
                };
                add("type", kEnc + "type");
                add("fileSize", kEnc + "length");
                add("width", kRSS091 + "width");
                add("height", kRSS091 + "height");
                add("isDefault", kMedia + "isDefault");
            }
        }
    }

private:
    std::string m_strBase;
};

} // namespace

// Prefix of the links that withItemIdentifiers writes and statementHandler recognises and
// discards. Both sides use this constant, so a change here keeps them in step.
const char* const kGeneratedItemLink = "urn:x-feed-item:";

namespace {

// The test for these characters is what tells <item> from <items>.
bool tagNameEnds(char c)
{
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Past a CDATA section or a comment starting at `at` (the '<'); `at` itself for anything else,
// npos when it is not closed.
size_t pastUnparsed(const std::string& text, size_t at)
{
    // Returns the index just after the closing "]]>". Since compare clamps to the end of the
    // string, a shortened opener at the end simply does not match.
    if (text.compare(at, 9, "<![CDATA[") == 0) {
        const size_t end = text.find("]]>", at + 9);
        return end == std::string::npos ? end : end + 3;
    }
    if (text.compare(at, 4, "<!--") == 0) {
        const size_t end = text.find("-->", at + 4);
        return end == std::string::npos ? end : end + 3;
    }
    return at;
}

// The '>' ending the tag that starts at `at`, quoted attribute values passed over; npos when
// there is none.
size_t tagEnd(const std::string& text, size_t at)
{
    // Holds the open quote character, or 0 outside a value, so in <item title="a>b"> the first '>'
    // is passed over and the second is returned.
    char quote = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

// Whether the tag at `at` (a start or end tag) is named `link` or `id`, with any prefix.
bool namesItem(const std::string& text, size_t at)
{
    size_t i = at + 1;
    if (i < text.size() && text[i] == '/')
        ++i;
    size_t end = i;
    while (end < text.size() && !tagNameEnds(text[end]))
        ++end;
    // The last colon before the end of the name separates a prefix, so "atom:link" yields "link".
    // A colon found before the name starts belongs to earlier text and is ignored.
    size_t local = text.rfind(':', end);
    local = local == std::string::npos || local < i ? i : local + 1;
    const std::string name = text.substr(local, end - local);
    return name == "link" || name == "id";
}

} // namespace

// Gives an item that contains no link or id element a generated link as its first child; other
// items are left as they are. It scans the text instead of parsing XML, so it also works on feeds
// that are not well formed. The scan stops at the first unclosed construct, keeping the insertions
// made so far. With nothing inserted the input is returned unchanged.
std::string withItemIdentifiers(const std::string& text)
{
    std::string out;
    size_t copied = 0, pos = 0;
    unsigned count = 0;
    while ((pos = text.find('<', pos)) != std::string::npos) {
        // Comments and CDATA are jumped over as a block, so markup quoted inside them is not
        // mistaken for an item.
        const size_t past = pastUnparsed(text, pos);
        if (past == std::string::npos)
            break;
        if (past != pos) {
            pos = past;
            continue;
        }
        if (text.compare(pos + 1, 4, "item") != 0 || pos + 5 >= text.size() || !tagNameEnds(text[pos + 5])) {
            ++pos;
            continue;
        }
        const size_t open = tagEnd(text, pos);
        if (open == std::string::npos)
            break;
        // Counts named and empty items as well, so the number in a generated link is the item's
        // position in the text and cannot repeat.
        ++count;
        if (text[open - 1] == '/') { // an empty item: nothing to read
            pos = open + 1;
            continue;
        }
        bool named = false;
        size_t close = std::string::npos;
        // Looks at tags at whatever depth up to the item's end tag. It continues after a name was
        // found, because the end position is needed to resume the outer scan.
        for (size_t p = open + 1; (p = text.find('<', p)) != std::string::npos;) {
            const size_t skip = pastUnparsed(text, p);
            if (skip == std::string::npos)
                break;
            if (skip != p) {
                p = skip;
                continue;
            }
            if (text.compare(p, 6, "</item") == 0 && p + 6 < text.size() && tagNameEnds(text[p + 6])) {
                close = p;
                break;
            }
            named = named || namesItem(text, p);
            ++p;
        }
        if (close == std::string::npos)
            break;
        if (!named) {
            // `copied` marks how much of the input is already in `out`. A first item
            // <item><title>A</title></item> becomes
            // <item><link>urn:x-feed-item:1</link><title>A</title></item>.
            out.append(text, copied, open + 1 - copied);
            out += "<link>";
            out += kGeneratedItemLink;
            out += std::to_string(count);
            out += "</link>";
            copied = open + 1;
        }
        pos = close + 6;
    }
    // An insertion sets `copied` past a start tag, so zero means that none took place.
    if (copied == 0)
        return text;
    out.append(text, copied, std::string::npos);
    return out;
}

std::vector<std::vector<FeedStatement>> mediaRSSStatements(const std::string& text, const std::string& base)
{
    MediaReader reader(base);
    // The plain text search spares feeds that do not mention the namespace a second XML pass.
    if (text.find(kMedia) == std::string::npos || !reader.initForString(text))
        return {};
    reader.read(); // what a broken feed gave before the break stays
    // The explicit move is needed: a member of a local object is not moved implicitly on return
    // and would be copied.
    return std::move(reader.items);
}

namespace {

// The process's Raptor world, made on first use and freed at exit.
class RaptorLib {
public:
    RaptorLib() = default;
    ~RaptorLib()
    {
        if (m_pWorld)
            raptorModule()->raptor_free_world(m_pWorld);
    }
    // A copy would free the same world twice.
    RaptorLib(const RaptorLib&) = delete;
    RaptorLib& operator=(const RaptorLib&) = delete;

    raptor_world* world();

private:
    raptor_world* m_pWorld = nullptr;
};

RaptorLib s_raptor;

// Receives the world's messages and passes them to the container's script log; without a container
// they are dropped.
void rssLogHandler(void*, raptor_log_message* message)
{
    if (!message || !ms_cx.container)
        return;
    static const char* const kDomains[] = {"none",  "iostream",   "namespace", "parser", "qname",
                                           "sax2",  "serializer", "term",      "turtle", "uri",
                                           "world", "www",        "xmlwriter"};
    const int d = static_cast<int>(message->domain);
    const char* domain = d >= 0 && d < 13 ? kDomains[d] : "???";
    char line[1024];
    const char* text = message->text ? message->text : "";
    if (message->locator)
        std::snprintf(line, sizeof line, "RSS parse error: code=%d, domain=%s, line %d, col %d: %s", message->code,
                      domain, message->locator->line, message->locator->column, text);
    else
        std::snprintf(line, sizeof line, "RSS parse error: code=%d, domain=%s: %s", message->code, domain, text);
    // Trace maps to 1, info to 2, and warnings, errors and fatal messages share 3; an unlisted
    // level becomes 0.
    int level = 0;
    switch (message->level) {
    case RAPTOR_LOG_LEVEL_TRACE:
        level = 1;
        break;
    case RAPTOR_LOG_LEVEL_INFO:
        level = 2;
        break;
    case RAPTOR_LOG_LEVEL_WARN:
    case RAPTOR_LOG_LEVEL_ERROR:
    case RAPTOR_LOG_LEVEL_FATAL:
        level = 3;
        break;
    default:
        level = 0;
    }
    ms_cx.container->jscriptLog(level, line);
}

// Returns the cached world or tries to make one. A failure is not remembered, so a later call
// tries again. m_pWorld is set only after the world was opened and has its log handler, which
// means callers do not see a half-prepared one.
raptor_world* RaptorLib::world()
{
    if (m_pWorld)
        return m_pWorld;
    const RaptorModule* m = raptorModule();
    if (!m)
        return nullptr;
    // In Raptor's header raptor_new_world is a macro that passes this version; calling through the
    // module table means passing it by hand.
    raptor_world* w = m->raptor_new_world_internal(RAPTOR_VERSION);
    if (!w)
        return nullptr;
    if (m->raptor_world_open(w) != 0) {
        m->raptor_free_world(w);
        return nullptr;
    }
    m->raptor_world_set_log_handler(w, nullptr, rssLogHandler);
    m_pWorld = w;
    return w;
}

// Copies the text out of the term, so the result does not depend on Raptor's memory after the
// callback returns. URIs, literals and blank node identifiers all become plain strings, and a
// literal's language and datatype are dropped.
std::string raptor_term_as_string(const RaptorModule& m, const raptor_term* term)
{
    if (!term)
        return std::string();
    switch (term->type) {
    case RAPTOR_TERM_TYPE_URI:
        return reinterpret_cast<const char*>(m.raptor_uri_as_string(term->value.uri));
    case RAPTOR_TERM_TYPE_LITERAL:
        return term->value.literal.string ? reinterpret_cast<const char*>(term->value.literal.string) : "";
    case RAPTOR_TERM_TYPE_BLANK:
        return term->value.blank.string ? reinterpret_cast<const char*>(term->value.blank.string) : "";
    default:
        return std::string();
    }
}

using StatementSink = std::function<void(const FeedStatement&)>;

// Hands the statements of the feed to `sink`, the Media RSS ones of each item just before the
// statement that places the item in its channel; false without Raptor.
struct ParseRun {
    const RaptorModule* module;
    StatementSink sink;
    // Indexed by the numbers stored in `items`; a list is emptied once it has been handed over.
    std::vector<std::vector<FeedStatement>> media;
    std::map<std::string, size_t> items; // item identifier -> its place among the typed items
    size_t typed = 0;
};

void statementHandler(void* user, raptor_statement* statement)
{
    auto* run = static_cast<ParseRun*>(user);
    if (!statement || !statement->predicate || statement->predicate->type != RAPTOR_TERM_TYPE_URI)
        return;
    FeedStatement f{raptor_term_as_string(*run->module, statement->subject),
                    raptor_term_as_string(*run->module, statement->predicate),
                    raptor_term_as_string(*run->module, statement->object)};
    // The link withItemIdentifiers gave an item that had none is not the feed's.
    if (f.p == kRSS + "link" && f.o.compare(0, std::strlen(kGeneratedItemLink), kGeneratedItemLink) == 0)
        return;
    // Numbers items in the order in which they are first typed. A repeated type statement must not
    // advance the number, or later items would receive their neighbour's media.
    if (f.p == kRDF + "type" && f.o == kRSS + "item" && !run->items.count(f.s))
        run->items.emplace(f.s, run->typed++);
    if (isMembership(f.p)) {
        auto it = run->items.find(f.o);
        if (it != run->items.end() && it->second < run->media.size()) {
            // Taken by value because the subject may be rewritten. Statements about group and
            // content nodes keep their own subjects.
            for (FeedStatement m : run->media[it->second]) {
                if (m.s == kMediaItemPlaceholder)
                    m.s = f.o;
                run->sink(m);
            }
            // A second membership statement for the same item then delivers no duplicates.
            run->media[it->second].clear();
        }
    }
    run->sink(f);
}

// Returns false only when Raptor's world or parser cannot be had. A feed that fails to parse still
// returns true, with the statements delivered up to that point, so callers judge the outcome by
// what they collected.
bool runRaptor(const std::string& feed, const std::string& base, StatementSink sink)
{
    const std::string text = withItemIdentifiers(feed);
    raptor_world* world = s_raptor.world();
    if (!world)
        return false;
    const RaptorModule& m = *raptorModule();
    raptor_parser* parser = m.raptor_new_parser(world, "rss-tag-soup");
    if (!parser)
        return false;
    m.raptor_parser_set_option(parser, RAPTOR_OPTION_RELATIVE_URIS, nullptr, 0);
    m.raptor_parser_set_option(parser, RAPTOR_OPTION_NO_NET, nullptr, 1);
    m.raptor_parser_set_option(parser, RAPTOR_OPTION_STRICT, nullptr, 0);
    // Beside no network: no file either, so an external entity of a feed reads nothing.
    m.raptor_parser_set_option(parser, RAPTOR_OPTION_NO_FILE, nullptr, 1);
    // The media pass reads the original feed, not the text with added links. The parser keeps a
    // pointer to this local, so it must stay alive until the last chunk has been parsed.
    ParseRun run{&m, std::move(sink), mediaRSSStatements(feed, base), {}, 0};
    m.raptor_parser_set_statement_handler(parser, &run, statementHandler);
    raptor_uri* uri = m.raptor_new_uri(world, reinterpret_cast<const unsigned char*>(base.c_str()));
    if (uri && m.raptor_parser_parse_start(parser, uri) == 0) {
        auto chunk = [&](const char* p, size_t n, bool last) {
            m.raptor_parser_parse_chunk(parser, reinterpret_cast<const unsigned char*>(p), n, last ? 1 : 0);
        };
        // The text is UTF-8 whatever its declaration says.
        bool split = false;
        // The declared encoding is replaced while feeding the parser. For <?xml version="1.0"
        // encoding="ISO-8859-1"?> the first chunk ends with the opening quote, the second is
        // utf-8, and the third starts at the closing quote. The encoding must lie before "?>", so
        // the same word in the body is not touched.
        if (text.compare(0, 5, "<?xml") == 0) {
            const size_t end = text.find("?>", 5);
            const size_t enc = text.find("encoding=", 5);
            if (end != std::string::npos && enc != std::string::npos && enc < end) {
                const size_t open = enc + 9;
                if (open < text.size() && (text[open] == '"' || text[open] == '\'')) {
                    const size_t close = text.find_first_of("\"'", open + 1);
                    if (close != std::string::npos && close < end &&
                        text.compare(open + 1, close - open - 1, "utf-8") != 0) {
                        chunk(text.data(), open + 1, false);
                        chunk("utf-8", 5, false);
                        chunk(text.data() + close, text.size() - close, true);
                        split = true;
                    }
                }
            }
        }
        // No replacement was made, so the whole text goes in as the single and final chunk.
        if (!split)
            chunk(text.data(), text.size(), true);
    }
    if (uri)
        m.raptor_free_uri(uri);
    m.raptor_free_parser(parser);
    return true;
}

} // namespace

// Appends to `out` without clearing it, and returns false when Raptor is not available.
bool feedStatements(const std::string& text, const std::string& base, std::vector<FeedStatement>& out)
{
    return runRaptor(text, base, [&](const FeedStatement& f) { out.push_back(f); });
}

namespace {

// The state of parseRSS's handler.
struct RSSParseContext {
    XMLDocument* document = nullptr;
    XMLElement* root = nullptr;
    std::string items, current, title, description, mediaGroup, enclosureNode, enclosureURL, pubDate;
    // True until a declared enclosure has supplied a URL. While it is true, an image found in the
    // description may serve as the enclosure.
    bool enclosurePending = true;
    bool done = false;

    // Starts collecting for a new subject and forgets the previous one's values. A channel's own
    // title passes through here too and is discarded when the first item's statements arrive.
    void makeCurrent(const std::string& s)
    {
        if (s == current)
            return;
        current = s;
        title.clear();
        description.clear();
        mediaGroup.clear();
        enclosureNode.clear();
        enclosureURL.clear();
        pubDate.clear();
        enclosurePending = true;
    }

    // Empty text still produces the element, so an item has the same four children whether or not
    // the feed supplied the values.
    void child(XMLElement* item, const Quark& name, const std::string& text)
    {
        XMLElement* e = Element::factory(SVG_NONE, XMLName(name, XMLNamespaces::GLOBAL), item, XMLAttributeMap(),
                                         document, 0);
        if (e)
            new CharacterData(e, text, document);
    }

    void statement(const FeedStatement& f)
    {
        if (done)
            return;
        const std::string& s = f.s;
        const std::string& p = f.p;
        const std::string& o = f.o;
        if (p == kRSS + "items") {
            // A second item list means a second channel; only the first one is turned into
            // elements.
            if (root) {
                done = true;
                return;
            }
            root = Element::factory(SVG_NONE, XMLName(GLOBAL::RSS, XMLNamespaces::GLOBAL), nullptr, XMLAttributeMap(),
                                    document, 0);
            // Identifier of the container node; membership statements must have it as subject to
            // count.
            items = o;
        } else if (p == kRSS + "title") {
            makeCurrent(s);
            htmlToText(o.c_str(), title);
        } else if (p == kRSS + "description") {
            makeCurrent(s);
            std::string image;
            htmlToText(o.c_str(), description, &image);
            if (!image.empty() && enclosurePending)
                enclosureURL = image;
        } else if (p == kEnc + "enclosure") {
            makeCurrent(s);
            enclosureNode = o;
        } else if (p == kMedia + "group") {
            makeCurrent(s);
            mediaGroup = o;
        } else if (p == kMedia + "content") {
            // Content inside a group has the group's node as subject. Calling makeCurrent with it
            // would throw away the title and description gathered for the item.
            if (s != mediaGroup)
                makeCurrent(s);
            enclosureNode = o;
        } else if (p == kEnc + "url") {
            // The first URL of the most recently announced enclosure wins, and later ones are
            // ignored. It also replaces an image taken from the description.
            if (s == enclosureNode && enclosurePending) {
                enclosureURL = o;
                enclosurePending = false;
            }
        } else if (p == kRSS091 + "pubDate") {
            makeCurrent(s);
            pubDate = o;
        } else if (isMembership(p)) {
            // The item is complete once it is placed in the list, provided its values are still
            // the collected ones.
            if (s == items && o == current && root) {
                XMLElement* item = Element::factory(SVG_NONE, XMLName(GLOBAL::ITEM, XMLNamespaces::GLOBAL), root,
                                                    XMLAttributeMap(), document, 0);
                if (item) {
                    child(item, GLOBAL::TITLE, title);
                    child(item, GLOBAL::DESCRIPTION, description);
                    child(item, GLOBAL::ENCLOSURE, enclosureURL);
                    child(item, GLOBAL::PUBDATE, pubDate);
                }
                // Cleared by hand because makeCurrent returns early for an unchanged subject and
                // would let old values through.
                current.clear();
                title.clear();
                description.clear();
                mediaGroup.clear();
                enclosureNode.clear();
                enclosureURL.clear();
                pubDate.clear();
                enclosurePending = true;
            }
        }
    }
};

} // namespace

// Returns null without Raptor, and also when the feed never announced an item list, since the root
// is created at that statement.
XMLElement* parseRSS(const std::string& text, XMLDocument* document, const std::string& base)
{
    RSSParseContext context;
    context.document = document;
    if (!runRaptor(text, base, [&](const FeedStatement& f) { context.statement(f); }))
        return nullptr;
    return context.root;
}

namespace {

// Digits after an optional '-', the value kept under 922337203685477580 before each digit;
// false for a malformed text.
bool readLength(const std::string& o, int64_t& out)
{
    // `out` is left untouched on failure. A lone "-" is malformed; negative numbers are accepted
    // here and ignored by the caller.
    size_t i = 0;
    bool negative = false;
    if (i < o.size() && o[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= o.size())
        return false;
    int64_t v = 0;
    for (; i < o.size(); ++i) {
        if (o[i] < '0' || o[i] > '9' || v > 922337203685477580LL)
            return false;
        v = v * 10 + (o[i] - '0');
    }
    out = negative ? -v : v;
    return true;
}

// Accepts plain decimal digits only, so "100px" and "50%" fail and the dimension stays unset.
bool readDimension(const std::string& o, uint32_t& out)
{
    if (o.empty())
        return false;
    uint64_t v = 0;
    for (char c : o) {
        if (c < '0' || c > '9')
            return false;
        // Before this step v is at most 0xFFFFFFFF, so the product fits in 64 bits and the check
        // that follows sees the true value.
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull)
            return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// Statements between memory checks of parseRSS2.
constexpr uint32_t kStatementsPerMemoryCheck = 1024;

// The state of parseRSS2's handler.
struct RSS2ParseContext {
    JSContext* cx;
    // The objects live in a plain struct across many callbacks, so persistent roots keep them
    // alive through garbage collection. Null in `result` means the parse was given up.
    JS::PersistentRootedObject result;
    // Channel identifier to accept; empty accepts all channels.
    std::string filter;
    bool multiLine = false;
    uint32_t count = 0;
    std::string channelSubject;
    JS::PersistentRootedObject channel;
    std::string itemSubject;
    JS::PersistentRootedObject item;
    std::vector<FeedEnclosure> enclosures;
    std::string mediaGroup;
    // Starts true so that statements arriving before an accepted channel are ignored.
    bool skipping = true;
    bool summarySeen = false;
    bool dropped = false;
    uint32_t statements = 0;
    ScriptRuntime* runtime = nullptr;

    explicit RSS2ParseContext(JSContext* c) : cx(c), result(c), channel(c), item(c) {}

    // Gives up the parse. The pending exception is cleared because parseRSS2 reports this failure
    // by a null result and a log line, and `dropped` turns the remaining statements into no-ops.
    void drop(bool channelToo)
    {
        JS_ClearPendingException(cx);
        dropped = true;
        result = nullptr;
        item = nullptr;
        if (channelToo)
            channel = nullptr;
    }

    bool setString(JS::HandleObject object, const char* name, const std::string& text)
    {
        JS::RootedValue v(cx);
        return JS_NewStringValue(cx, text.c_str(), &v) && JS_SetProperty(cx, object, name, v);
    }

    bool setDate(JS::HandleObject object, int64_t seconds)
    {
        // Script dates count milliseconds: 1055217600 becomes 1055217600000. TimeClip turns a time
        // outside the range of Date into NaN.
        JS::RootedObject date(cx, JS::NewDateObject(cx, JS::TimeClip(static_cast<double>(seconds) * 1000.0)));
        if (!date)
            return false;
        JS::RootedValue v(cx, JS::ObjectValue(*date));
        return JS_SetProperty(cx, object, "pubDate", v);
    }

    // Used for titles. "a\r\nb" gives "a": the line feed is at index 2 and the carriage return
    // before it is cut as well. With multiLine set the text is returned whole.
    std::string firstLine(const std::string& text) const
    {
        if (multiLine)
            return text;
        const size_t lf = text.find('\n');
        if (lf == std::string::npos)
            return text;
        return text.substr(0, lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf);
    }

    void addImage(const std::string& url)
    {
        if (url.empty())
            return;
        // An image whose URL is already listed, be it from another text or a declared enclosure,
        // is not added twice.
        for (const FeedEnclosure& e : enclosures)
            if (e.url == url)
                return;
        FeedEnclosure e;
        e.url = url;
        enclosures.push_back(e);
    }

    // Only the newest enclosure can still receive attributes. Empty subjects are refused because
    // images from addImage have an empty node and would match. The pointer is valid until the
    // vector grows.
    FeedEnclosure* lastEnclosureOf(const std::string& s)
    {
        return !enclosures.empty() && enclosures.back().node == s && !s.empty() ? &enclosures.back() : nullptr;
    }

    // Stores the collected enclosures on the item and appends it to the result array. `item` is
    // null afterwards, so a repeated membership statement adds nothing.
    void finishItem()
    {
        if (!item)
            return;
        JS::RootedObject object(cx, item);
        if (!enclosures.empty()) {
            size_t chosen = 0;
            // Candidates without a URL cannot displace the current choice; ties keep the earlier
            // one.
            for (size_t i = 1; i < enclosures.size(); ++i)
                if (!enclosures[i].url.empty() && enclosures[i].isBetterThan(enclosures[chosen]))
                    chosen = i;
            if (!enclosures[chosen].url.empty() && !setString(object, "enclosure", enclosures[chosen].url))
                return drop(false);
            JSONArray list;
            for (const FeedEnclosure& e : enclosures) {
                if (e.url.empty())
                    continue;
                auto o = std::make_unique<JSONObject>();
                o->set("url", std::make_unique<JSONString>(e.url));
                // Dimensions are written as a pair or not at all.
                if (e.width && e.height) {
                    o->set("width", std::make_unique<JSONNumber>(e.width));
                    o->set("height", std::make_unique<JSONNumber>(e.height));
                }
                if (e.length > 0)
                    o->set("length", std::make_unique<JSONNumber>(static_cast<double>(e.length)));
                if (e.isDefault)
                    o->set("default", std::make_unique<JSONBoolean>(true));
                const std::string type = e.mimeType();
                if (!type.empty())
                    o->set("type", std::make_unique<JSONString>(type));
                list.push_back(std::move(o));
            }
            std::string json;
            // "enclosures" is a JSON string, not an array, so scripts have to parse it;
            // "enclosure" is the chosen URL alone.
            list.stringify(json, 0);
            if (!setString(object, "enclosures", json))
                return drop(false);
        }
        JS::RootedObject array(cx, result);
        if (array) {
            JS::RootedValue v(cx, item ? JS::ObjectValue(*item) : JS::NullValue());
            if (!JS_SetElement(cx, array, count, v))
                return drop(false);
            // Advanced only after a successful store, so the array has no gaps.
            ++count;
        }
        item = nullptr;
    }

    // Order of the branches matters: channel type first, then the skip test, then item type, and
    // properties last. A failure on an item keeps the channel object, one on the channel releases
    // it too; both end the parse.
    void statement(const FeedStatement& f)
    {
        if (dropped)
            return;
        // The counter advances on skipped statements too, so the check runs on every 1024th
        // statement handed in.
        if (++statements % kStatementsPerMemoryCheck == 0 && runtime &&
            !runtime->fitsMemory(runtime->root->scriptMemoryLimit() / 4))
            return drop(true);
        const std::string& s = f.s;
        const std::string& p = f.p;
        const std::string& o = f.o;
        if (p == kRDF + "type" && o == kRSS + "channel") {
            channelSubject = s;
            itemSubject.clear();
            // An unfinished item of the previous channel is discarded.
            item = nullptr;
            if (filter.empty() || filter == s) {
                skipping = false;
                channel = nullptr;
                if (result) {
                    JS::RootedObject c(cx, JS_NewPlainObject(cx));
                    if (!c || !setString(c, "channel", s))
                        return drop(true);
                    channel = c;
                }
            } else {
                skipping = true;
                channel = nullptr;
            }
            return;
        }
        if (skipping)
            return;
        if (p == kRDF + "type" && o == kRSS + "item") {
            itemSubject = s;
            enclosures.clear();
            mediaGroup.clear();
            summarySeen = false;
            if (result) {
                JS::RootedObject proto(cx, channel);
                // The channel object is the item's prototype, so channelTitle, image and the like
                // are readable on each item without copying, even when they are set after the item
                // was made.
                JS::RootedObject i(cx, JS_NewObjectWithGivenProto(cx, nullptr, proto));
                if (!i || !setString(i, "item", s))
                    return drop(false);
                item = i;
            }
            return;
        }
        JS::RootedObject object(cx, item);
        JS::RootedObject chan(cx, channel);
        // The emptiness test keeps an empty subject from matching while no item has been seen.
        const bool atItem = !itemSubject.empty() && s == itemSubject;
        const bool atChannel = !channelSubject.empty() && s == channelSubject;
        if (p == kRSS + "title") {
            std::string text;
            htmlToText(o.c_str(), text);
            text = firstLine(text);
            if (atItem && object) {
                // "title" is the plain text, "htmlTitle" the feed's own markup.
                if (!setString(object, "title", text) || !setString(object, "htmlTitle", o))
                    return drop(false);
            } else if (atChannel && chan) {
                if (!setString(chan, "channelTitle", text))
                    return drop(true);
            }
        } else if (p == kRSS + "description" || p == kAtom + "summary" || (p == kAtom + "content" && !summarySeen)) {
            if (atItem) {
                std::string text, image;
                htmlToText(o.c_str(), text, &image);
                addImage(image);
                if (object && (!setString(object, "description", text) || !setString(object, "htmlDescription", o)))
                    return drop(false);
                // From here on Atom content no longer overwrites the description. A summary that
                // comes after content still replaces it, since the condition above lets summaries
                // through.
                if (p == kAtom + "summary")
                    summarySeen = true;
            } else if (atChannel && chan) {
                std::string text;
                htmlToText(o.c_str(), text);
                if (!setString(chan, "channelDescription", text))
                    return drop(true);
            }
        } else if (p == kContent + "encoded") {
            if (atItem) {
                std::string text, image;
                htmlToText(o.c_str(), text, &image);
                // The encoded content is searched for an image only; its text is not stored.
                addImage(image);
            }
        } else if (p == kRSS + "image") {
            if (atChannel && chan && !setString(chan, "image", o))
                return drop(true);
        } else if (p == kEnc + "enclosure") {
            if (atItem) {
                FeedEnclosure e;
                // Only the node is known at this point; URL, type and sizes follow as statements
                // about that node.
                e.node = o;
                enclosures.push_back(e);
            }
        } else if (p == kMedia + "group") {
            if (atItem)
                mediaGroup = o;
        } else if (p == kMedia + "content") {
            // A group counts only if it was announced for the current item, as mediaGroup is
            // cleared at the start of each one.
            if (atItem || (!mediaGroup.empty() && s == mediaGroup)) {
                FeedEnclosure e;
                e.node = o;
                enclosures.push_back(e);
            }
        } else if (FeedEnclosure* e = lastEnclosureOf(s)) {
            if (p == kEnc + "url")
                e->url = o;
            else if (p == kEnc + "type")
                e->type = o;
            else if (p == kEnc + "length") {
                int64_t v = 0;
                if (readLength(o, v) && v > 0)
                    e->length = v;
            } else if (p == kRSS091 + "width" || p == kRSS091 + "height") {
                uint32_t v = 0;
                if (readDimension(o, v) && v)
                    (p == kRSS091 + "width" ? e->width : e->height) = v;
            } else if (p == kMedia + "isDefault") {
                // Compared without regard to case; other spellings such as "1" leave the flag
                // unset.
                if (o.size() == 4 && strncasecmp(o.c_str(), "true", 4) == 0)
                    e->isDefault = true;
            }
        } else if (p == kRSS091 + "pubDate") {
            int64_t t = 0;
            // An unreadable date just leaves the item without pubDate; only a failure to store one
            // gives up the parse.
            if (atItem && object && parseRFC822Date(o, t) && !setDate(object, t))
                return drop(false);
        } else if (p == kAtom + "published") {
            int64_t t = 0;
            if (atItem && object && ical::parseISO8601(o, t) && !setDate(object, t))
                return drop(false);
        } else if (isMembership(p)) {
            if (!itemSubject.empty() && o == itemSubject)
                finishItem();
        }
    }
};

} // namespace

// Returns an array of item objects, or null when it could not be built. The context's roots end
// with this function, so the caller must root the returned pointer before doing anything that can
// collect garbage.
JSObject* parseRSS2(JSContext* cx, const std::string& text, const std::string& base, const std::string& channel,
                    bool multiLine)
{
    FeedParseScope tolerance(ms_cx.topLevel);
    RSS2ParseContext context(cx);
    context.result = JS::NewArrayObject(cx, 0);
    if (!context.result)
        return nullptr;
    context.filter = channel;
    context.multiLine = multiLine;
    context.runtime = currentRuntime();
    // Without Raptor the result is null and nothing is logged here, unlike an abandoned parse
    // below.
    if (!runRaptor(text, base, [&](const FeedStatement& f) { context.statement(f); }))
        return nullptr;
    if (context.dropped || !context.result) {
        JS_ClearPendingException(cx);
        if (ms_cx.container)
            ms_cx.container->jscriptLog(3, "RSS parse error: file too big");
        return nullptr;
    }
    return context.result;
}

} // namespace svg
