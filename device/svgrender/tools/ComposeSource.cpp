#include "device/svgrender/tools/ComposeSource.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace composegen {

namespace {

constexpr uint32_t kComposeKey = 0x110000 + 18; // the "Compose" key identifier

// Dead keys as the combining marks of their accents. Dead keys without a mark here (dead_greek,
// dead_currency, the letter dead keys, ...) are not converted and drop their rows.
const std::map<std::string, uint32_t>& deadKeys()
{
    static const std::map<std::string, uint32_t> m = {
        {"dead_grave", 0x0300},
        {"dead_acute", 0x0301},
        {"dead_circumflex", 0x0302},
        {"dead_tilde", 0x0303},
        {"dead_perispomeni", 0x0342},
        {"dead_macron", 0x0304},
        {"dead_breve", 0x0306},
        {"dead_abovedot", 0x0307},
        {"dead_diaeresis", 0x0308},
        {"dead_hook", 0x0309},
        {"dead_abovering", 0x030A},
        {"dead_doubleacute", 0x030B},
        {"dead_caron", 0x030C},
        {"dead_doublegrave", 0x030F},
        {"dead_invertedbreve", 0x0311},
        {"dead_psili", 0x0313},
        {"dead_abovecomma", 0x0313},
        {"dead_dasia", 0x0314},
        {"dead_abovereversedcomma", 0x0314},
        {"dead_horn", 0x031B},
        {"dead_belowdot", 0x0323},
        {"dead_belowdiaeresis", 0x0324},
        {"dead_belowring", 0x0325},
        {"dead_belowcomma", 0x0326},
        {"dead_cedilla", 0x0327},
        {"dead_ogonek", 0x0328},
        {"dead_belowcircumflex", 0x032D},
        {"dead_belowbreve", 0x032E},
        {"dead_belowtilde", 0x0330},
        {"dead_belowmacron", 0x0331},
        {"dead_stroke", 0x0336},
        {"dead_iota", 0x0345},
        {"dead_voiced_sound", 0x3099},
        {"dead_semivoiced_sound", 0x309A},
    };
    return m;
}

// The first code point of a UTF-8 text, 0 for an empty or malformed one.
uint32_t firstCodePoint(const std::string& s)
{
    if (s.empty())
        return 0;
    auto b = static_cast<unsigned char>(s[0]);
    int n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0 || s.size() < static_cast<size_t>(n) + 1)
        return 0;
    uint32_t c = n == 0 ? b : (b & (0x3F >> n));
    for (int i = 1; i <= n; ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// Reads a quoted string starting at s[i] == '"'; resolves \\, \", \n, octal and \x escapes.
bool readQuoted(const std::string& s, size_t& i, std::string& out)
{
    ++i;
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size())
            return false;
        char e = s[i++];
        if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
                v = v * 8 + (s[i++] - '0');
            out += static_cast<char>(v);
        } else if (e == 'x' || e == 'X') {
            int v = 0;
            for (int k = 0; k < 2 && i < s.size() && isxdigit(static_cast<unsigned char>(s[i])); ++k)
                v = v * 16 + std::stoi(std::string(1, s[i++]), nullptr, 16);
            out += static_cast<char>(v);
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 'r') {
            out += '\r';
        } else if (e == 't') {
            out += '\t';
        } else {
            out += e;
        }
    }
    if (i >= s.size())
        return false;
    ++i;
    return true;
}

bool parseLine(const std::string& s, SourceRow& row)
{
    size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
    };
    skip();
    while (i < s.size() && s[i] == '<') {
        size_t e = s.find('>', i);
        if (e == std::string::npos)
            return false;
        row.keysyms.push_back(s.substr(i + 1, e - i - 1));
        i = e + 1;
        skip();
    }
    if (row.keysyms.empty() || i >= s.size() || s[i] != ':')
        return false;
    ++i;
    skip();
    if (i < s.size() && s[i] == '"') {
        if (!readQuoted(s, i, row.result))
            return false;
        skip();
    }
    size_t e = i;
    while (e < s.size() && s[e] != ' ' && s[e] != '\t' && s[e] != '#')
        ++e;
    row.resultKeysym = s.substr(i, e - i);
    return !row.result.empty() || !row.resultKeysym.empty();
}

} // namespace

