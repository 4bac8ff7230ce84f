#include "utils/JSON.h"

#include "utils/StringUtils.h"
#include "utils/Unicode.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

const double JSON::NaN = std::numeric_limits<double>::quiet_NaN();

namespace {

// Shared empty results, never changed. Function-local so that static initialisers of other
// files may already use them; the references below make them before main.
JSON::Members& emptyMembers()
{
    static JSON::Members s;
    return s;
}
JSON::Elements& emptyElements()
{
    static JSON::Elements s;
    return s;
}
JSON::Ptr& emptySlot()
{
    static JSON::Ptr s;
    return s;
}
[[maybe_unused]] const JSON::Members& s_madeMembers = emptyMembers();
[[maybe_unused]] const JSON::Elements& s_madeElements = emptyElements();
[[maybe_unused]] const JSON::Ptr& s_madeSlot = emptySlot();

// Byte classes for the reader and the writer.
enum : uint8_t {
    C_PLAIN = 0, // copied unchanged inside strings
    C_STOP = 1,  // quotation mark or backslash
    C_CTRL = 2,  // below 0x20
};
struct ByteTables {
    uint8_t str[256]{};  // string reader
    uint8_t esc[256]{};  // writer: 0 = unchanged, else the escape letter or 'u'
    bool numChar[256]{}; // bytes a "%lg" conversion could consume
    constexpr ByteTables()
    {
        for (int c = 0; c < 256; ++c) {
            str[c] = c < 0x20 ? C_CTRL : (c == '"' || c == '\\') ? C_STOP : C_PLAIN;
            esc[c] = c >= 1 && c < 0x20 ? 'u' : 0;
            numChar[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                         c == '+' || c == '-';
        }
        esc[0] = 'u'; // never reached: the writer stops at NUL
        esc[static_cast<unsigned char>('"')] = '"';
        esc[static_cast<unsigned char>('\\')] = '\\';
        esc[0x08] = 'b';
        esc[0x0C] = 'f';
        esc[0x0A] = 'n';
        esc[0x0D] = 'r';
        esc[0x09] = 't';
    }
};
constexpr ByteTables s_tab;

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline void skipSpace(const char*& p)
{
    while (isSpace(*p))
        ++p;
}

// Two UTF-16 units as UTF-8 (an unpaired high unit drops out, the second is converted alone).
void appendUTF16Pair(std::string& out, unsigned hi, unsigned lo)
{
    const unsigned short units[2] = {static_cast<unsigned short>(hi), static_cast<unsigned short>(lo)};
    char buf[8];
    int n = utf16To8N(units, 2, buf, false);
    out.append(buf, static_cast<size_t>(n));
}

// Four hexadecimal digits at p, or -1.
inline int hex4(const char* p)
{
    int a = hexValue(p[0]);
    if (a < 0)
        return -1;
    int b = hexValue(p[1]);
    if (b < 0)
        return -1;
    int c = hexValue(p[2]);
    if (c < 0)
        return -1;
    int d = hexValue(p[3]);
    if (d < 0)
        return -1;
    return (a << 12) | (b << 8) | (c << 4) | d;
}

// Reads the string whose opening quotation mark is at p into out; advances p past the
// closing quotation mark. False on malformed input.
bool readString(const char*& p, std::string& out)
{
    const char* s = p + 1;
    for (;;) {
        const char* run = s;
        while (s_tab.str[static_cast<unsigned char>(*s)] == C_PLAIN)
            ++s;
        if (s != run)
            out.append(run, static_cast<size_t>(s - run));
        char c = *s;
        if (c == '"') {
            p = s + 1;
            return true;
        }
        if (c != '\\')
            return false; // control byte or end of text
        char e = s[1];
        s += 2;
        switch (e) {
        case '"':
            out.push_back('"');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case '/':
            out.push_back('/');
            break;
        case 'b':
            out.push_back('\x08');
            break;
        case 'f':
            out.push_back('\x0C');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'u': {
            int u = hex4(s);
            if (u <= 0)
                return false; // bad digits, or the code unit 0
            s += 4;
            if (u >= 0xD800 && u <= 0xDBFF) {
                int lo = s[0] == '\\' && s[1] == 'u' ? hex4(s + 2) : -1;
                if (lo == 0)
                    return false; // a NUL however it is spelled: the writer would cut the text there
                if (lo > 0) {
                    appendUTF16Pair(out, static_cast<unsigned>(u), static_cast<unsigned>(lo));
                    s += 6;
                } else {
                    out.push_back('?');
                }
            } else {
                utf8Append(static_cast<unsigned>(u), out);
            }
            break;
        }
        default:
            return false;
        }
    }
}

// What the "%lg%n" conversion consumes from text, read in the C locale: strtod's number, and
// also a dangling exponent mark and sign ("1e+" takes three bytes), while "0x" without a
// hexadecimal digit is no number at all. 0 when nothing is read.
size_t scanLg(const char* text, double& value)
{
    char* end = nullptr;
    const double v = strtodC(text, &end);
    if (end == text)
        return 0;
    const char* s = text;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    if (*s == '+' || *s == '-')
        ++s;
    const bool hex = s[0] == '0' && (s[1] | 0x20) == 'x';
    if (hex && end == s + 1) {
        if (s[2] != '.')
            return 0;
        end = const_cast<char*>(s + 3); // "0x." reads as zero, without an exponent
        value = v;
        return static_cast<size_t>(end - text);
    }
    const char mark = hex ? 'p' : 'e';
    const bool word = (*s | 0x20) == 'i' || (*s | 0x20) == 'n'; // inf, nan: no exponent
    if ((*s | 0x20) == 'i' && end == s + 3 && (s[3] | 0x20) == 'i')
        return 0; // the scan took "infi" as the start of "infinity" and cannot go back
    bool hasExponent = false;
    for (const char* c = s; c < end; ++c)
        hasExponent = hasExponent || (*c | 0x20) == mark;
    if (!word && !hasExponent) {
        if ((*end | 0x20) == mark) {
            const char* e = end + 1;
            if (*e == '+' || *e == '-')
                ++e;
            if (!(*e >= '0' && *e <= '9'))
                end = const_cast<char*>(e);
        }
    }
    value = v;
    return static_cast<size_t>(end - text);
}

// The "%lg%n" conversion on a NUL-terminated copy of the run of bytes it could consume, so
// that the scan never measures the rest of a large document.
bool scanNumberSlow(const char*& p, double& value)
{
    const char* e = p;
    while (s_tab.numChar[static_cast<unsigned char>(*e)])
        ++e;
    size_t len = static_cast<size_t>(e - p);
    char local[128];
    std::string heap;
    const char* copy;
    if (len < sizeof local) {
        memcpy(local, p, len);
        local[len] = '\0';
        copy = local;
    } else {
        heap.assign(p, len);
        copy = heap.c_str();
    }
    size_t n = scanLg(copy, value);
    if (n == 0)
        return false;
    p += n;
    return true;
}

// Numbers: plain decimal forms go through from_chars (same correctly rounded result as the
// C library's conversion); everything else takes the exact "%lg" route.
bool scanNumber(const char*& p, double& value)
{
    const char* s = p;
    if (*s == '-')
        ++s;
    const char* digits = s;
    while (*s >= '0' && *s <= '9')
        ++s;
    if (s != digits) {
        if (*s == '.' && s[1] >= '0' && s[1] <= '9') {
            s += 2;
            while (*s >= '0' && *s <= '9')
                ++s;
        }
        if (*s == 'e' || *s == 'E') {
            const char* x = s + 1;
            if (*x == '+' || *x == '-')
                ++x;
            if (*x >= '0' && *x <= '9') {
                while (*x >= '0' && *x <= '9')
                    ++x;
                s = x;
            }
        }
        if (!s_tab.numChar[static_cast<unsigned char>(*s)]) {
            auto r = std::from_chars(p, s, value, std::chars_format::general);
            if (r.ec == std::errc() && r.ptr == s) {
                p = s;
                return true;
            }
        }
    }
    return scanNumberSlow(p, value);
}

JSON::Ptr parseValue(const char*& p, int depth);

JSON::Ptr parseArray(const char*& p, int depth)
{
    auto arr = std::make_unique<JSONArray>();
    ++p;
    skipSpace(p);
    if (*p == ']') {
        ++p;
        return arr;
    }
    for (;;) {
        JSON::Ptr v = parseValue(p, depth);
        if (!v)
            return nullptr;
        arr->push_back(std::move(v));
        skipSpace(p);
        if (*p == ']') {
            ++p;
            return arr;
        }
        if (*p != ',')
            return nullptr;
        ++p;
    }
}

JSON::Ptr parseObject(const char*& p, int depth)
{
    auto obj = std::make_unique<JSONObject>();
    ++p;
    skipSpace(p);
    if (*p == '}') {
        ++p;
        return obj;
    }
    std::string key;
    for (;;) {
        skipSpace(p);
        if (*p != '"')
            return nullptr;
        key.clear();
        if (!readString(p, key) || key.empty())
            return nullptr;
        skipSpace(p);
        if (*p != ':')
            return nullptr;
        ++p;
        JSON::Ptr v = parseValue(p, depth);
        if (!v)
            return nullptr;
        obj->insert_or_assign(std::move(key), std::move(v));
        skipSpace(p);
        if (*p == '}') {
            ++p;
            return obj;
        }
        if (*p != ',')
            return nullptr;
        ++p;
    }
}

JSON::Ptr parseValue(const char*& p, int depth)
{
    skipSpace(p);
    switch (*p) {
    case 'n':
        if (p[1] == 'u' && p[2] == 'l' && p[3] == 'l') {
            p += 4;
            return std::make_unique<JSONNull>();
        }
        return nullptr;
    case 't':
        if (p[1] == 'r' && p[2] == 'u' && p[3] == 'e') {
            p += 4;
            return std::make_unique<JSONBoolean>(true);
        }
        return nullptr;
    case 'f':
        if (p[1] == 'a' && p[2] == 'l' && p[3] == 's' && p[4] == 'e') {
            p += 5;
            return std::make_unique<JSONBoolean>(false);
        }
        return nullptr;
    case '"': {
        auto s = std::make_unique<JSONString>();
        if (!readString(p, *s))
            return nullptr;
        return s;
    }
    case '[':
        if (depth >= JSON::MAX_DEPTH)
            return nullptr;
        return parseArray(p, depth + 1);
    case '{':
        if (depth >= JSON::MAX_DEPTH)
            return nullptr;
        return parseObject(p, depth + 1);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
        double d;
        if (!scanNumber(p, d))
            return nullptr;
        return std::make_unique<JSONNumber>(d);
    }
    default:
        return nullptr;
    }
}

// "%.16g" in the C locale; integers that are exact in a double take a shortcut.
void appendNumber(std::string& out, double v)
{
    char buf[40];
    if (v == std::trunc(v) && std::fabs(v) < 1e15 && !(v == 0 && std::signbit(v))) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
        out.append(buf, static_cast<size_t>(r.ptr - buf));
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 16);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

inline void writeSlot(std::string& out, const JSON::Ptr& v, int indent)
{
    if (v)
        v->stringify(out, indent);
    else
        out.append("null", 4);
}

// Path segments: digits only (the empty segment included) make an index.
struct Segment {
    const char* begin;
    size_t len;
    bool isIndex;
    size_t index;
};

// Splits the next segment off path at pos; false once the path is used up.
bool nextSegment(const std::string& path, size_t& pos, Segment& seg)
{
    if (pos > path.size())
        return false;
    size_t dot = path.find('.', pos);
    if (dot == std::string::npos)
        dot = path.size();
    seg.begin = path.data() + pos;
    seg.len = dot - pos;
    seg.isIndex = true;
    uint64_t idx = 0;
    for (size_t i = 0; i < seg.len; ++i) {
        char c = seg.begin[i];
        if (c < '0' || c > '9') {
            seg.isIndex = false;
            break;
        }
        if (idx <= (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(c - '0')) / 10)
            idx = idx * 10 + static_cast<uint64_t>(c - '0');
        else
            idx = static_cast<uint64_t>(INT64_MAX);
    }
    seg.index = static_cast<size_t>(idx);
    pos = dot + 1;
    return true;
}

} // namespace

