// The engine-free part of the comma-separated text readers: fields and spreadsheet cell names.
#include "device/svglib/scripthost/CSVParser.h"

#include <climits>
#include <cstring>

namespace svg {

// A null text reads as empty. Cutting the length at the first NUL here lets the other methods test
// against m_uLength alone.
CSVReader::CSVReader(const char* text, size_t length, char separator, bool keepSpaces, bool noQuotes)
    : m_pText(text), m_uLength(text ? strnlen(text, length) : 0), m_cSeparator(separator),
      m_bKeepSpaces(keepSpaces), m_bNoQuotes(noQuotes)
{
}

void CSVReader::skipSpaces()
{
    while (!atEnd() && m_pText[m_uPos] == ' ')
        ++m_uPos;
}

// Expects the position on the opening quote. Separators and line ends inside the quotes are
// content, so a field may span lines; "a""b" in quotes reads as a"b.
bool CSVReader::readQuoted(std::string& out)
{
    ++m_uPos; // the opening quote
    for (;;) {
        if (atEnd())
            return false;
        const char c = m_pText[m_uPos++];
        if (c != '"') {
            out.push_back(c);
            continue;
        }
        if (!atEnd() && m_pText[m_uPos] == '"') { // a doubled quote stands for one
            out.push_back('"');
            ++m_uPos;
            continue;
        }
        break;
    }
    skipSpaces();
    return true;
}

bool CSVReader::readField(std::string& out)
{
    out.clear();
    const size_t start = m_uPos;
    // Looks ahead without moving, since spaces in front of a quote are dropped even when spaces
    // are kept, but without a quote they may belong to the field.
    if (!m_bNoQuotes) {
        size_t p = m_uPos;
        while (p < m_uLength && m_pText[p] == ' ')
            ++p;
        if (p < m_uLength && m_pText[p] == '"') {
            m_uPos = p;
            return readQuoted(out);
        }
    }
    if (!m_bKeepSpaces)
        skipSpaces();
    const size_t from = m_bKeepSpaces ? start : m_uPos;
    while (!atLineEnd() && !atSeparator())
        ++m_uPos;
    size_t to = m_uPos;
    // The bound matters for a field of spaces only: from equals to there, and the byte before is a
    // space that lies outside the field.
    if (!m_bKeepSpaces)
        while (to > from && m_pText[to - 1] == ' ')
            --to;
    out.assign(m_pText + from, to - from);
    return true;
}

void CSVReader::skipRestOfLine()
{
    while (!atLineEnd())
        ++m_uPos;
    skipLineEnds();
}

// Takes CR LF as one line end and passes over blank lines, so they never become rows.
void CSVReader::skipLineEnds()
{
    while (!atEnd() && (m_pText[m_uPos] == '\n' || m_pText[m_uPos] == '\r'))
        ++m_uPos;
}

bool decodeXLSCellName(const std::string& name, int32_t& column, int32_t& row)
{
    if (name.empty())
        return false;
    size_t i = 0;
    int64_t c = -1;
    for (; i < name.size() && name[i] >= 'A' && name[i] <= 'Z'; ++i) {
        // Starting from -1 and adding 26 makes the letters count from 0 without a gap: A is 0, Z
        // is 25, AA is 0 * 26 + 0 + 26 = 26, and BC is 1 * 26 + 2 + 26 = 54.
        c = c * 26 + (name[i] - 'A') + 26;
        if (c > INT32_MAX)
            return false;
    }
    if (i == 0 || i == name.size()) // no letter, or letters only
        return false;
    int64_t r = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        r = r * 10 + (name[i] - '0');
        if (r > INT32_MAX)
            return false;
    }
    if (i != name.size() || r == 0)
        return false;
    column = static_cast<int32_t>(c);
    row = static_cast<int32_t>(r - 1);
    return true;
}

} // namespace svg
