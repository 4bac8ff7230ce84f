#include "device/sharedvar/SharedVarCommand.h"

#include "utils/StringUtils.h"

#include <cstdio>
#include <limits>

namespace SharedVar {

namespace {

constexpr const char* kKeywords[] = {"SUBSCRIBE", "UNSUBSCRIBE", "UPDATE", "EVENT", "CMPUPDATE"};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t skipBlanks(std::string_view line, size_t pos)
{
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    return pos;
}

// A quoted argument must start at pos; false when it does not.
bool quotedAt(std::string_view line, size_t& pos, std::string& out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    pos = readQuoted(line, pos, out);
    return true;
}

} // namespace

void appendQuoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (unsigned char c : text) {
        if (c >= 0x20 && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('\\');
        switch (c) {
        case '\n':
            out.push_back('n');
            break;
        case '\r':
            out.push_back('r');
            break;
        case 0:
            out.push_back('0');
            break;
        case '"':
        case '\\':
            out.push_back(static_cast<char>(c));
            break;
        default: {
            char buf[8];
            snprintf(buf, sizeof buf, "o%03o", c);
            out += buf;
        }
        }
    }
    out.push_back('"');
}

size_t readQuoted(std::string_view line, size_t pos, std::string& out)
{
    out.clear();
    ++pos; // the opening quote
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"')
            return pos;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (pos >= line.size()) {
            out.push_back('\\'); // a backslash ending the line stands for itself
            break;
        }
        char e = line[pos++];
        switch (e) {
        case 'a':
            out.push_back('\a');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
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
        case 'v':
            out.push_back('\v');
            break;
        case '0':
            out.push_back('\0');
            break;
        case 'o': {
            if (pos >= line.size()) {
                out.push_back('o');
                break;
            }
            unsigned v = 0;
            for (int n = 0; n < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++n)
                v = v * 8 + static_cast<unsigned>(line[pos++] - '0');
            out.push_back(static_cast<char>(v & 0xFF));
            break;
        }
        case 'x': {
            if (pos >= line.size()) {
                out.push_back('x');
                break;
            }
            unsigned v = 0;
            while (pos < line.size() && hexValue(line[pos]) >= 0)
                v = (v * 16 + static_cast<unsigned>(hexValue(line[pos++]))) & 0xFF;
            out.push_back(static_cast<char>(v));
            break;
        }
        default:
            out.push_back(e);
        }
    }
    return pos;
}

void formatCommand(Op op, const std::string& name, const std::string& expected, const std::string& value, int64_t ts,
                   std::string& out)
{
    if (op < SUBSCRIBE || op > CMPUPDATE)
        return;
    out = kKeywords[op];
    if (op >= UPDATE && ts >= 0) {
        char buf[32];
        snprintf(buf, sizeof buf, " %lld", static_cast<long long>(ts));
        out += buf;
    }
    out.push_back(' ');
    appendQuoted(out, name);
    if (op == CMPUPDATE) {
        out.push_back(' ');
        appendQuoted(out, expected);
    }
    if (op >= UPDATE) {
        out.push_back(' ');
        appendQuoted(out, value);
    }
    out += "\r\n";
}

bool parseCommand(std::string_view line, Op& op, std::string& name, std::string& expected, std::string& value,
                  int64_t& ts)
{
    int found = -1;
    for (int i = 0; i <= CMPUPDATE; ++i) {
        std::string_view k(kKeywords[i]);
        if (line.substr(0, k.size()) == k) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return false;
    op = static_cast<Op>(found);
    name.clear();
    expected.clear();
    value.clear();
    ts = 0;
    size_t pos = skipBlanks(line, std::string_view(kKeywords[found]).size());
    if (op == SUBSCRIBE || op == UNSUBSCRIBE)
        return quotedAt(line, pos, name);
    if (pos < line.size() && isDigit(line[pos])) {
        int64_t n = 0;
        constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
        while (pos < line.size() && isDigit(line[pos])) {
            int d = line[pos++] - '0';
            n = n > (kMax - d) / 10 ? kMax : n * 10 + d;
        }
        if (pos >= line.size())
            return false;
        ts = n;
        pos = skipBlanks(line, pos);
    }
    if (!quotedAt(line, pos, name))
        return false;
    pos = skipBlanks(line, pos);
    if (op == CMPUPDATE) {
        if (!quotedAt(line, pos, expected))
            return false;
        pos = skipBlanks(line, pos);
    }
    return quotedAt(line, pos, value);
}

} // namespace SharedVar