// ---- base operations ----

JSON::~JSON() = default;

JSON::operator double() const
{
    return NaN;
}

const JSON* JSON::get(const std::string&) const
{
    return nullptr;
}
JSON* JSON::get(const std::string&)
{
    return nullptr;
}
JSON* JSON::set(const std::string&, Ptr&&)
{
    return nullptr;
}
void JSON::unset(const std::string&) {}
size_t JSON::size() const
{
    return 0;
}
JSON* JSON::at(size_t)
{
    return nullptr;
}
const JSON* JSON::at(size_t) const
{
    return nullptr;
}
JSON::Ptr JSON::move(size_t)
{
    return nullptr;
}
JSON::Ptr JSON::move(const std::string&)
{
    return nullptr;
}
JSON::Ptr& JSON::rootOf(size_t)
{
    return emptySlot();
}
JSON::Ptr& JSON::rootOf(const std::string&)
{
    return emptySlot();
}
JSON* JSON::push(Ptr&&)
{
    return nullptr;
}
void JSON::push_all(Ptr&&) {}
bool JSON::empty() const
{
    return true;
}
void JSON::reverse() {}
const JSON::Members& JSON::keys() const
{
    return emptyMembers();
}
JSON::Members& JSON::each()
{
    return emptyMembers();
}
const JSON::Members& JSON::each() const
{
    return emptyMembers();
}
JSON::Elements& JSON::values()
{
    return emptyElements();
}
const JSON::Elements& JSON::values() const
{
    return emptyElements();
}
std::string JSON::join(const std::string&) const
{
    return std::string();
}

