// Comma-separated text: the field rules (default, keep spaces, no quotes), the header row,
// object and array rows, ranges in spreadsheet notation, the unmatched-quote line and the
// `rss` tree of parseCSV; decodeXLSCellName.
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/scripthost/CSVParser.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

// Each row reads one line field by field. Spaces outside the quotes go even with keepSpaces, a
// doubled quote stands for one, and a line feed inside quotes belongs to the field. With noQuotes
// the quote is an ordinary character.
TEST(CSVParser, FieldRules)
{
    struct Row {
        const char* text;
        bool keepSpaces, noQuotes;
        const char* fields; // '|' between fields of the first line
    } const rows[] = {
        {"  a  , b ,c", false, false, "a|b|c"},
        {"  a  , b ,c", true, false, "  a  | b |c"},
        {"  \"q,x\"  ,b", true, false, "q,x|b"},
        {"\"x\",y", false, true, "\"x\"|y"},
        {" \"x\" ,y ", true, true, " \"x\" |y "},
        {"\"a\"\"b\nc\",d", false, false, "a\"b\nc|d"},
        {"\"a\"tail,d", false, false, "a|tail|d"},
        {",a,", false, false, "|a"},
        {"a\tb, c", false, false, "a\tb|c"},
    };
    for (const Row& row : rows) {
        svg::CSVReader reader(row.text, strlen(row.text), ',', row.keepSpaces, row.noQuotes);
        std::string joined, field;
        // A flag, because the joined text may still be empty after the first field: \",a,\" has to
        // give \"|a\", and a test for empty text would lose the bar.
        bool first = true;
        // The loop ends at the line's end before another read, so a separator in last place adds
        // no empty field: \",a,\" gives two fields, not three.
        while (!reader.atLineEnd()) {
            ASSERT_TRUE(reader.readField(field)) << row.text;
            joined += (first ? "" : "|") + field;
            first = false;
            // There may be no separator here: after the closing quote of \"a\"tail the reader
            // stays on the t, and tail becomes the next field.
            reader.skipSeparator();
        }
        EXPECT_EQ(joined, row.fields) << row.text << " " << row.keepSpaces << row.noQuotes;
    }
    // A quote the text ends inside fails with the position at the end; a NUL ends the text.
    svg::CSVReader open("\"abc,def\n", 9, ',', false, false);
    std::string field;
    EXPECT_FALSE(open.readField(field));
    EXPECT_TRUE(open.atEnd());
    // The length of 5 counts the NUL and the two letters behind it, so it is the NUL and not the
    // length that ends the text after ab.
    svg::CSVReader nul("ab\0cd", 5, ',', false, false);
    ASSERT_TRUE(nul.readField(field));
    EXPECT_EQ(field, "ab");
    EXPECT_TRUE(nul.atEnd());
}

// Letters count in base 26 with A as 1, and both results start at zero: AZ is 1 * 26 + 26 - 1 = 51
// and BA is 2 * 26 + 1 - 1 = 52. Refused are lower case, a missing part, row 0, anything after the
// digits, and numbers too large for 32 bits.
TEST(CSVParser, CellNames)
{
    struct Row {
        const char* name;
        bool ok;
        int32_t column, row;
    } const rows[] = {{"B12", true, 1, 11}, {"AA1", true, 26, 0}, {"A1", true, 0, 0},   {"Z9", true, 25, 8},
                      {"AZ3", true, 51, 2}, {"BA3", true, 52, 2}, {"b12", false, 0, 0}, {"B", false, 0, 0},
                      {"12", false, 0, 0},  {"B0", false, 0, 0},  {"B12C", false, 0, 0}, {"", false, 0, 0},
                      {"ZZZZZZZZ1", false, 0, 0}, {"A99999999999", false, 0, 0}};
    for (const Row& r : rows) {
        // No valid name gives -7, so a result left unset shows up. After a refusal the two values
        // are not checked.
        int32_t c = -7, n = -7;
        EXPECT_EQ(svg::decodeXLSCellName(r.name, c, n), r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(c, r.column) << r.name;
            EXPECT_EQ(n, r.row) << r.name;
        }
    }
}