const std::vector<uint32_t>& starters()
{
    static const std::vector<uint32_t> v = {
        0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307, 0x0308, 0x0309, 0x030A, 0x030B, 0x030C,     0x030F,
        0x0311, 0x0313, 0x0314, 0x031B, 0x0323, 0x0324, 0x0325, 0x0326, 0x0327, 0x0328, 0x032D, 0x032E,     0x0330,
        0x0331, 0x0336, 0x0342, 0x0345, 0x17FB, 0x17FC, 0x17FD, 0x17FE, 0x17FF, 0x3099, 0x309A, kComposeKey};
    return v;
}

std::vector<SourceRow> parseComposeFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<SourceRow> rows;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        SourceRow row;
        row.line = n;
        if (parseLine(line, row))
            rows.push_back(std::move(row));
    }
    return rows;
}

uint32_t keyFromKeysym(const std::string& name)
{
    if (name == "Multi_key")
        return kComposeKey;
    auto d = deadKeys().find(name);
    if (d != deadKeys().end())
        return d->second;
    if (name.rfind("dead_", 0) == 0)
        return 0;
    xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (sym == XKB_KEY_NoSymbol)
        return 0;
    return xkb_keysym_to_utf32(sym);
}

std::vector<TableRow> convert(const std::vector<SourceRow>& rows)
{
    const auto& first = starters();
    std::vector<TableRow> out;
    for (const SourceRow& r : rows) {
        if (r.keysyms.size() > 5)
            continue;
        TableRow t;
        bool ok = true;
        for (size_t k = 0; k < r.keysyms.size() && ok; ++k) {
            t.values[k] = keyFromKeysym(r.keysyms[k]);
            ok = t.values[k] != 0;
        }
        if (!ok || !std::binary_search(first.begin(), first.end(), t.values[0]))
            continue;
        uint32_t result = firstCodePoint(r.result);
        if (result == 0 && !r.resultKeysym.empty())
            result = keyFromKeysym(r.resultKeysym);
        if (result == 0)
            continue;
        t.values[6] = result;
        t.source = r;
        out.push_back(std::move(t));
    }
    auto seqLess = [](const TableRow& a, const TableRow& b) {
        return std::lexicographical_compare(a.values.begin(), a.values.begin() + 6, b.values.begin(),
                                            b.values.begin() + 6);
    };
    // Stable: among equal sequences the first definition of the file stays first.
    std::stable_sort(out.begin(), out.end(), seqLess);
    std::vector<TableRow> kept;
    for (TableRow& t : out) {
        if (!kept.empty()) {
            const auto& p = kept.back().values;
            size_t n = 0;
            while (n < 6 && p[n] != 0)
                ++n;
            // A sequence equal to the previous kept one, or continuing it, can never be reached:
            // the lookup completes at the shorter one. Zero padding sorts a prefix first.
            if (std::equal(p.begin(), p.begin() + n, t.values.begin()))
                continue;
        }
        kept.push_back(std::move(t));
    }
    return kept;
}

std::string writeTableSource(const std::vector<TableRow>& rows, const std::string& origin)
{
    std::ostringstream o;
    o << "// Generated by device/svgrender/tools/ComposeTableGen from " << origin << "; do not edit.\n"
      << "// Regenerate: build/device/svgrender/compose-table-gen > device/svgrender/InputComposeTable.cpp\n"
      << "#include \"device/svgrender/InputKeyComposer.h\"\n\n#include <iterator>\n\n"
      << "const uint32_t InputKeyComposer::s_aiComposeStarters[] = {\n";
    const auto& first = starters();
    for (size_t i = 0; i < first.size(); ++i)
        o << (i % 10 == 0 ? "    " : " ") << "0x" << std::hex << first[i] << std::dec << ","
          << (i % 10 == 9 || i + 1 == first.size() ? "\n" : "");
    o << "};\nconst size_t InputKeyComposer::s_nComposeStarters = std::size(s_aiComposeStarters);\n\n"
      << "const InputKeyComposer::Row InputKeyComposer::s_aiComposeTable[] = {\n";
    char buf[160];
    for (const TableRow& t : rows) {
        const auto& v = t.values;
        std::snprintf(buf, sizeof buf, "    {0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0, 0x%x},\n", v[0], v[1], v[2], v[3], v[4],
                      v[6]);
        o << buf;
    }
    o << "};\nconst size_t InputKeyComposer::s_nComposeRows = std::size(s_aiComposeTable);\n";
    return o.str();
}

} // namespace composegen
