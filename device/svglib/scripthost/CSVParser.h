// Comma-separated text for document scripts: the field reader (separator, quotes, spaces),
// svg::parseCSV (an `rss` element of `item` rows in a document), svg::parseCSV2 (a script
// Array of row objects or row arrays, with a cell range in spreadsheet notation) and
// svg::decodeXLSCellName. The reader is engine-free; the two parsers run on the script thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct JSContext;
class JSObject;

namespace svg {

class XMLDocument;
class XMLElement;

// Reads fields from UTF-8 text byte by byte; a NUL byte ends the text. Line ends are NUL, LF
// and CR; a space is 0x20 only.
class CSVReader {
public:
    CSVReader(const char* text, size_t length, char separator, bool keepSpaces, bool noQuotes);

    bool atEnd() const { return m_uPos >= m_uLength; }
    bool atLineEnd() const { return atEnd() || isLineEnd(m_pText[m_uPos]); }
    bool atSeparator() const { return !atEnd() && m_pText[m_uPos] == m_cSeparator; }
    void skipSeparator()
    {
        if (atSeparator())
            ++m_uPos;
    }
    // One field up to the separator or the line end (the position left there); false for a
    // quote that the text ends inside (the position is then at the end).
    bool readField(std::string& out);
    // To the end of the line, then over the run of LF and CR that follows.
    void skipRestOfLine();
    void skipLineEnds();
    size_t position() const { return m_uPos; }

    static bool isLineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }

private:
    bool readQuoted(std::string& out);
    void skipSpaces();

    const char* m_pText;
    size_t m_uLength;
    size_t m_uPos = 0;
    char m_cSeparator;
    bool m_bKeepSpaces;
    bool m_bNoQuotes;
};

// "B12" → column 1, row 11 (both from 0): upper-case letters then decimal digits, a row of 1 or
// more; false (outputs unspecified) for anything else.
bool decodeXLSCellName(const std::string& name, int32_t& column, int32_t& row);

// An `rss` element made for `document` (attached nowhere) with one `item` per row whose
// children are named by the columns (the given names, else the header row) and hold the cells;
// never fails, logs nothing.
XMLElement* parseCSV(const std::string& text, XMLDocument* document, const std::vector<std::string>& names);

// A script Array of rows: objects named by the columns (the given names, else the header row),
// or in array mode arrays of cells, within `range` ("B2:D10", "A1", empty: every cell). Null
// when a value cannot be made or the script memory limit is reached ("CSV parse error: file
// too big"); the reader's warnings go to the running document's script log.
JSObject* parseCSV2(JSContext* cx, const std::string& text, char separator, const std::vector<std::string>& names,
                    bool keepSpaces, bool noQuotes, bool arrayMode, const std::string& range);

} // namespace svg