TEST(CSVParser, ScriptRows)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("function show(a) { return a === null ? 'null' : JSON.stringify(a); }");
    // The arguments are the text, the separator, the header, keepSpaces, noQuotes and the range.
    // An array gives the names, exactly 'json' asks for array rows, and otherwise the first line
    // is the header. Only the first character of the separator counts, and an empty or null one
    // means a comma. Fields beyond the header are dropped and missing ones get no property. Range
    // ends are inclusive: B2:C3 takes columns 1 to 2 of rows 1 to 2.
    struct Case {
        const char* script;
        const char* result;
    } const cases[] = {
        {"show(parseCSV2('name, price\\napple , 1.5\\n'))", "[{\"name\":\"apple\",\"price\":\"1.5\"}]"},
        {"show(parseCSV2('a,b\\n\"x,\\n\"\"y\",2\\nlast,3'))", "[{\"a\":\"x,\\n\\\"y\",\"b\":\"2\"},{\"a\":\"last\","
                                                              "\"b\":\"3\"}]"},
        {"show(parseCSV2('a,b\\n 1 , 2 \\n  \"q\"  ,z', ',', null, true))", "[{\"a\":\" 1 \",\"b\":\" 2 \"},"
                                                                       "{\"a\":\"q\",\"b\":\"z\"}]"},
        {"show(parseCSV2('a\\n\"x\"', ',', null, false, true))", "[{\"a\":\"\\\"x\\\"\"}]"},
        {"show(parseCSV2('\\nx,y\\nz'))", "[{},{}]"},
        {"show(parseCSV2('a,b\\n1,2,3\\n4'))", "[{\"a\":\"1\",\"b\":\"2\"},{\"a\":\"4\"}]"},
        {"show(parseCSV2('1;2\\n3;4', ';', ['p', 'q']))", "[{\"p\":\"1\",\"q\":\"2\"},{\"p\":\"3\",\"q\":\"4\"}]"},
        {"show(parseCSV2('1;2', ';;', ['p', 'q']))", "[{\"p\":\"1\",\"q\":\"2\"}]"},
        {"show(parseCSV2('1,2', '', ['p', 'q']))", "[{\"p\":\"1\",\"q\":\"2\"}]"},
        {"show(parseCSV2('1,2', null, ['p', 'q']))", "[{\"p\":\"1\",\"q\":\"2\"}]"},
        {"var t = 'a,b,c,d\\ne,f,g,h\\ni,j,k,l\\nm,n,o,p'; show(parseCSV2(t, ',', 'json', false, false, 'B2:C3'))",
         "[[\"f\",\"g\"],[\"j\",\"k\"]]"},
        {"show(parseCSV2(t, ',', 'json', false, false, 'A1'))", "[[\"a\"]]"},
        {"show(parseCSV2(t, ',', 'json'))", "[[\"a\",\"b\",\"c\",\"d\"],[\"e\",\"f\",\"g\",\"h\"],[\"i\",\"j\","
                                              "\"k\",\"l\"],[\"m\",\"n\",\"o\",\"p\"]]"},
        {"show(parseCSV2(t, ',', 'json', false, false, 'C3:B2'))", "[]"},
        {"show(parseCSV2(t, ',', 'json', false, false, 'B0'))", "[]"},
        {"show(parseCSV2(t, ',', 'JSON'))", "[{\"a\":\"e\",\"b\":\"f\",\"c\":\"g\",\"d\":\"h\"},{\"a\":\"i\","
                                              "\"b\":\"j\",\"c\":\"k\",\"d\":\"l\"},{\"a\":\"m\",\"b\":\"n\","
                                              "\"c\":\"o\",\"d\":\"p\"}]"},
        {"show(parseCSV2('a,b\\r\\n1,2\\r\\n\\r\\n3,4\\r\\n'))", "[{\"a\":\"1\",\"b\":\"2\"},{\"a\":\"3\",\"b\":\"4\"}]"},
        {"show(parseCSV2('', ',', 'json'))", "[]"},
        {"show(parseCSV2())", "null"},
        {"var rs = parseCSV2('a\\n1'); [rs instanceof Array, rs[0] instanceof Object].join()", "true,true"},
    };
    // The order matters: t is set by the first range case and used by later ones and by the checks
    // after the loop.
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
    d.log();
    // The warnings: an invalid range, and an unmatched quote on the third data line (line 4).
    EXPECT_EQ(d.eval("show(parseCSV2(t, ',', 'json', false, false, 'C3:B2'))"), "[]");
    std::vector<std::string> log = d.log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("CSV parse error: invalid range"), std::string::npos) << log.back();
    // The open quote swallows the rest of the text, so 8,9 makes no row. The 5 read before it is
    // kept, and the line reported is the one where the quote opens, not the last.
    EXPECT_EQ(d.eval("show(parseCSV2('h1,h2\\n1,2\\n3,4\\n5,\"6,7\\n8,9'))"),
              "[{\"h1\":\"1\",\"h2\":\"2\"},{\"h1\":\"3\",\"h2\":\"4\"},{\"h1\":\"5\"}]");
    log = d.log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("CSV parse error: unmatched quote at line 4"), std::string::npos) << log.back();
    // A quote left open in the header gives an empty array, not null, which is the answer to a
    // call without a text.
    EXPECT_EQ(d.eval("show(parseCSV2('\"h1,h2\\n1,2'))"), "[]");
    log = d.log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("unmatched quote at line 1"), std::string::npos) << log.back();
}