// ---- factories ----

JSON::Ptr JSON::Null()
{
    return std::make_unique<JSONNull>();
}
JSON::Ptr JSON::Boolean(bool value)
{
    return std::make_unique<JSONBoolean>(value);
}
JSON::Ptr JSON::Number(double value)
{
    return std::make_unique<JSONNumber>(value);
}
JSON::Ptr JSON::String(const std::string& text)
{
    return std::make_unique<JSONString>(text);
}
JSON::Ptr JSON::String(std::string&& text)
{
    return std::make_unique<JSONString>(std::move(text));
}
JSON::Ptr JSON::Array()
{
    return std::make_unique<JSONArray>();
}
JSON::Ptr JSON::Object()
{
    return std::make_unique<JSONObject>();
}

// ---- reading ----

JSON::Ptr JSON::parse(const std::string& text)
{
    const char* p = text.c_str();
    Ptr v = parseValue(p, 0);
    if (!v)
        return nullptr;
    skipSpace(p);
    if (*p != '\0')
        return nullptr;
    return v;
}

JSON::Ptr JSON::json_parse(const char*& pos)
{
    return parseValue(pos, 0);
}

// ---- writing ----

void JSON::escapeString(std::string& out, const char* text)
{
    out.push_back('"');
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        const unsigned char* run = s;
        while (*s && !s_tab.esc[*s])
            ++s;
        if (s != run)
            out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(s - run));
        if (!*s)
            break;
        char e = static_cast<char>(s_tab.esc[*s]);
        if (e == 'u') {
            static const char hex[] = "0123456789ABCDEF";
            char b[6] = {'\\', 'u', '0', '0', hex[*s >> 4], hex[*s & 15]};
            out.append(b, 6);
        } else {
            char b[2] = {'\\', e};
            out.append(b, 2);
        }
        ++s;
    }
    out.push_back('"');
}

