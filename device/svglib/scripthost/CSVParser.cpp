/*
 * Turns comma-separated text into either a tree of DOM elements or a script array, with CSVReader
 * doing the byte-level reading for both. Each parser first settles the column names, from its
 * argument or the header row (array mode needs none), then goes row by row: read a field, step
 * over the separator, skip what is left of the line. An unmatched quote ends the parse but keeps
 * the rows built so far. The script variant also watches memory and gives up with null instead of
 * a partial result.
 */
#include "device/svglib/scripthost/CSVParser.h"

#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Runtime.h"
#include "device/svglib/script/internal/ScriptLog.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/internal/Host.h"
#include "utils/Quark.h"
#include "utils/XMLNamespaces.h"

#include <climits>
#include <cstring>

namespace svg {

namespace {

// The header row's fields as names (none when the text starts with a line end); false for an
// unmatched quote in it.
bool readHeader(CSVReader& reader, std::vector<std::string>& names)
{
    std::string field;
    // A separator right before the line end adds no name: "a,,b," gives "a", "" and "b". The empty
    // name keeps its place, so that later columns stay aligned with their cells.
    while (!reader.atLineEnd()) {
        if (!reader.readField(field))
            return false;
        names.push_back(field);
        reader.skipSeparator();
    }
    return true;
}

// The script log of the running document (warning level 3), and the whole text at debug level
// when it is short.
void logWarning(const std::string& message, const std::string& text)
{
    if (ms_cx.container)
        ms_cx.container->jscriptLog(3, message);
    if (text.size() <= 4095)
        QOVLOG_DEBUG(scriptlog::logger(), "%s", text.c_str());
}

// Cells between memory checks of parseCSV2.
constexpr uint32_t kCellsPerMemoryCheck = 4096;

} // namespace

XMLElement* parseCSV(const std::string& text, XMLDocument* document, const std::vector<std::string>& givenNames)
{
    XMLElement* root = Element::factory(SVG_NONE, XMLName(Quark("rss"), XMLNamespaces::GLOBAL), nullptr,
                                        XMLAttributeMap(), document, 0);
    if (!root)
        return nullptr;
    CSVReader reader(text.data(), text.size(), ',', false, false);
    // Given names mean that the text has no header row, so its first line is already data.
    std::vector<std::string> names = givenNames;
    if (names.empty() && !readHeader(reader, names))
        return root; // the quote took the rest of the text
    // After a header the reader still stands at that line's end; with given names this only drops
    // blank lines at the start.
    reader.skipLineEnds();
    std::vector<XMLName> tags;
    // One tag per column, made once and used for every row; tags[c] belongs to names[c].
    for (const std::string& n : names)
        tags.emplace_back(Quark(n.c_str()), XMLNamespaces::GLOBAL);
    const XMLName item(Quark("item"), XMLNamespaces::GLOBAL);
    std::string field;
    while (!reader.atEnd()) {
        XMLElement* row = Element::factory(SVG_NONE, item, root, XMLAttributeMap(), document, 0);
        bool failed = false;
        // A short row simply gets fewer children, and surplus cells are dropped: with two names,
        // "1,2,3" stores 1 and 2, and skipRestOfLine passes over the 3.
        for (size_t c = 0; c < names.size() && !reader.atLineEnd(); ++c) {
            if (!reader.readField(field)) {
                failed = true;
                break;
            }
            reader.skipSeparator();
            // The field of an unnamed column has been read all the same, because the reader must
            // move past it to reach the next one.
            if (!names[c].empty() && row) {
                XMLElement* cell = Element::factory(SVG_NONE, tags[c], row, XMLAttributeMap(), document, 0);
                if (cell)
                    new CharacterData(cell, field, document);
            }
        }
        if (failed)
            break;
        reader.skipRestOfLine();
    }
    return root;
}

JSObject* parseCSV2(JSContext* cx, const std::string& text, char separator, const std::vector<std::string>& givenNames,
                    bool keepSpaces, bool noQuotes, bool arrayMode, const std::string& range)
{
    JS::RootedObject result(cx, JS::NewArrayObject(cx, 0));
    if (!result)
        return nullptr;
    FeedParseScope tolerance(ms_cx.topLevel);
    ScriptRuntime* runtime = currentRuntime();
    // Clears the pending exception, so that the calling script goes on with a null result instead
    // of seeing an exception.
    auto tooBig = [&]() -> JSObject* {
        JS_ClearPendingException(cx);
        if (ms_cx.container)
            ms_cx.container->jscriptLog(3, "CSV parse error: file too big");
        return nullptr;
    };
    // The range of array mode, from 0; without one every cell.
    bool ranged = false;
    int32_t firstColumn = 0, firstRow = 0, lastColumn = INT32_MAX, lastRow = INT32_MAX;
    if (arrayMode && !range.empty()) {
        const size_t colon = range.find(':');
        // "B2:D10" gives columns 1 to 3 and rows 1 to 9. Without a colon substr takes the whole
        // text and the last cell equals the first, so "A1" selects a single cell.
        bool ok = decodeXLSCellName(range.substr(0, colon), firstColumn, firstRow);
        lastColumn = firstColumn;
        lastRow = firstRow;
        if (ok && colon != std::string::npos)
            ok = decodeXLSCellName(range.substr(colon + 1), lastColumn, lastRow);
        // A malformed or reversed range answers the empty array, not null, which is kept for
        // running out of memory.
        if (!ok || lastColumn < firstColumn || lastRow < firstRow) {
            if (ms_cx.container)
                ms_cx.container->jscriptLog(3, "CSV parse error: invalid range");
            return result;
        }
        ranged = true;
    }
    CSVReader reader(text.data(), text.size(), separator, keepSpaces, noQuotes);
    std::vector<std::string> names = givenNames;
    bool header = false;
    if (!arrayMode && names.empty()) {
        header = true;
        if (!readHeader(reader, names)) {
            logWarning("CSV parse error: unmatched quote at line 1", text);
            return result;
        }
    }
    reader.skipLineEnds();
    std::string field;
    JS::RootedObject row(cx);
    JS::RootedValue value(cx);
    uint32_t cells = 0;
    // r counts the rows inside and outside the range, because the range is given in rows of the
    // text.
    for (uint32_t r = 0; !reader.atEnd(); ++r) {
        const bool hasValue = !ranged || (int64_t(r) >= firstRow && int64_t(r) <= lastRow);
        row = nullptr;
        if (hasValue) {
            row = arrayMode ? JS::NewArrayObject(cx, 0) : JS_NewPlainObject(cx);
            // Indexes start at the range: with "B2:D10" the text's row 1 becomes element 0. The
            // row is attached before its cells are read, so a row cut short by an unmatched quote
            // stays in the result.
            if (!row || !JS_SetElement(cx, result, r - static_cast<uint32_t>(ranged ? firstRow : 0), row))
                return tooBig();
        }
        bool unmatched = false;
        for (uint32_t c = 0; !reader.atLineEnd(); ++c) {
            if (!arrayMode && c >= names.size())
                break;
            if (!reader.readField(field)) {
                unmatched = true;
                break;
            }
            reader.skipSeparator();
            // Cells of rows outside the range are read and thrown away; only reading them shows
            // whether a line end lies within quotes.
            if (!row)
                continue;
            if (!arrayMode) {
                if (names[c].empty())
                    continue;
                if (!JS_NewStringValue(cx, field.c_str(), &value) || !JS_SetProperty(cx, row, names[c].c_str(), value))
                    return tooBig();
            } else if (int64_t(c) >= firstColumn && int64_t(c) <= lastColumn) {
                if (!JS_NewStringValue(cx, field.c_str(), &value) ||
                    !JS_SetElement(cx, row, c - static_cast<uint32_t>(firstColumn), value))
                    return tooBig();
            }
            // The rows are built without bound: a text of many small cells is checked against the
            // root's memory limit as it grows, stopping while a quarter of the limit is left so
            // that the document's scripts go on after the null result.
            if (++cells % kCellsPerMemoryCheck == 0 && runtime &&
                !runtime->fitsMemory(runtime->root->scriptMemoryLimit() / 4))
                return tooBig();
        }
        if (unmatched) {
            logWarning("CSV parse error: unmatched quote at line " + std::to_string(r + 1 + (header ? 1 : 0)), text);
            break;
        }
        reader.skipRestOfLine();
    }
    return result;
}

} // namespace svg