TEST(CSVParser, RowsAsATree)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // Flattens a tree to the root's name, then each item as name:cell=text, with cells joined by
    // '&'.
    d.eval("function rows(root) { var out = []; for (var i = root.firstElementChild; i; i = i.nextElementSibling) {"
           "  var cells = []; for (var c = i.firstElementChild; c; c = c.nextElementSibling)"
           "    cells.push(c.localName + '=' + c.textContent); out.push(i.localName + ':' + cells.join('&')); }"
           "  return root.localName + ' ' + out.join(' '); }");
    // The arguments after the second are column names, given singly or in arrays, and an empty
    // name leaves its column out. With document as the second argument the result is the rss
    // element itself, still without a parent, so its null parentNode joins as empty text. A row
    // whose quote never closes still leaves an item, here without cells.
    struct Case {
        const char* script;
        const char* result;
    } const cases[] = {
        {"var doc = parseCSV('name,price\\napple, 1.5\\npear,2'); rows(doc.documentElement)",
         "rss item:name=apple&price=1.5 item:name=pear&price=2"},
        {"rows(parseCSV('1,2,3', null, ['a', 'b'], 'c').documentElement)", "rss item:a=1&b=2&c=3"},
        {"rows(parseCSV('1,2', 5, 'x', '').documentElement)", "rss item:x=1"},
        {"var e = parseCSV('1,2', document, 'p', 'q'); [e.parentNode, rows(e)].join()", ",rss item:p=1&q=2"},
        {"rows(parseCSV('a\\n\"open,1').documentElement)", "rss item:"},
        {"String(parseCSV())", "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
    // Unlike parseCSV2, parseCSV logs nothing about the unmatched quote in the table.
    EXPECT_TRUE(d.log().empty());
}

// A text of many cells stops at the root's script memory limit with null and the log line,
// and the document's scripts go on.
TEST(CSVParser, ManyCellsStopAtTheMemoryLimit)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.root().setScriptMemoryLimit(8u << 20);
    d.frame(0);
    // Joining 65 empty entries gives 64 cells, and 8,000 such lines make 512,000 cells from about
    // 4.6 million characters. The result has to be null, not the rows read so far.
    EXPECT_EQ(d.eval("var line = new Array(65).join('abcdefgh,') + '\\n'; var t = new Array(8001).join(line);"
                     "String(parseCSV2(t, ',', 'json') === null)"),
              "true");
    std::vector<std::string> log = d.log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("CSV parse error: file too big"), std::string::npos) << log.back();
    // Dropping t lets the large text be collected before the small parse, whose single data row
    // gives the length 1.
    EXPECT_EQ(d.eval("t = null; String(parseCSV2('a\\n1').length)"), "1");
}

} // namespace