void JSON::indent(std::string& out, int count)
{
    if (count > 0)
        out.append(static_cast<size_t>(count), '\t');
}

std::string JSONNull::toString() const
{
    return "null";
}
void JSONNull::stringify(std::string& out, int) const
{
    out.append("null", 4);
}
JSON::Ptr JSONNull::dup() const
{
    return std::make_unique<JSONNull>();
}

std::string JSONBoolean::toString() const
{
    return value ? "true" : "false";
}
void JSONBoolean::stringify(std::string& out, int) const
{
    if (value)
        out.append("true", 4);
    else
        out.append("false", 5);
}
JSON::Ptr JSONBoolean::dup() const
{
    return std::make_unique<JSONBoolean>(value);
}

std::string JSONNumber::toString() const
{
    // to_chars writes what "%.16g" writes in the C locale, whatever the process locale.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 16);
    return std::string(buf, static_cast<size_t>(r.ptr - buf));
}
void JSONNumber::stringify(std::string& out, int) const
{
    // "nan" and "inf" are not JSON; no reader would take them back.
    if (!std::isfinite(value))
        out.append("null", 4);
    else
        appendNumber(out, value);
}
JSON::Ptr JSONNumber::dup() const
{
    return std::make_unique<JSONNumber>(value);
}

JSONString::operator double() const
{
    if (std::string::empty())
        return 0.0;
    double d = 0;
    const size_t n = scanLg(c_str(), d);
    if (n == 0)
        return NaN;
    for (size_t i = n; i < std::string::size(); ++i)
        if (!isSpace((*this)[i]))
            return NaN;
    return d;
}
std::string JSONString::toString() const
{
    return *this;
}
void JSONString::stringify(std::string& out, int) const
{
    escapeString(out, c_str());
}
JSON::Ptr JSONString::dup() const
{
    return std::make_unique<JSONString>(static_cast<const std::string&>(*this));
}

