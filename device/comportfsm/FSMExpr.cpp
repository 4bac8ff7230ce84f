// Expressions (eval) and format templates (format) of protocol attribute values.
#include "device/comportfsm/FSM.h"

#include "device/comportfsm/Limits.h"
#include "device/comportfsm/internal/Numbers.h"
#include "utils/StringUtils.h"
#include "utils/Unicode.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <locale.h>
#include <string_view>

namespace comport {

using internal::toInt32;

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipBlanks(const char*& p)
{
    while (isBlank(*p))
        ++p;
}

bool endsName(char c)
{
    return c == '\0' || isBlank(c) || c == '(' || c == ')' || c == '*' || c == '+' || c == '-' || c == '/';
}

locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// printf of one whitelisted conversion in the C locale (documents send numbers to devices,
// whatever locale the player runs in).
std::string printfC(const char* conversion, ...)
{
    va_list args, copy;
    va_start(args, conversion);
    va_copy(copy, args);
    const locale_t previous = uselocale(cLocale());
    char small[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = vsnprintf(small, sizeof small, conversion, args);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), conversion, copy);
        out.resize(static_cast<size_t>(n));
    }
#pragma GCC diagnostic pop
    uselocale(previous);
    va_end(copy);
    va_end(args);
    return out;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
void cutUTF8(std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return;
    size_t cut = limit;
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i)
        --cut;
    text.resize(cut);
}

} // namespace

double FSM::eval(const std::string& text)
{
    if (text.empty())
        return 0;
    const char* p = text.c_str();
    m_iEvalDepth = 0;
    const double v = evalSum(p);
    if (p != text.c_str() + text.size()) {
        log(Warning, "Syntax error when evaluating expression: '" + text + "'.");
        return 0;
    }
    return v;
}

double FSM::evalSum(const char*& p)
{
    double v;
    if (*p == '+' || *p == '-') {
        const char sign = *p++;
        const double x = evalProduct(p);
        v = sign == '-' ? 0.0 - x : 0.0 + x;
    } else {
        v = evalProduct(p);
    }
    for (;;) {
        if (*p == '+') {
            ++p;
            v += evalProduct(p);
        } else if (*p == '-') {
            ++p;
            v -= evalProduct(p);
        } else {
            return v;
        }
    }
}

double FSM::evalProduct(const char*& p)
{
    double v = evalAtom(p);
    for (;;) {
        if (*p == '*') {
            ++p;
            v *= evalAtom(p);
        } else if (*p == '/') {
            ++p;
            v /= evalAtom(p);
        } else {
            return v;
        }
    }
}

double FSM::evalAtom(const char*& p)
{
    skipBlanks(p);
    double v = 0;
    if (*p == '(') {
        // Deep nesting would exhaust the stack: the "(" stays unread, which makes the whole
        // expression a syntax error.
        if (m_iEvalDepth >= MAX_EXPRESSION_DEPTH)
            return 0;
        ++p;
        ++m_iEvalDepth;
        v = evalSum(p);
        --m_iEvalDepth;
        if (*p == ')')
            ++p;
    } else if ((*p >= '0' && *p <= '9') || *p == '.') {
        char* end = nullptr;
        v = strtodC(p, &end);
        p = end;
    } else {
        const char* start = p;
        while (!endsName(*p))
            ++p;
        if (p != start) {
            const std::string value = getVariable(std::string(start, p));
            v = strtodC(value.c_str(), nullptr);
        }
    }
    skipBlanks(p);
    return v;
}

std::string FSM::formatConversion(const std::string& conversion, const std::string& argument)
{
    // "%", one flag at most, width digits, "." and precision digits, one type character: nothing
    // else reaches printf (no "*", no "n", no length modifier).
    size_t j = 1;
    const size_t n = conversion.size();
    if (j < n && std::string_view("-+ #0").find(conversion[j]) != std::string_view::npos)
        ++j;
    long width = 0, precision = 0;
    bool tooWide = false;
    for (; j < n && conversion[j] >= '0' && conversion[j] <= '9'; ++j) {
        width = width * 10 + (conversion[j] - '0');
        if (width > MAX_FORMAT_WIDTH) {
            tooWide = true;
            width = MAX_FORMAT_WIDTH;
        }
    }
    if (j < n && conversion[j] == '.') {
        for (++j; j < n && conversion[j] >= '0' && conversion[j] <= '9'; ++j) {
            precision = precision * 10 + (conversion[j] - '0');
            if (precision > MAX_FORMAT_WIDTH) {
                tooWide = true;
                precision = MAX_FORMAT_WIDTH;
            }
        }
    }
    if (j + 1 != n) {
        log(Warning, "Syntax error in format specification: '" + conversion + "'");
        return std::string();
    }
    if (tooWide) {
        log(Warning, strfmt("Syntax error in format specification: '%s' (width or precision above %d)",
                            conversion.c_str(), MAX_FORMAT_WIDTH));
        return std::string();
    }
    switch (conversion[j]) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        return printfC(conversion.c_str(), toInt32(eval(argument)));
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
        return printfC(conversion.c_str(), eval(argument));
    case 'c': {
        std::string out;
        utf8Append(static_cast<unsigned int>(toInt32(eval(argument))), out);
        return out;
    }
    case 's':
        return printfC(conversion.c_str(), getVariable(argument).c_str());
    default:
        log(Warning, "Unknown type field format specification: '" + conversion + "'");
        return std::string();
    }
}

std::string FSM::format(const std::string& text)
{
    std::string out;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c != '%') {
            out += c;
            ++i;
        } else if (i + 1 == n) {
            out += '%';
            ++i;
        } else if (text[i + 1] == '%') {
            out += '%';
            i += 2;
        } else {
            const size_t open = text.find('{', i + 1);
            if (open == std::string::npos) {
                log(Warning, "Syntax error in format specification: missing '{'");
                break;
            }
            const size_t close = text.find('}', open + 1);
            if (close == std::string::npos) {
                log(Warning, "Syntax error in format specification: unmatched '{'");
                break;
            }
            out += formatConversion(text.substr(i, open - i), text.substr(open + 1, close - open - 1));
            i = close + 1;
        }
        if (out.size() > MAX_TEMPLATE_OUTPUT) {
            cutUTF8(out, MAX_TEMPLATE_OUTPUT);
            log(Warning, strfmt("Format template output cut at %zu bytes", MAX_TEMPLATE_OUTPUT));
            break;
        }
    }
    return out;
}

} // namespace comport