std::string JSONArray::toString() const
{
    return "[object Array]";
}

void JSONArray::stringify(std::string& out, int ind) const
{
    if (std::vector<Ptr>::empty()) {
        out.append("[ ]", 3);
        return;
    }
    if (ind < 0) {
        out.append("[ ", 2);
        bool first = true;
        for (const Ptr& v : static_cast<const std::vector<Ptr>&>(*this)) {
            if (!first)
                out.append(", ", 2);
            first = false;
            writeSlot(out, v, -1);
        }
        out.append(" ]", 2);
        return;
    }
    out.append("[\n", 2);
    bool first = true;
    for (const Ptr& v : static_cast<const std::vector<Ptr>&>(*this)) {
        if (!first)
            out.append(",\n", 2);
        first = false;
        indent(out, ind + 1);
        writeSlot(out, v, ind + 1);
    }
    out.push_back('\n');
    indent(out, ind);
    out.push_back(']');
}

JSON::Ptr JSONArray::dup() const
{
    auto copy = std::make_unique<JSONArray>();
    copy->reserve(std::vector<Ptr>::size());
    for (const Ptr& v : static_cast<const std::vector<Ptr>&>(*this))
        if (v)
            copy->push_back(v->dup());
    return copy;
}

JSON* JSONArray::at(size_t index)
{
    return index < std::vector<Ptr>::size() ? (*this)[index].get() : nullptr;
}

const JSON* JSONArray::at(size_t index) const
{
    return index < std::vector<Ptr>::size() ? (*this)[index].get() : nullptr;
}

JSON::Ptr JSONArray::move(size_t index)
{
    if (index >= std::vector<Ptr>::size())
        return nullptr;
    return std::move((*this)[index]);
}

JSON::Ptr& JSONArray::rootOf(size_t index)
{
    return index < std::vector<Ptr>::size() ? (*this)[index] : emptySlot();
}

JSON* JSONArray::push(Ptr&& value)
{
    push_back(std::move(value));
    return back().get();
}

void JSONArray::push_all(Ptr&& value)
{
    if (value && value->type == TypeArray) {
        auto& src = static_cast<JSONArray&>(*value);
        reserve(std::vector<Ptr>::size() + src.std::vector<Ptr>::size());
        for (Ptr& v : static_cast<std::vector<Ptr>&>(src))
            push_back(std::move(v));
        value.reset();
        return;
    }
    push_back(std::move(value));
}

void JSONArray::reverse()
{
    std::reverse(begin(), end());
}

std::string JSONArray::join(const std::string& separator) const
{
    std::string out;
    bool first = true;
    for (const Ptr& v : static_cast<const std::vector<Ptr>&>(*this)) {
        if (!first)
            out += separator;
        first = false;
        if (v)
            out += v->toString();
    }
    return out;
}

std::string JSONObject::toString() const
{
    return "[object Object]";
}

void JSONObject::stringify(std::string& out, int ind) const
{
    if (std::map<std::string, Ptr>::empty()) {
        out.append("{ }", 3);
        return;
    }
    bool oneLine = ind < 0;
    out.append(oneLine ? "{ " : "{\n", 2);
    bool first = true;
    for (const auto& [key, v] : static_cast<const std::map<std::string, Ptr>&>(*this)) {
        if (!first)
            out.append(oneLine ? ", " : ",\n", 2);
        first = false;
        if (!oneLine)
            indent(out, ind + 1);
        escapeString(out, key.c_str());
        out.append(": ", 2);
        writeSlot(out, v, oneLine ? -1 : ind + 1);
    }
    if (oneLine) {
        out.append(" }", 2);
    } else {
        out.push_back('\n');
        indent(out, ind);
        out.push_back('}');
    }
}

JSON::Ptr JSONObject::dup() const
{
    auto copy = std::make_unique<JSONObject>();
    for (const auto& [key, v] : static_cast<const std::map<std::string, Ptr>&>(*this))
        if (v)
            copy->emplace_hint(copy->end(), key, v->dup());
    return copy;
}

const JSON* JSONObject::get(const std::string& key) const
{
    auto it = find(key);
    return it == end() ? nullptr : it->second.get();
}

JSON* JSONObject::get(const std::string& key)
{
    auto it = find(key);
    return it == end() ? nullptr : it->second.get();
}

JSON* JSONObject::set(const std::string& key, Ptr&& value)
{
    Ptr& slot = (*this)[key];
    slot = std::move(value);
    return slot.get();
}

void JSONObject::unset(const std::string& key)
{
    erase(key);
}

JSON::Ptr JSONObject::move(const std::string& key)
{
    auto it = find(key);
    if (it == end())
        return nullptr;
    Ptr v = std::move(it->second);
    erase(it);
    return v;
}

// ---- paths ----

const JSON* JSON::getPath(const std::string& path) const
{
    const JSON* cur = this;
    size_t pos = 0;
    Segment seg;
    while (nextSegment(path, pos, seg)) {
        if (seg.isIndex) {
            if (cur->type != TypeArray || seg.index >= cur->size())
                return nullptr;
            cur = cur->at(seg.index);
        } else {
            if (cur->type != TypeObject)
                return nullptr;
            cur = cur->get(std::string(seg.begin, seg.len));
        }
        if (!cur)
            return nullptr;
    }
    return cur;
}

JSON* JSON::getPath(const std::string& path)
{
    return const_cast<JSON*>(static_cast<const JSON*>(this)->getPath(path));
}

JSON::Ptr JSON::movePath(const std::string& path)
{
    JSON* cur = this;
    Ptr* slot = nullptr;
    size_t pos = 0;
    Segment seg;
    while (nextSegment(path, pos, seg)) {
        if (!cur)
            return nullptr;
        if (seg.isIndex) {
            if (cur->type != TypeArray || seg.index >= cur->size())
                return nullptr;
            slot = &static_cast<JSONArray*>(cur)->operator[](seg.index);
        } else {
            if (cur->type != TypeObject)
                return nullptr;
            auto* obj = static_cast<JSONObject*>(cur);
            auto it = obj->find(std::string(seg.begin, seg.len));
            if (it == obj->end())
                return nullptr;
            slot = &it->second;
        }
        cur = slot->get();
    }
    if (!slot || !*slot)
        return nullptr;
    return std::move(*slot);
}

JSON::Ptr* JSON::getPathPtr(Ptr* root, const std::string& path)
{
    Ptr* slot = root;
    size_t pos = 0;
    Segment seg;
    while (nextSegment(path, pos, seg)) {
        if (seg.isIndex) {
            if (!*slot || (*slot)->type != TypeArray)
                *slot = std::make_unique<JSONArray>();
            auto* arr = static_cast<JSONArray*>(slot->get());
            size_t n = arr->std::vector<Ptr>::size();
            if (seg.index >= n) {
                // Too large to make room for: the allocation error the contract promises,
                // not the container's length error.
                if (seg.index >= arr->max_size())
                    throw std::bad_alloc();
                arr->resize(seg.index + 1);
                for (size_t i = n; i < seg.index; ++i)
                    (*arr)[i] = std::make_unique<JSONNull>();
            }
            slot = &(*arr)[seg.index];
        } else {
            if (!*slot || (*slot)->type != TypeObject)
                *slot = std::make_unique<JSONObject>();
            auto* obj = static_cast<JSONObject*>(slot->get());
            slot = &(*obj)[std::string(seg.begin, seg.len)];
        }
    }
    return slot;
}

void JSON::setPath(Ptr* root, const std::string& path, Ptr&& value)
{
    Ptr* slot = getPathPtr(root, path);
    *slot = std::move(value);
}

void JSON::setString(const std::string& key, const std::string& text)
{
    set(key, String(text));
}
